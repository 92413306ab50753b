// The procedural texture table, its used and free rings, and the ripple generator.
#include "g_solid/g_proc_texture.h"

#include "g_solid/g_solid.h"
#include "qsdk/bmpman/bmpman.h"
#include "qsdk/gr/gr.h"
#include "qsdk/gr/gr_device.h"

#include <cmath>

// Keeps a fixed table of generated textures, each record linked into either a used or a free ring.
// Creating a texture claims a free record and a bitmap. The update pass redraws those whose bitmap
// was marked as used in the current frame, so marking has to come before updating. Releasing gives
// back the bitmap and returns the record to the free ring.
uint8_t g_proc_textures_enabled = 1;
int32_t g_proc_texture_fallback = -1;
// The editor's default texture: one setting for both.
char g_proc_texture_fallback_file[64] = "misc-static.tga";
float g_sin_table[256];

namespace {

// A texture's index is its place in this array, so records stay put and only their links change.
g_proc_texture records[G_PROC_TEXTURE_MAX];
g_proc_texture* used_head = nullptr;
g_proc_texture* free_head = nullptr;
int used_count = 0;
bool initialised = false;

// Phases count entries of the 256-entry sine table, so the row wave repeats after 256 / 12.8 = 20
// updates, the column wave after 66 and the remap wave after 60.
constexpr float row_amplitude = 2.0f, row_frequency = 6.0f, row_step = 12.8f;
constexpr float col_amplitude = 1.3f, col_frequency = 10.0f, col_step = 3.878788f;
constexpr float remap_amplitude = 5.0f, remap_frequency = 10.0f, remap_step = 4.2666669f;

// t must be on the ring that head names, as a lone record empties that head.
void ring_remove(g_proc_texture** head, g_proc_texture* t)
{
    if (t->next == t) {
        *head = nullptr;
    } else {
        t->prev->next = t->next;
        t->next->prev = t->prev;
        if (*head == t)
            *head = t->next;
    }
    t->next = t->prev = nullptr;
}

// Inserted before the head: the tail of the ring.
void ring_append(g_proc_texture** head, g_proc_texture* t)
{
    if (!*head) {
        t->next = t->prev = t;
        *head = t;
        return;
    }
    t->next = *head;
    t->prev = (*head)->prev;
    (*head)->prev->next = t;
    (*head)->prev = t;
}

bool in_use(const g_proc_texture* t)
{
    if (!used_head)
        return false;
    const g_proc_texture* p = used_head;
    do {
        if (p == t)
            return true;
        p = p->next;
    } while (p != used_head);
    return false;
}

int sine_byte(float amplitude, float frequency, int i, int side, float phase)
{
    // With frequency 6 and a side of 128 each texel advances 12 entries, which makes six waves
    // across the side. The mask wraps the index, and the cast below truncates towards zero, so an
    // amplitude of 1.3 yields just -1, 0 and 1.
    int index = static_cast<int>(static_cast<float>(i) * (frequency * 256.0f / static_cast<float>(side)) + phase);
    return static_cast<int>(amplitude * g_sin_table[index & 255]);
}

}  // namespace

// Records are overwritten without releasing their bitmaps, so textures in use must be freed before
// this is called again.
void g_proc_texture_init()
{
    used_head = nullptr;
    free_head = nullptr;
    used_count = 0;
    for (auto& r : records) {
        r = g_proc_texture{};
        r.bitmap = -1;
        ring_append(&free_head, &r);
    }
    for (int i = 0; i < 256; i++)
        g_sin_table[i] = std::sin(static_cast<float>(i) * 0.024543693f);
    initialised = true;
}

int g_proc_texture_create(int width, int height, int kind, int base)
{
    if (!initialised)
        g_proc_texture_init();
    // Zero and negative sides pass here because a fallback may still replace the size; they are
    // turned away further down.
    if (width > G_PROC_TEXTURE_MAX_SIDE || height > G_PROC_TEXTURE_MAX_SIDE)
        return -1;
    if (used_head) {
        g_proc_texture* t = used_head;
        do {
            if (t->kind == kind && t->width == width && t->height == height &&
                (t->base == base || t->base == g_proc_texture_fallback))
                return static_cast<int>(t - records);
            t = t->next;
        } while (t != used_head);
    }
    if (!free_head)
        return -1;
    int w = width, h = height, b = base;
    if (kind >= 0 && kind <= 2 && (base < 0 || bm_get_format(base) != 4)) {
        int fallback = bm_load(g_proc_texture_fallback_file, -1, true);
        int fw = 0, fh = 0;
        if (fallback >= 0)
            bm_get_width_height(fallback, &fw, &fh);
        // A fallback that is missing or of an impossible size makes no texture.
        if (fallback < 0 || fw <= 0 || fh <= 0 || fw > G_PROC_TEXTURE_MAX_SIDE || fh > G_PROC_TEXTURE_MAX_SIDE)
            return -1;
        g_proc_texture_fallback = fallback;
        b = fallback;
        w = fw;
        h = fh;
    }
    // A size the fallback did not replace must make a bitmap.
    if (w <= 0 || h <= 0)
        return -1;
    // Made before a record is taken, so a failure leaves both rings as they were.
    int bitmap = bm_create(4, w, h);
    if (bitmap < 0)
        return -1;
    g_proc_texture* t = free_head;
    ring_remove(&free_head, t);
    ring_append(&used_head, t);
    used_count++;
    t->width = w;
    t->height = h;
    t->kind = kind;
    t->base = b;
    t->word = 0;
    t->phase_rows = t->phase_remap = t->phase_cols = 0.0f;
    t->update = kind >= 0 && kind <= 2 ? g_proc_texture_ripple : nullptr;
    t->last_use = 0;
    t->last_update = -1;
    t->bitmap = bitmap;
    return static_cast<int>(t - records);
}

void g_proc_texture_update_all()
{
    if (!g_proc_textures_enabled || !used_head)
        return;
    int frame = frametime_frame_count;
    g_proc_texture* t = used_head;
    do {
        // A texture marked in frame 40 and last updated in 39 is redrawn; a second call in frame
        // 40 finds last_update at 40 and skips it.
        if (t->last_use == frame && t->last_update < t->last_use) {
            if (t->update)
                t->update(t);
            t->last_update = frame;
        }
        t = t->next;
    } while (t != used_head);
}

void g_proc_texture_mark_used(int bitmap)
{
    if (!used_head)
        return;
    g_proc_texture* t = used_head;
    do {
        if (t->bitmap == bitmap) {
            t->last_use = frametime_frame_count;
            return;
        }
        t = t->next;
    } while (t != used_head);
}

g_proc_texture* g_proc_texture_get(int index)
{
    if (index < 0 || index >= G_PROC_TEXTURE_MAX || !in_use(&records[index]))
        return nullptr;
    return &records[index];
}

void g_proc_texture_get_size(int index, int* width, int* height)
{
    if (g_proc_texture* t = g_proc_texture_get(index)) {
        *width = t->width;
        *height = t->height;
    }
}

int g_proc_texture_get_bitmap(int index)
{
    g_proc_texture* t = g_proc_texture_get(index);
    return t ? t->bitmap : -1;
}

void g_proc_texture_release(g_proc_texture* t)
{
    // The ring test makes a second release of the same record do nothing, so its bitmap is not
    // released twice.
    if (!t || !in_use(t))
        return;
    ring_remove(&used_head, t);
    ring_append(&free_head, t);
    free_head = t;  // the released record heads the free ring
    if (t->bitmap >= 0)
        bm_release(t->bitmap);
    t->bitmap = -1;
    used_count--;
}

void g_proc_texture_free(int index) { g_proc_texture_release(g_proc_texture_get(index)); }

void g_proc_texture_free_all()
{
    while (used_head)
        g_proc_texture_release(used_head);
}

int g_proc_texture_count() { return used_count; }

void g_level_free_textures()
{
    g_proc_texture_free_all();
    g_lightmap_free_pages();
}

void g_proc_texture_ripple(g_proc_texture* t)
{
    const int W = t->width, H = t->height;
    if (W <= 0 || H <= 0 || W > G_PROC_TEXTURE_MAX_SIDE || H > G_PROC_TEXTURE_MAX_SIDE)
        return;
    int8_t col[G_PROC_TEXTURE_MAX_SIDE];
    uint8_t shift[G_PROC_TEXTURE_MAX_SIDE], remap[G_PROC_TEXTURE_MAX_SIDE];
    for (int x = 0; x < W; x++)
        col[x] = static_cast<int8_t>(sine_byte(col_amplitude, col_frequency, x, W, t->phase_cols));
    for (int y = 0; y < H; y++) {
        shift[y] = static_cast<uint8_t>(sine_byte(row_amplitude, row_frequency, y, H, t->phase_rows));
        int index = static_cast<int>(static_cast<float>(y) * (remap_frequency * 256.0f / static_cast<float>(H)) +
                                     t->phase_remap);
        // A row below 0 wraps: -5 is stored as 251, which the row mask turns into 123 when H is
        // 128.
        remap[y] = static_cast<uint8_t>(static_cast<int>(remap_amplitude * g_sin_table[index & 255] +
                                                         static_cast<float>(y)));
    }
    // Advanced before the locks, so the wave moves on even when an update cannot draw.
    t->phase_rows += row_step;
    t->phase_cols += col_step;
    t->phase_remap += remap_step;

    gr_lock_info src{}, dst{};
    if (!gr_lock(t->base, 0, &src, GR_LOCK_READ))
        return;
    if (!gr_lock(t->bitmap, 0, &dst, GR_LOCK_WRITE)) {
        gr_unlock(&src);
        return;
    }
    // For a power of two s is the exponent: W = 128 gives 7, so row << s equals row * W and W - 1
    // serves as a wrapping mask.
    int s = 0;
    while (s < 31 && !((W >> s) & 1))
        s++;
    // Source reads stay inside the source's own texels whatever its size.
    const long src_texels = static_cast<long>(src.w) * src.h;
    auto* out = reinterpret_cast<uint16_t*>(dst.data);
    for (int y = 0; y < dst.h && y < H; y++) {
        for (int x = 0; x < dst.w && x < W; x++) {
            // The byte is read back as signed: an offset of -2 was stored as 254 and returns as
            // -2, so x = 0 reads column 126 when W is 128.
            int column = (x + static_cast<int8_t>(shift[y])) & (W - 1);
            int row = (col[x] + remap[y]) & (H - 1);
            long index = (static_cast<long>(row) << s) + column;
            if (index < 0 || index >= src_texels)
                continue;
            uint16_t texel;
            if (src.format == 4) {
                texel = reinterpret_cast<const uint16_t*>(src.data)[index];
            } else if (src.format == 7) {
                // Keeps the upper four bits of each byte: 0x80FF4020 becomes 0x8F42.
                uint32_t p = reinterpret_cast<const uint32_t*>(src.data)[index];
                texel = static_cast<uint16_t>(((p >> 4) & 0xF) | ((p >> 8) & 0xF0) | ((p >> 12) & 0xF00) |
                                              ((p >> 16) & 0xF000));
            } else if (src.format == 6) {
                // Three-byte texels carry no fourth channel, so the top nibble is fixed at 8.
                const uint8_t* b = src.data + index * 3;
                texel = static_cast<uint16_t>((b[0] >> 4) | (b[1] & 0xF0) | ((b[2] & 0xF0) << 4) | 0x8000);
            } else {
                continue;
            }
            out[static_cast<long>(y) * dst.w + x] = texel;
        }
    }
    gr_unlock(&dst);
    gr_unlock(&src);
}
