// 2D drawing of the front end (clipped against the clip rectangle before it reaches
// the back end), screen reads, screenshots and bitmap rectangle copies.
#include "qsdk/bmpman/bmpman.h"
#include "qsdk/bmpman/jpegwrite.h"
#include "qsdk/bmpman/targautils.h"
#include "qsdk/gr/gr_device.h"
#include "qsdk/os/byte_order.h"
#include "qsdk/os/byte_stream.h"
#include "qsdk/qfile/qfile.h"
#include "platform/win32/win32_path.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

// Limits the finished name, extension included. gr_write_screenshot refuses anything longer rather
// than write under a cut-off name.
constexpr int SCREENSHOT_NAME_SIZE = 512;

// Builds a vertex that is already in screen pixels. With a w of 1 and the projected flag set it
// needs no view transform, so the 2D calls can hand it straight to gr_draw_polygon. The vertex is
// cleared first, so no field the lines below leave out keeps an old value. The colour is white at
// full alpha.
void screen_vertex(gr_vertex* v, float x, float y, float u, float t)
{
    *v = gr_vertex{};
    v->sx = x;
    v->sy = y;
    v->w = 1.0f;
    v->flags = GR_VERTEX_PROJECTED;
    v->u = u;
    v->v = t;
    v->r = v->g = v->b = v->a = 255;
}

} // namespace

// Draws the bitmap unscaled with its top left corner at x, y. The part outside the clip rectangle
// is cut off by moving the source corner and shrinking the size together, so the visible pixels
// stay where they would have been.
void gr_draw_bitmap_whole(int bitmap, int x, int y, gr_mode mode)
{
    int bw, bh;
    bm_get_width_height(bitmap, &bw, &bh);
    if (bw == 0)
        return;
    const display_info& d = gr_display;
    // The right and bottom edges are inclusive here, as clip_right and clip_bottom are, which is
    // why 1 is taken off now and added back when the size is worked out.
    int x2 = x + bw - 1, y2 = y + bh - 1;
    if (x > d.clip_right || x2 < d.clip_left || y > d.clip_bottom || y2 < d.clip_top)
        return;
    // What is cut off on the left or top becomes the source offset. With x -5, clip_left 0 and a
    // 32 pixel wide bitmap, sx is 5, cx is 0, x2 is 26 and the drawn width is 27, which is source
    // columns 5 to 31.
    int sx = x < d.clip_left ? d.clip_left - x : 0;
    int sy = y < d.clip_top ? d.clip_top - y : 0;
    int cx = std::max(x, d.clip_left), cy = std::max(y, d.clip_top);
    x2 = std::min(x2, d.clip_right);
    y2 = std::min(y2, d.clip_bottom);
    if (sx < 0 || sx >= bw || sy < 0 || sy >= bh || !gr_direct3d_active())
        return;
    int w = x2 - cx + 1, h = y2 - cy + 1;
    gr_direct3d_backend->draw_bitmap(bitmap, cx, cy, w, h, sx, sy, w, h, false, false, mode);
}

// Draws a w by h part of the bitmap, starting at source corner sx, sy, unscaled at x, y. The
// request is trimmed against the clip rectangle and also against the bitmap, so a source rectangle
// that hangs over any edge of the bitmap is allowed and only the overlap is drawn.
void gr_draw_bitmap_section(int bitmap, int x, int y, int w, int h, int sx, int sy, gr_mode mode)
{
    int bw, bh;
    bm_get_width_height(bitmap, &bw, &bh);
    const display_info& d = gr_display;
    int x2 = x + w - 1, y2 = y + h - 1;
    if (x > d.clip_right)
        return;
    // At most two passes: a negative source corner moves the destination once.
    for (int pass = 0; pass < 2; pass++) {
        if (x2 < d.clip_left || y > d.clip_bottom || y2 < d.clip_top)
            return;
        // The destination corner and the source corner move by the same amount, which keeps each
        // source pixel on its own screen position.
        if (x < d.clip_left) {
            sx += d.clip_left - x;
            x = d.clip_left;
        }
        if (y < d.clip_top) {
            sy += d.clip_top - y;
            y = d.clip_top;
        }
        x2 = std::min(x2, d.clip_right);
        y2 = std::min(y2, d.clip_bottom);
        bool again = false;
        // A source corner left of the bitmap has no pixels to show, so the destination start moves
        // right by the missing columns while x2 stays. With x 10, w 20 and sx -4, x becomes 14, sx
        // becomes 0 and the width drops from 20 to 16.
        if (sx < 0) {
            x -= sx;
            sx = 0;
            again = true;
        }
        if (sy < 0) {
            y -= sy;
            sy = 0;
            again = true;
        }
        int width = x2 - x + 1, height = y2 - y + 1;
        // The far edge is pulled in where the source would run past the bitmap. With sx 50, a
        // width of 20 and a bitmap 64 wide, 14 columns remain. A bitmap of no width ends with a
        // width below 1 and leaves at the test further down.
        if (sx + width > bw)
            x2 = x + (bw - sx) - 1;
        if (sy + height > bh)
            y2 = y + (bh - sy) - 1;
        width = x2 - x + 1;
        height = y2 - y + 1;
        if (width < 1 || height < 1)
            return;
        // The moved corner may now lie beyond the clip rectangle, so the tests run again. On the
        // second pass neither source corner can be negative any more, so that pass ends in a draw
        // or a return.
        if (again && pass == 0) {
            if (x > d.clip_right)
                return;
            continue;
        }
        if (gr_direct3d_active())
            gr_direct3d_backend->draw_bitmap(bitmap, x, y, width, height, sx, sy, width, height, false, false, mode);
        return;
    }
}

// Passes the rectangles on as they are: no clipping and no check against the bitmap's size happens
// here, unlike in gr_draw_bitmap_section. The source size sw, sh may differ from w, h, which
// scales the bitmap.
void gr_draw_bitmap_ex(int bitmap, int x, int y, int w, int h, int sx, int sy, int sw, int sh, bool flip_x,
                       bool flip_y, gr_mode mode)
{
    if (gr_direct3d_active())
        gr_direct3d_backend->draw_bitmap(bitmap, x, y, w, h, sx, sy, sw, sh, flip_x, flip_y, mode);
}

// Draws part of a bitmap scaled to w by h, as a textured quad. The source rectangle is given by
// its edges, so right and bottom lie one past the last column and row. This function does no
// clipping of its own.
void gr_draw_bitmap_stretched(int bitmap, int x, int y, int w, int h, int left, int top, int right, int bottom,
                              gr_mode mode)
{
    int bw, bh;
    bm_get_width_height(bitmap, &bw, &bh);
    // Both sizes are divisors below.
    if (bw <= 0 || bh <= 0)
        return;
    // Pixel edges become fractions of the bitmap: left 32 and right 64 of a 128 wide bitmap give
    // u0 0.25 and u1 0.5.
    float u0 = static_cast<float>(left) / bw, u1 = static_cast<float>(right) / bw;
    float t0 = static_cast<float>(top) / bh, t1 = static_cast<float>(bottom) / bh;
    gr_vertex v[4];
    screen_vertex(&v[0], static_cast<float>(x), static_cast<float>(y + h), u0, t1);
    screen_vertex(&v[1], static_cast<float>(x + w), static_cast<float>(y + h), u1, t1);
    screen_vertex(&v[2], static_cast<float>(x + w), static_cast<float>(y), u1, t0);
    screen_vertex(&v[3], static_cast<float>(x), static_cast<float>(y), u0, t0);
    gr_vertex* list[4] = { &v[0], &v[1], &v[2], &v[3] };
    // The polygon call takes no bitmap, so the selection has to come before it.
    gr_select_bitmaps(bitmap, -1);
    gr_draw_polygon(4, list, 1, mode);
}

// Draws the whole bitmap centred on cx, cy, scaled and then turned by angle, which is in radians.
// A positive angle turns clockwise on the screen, because y grows downwards.
void gr_draw_bitmap_rotated(int bitmap, float cx, float cy, float scale, float angle, gr_mode mode)
{
    int bw, bh;
    bm_get_width_height(bitmap, &bw, &bh);
    // Half sizes, since the corners are measured from the centre. A 64 by 32 bitmap at scale 2
    // gives hx 64 and hy 32.
    float hx = static_cast<float>(bw) * scale * 0.5f, hy = static_cast<float>(bh) * scale * 0.5f;
    float s = std::sin(angle), c = std::cos(angle);
    // Rotates an offset from the centre and adds the centre back. A quarter turn takes the offset
    // 64, 32 to -32, 64.
    auto corner = [&](gr_vertex* v, float dx, float dy, float u, float t) {
        screen_vertex(v, cx + dx * c - dy * s, cy + dx * s + dy * c, u, t);
    };
    gr_vertex v[4];
    corner(&v[0], -hx, hy, 0.0f, 1.0f);
    corner(&v[1], hx, hy, 1.0f, 1.0f);
    corner(&v[2], hx, -hy, 1.0f, 0.0f);
    corner(&v[3], -hx, -hy, 0.0f, 0.0f);
    gr_vertex* list[4] = { &v[0], &v[1], &v[2], &v[3] };
    gr_select_bitmaps(bitmap, -1);
    gr_draw_polygon(4, list, 1, mode);
}

// Trims the line to the clip rectangle and draws what is left. The ends are first ordered by y,
// then the left and right sides are cut, then top and bottom. Each cut moves one end along the
// line, so the slope is kept. The back end may therefore receive the ends in the opposite order
// from the caller's.
void gr_draw_line(float x1, float y1, float x2, float y2, gr_mode mode)
{
    const float L = static_cast<float>(gr_display.clip_left), R = static_cast<float>(gr_display.clip_right);
    const float T = static_cast<float>(gr_display.clip_top), B = static_cast<float>(gr_display.clip_bottom);
    // The tests below rely on y1 being the upper end, so that only y1 can need the top cut and
    // only y2 the bottom one.
    if (y1 > y2) {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    if (y2 < T || y1 > B)
        return;
    if (x1 < x2) {
        if (x2 < L || x1 > R)
            return;
        if (x1 < L) {
            // The y where the line meets the left side. From -10, 0 to 10, 20 with L at 0, y1
            // becomes 10. Since x1 is less than x2 in this branch, the divisor is not zero.
            y1 = y1 + (L - x1) * (y2 - y1) / (x2 - x1);
            // Moving this end along the line lowers it on the screen, possibly past the bottom, in
            // which case no part is visible.
            if (y1 > B)
                return;
            x1 = L;
        }
        if (x2 > R) {
            y2 = y2 - (x2 - R) * (y2 - y1) / (x2 - x1);
            if (y2 < T)
                return;
            x2 = R;
        }
        // Here y1 is above T while y2 is known to be at or below it, so y2 - y1 cannot be zero.
        // The bottom cut is covered in the same way.
        if (y1 < T) {
            x1 = x1 + (T - y1) * (x2 - x1) / (y2 - y1);
            y1 = T;
        }
        if (y2 > B) {
            x2 = x2 - (y2 - B) * (x2 - x1) / (y2 - y1);
            y2 = B;
        }
    } else {
        // This branch has x1 at or right of x2, so the roles of the two sides are swapped. A
        // vertical line also comes here. It passes this test only when its x lies within L and R,
        // so neither side cut runs and nothing is divided by a zero x1 - x2.
        if (x1 < L || x2 > R)
            return;
        if (x1 > R) {
            y1 = y1 + (x1 - R) * (y2 - y1) / (x1 - x2);
            if (y1 > B)
                return;
            x1 = R;
        }
        if (x2 < L) {
            y2 = y2 - (L - x2) * (y2 - y1) / (x1 - x2);
            if (y2 < T)
                return;
            x2 = L;
        }
        if (y1 < T) {
            x1 = x1 - (T - y1) * (x1 - x2) / (y2 - y1);
            y1 = T;
        }
        if (y2 > B) {
            x2 = x2 + (y2 - B) * (x1 - x2) / (y2 - y1);
            y2 = B;
        }
    }
    if (gr_direct3d_active())
        gr_direct3d_backend->draw_line_2d(x1, y1, x2, y2, mode);
}

// Approximates the circle with straight lines, each clipped on its own by gr_draw_line, so a
// circle partly outside the clip rectangle still shows its visible arcs.
void gr_draw_circle(int x, int y, int r, gr_mode mode)
{
    // More segments for larger circles, within limits: radius 1 gives 5, radius 10 gives 30 and
    // radius 50 gives 128.
    int n = std::clamp(3 * r, 5, 128);
    const float step = 6.2831855f / static_cast<float>(n);
    const float fx = static_cast<float>(x), fy = static_cast<float>(y), fr = static_cast<float>(r);
    float a = 0.0f;
    for (int i = 0; i < n - 1; i++) {
        float b = a + step;
        gr_draw_line(fx + fr * std::sin(a), fy + fr * std::cos(a), fx + fr * std::sin(b), fy + fr * std::cos(b), mode);
        a = b;
    }
    // The last segment ends exactly on the starting point, x and y + r, instead of at a computed
    // angle, so rounding gathered in a cannot leave a gap.
    gr_draw_line(fx + fr * std::sin(a), fy + fr * std::cos(a), fx, fy + fr, mode);
}

// Fills a rectangle with the current colour settings of the back end's untextured polygon path. A
// negative w or h extends it left or up from x, y, with the starting pixel included.
void gr_fill_rect(int x, int y, int w, int h, gr_mode mode)
{
    const display_info& d = gr_display;
    // The inclusive far edge. At x 10, a w of 4 gives 13, and a w of -3 gives 8, which the swap
    // below turns into the range 8 to 10.
    int x2 = w > 0 ? x + w - 1 : x + w + 1;
    int y2 = h > 0 ? y + h - 1 : y + h + 1;
    if (x2 < x)
        std::swap(x, x2);
    if (y2 < y)
        std::swap(y, y2);
    if (x > d.clip_right || x2 < d.clip_left || y > d.clip_bottom || y2 < d.clip_top)
        return;
    x = std::max(x, d.clip_left);
    y = std::max(y, d.clip_top);
    x2 = std::min(x2, d.clip_right);
    y2 = std::min(y2, d.clip_bottom);
    // Clipping was done relative to the clip origin, and clip_x and clip_y are added only now. The
    // extra 1 turns the last pixel into the polygon's outer edge: pixels 10 to 13 need a quad from
    // 10 to 14.
    float left = static_cast<float>(d.clip_x + x), right = static_cast<float>(d.clip_x + x2 + 1);
    float top = static_cast<float>(d.clip_y + y), bottom = static_cast<float>(d.clip_y + y2 + 1);
    gr_vertex v[4];
    screen_vertex(&v[0], left, top, 0, 0);
    screen_vertex(&v[1], right, top, 0, 0);
    screen_vertex(&v[2], right, bottom, 0, 0);
    screen_vertex(&v[3], left, bottom, 0, 0);
    gr_vertex* list[4] = { &v[0], &v[1], &v[2], &v[3] };
    // Deselects both bitmaps, so the fill does not pick up the texture of an earlier draw.
    gr_select_bitmaps(-1, -1);
    gr_draw_polygon(4, list, 0, mode);
}

// Outlines a rectangle with four flat lines. The corners are clamped to the clip rectangle before
// the lines are made, so a side that lies outside is drawn along the clip border and the outline
// stays closed.
void gr_draw_rect(int x, int y, int w, int h)
{
    const display_info& d = gr_display;
    float fx = static_cast<float>(x), fy = static_cast<float>(y);
    float x2 = w >= 1 ? fx + static_cast<float>(w) - 1.0f : fx + static_cast<float>(w) + 1.0f;
    float y2 = h >= 1 ? fy + static_cast<float>(h) - 1.0f : fy + static_cast<float>(h) + 1.0f;
    if (x2 < fx)
        std::swap(fx, x2);
    if (y2 < fy)
        std::swap(fy, y2);
    float L = static_cast<float>(d.clip_left), R = static_cast<float>(d.clip_right);
    float T = static_cast<float>(d.clip_top), B = static_cast<float>(d.clip_bottom);
    if (fx > R || x2 < L || fy > B || y2 < T)
        return;
    fx = std::max(fx, L);
    fy = std::max(fy, T);
    x2 = std::min(x2, R);
    y2 = std::min(y2, B);
    gr_draw_line(fx, fy, x2, fy, gr_mode_flat);
    gr_draw_line(x2, fy, x2, y2, gr_mode_flat);
    gr_draw_line(x2, y2, fx, y2, gr_mode_flat);
    gr_draw_line(fx, y2, fx, fy, gr_mode_flat);
}

void gr_draw_polygon(int count, gr_vertex** vertices, int flags, gr_mode mode)
{
    // A polygon needs three points.
    if (count < 3 || !gr_direct3d_active())
        return;
    gr_direct3d_backend->draw_polygon(count, vertices, flags, mode);
}

// Returns the pixel format of what was put into buffer, or 0 when nothing was read. The caller
// provides the memory, and needs the returned format to know how many bytes a pixel takes.
int gr_read_screen(int x, int y, int w, int h, uint8_t* buffer)
{
    if (!gr_direct3d_active())
        return 0;
    return gr_direct3d_backend->read_screen(x, y, w, h, buffer);
}

// Reads the clip rectangle back from the screen and hands it to gr_write_screenshot. errno is
// cleared first, so when the result is false a nonzero value comes from this attempt and not from
// something earlier.
bool gr_save_screenshot(const char* name, bool as_jpeg, int path_id)
{
    const display_info& d = gr_display;
    errno = 0;
    if (!gr_direct3d_active() || d.clip_w <= 0 || d.clip_h <= 0)
        return false;
    // The format is known only after the read, so there is room for the widest pixel, 4 bytes.
    size_t bytes = static_cast<size_t>(d.clip_w) * static_cast<size_t>(d.clip_h) * 4;
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[bytes]);
    if (!buffer)
        return false;
    // Draws still waiting in the back end's batch must go out before the read, or the picture
    // would lack them.
    gr_direct3d_backend->batch_flush();
    int format = gr_read_screen(d.clip_x + d.clip_left, d.clip_y + d.clip_top, d.clip_w, d.clip_h, buffer.get());
    // Nothing is written from a buffer that the read did not fill.
    if (format == 0)
        return false;
    return gr_write_screenshot(buffer.get(), format, d.clip_w, d.clip_h, name, as_jpeg, path_id);
}

// Encodes pixels as JPEG or Targa and writes them below path_id. The pixels are w by h, top row
// first, with no padding between rows. Both encoders work from 24-bit data, so alpha is dropped.
bool gr_write_screenshot(const uint8_t* pixels, int format, int w, int h, const char* name, bool as_jpeg,
                         int path_id)
{
    int p = bm_bytes_per_pixel(format);
    errno = 0;
    // The Targa header stores width and height in 16 bits each, hence the limit of 65535.
    if (!pixels || !name || w <= 0 || h <= 0 || w > 65535 || h > 65535 || p < 2 || p > 4)
        return false;
    char file_name[SCREENSHOT_NAME_SIZE];
    int n = std::snprintf(file_name, sizeof file_name, "%s%s", name, as_jpeg ? ".jpg" : ".tga");
    if (n < 0 || n >= SCREENSHOT_NAME_SIZE)
        return false;
    char path[FILE_PATH_SIZE];
    if (!file_make_full_path(path_id, file_name, path))
        return false;
    size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);

    if (as_jpeg) {
        // The JPEG writer is given red, green, blue, while 24-bit and 32-bit pixels are stored
        // blue first, so those are swapped below.
        std::vector<uint8_t> rgb(count * 3);
        for (size_t i = 0; i < count; i++) {
            const uint8_t* s = pixels + i * static_cast<size_t>(p);
            uint8_t* o = &rgb[i * 3];
            if (p == 2) {
                uint32_t v = static_cast<uint32_t>(s[0] | s[1] << 8);
                if (format == BM_FORMAT_565) {
                    // Each channel is moved to the top of its byte with the low bits left at zero,
                    // so full red, 0xF800, becomes 248 and not 255.
                    o[0] = static_cast<uint8_t>((v >> 8) & 0xF8);
                    o[1] = static_cast<uint8_t>((v >> 3) & 0xFC);
                    o[2] = static_cast<uint8_t>((v << 3) & 0xFF);
                } else if (format == BM_FORMAT_1555) {
                    o[0] = static_cast<uint8_t>((v >> 7) & 0xF8);
                    o[1] = static_cast<uint8_t>((v >> 2) & 0xF8);
                    o[2] = static_cast<uint8_t>((v << 3) & 0xFF);
                } else {  // 4444
                    // Multiplying by 17 repeats the four bits in both halves of the byte, so 15
                    // becomes 255 and 8 becomes 136.
                    o[0] = static_cast<uint8_t>(((v >> 8) & 15) * 17);
                    o[1] = static_cast<uint8_t>(((v >> 4) & 15) * 17);
                    o[2] = static_cast<uint8_t>((v & 15) * 17);
                }
            } else {
                o[0] = s[2];
                o[1] = s[1];
                o[2] = s[0];
            }
        }
        return write_jpeg(path, rgb.data(), w, h);
    }

    // Run-length true-colour Targa, 24 bits, rows bottom-up.
    std::vector<uint8_t> packed;
    const uint8_t* source = pixels;
    int source_p = p;
    // Targa also stores blue first, so dropping the fourth byte is enough and no swap is needed.
    if (p == 4) {
        packed.resize(count * 3);
        for (size_t i = 0; i < count; i++)
            std::memcpy(&packed[i * 3], pixels + i * 4, 3);
        source = packed.data();
        source_p = 3;
    } else if (p == 2 && format != BM_FORMAT_565) {
        // Only 565 rows are widened by the row encoder; other 16-bit layouts go
        // through the bitmap manager's conversion first.
        packed.resize(count * 3);
        std::vector<uint8_t> wide(count * 4);
        bm_convert_pixels(wide.data(), BM_FORMAT_32BIT, pixels, format, static_cast<int>(count));
        for (size_t i = 0; i < count; i++)
            std::memcpy(&packed[i * 3], &wide[i * 4], 3);
        source = packed.data();
        source_p = 3;
    }
    // Header: no id, no colour map, type 10, origin 0, size, 24 bits, rows bottom-up.
    uint8_t header[18] = {};
    header[2] = 10;
    le_put_u16(header + 12, static_cast<uint16_t>(w));
    le_put_u16(header + 14, static_cast<uint16_t>(h));
    header[16] = 24;
    byte_writer out;
    out.data().reserve(sizeof header + count * 4);
    out.bytes(header, sizeof header);
    // Holds one encoded row. A 24-bit pixel takes 3 bytes plus at most one packet byte, so 8 per
    // pixel is more than the worst case.
    std::vector<uint8_t> row(static_cast<size_t>(w) * 8);
    // Rows are encoded from the last to the first to match the bottom-up order in the header. Each
    // is compressed separately, so no run crosses a row end.
    for (int y = h - 1; y >= 0; y--) {
        const uint8_t* line = source + static_cast<size_t>(y) * static_cast<size_t>(w) * source_p;
        int64_t bytes = targa_rle_compress(row.data(), row.size(), line, source_p, 3,
                                           static_cast<int64_t>(w) * source_p);
        if (bytes < 0)
            return false;
        out.bytes(row.data(), static_cast<size_t>(bytes));
    }
    // The file is opened only once the whole picture is encoded, so an encoder failure never
    // touches the disk.
    win32_output_file file;
    if (!file.open(path)) {
        std::fprintf(stderr, "Could not open screenshot file %s\n%s: %s\n", path, path, file.reason());
        errno = file.error();
        return false;
    }
    if (file.write(out.data().data(), out.data().size()) && file.commit())
        return true;
    errno = file.error();  // why, for the caller's message
    return false;
}

// Copies a screen area into the top left of a bitmap, converting to the bitmap's own format. If
// the read fails or the locked surface is smaller than the bitmap, the lock is released with
// nothing written.
void gr_copy_screen_to_bitmap(int x, int y, int w, int h, int bitmap)
{
    if (!gr_direct3d_active())
        return;
    int bw, bh;
    bm_get_width_height(bitmap, &bw, &bh);
    gr_lock_info lock;
    if (!gr_lock(bitmap, 0, &lock, GR_LOCK_WRITE))
        return;
    // The read fills at most the bitmap's own size.
    w = std::min(w, bw);
    h = std::min(h, bh);
    std::vector<uint8_t> buffer(static_cast<size_t>(bw) * static_cast<size_t>(bh) * 4, 0);
    int format = gr_read_screen(x, y, w, h, buffer.data());
    if (format != 0 && lock.w >= bw && lock.h >= bh) {
        if (format == BM_FORMAT_32BIT) {
            // The alpha read from the screen is replaced by full opacity, so a destination format
            // with alpha does not take over whatever the screen held there.
            for (size_t i = 0; i < static_cast<size_t>(w) * static_cast<size_t>(h); i++)
                buffer[i * 4 + 3] = 255;
        }
        int bpp = bm_bytes_per_pixel(lock.format);
        int src_bpp = bm_bytes_per_pixel(format);
        // The two sides step differently: the screen rows are packed at w pixels each, while the
        // locked rows are lock.pitch bytes apart.
        for (int row = 0; row < h; row++) {
            bm_convert_pixels(lock.data + static_cast<size_t>(row) * static_cast<size_t>(lock.pitch), lock.format,
                              buffer.data() + static_cast<size_t>(row) * static_cast<size_t>(w) * src_bpp, format, w);
        }
        (void)bpp;
    }
    gr_unlock(&lock);
}

// Copies a rectangle between bitmaps of the same format. The destination may be split into tiles
// side by side, each texture_max_w wide, and every tile touched is locked and filled in turn. The
// source is read from its first tile only. Tiles whose format differs from the source are passed
// over, as no conversion is done.
void gr_copy_bitmap_rect(int dst_x, int dst_y, int dst_bitmap, int src_x, int src_y, int w, int h, int src_bitmap)
{
    const int tile_w = gr_display.texture_max_w;
    if (tile_w <= 0 || w <= 0 || h <= 0)
        return;
    // With tiles 256 wide, dst_x 200 and w 100, the copy touches tiles 0 and 1.
    int first = dst_x / tile_w, last = (dst_x + w - 1) / tile_w;
    for (int t = std::max(first, 0); t <= last; t++) {
        int tile_left = t * tile_w;
        gr_lock_info dst, src;
        bool dst_ok = gr_lock(dst_bitmap, t, &dst, GR_LOCK_READ_WRITE);
        bool src_ok = gr_lock(src_bitmap, 0, &src, GR_LOCK_READ);
        // One lock may have succeeded without the other, and it has to be released before going
        // on.
        if (!dst_ok || !src_ok) {
            if (dst_ok)
                gr_unlock(&dst);
            if (src_ok)
                gr_unlock(&src);
            continue;
        }
        bool stop = false;
        if (dst.format == src.format) {
            // rel is the rectangle's left edge within this tile, negative when it began in an
            // earlier one. In the example above, tile 0 has rel 200 and takes 56 columns. Tile 1
            // has rel -56, so it skips the 56 already copied and takes 44.
            int rel = dst_x - tile_left;
            int skip = std::max(0, -rel);
            int width = w + std::min(rel, 0);
            if (rel + w > dst.w)
                width = dst.w - std::max(rel, 0);
            // Rows above the destination's top are dropped here and skipped in the source too:
            // dst_y -3 with h 10 leaves 7 rows, starting at src_y + 3.
            int rows = h + std::min(dst_y, 0);
            if (dst_y + h > dst.h)
                rows = dst.h - dst_y + std::min(dst_y, 0);
            // Reads stay inside the source level as well.
            int src_row0 = src_y - std::min(dst_y, 0), src_col0 = src_x + skip;
            if (src_col0 < 0 || src_row0 < 0)
                width = rows = -1;
            else {
                width = std::min(width, src.w - src_col0);
                rows = std::min(rows, src.h - src_row0);
            }
            // A negative size ends the whole copy, but only after both locks are released below. A
            // size of exactly zero just copies nothing for this tile.
            if (width < 0 || rows < 0)
                stop = true;
            else {
                int p = bm_bytes_per_pixel(dst.format);
                for (int r = 0; r < rows; r++) {
                    const uint8_t* s = src.data + static_cast<size_t>(src_row0 + r) * src.pitch +
                                       static_cast<size_t>(src_col0) * p;
                    uint8_t* o = dst.data + static_cast<size_t>(std::max(dst_y, 0) + r) * dst.pitch +
                                 static_cast<size_t>(std::max(rel, 0)) * p;
                    std::memmove(o, s, static_cast<size_t>(width) * p);
                }
            }
        }
        gr_unlock(&src);
        gr_unlock(&dst);
        if (stop)
            return;
    }
}
