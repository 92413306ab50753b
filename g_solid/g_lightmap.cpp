// Lightmap pages (the global page list, free-rectangle search and placement) and the
// lightmap surface record.
#include "g_solid/g_internal.h"

#include "qsdk/bmpman/bmpman.h"
#include "qsdk/gr/gr.h"

#include <cstdlib>
#include <vector>

// Packs lightmap rectangles into shared pages and keeps the links between faces, surfaces and
// pages valid. An allocation searches the occupancy masks of the newest pages for a free block, or
// makes a new page, which appends itself to the global list and stores its position as its index.
// Faces name a surface by its index in the solid, and surfaces point at pages, so the code that
// drops entries also rewrites the indices. The settings record, filled by the quality call, gives
// the border, page size and search depth.
g_array<g_lightmap_page*> g_lightmap_pages;
g_lightmap_settings g_lightmap_settings_record;
uint8_t g_lightmap_share_pages = 1;
uint8_t g_csg_placeholder_lightmaps = 1;

namespace {
// Destroyed before g_lightmap_pages, which is defined above it in the same file, so the reset acts
// on a live array.
struct page_list_release {
    ~page_list_release() { g_lightmap_pages.reset(); }
} page_list_release_at_exit;
}

// A passed block becomes the page's own and is released with std::free, so it must come from
// malloc or calloc. Without a mask, find_space refuses the page.
g_lightmap_page::g_lightmap_page(int w, int h, bool make_mask, uint8_t* block) : width(w), height(h)
{
    // Negative sides count as zero, and the extra byte in the allocations keeps a zero-sized page
    // from asking for zero bytes.
    size_t n = static_cast<size_t>(w > 0 ? w : 0) * static_cast<size_t>(h > 0 ? h : 0);
    // Texels no rectangle covers are saved and written out as they stand: they start black.
    texels = block ? block : static_cast<uint8_t*>(std::calloc(n * 3 + 1, 1));
    bitmap = bm_create(5, w, h);
    if (make_mask) {
        mask = static_cast<uint8_t*>(std::calloc(n + 1, 1));
    }
    index = g_lightmap_pages.size();
    g_lightmap_pages.push(this);
}

g_lightmap_page::~g_lightmap_page()
{
    if (bitmap > -1)
        bm_release(bitmap);
    std::free(texels);
    std::free(mask);
}

// First fit, row by row, of the rectangle plus its border; the block found is marked at once. With
// border 1, a 4 x 4 request on a large empty page takes the 6 x 6 block at (0,0) and returns
// (1,1); the next one returns (7,1).
bool g_lightmap_page::find_space(int w, int h, int* out_x, int* out_y)
{
    if (!mask || height < 1)
        return false;
    int b = g_lightmap_settings_record.border;
    int bw = w + 2 * b, bh = h + 2 * b;
    if (bw < 0 || bh < 0)
        return false;
    for (int y = 0; y + bh <= height; y++) {
        for (int x = 0; x + bw <= width; x++) {
            bool free_block = true;
            for (int r = 0; r < bh && free_block; r++) {
                const uint8_t* row = mask + static_cast<size_t>(y + r) * static_cast<size_t>(width) + x;
                for (int c = 0; c < bw; c++)
                    if (row[c]) {
                        free_block = false;
                        break;
                    }
            }
            if (!free_block)
                continue;
            for (int r = 0; r < bh; r++)
                std::memset(mask + static_cast<size_t>(y + r) * static_cast<size_t>(width) + x, 1,
                            static_cast<size_t>(bw));
            *out_x = x + b;
            *out_y = y + b;
            return true;
        }
    }
    return false;
}

// Marks the rectangle and its border, clipped to the page. After find_space this repeats the same
// marks; it matters where the caller placed the rectangle by hand.
void g_lightmap_page::mark_used(int w, int h, int x, int y)
{
    if (!mask)
        return;
    int b = g_lightmap_settings_record.border;
    for (int r = y - b; r < y + h + b; r++) {
        if (r < 0 || r >= height)
            continue;
        for (int c = x - b; c < x + w + b; c++)
            if (c >= 0 && c < width)
                mask[static_cast<size_t>(r) * static_cast<size_t>(width) + c] = 1;
    }
}

// Smallest power of two not below n, from 4 up to the cap of 1 << 24: 130 gives 256.
static int power_of_two_at_least(int n)
{
    int p = 4;
    while (p < n && p < (1 << 24))
        p <<= 1;
    return p;
}

void g_lightmap_alloc(int w, int h, int* page_index, int* x, int* y)
{
    const g_lightmap_settings& s = g_lightmap_settings_record;
    g_lightmap_page* page = nullptr;
    if (g_lightmap_share_pages) {
        int count = g_lightmap_pages.size();
        int oldest = count - s.pages_searched_back > 0 ? count - s.pages_searched_back : 0;
        // Newest page first: with 5 pages and a search depth of 3, pages 4, 3 and 2 are tried.
        for (int i = count - 1; i >= oldest && !page; i--)
            if (g_lightmap_pages.at(i)->find_space(w, h, x, y))
                page = g_lightmap_pages.at(i);
        if (!page) {
            // A rectangle larger than the default page gets a page of its own size, so
            // its texels are never written past the page.
            int pw = s.default_page_size, ph = s.default_page_size;
            // With a 128 page and border 1, a width of 200 needs 202 texels and gets a 256 wide
            // page, while a height that fits stays 128.
            if (w + 2 * s.border > pw || h + 2 * s.border > ph) {
                pw = power_of_two_at_least(w + 2 * s.border) > pw ? power_of_two_at_least(w + 2 * s.border) : pw;
                ph = power_of_two_at_least(h + 2 * s.border) > ph ? power_of_two_at_least(h + 2 * s.border) : ph;
            }
            page = new g_lightmap_page(pw, ph, true, nullptr);
            if (!page->find_space(w, h, x, y)) {
                *x = s.border;
                *y = s.border;
            }
        }
    } else {
        int bw = w + 2 * s.border, bh = h + 2 * s.border;
        page = new g_lightmap_page(power_of_two_at_least(bw), power_of_two_at_least(bh), true, nullptr);
        *x = s.border;
        *y = s.border;
    }
    page->mark_used(w, h, *x, *y);
    *page_index = page->index;
}

// Surfaces keep their page pointers, so none may use them after this call.
void g_lightmap_free_pages()
{
    if (g_lightmap_pages.size() == 0)
        return;
    for (int i = 0; i < g_lightmap_pages.size(); i++)
        delete g_lightmap_pages.at(i);
    g_lightmap_pages.reset();
}

// Marks the pages that surfaces of live solids use, deletes the rest and closes the gaps. A page
// index saved before the call may name another page afterwards.
int g_lightmap_release_unused_pages()
{
    std::vector<char> used(static_cast<size_t>(g_lightmap_pages.size()), 0);
    for (g_solid* s = g_solid_first_live(); s; s = s->live_next)
        for (int i = 0; i < s->surfaces.size(); i++) {
            const g_lightmap_page* p = s->surfaces.at(i)->page;
            if (p && p->index >= 0 && p->index < g_lightmap_pages.size() && g_lightmap_pages.at(p->index) == p)
                used[static_cast<size_t>(p->index)] = 1;
        }
    int kept = 0, gone = 0;
    for (int i = 0; i < g_lightmap_pages.size(); i++) {
        g_lightmap_page* p = g_lightmap_pages.at(i);
        if (!used[static_cast<size_t>(i)]) {
            delete p;
            gone++;
            continue;
        }
        // kept is at most i, so the slot being overwritten has already been handled.
        p->index = kept;
        g_lightmap_pages.at(kept++) = p;
    }
    g_lightmap_pages.resize(kept);
    return gone;
}

int g_lightmap_set_quality(uint8_t grouped, uint8_t borderless)
{
    g_lightmap_settings& s = g_lightmap_settings_record;
    s.pages_searched_back = 3;
    s.default_page_size = 128;
    s.surface_capacity = 65536;
    s.coplanar_dot = 0.999f;
    s.border = (grouped && borderless) ? 0 : 1;
    s.group_faces = grouped ? 1 : 0;
    s.faces_per_surface = !grouped ? 1 : (borderless ? 65535 : 65536);
    g_lightmap_share_pages = 1;
    if (grouped)
        g_csg_placeholder_lightmaps = 0;
    return 1;
}

// Surfaces ---------------------------------------------------------------------------------

g_lightmap_surface::g_lightmap_surface(g_solid* solid)
{
    index = solid->surfaces.size();
    solid->surfaces.push(this);
}

void g_lightmap_surface::lightmap_uv(const vector& p, float* u, float* v) const
{
    *u = p[u_axis] * mapping_scale.x + mapping_offset.x;
    *v = p[v_axis] * mapping_scale.y + mapping_offset.y;
    gr_clamp_float(u, 0.0f, 1.0f);
    gr_clamp_float(v, 0.0f, 1.0f);
}

// Faces are reset to -1 so that none names a deleted surface.
void g_solid::free_lightmap_surfaces()
{
    if (surfaces.size() == 0)
        return;
    for (int i = 0; i < surfaces.size(); i++)
        delete surfaces.at(i);
    surfaces.reset();
    for (g_face* f = faces.first; f; f = g_solid_face_list::next(f))
        f->attr.lightmap_surface = -1;
}

// renumber holds -1 for a surface no face names and the new index for the others: with surface 1
// of three unused it ends as 0, -1, 1, and the faces are then rewritten from it.
void g_solid::drop_unused_lightmap_surfaces()
{
    int n = surfaces.size();
    if (n == 0)
        return;
    std::vector<int> renumber(static_cast<size_t>(n), -1);
    for (g_face* f = faces.first; f; f = g_solid_face_list::next(f)) {
        int si = f->attr.lightmap_surface;
        if (si >= 0 && si < n)
            renumber[static_cast<size_t>(si)] = 0;
    }
    int kept = 0;
    for (int i = 0; i < n; i++) {
        g_lightmap_surface* s = surfaces.at(i);
        if (renumber[static_cast<size_t>(i)] < 0) {
            delete s;
            continue;
        }
        renumber[static_cast<size_t>(i)] = kept;
        s->index = kept;
        surfaces.at(kept++) = s;
    }
    surfaces.resize(kept);
    for (g_face* f = faces.first; f; f = g_solid_face_list::next(f)) {
        int si = f->attr.lightmap_surface;
        if (si >= 0 && si < n)
            f->attr.lightmap_surface = static_cast<int16_t>(renumber[static_cast<size_t>(si)]);
    }
}

// White stands in when the face has no surface, the surface has no page or the lock fails.
color g_solid::lightmap_color_at(const g_face* f, const vector& p) const
{
    color white{ 255, 255, 255, 255 };
    int si = f->attr.lightmap_surface;
    if (si < 0 || si >= surfaces.size())
        return white;
    const g_lightmap_surface* s = surfaces.at(si);
    if (!s->page)
        return white;
    gr_lock_info lock;
    if (!gr_lock(s->page->bitmap, 0, &lock, GR_LOCK_READ))
        return white;
    float u, v;
    s->lightmap_uv(p, &u, &v);
    // u or v of 1.0 would name the texel one past the last row or column.
    int x = math_float_to_int_checked(static_cast<double>(static_cast<float>(s->page->width) * u), 0,
                                      s->page->width - 1);
    int y = math_float_to_int_checked(static_cast<double>(static_cast<float>(s->page->height) * v), 0,
                                      s->page->height - 1);
    color out = white;
    // x and y were clamped to the page; the lock reports its own size, which bounds the read.
    if (lock.data && x < lock.w && y < lock.h) {
        const uint8_t* row = lock.data + static_cast<ptrdiff_t>(y) * lock.pitch;
        // Two bytes, low one first, hold five bits per channel; each moves to the top of its byte,
        // so a full channel reads 248, not 255.
        uint16_t px = static_cast<uint16_t>(row[x * 2] | row[x * 2 + 1] << 8);
        out = color{ static_cast<uint8_t>(px >> 7 & 0xF8), static_cast<uint8_t>(px >> 2 & 0xF8),
                     static_cast<uint8_t>((px & 31) << 3), 255 };
    }
    gr_unlock(&lock);
    return out;
}
