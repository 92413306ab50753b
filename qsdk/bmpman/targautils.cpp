// Targa image files.
#include "qsdk/bmpman/targautils.h"

#include "platform/win32/win32_path.h"
#include "qsdk/bmpman/bm_internal.h"
#include "qsdk/os/byte_stream.h"
#include "qsdk/os/os.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Grey is included although targa_is_readable refuses it, because targa_fits_file uses this for
// headers of any type.
bool is_rle_type(int type)
{
    return type == TARGA_RLE_COLORMAPPED || type == TARGA_RLE_TRUECOLOR || type == TARGA_RLE_GREY;
}

// Run-length packets are read as one stream across the whole image: a packet that
// runs past a row end goes on in the next row, as the published format has it and as
// our own writer makes them. The reader keeps the packet it is in between rows.
struct rle_reader {
    // The unread part of the source is [src, end); whoever creates a reader sets both, and
    // rle_expand moves src forward.
    const uint8_t* src;
    const uint8_t* end;
    uint32_t left = 0;  // pixels of the current packet still to deliver
    bool run = false;
    // Room for the widest pixel, 4 bytes; a larger `bpp` passed to rle_expand would write past it.
    uint8_t value[4] = {0, 0, 0, 0};
};

// `n` counts pixels, not bytes. The copies go through memcpy, so dst needs no alignment, and
// 3-byte pixels take the default branch.
void fill_pixels(uint8_t* dst, size_t n, const uint8_t* value, int bpp)
{
    switch (bpp) {
    case 1:
        std::memset(dst, value[0], n);
        break;
    case 2: {
        uint16_t v;
        std::memcpy(&v, value, 2);
        for (size_t i = 0; i < n; i++)
            std::memcpy(dst + 2 * i, &v, 2);
        break;
    }
    case 4: {
        uint32_t v;
        std::memcpy(&v, value, 4);
        for (size_t i = 0; i < n; i++)
            std::memcpy(dst + 4 * i, &v, 4);
        break;
    }
    default:
        for (size_t i = 0; i < n; i++)
            std::memcpy(dst + static_cast<size_t>(bpp) * i, value, static_cast<size_t>(bpp));
        break;
    }
}

// Delivers exactly `count` pixels into dst; false when the source ends first.
// The loop always ends: each pass delivers at least one pixel or returns.
bool rle_expand(rle_reader& r, uint8_t* dst, size_t count, int bpp)
{
    const size_t pixel = static_cast<size_t>(bpp);
    while (count > 0) {
        if (r.left == 0) {
            if (r.src == r.end)
                return false;
            uint8_t packet = *r.src++;
            // The low seven bits hold the length less one, so a packet has 1 to 128 pixels and
            // never 0: 83 starts a run of four, 03 is followed by four separate pixels.
            r.left = (packet & 0x7Fu) + 1;
            r.run = (packet & 0x80) != 0;
            if (r.run) {
                if (static_cast<size_t>(r.end - r.src) < pixel)
                    return false;
                // The pixel is kept in the reader, not in a local, because a later call may have
                // to go on with the same run.
                std::memcpy(r.value, r.src, pixel);
                r.src += pixel;
            }
        }
        // With 100 pixels left in the packet and 60 wanted, 60 are delivered and 40 wait for the
        // next call.
        size_t n = std::min<size_t>(r.left, count);
        size_t bytes = n * pixel;
        if (r.run) {
            fill_pixels(dst, n, r.value, bpp);
        } else {
            // Only the part delivered now is checked; the rest of a packet cut by the row end is
            // checked when its turn comes.
            if (static_cast<size_t>(r.end - r.src) < bytes)
                return false;
            std::memcpy(dst, r.src, bytes);
            r.src += bytes;
        }
        dst += bytes;
        count -= n;
        r.left -= static_cast<uint32_t>(n);
    }
    return true;
}

// Output block of the compressor with its bound.
struct rle_sink {
    uint8_t* dest;
    size_t capacity;
    size_t used = 0;
    bool ok = true;

    // Asks for the space of a whole packet before any of it is written. The first refusal is
    // final: `ok` stays false even if a smaller packet would fit, so the output never has a gap.
    // The test subtracts because used + n could wrap around, while `used` never exceeds the
    // capacity.
    bool room(size_t n)
    {
        if (!ok || n > capacity - used) {
            ok = false;
            return false;
        }
        return true;
    }
};

// The zero fill means no identification field, no colour map and origin 0, 0, so the pixels follow
// the header directly. The top-first flag lets them be written in memory order, without turning
// the rows over.
std::vector<uint8_t> targa_file_header(int type, int width, int height, int bits_per_pixel)
{
    std::vector<uint8_t> h(TARGA_HEADER_SIZE, 0);
    h[2] = static_cast<uint8_t>(type);
    le_put_u16(&h[12], static_cast<uint32_t>(width));
    le_put_u16(&h[14], static_cast<uint32_t>(height));
    h[16] = static_cast<uint8_t>(bits_per_pixel);
    h[17] = TARGA_TOP_FIRST;
    return h;
}

int write_targa_file(const char* name, int path_id, const std::vector<uint8_t>& header, const uint8_t* data,
                     size_t size)
{
    char tga_name[520];
    file_change_extension(tga_name, sizeof(tga_name), name, ".tga");
    win32_output_file out;
    if (!out.open(bm_output_name(tga_name, path_id).c_str()))
        return -1;
    out.write(header.data(), header.size());
    if (size > 0)
        out.write(data, size);
    // The result rests on commit alone; the writes above are not checked one by one.
    return out.commit() ? 0 : -1;
}

// The limits are those of the header fields: 16 bits for each side and 8 for the depth. Larger
// values would be cut off by targa_file_header.
bool targa_size_writable(int width, int height, int bits_per_pixel)
{
    return width >= 1 && width <= 65535 && height >= 1 && height <= 65535 && bits_per_pixel >= 1 &&
           bits_per_pixel <= 255;
}

} // namespace

// Checks just the length; whether the values make sense is left to targa_is_readable and
// targa_fits_file.
bool targa_parse_header(const uint8_t* data, size_t size, targa_header* out)
{
    if (size < static_cast<size_t>(TARGA_HEADER_SIZE))
        return false;
    out->id_length = data[0];
    out->colormap_type = data[1];
    out->image_type = data[2];
    out->colormap_first = le_get_u16(data + 3);
    out->colormap_length = le_get_u16(data + 5);
    out->colormap_entry_size = data[7];
    out->x_origin = static_cast<int16_t>(le_get_u16(data + 8));
    out->y_origin = static_cast<int16_t>(le_get_u16(data + 10));
    // Read as signed, so a stored 0x8000 or more becomes negative and fails the callers' tests for
    // a positive size.
    out->width = static_cast<int16_t>(le_get_u16(data + 12));
    out->height = static_cast<int16_t>(le_get_u16(data + 14));
    out->bits_per_pixel = data[16];
    out->descriptor = data[17];
    return true;
}

// The gate for targa_decode, which relies on it: whole bytes per pixel, a positive size and a
// colour map within the palette.
bool targa_is_readable(const targa_header& h)
{
    int bpp = h.bits_per_pixel;
    int alpha_bits = h.descriptor & 15;
    int type = h.image_type;
    // Grey images (3, 11) are refused: the engine has no grey pixel format, and
    // answering success without pixels would hand out memory nobody wrote.
    return (bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32) && (alpha_bits == 0 || alpha_bits == 1 || alpha_bits == 8) &&
           (type == TARGA_COLORMAPPED || type == TARGA_TRUECOLOR || type == TARGA_RLE_COLORMAPPED ||
            type == TARGA_RLE_TRUECOLOR) &&
           h.width > 0 && h.height > 0 && (h.colormap_type == 0 || h.colormap_length <= TARGA_MAX_COLORMAP);
}

size_t targa_image_bytes(const targa_header& h)
{
    if (h.width <= 0 || h.height <= 0)
        return 0;
    // Exact for depths that are multiples of 8, which is what targa_is_readable lets through.
    return static_cast<size_t>(h.width) * static_cast<size_t>(h.height) * static_cast<size_t>(h.bits_per_pixel / 8);
}

bool targa_fits_file(const targa_header& h, int64_t file_size)
{
    // Any header, also one the pixel reader refuses: what the slot of a bitmap
    // allocates at lock time is bounded by the file's length.
    int64_t need = TARGA_HEADER_SIZE + h.id_length;
    // Three bytes per entry, the same layout targa_decode reads.
    if (h.colormap_type != 0)
        need += 3 * static_cast<int64_t>(h.colormap_length);
    // Depths round up to whole bytes, so 15 bits count as 2 and anything up to 8 as 1.
    const int64_t bpp = h.bits_per_pixel > 8 ? (h.bits_per_pixel + 7) / 8 : 1;
    const int64_t pixels = h.width > 0 && h.height > 0 ? static_cast<int64_t>(h.width) * h.height : 0;
    // The densest packing is one packet byte and one pixel for 128 pixels. At 256 x 256 and 24
    // bits that is 512 packets of 4 bytes, 2048 in all, against 196608 uncompressed. It is a
    // minimum, so a compressed file that passes may still run out while decoding.
    if (is_rle_type(h.image_type))
        need += (pixels + 127) / 128 * (1 + bpp);
    else
        need += pixels * bpp;
    return file_size >= need;
}

int targa_decode(const uint8_t* data, size_t size, uint8_t* pixels, size_t capacity, uint8_t* palette,
                 targa_header* header_out)
{
    targa_header h;
    if (!targa_parse_header(data, size, &h))
        return 1;
    // Filled before the checks, so the caller can see the header of an image that is then refused.
    if (header_out)
        *header_out = h;
    if (!targa_is_readable(h))
        return 1;
    const size_t image = targa_image_bytes(h);
    if (image > capacity)
        return 1;

    byte_reader c(data + TARGA_HEADER_SIZE, size - TARGA_HEADER_SIZE);
    // The identification field lies between the header and the colour map; its length may be 0.
    if (!c.skip(h.id_length))
        return 1;
    if (h.colormap_type != 0) {
        const size_t entries = h.colormap_length;  // at most 256: checked above
        // The map is taken from the stream even when no palette is wanted, because the pixels
        // start behind it.
        const uint8_t* map = c.span(entries * 3);
        if (!map)
            return 1;
        if (palette) {
            for (size_t i = 0; i < entries; i++) {
                // The file stores blue, green, red; the palette is red, green, blue, so the outer
                // two bytes change places.
                palette[3 * i + 0] = map[3 * i + 2];
                palette[3 * i + 1] = map[3 * i + 1];
                palette[3 * i + 2] = map[3 * i + 0];
            }
            // Entries the file does not supply become black instead of keeping what the caller's
            // block held.
            std::memset(palette + 3 * entries, 0, TARGA_PALETTE_SIZE - 3 * entries);
        }
    }

    const int bpp = h.bits_per_pixel / 8;
    const int width = h.width;
    const int height = h.height;
    const size_t row = static_cast<size_t>(width) * static_cast<size_t>(bpp);
    const bool top_first = (h.descriptor & TARGA_TOP_FIRST) != 0;

    if (!is_rle_type(h.image_type)) {
        const uint8_t* src = c.span(image);
        if (!src)
            return 1;
        if (top_first) {
            std::memcpy(pixels, src, image);
        } else {
            // The file starts with the bottom row here: of three rows, file row 0 goes to memory
            // row 2, row 1 stays and row 2 goes to 0.
            for (int y = 0; y < height; y++)
                std::memcpy(pixels + static_cast<size_t>(height - 1 - y) * row, src + static_cast<size_t>(y) * row,
                            row);
        }
        return 0;
    }

    // The packets begin where the skips above stopped, behind the identification field and the
    // colour map.
    rle_reader r;
    r.src = c.data() + c.position();
    r.end = c.data() + c.size();
    // Rows in file order lie next to each other in memory, so the whole image is one request.
    if (top_first)
        return rle_expand(r, pixels, static_cast<size_t>(width) * static_cast<size_t>(height), bpp) ? 0 : 1;
    // Bottom-first rows need separate requests. They share one reader on purpose: a new one per
    // row would lose the rest of a packet that crosses the row end.
    for (int y = 0; y < height; y++) {
        if (!rle_expand(r, pixels + static_cast<size_t>(height - 1 - y) * row, static_cast<size_t>(width), bpp))
            return 1;
    }
    return 0;
}

// Answers how many source bytes were used, so a caller can find what follows. `dest` has no bound
// of its own and must hold pixel_count * bytes_per_pixel bytes.
int64_t targa_rle_decompress(uint8_t* dest, const uint8_t* source, size_t source_size, int64_t pixel_count,
                             int bytes_per_pixel)
{
    if (pixel_count <= 0)
        return 0;
    // The upper limit is the size of the pixel kept in rle_reader.
    if (bytes_per_pixel < 1 || bytes_per_pixel > 4)
        return -1;
    rle_reader r;
    r.src = source;
    r.end = source + source_size;
    if (!rle_expand(r, dest, static_cast<size_t>(pixel_count), bytes_per_pixel))
        return -1;
    return r.src - source;
}

void targa_copy_advance(int count, uint8_t** dest, const uint8_t** source, int bytes_per_pixel)
{
    // A negative count would turn into a huge size here, so callers must pass 0 or more; the two
    // blocks must not overlap.
    size_t n = static_cast<size_t>(count) * static_cast<size_t>(bytes_per_pixel);
    std::memcpy(*dest, *source, n);
    *dest += n;
    *source += n;
}

int64_t targa_copy_pixels(uint8_t* dest, const uint8_t* source, int64_t count, int source_bytes_per_pixel,
                          int dest_bytes_per_pixel)
{
    if (count <= 0)
        return 0;
    const size_t n = static_cast<size_t>(count);
    if (source_bytes_per_pixel == 2 && dest_bytes_per_pixel == 3) {
        for (size_t i = 0; i < n; i++) {
            // Splits 16 bits into 5, 6 and 5, lowest bits first, and shifts each part to the top
            // of its byte. The low bits stay 0, so 0xFFFF becomes 248, 252, 248 and not full
            // white.
            unsigned p = le_get_u16(source + 2 * i);
            dest[3 * i + 0] = static_cast<uint8_t>((p & 31) << 3);
            dest[3 * i + 1] = static_cast<uint8_t>(((p >> 5) & 63) << 2);
            dest[3 * i + 2] = static_cast<uint8_t>(((p >> 11) & 31) << 3);
        }
    } else if (source_bytes_per_pixel == dest_bytes_per_pixel) {
        std::memcpy(dest, source, n * static_cast<size_t>(source_bytes_per_pixel));
    } else {
        // Other size pairs copy what both pixels hold and clear the rest, so exactly
        // the answered byte count is written.
        const size_t s = static_cast<size_t>(source_bytes_per_pixel);
        const size_t d = static_cast<size_t>(dest_bytes_per_pixel);
        const size_t common = std::min(s, d);
        // From 4 bytes to 3 the last byte is dropped; from 3 to 4 the added byte is 0.
        for (size_t i = 0; i < n; i++) {
            std::memcpy(dest + d * i, source + s * i, common);
            std::memset(dest + d * i + common, 0, d - common);
        }
    }
    // targa_rle_compress advances its output by this number, so it must match the bytes really
    // written.
    return count * dest_bytes_per_pixel;
}

bool targa_pixels_equal(const uint8_t* a, const uint8_t* b, int n)
{
    return n <= 0 || std::memcmp(a, b, static_cast<size_t>(n)) == 0;
}

int64_t targa_rle_compress(uint8_t* dest, size_t dest_capacity, const uint8_t* source, int source_bytes_per_pixel,
                           int dest_bytes_per_pixel, int64_t source_bytes)
{
    if (source_bytes_per_pixel < 1 || dest_bytes_per_pixel < 1 || source_bytes <= 0)
        return 0;
    const int sbpp = source_bytes_per_pixel;
    // Whole pixels only: a remainder shorter than one pixel is ignored.
    const int64_t n = source_bytes / sbpp;
    // The repeats that make a run worthwhile: three equal pixels of one byte, two of a wider size.
    // Two equal single bytes take 2 bytes as a run and also 2 inside a raw packet, so splitting
    // for them would gain nothing.
    const int threshold = sbpp == 1 ? 2 : 1;
    rle_sink sink{dest, dest_capacity};

    auto put_raw = [&](int64_t start, int64_t count) {
        if (!sink.room(1 + static_cast<size_t>(count) * static_cast<size_t>(dest_bytes_per_pixel)))
            return;
        // `count` is 1 to 128, so the stored 0 to 127 leaves the top bit clear, which marks a raw
        // packet.
        dest[sink.used++] = static_cast<uint8_t>(count - 1);
        sink.used += static_cast<size_t>(
            targa_copy_pixels(dest + sink.used, source + start * sbpp, count, sbpp, dest_bytes_per_pixel));
    };
    auto put_run = [&](int64_t start, int64_t count) {
        if (!sink.room(1 + static_cast<size_t>(dest_bytes_per_pixel)))
            return;
        // The same length with the top bit set, followed by one pixel that stands for all of them.
        dest[sink.used++] = static_cast<uint8_t>((count - 1) | 0x80);
        sink.used +=
            static_cast<size_t>(targa_copy_pixels(dest + sink.used, source + start * sbpp, 1, sbpp, dest_bytes_per_pixel));
    };

    // The pending packet is [start, start + len); `repeats` counts how many pixels at
    // its end equal the one before them.
    int64_t start = 0;
    int64_t len = 0;
    int repeats = 0;
    for (int64_t i = 0; i < n && sink.ok; i++) {
        const uint8_t* p = source + i * sbpp;
        if (len == 0) {
            start = i;
            len = 1;
            repeats = 0;
        } else if (targa_pixels_equal(p, p - sbpp, sbpp)) {
            repeats++;
            len++;
            // The run has just become worthwhile, so the pixels before it leave as a raw packet.
            // For single bytes A B C C C, at the last C: len = 5 and repeats = 2, A B is written
            // and the pending packet becomes the three Cs. From here until the packet ends, it
            // consists of equal pixels alone, which is what lets put_run store just its first.
            if (repeats == threshold && len > repeats + 1) {
                put_raw(start, len - (repeats + 1));
                start = i - repeats;
                len = repeats + 1;
            }
        } else {
            // A different pixel ends a run and opens a new packet. Without a run it joins the raw
            // packet, together with any repeat too short to count.
            if (repeats >= threshold) {
                put_run(start, len);
                start = i;
                len = 1;
            } else {
                len++;
            }
            repeats = 0;
        }
        // 128 is the most a packet byte can express. Setting len to 0 makes the next pixel start
        // afresh, without a comparison to the one before it.
        if (len == 128) {
            if (repeats >= threshold)
                put_run(start, len);
            else
                put_raw(start, len);
            len = 0;
            repeats = 0;
        }
    }
    // The last packet is still pending here unless the image ended on a full one. If the output
    // has already overflowed, the sink refuses this one too.
    if (len > 0) {
        if (repeats >= threshold)
            put_run(start, len);
        else
            put_raw(start, len);
    }
    // On -1 the block may already hold some packets; they are not a usable image.
    return sink.ok ? static_cast<int64_t>(sink.used) : -1;
}

int targa_read_header(const char* name, int* width, int* height, int* bits_per_pixel, int path_id)
{
    if (!name || !*name)
        return 1;
    bm_file f;
    if (!f.open(name, path_id)) {
        // The extension is added only to a name without any dot, unlike targa_read_bitmap, which
        // replaces an existing one.
        if (std::strchr(name, '.'))
            return 1;
        std::string with_extension = std::string(name) + ".tga";
        if (!f.open(with_extension.c_str(), path_id))
            return 1;
    }
    uint8_t bytes[TARGA_HEADER_SIZE];
    targa_header h;
    if (!f.read_at(0, bytes, sizeof(bytes)) || !targa_parse_header(bytes, sizeof(bytes), &h))
        return 1;
    // The file length is checked here so that a header cannot promise more pixels than the file
    // could hold. targa_is_readable is not asked, so a size may be answered for an image that
    // targa_decode refuses.
    if (h.width <= 0 || h.height <= 0 || !targa_fits_file(h, f.size()))
        return 1;
    if (width)
        *width = h.width;
    if (height)
        *height = h.height;
    if (bits_per_pixel)
        *bits_per_pixel = h.bits_per_pixel;
    return 0;
}

int targa_read_bitmap(const char* name, uint8_t* pixels, size_t capacity, uint8_t* palette, int path_id,
                      targa_header* header_out)
{
    bm_file f;
    if (!f.open(name, path_id)) {
        char tga_name[520];
        file_change_extension(tga_name, sizeof(tga_name), name, ".tga");
        // The second name is tried on the requested path first and then on all paths. A file found
        // nowhere is a fatal error, while one that cannot be read or decoded answers 1.
        if (!f.open(tga_name, path_id) && !f.open(tga_name, BM_ALL_PATHS))
            FATAL_ERROR("Could not open file: %s", tga_name);
    }
    std::vector<uint8_t> bytes;
    if (!f.read_all(&bytes))
        return 1;
    f.close();
    return targa_decode(bytes.data(), bytes.size(), pixels, capacity, palette, header_out);
}

int targa_write(const char* name, const uint8_t* pixels, int width, int height, int bits_per_pixel, int path_id)
{
    if (!targa_size_writable(width, height, bits_per_pixel))
        return -1;
    // Depths round up to whole bytes, so 15 bits take 2 per pixel; `pixels` must hold that many,
    // top row first.
    size_t bytes = static_cast<size_t>((bits_per_pixel + 7) / 8) * static_cast<size_t>(width) * static_cast<size_t>(height);
    return write_targa_file(name, path_id, targa_file_header(TARGA_TRUECOLOR, width, height, bits_per_pixel), pixels,
                            bytes);
}

int targa_write_rle(const char* name, const uint8_t* pixels, int width, int height, int bits_per_pixel, int path_id)
{
    if (!targa_size_writable(width, height, bits_per_pixel))
        return -1;
    const int bpp = (bits_per_pixel + 7) / 8;
    // Computed in 64 bits from the first factor on, since three ints multiplied could overflow.
    const int64_t bytes = static_cast<int64_t>(bpp) * width * height;
    // Every packet holds at least one pixel behind one packet byte.
    std::vector<uint8_t> block(static_cast<size_t>(2 * bytes + 16));
    // Compressed as one stream over all rows, so packets may cross row ends, which targa_decode
    // allows for. The file is opened only after this has succeeded.
    int64_t packed = targa_rle_compress(block.data(), block.size(), pixels, bpp, bpp, bytes);
    if (packed < 0)
        return -1;
    return write_targa_file(name, path_id, targa_file_header(TARGA_RLE_TRUECOLOR, width, height, bits_per_pixel),
                            block.data(), static_cast<size_t>(packed));
}
