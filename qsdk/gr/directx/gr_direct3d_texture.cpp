// The texture manager: bitmaps become managed device textures on first use, cut into
// tiles no larger than the device allows (or one mip-mapped texture), converted into
// the 16-bit formats that the device layer chose; kept by a keep counter and pins.
#include "qsdk/gr/directx/gr_direct3d.h"

#include "qsdk/bmpman/bmpman.h"
#include "qsdk/os/byte_order.h"
#include "qsdk/os/os.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// One piece of a bitmap. It owns one reference to its texture, which
// gr_direct3d_free_slot_textures gives back; the struct itself releases nothing.
struct d3d_texture_tile {
    IDirect3DTexture8* texture = nullptr;
    int32_t bytes = 0;
    // The share of the texture that the tile fills: a tile 100 wide in a texture 128 wide has
    // u_scale 0.78125.
    float u_scale = 1.0f, v_scale = 1.0f;
    // The tile's rectangle in bitmap pixels, which can be smaller than the texture made for it.
    int32_t x = 0, y = 0, w = 0, h = 0;
};

struct d3d_texture_slot {
    // The bitmap whose textures the slot holds, or -1. Slots are found by index, so comparing this
    // with the wanted handle shows whether another bitmap has taken over the index.
    int32_t handle = -1;
    int16_t tile_count = 0;
    // How many more calls of gr_direct3d_release_textures(false) the textures outlast;
    // gr_direct3d_hold_textures adds one.
    uint16_t keep_count = 0;
    uint16_t lock_count = 0;
    // While above zero it stops the ordinary release from freeing the slot, but not a release with
    // free_all.
    uint8_t pin_count = 0;
    // Set when the bitmap's pixels changed; the textures then count as stale and the next bind
    // makes them anew.
    uint8_t rebuild = 0;
    d3d_texture_tile* tiles = nullptr;
};

// What one texture stage of the device holds: a slot's tile and its scales.
struct d3d_texture_stage {
    int32_t stage = 0;
    int32_t slot = -1;
    int32_t tile = -1;
    float u_scale = 1.0f, v_scale = 1.0f;

    // Sets the tile's texture on the stage and keeps which it is.
    void bind(int slot_index, int tile_index, const d3d_texture_tile& t)
    {
        gr_direct3d_device->SetTexture(static_cast<uint32_t>(stage), t.texture);
        slot = slot_index;
        tile = tile_index;
        u_scale = t.u_scale;
        v_scale = t.v_scale;
    }
    // Takes the texture off the stage (off the device too while there is one).
    void unbind()
    {
        // The device may already be gone, and then the record alone is cleared. The scales keep
        // their last values, but slot -1 stops holds() from matching a real tile.
        if (gr_direct3d_device)
            gr_direct3d_device->SetTexture(static_cast<uint32_t>(stage), nullptr);
        slot = -1;
        tile = -1;
    }
    // Unbinds the stage when it holds a tile of the slot, the pending batch drawn first.
    void unbind_slot(int slot_index)
    {
        if (slot != slot_index)
            return;
        // The pending batch was gathered for the texture now on the stage, so it has to be drawn
        // before that texture comes off.
        gr_direct3d_batch_flush();
        unbind();
    }
    // Whether the stage holds this tile of the slot; then hands out its scales.
    bool holds(int slot_index, int tile_index, float* u, float* v) const
    {
        // On a mismatch the outputs stay untouched; either pointer may be null.
        if (slot != slot_index || tile != tile_index)
            return false;
        if (u)
            *u = u_scale;
        if (v)
            *v = v_scale;
        return true;
    }
};

// Indexed by bm_get_current_index. It is empty before gr_direct3d_texture_init and after shutdown,
// and slot_of then answers null.
std::vector<d3d_texture_slot> g_slots;
d3d_texture_stage g_stages[2];

d3d_texture_slot* slot_of(int bitmap, int* index_out = nullptr)
{
    int index = bm_get_current_index(bitmap);
    if (index < 0 || static_cast<size_t>(index) >= g_slots.size())
        return nullptr;
    if (index_out)
        *index_out = index;
    return &g_slots[static_cast<size_t>(index)];
}

void gr_direct3d_free_slot_textures(d3d_texture_slot* s)
{
    // An empty slot passes through unharmed: the loop runs zero times and delete[] accepts null.
    // Pins, the keep counter and the rebuild mark are left for the callers to settle.
    for (int i = 0; i < s->tile_count; i++) {
        if (s->tiles[i].texture)
            s->tiles[i].texture->Release();
    }
    delete[] s->tiles;
    s->tiles = nullptr;
    s->handle = -1;
    s->tile_count = 0;
    s->lock_count = 0;
}


D3DFORMAT texture_format_for(int bm_format)
{
    // Formats 1 and 2 join the alpha formats here. A format not listed goes to the device
    // unchanged, and gr_direct3d_upload_pixels ends with a fatal error if the texture's format is
    // not one it can write.
    switch (bm_format) {
    case 1:
    case 2:
    case BM_FORMAT_4444:
    case BM_FORMAT_32BIT:
        return gr_direct3d_alpha_texture_format;
    case BM_FORMAT_565:
    case BM_FORMAT_24BIT:
        return gr_direct3d_texture_format;
    case BM_FORMAT_1555:
        return gr_direct3d_texture_format_1555;
    default:
        return bm_format;
    }
}

int expand(uint32_t v, int bits)
{
    // Scales so that the largest value becomes 255: for five bits 31 gives 255 and 16 gives 4080 /
    // 31 = 131. Merely shifting left would stop at 248.
    return static_cast<int>(v * 255u / ((1u << bits) - 1u));
}

// One source pixel as 8-bit r, g, b, a.
void source_pixel(const uint8_t* p, int format, const uint8_t* palette, int out[4])
{
    switch (format) {
    case 1: {
        // Palette entries are three bytes in red, green, blue order, so index 5 reads bytes 15 to
        // 17. Without a palette the byte itself becomes a grey level.
        const uint8_t* e = palette ? palette + 3 * p[0] : nullptr;
        out[0] = e ? e[0] : p[0];
        out[1] = e ? e[1] : p[0];
        out[2] = e ? e[2] : p[0];
        out[3] = 255;
        break;
    }
    case BM_FORMAT_565: {
        uint32_t v = le_get_u16(p);
        out[0] = expand((v >> 11) & 31, 5);
        out[1] = expand((v >> 5) & 63, 6);
        out[2] = expand(v & 31, 5);
        out[3] = 255;
        break;
    }
    case BM_FORMAT_4444: {
        uint32_t v = le_get_u16(p);
        out[0] = expand((v >> 8) & 15, 4);
        out[1] = expand((v >> 4) & 15, 4);
        out[2] = expand(v & 15, 4);
        out[3] = expand(v >> 12, 4);
        break;
    }
    case BM_FORMAT_1555: {
        uint32_t v = le_get_u16(p);
        out[0] = expand((v >> 10) & 31, 5);
        out[1] = expand((v >> 5) & 31, 5);
        out[2] = expand(v & 31, 5);
        out[3] = (v & 0x8000) ? 255 : 0;
        break;
    }
    case BM_FORMAT_24BIT:
        out[0] = p[2];
        out[1] = p[1];
        out[2] = p[0];
        out[3] = 255;
        break;
    default:  // 32-bit: blue, green, red, alpha
        out[0] = p[2];
        out[1] = p[1];
        out[2] = p[0];
        out[3] = p[3];
        break;
    }
}

uint16_t pack(D3DFORMAT f, const int c[4])
{
    // Undoes expand() exactly: five-bit 16 became 131, and 131 / 8 is 16 again. In the 1555
    // formats the division by 255 sets the alpha bit for full alpha alone, so 254 gives 0.
    switch (f) {
    case D3DFMT_R5G6B5:
        return static_cast<uint16_t>((c[0] / 8) << 11 | (c[1] / 4) << 5 | (c[2] / 8));
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
        return static_cast<uint16_t>((c[3] / 255) << 15 | (c[0] / 8) << 10 | (c[1] / 8) << 5 | (c[2] / 8));
    default:  // 4444
        return static_cast<uint16_t>((c[3] / 17) << 12 | (c[0] / 17) << 8 | (c[1] / 17) << 4 | (c[2] / 17));
    }
}

int bytes_of(int format)
{
    if (format == 1 || format == 2)
        return 1;
    if (format == BM_FORMAT_24BIT)
        return 3;
    if (format == BM_FORMAT_32BIT)
        return 4;
    // Formats not named above count as 16-bit.
    return 2;
}

// Fills level `level` of a texture from the tile rectangle of a source of
// source_w x source_h pixels, repeated over the rest of the level. -1 when the level
// cannot be locked; reads never leave the source.
int gr_direct3d_upload_pixels(int level, const uint8_t* pixels, const uint8_t* palette, int source_w, int source_h,
                  int source_format, const d3d_texture_tile& tile, IDirect3DTexture8* texture)
{
    D3DSURFACE_DESC desc;
    if (FAILED(texture->GetLevelDesc(static_cast<uint32_t>(level), &desc)))
        return -1;
    D3DFORMAT f = desc.Format;
    // Checked before the level is locked, because the pixel loop writes 16-bit words and would
    // misplace them in any wider or narrower format.
    if (f != D3DFMT_R5G6B5 && f != D3DFMT_X1R5G5B5 && f != D3DFMT_A1R5G5B5 && f != D3DFMT_A4R4G4B4 &&
        f != D3DFMT_X4R4G4B4)
        os_fatal_error("gr_direct3d_texture", 558, "Unsupported texture format found.");
    D3DLOCKED_RECT lr;
    if (FAILED(texture->LockRect(static_cast<uint32_t>(level), &lr, nullptr, 0)))
        return -1;
    const int tw = static_cast<int>(desc.Width), th = static_cast<int>(desc.Height);
    const int bpp = bytes_of(source_format);
    for (int r = 0; r < th; r++) {
        // Rows are stepped by the pitch in bytes, which the device may make longer than the width
        // times two.
        uint8_t* row = static_cast<uint8_t*>(lr.pBits) + static_cast<size_t>(r) * lr.Pitch;
        for (int c = 0; c < tw; c++) {
            uint16_t value = 0;
            if (source_format == 2) {
                // One alpha byte per pixel, read with the source width as row length.
                if (c < source_w && r < source_h) {
                    // Colour is plain white and the source byte, passed through the gamma ramp,
                    // becomes the alpha. Texels outside the source keep the value 0.
                    int ch[4] = { 255, 255, 255, gr_gamma_ramp[pixels[static_cast<size_t>(r) * source_w + c]] };
                    value = pack(f, ch);
                }
            } else if (tile.w > 0 && tile.h > 0) {
                // Texels past the tile (a texture made larger by the device's size
                // rules) repeat the tile, so that wrapped coordinates stay on the
                // bitmap's pixels.
                int sx = tile.x + c % tile.w, sy = tile.y + r % tile.h;
                if (sx >= source_w || sy >= source_h)
                    continue;
                const uint8_t* p = pixels + (static_cast<size_t>(sy) * source_w + static_cast<size_t>(sx)) * bpp;
                // These words are copied as they are, without a trip through 8-bit channels.
                if (source_format == 8) {
                    value = le_get_u16(p);
                } else {
                    int ch[4];
                    source_pixel(p, source_format, palette, ch);
                    value = pack(f, ch);
                }
            }
            le_put_u16(row + 2 * c, value);
        }
    }
    texture->UnlockRect(static_cast<uint32_t>(level));
    return 0;
}

// A managed texture of w x h with `levels` levels (0: the whole chain) in a format;
// false when the device refuses it.
bool gr_direct3d_create_texture(D3DFORMAT format, int w, int h, int levels, IDirect3DTexture8** out)
{
    *out = nullptr;
    // In the managed pool the Direct3D runtime keeps a system-memory copy and moves it to video
    // memory when needed, so these textures need no rebuilding after a device reset.
    return SUCCEEDED(gr_direct3d_device->CreateTexture(static_cast<uint32_t>(w), static_cast<uint32_t>(h),
                                                       static_cast<uint32_t>(levels), 0, format, D3DPOOL_MANAGED,
                                                       out));
}

// Mip-mapped bitmaps are drawn when both sides are 4, 8, ... 256.
bool gr_direct3d_is_mip_size(int w, int h)
{
    return bm_is_power_of_two_size(w, h);
}

// Rounds up and leaves exact powers alone: 100 gives 128, 128 stays 128, and anything below 2
// gives 1.
int next_pow2(int v)
{
    int p = 1;
    while (p < v)
        p <<= 1;
    return p;
}

// 1, or -1 when the tile's texture cannot be made (the tile stays without one).
int gr_direct3d_create_tile_texture(d3d_texture_slot* s, int tile, const uint8_t* pixels, const uint8_t* palette, int bw, int bh,
                        int format)
{
    // The caller must have set the tile's rectangle first, since both the texture size and the
    // source pixels are taken from it.
    d3d_texture_tile& t = s->tiles[tile];
    int w = t.w, h = t.h;
    if (gr_direct3d_pow2_textures) {
        w = next_pow2(w);
        h = next_pow2(h);
    }
    // The limits come after the rounding to powers of two, and the square rule comes last. A 100 x
    // 20 tile under both rules goes to 128 x 32, then to 128 x 128, with scales 0.78125 and
    // 0.15625.
    w = std::min(std::max(w, 16), gr_display.texture_max_w);
    h = std::min(std::max(h, 16), gr_display.texture_max_h);
    if (gr_direct3d_square_textures)
        w = h = std::max(w, h);
    IDirect3DTexture8* texture = nullptr;
    if (!gr_direct3d_create_texture(texture_format_for(format), w, h, 1, &texture))
        return -1;
    // Null pixels skip the upload and keep the texture. A failed upload releases it here, as the
    // tile does not own it yet.
    if (pixels && gr_direct3d_upload_pixels(0, pixels, palette, bw, bh, format, t, texture) != 0) {
        texture->Release();
        return -1;
    }
    t.texture = texture;
    // Two bytes a texel, for the single level made here.
    t.bytes = w * h * 2;
    t.u_scale = static_cast<float>(t.w) / static_cast<float>(w);
    t.v_scale = static_cast<float>(t.h) / static_cast<float>(h);
    return 1;
}

int gr_direct3d_create_mipmapped_texture(int bitmap, d3d_texture_slot* s)
{
    int w, h, pixel_count, levels;
    bm_get_dimensions(bitmap, &w, &h, &pixel_count, &levels);
    // Sizes that do not qualify are turned away before the bitmap is locked, so no unlock is owed.
    if (!gr_direct3d_is_mip_size(w, h))
        return 0;
    uint8_t* pixels = nullptr;
    uint8_t* palette = nullptr;
    int format = bm_lock(bitmap, &pixels, &palette);
    if (format == 0 || !pixels)
        return 0;
    IDirect3DTexture8* texture = nullptr;
    if (!gr_direct3d_create_texture(texture_format_for(format), w, h, levels, &texture)) {
        bm_unlock(bitmap);
        return -1;
    }
    // The levels lie one after another in the locked pixels, largest first. For a 16-bit bitmap of
    // 64 x 64 the pointer advances by 8192, then 2048, then 512 bytes.
    const uint8_t* p = pixels;
    int lw = w, lh = h, bytes = 0;
    // Stops at the shorter of the bitmap's and the texture's chains, so neither is overrun.
    for (int level = 0; level < levels && level < static_cast<int>(texture->GetLevelCount()); level++) {
        // Each level is uploaded as one tile covering it, so no texel needs repeating.
        d3d_texture_tile whole;
        whole.w = lw;
        whole.h = lh;
        if (gr_direct3d_upload_pixels(level, p, palette, lw, lh, format, whole, texture) != 0) {
            texture->Release();
            bm_unlock(bitmap);
            return -1;
        }
        bytes += lw * lh * 2;
        p += static_cast<size_t>(lw) * lh * bytes_of(format);
        // A side that has reached 1 stays there while the other goes on halving: 4 x 16, 2 x 8, 1
        // x 4, 1 x 2.
        lw = std::max(1, lw / 2);
        lh = std::max(1, lh / 2);
    }
    bm_unlock(bitmap);
    // The slot takes over the texture only after all levels are in; earlier failures release it
    // and leave the tile empty. The texture has the bitmap's exact size, hence scales of 1.
    s->tiles[0].texture = texture;
    s->tiles[0].bytes = bytes;
    s->tiles[0].u_scale = s->tiles[0].v_scale = 1.0f;
    return 1;
}

// 1 when the slot holds the bitmap's textures afterwards; 0 or -1 when it cannot.
int gr_direct3d_create_textures(int bitmap, d3d_texture_slot* s)
{
    // Old textures go first, so a rebuild does not leak them. Failures below leave the handle at
    // -1, which makes the next bind try again.
    gr_direct3d_free_slot_textures(s);
    s->rebuild = 0;
    s->handle = bitmap;
    int w, h, pixel_count, levels;
    bm_get_dimensions(bitmap, &w, &h, &pixel_count, &levels);
    const int tw = gr_display.texture_max_w, th = gr_display.texture_max_h;
    if (w <= 0 || h <= 0 || tw <= 0 || th <= 0) {
        s->handle = -1;
        return 0;
    }
    // Division rounding up: with a limit of 256, a 640 x 480 bitmap needs 895 / 256 = 3 tiles
    // across and 735 / 256 = 2 down, six in all.
    int across = (w + tw - 1) / tw, down = (h + th - 1) / th;
    // A mip-mapped bitmap is not cut up, whatever its size; its levels go into one texture.
    if (levels > 1) {
        across = down = 1;
    }
    // The count is kept in 16 bits, so the product is formed in 64 bits and checked before it is
    // narrowed.
    if (static_cast<int64_t>(across) * down > INT16_MAX) {
        s->handle = -1;
        return 0;
    }
    s->tile_count = static_cast<int16_t>(across * down);
    s->tiles = new d3d_texture_tile[static_cast<size_t>(s->tile_count)];
    if (levels > 1) {
        // The mip path sets texture and scales but not the rectangle, which gr_direct3d_tile_rect
        // reads later.
        s->tiles[0].w = w;
        s->tiles[0].h = h;
        int r = gr_direct3d_create_mipmapped_texture(bitmap, s);
        if (r != 1)
            gr_direct3d_free_slot_textures(s);
        return r;
    }
    // A bitmap without pixels to lock (a user bitmap about to be filled through a
    // texture lock) gets its textures all the same, uninitialised.
    uint8_t* pixels = nullptr;
    uint8_t* palette = nullptr;
    int format = bm_lock(bitmap, &pixels, &palette);
    bool locked = format != 0;
    if (!locked || !pixels) {
        // Nulling the pixels tells gr_direct3d_create_tile_texture to skip the upload; the format
        // then has to come from the bitmap rather than from the lock.
        pixels = nullptr;
        format = bm_get_format(bitmap);
    }
    bool all = true;
    // Tiles are numbered row by row, so tile = ty * across + tx.
    for (int ty = 0, i = 0; ty < down; ty++) {
        for (int tx = 0; tx < across; tx++, i++) {
            d3d_texture_tile& t = s->tiles[i];
            t.x = tx * tw;
            t.y = ty * th;
            // The last column and row take what is left: at 640 x 480 with a limit of 256 they are
            // 128 wide and 224 high.
            t.w = std::min(tw, w - t.x);
            t.h = std::min(th, h - t.y);
            if (gr_direct3d_create_tile_texture(s, i, pixels, palette, w, h, format) != 1)
                all = false;
        }
    }
    // Waits until the last tile is uploaded, as all of them read from the locked pixels.
    if (locked)
        bm_unlock(bitmap);
    // A tile that could not be made is a failure of the whole bitmap: nothing of it
    // is bound half made.
    if (!all) {
        gr_direct3d_free_slot_textures(s);
        return -1;
    }
    return 1;
}

} // namespace

void gr_direct3d_texture_init()
{
    // A start over a running one frees what the slots still hold.
    for (d3d_texture_slot& s : g_slots)
        gr_direct3d_free_slot_textures(&s);
    // Fresh slots overwrite the old ones, and since a slot has no destructor the loop above must
    // already have released their textures.
    g_slots.assign(BM_MAX_BITMAPS, d3d_texture_slot{});
    for (int i = 0; i < 2; i++)
        g_stages[i] = d3d_texture_stage{ i, -1, -1, 1.0f, 1.0f };
}

void gr_direct3d_texture_shutdown()
{
    // Must run before the slots are cleared, because they hold the only record of which textures
    // to release.
    gr_direct3d_release_textures(true);
    g_slots.clear();
    g_slots.shrink_to_fit();
}

// Puts one tile of a bitmap on a stage, making the textures on first use. With `bind` false and a
// real bitmap it just makes them and leaves the stage as it is.
bool gr_direct3d_bind_texture(int stage, int bitmap, int tile, float* u_scale, float* v_scale, bool bind)
{
    if (stage < 0 || stage > 1)
        return false;
    if (bitmap < 0) {
        if (!gr_direct3d_batch_suspended)
            gr_direct3d_batch_begin(D3DPT_TRIANGLELIST, 3);
        g_stages[stage].unbind();
        return true;
    }
    int index = -1;
    d3d_texture_slot* s = slot_of(bitmap, &index);
    if (!s)
        return false;
    d3d_texture_stage& st = g_stages[stage];
    // The shortcut needs the same slot, bitmap and tile and no pending rebuild. It starts a batch
    // only when none is pending, so successive polygons with one texture can share a batch.
    if (bind && s->handle == bitmap && !s->rebuild && st.holds(index, tile, u_scale, v_scale)) {
        if (!gr_direct3d_batch_pending && !gr_direct3d_batch_suspended)
            gr_direct3d_batch_begin(D3DPT_TRIANGLELIST, 3);
        return true;
    }
    // Comes before the textures are remade or the stage is changed, so the batch switch precedes
    // the texture switch.
    if (!gr_direct3d_batch_suspended && bind)
        gr_direct3d_batch_begin(D3DPT_TRIANGLELIST, 3);
    // True for a first use, for a slot taken over by another bitmap, and after
    // gr_direct3d_bitmap_changed.
    if (s->handle != bitmap || s->tile_count == 0 || s->rebuild) {
        if (gr_direct3d_create_textures(bitmap, s) != 1) {
            // A texture that failed is never bound: the stage is left empty and the
            // pending batch is dropped so the caller draws nothing with it.
            if (bind && !gr_direct3d_batch_suspended) {
                gr_direct3d_batch_flush();
                g_stages[stage].unbind();
            }
            return false;
        }
    }
    if (!bind)
        return true;
    if (tile < 0 || tile >= s->tile_count || !s->tiles[tile].texture)
        return false;
    // Without multitexturing the second stage is left alone and the call still succeeds, but the
    // scales are not written.
    if (stage == 1 && !gr_direct3d_multitexture)
        return true;
    st.bind(index, tile, s->tiles[tile]);
    s->rebuild = 0;
    // Cannot fail right after the bind; it is called to hand out the scales.
    st.holds(index, tile, u_scale, v_scale);
    return true;
}

// Masking with 1 keeps the index inside the two stages. The scales are those of the last tile
// bound, even if it has been taken off since.
void gr_direct3d_stage_scales(int stage, float* u_scale, float* v_scale)
{
    *u_scale = g_stages[stage & 1].u_scale;
    *v_scale = g_stages[stage & 1].v_scale;
}

void gr_direct3d_hold_textures()
{
    // A slot held once outlasts the next ordinary release, which takes its count from 1 back to 0;
    // the one after that frees it unless it is pinned.
    for (d3d_texture_slot& s : g_slots) {
        if (s.tile_count > 0)
            s.keep_count++;
    }
}

void gr_direct3d_release_textures(bool free_all)
{
    if (gr_direct3d_device) {
        // The batch is drawn and both stages are emptied before anything is released, so the
        // device no longer uses a texture that is about to go.
        gr_direct3d_batch_flush();
        g_stages[0].unbind();
        g_stages[1].unbind();
    }
    for (d3d_texture_slot& s : g_slots) {
        if (s.tile_count <= 0)
            continue;
        // A full release overrides pins and keep counts and clears them, so later unpins find
        // nothing to undo.
        if (free_all) {
            gr_direct3d_free_slot_textures(&s);
            s.pin_count = 0;
            s.keep_count = 0;
        } else if (s.keep_count > 0) {
            s.keep_count--;
        } else if (s.pin_count == 0) {
            gr_direct3d_free_slot_textures(&s);
        }
    }
    // Zero asks Direct3D to evict all managed resources from video memory; the surviving ones are
    // loaded again when used.
    if (gr_direct3d_device)
        gr_direct3d_device->ResourceManagerDiscardBytes(0);
}

void gr_direct3d_pin_texture(int bitmap)
{
    gr_preload_bitmap(bitmap);
    // Pins add up, so two pins need two unpins before the textures go.
    if (d3d_texture_slot* s = slot_of(bitmap))
        s->pin_count++;
}

void gr_direct3d_unpin_texture(int bitmap)
{
    gr_preload_bitmap(bitmap);
    d3d_texture_slot* s = slot_of(bitmap);
    if (!s || s->pin_count == 0)
        return;  // only what was pinned is unpinned
    s->pin_count--;
    if (s->pin_count == 0) {
        // The last unpin frees at once, without waiting for a release, and a keep count left by
        // gr_direct3d_hold_textures goes with it.
        gr_direct3d_free_slot_textures(s);
        s->keep_count = 0;
    }
}

void gr_direct3d_bitmap_changed(int bitmap)
{
    int index = -1;
    d3d_texture_slot* s = slot_of(bitmap, &index);
    if (!s)
        return;
    // Nothing is rebuilt here; the mark leaves that to the next bind, so several changes in a row
    // cost one upload.
    s->rebuild = 1;
    // Both stages are checked, as the bitmap may be on either. Emptying them draws the pending
    // batch with the old pixels.
    for (d3d_texture_stage& st : g_stages)
        st.unbind_slot(index);
}

bool gr_direct3d_lock(int bitmap, int section, gr_lock_info* lock)
{
    d3d_texture_slot* s = slot_of(bitmap);
    if (!s)
        return false;
    if (s->handle != bitmap || s->tile_count == 0) {
        if (gr_direct3d_create_textures(bitmap, s) != 1)
            return false;
    }
    // A section is a tile index, counted as in gr_direct3d_create_textures.
    if (section < 0 || section >= s->tile_count || !s->tiles[section].texture)
        return false;
    IDirect3DTexture8* t = s->tiles[section].texture;
    D3DLOCKED_RECT lr;
    if (FAILED(t->LockRect(0, &lr, nullptr, 0)))
        return false;
    // From here the call can only succeed or end fatally, and a true answer obliges the caller to
    // call gr_direct3d_unlock with the same record.
    s->lock_count++;
    D3DSURFACE_DESC desc;
    t->GetLevelDesc(0, &desc);
    int format = 0;
    // The bitmap format is derived from what the texture really is, since the upload may have
    // converted the source to another one.
    switch (desc.Format) {
    case D3DFMT_R8G8B8:
        format = BM_FORMAT_24BIT;
        break;
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
        format = BM_FORMAT_32BIT;
        break;
    case D3DFMT_R5G6B5:
        format = BM_FORMAT_565;
        break;
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
        format = BM_FORMAT_1555;
        break;
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4:
        format = BM_FORMAT_4444;
        break;
    default:
        os_fatal_error("gr_direct3d_texture", 1439, "Bad pixel format in gr_direct3d_lock call!");
    }
    lock->bitmap = bitmap;
    lock->section = section;
    lock->format = format;
    lock->data = static_cast<uint8_t*>(lr.pBits);
    // These are the texture's sizes, which can exceed the tile's after rounding to powers of two;
    // the pitch is in bytes.
    lock->w = static_cast<int32_t>(desc.Width);
    lock->h = static_cast<int32_t>(desc.Height);
    lock->pitch = lr.Pitch;
    return true;
}

void gr_direct3d_unlock(gr_lock_info* lock)
{
    d3d_texture_slot* s = slot_of(lock->bitmap);
    // Finds the texture again through bitmap and section, so the caller must leave both fields as
    // the lock set them.
    if (!s || lock->section < 0 || lock->section >= s->tile_count || !s->tiles[lock->section].texture)
        return;
    if (s->lock_count > 0)
        s->lock_count--;
    s->tiles[lock->section].texture->UnlockRect(0);
}

void gr_direct3d_get_texel(int bitmap, float u, float v, color* out)
{
    gr_lock_info lock;
    lock.mode = GR_LOCK_READ;
    // A bitmap that cannot be locked reads as opaque white.
    if (!gr_direct3d_lock(bitmap, 0, &lock)) {
        out->set(255, 255, 255, 255);
        return;
    }
    // fmod keeps the sign, so -0.25 stays -0.25 and adding 1 gives 0.75, the same place a wrapped
    // coordinate means.
    u = std::fmod(u, 1.0f);
    if (u < 0.0f)
        u += 1.0f;
    v = std::fmod(v, 1.0f);
    if (v < 0.0f)
        v += 1.0f;
    // Rounds to the nearest texel: at width 64, u = 0.995 gives 64.18 and so 64, which the check
    // below wraps to column 0.
    int x = static_cast<int>(static_cast<float>(lock.w) * u + 0.5f);
    int y = static_cast<int>(static_cast<float>(lock.h) * v + 0.5f);
    if (x >= lock.w)
        x = 0;
    if (y >= lock.h)
        y = 0;
    const uint8_t* p = lock.data + static_cast<size_t>(y) * lock.pitch + static_cast<size_t>(x) * 2;
    uint32_t t = le_get_u16(p);
    // Four-bit channels are shifted up, not stretched, so the highest value is 240 rather than
    // 255; likewise five-bit ones reach 248.
    if (lock.format == BM_FORMAT_4444)
        out->set(static_cast<uint8_t>(((t >> 8) & 15) << 4), static_cast<uint8_t>(((t >> 4) & 15) << 4),
                 static_cast<uint8_t>((t & 15) << 4), static_cast<uint8_t>(((t >> 12) & 15) << 4));
    else if (lock.format == BM_FORMAT_1555)
        out->set(static_cast<uint8_t>((t >> 7) & 0xF8), static_cast<uint8_t>((t >> 2) & 0xF8),
                 static_cast<uint8_t>((t << 3) & 0xFF), (t & 0x8000) ? 255 : 0);
    else
        out->set(255, 255, 255, 0);
    // The texel has been read by now; the data pointer is good only while the lock lasts.
    gr_direct3d_unlock(&lock);
}

IDirect3DTexture8* gr_direct3d_texture_interface(int bitmap)
{
    gr_preload_bitmap(bitmap);
    d3d_texture_slot* s = slot_of(bitmap);
    // Hands out the first tile's texture without adding a reference, so the pointer is valid only
    // until the slot is freed or rebuilt.
    return s && s->handle == bitmap && s->tile_count > 0 ? s->tiles[0].texture : nullptr;
}

int gr_direct3d_tile_count(int bitmap)
{
    d3d_texture_slot* s = slot_of(bitmap);
    // Answers 0 when the slot now belongs to another bitmap; nothing is created by asking.
    return s && s->handle == bitmap ? s->tile_count : 0;
}

bool gr_direct3d_tile_rect(int bitmap, int tile, int* x, int* y, int* w, int* h)
{
    d3d_texture_slot* s = slot_of(bitmap);
    if (!s || s->handle != bitmap || tile < 0 || tile >= s->tile_count)
        return false;
    // For the 640 x 480 bitmap cut at 256, tile 5 is at x 512, y 256 and measures 128 x 224. On
    // failure the outputs are not written.
    const d3d_texture_tile& t = s->tiles[tile];
    *x = t.x;
    *y = t.y;
    *w = t.w;
    *h = t.h;
    return true;
}

int gr_direct3d_texture_count()
{
    // Counts textures, not bitmaps, so a bitmap cut into six tiles adds six.
    int n = 0;
    for (const d3d_texture_slot& s : g_slots) {
        for (int i = 0; i < s.tile_count; i++)
            n += s.tiles[i].texture ? 1 : 0;
    }
    return n;
}
