/*
 * Reads Targa images into top-down pixel rows and writes 24 bit run-length coded ones. Both read
 * functions open the file anew and share read_accepted_header, which leaves the file just past the
 * identification field; tga_read_bitmap then takes the colour map, loads the pixel data into
 * memory and unpacks it row by row. One tga_rle_state travels through all rows of an image,
 * because packets may cross row ends. For writing, tga_rle_compress packs the whole image through
 * rle_sink before the file is opened.
 */
#include "framewright/targa.h"

#include "framewright/raw_file.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <vector>

namespace {

constexpr int TGA_TYPE_MAPPED = 1;
constexpr int TGA_TYPE_TRUE_COLOR = 2;
constexpr int TGA_TYPE_RLE_MAPPED = 9;
constexpr int TGA_TYPE_RLE_TRUE_COLOR = 10;
constexpr int TGA_DESC_ALPHA_BITS = 0x0F;
constexpr int TGA_DESC_TOP_DOWN = 0x20;
constexpr int TGA_MAX_SIZE = 32767;  // width and height are read as signed 16-bit values

// Filled field by field rather than copied over as a block, since the compiler may pad the struct
// while the file's bytes are packed.
struct tga_header {
    uint8_t id_length = 0;
    uint8_t color_map_type = 0;
    uint8_t image_type = 0;
    uint16_t color_map_first = 0;
    uint16_t color_map_length = 0;
    uint8_t color_map_entry_size = 0;
    uint16_t x_origin = 0;
    uint16_t y_origin = 0;
    int width = 0;
    int height = 0;
    uint8_t depth = 0;
    uint8_t descriptor = 0;
};

// Reads the 18 header bytes field by field and checks them; on success the file stands
// after the identification field.
bool read_accepted_header(raw_file& file, tga_header* h)
{
    h->id_length = file.read_u8();
    h->color_map_type = file.read_u8();
    h->image_type = file.read_u8();
    h->color_map_first = file.read_u16();
    h->color_map_length = file.read_u16();
    h->color_map_entry_size = file.read_u8();
    h->x_origin = file.read_u16();
    h->y_origin = file.read_u16();
    // Through int16_t a stored 0x8000 becomes -32768. Negative sizes pass this function, so its
    // callers must refuse them.
    h->width = static_cast<int16_t>(file.read_u16());
    h->height = static_cast<int16_t>(file.read_u16());
    h->depth = file.read_u8();
    h->descriptor = file.read_u8();
    // One test covers all the reads above: a missing field reads as 0 and the error flag stays
    // set.
    if (file.error())
        return false;
    if (h->depth != 8 && h->depth != 16 && h->depth != 24 && h->depth != 32)
        return false;
    int alpha_bits = h->descriptor & TGA_DESC_ALPHA_BITS;
    if (alpha_bits != 0 && alpha_bits != 8)
        return false;
    if (h->image_type != TGA_TYPE_MAPPED && h->image_type != TGA_TYPE_TRUE_COLOR &&
        h->image_type != TGA_TYPE_RLE_MAPPED && h->image_type != TGA_TYPE_RLE_TRUE_COLOR)
        return false;
    // Seeking past the end can succeed, so a file cut off here is noticed only when its data is
    // read.
    return file.seek(TGA_HEADER_SIZE + h->id_length) == 0;
}

// Output of the encoder: refuses any packet that would not fit.
struct rle_sink {
    uint8_t* out;
    size_t size;
    size_t used = 0;
    int bpp;

    // count must be from 1 to 128, as the count byte holds count - 1 in seven bits: 3 literal
    // pixels start with 0x02. The same range holds for run(), where the top bit marks the repeat
    // and 5 equal pixels start with 0x84.
    bool raw(const uint8_t* first, size_t count)
    {
        size_t bytes = count * static_cast<size_t>(bpp);
        // used never exceeds size, so the subtraction can't wrap.
        if (size - used < 1 + bytes)
            return false;
        out[used++] = static_cast<uint8_t>(count - 1);
        std::memcpy(out + used, first, bytes);
        used += bytes;
        return true;
    }
    bool run(const uint8_t* pixel, size_t count)
    {
        if (size - used < 1 + static_cast<size_t>(bpp))
            return false;
        out[used++] = static_cast<uint8_t>(0x80 | (count - 1));
        std::memcpy(out + used, pixel, static_cast<size_t>(bpp));
        used += static_cast<size_t>(bpp);
        return true;
    }
};

} // namespace

int tga_read_header(const char* name, int* width, int* height, int* depth)
{
    raw_file file;
    if (file.open(name, RAW_FILE_READ) != 0)
        return 1;
    tga_header h;
    if (!read_accepted_header(file, &h))
        return 1;
    *width = h.width;
    *height = h.height;
    *depth = h.depth;
    return 0;
}

int tga_read_bitmap(const char* name, uint8_t* pixels, size_t pixels_size, uint8_t* palette)
{
    raw_file file;
    if (file.open(name, RAW_FILE_READ) != 0)
        return 1;
    tga_header h;
    if (!read_accepted_header(file, &h))
        return 1;
    if (h.width <= 0 || h.height <= 0 || !pixels)
        return 1;
    const int bpp = h.depth / 8;
    const size_t row_bytes = static_cast<size_t>(h.width) * static_cast<size_t>(bpp);
    const size_t image_bytes = row_bytes * static_cast<size_t>(h.height);  // below 2^32: sizes < 32768
    if (image_bytes > pixels_size)
        return 1;

    // The colour map lies between the identification field and the pixels, so it must be read even
    // if the caller has no use for it; otherwise its bytes would be taken for pixels.
    if (h.color_map_type != 0) {
        // The length is checked before the read because entries has room for TGA_PALETTE_ENTRIES
        // colours and no more.
        if (h.color_map_entry_size != 24 || h.color_map_length > TGA_PALETTE_ENTRIES || !palette)
            return 1;
        uint8_t entries[TGA_PALETTE_ENTRIES * 3];
        if (!file.read(entries, h.color_map_length * 3u))
            return 1;
        // A map may be shorter than the palette; the entries it lacks become black. The loop swaps
        // the first and third bytes, turning the file's blue, green, red into red, green, blue.
        std::memset(palette, 0, TGA_PALETTE_ENTRIES * 3);
        for (int i = 0; i < h.color_map_length; i++) {
            palette[i * 3 + 0] = entries[i * 3 + 2];
            palette[i * 3 + 1] = entries[i * 3 + 1];
            palette[i * 3 + 2] = entries[i * 3 + 0];
        }
    }

    const bool rle = h.image_type == TGA_TYPE_RLE_MAPPED || h.image_type == TGA_TYPE_RLE_TRUE_COLOR;
    long here = file.tell();
    long end = file.length();
    if (here < 0 || end <= here)
        return 1;
    // Read no more than the image can use: its pixels, and for run-length data at
    // worst one count byte per pixel besides.
    size_t wanted = rle ? image_bytes + image_bytes / static_cast<size_t>(bpp) : image_bytes;
    size_t available = static_cast<size_t>(end - here);
    std::vector<uint8_t> data(std::min(wanted, available));
    if (!file.read(data.data(), data.size()))
        return 1;
    file.close();

    size_t pos = 0;
    // Lives outside the row loop so that a packet begun in one row can finish in the next.
    tga_rle_state state;
    const bool top_down = (h.descriptor & TGA_DESC_TOP_DOWN) != 0;
    for (int y = 0; y < h.height; y++) {
        // Without the top-down flag the file starts with the bottom row: at height 4 the first row
        // read goes to row 3.
        int row = top_down ? y : h.height - 1 - y;
        uint8_t* dest = pixels + static_cast<size_t>(row) * row_bytes;
        if (rle) {
            long used = tga_rle_decompress(dest, data.data() + pos, data.size() - pos, h.width, bpp, &state);
            if (used < 0)
                return 1;
            pos += static_cast<size_t>(used);
        } else {
            if (data.size() - pos < row_bytes)
                return 1;
            std::memcpy(dest, data.data() + pos, row_bytes);
            pos += row_bytes;
        }
    }
    return 0;
}

long tga_rle_decompress(uint8_t* destination, const uint8_t* source, size_t source_size, int width,
                        int bytes_per_pixel, tga_rle_state* state)
{
    // The assert stops a debug build; the test after it still refuses the call where asserts are
    // compiled out.
    assert(bytes_per_pixel >= 1 && bytes_per_pixel <= 4 && state);
    if (bytes_per_pixel < 1 || bytes_per_pixel > 4 || !state)
        return -1;
    const size_t bpp = static_cast<size_t>(bytes_per_pixel);
    size_t used = 0;
    int done = 0;
    // Counts the pixels it produces: every pass delivers at least one, or fails.
    while (done < width) {
        if (state->pending == 0) {
            if (used >= source_size)
                return -1;
            uint8_t c = source[used++];
            // The low seven bits hold the count less one: 0x84 is a run of 5, 0x02 announces 3
            // literal pixels.
            state->pending = (c & 0x7F) + 1;
            state->run = (c & 0x80) != 0;
            if (state->run) {
                if (source_size - used < bpp)
                    return -1;
                // The pixel is kept in the state because the next call's source starts after it.
                std::memcpy(state->pixel, source + used, bpp);
                used += bpp;
            }
        }
        // A packet that reaches past the row's end goes on in the next row.
        int n = std::min(state->pending, width - done);
        uint8_t* dest = destination + static_cast<size_t>(done) * bpp;
        if (state->run) {
            for (int i = 0; i < n; i++)
                std::memcpy(dest + static_cast<size_t>(i) * bpp, state->pixel, bpp);
        } else {
            size_t bytes = static_cast<size_t>(n) * bpp;
            if (source_size - used < bytes)
                return -1;
            std::memcpy(dest, source + used, bytes);
            used += bytes;
        }
        done += n;
        // With a width of 4, a run of 6 fills this row and leaves 2 pending, which the next call
        // delivers before it reads a new count byte.
        state->pending -= n;
    }
    // The caller moves its source on by this many bytes; pixels still pending have not been
    // counted if they are literal.
    return static_cast<long>(used);
}

int tga_write_rle24(const char* name, const uint8_t* pixels, const uint8_t* /*unused*/, int width, int height,
                    int depth)
{
    if (depth != 24 || !pixels || width < 1 || height < 1 || width > TGA_MAX_SIZE || height > TGA_MAX_SIZE)
        return 1;
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::vector<uint8_t> encoded(tga_rle_bound(count, 3));
    // Packing comes before opening, so a failure here doesn't touch an existing file. The image is
    // packed as one stretch of pixels, so packets may cross row ends.
    long size = tga_rle_compress(encoded.data(), encoded.size(), pixels, 3, 3, count * 3);
    if (size < 0)
        return 1;

    raw_file file;
    if (file.open(name, RAW_FILE_WRITE) != 0)
        return 1;
    file.write_u8(0);                         // identification length
    file.write_u8(0);                         // colour-map type
    file.write_u8(TGA_TYPE_RLE_TRUE_COLOR);
    file.write_u16(0);                        // colour-map first index
    file.write_u16(0);                        // colour-map length
    file.write_u8(0);                         // colour-map entry size
    file.write_u16(0);                        // x origin
    file.write_u16(0);                        // y origin
    file.write_u16(static_cast<uint16_t>(width));
    file.write_u16(static_cast<uint16_t>(height));
    file.write_u8(24);
    // The pixels go out in the order given, so the caller must supply the top row first, each
    // pixel as blue, green, red.
    file.write_u8(TGA_DESC_TOP_DOWN);
    file.write(encoded.data(), static_cast<size_t>(size));
    // A failed write marks the file, and close() then leaves nothing under the name.
    return file.close() == 0 ? 0 : 1;
}

size_t tga_rle_bound(size_t pixel_count, int bytes_per_pixel)
{
    // Literal packets are the worst case: all pixel bytes plus one count byte a packet. Rounding
    // up covers a last, partly filled packet.
    return pixel_count * static_cast<size_t>(bytes_per_pixel) +
           (pixel_count + TGA_RLE_MAX_PACKET - 1) / TGA_RLE_MAX_PACKET;
}

// Grows one packet at a time, described by start, count and r, and hands it to the sink when it is
// full, when a run begins behind literal pixels, or when a run ends. Returns the bytes written, or
// -1 if the output is too small.
long tga_rle_compress(uint8_t* output, size_t output_size, const uint8_t* pixels, int bytes_per_pixel,
                      int stride, size_t byte_count)
{
    assert(bytes_per_pixel >= 1 && bytes_per_pixel <= 4 && stride == bytes_per_pixel);
    if (bytes_per_pixel < 1 || bytes_per_pixel > 4 || stride != bytes_per_pixel)
        return -1;
    const size_t bpp = static_cast<size_t>(bytes_per_pixel);
    // Trailing bytes that don't make up a whole pixel are left out.
    const size_t n = byte_count / static_cast<size_t>(stride);
    // A run packet needs at least min_run + 1 equal pixels: for 1-byte pixels a run
    // of two would cost as much as the raw pixels.
    const int min_run = bytes_per_pixel == 1 ? 2 : 1;
    auto px = [&](size_t i) { return pixels + i * bpp; };

    rle_sink sink{output, output_size, 0, bytes_per_pixel};
    size_t start = 0;  // the packet's first pixel
    size_t count = 0;  // pixels in the packet
    int r = 0;         // how many of its latest pixels equal their predecessor
    // Invariant: r >= min_run only while every pixel of the packet is the same, so
    // such a packet is always emitted as a run.
    for (size_t i = 0; i < n; i++) {
        if (count == 0) {
            start = i;
            count = 1;
            r = 0;
            continue;
        }
        // Pixel i opens a new packet without being compared with its predecessor, so a longer run
        // simply carries on in further packets.
        if (count == TGA_RLE_MAX_PACKET) {
            bool ok = r >= min_run ? sink.run(px(start), count) : sink.raw(px(start), count);
            if (!ok)
                return -1;
            start = i;
            count = 1;
            r = 0;
            continue;
        }
        if (std::memcmp(px(i), px(i - 1), bpp) == 0) {
            r++;
            // A run has just begun behind differing pixels, which go out as literals first. For
            // 3-byte pixels A B B, at the second B count is 2 and r is 1: A is emitted, start
            // moves to the first B, and count becomes 1, then 2 below. When count equals r the
            // packet is already all one colour and stays whole.
            if (r == min_run && count > static_cast<size_t>(r)) {
                size_t earlier = count - static_cast<size_t>(r);
                if (!sink.raw(px(start), earlier))
                    return -1;
                start += earlier;
                count = static_cast<size_t>(r);
            }
            count++;
        } else if (r < min_run) {
            // The repeat was too short to pay off, such as two equal 1-byte pixels, so it stays
            // among the literals.
            r = 0;
            count++;
        } else {
            if (!sink.run(px(start), count))
                return -1;
            start = i;
            count = 1;
            r = 0;
        }
    }
    // The last packet is still open when the loop ends. With no pixels at all there is none, and
    // the result is 0.
    if (count > 0) {
        bool ok = r >= min_run ? sink.run(px(start), count) : sink.raw(px(start), count);
        if (!ok)
            return -1;
    }
    return static_cast<long>(sink.used);
}
