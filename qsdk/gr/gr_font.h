// Bitmap fonts: font files read into glyph metrics, kerning pairs and one square
// 16-bit 4444 page per font that becomes a user bitmap; strings are measured, wrapped
// and drawn glyph by glyph. At most GR_MAX_FONTS fonts are loaded at a time.
#pragma once

#include "qsdk/gr/gr_mode.h"
#include "qsdk/math/matrix.h"
#include "qsdk/math/vector.h"
#include "qsdk/parse/text.h"

#include <cstddef>
#include <cstdint>

constexpr int GR_MAX_FONTS = 12;
constexpr int GR_FONT_NAME_SIZE = 32;
constexpr uint32_t GR_FONT_FORMAT_LEVELS = 15;            // one coverage byte 0..14 per pixel
constexpr uint32_t GR_FONT_FORMAT_4444 = 0x0F0F0F0Fu;     // two bytes per pixel
constexpr uint32_t GR_FONT_FORMAT_PALETTE = 0xFFFFFFF0u;  // one palette index per pixel

struct gr_font_kern {
    uint8_t first, second;
    int8_t change;
};

struct gr_font_glyph_record {
    int32_t advance;
    int32_t width;
    int32_t offset;      // of its pixels in the glyph data
    int16_t first_kern;  // -1 none
    int16_t unused;
};

struct font {
    char name[GR_FONT_NAME_SIZE];
    int32_t signature;  // 0: the entry is free
    uint32_t format;
    int32_t char_count, first_char, default_width;
    int32_t cell_height, line_height;
    int32_t kern_count, data_size;
    gr_font_kern* kerns;
    gr_font_glyph_record* glyphs;
    uint8_t* data;
    uint32_t* palette;
    int32_t page_bitmap;  // -1 while not uploaded
    int32_t page_w, page_h;
    int32_t* page_x;
    int32_t* page_y;
    uint16_t* page_pixels;
};

// Loads the font (or finds it loaded by the same name, case counting), makes it the
// default when there is none, and sets its line height when line_height >= 0.
// Answers the font index, or -1 when the file does not open or does not hold a valid
// font (nothing of it is kept then).
int gr_font_load(const char* file_name, int line_height = -1);
bool gr_font_load_default(const char* file_name);
int gr_font_create(const char* file_name);
// Reads a font file's bytes into `f` and builds its page. False for bytes that do
// not hold a valid font (everything taken is freed). A version above 1 ends the
// program, so do glyphs that do not fit the page.
bool gr_font_read_bytes(font* f, const char* name, const uint8_t* data, size_t size);
// Reads a font file found on any path into f: false when it does not open, cannot be
// read whole or is not a well-formed font.
bool gr_font_read(const char* file_name, font* f);
// Frees what a font holds and marks it free.
void gr_font_free(font* f);
void gr_font_upload_page(font* f);
void gr_font_forget_pages();
void gr_font_close_all();
// The table entry of an index (null outside the table or for a free entry).
font* gr_font_get(int index);

int gr_font_cell_height(int font_index);
int gr_font_line_height(int font_index);
// Glyph index in the current font, or -1 (width 0, advance the default width).
int gr_font_glyph(int c, int next, int* width, int* advance);
void gr_measure_text(int* width, int* height, const char* text, int length, int font_index);
int gr_font_center_x(const char* text);
// x = 32768 centres each line in the clip width.
void gr_draw_text(int x, int y, const char* text, int font_index, gr_mode mode);
void gr_draw_text_aligned(int align, int x, int y, const char* text, int font_index, gr_mode mode);
void gr_draw_text_at_end(const char* text, int font_index, gr_mode mode);
void gr_draw_text_to_bitmap(int x, int y, int bitmap, const char* text, int font_index);
void gr_draw_text_3d(const vector* position, const matrix* orientation, float scale, const char* text,
                     int font_index, gr_mode mode);
// The rest of `text` after the first line that fits max_width (null when nothing is
// left); the first line's length goes to *first_length.
const char* gr_font_wrap_cstr(int* first_length, const char* text, int max_width, int font_index);
// The same rule on a dyn_string: answers the first line and leaves the rest in `text`
// (empty when nothing is left).
dyn_string gr_font_wrap_text(dyn_string& text, int max_width, int font_index);
// Splits a text into at most max_lines lines no wider than max_width, breaking after
// a hyphen or before a run of blanks; a run starting with skip_char (up to the next
// white space) is neither stored nor measured. Lines longer than the line buffer
// (GR_FONT_LINE_SIZE - 1 characters) are cut there. Answers the line count; line i
// starts at text + starts[i] and holds lengths[i] characters.
constexpr int GR_FONT_LINE_SIZE = 512;
int gr_font_split_lines(int* lengths, int* starts, const char* text, int max_width, int max_lines, char skip_char,
                        int font_index);
bool gr_font_is_space(int c);
bool gr_font_is_blank(int c);
