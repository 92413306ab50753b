// ".qbm" animated bitmaps: 16-bit pixels with their whole mip chain, frame after
// frame. In the file a set bit 15 of a 1555 pixel marks a transparent pixel; in
// memory it marks an opaque one, so the reader inverts it.
#include "qsdk/bmpman/bm_internal.h"
#include "qsdk/bmpman/bmpman.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t QBM_MAX_SIDE = 65535;
constexpr uint32_t QBM_MAX_EXTRA_MIPS = 254;  // the slot keeps the mip count in a byte

// Reads `bytes` at `offset` of the bitmap's file into a fresh zeroed block; null when
// the file does not open, the block cannot be had, or the file holds fewer bytes.
uint8_t* read_block(const bitmap_entry& e, int64_t offset, uint64_t bytes)
{
    if (bytes > INT32_MAX)
        return nullptr;
    bm_file f;
    if (!f.open(e.name, e.path_id))
        return nullptr;
    uint8_t* block = static_cast<uint8_t*>(std::calloc(bytes > 0 ? static_cast<size_t>(bytes) : 1, 1));
    if (!block)
        return nullptr;
    if (!f.read_at(offset, block, static_cast<size_t>(bytes))) {
        std::free(block);
        return nullptr;
    }
    return block;
}

} // namespace

bool bm_parse_qbm_header(const uint8_t* data, size_t size, int64_t file_size, bm_qbm_header* out)
{
    if (size < static_cast<size_t>(BM_QBM_HEADER_SIZE))
        return false;
    bm_qbm_header h;
    // bytes 0-3 hold the magic; it is not looked at
    h.version = le_get_u32(data + 4);
    h.width = le_get_u32(data + 8);
    h.height = le_get_u32(data + 12);
    h.format_code = le_get_u32(data + 16);
    h.fps = le_get_u32(data + 20);
    h.frames = le_get_u32(data + 24);
    h.extra_mips = le_get_u32(data + 28);
    if (h.width < 1 || h.width > QBM_MAX_SIDE || h.height < 1 || h.height > QBM_MAX_SIDE)
        return false;
    if (h.extra_mips > QBM_MAX_EXTRA_MIPS || h.frames > static_cast<uint32_t>(BM_MAX_BITMAPS - 1))
        return false;
    // Every frame's chain must be in the file before anything is allocated for it.
    const uint64_t chain = bm_chain_pixels(static_cast<int>(h.width), static_cast<int>(h.height),
                                           static_cast<int>(h.extra_mips) + 1);
    const uint64_t frames = h.frames > 1 ? h.frames : 1;
    const uint64_t need = BM_QBM_HEADER_SIZE + frames * chain * 2;
    if (file_size < 0 || need > static_cast<uint64_t>(file_size))
        return false;
    *out = h;
    return true;
}

int bm_qbm_pixel_format(uint32_t format_code)
{
    if (format_code == 0)
        return BM_FORMAT_1555;
    if (format_code == 1)
        return BM_FORMAT_4444;
    return BM_FORMAT_565;
}

bool bm_read_qbm_header(const char* name, int* width, int* height, int* format, int* frames, int* mip_count,
                        int* fps, int* version, int path_id)
{
    bm_file f;
    if (!f.open(name, path_id))
        return false;
    uint8_t bytes[BM_QBM_HEADER_SIZE];
    bm_qbm_header h;
    if (!f.read_at(0, bytes, sizeof(bytes)) || !bm_parse_qbm_header(bytes, sizeof(bytes), f.size(), &h))
        return false;
    *version = static_cast<int>(h.version & 0xFF);
    *width = static_cast<int>(h.width);
    *height = static_cast<int>(h.height);
    *format = bm_qbm_pixel_format(h.format_code);
    *fps = h.fps > INT32_MAX ? INT32_MAX : static_cast<int>(h.fps);
    *frames = static_cast<int>(h.frames);
    *mip_count = static_cast<int>(h.extra_mips) + 1;
    return true;
}

void bm_flip_alpha_bits(uint8_t* pixels, int64_t count)
{
    for (int64_t i = 0; i < count; i++)
        pixels[2 * i + 1] ^= 0x80;
}

bool bm_load_qbm_pixels(int slot)
{
    bitmap_entry* e = &bm_table[slot];
    if (e->role == BM_ROLE_STILL) {
        // Levels above the handed-out resolution are skipped without being read.
        int64_t skip = 0;
        const int drop = bm_resolution_drop(*e);
        for (int l = 0, w = e->file_w, h = e->file_h; l < drop; l++) {
            skip += static_cast<int64_t>(w) * h;
            w = w / 2 > 1 ? w / 2 : 1;
            h = h / 2 > 1 ? h / 2 : 1;
        }
        uint8_t* block = read_block(*e, BM_QBM_HEADER_SIZE + 2 * skip, static_cast<uint64_t>(e->pixel_count) * 2);
        std::free(e->pixels);
        std::free(e->palette);
        e->pixels = nullptr;
        e->palette = nullptr;
        if (!block)
            return false;
        if (e->format == BM_FORMAT_1555 && e->version < 2)
            bm_flip_alpha_bits(block, e->pixel_count);
        e->pixels = block;
        return true;
    }

    // The lock always names a frame slot; all frames are read in one pass.
    int first = bm_first_slot_of(slot);
    if (first < 0)
        return false;
    bitmap_entry* f = &bm_table[first];
    if (f->pixels)
        return true;
    const uint64_t frame_pixels = f->pixel_count;
    const uint64_t total = frame_pixels * f->frames;
    uint8_t* block = read_block(*f, BM_QBM_HEADER_SIZE, total * 2);
    if (!block)
        return false;
    if (f->format == BM_FORMAT_1555)
        bm_flip_alpha_bits(block, static_cast<int64_t>(total));
    f->pixels = block;
    for (int k = 1; k <= f->frames; k++)
        bm_table[first + k].pixels = block + static_cast<size_t>(k - 1) * static_cast<size_t>(frame_pixels) * 2;
    f->locked_frames = f->frames;
    return true;
}
