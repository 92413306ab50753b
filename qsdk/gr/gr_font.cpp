// Bitmap fonts. Every field of a font file is checked against the file before it is
// used: counts against the bytes left, glyph pixels inside the glyph data, glyph
// widths against the page; a file that does not hold a valid font takes nothing.
#include "qsdk/gr/gr_font.h"

#include "qsdk/bmpman/bmpman.h"
#include "qsdk/gr/gr_device.h"
#include "qsdk/os/byte_stream.h"
#include "qsdk/os/os.h"
#include "qsdk/qfile/qfile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Fonts live in a fixed table and callers hold indexes into it, so entries stay in place. An entry
// with signature 0 is free: reading a file fills one, closing empties it again. Drawing and
// measuring first pick an entry and store it in g_current, which the glyph lookup then reads, so a
// lookup depends on the last font picked. Text ends up as pieces of a font's page bitmap, which is
// made from the page pixels kept in memory when drawing needs it.
font g_fonts[GR_MAX_FONTS];
int g_fonts_used = 0;
font* g_current = nullptr;
int g_default = -1;
// Where the last finished gr_draw_text left the pen; gr_draw_text_at_end carries on from here.
int g_end_x = 0, g_end_y = 0;

// The font a drawing or measuring call names: a used, loaded entry, else the default.
font* resolve(int index)
{
    // An index out of range or a closed entry falls through to the default font, so callers may
    // pass -1 to mean the default.
    if (index >= 0 && index < g_fonts_used && g_fonts[index].signature != 0)
        return &g_fonts[index];
    if (g_default >= 0 && g_fonts[g_default].signature != 0)
        return &g_fonts[g_default];
    return nullptr;
}

int bytes_per_pixel(uint32_t format)
{
    return format == GR_FONT_FORMAT_4444 ? 2 : 1;
}

// Packs the glyphs in rows on a square 4444 page, then converts their pixels. False means they do
// not fit; the arrays stay allocated then and the caller must free the font.
bool build_page(font* f)
{
    int64_t pixels = f->format == GR_FONT_FORMAT_4444 ? f->data_size / 2 : f->data_size;
    // The page gets at least twice the area of the glyph data, up to the 256 limit: 3000 pixels
    // double to 6000, which is past 4096 but under 16384, so the side is 128.
    int side = 2 * pixels < 4096 ? 64 : (2 * pixels < 16384 ? 128 : 256);
    f->page_w = f->page_h = side;
    f->page_x = new int32_t[static_cast<size_t>(std::max(f->char_count, 1))];
    f->page_y = new int32_t[static_cast<size_t>(std::max(f->char_count, 1))];
    f->page_pixels = new uint16_t[static_cast<size_t>(side) * side]();
    int x = 0, y = 0;
    for (int i = 0; i < f->char_count; i++) {
        int w = f->glyphs[i].width;
        // A glyph that would just touch the right edge also starts a new row. With a side of 64
        // and glyphs 10 wide, six fit in a row (x 0 to 50), and the seventh, at 60, wraps.
        if (x + w >= side) {
            y += f->cell_height;
            x = 0;
        }
        // This test keeps the pixel writes of the second pass inside the page, so placement must
        // finish before any copying starts.
        if (y + f->cell_height > side || w > side)
            return false;
        f->page_x[i] = x;
        f->page_y[i] = y;
        x += w;
    }
    int bpp = bytes_per_pixel(f->format);
    for (int i = 0; i < f->char_count; i++) {
        const gr_font_glyph_record& g = f->glyphs[i];
        for (int r = 0; r < f->cell_height; r++) {
            for (int c = 0; c < g.width; c++) {
                // The glyph offset is in bytes, while row and column count pixels. For a glyph 8
                // wide at 2 bytes per pixel, row 2, column 3 lies (2 * 8 + 3) * 2 = 38 bytes past
                // the offset.
                size_t at = static_cast<size_t>(g.offset) + (static_cast<size_t>(r) * g.width + c) * bpp;
                uint16_t p;
                if (f->format == GR_FONT_FORMAT_LEVELS) {
                    int level = std::min<int>(f->data[at], 14);
                    // Levels 0 to 14 are spread over the ramp's 0 to 255, so level 7 reads entry
                    // 127, and the top four bits become the alpha of a white pixel. The ramp is
                    // applied once, here; a later change of it does not reach a page already
                    // built.
                    int alpha = gr_gamma_ramp[level * 255 / 14] >> 4;
                    p = static_cast<uint16_t>(alpha << 12 | 0xFFF);
                } else if (f->format == GR_FONT_FORMAT_4444) {
                    // Two bytes, low one first: 0x34 then 0x12 gives 0x1234.
                    p = static_cast<uint16_t>(f->data[at] | f->data[at + 1] << 8);
                } else {
                    uint32_t e = f->palette[f->data[at]];
                    // Takes the low four bits of each byte of the palette entry, so 0x0F080402
                    // becomes 0xF842.
                    p = static_cast<uint16_t>(((e >> 24) & 15) << 12 | ((e >> 16) & 15) << 8 | ((e >> 8) & 15) << 4 |
                                              (e & 15));
                }
                f->page_pixels[static_cast<size_t>(f->page_y[i] + r) * side + f->page_x[i] + c] = p;
            }
        }
    }
    return true;
}

} // namespace

// Also serves fonts that were only partly read, since deleting a null array does nothing. The
// reset clears the signature, which hands the table entry back to gr_font_create.
void gr_font_free(font* f)
{
    if (f->page_bitmap >= 0)
        bm_release(f->page_bitmap);
    delete[] f->kerns;
    delete[] f->glyphs;
    delete[] f->data;
    delete[] f->palette;
    delete[] f->page_x;
    delete[] f->page_y;
    delete[] f->page_pixels;
    *f = font{};
    // Bitmap handles count from 0, so "no page bitmap" has to be -1 rather than a zeroed field.
    f->page_bitmap = -1;
}

// Overwrites the record without freeing what it held, so pass an empty or freed one. On a false
// answer the record owns no memory.
bool gr_font_read_bytes(font* f, const char* name, const uint8_t* bytes, size_t size)
{
    *f = font{};
    f->page_bitmap = -1;
    byte_reader in(bytes, size);
    int32_t signature = in.i32();
    int32_t version = in.i32();
    if (in.failed() || signature == 0)
        return false;
    if (version > 1)
        os_fatal_error("gr_font", 0, "Trying to read a newer font version than supported!!\n");
    // Version 0 files carry no format field and hold levels; they have two extra integers after
    // the kern count, which are read only to step over them.
    f->format = version >= 1 ? in.u32() : GR_FONT_FORMAT_LEVELS;
    f->char_count = in.i32();
    f->first_char = in.i32();
    f->default_width = in.i32();
    f->cell_height = in.i32();
    f->kern_count = in.i32();
    if (version == 0) {
        in.i32();
        in.i32();
    }
    f->data_size = in.i32();
    if (in.failed() || (f->format != GR_FONT_FORMAT_LEVELS && f->format != GR_FONT_FORMAT_4444 &&
                        f->format != GR_FONT_FORMAT_PALETTE))
        return false;
    // Counts against the bytes that are left; heights within the largest page.
    if (f->char_count < 0 || f->kern_count < 0 || f->data_size < 0 || f->cell_height < 1 || f->cell_height > 256 ||
        static_cast<uint64_t>(f->kern_count) * 3 + static_cast<uint64_t>(f->char_count) * 16 +
                static_cast<uint64_t>(f->data_size) >
            in.remaining() ||
        f->first_char < -65536 || f->first_char > 65536 || f->default_width < -4096 || f->default_width > 4096)
        return false;
    // The counts have just been checked in 64 bits against the bytes left, at 3 per kern and 16
    // per glyph, so a damaged count fails before it can ask for a huge array. 10 kerns, 96 glyphs
    // and 5000 data bytes need 30 + 1536 + 5000 = 6566.
    f->kerns = new gr_font_kern[static_cast<size_t>(std::max(f->kern_count, 1))];
    for (int i = 0; i < f->kern_count; i++) {
        f->kerns[i].first = in.u8();
        f->kerns[i].second = in.u8();
        f->kerns[i].change = static_cast<int8_t>(in.u8());
    }
    f->glyphs = new gr_font_glyph_record[static_cast<size_t>(std::max(f->char_count, 1))];
    int bpp = bytes_per_pixel(f->format);
    // A bad glyph only clears this flag, so that the arrays are released in one place below,
    // together with the case of a file that ends early.
    bool valid = true;
    for (int i = 0; i < f->char_count; i++) {
        gr_font_glyph_record& g = f->glyphs[i];
        g.advance = in.i32();
        g.width = in.i32();
        g.offset = in.i32();
        g.first_kern = in.i16();
        g.unused = in.i16();
        // The glyph's last byte must lie inside the data: 8 wide, 16 high at 2 bytes needs 256
        // bytes, so its offset may be at most data_size - 256. A first_kern of -1 means the glyph
        // has no kerning pairs.
        if (g.width < 0 || g.width > 256 || g.offset < 0 || g.advance < -4096 || g.advance > 4096 ||
            g.first_kern < -1 || g.first_kern >= f->kern_count ||
            static_cast<int64_t>(g.offset) + static_cast<int64_t>(g.width) * f->cell_height * bpp > f->data_size)
            valid = false;
    }
    f->data = new uint8_t[static_cast<size_t>(std::max(f->data_size, 1))];
    in.read(f->data, static_cast<size_t>(f->data_size));
    if (f->format == GR_FONT_FORMAT_PALETTE) {
        f->palette = new uint32_t[256];
        for (int i = 0; i < 256; i++)
            f->palette[i] = in.u32();
    }
    // The palette was not part of the byte count above, so a file too short for it is caught here.
    if (!valid || in.failed()) {
        gr_font_free(f);
        return false;
    }
    std::snprintf(f->name, sizeof f->name, "%s", name ? name : "");
    f->line_height = f->cell_height;
    if (!build_page(f)) {
        gr_font_free(f);
        os_fatal_error("gr_font", 0, "Font too big!\n");
    }
    // Set last, because a nonzero signature is what marks the entry as loaded to the rest of the
    // code.
    f->signature = signature;
    return true;
}

bool gr_font_read(const char* file_name, font* f)
{
    file_object file;
    if (file.open(file_name, FILE_MODE_READ, FILE_ALL_PATHS) != 0)
        return false;
    int size = file.size();
    std::vector<uint8_t> bytes(static_cast<size_t>(std::max(size, 0)));
    // A short read counts as failure, so the parser gets the whole file or is not called.
    bool read = size >= 0 && file.read(bytes.data(), size) == size;
    file.close();
    return read && gr_font_read_bytes(f, file_name, bytes.data(), bytes.size());
}

// Answers the index of a font already loaded under this name, or loads it into the first free
// entry. A failed read answers -1 and adds no entry.
int gr_font_create(const char* file_name)
{
    if (!file_name)
        return -1;
    for (int i = 0; i < g_fonts_used; i++) {
        // A name too long to be stored whole never matches, because its stored copy is cut and
        // could equally belong to another file.
        if (g_fonts[i].signature != 0 && std::strncmp(g_fonts[i].name, file_name, GR_FONT_NAME_SIZE - 1) == 0 &&
            std::strlen(file_name) < GR_FONT_NAME_SIZE)
            return i;
    }
    int index = -1;
    for (int i = 0; i < g_fonts_used; i++) {
        if (g_fonts[i].signature == 0) {
            index = i;
            break;
        }
    }
    if (index < 0) {
        if (g_fonts_used >= GR_MAX_FONTS)
            os_fatal_error("gr_font", 0, "Too many fonts!\nSee Osk, or change MAX_FONTS in Graphics\\Font\n");
        index = g_fonts_used;
    }
    if (!gr_font_read(file_name, &g_fonts[index]))
        return -1;
    // The table grows only after a successful read; a reused entry lies below the count already.
    if (index == g_fonts_used)
        g_fonts_used++;
    // This may fail, for instance with no renderer. The font is still usable for measuring, and
    // ready_font tries the upload again at each draw.
    gr_font_upload_page(&g_fonts[index]);
    return index;
}

int gr_font_load(const char* file_name, int line_height)
{
    int index = gr_font_create(file_name);
    if (index < 0)
        return -1;
    // The first font loaded this way becomes the default; gr_font_load_default, in contrast,
    // replaces the default each time it succeeds.
    if (g_default < 0)
        g_default = index;
    // A negative height keeps the present one, which is the cell height for a freshly read font.
    // Loads of the same name share one record, so a new height applies to all its users.
    if (line_height >= 0)
        g_fonts[index].line_height = line_height;
    return index;
}

bool gr_font_load_default(const char* file_name)
{
    int index = gr_font_create(file_name);
    if (index < 0)
        return false;
    g_default = index;
    return true;
}

// Unlike resolve, this does not fall back to the default font.
font* gr_font_get(int index)
{
    if (index < 0 || index >= g_fonts_used || g_fonts[index].signature == 0)
        return nullptr;
    return &g_fonts[index];
}

// Does nothing when the page already has a bitmap. On failure page_bitmap stays -1 and the pixels
// are kept, so a later call can try again.
void gr_font_upload_page(font* f)
{
    if (f->page_bitmap >= 0)
        return;
    int bitmap = bm_create(BM_FORMAT_4444, f->page_w, f->page_h);
    if (bitmap < 0)
        return;
    gr_lock_info lock;
    if (!gr_lock(bitmap, 0, &lock, GR_LOCK_WRITE)) {
        bm_release(bitmap);
        return;
    }
    // The locked surface may differ in size from the page, so only the shared part is copied. Its
    // pitch counts bytes, while the page's own rows advance in 16-bit pixels.
    int rows = std::min(lock.h, f->page_h), cols = std::min(lock.w, f->page_w);
    for (int r = 0; r < rows; r++) {
        bm_convert_pixels(lock.data + static_cast<size_t>(r) * lock.pitch, lock.format,
                          reinterpret_cast<const uint8_t*>(f->page_pixels + static_cast<size_t>(r) * f->page_w),
                          BM_FORMAT_4444, cols);
    }
    gr_unlock(&lock);
    f->page_bitmap = bitmap;
}

namespace {

// The font that drawing uses (`index`, else the default), made current; with `go`
// its page is put into a bitmap first. Null when there is no font, `go` is false or
// the page has no bitmap.
font* ready_font(int index, bool go)
{
    font* f = resolve(index);
    // Set even when null is returned, so that the glyph lookup does not go on using an earlier
    // font.
    g_current = f;
    if (!f || !go)
        return nullptr;
    gr_font_upload_page(f);
    return f->page_bitmap < 0 ? nullptr : f;
}

} // namespace

// Drops the handles without releasing them, so it suits only bitmaps that are already gone. The
// next draw uploads each page anew from its pixels.
void gr_font_forget_pages()
{
    for (int i = 0; i < g_fonts_used; i++)
        g_fonts[i].page_bitmap = -1;
}

void gr_font_close_all()
{
    // The count of used entries stays as it is; the emptied entries are found again by their zero
    // signature.
    for (int i = 0; i < g_fonts_used; i++) {
        if (g_fonts[i].signature != 0)
            gr_font_free(&g_fonts[i]);
    }
    g_current = nullptr;
    g_default = -1;
}

int gr_font_cell_height(int index)
{
    font* f = resolve(index);
    // Text measures 16 high when there is no font. Asking for a height does not change the current
    // font.
    return f ? f->cell_height : 16;
}

int gr_font_line_height(int index)
{
    font* f = resolve(index);
    return f ? f->line_height : 16;
}

// Works on g_current, so a measuring or drawing call must have chosen the font before. Answers the
// glyph index, or -1 for a code outside the font, which still gets the default width as its
// advance.
int gr_font_glyph(int c, int next, int* width, int* advance)
{
    font* f = g_current;
    int i = f ? c - f->first_char : -1;
    if (!f || i < 0 || i >= f->char_count) {
        *width = 0;
        *advance = f ? f->default_width : 0;
        return -1;
    }
    const gr_font_glyph_record& g = f->glyphs[i];
    *width = g.width;
    *advance = g.advance;
    int j = next - f->first_char;
    // No kerning at the end of the text or of a line, where no glyph follows.
    if (g.first_kern >= 0 && next != 0 && next != '\n' && j >= 0 && j < f->char_count) {
        int k = g.first_kern;
        // Pairs hold glyph indexes, not character codes, and must be sorted by second glyph within
        // each first one, as the walk stops at the first that is not smaller. With first_char 32,
        // "AV" looks for the pair 33, 54; a change of -1 turns an advance of 8 into 7.
        while (k < f->kern_count && f->kerns[k].first == i && f->kerns[k].second < j)
            k++;
        if (k < f->kern_count && f->kerns[k].first == i && f->kerns[k].second == j)
            *advance += f->kerns[k].change;
    }
    return i;
}

// Width is that of the widest line. Empty text is still one cell high, while null text measures 0
// by 0.
void gr_measure_text(int* width, int* height, const char* text, int length, int index)
{
    *width = *height = 0;
    if (!text)
        return;
    font* f = resolve(index);
    g_current = f;
    int cell = f ? f->cell_height : 16;
    *height = cell;
    int line = 0;
    for (int i = 0; text[i] && (length < 0 || i < length); i++) {
        if (text[i] == '\n') {
            line = 0;
            // A newline adds height only if text follows it inside the length: at a cell height of
            // 10, "ab" plus a newline measures 10 and "ab", newline, "cd" measures 20.
            if (text[i + 1] && (length < 0 || i + 1 < length))
                *height += cell;
            continue;
        }
        int w, a;
        gr_font_glyph(static_cast<uint8_t>(text[i]), static_cast<uint8_t>(text[i + 1]), &w, &a);
        line += a;
        *width = std::max(*width, line);
    }
}

// Measures one line, up to the newline, in the current font. A 100 wide line in a 640 wide clip
// area starts at 270; a line wider than the area gives a negative x.
int gr_font_center_x(const char* text)
{
    int sum = 0;
    for (int i = 0; text[i] && text[i] != '\n'; i++) {
        int w, a;
        gr_font_glyph(static_cast<uint8_t>(text[i]), static_cast<uint8_t>(text[i + 1]), &w, &a);
        sum += a;
    }
    return (gr_display.clip_w - sum) / 2;
}

void gr_draw_text(int x, int y, const char* text, int index, gr_mode mode)
{
    // Null text draws nothing and just places the pen for gr_draw_text_at_end.
    if (!text) {
        g_end_x = x;
        g_end_y = y;
        return;
    }
    font* f = ready_font(index, true);
    if (!f)
        return;
    // An x of 32768 is a request for centring, not a position. Each line is then centred by its
    // own width.
    bool centre = x == 32768;
    if (centre)
        x = gr_font_center_x(text);
    int start_x = x;
    for (int i = 0; text[i]; i++) {
        uint8_t c = static_cast<uint8_t>(text[i]);
        if (c == '\n') {
            x = centre ? gr_font_center_x(text + i + 1) : start_x;
            y += f->cell_height;
            continue;
        }
        if (c < 32)
            continue;
        int w, a;
        int g = gr_font_glyph(c, static_cast<uint8_t>(text[i + 1]), &w, &a);
        // A code without a glyph draws nothing but still moves the pen by its advance.
        if (g >= 0)
            gr_draw_bitmap_section(f->page_bitmap, x, y, w, f->cell_height, f->page_x[g], f->page_y[g], mode);
        x += a;
    }
    g_end_x = x;
    g_end_y = y;
}

void gr_draw_text_aligned(int align, int x, int y, const char* text, int index, gr_mode mode)
{
    int w, h;
    gr_measure_text(&w, &h, text, -1, index);
    // The widest line decides the shift and the block moves as a whole, so shorter lines keep its
    // left edge. With a width of 100, x 320 becomes 270 for align 1 and 220 for align 2.
    if (align == 1)
        x -= w / 2;
    else if (align == 2)
        x -= w;
    gr_draw_text(x, y, text, index, mode);
}

void gr_draw_text_at_end(const char* text, int index, gr_mode mode)
{
    // If this text contains newlines, its later lines start at the x where it began, not at the x
    // of the earlier text.
    gr_draw_text(g_end_x, g_end_y, text, index, mode);
}

void gr_draw_text_to_bitmap(int x, int y, int bitmap, const char* text, int index)
{
    int bw, bh;
    bm_get_width_height(bitmap, &bw, &bh);
    font* f = ready_font(index, text != nullptr);
    if (!f)
        return;
    // Draws a single line: newlines get no special handling, and the loop ends once the pen is
    // past the bitmap's right edge.
    for (int i = 0; text[i] && x < bw; i++) {
        int w, a;
        int g = gr_font_glyph(static_cast<uint8_t>(text[i]), static_cast<uint8_t>(text[i + 1]), &w, &a);
        if (g >= 0)
            gr_copy_bitmap_rect(x, y, bitmap, f->page_x[g], f->page_y[g], w, f->cell_height, f->page_bitmap);
        x += a;
    }
}

void gr_draw_text_3d(const vector* position, const matrix* orientation, float scale, const char* text, int index,
                     gr_mode mode)
{
    font* f = ready_font(index, text != nullptr);
    if (!f)
        return;
    vector right = orientation->rvec, up = orientation->uvec;
    // Scale is world units per font pixel: a glyph 8 wide in a cell 16 high at scale 0.1 becomes a
    // quad 0.8 by 1.6, centred on the pen. The given position is therefore the centre of the first
    // glyph.
    vector half_h = up * (static_cast<float>(f->cell_height) * 0.5f) * scale;
    vector pen = *position;
    int lines = 0;
    float pw = static_cast<float>(f->page_w), ph = static_cast<float>(f->page_h);
    for (int i = 0; text[i]; i++) {
        if (text[i] == '\n') {
            lines++;
            // Counted from the starting position each time, which also brings the pen back to the
            // left.
            pen = *position - up * (static_cast<float>(f->cell_height) * static_cast<float>(lines)) * scale;
            continue;
        }
        int w, a;
        int g = gr_font_glyph(static_cast<uint8_t>(text[i]), static_cast<uint8_t>(text[i + 1]), &w, &a);
        if (g < 0)
            continue;
        vector half_w = right * (static_cast<float>(w) * 0.5f) * scale;
        vector corners[4] = { pen + half_h - half_w, pen + half_h + half_w, pen - half_h + half_w,
                              pen - half_h - half_w };
        // Texture coordinates are fractions of the page and follow the order of the corners: top
        // left, top right, bottom right, bottom left. On a 128 page, a glyph at x 32 and 8 wide
        // spans 0.25 to 0.3125.
        float lu = static_cast<float>(f->page_x[g]) / pw, tv = static_cast<float>(f->page_y[g]) / ph;
        float ru = static_cast<float>(f->page_x[g] + w) / pw, bv = static_cast<float>(f->page_y[g] + f->cell_height) / ph;
        float uvs[8] = { lu, tv, ru, tv, ru, bv, lu, bv };
        gr_draw_poly_3d(f->page_bitmap, 4, corners, uvs, mode, &gr_display.color);
        pen = pen + right * static_cast<float>(a) * scale;
    }
}

bool gr_font_is_space(int c)
{
    return c == ' ' || c == '\t' || c == '\n';
}

// Leaves the newline out, because the wrapping code treats it as a line end and not as a gap to
// skip.
bool gr_font_is_blank(int c)
{
    return c == ' ' || c == '\t';
}

// Gives the length of the first line and answers where the rest begins, or null when nothing is
// left. Text that fits the width as it stands is taken whole, with any newlines in it.
const char* gr_font_wrap_cstr(int* first_length, const char* text, int max_width, int index)
{
    if (!text) {
        *first_length = 0;
        return nullptr;
    }
    int w, h;
    int length = static_cast<int>(std::strlen(text));
    gr_measure_text(&w, &h, text, -1, index);
    if (w <= max_width) {
        *first_length = length;
        return nullptr;
    }
    // Becomes the length of the shortest prefix that is too wide; breaks are looked for only
    // before it.
    int stop = length;
    for (int i = 0; i <= length; i++) {
        gr_measure_text(&w, &h, text, i, index);
        if (w > max_width) {
            stop = i;
            break;
        }
    }
    int brk = -1;
    for (int i = 0; i < stop; i++) {
        if (text[i] == '\n') {
            *first_length = i;
            return text[i + 1] ? text + i + 1 : nullptr;
        }
        // Only the first blank of a run is a break, so the line has no trailing blanks. In "one
        // two  three" with stop at 11, the break is 7 and the rest starts at 9, with "three".
        if (gr_font_is_blank(text[i]) && (i == 0 || !gr_font_is_blank(text[i - 1])))
            brk = i;
    }
    if (brk < 0)
        brk = stop;
    *first_length = brk;
    int rest = brk;
    while (rest < length && gr_font_is_blank(text[rest]))
        rest++;
    // A newline right after the break is swallowed, since the wrap has already ended the line and
    // would otherwise be followed by an empty one.
    if (rest < length && text[rest] == '\n')
        rest++;
    return rest < length ? text + rest : nullptr;
}

// Cuts the first line off the text and returns it; the text keeps the rest, or is left empty when
// there is none.
dyn_string gr_font_wrap_text(dyn_string& text, int max_width, int index)
{
    // The rest points into the text, which is replaced: work on a copy.
    const dyn_string whole = text;
    int first_length = 0;
    const char* rest = gr_font_wrap_cstr(&first_length, whole.c_str(), max_width, index);
    dyn_string first;
    first.assign_text(whole.c_str(), first_length);
    if (rest)
        text = rest;
    else
        text.clear();
    return first;
}

// Records each line as a start and length within the text, without copying it. Both arrays need
// room for max_lines entries; text beyond that many lines is dropped. With characters 10 wide and
// a limit of 45, "ab cd" gives start 0, length 2 and start 3, length 2.
int gr_font_split_lines(int* lengths, int* starts, const char* text, int max_width, int max_lines, char skip_char,
                        int font_index)
{
    if (!text || max_lines <= 0)
        return 0;
    char buffer[GR_FONT_LINE_SIZE];
    int length = 0;
    int lines = 0;
    int line_start = -1, line_break = -1;
    int i = 0;
    while (gr_font_is_space(static_cast<uint8_t>(text[i])))
        i++;
    auto end_line = [&](int end, int next) {
        lengths[lines] = end - line_start;
        starts[lines] = line_start;
        lines++;
        // With no line open, the next pass skips blanks and starts a new one. Newlines are not
        // skipped there, so an empty line inside the text is kept with length 0.
        line_start = -1;
        i = next;
    };
    while (text[i] && lines < max_lines) {
        char c = text[i];
        if (line_start < 0) {
            if (gr_font_is_blank(static_cast<uint8_t>(c))) {
                i++;
                continue;
            }
            line_start = i;
            line_break = -1;
            length = 0;
        }
        // From skip_char to the next space is left out of the measured buffer, along with one
        // blank after it, but stays inside the recorded range. A skip_char of 0 turns this off.
        if (c == skip_char && skip_char != 0) {
            while (text[i] && !gr_font_is_space(static_cast<uint8_t>(text[i])))
                i++;
            if (text[i] && text[i] != '\n')
                i++;
            continue;
        }
        if (c == '\n') {
            end_line(i, i + 1);
            continue;
        }
        // A line may break after a hyphen or at the first blank of a run; the character at the
        // break is not part of the line.
        if (i > line_start && (text[i - 1] == '-' || (gr_font_is_blank(static_cast<uint8_t>(c)) &&
                                                       !gr_font_is_blank(static_cast<uint8_t>(text[i - 1])))))
            line_break = i;
        // The line buffer is full: the line is cut here.
        if (length >= GR_FONT_LINE_SIZE - 1) {
            end_line(i, i);
            continue;
        }
        buffer[length++] = c;
        buffer[length] = 0;
        int w, h;
        gr_measure_text(&w, &h, buffer, length, font_index);
        // A line exactly as wide as the limit is broken too. Going back to the last break means
        // the characters after it are read and measured again for the next line.
        if (w >= max_width) {
            int end = line_break > line_start ? line_break : i;
            if (end <= line_start)
                end = i + 1;  // a single character wider than the line still moves on
            end_line(end, end);
            continue;
        }
        i++;
    }
    // The last line has no newline or overflow to close it, so it is recorded here.
    if (line_start >= 0 && lines < max_lines && i > line_start) {
        lengths[lines] = i - line_start;
        starts[lines] = line_start;
        lines++;
    }
    return lines;
}
