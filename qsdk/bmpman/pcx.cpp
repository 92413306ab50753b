// PCX image files.
#include "qsdk/bmpman/pcx.h"

#include "platform/win32/win32_path.h"
#include "qsdk/bmpman/bm_internal.h"

#include <algorithm>
#include <cstring>

namespace {

// Opens the name as given, else with its extension replaced by ".pcx".
bool open_pcx(bm_file* f, const char* name, int path_id)
{
    // A null or empty name is refused before it reaches the open or the extension change.
    if (!name || !*name)
        return false;
    if (f->open(name, path_id))
        return true;
    char pcx_name[520];
    file_change_extension(pcx_name, sizeof(pcx_name), name, ".pcx");
    return f->open(pcx_name, path_id);
}

} // namespace

// `data` may be just the start of the file, while `file_size` is the length of the whole:
// pcx_read_header passes 128 bytes with the real file length, pcx_decode passes the same number
// for both. The width and height are stored only on success.
int pcx_parse_header(const uint8_t* data, size_t size, int64_t file_size, pcx_header* header, int* width,
                     int* height)
{
    if (size < static_cast<size_t>(PCX_HEADER_SIZE))
        return PCX_ERROR_NO_HEADER;
    pcx_header h;
    h.maker = data[0];
    h.version = data[1];
    h.encoding = data[2];
    h.bits_per_pixel = data[3];
    h.min_x = static_cast<int16_t>(le_get_u16(data + 4));
    h.min_y = static_cast<int16_t>(le_get_u16(data + 6));
    h.max_x = static_cast<int16_t>(le_get_u16(data + 8));
    h.max_y = static_cast<int16_t>(le_get_u16(data + 10));
    h.planes = data[65];
    h.bytes_per_line = le_get_u16(data + 66);
    // Copied before the checks, so a caller that gets code 3 or 4 still has the fields as read.
    if (header)
        *header = h;
    if (h.maker != 10 || h.version != 5 || h.encoding != 1 || h.bits_per_pixel != 8 || h.planes != 1)
        return PCX_ERROR_WRONG_VERSION;
    // The corners are inclusive: 0 to 639 is 640 pixels. The 16-bit values are widened to int
    // first, so even -32768 to 32767 gives 65536 without overflow.
    const int w = h.max_x - h.min_x + 1;
    const int ht = h.max_y - h.min_y + 1;
    // pcx_decode relies on the line length being no smaller than the width; otherwise the right
    // end of its rows would never be filled.
    if (w < 1 || ht < 1 || h.bytes_per_line < w)
        return PCX_ERROR_WRONG_VERSION;
    // Every two bytes of data give at most 63 decoded bytes.
    const uint64_t decoded = static_cast<uint64_t>(h.bytes_per_line) * static_cast<uint64_t>(ht);
    // For 640 x 480 with 640 bytes per line, 307200 decoded bytes need 4877 runs of 63, or 9754
    // bytes, so a file below 128 + 9754 bytes is refused. This is a lower bound: a file that
    // passes can still end too soon in pcx_decode.
    if (static_cast<int64_t>(2 * ((decoded + PCX_MAX_RUN - 1) / PCX_MAX_RUN)) > file_size - PCX_HEADER_SIZE)
        return PCX_ERROR_READING;
    if (width)
        *width = w;
    if (height)
        *height = ht;
    return PCX_ERROR_NONE;
}

int pcx_decode(const uint8_t* data, size_t size, uint8_t* pixels, size_t capacity, uint8_t* palette, int* width,
               int* height)
{
    pcx_header h;
    int w = 0;
    int ht = 0;
    int code = pcx_parse_header(data, size, static_cast<int64_t>(size), &h, &w, &ht);
    if (code != PCX_ERROR_NONE)
        return code;
    // With this check the palette taken from the end cannot overlap the header or begin before the
    // block.
    if (size < static_cast<size_t>(PCX_HEADER_SIZE + PCX_PALETTE_SIZE))
        return PCX_ERROR_NO_PALETTE;
    // The product is formed in 64 bits and compared before the first pixel is stored.
    if (static_cast<uint64_t>(w) * static_cast<uint64_t>(ht) > capacity)
        return PCX_ERROR_READING;
    // The palette is stored before the rows are decoded, so a later code 4 leaves it filled and
    // the pixels partly written.
    if (palette)
        std::memcpy(palette, data + size - PCX_PALETTE_SIZE, PCX_PALETTE_SIZE);

    // The decoder counts what it produces: each row takes bytes_per_line decoded bytes
    // and keeps the first w; a run left over at a row's end goes on in the next row.
    const uint8_t* src = data + PCX_HEADER_SIZE;
    const uint8_t* end = data + size;
    const size_t line = h.bytes_per_line;
    unsigned run = 0;
    uint8_t value = 0;
    for (int y = 0; y < ht; y++) {
        uint8_t* row = pixels + static_cast<size_t>(y) * static_cast<size_t>(w);
        size_t x = 0;
        while (x < line) {
            if (run == 0) {
                if (src == end)
                    return PCX_ERROR_READING;
                uint8_t b = *src++;
                // Two set top bits mark a run whose length is in the low six: C5 07 is five bytes
                // of 7. A byte below 0xC0, such as 41, is one pixel of that value.
                if (b >= 0xC0) {
                    if (src == end)
                        return PCX_ERROR_READING;
                    run = b & 0x3Fu;
                    value = *src++;
                    continue;  // a run of 0 gives nothing
                }
                run = 1;
                value = b;
            }
            // A run is cut at the row end: with 10 bytes per line, x = 8 and a run of 5, two bytes
            // are used here and three stay in `run` for the next row.
            size_t n = std::min<size_t>(run, line - x);
            // Bytes beyond the width are counted but not stored: for width 5 and 6 bytes per line,
            // a run of 2 at x = 4 stores one byte.
            if (x < static_cast<size_t>(w))
                std::memset(row + x, value, std::min<size_t>(n, static_cast<size_t>(w) - x));
            x += n;
            run -= static_cast<unsigned>(n);
        }
    }
    if (width)
        *width = w;
    if (height)
        *height = ht;
    return PCX_ERROR_NONE;
}

int pcx_encode_run(uint8_t value, int count, std::vector<uint8_t>* out)
{
    if (count <= 0)
        return 0;
    // A lone value of 0xC0 or more cannot stand by itself, because the decoder would take it for a
    // run length; C1 is therefore written as C1 C1, a run of one. `count` must not exceed 63, or
    // it would spill into the two marker bits.
    if (count == 1 && value < 0xC0) {
        out->push_back(value);
        return 1;
    }
    out->push_back(static_cast<uint8_t>(count | 0xC0));
    out->push_back(value);
    return 2;
}

int pcx_encode_line(const uint8_t* line, int width, std::vector<uint8_t>* out)
{
    if (width <= 0)
        return 0;
    int written = 0;
    uint8_t current = line[0];
    int run = 1;
    for (int i = 1; i < width; i++) {
        if (line[i] == current) {
            run++;
            // A full run is written at once and the count restarts at 0 with the same value. For
            // 64 bytes of 5 this gives FF 05 here and a lone 05 at the end, 3 bytes in all. If a
            // different byte follows instead, the pending count of 0 appends nothing.
            if (run == PCX_MAX_RUN) {
                written += pcx_encode_run(current, run, out);
                run = 0;
            }
        } else {
            written += pcx_encode_run(current, run, out);
            current = line[i];
            run = 1;
        }
    }
    // The last run is still pending after the loop; after a row that ended on a full run it is 0
    // and adds nothing.
    written += pcx_encode_run(current, run, out);
    return written;
}

const char* pcx_error_text(int code)
{
    static const char* const texts[] = {
        "No error.",
        "Error opening file.",
        "Couldn't read PCX header.",
        "Unsupported PCX version.",
        "Error reading data.",
        "Couldn't find palette information.",
        "Error writing data.",
    };
    // The table is indexed by the result code, so a new last code without a text stops the build
    // here.
    static_assert(sizeof(texts) / sizeof(texts[0]) == PCX_ERROR_WRITING + 1);
    if (code < 0 || code > PCX_ERROR_WRITING)
        return "Unknown PCX error.";
    return texts[code];
}

int pcx_read_header(const char* name, int* width, int* height, int* bits_per_pixel, uint8_t* palette, int path_id)
{
    bm_file f;
    if (!open_pcx(&f, name, path_id))
        return PCX_ERROR_OPENING;
    uint8_t bytes[PCX_HEADER_SIZE];
    if (!f.read_at(0, bytes, sizeof(bytes)))
        return PCX_ERROR_NO_HEADER;
    int w = 0;
    int h = 0;
    // The real file length goes in with the 128 bytes, so a file too short for its rows is refused
    // without reading them.
    int code = pcx_parse_header(bytes, sizeof(bytes), f.size(), nullptr, &w, &h);
    if (code != PCX_ERROR_NONE)
        return code;
    // The palette comes before the other results, so width, height and depth are set only when the
    // whole call succeeds.
    if (palette) {
        if (f.size() < PCX_HEADER_SIZE + PCX_PALETTE_SIZE)
            return PCX_ERROR_NO_PALETTE;
        if (!f.read_at(f.size() - PCX_PALETTE_SIZE, palette, PCX_PALETTE_SIZE))
            return PCX_ERROR_NO_PALETTE;
    }
    if (width)
        *width = w;
    if (height)
        *height = h;
    if (bits_per_pixel)
        *bits_per_pixel = 8;
    return PCX_ERROR_NONE;
}

int pcx_read_bitmap(const char* name, uint8_t* pixels, size_t capacity, uint8_t* palette, int path_id)
{
    bm_file f;
    if (!open_pcx(&f, name, path_id))
        return PCX_ERROR_OPENING;
    std::vector<uint8_t> bytes;
    if (!f.read_all(&bytes))
        return PCX_ERROR_READING;
    // Decoding works on the copy in memory, so the file need not stay open for it.
    f.close();
    uint8_t scratch_palette[PCX_PALETTE_SIZE];
    return pcx_decode(bytes.data(), bytes.size(), pixels, capacity, palette ? palette : scratch_palette, nullptr,
                      nullptr);
}

int pcx_write_bitmap(const char* name, int width, int height, const uint8_t* const* rows, const uint8_t* palette)
{
    // The header keeps width - 1 and height - 1 as signed 16-bit numbers.
    if (width < 1 || width > 32768 || height < 1 || height > 32768)
        return PCX_ERROR_WRITING;
    // The zero fill also sets the minimum corner to 0, 0, which is why the maximum corner is the
    // size less one. The values stored below are the ones pcx_parse_header insists on.
    std::vector<uint8_t> file(PCX_HEADER_SIZE, 0);
    file[0] = 10;
    file[1] = 5;
    file[2] = 1;
    file[3] = 8;
    le_put_u16(&file[8], static_cast<uint32_t>(width - 1));
    le_put_u16(&file[10], static_cast<uint32_t>(height - 1));
    file[65] = 1;
    // Lines carry no padding: the line length equals the width, and pcx_encode_line gets exactly
    // that many bytes.
    le_put_u16(&file[66], static_cast<uint32_t>(width));
    for (int y = 0; y < height; y++) {
        if (pcx_encode_line(rows[y], width, &file) == 0)
            return PCX_ERROR_WRITING;
    }
    // The PCX marker byte in front of the palette. The readers here find the palette by its
    // distance from the end of the file, so nothing may be appended after it.
    file.push_back(12);
    file.insert(file.end(), palette, palette + PCX_PALETTE_SIZE);

    char pcx_name[520];
    file_change_extension(pcx_name, sizeof(pcx_name), name, ".pcx");
    // The output is opened only after the whole file has been built in memory, so a failure while
    // encoding touches nothing on disk.
    win32_output_file out;
    if (!out.open(bm_output_name(pcx_name, BM_ALL_PATHS).c_str()))
        return PCX_ERROR_OPENING;
    out.write(file.data(), file.size());
    return out.commit() ? PCX_ERROR_NONE : PCX_ERROR_WRITING;
}
