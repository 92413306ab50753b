// framewright's Targa reader on arbitrary files, and its run-length decoder and
// encoder on arbitrary bytes: no crash, no read or write out of bounds, and every
// encoded stream decodes to what was encoded.
#include "framewright/targa.h"
#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Puts the same input through three independent checks: as a file on disk, as two parameter bytes
// followed by packed rows, and as raw pixels to pack and unpack again. A broken rule ends in
// abort, while refused input just returns. This cap keeps a header with huge dimensions from
// forcing a huge allocation in the file check.
constexpr size_t MAX_PIXEL_BYTES = 1 << 20;

const std::string& scratch_file()
{
    // Built once per process; the process id keeps parallel fuzzing jobs from overwriting each
    // other's file.
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        return std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz_framewright_tga." + std::to_string(getpid()) + ".tga";
    }();
    return path;
}

void read_file(const uint8_t* data, size_t size)
{
    const std::string& path = scratch_file();
    FILE* fp = std::fopen(path.c_str(), "wb");
    if (!fp)
        return;
    bool ok = size == 0 || std::fwrite(data, 1, size, fp) == size;
    // fclose comes first so that the stream is closed even after a short write, and because
    // buffered bytes may fail only here.
    if (std::fclose(fp) != 0 || !ok)
        return;
    int width = 0, height = 0, depth = 0;
    if (tga_read_header(path.c_str(), &width, &height, &depth) == 0 && width > 0 && height > 0) {
        // Widened before multiplying, so large dimensions do not overflow int.
        size_t need = static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(depth / 8);
        // an exact block, so that the sanitizer sees any overrun; a smaller one must be refused
        std::vector<uint8_t> pixels(need <= MAX_PIXEL_BYTES ? need : 1);
        std::vector<uint8_t> palette(TGA_PALETTE_ENTRIES * 3);
        int code = tga_read_bitmap(path.c_str(), pixels.data(), pixels.size(), palette.data());
        if (need > MAX_PIXEL_BYTES && code == 0)
            std::abort();
    }
    std::remove(path.c_str());
}

void decode_rows(const uint8_t* data, size_t size)
{
    if (size < 2)
        return;
    // Bytes 6 and 70 give 1 + 6 % 4 = 3 bytes per pixel and a width of 1 + 70 % 64 = 7, so a row
    // of 21 bytes.
    const int bpp = 1 + data[0] % 4;
    const int width = 1 + data[1] % 64;
    std::vector<uint8_t> row(static_cast<size_t>(width * bpp));
    // Declared outside the loop so that what one row leaves in it reaches the next.
    tga_rle_state state;
    size_t pos = 2;
    // The fixed row count ends the loop even if a call consumes no input.
    for (int y = 0; y < 64; y++) {
        long used = tga_rle_decompress(row.data(), data + pos, size - pos, width, bpp, &state);
        if (used < 0)
            break;
        pos += static_cast<size_t>(used);
    }
}

void round_trip(const uint8_t* data, size_t size)
{
    if (size < 1)
        return;
    const int bpp = 1 + data[0] % 4;
    const uint8_t* pixels = data + 1;
    // Only whole pixels count: 12 input bytes at 3 per pixel leave 11 after the first, so 3
    // pixels, and the last 2 bytes are dropped.
    const size_t count = (size - 1) / static_cast<size_t>(bpp);
    const size_t bytes = count * static_cast<size_t>(bpp);
    std::vector<uint8_t> encoded(tga_rle_bound(count, bpp));
    long n = tga_rle_compress(encoded.data(), encoded.size(), pixels, bpp, bpp, bytes);
    if (n < 0)
        std::abort();  // the bound must always hold
    std::vector<uint8_t> decoded(bytes);
    tga_rle_state state;
    // Decodes all the pixels as one row, matching the single compress call above.
    long used = tga_rle_decompress(decoded.data(), encoded.data(), static_cast<size_t>(n), static_cast<int>(count), bpp,
                                   &state);
    // The decoder must consume exactly what the encoder produced; memcmp is skipped for zero
    // pixels, where the pointers may be null.
    if (used != n || (bytes && std::memcmp(decoded.data(), pixels, bytes) != 0))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    read_file(data, size);
    decode_rows(data, size);
    round_trip(data, size);
    return 0;
}

#ifdef TARN_FUZZ_SEEDS
namespace {

std::vector<uint8_t> header(uint8_t type, int width, int height, uint8_t depth, uint8_t descriptor, uint8_t map_type = 0,
                            uint16_t map_length = 0)
{
    // The 18-byte Targa header, with 16-bit fields low byte first; the colour map entry size is 24
    // bits only when there is a map.
    return {0, map_type, type, 0, 0, static_cast<uint8_t>(map_length), static_cast<uint8_t>(map_length >> 8),
            static_cast<uint8_t>(map_type ? 24 : 0), 0, 0, 0, 0, static_cast<uint8_t>(width),
            static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(height), static_cast<uint8_t>(height >> 8), depth,
            descriptor};
}

std::vector<uint8_t> with(std::vector<uint8_t> head, const std::vector<uint8_t>& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

} // namespace

bool tarn_fuzz_write_seeds(const std::string& dir)
{
    std::vector<uint8_t> bgr;
    for (int i = 0; i < 6 * 5; i++)
        bgr.insert(bgr.end(), {static_cast<uint8_t>(i / 7), 20, static_cast<uint8_t>(i % 3)});
    if (tga_write_rle24((dir + "/rle24.tga").c_str(), bgr.data(), nullptr, 6, 5, 24) != 0)
        return false;
    std::vector<uint8_t> bgra(3 * 2 * 4, 0x40);
    std::vector<uint8_t> map(4 * 3, 0x99);
    // In the run-length seeds the high bit marks a run and the low seven bits hold its length less
    // one: 0x85 fills all 6 pixels of 3 x 2, 0x83 all 4 of 2 x 2.
    return fuzz_write_seed(dir, "raw24.tga", with(header(2, 6, 5, 24, 0x20), bgr)) &&
           fuzz_write_seed(dir, "raw32_bottom_up.tga", with(header(2, 3, 2, 32, 0x08), bgra)) &&
           fuzz_write_seed(dir, "rle32.tga", with(header(10, 3, 2, 32, 0x28), {0x85, 1, 2, 3, 4})) &&
           fuzz_write_seed(dir, "mapped8.tga", with(with(header(1, 2, 2, 8, 0x20, 1, 4), map), {0, 1, 2, 3})) &&
           fuzz_write_seed(dir, "rle_mapped8.tga", with(with(header(9, 2, 2, 8, 0x00, 1, 4), map), {0x83, 2}));
}
#endif
