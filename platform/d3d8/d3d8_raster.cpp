// The software rasteriser of the stand-in device. Pixel centres lie on integer
// coordinates and the top-left rule decides pixels on an edge, as the interface
// defines them for pre-transformed vertices. Texture coordinates and colours are
// interpolated with perspective correction (through the vertices' 1/w), depth
// linearly in screen space. Depth values are clamped to 0..1 before the test. All
// arithmetic on one triangle depends only on its three vertices, so drawing the same
// vertices again gives bit-identical depth and coverage (multipass drawing relies on
// it).
#include "platform/d3d8/d3d8_internal.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

struct rgba {
    float r, g, b, a;
};

struct vertex {
    float x, y, z, rhw;
    rgba diffuse;
    float fog;  // 0 full fog .. 1 none
    float u[2], v[2];
};

uint32_t read_u32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

float read_f32(const uint8_t* p)
{
    uint32_t bits = read_u32(p);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

rgba unpack_argb(uint32_t c)
{
    constexpr float k = 1.0f / 255.0f;
    return rgba{ static_cast<float>((c >> 16) & 255) * k, static_cast<float>((c >> 8) & 255) * k,
                 static_cast<float>(c & 255) * k, static_cast<float>(c >> 24) * k };
}

vertex fetch(const d3d8_device_state* s, uint32_t index)
{
    const uint8_t* p = s->stream->bytes.data() + static_cast<size_t>(index) * D3D8_VERTEX_SIZE;
    vertex v;
    v.x = read_f32(p);
    v.y = read_f32(p + 4);
    v.z = read_f32(p + 8);
    v.rhw = read_f32(p + 12);
    v.diffuse = unpack_argb(read_u32(p + 16));
    v.fog = static_cast<float>(read_u32(p + 20) >> 24) * (1.0f / 255.0f);
    v.u[0] = read_f32(p + 24);
    v.v[0] = read_f32(p + 28);
    v.u[1] = read_f32(p + 32);
    v.v[1] = read_f32(p + 36);
    if (!(v.rhw > 0.0f) || !std::isfinite(v.rhw))
        v.rhw = 1.0f;  // no perspective for vertices without a usable 1/w
    return v;
}

// 5-, 6- and 4-bit channels expand by repeating their top bits.
constexpr int expand5(uint32_t v) { return static_cast<int>((v << 3) | (v >> 2)); }
constexpr int expand6(uint32_t v) { return static_cast<int>((v << 2) | (v >> 4)); }
constexpr int expand4(uint32_t v) { return static_cast<int>(v * 17); }

// Texel of a level as four bytes r, g, b, a, decoded from its 16-bit layout.
void decode_texel(const IDirect3DSurface8* s, int x, int y, int out[4])
{
    const uint8_t* p = s->pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(s->pitch);
    uint32_t v = static_cast<uint32_t>(p[2 * x] | p[2 * x + 1] << 8);
    switch (s->format) {
    case D3DFMT_R5G6B5:
        out[0] = expand5(v >> 11);
        out[1] = expand6((v >> 5) & 63);
        out[2] = expand5(v & 31);
        out[3] = 255;
        break;
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
        out[0] = expand5((v >> 10) & 31);
        out[1] = expand5((v >> 5) & 31);
        out[2] = expand5(v & 31);
        out[3] = (s->format == D3DFMT_X1R5G5B5 || (v & 0x8000)) ? 255 : 0;
        break;
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4:
        out[0] = expand4((v >> 8) & 15);
        out[1] = expand4((v >> 4) & 15);
        out[2] = expand4(v & 15);
        out[3] = s->format == D3DFMT_X4R4G4B4 ? 255 : expand4(v >> 12);
        break;
    case D3DFMT_A8R3G3B2:
        out[0] = static_cast<int>(((v >> 5) & 7) * 255 / 7);
        out[1] = static_cast<int>(((v >> 2) & 7) * 255 / 7);
        out[2] = static_cast<int>((v & 3) * 85);
        out[3] = static_cast<int>(v >> 8);
        break;
    default:
        out[0] = out[1] = out[2] = 0;
        out[3] = 255;
        break;
    }
}

// The level's texels decoded once (until the next lock) as r | g << 8 | b << 16 | a << 24.
const uint32_t* decoded(const IDirect3DSurface8* cs)
{
    IDirect3DSurface8* s = const_cast<IDirect3DSurface8*>(cs);
    if (!s->decoded_valid) {
        s->decoded.resize(static_cast<size_t>(s->width) * s->height);
        for (uint32_t y = 0; y < s->height; y++) {
            for (uint32_t x = 0; x < s->width; x++) {
                int t[4];
                decode_texel(s, static_cast<int>(x), static_cast<int>(y), t);
                s->decoded[static_cast<size_t>(y) * s->width + x] = static_cast<uint32_t>(
                    t[0] | t[1] << 8 | t[2] << 16 | static_cast<uint32_t>(t[3]) << 24);
            }
        }
        s->decoded_valid = true;
    }
    return s->decoded.data();
}

void texel(const IDirect3DSurface8* s, int x, int y, int out[4])
{
    uint32_t v = decoded(s)[static_cast<size_t>(y) * s->width + static_cast<size_t>(x)];
    out[0] = static_cast<int>(v & 255);
    out[1] = static_cast<int>((v >> 8) & 255);
    out[2] = static_cast<int>((v >> 16) & 255);
    out[3] = static_cast<int>(v >> 24);
}

int address(int i, int size, uint32_t mode)
{
    if (mode == D3DTADDRESS_CLAMP)
        return std::clamp(i, 0, size - 1);
    int r = i % size;
    return r < 0 ? r + size : r;
}

int floor_to_int(float f)
{
    // Coordinates far outside the texture wrap or clamp the same as any value past
    // +-2^24 texels; keep the conversion defined.
    if (!(f > -16777216.0f))
        return -16777216;
    if (!(f < 16777216.0f))
        return 16777216;
    return static_cast<int>(std::floor(f));
}

rgba sample_level(const IDirect3DSurface8* s, float u, float v, bool linear, uint32_t au, uint32_t av)
{
    const int w = static_cast<int>(s->width), h = static_cast<int>(s->height);
    constexpr float k = 1.0f / 255.0f;
    int t[4];
    if (!linear) {
        int x = address(floor_to_int(u * static_cast<float>(w)), w, au);
        int y = address(floor_to_int(v * static_cast<float>(h)), h, av);
        texel(s, x, y, t);
        return rgba{ t[0] * k, t[1] * k, t[2] * k, t[3] * k };
    }
    float fx = u * static_cast<float>(w) - 0.5f;
    float fy = v * static_cast<float>(h) - 0.5f;
    int x0 = floor_to_int(fx), y0 = floor_to_int(fy);
    float ax = fx - std::floor(fx), ay = fy - std::floor(fy);
    if (!(ax >= 0.0f && ax < 1.0f))
        ax = 0.0f;
    if (!(ay >= 0.0f && ay < 1.0f))
        ay = 0.0f;
    int xs[2] = { address(x0, w, au), address(x0 + 1, w, au) };
    int ys[2] = { address(y0, h, av), address(y0 + 1, h, av) };
    float acc[4] = { 0, 0, 0, 0 };
    for (int j = 0; j < 2; j++) {
        for (int i = 0; i < 2; i++) {
            float weight = (i ? ax : 1.0f - ax) * (j ? ay : 1.0f - ay);
            texel(s, xs[i], ys[j], t);
            for (int c = 0; c < 4; c++)
                acc[c] += weight * static_cast<float>(t[c]);
        }
    }
    return rgba{ acc[0] * k, acc[1] * k, acc[2] * k, acc[3] * k };
}

rgba lerp(const rgba& a, const rgba& b, float t)
{
    return rgba{ a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t };
}

// Samples stage `stage`'s texture at (u, v) with the level of detail `lod` (log2 of
// texels per pixel, bias included).
rgba sample(const d3d8_device_state* s, int stage, float u, float v, float lod)
{
    const IDirect3DTexture8* tex = s->textures[stage];
    if (!tex || tex->levels.empty())
        return rgba{ 0.0f, 0.0f, 0.0f, 1.0f };
    const uint32_t* ss = s->stage_states[stage];
    uint32_t au = ss[D3DTSS_ADDRESSU], av = ss[D3DTSS_ADDRESSV];
    if (!(lod > 0.0f))
        return sample_level(tex->levels[0], u, v, ss[D3DTSS_MAGFILTER] == D3DTEXF_LINEAR, au, av);
    bool linear = ss[D3DTSS_MINFILTER] == D3DTEXF_LINEAR;
    uint32_t mip = ss[D3DTSS_MIPFILTER];
    int last = static_cast<int>(tex->levels.size()) - 1;
    if (mip == D3DTEXF_NONE || last == 0)
        return sample_level(tex->levels[0], u, v, linear, au, av);
    float clamped = std::min(lod, static_cast<float>(last));
    if (mip == D3DTEXF_POINT) {
        int level = std::min(last, static_cast<int>(std::floor(clamped + 0.5f)));
        return sample_level(tex->levels[static_cast<size_t>(level)], u, v, linear, au, av);
    }
    int l0 = static_cast<int>(std::floor(clamped));
    int l1 = std::min(last, l0 + 1);
    rgba a = sample_level(tex->levels[static_cast<size_t>(l0)], u, v, linear, au, av);
    if (l1 == l0)
        return a;
    rgba b = sample_level(tex->levels[static_cast<size_t>(l1)], u, v, linear, au, av);
    return lerp(a, b, clamped - static_cast<float>(l0));
}

float clamp01(float f)
{
    return f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f);
}

float combine(uint32_t op, float a, float b)
{
    switch (op) {
    case D3DTOP_SELECTARG1:
        return a;
    case D3DTOP_SELECTARG2:
        return b;
    case D3DTOP_MODULATE:
        return a * b;
    case D3DTOP_MODULATE2X:
        return clamp01(2.0f * a * b);
    case D3DTOP_ADD:
        return clamp01(a + b);
    case D3DTOP_ADDSIGNED:
        return clamp01(a + b - 0.5f);
    default:
        return a;
    }
}

const rgba& argument(uint32_t arg, const rgba& tex, const rgba& diffuse, const rgba& current)
{
    switch (arg & 15) {
    case D3DTA_TEXTURE:
        return tex;
    case D3DTA_DIFFUSE:
        return diffuse;
    default:
        return current;
    }
}

// The two-stage combiner.
rgba combine_stages(const d3d8_device_state* s, const rgba& diffuse, const rgba tex[2])
{
    rgba current = diffuse;
    for (int stage = 0; stage < D3D8_MAX_STAGES; stage++) {
        const uint32_t* ss = s->stage_states[stage];
        uint32_t cop = ss[D3DTSS_COLOROP];
        if (cop == D3DTOP_DISABLE)
            break;
        rgba out = current;
        const rgba& c1 = argument(ss[D3DTSS_COLORARG1], tex[stage], diffuse, current);
        const rgba& c2 = argument(ss[D3DTSS_COLORARG2], tex[stage], diffuse, current);
        out.r = combine(cop, c1.r, c2.r);
        out.g = combine(cop, c1.g, c2.g);
        out.b = combine(cop, c1.b, c2.b);
        uint32_t aop = ss[D3DTSS_ALPHAOP];
        if (aop != D3DTOP_DISABLE) {
            const rgba& a1 = argument(ss[D3DTSS_ALPHAARG1], tex[stage], diffuse, current);
            const rgba& a2 = argument(ss[D3DTSS_ALPHAARG2], tex[stage], diffuse, current);
            out.a = combine(aop, a1.a, a2.a);
        }
        current = out;
    }
    return current;
}

bool compare(uint32_t func, float a, float b)
{
    switch (func) {
    case D3DCMP_NEVER:
        return false;
    case D3DCMP_LESS:
        return a < b;
    case D3DCMP_EQUAL:
        return a == b;
    case D3DCMP_LESSEQUAL:
        return a <= b;
    case D3DCMP_GREATER:
        return a > b;
    case D3DCMP_NOTEQUAL:
        return a != b;
    case D3DCMP_GREATEREQUAL:
        return a >= b;
    default:
        return true;
    }
}

bool compare_int(uint32_t func, int a, int b)
{
    return compare(func, static_cast<float>(a), static_cast<float>(b));
}

rgba blend_factor(uint32_t f, const rgba& src, const rgba& dst)
{
    switch (f) {
    case D3DBLEND_ZERO:
        return rgba{ 0, 0, 0, 0 };
    case D3DBLEND_ONE:
        return rgba{ 1, 1, 1, 1 };
    case D3DBLEND_SRCCOLOR:
        return src;
    case D3DBLEND_INVSRCCOLOR:
        return rgba{ 1 - src.r, 1 - src.g, 1 - src.b, 1 - src.a };
    case D3DBLEND_SRCALPHA:
    case D3DBLEND_BOTHSRCALPHA:
        return rgba{ src.a, src.a, src.a, src.a };
    case D3DBLEND_INVSRCALPHA:
        return rgba{ 1 - src.a, 1 - src.a, 1 - src.a, 1 - src.a };
    case D3DBLEND_DESTALPHA:
        return rgba{ dst.a, dst.a, dst.a, dst.a };
    case D3DBLEND_INVDESTALPHA:
        return rgba{ 1 - dst.a, 1 - dst.a, 1 - dst.a, 1 - dst.a };
    case D3DBLEND_DESTCOLOR:
        return dst;
    case D3DBLEND_INVDESTCOLOR:
        return rgba{ 1 - dst.r, 1 - dst.g, 1 - dst.b, 1 - dst.a };
    default:
        return rgba{ 1, 1, 1, 1 };
    }
}

int to_byte(float f)
{
    return static_cast<int>(clamp01(f) * 255.0f + 0.5f);
}

rgba read_pixel(const IDirect3DSurface8* bb, size_t offset)
{
    constexpr float k = 1.0f / 255.0f;
    const uint8_t* p = bb->pixels.data() + offset;
    if (bb->format == D3DFMT_R5G6B5) {
        uint32_t v = static_cast<uint32_t>(p[0] | p[1] << 8);
        return rgba{ expand5(v >> 11) * k, expand6((v >> 5) & 63) * k, expand5(v & 31) * k, 1.0f };
    }
    if (bb->format == D3DFMT_X1R5G5B5) {
        uint32_t v = static_cast<uint32_t>(p[0] | p[1] << 8);
        return rgba{ expand5((v >> 10) & 31) * k, expand5((v >> 5) & 31) * k, expand5(v & 31) * k, 1.0f };
    }
    float a = bb->format == D3DFMT_A8R8G8B8 ? p[3] * k : 1.0f;
    return rgba{ p[2] * k, p[1] * k, p[0] * k, a };
}

// Drawn 16-bit pixels keep the top bits of each channel's byte; a clear takes the
// nearest level of each channel.
void write_pixel(IDirect3DSurface8* bb, size_t offset, const rgba& c, bool round = false)
{
    uint8_t* p = bb->pixels.data() + offset;
    int r = to_byte(c.r), g = to_byte(c.g), b = to_byte(c.b), a = to_byte(c.a);
    auto level = [round](float f, int levels) {
        if (!round)
            return static_cast<uint32_t>(to_byte(f)) >> (levels == 63 ? 2 : 3);
        return static_cast<uint32_t>(clamp01(f) * static_cast<float>(levels) + 0.5f);
    };
    if (bb->format == D3DFMT_R5G6B5) {
        uint32_t v = level(c.r, 31) << 11 | level(c.g, 63) << 5 | level(c.b, 31);
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
    } else if (bb->format == D3DFMT_X1R5G5B5) {
        uint32_t v = 0x8000 | level(c.r, 31) << 10 | level(c.g, 31) << 5 | level(c.b, 31);
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
    } else {
        p[0] = static_cast<uint8_t>(b);
        p[1] = static_cast<uint8_t>(g);
        p[2] = static_cast<uint8_t>(r);
        p[3] = static_cast<uint8_t>(bb->format == D3DFMT_A8R8G8B8 ? a : 255);
    }
}

// The pixel pipeline after interpolation: texturing, combining, specular fog,
// alpha test, depth test, blending and the writes.
struct pixel_in {
    float z;
    rgba diffuse;
    float fog;
    float u[2], v[2];
    float lod[2];
};

struct pipeline {
    d3d8_device_state* s;
    IDirect3DSurface8* bb;
    int bytes;
    bool z_test, z_write, alpha_test, blend, fog;
    uint32_t zfunc, alphafunc, src_blend, dst_blend;
    int alpha_ref;
    rgba fog_color;
    bool stage_on[2];
    int coord_set[2];

    explicit pipeline(d3d8_device_state* st) : s(st), bb(st->back_buffer)
    {
        const uint32_t* rs = s->render_states;
        bytes = d3d8_format_bytes(bb->format);
        z_test = rs[D3DRS_ZENABLE] != D3DZB_FALSE;
        z_write = z_test && rs[D3DRS_ZWRITEENABLE] != 0;
        zfunc = rs[D3DRS_ZFUNC];
        alpha_test = rs[D3DRS_ALPHATESTENABLE] != 0;
        alphafunc = rs[D3DRS_ALPHAFUNC];
        alpha_ref = static_cast<int>(rs[D3DRS_ALPHAREF] & 255);
        blend = rs[D3DRS_ALPHABLENDENABLE] != 0;
        src_blend = rs[D3DRS_SRCBLEND];
        dst_blend = rs[D3DRS_DESTBLEND];
        if (src_blend == D3DBLEND_BOTHSRCALPHA) {
            src_blend = D3DBLEND_SRCALPHA;
            dst_blend = D3DBLEND_INVSRCALPHA;
        }
        // Pre-transformed vertices carry their fog factor in the specular alpha.
        fog = rs[D3DRS_FOGENABLE] != 0 && rs[D3DRS_FOGTABLEMODE] == D3DFOG_NONE;
        fog_color = unpack_argb(rs[D3DRS_FOGCOLOR]);
        bool earlier_on = true;
        for (int i = 0; i < D3D8_MAX_STAGES; i++) {
            stage_on[i] = earlier_on && s->stage_states[i][D3DTSS_COLOROP] != D3DTOP_DISABLE;
            earlier_on = stage_on[i];
            coord_set[i] = (s->stage_states[i][D3DTSS_TEXCOORDINDEX] & 1) ? 1 : 0;
        }
    }

    void shade(int x, int y, const pixel_in& in)
    {
        size_t index = static_cast<size_t>(y) * s->width + static_cast<size_t>(x);
        float z = clamp01(in.z);
        if (z_test && !compare(zfunc, z, s->depth[index]))
            return;
        rgba tex[2] = { { 0, 0, 0, 1 }, { 0, 0, 0, 1 } };
        for (int i = 0; i < D3D8_MAX_STAGES; i++) {
            if (stage_on[i])
                tex[i] = sample(s, i, in.u[coord_set[i]], in.v[coord_set[i]], in.lod[i]);
        }
        rgba c = combine_stages(s, in.diffuse, tex);
        if (alpha_test && !compare_int(alphafunc, to_byte(c.a), alpha_ref))
            return;
        if (fog) {
            float f = clamp01(in.fog);
            c.r = c.r * f + fog_color.r * (1.0f - f);
            c.g = c.g * f + fog_color.g * (1.0f - f);
            c.b = c.b * f + fog_color.b * (1.0f - f);
        }
        size_t offset = static_cast<size_t>(y) * static_cast<size_t>(bb->pitch) + static_cast<size_t>(x) * bytes;
        if (blend) {
            rgba d = read_pixel(bb, offset);
            rgba fs = blend_factor(src_blend, c, d);
            rgba fd = blend_factor(dst_blend, c, d);
            c = rgba{ c.r * fs.r + d.r * fd.r, c.g * fs.g + d.g * fd.g, c.b * fs.b + d.b * fd.b,
                      c.a * fs.a + d.a * fd.a };
        }
        write_pixel(bb, offset, c);
        if (z_write)
            s->depth[index] = z;
        s->pixels++;
    }
};

// Scissor rectangle: the viewport within the back buffer.
void scissor(const d3d8_device_state* s, int* x0, int* y0, int* x1, int* y1)
{
    *x0 = static_cast<int>(s->viewport.X);
    *y0 = static_cast<int>(s->viewport.Y);
    *x1 = std::min(static_cast<int>(s->viewport.X + s->viewport.Width), static_cast<int>(s->width));
    *y1 = std::min(static_cast<int>(s->viewport.Y + s->viewport.Height), static_cast<int>(s->height));
}

float texture_lod(const d3d8_device_state* s, int stage, float dudx, float dvdx, float dudy, float dvdy)
{
    const IDirect3DTexture8* tex = s->textures[stage];
    if (!tex || tex->levels.empty())
        return 0.0f;
    float w = static_cast<float>(tex->levels[0]->width), h = static_cast<float>(tex->levels[0]->height);
    float ax = dudx * w, bx = dvdx * h, ay = dudy * w, by = dvdy * h;
    float rho = std::max(ax * ax + bx * bx, ay * ay + by * by);
    if (!(rho > 0.0f))
        return -100.0f;
    float bias;
    uint32_t bits = s->stage_states[stage][D3DTSS_MIPMAPLODBIAS];
    std::memcpy(&bias, &bits, 4);
    if (!std::isfinite(bias))
        bias = 0.0f;
    return 0.5f * std::log2(rho) + bias;
}

void draw_triangle(d3d8_device_state* s, pipeline& p, vertex v0, vertex v1, vertex v2)
{
    double area = (static_cast<double>(v1.x) - v0.x) * (static_cast<double>(v2.y) - v0.y) -
                  (static_cast<double>(v2.x) - v0.x) * (static_cast<double>(v1.y) - v0.y);
    if (!(area != 0.0) || !std::isfinite(area))
        return;
    uint32_t cull = s->render_states[D3DRS_CULLMODE];
    if ((cull == D3DCULL_CCW && area < 0.0) || (cull == D3DCULL_CW && area > 0.0))
        return;
    if (area < 0.0) {
        std::swap(v1, v2);
        area = -area;
    }
    const vertex* v[3] = { &v0, &v1, &v2 };
    int sx0, sy0, sx1, sy1;
    scissor(s, &sx0, &sy0, &sx1, &sy1);
    double minx = std::min({ v0.x, v1.x, v2.x }), maxx = std::max({ v0.x, v1.x, v2.x });
    double miny = std::min({ v0.y, v1.y, v2.y }), maxy = std::max({ v0.y, v1.y, v2.y });
    int x0 = std::max(sx0, static_cast<int>(std::max(-1.0e9, std::ceil(minx))));
    int x1 = std::min(sx1 - 1, static_cast<int>(std::min(1.0e9, std::floor(maxx))));
    int y0 = std::max(sy0, static_cast<int>(std::max(-1.0e9, std::ceil(miny))));
    int y1 = std::min(sy1 - 1, static_cast<int>(std::min(1.0e9, std::floor(maxy))));
    if (x0 > x1 || y0 > y1)
        return;

    // Edge i runs from vertex i+1 to vertex i+2 and weighs vertex i.
    double ea[3], eb[3], ec[3];
    bool top_left[3];
    for (int i = 0; i < 3; i++) {
        const vertex& a = *v[(i + 1) % 3];
        const vertex& b = *v[(i + 2) % 3];
        double dx = static_cast<double>(b.x) - a.x, dy = static_cast<double>(b.y) - a.y;
        // E(p) = dx * (p.y - a.y) - dy * (p.x - a.x)
        ea[i] = -dy;
        eb[i] = dx;
        ec[i] = dy * a.x - dx * a.y;
        top_left[i] = (dy == 0.0 && dx > 0.0) || dy < 0.0;
    }
    // Gradients of the barycentric weights.
    double inv_area = 1.0 / area;
    double lx[3], ly[3];
    for (int i = 0; i < 3; i++) {
        lx[i] = ea[i] * inv_area;
        ly[i] = eb[i] * inv_area;
    }
    // Perspective-correct attributes: interpolate a * rhw and rhw.
    float wq[3] = { v0.rhw, v1.rhw, v2.rhw };
    double dqdx = 0, dqdy = 0;
    for (int i = 0; i < 3; i++) {
        dqdx += lx[i] * wq[i];
        dqdy += ly[i] * wq[i];
    }
    double du_dx[2] = {}, du_dy[2] = {}, dv_dx[2] = {}, dv_dy[2] = {};
    for (int t = 0; t < 2; t++) {
        for (int i = 0; i < 3; i++) {
            du_dx[t] += lx[i] * v[i]->u[t] * wq[i];
            du_dy[t] += ly[i] * v[i]->u[t] * wq[i];
            dv_dx[t] += lx[i] * v[i]->v[t] * wq[i];
            dv_dy[t] += ly[i] * v[i]->v[t] * wq[i];
        }
    }
    // The level of detail matters only where it can change the sample: several levels
    // with mip filtering, or minification and magnification filters that differ.
    bool needs_lod[2];
    for (int i = 0; i < 2; i++) {
        const IDirect3DTexture8* t = s->textures[i];
        const uint32_t* ss = s->stage_states[i];
        needs_lod[i] = p.stage_on[i] && t &&
                       ((t->levels.size() > 1 && ss[D3DTSS_MIPFILTER] != D3DTEXF_NONE) ||
                        ss[D3DTSS_MINFILTER] != ss[D3DTSS_MAGFILTER]);
    }

    for (int y = y0; y <= y1; y++) {
        for (int x = x0; x <= x1; x++) {
            double e[3];
            bool inside = true;
            for (int i = 0; i < 3; i++) {
                e[i] = ea[i] * x + eb[i] * y + ec[i];
                if (e[i] < 0.0 || (e[i] == 0.0 && !top_left[i])) {
                    inside = false;
                    break;
                }
            }
            if (!inside)
                continue;
            double l[3] = { e[0] * inv_area, e[1] * inv_area, e[2] * inv_area };
            double q = l[0] * wq[0] + l[1] * wq[1] + l[2] * wq[2];
            double inv_q = 1.0 / q;
            double pw[3] = { l[0] * wq[0] * inv_q, l[1] * wq[1] * inv_q, l[2] * wq[2] * inv_q };
            pixel_in in;
            in.z = static_cast<float>(l[0] * v0.z + l[1] * v1.z + l[2] * v2.z);
            in.diffuse.r = static_cast<float>(pw[0] * v0.diffuse.r + pw[1] * v1.diffuse.r + pw[2] * v2.diffuse.r);
            in.diffuse.g = static_cast<float>(pw[0] * v0.diffuse.g + pw[1] * v1.diffuse.g + pw[2] * v2.diffuse.g);
            in.diffuse.b = static_cast<float>(pw[0] * v0.diffuse.b + pw[1] * v1.diffuse.b + pw[2] * v2.diffuse.b);
            in.diffuse.a = static_cast<float>(pw[0] * v0.diffuse.a + pw[1] * v1.diffuse.a + pw[2] * v2.diffuse.a);
            in.fog = static_cast<float>(pw[0] * v0.fog + pw[1] * v1.fog + pw[2] * v2.fog);
            for (int t = 0; t < 2; t++) {
                double nu = l[0] * v0.u[t] * wq[0] + l[1] * v1.u[t] * wq[1] + l[2] * v2.u[t] * wq[2];
                double nv = l[0] * v0.v[t] * wq[0] + l[1] * v1.v[t] * wq[1] + l[2] * v2.v[t] * wq[2];
                in.u[t] = static_cast<float>(nu * inv_q);
                in.v[t] = static_cast<float>(nv * inv_q);
            }
            for (int stage = 0; stage < 2; stage++) {
                in.lod[stage] = 0.0f;
                if (!needs_lod[stage])
                    continue;
                int t = p.coord_set[stage];
                double nu = in.u[t] * q, nv = in.v[t] * q, q2 = q * q;
                float dudx = static_cast<float>((du_dx[t] * q - nu * dqdx) / q2);
                float dudy = static_cast<float>((du_dy[t] * q - nu * dqdy) / q2);
                float dvdx = static_cast<float>((dv_dx[t] * q - nv * dqdx) / q2);
                float dvdy = static_cast<float>((dv_dy[t] * q - nv * dqdy) / q2);
                in.lod[stage] = texture_lod(s, stage, dudx, dvdx, dudy, dvdy);
            }
            p.shade(x, y, in);
        }
    }
}

// Lines light the pixels whose centres they pass along their major axis, from the
// end with the smaller coordinate on that axis up to, not including, the other end:
// pixel c is lit when start <= c + 0.5 < end + 0.5 in the half-open sense
// floor(start + 0.5) <= c < floor(end + 0.5).
void draw_line(d3d8_device_state* s, pipeline& p, vertex a, vertex b)
{
    float dx = b.x - a.x, dy = b.y - a.y;
    if (!std::isfinite(dx) || !std::isfinite(dy))
        return;
    bool x_major = std::fabs(dx) >= std::fabs(dy);
    if ((x_major ? dx : dy) < 0.0f) {
        std::swap(a, b);
        dx = -dx;
        dy = -dy;
    }
    float start = x_major ? a.x : a.y, end = x_major ? b.x : b.y;
    if (!(end > start))
        return;
    int sx0, sy0, sx1, sy1;
    scissor(s, &sx0, &sy0, &sx1, &sy1);
    int lo = x_major ? sx0 : sy0, hi = x_major ? sx1 : sy1;
    int c0 = static_cast<int>(std::max(static_cast<float>(lo), std::floor(start + 0.5f)));
    int c1 = static_cast<int>(std::min(static_cast<float>(hi), std::floor(end + 0.5f)));
    for (int c = c0; c < c1; c++) {
        float t = clamp01((static_cast<float>(c) - start) / (end - start));
        float minor = x_major ? a.y + dy * t : a.x + dx * t;
        int m = static_cast<int>(std::floor(std::clamp(minor, -1.0e9f, 1.0e9f) + 0.5f));
        int x = x_major ? c : m, y = x_major ? m : c;
        if (x < sx0 || x >= sx1 || y < sy0 || y >= sy1)
            continue;
        float qa = (1.0f - t) * a.rhw, qb = t * b.rhw, q = qa + qb;
        float wa = qa / q, wb = qb / q;
        pixel_in in;
        in.z = a.z + (b.z - a.z) * t;
        in.diffuse = rgba{ a.diffuse.r * wa + b.diffuse.r * wb, a.diffuse.g * wa + b.diffuse.g * wb,
                           a.diffuse.b * wa + b.diffuse.b * wb, a.diffuse.a * wa + b.diffuse.a * wb };
        in.fog = a.fog * wa + b.fog * wb;
        for (int k = 0; k < 2; k++) {
            in.u[k] = a.u[k] * wa + b.u[k] * wb;
            in.v[k] = a.v[k] * wa + b.v[k] * wb;
            in.lod[k] = 0.0f;
        }
        p.shade(x, y, in);
    }
}

} // namespace

void d3d8_default_states(d3d8_device_state* s)
{
    std::memset(s->render_states, 0, sizeof s->render_states);
    std::memset(s->stage_states, 0, sizeof s->stage_states);
    uint32_t* rs = s->render_states;
    rs[D3DRS_ZENABLE] = D3DZB_TRUE;
    rs[D3DRS_ZWRITEENABLE] = 1;
    rs[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
    rs[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
    rs[D3DRS_SRCBLEND] = D3DBLEND_ONE;
    rs[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
    rs[D3DRS_CULLMODE] = D3DCULL_CCW;
    rs[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
    rs[D3DRS_CLIPPING] = 1;
    for (int i = 0; i < D3D8_MAX_STAGES; i++) {
        uint32_t* ss = s->stage_states[i];
        ss[D3DTSS_COLOROP] = i == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
        ss[D3DTSS_ALPHAOP] = i == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
        ss[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
        ss[D3DTSS_COLORARG2] = D3DTA_CURRENT;
        ss[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
        ss[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
        ss[D3DTSS_TEXCOORDINDEX] = static_cast<uint32_t>(i);
        ss[D3DTSS_ADDRESSU] = D3DTADDRESS_WRAP;
        ss[D3DTSS_ADDRESSV] = D3DTADDRESS_WRAP;
        ss[D3DTSS_MAGFILTER] = D3DTEXF_POINT;
        ss[D3DTSS_MINFILTER] = D3DTEXF_POINT;
        ss[D3DTSS_MIPFILTER] = D3DTEXF_NONE;
    }
}

void d3d8_raster_clear(d3d8_device_state* s, const D3DRECT& r, uint32_t flags, D3DCOLOR color, float z)
{
    int x0 = std::max(0, r.x1), y0 = std::max(0, r.y1);
    int x1 = std::min(static_cast<int>(s->width), r.x2), y1 = std::min(static_cast<int>(s->height), r.y2);
    IDirect3DSurface8* bb = s->back_buffer;
    int bytes = d3d8_format_bytes(bb->format);
    rgba c = unpack_argb(color);
    for (int y = y0; y < y1; y++) {
        for (int x = x0; x < x1; x++) {
            if (flags & D3DCLEAR_TARGET)
                write_pixel(bb, static_cast<size_t>(y) * bb->pitch + static_cast<size_t>(x) * bytes, c, true);
            if (flags & D3DCLEAR_ZBUFFER)
                s->depth[static_cast<size_t>(y) * s->width + static_cast<size_t>(x)] = clamp01(z);
        }
    }
}

void d3d8_raster_draw(d3d8_device_state* s, D3DPRIMITIVETYPE type, uint32_t start_index, uint32_t primitive_count)
{
    pipeline p(s);
    const uint8_t* ib = s->indices->bytes.data();
    auto index = [&](uint32_t i) {
        return static_cast<uint32_t>(ib[2 * i] | ib[2 * i + 1] << 8) + s->base_vertex;
    };
    if (type == D3DPT_TRIANGLELIST) {
        for (uint32_t t = 0; t < primitive_count; t++) {
            uint32_t i = start_index + 3 * t;
            draw_triangle(s, p, fetch(s, index(i)), fetch(s, index(i + 1)), fetch(s, index(i + 2)));
        }
    } else {
        for (uint32_t t = 0; t < primitive_count; t++) {
            uint32_t i = start_index + 2 * t;
            draw_line(s, p, fetch(s, index(i)), fetch(s, index(i + 1)));
        }
    }
}
