// The software rasteriser of the stand-in device. Pixel centres lie on integer
// coordinates and the top-left rule decides pixels on an edge, as the interface
// defines them for pre-transformed vertices. Texture coordinates and colours are
// interpolated with perspective correction (through the vertices' 1/w), depth
// linearly in screen space. Depth values are clamped to 0..1 before the test. All
// arithmetic on one triangle depends only on its three vertices, so drawing the same
// vertices again gives bit-identical depth and coverage (multipass drawing relies on
// it).
//
// Speed: every state is resolved once per draw into a row function chosen from a few
// instantiations (depth test, back-buffer size, blend, sampler); each row's span comes
// from the edge crossings, settled with the exact edge test, one row ahead so that its
// depth and colour are fetched into the cache while the row before is drawn;
// attributes are planes evaluated from the row's first pixel; colours go through SSE2
// four channels at a time, and textured draws four pixels at a time with the same
// per-lane arithmetic (one stage sampled at its first level, wrapped on sides that are
// powers of two or clamped, in a path of its own; any stages, each lane on its own mip
// level, in another), each texel loaded as four floats. Vertices shared by
// neighbouring triangles are read once while they stay in a small cache.
#include "platform/d3d8/d3d8_internal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include <emmintrin.h>

// The quad helpers are forced inline so that each row function keeps its lanes in
// registers. Under the sanitizers that copies every check into every instantiation and
// the file took minutes to compile; there the compiler decides what to inline.
#if defined(__SANITIZE_ADDRESS__)
#define D3D8_QUAD_INLINE inline
#define D3D8_LAMBDA_INLINE
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define D3D8_QUAD_INLINE inline
#define D3D8_LAMBDA_INLINE
#endif
#endif
#ifndef D3D8_QUAD_INLINE
#define D3D8_QUAD_INLINE [[gnu::always_inline]] inline
#define D3D8_LAMBDA_INLINE __attribute__((always_inline))
#endif

namespace {

bool one_pixel_only = false;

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

// Screen positions snap to a grid of 1/256 pixel before they are rasterised, as a
// card's fixed-point set-up does: an edge that clipping left a few millionths off a
// pixel centre falls on it and the fill rule decides, not the rounding error.
float snap(float f)
{
    // The nearest integer of f * 256, ties to even as nearbyint rounds them: below 2^23
    // adding and taking away 2^23 rounds the fraction away, the sign is put back (a
    // zero keeps it); anything larger, infinite or not a number is taken as it is.
    const float x = f * 256.0f;
    const float a = std::fabs(x);
    const float r = a < 8388608.0f ? std::copysign((a + 8388608.0f) - 8388608.0f, x) : x;
    return r * (1.0f / 256.0f);
}

vertex fetch(const d3d8_device_state* s, uint32_t index)
{
    const uint8_t* p = s->stream->bytes.data() + static_cast<size_t>(index) * D3D8_VERTEX_SIZE;
    vertex v;
    v.x = snap(read_f32(p));
    v.y = snap(read_f32(p + 4));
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

// The level's texels decoded once (until the next lock) as r | g << 8 | b << 16 | a << 24,
// and the same as four floats r, g, b, a for the four-pixel sampler (one load a texel).
const IDirect3DSurface8* decoded(const IDirect3DSurface8* cs)
{
    IDirect3DSurface8* s = const_cast<IDirect3DSurface8*>(cs);
    if (!s->decoded_valid) {
        const size_t n = static_cast<size_t>(s->width) * s->height;
        s->decoded.resize(n);
        s->decoded_floats.resize(4 * n);
        for (uint32_t y = 0; y < s->height; y++) {
            for (uint32_t x = 0; x < s->width; x++) {
                int t[4];
                decode_texel(s, static_cast<int>(x), static_cast<int>(y), t);
                const size_t i = static_cast<size_t>(y) * s->width + x;
                s->decoded[i] = static_cast<uint32_t>(t[0] | t[1] << 8 | t[2] << 16 | static_cast<uint32_t>(t[3]) << 24);
                for (int c = 0; c < 4; c++)
                    s->decoded_floats[4 * i + static_cast<size_t>(c)] = static_cast<float>(t[c]);
            }
        }
        s->decoded_valid = true;
    }
    return s;
}

// Colours travel through the pipeline as four floats r, g, b, a in one SSE2 register;
// every operation below is the same IEEE single-precision arithmetic, channel by
// channel, that a scalar pipeline would do.
using vec = __m128;

vec splat(float f)
{
    return _mm_set1_ps(f);
}

vec clamp01(vec x)
{
    // A not-a-number channel becomes 0 (max answers its second operand then).
    return _mm_min_ps(_mm_max_ps(x, _mm_setzero_ps()), _mm_set1_ps(1.0f));
}

float clamp01(float f)
{
    return f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f);
}

float lane(vec x, int i)
{
    alignas(16) float f[4];
    _mm_store_ps(f, x);
    return f[i];
}

// Alpha of b into the alpha channel of a.
vec with_alpha_of(vec a, vec b)
{
    const __m128 rgb = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
    return _mm_or_ps(_mm_and_ps(rgb, a), _mm_andnot_ps(rgb, b));
}

vec splat_alpha(vec x)
{
    return _mm_shuffle_ps(x, x, _MM_SHUFFLE(3, 3, 3, 3));
}

vec to_vec(const rgba& c)
{
    return _mm_setr_ps(c.r, c.g, c.b, c.a);
}

// Four bytes (lowest first) as four floats 0..255.
vec bytes_to_vec(uint32_t v)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i x = _mm_cvtsi32_si128(static_cast<int>(v));
    return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(x, zero), zero));
}

// Each channel clamped to 0..1 and turned into a byte with rounding, packed lowest
// channel first.
uint32_t to_bytes(vec c)
{
    __m128i i = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(clamp01(c), splat(255.0f)), splat(0.5f)));
    i = _mm_packs_epi32(i, i);
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(i, i)));
}

int to_byte(float f)
{
    return static_cast<int>(clamp01(f) * 255.0f + 0.5f);
}

int floor_to_int(float f)
{
    // Coordinates far outside the texture wrap or clamp the same as any value past
    // +-2^24 texels; keep the conversion defined.
    if (!(f > -16777216.0f))
        return -16777216;
    if (!(f < 16777216.0f))
        return 16777216;
    int i = static_cast<int>(f);
    return i - (static_cast<float>(i) > f ? 1 : 0);
}

// One texture level as the sampler sees it: the decoded texels and whether each side
// is a power of two (wrapping is then a mask).
struct level_view {
    const uint32_t* texels = nullptr;
    const float* texel_floats = nullptr;  // r, g, b, a of each texel
    int w = 0, h = 0;
    float fw = 0.0f, fh = 0.0f;
    bool w_pow2 = false, h_pow2 = false;
    int w_shift = 0;  // log2 of the width when it is a power of two
};

int address(int i, int size, bool pow2, bool clamp)
{
    if (clamp)
        return i < 0 ? 0 : (i >= size ? size - 1 : i);
    if (pow2)
        return i & (size - 1);
    int r = i % size;
    return r < 0 ? r + size : r;
}

template <bool Linear, bool Clamp = false>
vec sample_wrapped(const level_view& l, float u, float v);

vec sample_level(const level_view& l, float u, float v, bool linear, bool clamp_u, bool clamp_v)
{
    if (clamp_u && clamp_v)
        return linear ? sample_wrapped<true, true>(l, u, v) : sample_wrapped<false, true>(l, u, v);
    if (l.w_pow2 && l.h_pow2 && !clamp_u && !clamp_v)
        return linear ? sample_wrapped<true>(l, u, v) : sample_wrapped<false>(l, u, v);
    const vec k = splat(1.0f / 255.0f);
    if (!linear) {
        int x = address(floor_to_int(u * l.fw), l.w, l.w_pow2, clamp_u);
        int y = address(floor_to_int(v * l.fh), l.h, l.h_pow2, clamp_v);
        return _mm_mul_ps(bytes_to_vec(l.texels[static_cast<size_t>(y) * static_cast<size_t>(l.w) + x]), k);
    }
    float fx = u * l.fw - 0.5f;
    float fy = v * l.fh - 0.5f;
    int x0 = floor_to_int(fx), y0 = floor_to_int(fy);
    float ax = fx - static_cast<float>(x0), ay = fy - static_cast<float>(y0);
    if (!(ax >= 0.0f && ax < 1.0f))
        ax = 0.0f;
    if (!(ay >= 0.0f && ay < 1.0f))
        ay = 0.0f;
    size_t xa = static_cast<size_t>(address(x0, l.w, l.w_pow2, clamp_u));
    size_t xb = static_cast<size_t>(address(x0 + 1, l.w, l.w_pow2, clamp_u));
    const uint32_t* ra = l.texels + static_cast<size_t>(address(y0, l.h, l.h_pow2, clamp_v)) * l.w;
    const uint32_t* rb = l.texels + static_cast<size_t>(address(y0 + 1, l.h, l.h_pow2, clamp_v)) * l.w;
    vec acc = _mm_mul_ps(splat((1.0f - ax) * (1.0f - ay)), bytes_to_vec(ra[xa]));
    acc = _mm_add_ps(acc, _mm_mul_ps(splat(ax * (1.0f - ay)), bytes_to_vec(ra[xb])));
    acc = _mm_add_ps(acc, _mm_mul_ps(splat((1.0f - ax) * ay), bytes_to_vec(rb[xa])));
    acc = _mm_add_ps(acc, _mm_mul_ps(splat(ax * ay), bytes_to_vec(rb[xb])));
    return _mm_mul_ps(acc, k);
}

// The sampler's hot cases with u and v side by side: one level whose sides are
// powers of two, wrapped in both directions, or of any size clamped in both. Same
// arithmetic as the general case of sample_level.
template <bool Linear, bool Clamp>
vec sample_wrapped(const level_view& l, float u, float v)
{
    const vec limit = splat(16777216.0f);
    vec f = _mm_mul_ps(_mm_setr_ps(u, v, 0.0f, 0.0f), _mm_setr_ps(l.fw, l.fh, 0.0f, 0.0f));
    if (Linear)
        f = _mm_sub_ps(f, splat(0.5f));
    // Past +-2^24 (or not a number) the coordinate is taken as +-2^24, as floor_to_int does.
    f = _mm_min_ps(_mm_max_ps(f, _mm_sub_ps(_mm_setzero_ps(), limit)), limit);
    __m128i i = _mm_cvttps_epi32(f);
    i = _mm_add_epi32(i, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(i), f)));  // floor
    int x0 = _mm_cvtsi128_si32(i), y0 = _mm_cvtsi128_si32(_mm_shuffle_epi32(i, _MM_SHUFFLE(1, 1, 1, 1)));
    const int wm = l.w - 1, hm = l.h - 1;
    // A texel index on the level: wrapped by mask, or clamped to the edge.
    auto column = [wm](int i) { return Clamp ? (i < 0 ? 0 : (i > wm ? wm : i)) : (i & wm); };
    auto row = [hm](int i) { return Clamp ? (i < 0 ? 0 : (i > hm ? hm : i)) : (i & hm); };
    const vec k = splat(1.0f / 255.0f);
    if (!Linear)
        return _mm_mul_ps(bytes_to_vec(l.texels[static_cast<size_t>(row(y0)) * static_cast<size_t>(l.w) + column(x0)]), k);
    vec frac = _mm_sub_ps(f, _mm_cvtepi32_ps(i));
    frac = _mm_and_ps(frac, _mm_and_ps(_mm_cmpge_ps(frac, _mm_setzero_ps()), _mm_cmplt_ps(frac, splat(1.0f))));
    alignas(16) float a[4];
    _mm_store_ps(a, frac);
    const float ax = a[0], ay = a[1];
    size_t xa = static_cast<size_t>(column(x0)), xb = static_cast<size_t>(column(x0 + 1));
    const uint32_t* ra = l.texels + static_cast<size_t>(row(y0)) * static_cast<size_t>(l.w);
    const uint32_t* rb = l.texels + static_cast<size_t>(row(y0 + 1)) * static_cast<size_t>(l.w);
    vec acc = _mm_mul_ps(splat((1.0f - ax) * (1.0f - ay)), bytes_to_vec(ra[xa]));
    acc = _mm_add_ps(acc, _mm_mul_ps(splat(ax * (1.0f - ay)), bytes_to_vec(ra[xb])));
    acc = _mm_add_ps(acc, _mm_mul_ps(splat((1.0f - ax) * ay), bytes_to_vec(rb[xa])));
    acc = _mm_add_ps(acc, _mm_mul_ps(splat(ax * ay), bytes_to_vec(rb[xb])));
    return _mm_mul_ps(acc, k);
}

// One texture stage with its states resolved for a draw.
constexpr int MAX_LEVELS = 33;  // 1 + log2 of the largest 32-bit size

struct stage_view {
    bool on = false;
    int coord = 0;
    int levels = 0;  // 0: no texture
    level_view level[MAX_LEVELS];
    bool mag_linear = false, min_linear = false, clamp_u = false, clamp_v = false;
    uint32_t mip = D3DTEXF_NONE;
    bool needs_lod = false;
    float bias = 0.0f;
    // The stage's colour operation (on lanes r, g, b of a pixel) and its alpha
    // operation (lane a), each one of the OP_ kinds; where each argument comes from
    // ([argument][colour, alpha], FROM_ kinds) and the same as lane masks.
    int colour_op = 0, alpha_op = 0;
    int from[2][2] = {};
    vec arg_tex[2], arg_diffuse[2], arg_current[2];

    // Samples at (u, v) with the level of detail `lod` (log2 of texels per pixel, bias
    // included).
    vec sample(float u, float v, float lod) const
    {
        if (levels == 0)
            return _mm_setr_ps(0.0f, 0.0f, 0.0f, 1.0f);
        if (!(lod > 0.0f))
            return sample_level(level[0], u, v, mag_linear, clamp_u, clamp_v);
        int last = levels - 1;
        if (mip == D3DTEXF_NONE || last == 0)
            return sample_level(level[0], u, v, min_linear, clamp_u, clamp_v);
        float clamped = std::min(lod, static_cast<float>(last));
        if (mip == D3DTEXF_POINT) {
            int l = std::min(last, floor_to_int(clamped + 0.5f));
            return sample_level(level[l], u, v, min_linear, clamp_u, clamp_v);
        }
        int l0 = floor_to_int(clamped);
        int l1 = std::min(last, l0 + 1);
        vec a = sample_level(level[l0], u, v, min_linear, clamp_u, clamp_v);
        if (l1 == l0)
            return a;
        vec b = sample_level(level[l1], u, v, min_linear, clamp_u, clamp_v);
        return _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), splat(clamped - static_cast<float>(l0))));
    }

    float lod(float dudx, float dvdx, float dudy, float dvdy) const
    {
        if (levels == 0)
            return 0.0f;
        float ax = dudx * level[0].fw, bx = dvdx * level[0].fh, ay = dudy * level[0].fw, by = dvdy * level[0].fh;
        float rho = std::max(ax * ax + bx * bx, ay * ay + by * by);
        if (!(rho > 0.0f))
            return -100.0f;
        return 0.5f * std::log2(rho) + bias;
    }
};

// The stage operations, each computed by its own formula on four lanes at once
// (the channels of one pixel, or one channel of four pixels).
enum { OP_ARG1, OP_ARG2, OP_MODULATE, OP_MODULATE2X, OP_ADD, OP_ADDSIGNED };

int op_of(uint32_t op)
{
    switch (op) {
    case D3DTOP_SELECTARG2:
        return OP_ARG2;
    case D3DTOP_MODULATE:
        return OP_MODULATE;
    case D3DTOP_MODULATE2X:
        return OP_MODULATE2X;
    case D3DTOP_ADD:
        return OP_ADD;
    case D3DTOP_ADDSIGNED:
        return OP_ADDSIGNED;
    default:  // SELECTARG1 and anything unknown
        return OP_ARG1;
    }
}

D3D8_QUAD_INLINE vec apply_op(int op, vec a, vec b)
{
    switch (op) {
    case OP_ARG2:
        return b;
    case OP_MODULATE:
        return _mm_mul_ps(a, b);
    case OP_MODULATE2X:
        return clamp01(_mm_mul_ps(splat(2.0f), _mm_mul_ps(a, b)));
    case OP_ADD:
        return clamp01(_mm_add_ps(a, b));
    case OP_ADDSIGNED:
        return clamp01(_mm_add_ps(_mm_add_ps(a, b), splat(-0.5f)));
    default:
        return a;
    }
}

// Where each argument of a stage comes from, for its colour and its alpha.
enum { FROM_TEXTURE, FROM_DIFFUSE, FROM_CURRENT };

int from_of(uint32_t arg)
{
    return (arg & 15) == D3DTA_TEXTURE ? FROM_TEXTURE : (arg & 15) == D3DTA_DIFFUSE ? FROM_DIFFUSE : FROM_CURRENT;
}

// Lane masks for an argument: all ones where the lane reads that source.
void argument_masks(uint32_t colour_arg, uint32_t alpha_arg, vec* tex, vec* diffuse, vec* current)
{
    auto mask = [](bool rgb, bool a) {
        return _mm_castsi128_ps(_mm_setr_epi32(rgb ? -1 : 0, rgb ? -1 : 0, rgb ? -1 : 0, a ? -1 : 0));
    };
    uint32_t c = colour_arg & 15, a = alpha_arg & 15;
    *tex = mask(c == D3DTA_TEXTURE, a == D3DTA_TEXTURE);
    *diffuse = mask(c == D3DTA_DIFFUSE, a == D3DTA_DIFFUSE);
    *current = mask(c != D3DTA_TEXTURE && c != D3DTA_DIFFUSE, a != D3DTA_TEXTURE && a != D3DTA_DIFFUSE);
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

vec blend_factor(uint32_t f, vec src, vec dst)
{
    const vec one = splat(1.0f);
    switch (f) {
    case D3DBLEND_ZERO:
        return _mm_setzero_ps();
    case D3DBLEND_ONE:
        return one;
    case D3DBLEND_SRCCOLOR:
        return src;
    case D3DBLEND_INVSRCCOLOR:
        return _mm_sub_ps(one, src);
    case D3DBLEND_SRCALPHA:
    case D3DBLEND_BOTHSRCALPHA:
        return splat_alpha(src);
    case D3DBLEND_INVSRCALPHA:
        return _mm_sub_ps(one, splat_alpha(src));
    case D3DBLEND_DESTALPHA:
        return splat_alpha(dst);
    case D3DBLEND_INVDESTALPHA:
        return _mm_sub_ps(one, splat_alpha(dst));
    case D3DBLEND_DESTCOLOR:
        return dst;
    case D3DBLEND_INVDESTCOLOR:
        return _mm_sub_ps(one, dst);
    default:
        return one;
    }
}

rgba unpack_rgb16(uint32_t v, D3DFORMAT format)
{
    constexpr float k = 1.0f / 255.0f;
    if (format == D3DFMT_R5G6B5)
        return rgba{ expand5(v >> 11) * k, expand6((v >> 5) & 63) * k, expand5(v & 31) * k, 1.0f };
    return rgba{ expand5((v >> 10) & 31) * k, expand5((v >> 5) & 31) * k, expand5(v & 31) * k, 1.0f };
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
// alpha test, depth test, blending and the writes. Every state is resolved once per
// draw.
struct pixel_in {
    float z;
    rgba diffuse;
    float fog;
    float u[2], v[2];
    float lod[2];
};

// Blending: any factors, none, source alpha over the inverse (BLEND_ALPHA), or the
// source times its alpha added (BLEND_ADD_ALPHA: source alpha and one).
constexpr int BLEND_ANY = 0, BLEND_NONE = 1, BLEND_ALPHA = 2, BLEND_ADD_ALPHA = 3;
// Samplers: any states, or one stage whose texture is sampled at its first level only,
// a power of two each way and wrapped, linear or point.
constexpr int SAMPLE_ANY = 0, SAMPLE_LINEAR_WRAPPED = 1, SAMPLE_POINT_WRAPPED = 2;

struct pipeline;

// One row of a triangle: the pixels from `index` on, their attributes at the first
// pixel and the steps per pixel (colours, fog and coordinates times rhw).
struct span {
    size_t index;
    uint8_t* px;
    int count;
    double z, z_dx;
    float q, q_dx, q_dy, fog, fog_dx;
    vec c, c_dx, uv, uv_dx, uv_dy;
    bool lod;
};

using span_fn = void (*)(pipeline& p, const span& sp);

struct pipeline {
    d3d8_device_state* s;
    IDirect3DSurface8* bb;
    uint8_t* colour;  // the back buffer's first byte
    float* depth;
    size_t pitch;
    int bytes;
    D3DFORMAT format;
    bool z_test, z_write, alpha_test, blend, fog, keep_alpha;
    uint32_t zfunc, alphafunc, src_blend, dst_blend;
    int alpha_ref;
    vec fog_color;
    stage_view stage[D3D8_MAX_STAGES];
    int stages = 0;  // stages that take part, from the first
    bool any_lod = false;
    span_fn fill = nullptr;
    uint64_t written = 0;

    explicit pipeline(d3d8_device_state* st) : s(st), bb(st->back_buffer)
    {
        const uint32_t* rs = s->render_states;
        colour = bb->pixels.data();
        depth = s->depth.data();
        pitch = static_cast<size_t>(bb->pitch);
        format = bb->format;
        bytes = d3d8_format_bytes(format);
        keep_alpha = format == D3DFMT_A8R8G8B8;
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
        fog_color = to_vec(unpack_argb(rs[D3DRS_FOGCOLOR]));
        for (int i = 0; i < D3D8_MAX_STAGES; i++) {
            const uint32_t* ss = s->stage_states[i];
            stage_view& v = stage[i];
            if (ss[D3DTSS_COLOROP] == D3DTOP_DISABLE)
                break;
            stages = i + 1;
            v.on = true;
            v.coord = (ss[D3DTSS_TEXCOORDINDEX] & 1) ? 1 : 0;
            // A disabled alpha operation keeps the alpha of the stage before.
            bool alpha_on = ss[D3DTSS_ALPHAOP] != D3DTOP_DISABLE;
            v.colour_op = op_of(ss[D3DTSS_COLOROP]);
            v.alpha_op = alpha_on ? op_of(ss[D3DTSS_ALPHAOP]) : OP_ARG1;
            const uint32_t alpha_args[2] = { alpha_on ? ss[D3DTSS_ALPHAARG1] : D3DTA_CURRENT,
                                             alpha_on ? ss[D3DTSS_ALPHAARG2] : D3DTA_CURRENT };
            const uint32_t colour_args[2] = { ss[D3DTSS_COLORARG1], ss[D3DTSS_COLORARG2] };
            for (int arg = 0; arg < 2; arg++) {
                argument_masks(colour_args[arg], alpha_args[arg], &v.arg_tex[arg], &v.arg_diffuse[arg],
                               &v.arg_current[arg]);
                v.from[arg][0] = from_of(colour_args[arg]);
                v.from[arg][1] = from_of(alpha_args[arg]);
            }
            v.mag_linear = ss[D3DTSS_MAGFILTER] == D3DTEXF_LINEAR;
            v.min_linear = ss[D3DTSS_MINFILTER] == D3DTEXF_LINEAR;
            v.clamp_u = ss[D3DTSS_ADDRESSU] == D3DTADDRESS_CLAMP;
            v.clamp_v = ss[D3DTSS_ADDRESSV] == D3DTADDRESS_CLAMP;
            v.mip = ss[D3DTSS_MIPFILTER];
            std::memcpy(&v.bias, &ss[D3DTSS_MIPMAPLODBIAS], 4);
            if (!std::isfinite(v.bias))
                v.bias = 0.0f;
            const IDirect3DTexture8* tex = s->textures[i];
            if (!tex)
                continue;
            v.levels = static_cast<int>(std::min<size_t>(tex->levels.size(), MAX_LEVELS));
            for (int l = 0; l < v.levels; l++) {
                const IDirect3DSurface8* ls = tex->levels[static_cast<size_t>(l)];
                level_view& lv = v.level[l];
                const IDirect3DSurface8* d = decoded(ls);
                lv.texels = d->decoded.data();
                lv.texel_floats = d->decoded_floats.data();
                lv.w = static_cast<int>(ls->width);
                lv.h = static_cast<int>(ls->height);
                lv.fw = static_cast<float>(ls->width);
                lv.fh = static_cast<float>(ls->height);
                lv.w_pow2 = (ls->width & (ls->width - 1)) == 0;
                lv.h_pow2 = (ls->height & (ls->height - 1)) == 0;
                while (lv.w_shift < 31 && (1u << lv.w_shift) < ls->width)
                    lv.w_shift++;
            }
            // The level of detail matters only where it can change the sample: several
            // levels with mip filtering, or minification and magnification filters
            // that differ.
            v.needs_lod = v.levels > 0 && ((v.levels > 1 && v.mip != D3DTEXF_NONE) ||
                                           ss[D3DTSS_MINFILTER] != ss[D3DTSS_MAGFILTER]);
            any_lod = any_lod || v.needs_lod;
        }
    }

    // Depth of a pixel against the buffer; z is already clamped.
    bool depth_passes(size_t index, float z) const
    {
        return !z_test || compare(zfunc, z, depth[index]);
    }

    template <int Bytes = 0>
    vec read_pixel(const uint8_t* p) const
    {
        const vec k = splat(1.0f / 255.0f);
        if (Bytes == 2 || (Bytes == 0 && bytes == 2))
            return to_vec(unpack_rgb16(static_cast<uint32_t>(p[0] | p[1] << 8), format));
        uint32_t v;
        std::memcpy(&v, p, 4);
        vec c = bytes_to_vec(v);                                 // b, g, r, a
        c = _mm_mul_ps(_mm_shuffle_ps(c, c, _MM_SHUFFLE(3, 0, 1, 2)), k);  // r, g, b, a
        return keep_alpha ? c : with_alpha_of(c, splat(1.0f));
    }

    template <int Bytes = 0>
    void write(uint8_t* p, vec c) const
    {
        if (Bytes == 4 || (Bytes == 0 && bytes == 4)) {
            uint32_t out = to_bytes(_mm_shuffle_ps(c, c, _MM_SHUFFLE(3, 0, 1, 2)));  // b, g, r, a
            if (!keep_alpha)
                out |= 0xFF000000u;
            std::memcpy(p, &out, 4);
            return;
        }
        uint32_t v = to_bytes(c);  // r | g << 8 | b << 16 | a << 24
        uint32_t r = v & 255, g = (v >> 8) & 255, b = (v >> 16) & 255;
        if (format == D3DFMT_R5G6B5) {
            uint32_t w = (r >> 3) << 11 | (g >> 2) << 5 | b >> 3;
            p[0] = static_cast<uint8_t>(w);
            p[1] = static_cast<uint8_t>(w >> 8);
        } else if (format == D3DFMT_X1R5G5B5) {
            uint32_t w = 0x8000 | (r >> 3) << 10 | (g >> 3) << 5 | b >> 3;
            p[0] = static_cast<uint8_t>(w);
            p[1] = static_cast<uint8_t>(w >> 8);
        } else {
            uint32_t out = b | g << 8 | r << 16 | (keep_alpha ? v & 0xFF000000u : 0xFF000000u);
            std::memcpy(p, &out, 4);
        }
    }

    // The rest of the pipeline for a pixel whose depth passed: uv holds u0, v0, u1, v1.
    // Bytes (2 or 4) and Blend (BLEND_NONE, BLEND_ALPHA, ...) fix those states for the hot
    // paths; 0 and BLEND_ANY read them from the draw's states.
    template <int Bytes = 0, int Blend = BLEND_ANY, int Sampler = SAMPLE_ANY>
    void colour_at(size_t index, uint8_t* p, float z, vec diffuse, float fog_factor, vec uv, const float lod[2])
    {
        alignas(16) float c[4];
        _mm_store_ps(c, uv);
        vec current = diffuse;
        const int n = Sampler == SAMPLE_ANY ? stages : 1;
        for (int i = 0; i < n; i++) {
            const stage_view& st = stage[i];
            vec tex;
            if constexpr (Sampler == SAMPLE_LINEAR_WRAPPED)
                tex = sample_wrapped<true>(st.level[0], c[2 * st.coord], c[2 * st.coord + 1]);
            else if constexpr (Sampler == SAMPLE_POINT_WRAPPED)
                tex = sample_wrapped<false>(st.level[0], c[2 * st.coord], c[2 * st.coord + 1]);
            else
                tex = st.sample(c[2 * st.coord], c[2 * st.coord + 1], lod[i]);
            vec a = _mm_or_ps(_mm_or_ps(_mm_and_ps(st.arg_tex[0], tex), _mm_and_ps(st.arg_diffuse[0], diffuse)),
                              _mm_and_ps(st.arg_current[0], current));
            vec b = _mm_or_ps(_mm_or_ps(_mm_and_ps(st.arg_tex[1], tex), _mm_and_ps(st.arg_diffuse[1], diffuse)),
                              _mm_and_ps(st.arg_current[1], current));
            current = with_alpha_of(apply_op(st.colour_op, a, b), apply_op(st.alpha_op, a, b));
        }
        if (alpha_test && !compare(alphafunc, static_cast<float>(to_byte(lane(current, 3))),
                                   static_cast<float>(alpha_ref)))
            return;
        if (fog) {
            float f = clamp01(fog_factor);
            vec mixed = _mm_add_ps(_mm_mul_ps(current, splat(f)), _mm_mul_ps(fog_color, splat(1.0f - f)));
            current = with_alpha_of(mixed, current);
        }
        if (Blend != BLEND_NONE && (Blend != BLEND_ANY || blend)) {
            vec d = read_pixel<Bytes>(p);
            vec fs, fd;
            if (Blend == BLEND_ALPHA || (src_blend == D3DBLEND_SRCALPHA && dst_blend == D3DBLEND_INVSRCALPHA)) {
                fs = splat_alpha(current);
                fd = _mm_sub_ps(splat(1.0f), fs);
            } else {
                fs = blend_factor(src_blend, current, d);
                fd = blend_factor(dst_blend, current, d);
            }
            current = _mm_add_ps(_mm_mul_ps(current, fs), _mm_mul_ps(d, fd));
        }
        write<Bytes>(p, current);
        if (z_write)
            depth[index] = z;
        written++;
    }

    void shade(int x, int y, const pixel_in& in)
    {
        size_t index = static_cast<size_t>(y) * s->width + static_cast<size_t>(x);
        float z = clamp01(in.z);
        if (!depth_passes(index, z))
            return;
        colour_at(index, colour + static_cast<size_t>(y) * pitch + static_cast<size_t>(x) * bytes, z,
                  to_vec(in.diffuse), in.fog, _mm_setr_ps(in.u[0], in.v[0], in.u[1], in.v[1]), in.lod);
    }
};

template <uint32_t ZFunc>
bool depth_compare(const pipeline& p, float z, float d)
{
    if constexpr (ZFunc == D3DCMP_GREATEREQUAL)
        return z >= d;
    else
        return !p.z_test || compare(p.zfunc, z, d);
}

// The pixels of one row, one at a time; ZFunc 0 reads the depth test from the states.
template <uint32_t ZFunc, int Bytes, int Blend, int Sampler>
void fill_span(pipeline& p, const span& sp)
{
    size_t index = sp.index;
    uint8_t* px = sp.px;
    const int bytes = Bytes ? Bytes : p.bytes;
    for (int k = 0; k < sp.count; k++, index++, px += bytes) {
        float z = clamp01(static_cast<float>(sp.z + sp.z_dx * k));
        if (!depth_compare<ZFunc>(p, z, p.depth[index]))
            continue;
        const float kf = static_cast<float>(k);
        const float q = sp.q + sp.q_dx * kf;
        const float inv_q = 1.0f / q;
        const vec vq = splat(inv_q);
        vec diffuse = _mm_mul_ps(_mm_add_ps(sp.c, _mm_mul_ps(sp.c_dx, splat(kf))), vq);
        vec uv = _mm_mul_ps(_mm_add_ps(sp.uv, _mm_mul_ps(sp.uv_dx, splat(kf))), vq);
        float fog = (sp.fog + sp.fog_dx * kf) * inv_q;
        float lod[2] = { 0.0f, 0.0f };
        if (sp.lod) {
            // d(a/q) = (da - a dq) / q for each texture coordinate.
            alignas(16) float dx[4], dy[4];
            _mm_store_ps(dx, _mm_mul_ps(_mm_sub_ps(sp.uv_dx, _mm_mul_ps(uv, splat(sp.q_dx))), vq));
            _mm_store_ps(dy, _mm_mul_ps(_mm_sub_ps(sp.uv_dy, _mm_mul_ps(uv, splat(sp.q_dy))), vq));
            for (int i = 0; i < p.stages; i++) {
                const stage_view& st = p.stage[i];
                int t = 2 * st.coord;
                if (st.needs_lod)
                    lod[i] = st.lod(dx[t], dx[t + 1], dy[t], dy[t + 1]);
            }
        }
        p.colour_at<Bytes, Blend, Sampler>(index, px, z, diffuse, fog, uv, lod);
    }
}

// Four neighbouring pixels of a row at once, one channel a register, for the hot
// states: one stage whose texture is sampled at its first level, a power of two each
// way, wrapped (any back buffer). Each lane does exactly the arithmetic of
// fill_span, so the two paths draw the same bits.
struct quad {
    vec r, g, b, a;
};

// clamp01 of each lane, a not-a-number lane (and a zero's sign) kept as it is: max and
// min answer their second operand when either is not a number or both are equal.
vec clamp01_keep_nan(vec x)
{
    return _mm_min_ps(splat(1.0f), _mm_max_ps(_mm_setzero_ps(), x));
}

__m128i byte_lanes(vec x)
{
    return _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(clamp01(x), splat(255.0f)), splat(0.5f)));
}

vec channel(__m128i texels, int shift)
{
    return _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(texels, shift), _mm_set1_epi32(255)));
}

quad unpack_quad(__m128i t, vec k)
{
    return quad{ _mm_mul_ps(channel(t, 0), k), _mm_mul_ps(channel(t, 8), k), _mm_mul_ps(channel(t, 16), k),
                 _mm_mul_ps(channel(t, 24), k) };
}

template <int I>
vec lane_of(vec x)
{
    return _mm_shuffle_ps(x, x, _MM_SHUFFLE(I, I, I, I));
}

// Lane i (0 to 3) of x in every lane.
vec lane_of(vec x, int i)
{
    switch (i) {
    case 0:
        return lane_of<0>(x);
    case 1:
        return lane_of<1>(x);
    case 2:
        return lane_of<2>(x);
    default:
        return lane_of<3>(x);
    }
}

D3D8_QUAD_INLINE vec quad_factor(uint32_t f, const quad& src, const quad& dst, int ch)
{
    const vec one = splat(1.0f);
    const vec sc = ch == 0 ? src.r : ch == 1 ? src.g : ch == 2 ? src.b : src.a;
    const vec dc = ch == 0 ? dst.r : ch == 1 ? dst.g : ch == 2 ? dst.b : dst.a;
    switch (f) {
    case D3DBLEND_ZERO:
        return _mm_setzero_ps();
    case D3DBLEND_ONE:
        return one;
    case D3DBLEND_SRCCOLOR:
        return sc;
    case D3DBLEND_INVSRCCOLOR:
        return _mm_sub_ps(one, sc);
    case D3DBLEND_SRCALPHA:
    case D3DBLEND_BOTHSRCALPHA:
        return src.a;
    case D3DBLEND_INVSRCALPHA:
        return _mm_sub_ps(one, src.a);
    case D3DBLEND_DESTALPHA:
        return dst.a;
    case D3DBLEND_INVDESTALPHA:
        return _mm_sub_ps(one, dst.a);
    case D3DBLEND_DESTCOLOR:
        return dc;
    case D3DBLEND_INVDESTCOLOR:
        return _mm_sub_ps(one, dc);
    default:
        return one;
    }
}

// Stores the live pixels of a group of n (at most 4) and their depths: each lane of
// `out` holds one pixel in the back buffer's layout (the low half for 16 bits).
template <int Bytes>
void store_live(pipeline& p, uint8_t* px, size_t index, __m128i out, __m128 z, int live, int n)
{
    alignas(16) uint32_t pixels[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(pixels), out);
    alignas(16) float zs[4];
    _mm_store_ps(zs, z);
    for (int i = 0; i < n; i++) {
        if (!((live >> i) & 1))
            continue;
        if constexpr (Bytes == 2) {
            const uint16_t v16 = static_cast<uint16_t>(pixels[i]);
            std::memcpy(px + 2 * i, &v16, 2);
        } else {
            std::memcpy(px + 4 * i, &pixels[i], 4);
        }
        if (p.z_write)
            p.depth[index + static_cast<size_t>(i)] = zs[i];
        p.written++;
    }
}

// Depth test of the group of n pixels from k0 on: answers the live lanes and the
// clamped depths.
template <uint32_t ZFunc>
D3D8_QUAD_INLINE int quad_depth(const pipeline& p, const span& sp, int k0, int n, vec* z_out)
{
    const size_t index = sp.index + static_cast<size_t>(k0);
    const __m128d z_row = _mm_set1_pd(sp.z), z_dx = _mm_set1_pd(sp.z_dx);
    const __m128i ki = _mm_add_epi32(_mm_set1_epi32(k0), _mm_setr_epi32(0, 1, 2, 3));
    __m128d zlo = _mm_add_pd(z_row, _mm_mul_pd(z_dx, _mm_cvtepi32_pd(ki)));
    __m128d zhi = _mm_add_pd(z_row, _mm_mul_pd(z_dx, _mm_cvtepi32_pd(_mm_shuffle_epi32(ki, _MM_SHUFFLE(1, 0, 3, 2)))));
    vec z = clamp01_keep_nan(_mm_movelh_ps(_mm_cvtpd_ps(zlo), _mm_cvtpd_ps(zhi)));
    *z_out = z;
    int live = (1 << n) - 1;
    if constexpr (ZFunc == D3DCMP_GREATEREQUAL) {
        vec d;
        if (n == 4) {
            d = _mm_loadu_ps(p.depth + index);
        } else {
            alignas(16) float part[4] = { 0.0f, 0.0f, 0.0f, 0.0f };
            for (int i = 0; i < n; i++)
                part[i] = p.depth[index + static_cast<size_t>(i)];
            d = _mm_load_ps(part);
        }
        live &= _mm_movemask_ps(_mm_cmpge_ps(z, d));
    } else {
        alignas(16) float zz[4];
        _mm_store_ps(zz, z);
        for (int i = 0; i < n; i++)
            if (!p.depth_passes(index + static_cast<size_t>(i), zz[i]))
                live &= ~(1 << i);
    }
    return live;
}

// The rest of the pipeline for a group whose combined colour is c: alpha test, fog,
// blending and the writes of the live pixels.
template <int Blend, int Bytes>
D3D8_QUAD_INLINE void quad_finish(pipeline& p, const span& sp, quad c, int live, int k0, int n, vec z,
                                               vec kf, vec inv_q)
{
    const vec k255 = splat(1.0f / 255.0f), one = splat(1.0f);
    const size_t index = sp.index + static_cast<size_t>(k0);
    uint8_t* px = sp.px + static_cast<size_t>(k0) * Bytes;
    if (p.alpha_test) {
        alignas(16) int32_t ab8[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(ab8), byte_lanes(c.a));
        for (int i = 0; i < 4; i++)
            if (!compare(p.alphafunc, static_cast<float>(ab8[i]), static_cast<float>(p.alpha_ref)))
                live &= ~(1 << i);
        if (live == 0)
            return;
    }
    if (p.fog) {
        const vec f = clamp01_keep_nan(_mm_mul_ps(_mm_add_ps(splat(sp.fog), _mm_mul_ps(splat(sp.fog_dx), kf)), inv_q));
        const vec nf = _mm_sub_ps(one, f);
        c.r = _mm_add_ps(_mm_mul_ps(c.r, f), _mm_mul_ps(lane_of(p.fog_color, 0), nf));
        c.g = _mm_add_ps(_mm_mul_ps(c.g, f), _mm_mul_ps(lane_of(p.fog_color, 1), nf));
        c.b = _mm_add_ps(_mm_mul_ps(c.b, f), _mm_mul_ps(lane_of(p.fog_color, 2), nf));
    }
    if (Blend != BLEND_NONE) {
        quad dst;
        if constexpr (Bytes == 4) {
            __m128i o;
            if (n == 4) {
                o = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px));
            } else {
                alignas(16) uint32_t part[4] = { 0, 0, 0, 0 };
                std::memcpy(part, px, static_cast<size_t>(n) * 4);
                o = _mm_load_si128(reinterpret_cast<const __m128i*>(part));
            }
            dst = unpack_quad(o, k255);  // b, g, r, a in r, g, b, a
            std::swap(dst.r, dst.b);
            if (!p.keep_alpha)
                dst.a = one;
        } else {
            alignas(16) uint16_t part[8] = {};
            std::memcpy(part, px, static_cast<size_t>(n) * 2);
            const __m128i o = _mm_unpacklo_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(part)),
                                                 _mm_setzero_si128());
            const __m128i m5 = _mm_set1_epi32(31), m6 = _mm_set1_epi32(63);
            auto expand5v = [](__m128i x) { return _mm_or_si128(_mm_slli_epi32(x, 3), _mm_srli_epi32(x, 2)); };
            auto expand6v = [](__m128i x) { return _mm_or_si128(_mm_slli_epi32(x, 2), _mm_srli_epi32(x, 4)); };
            const __m128i b5 = _mm_and_si128(o, m5);
            __m128i r8, g8;
            if (p.format == D3DFMT_R5G6B5) {
                r8 = expand5v(_mm_and_si128(_mm_srli_epi32(o, 11), m5));
                g8 = expand6v(_mm_and_si128(_mm_srli_epi32(o, 5), m6));
            } else {
                r8 = expand5v(_mm_and_si128(_mm_srli_epi32(o, 10), m5));
                g8 = expand5v(_mm_and_si128(_mm_srli_epi32(o, 5), m5));
            }
            dst = quad{ _mm_mul_ps(_mm_cvtepi32_ps(r8), k255), _mm_mul_ps(_mm_cvtepi32_ps(g8), k255),
                        _mm_mul_ps(_mm_cvtepi32_ps(expand5v(b5)), k255), one };
        }
        vec fs[4], fd[4];
        if (Blend == BLEND_ALPHA) {
            fs[0] = fs[1] = fs[2] = fs[3] = c.a;
            fd[0] = fd[1] = fd[2] = fd[3] = _mm_sub_ps(one, c.a);
        } else if (Blend == BLEND_ADD_ALPHA) {
            fs[0] = fs[1] = fs[2] = fs[3] = c.a;
            fd[0] = fd[1] = fd[2] = fd[3] = one;
        } else {
            for (int ch = 0; ch < 4; ch++) {
                fs[ch] = quad_factor(p.src_blend, c, dst, ch);
                fd[ch] = quad_factor(p.dst_blend, c, dst, ch);
            }
        }
        c.r = _mm_add_ps(_mm_mul_ps(c.r, fs[0]), _mm_mul_ps(dst.r, fd[0]));
        c.g = _mm_add_ps(_mm_mul_ps(c.g, fs[1]), _mm_mul_ps(dst.g, fd[1]));
        c.b = _mm_add_ps(_mm_mul_ps(c.b, fs[2]), _mm_mul_ps(dst.b, fd[2]));
        c.a = _mm_add_ps(_mm_mul_ps(c.a, fs[3]), _mm_mul_ps(dst.a, fd[3]));
    }
    if constexpr (Bytes == 2) {
        // Drawn 16-bit pixels keep the top bits of each channel's byte.
        const __m128i r8 = byte_lanes(c.r), g8 = byte_lanes(c.g), b8 = byte_lanes(c.b);
        __m128i out;
        if (p.format == D3DFMT_R5G6B5)
            out = _mm_or_si128(_mm_or_si128(_mm_slli_epi32(_mm_srli_epi32(r8, 3), 11),
                                            _mm_slli_epi32(_mm_srli_epi32(g8, 2), 5)),
                               _mm_srli_epi32(b8, 3));
        else
            out = _mm_or_si128(_mm_or_si128(_mm_set1_epi32(0x8000), _mm_slli_epi32(_mm_srli_epi32(r8, 3), 10)),
                               _mm_or_si128(_mm_slli_epi32(_mm_srli_epi32(g8, 3), 5), _mm_srli_epi32(b8, 3)));
        store_live<2>(p, px, index, out, z, live, n);
        return;
    }
    __m128i out = _mm_or_si128(_mm_or_si128(byte_lanes(c.b), _mm_slli_epi32(byte_lanes(c.g), 8)),
                               _mm_slli_epi32(byte_lanes(c.r), 16));
    out = _mm_or_si128(out, p.keep_alpha ? _mm_slli_epi32(byte_lanes(c.a), 24) : _mm_set1_epi32(-16777216));
    if (live == 15) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(px), out);
        if (p.z_write)
            _mm_storeu_ps(p.depth + index, z);
        p.written += 4;
        return;
    }
    store_live<4>(p, px, index, out, z, live, n);
}

// One stage on four pixels: its operations on the arguments picked from the texture,
// the diffuse colour and the current colour.
D3D8_QUAD_INLINE quad stage_quads(const stage_view& st, const quad& tex, const quad& dif,
                                               const quad& current)
{
    // The arguments by where they come from (FROM_ order), the operation chosen once
    // for the three colour channels.
    const quad* from[3] = { &tex, &dif, &current };
    const quad& a = *from[st.from[0][0]];
    const quad& b = *from[st.from[1][0]];
    quad r;
    switch (st.colour_op) {
    case OP_ARG2:
        r.r = b.r, r.g = b.g, r.b = b.b;
        break;
    case OP_MODULATE:
        r.r = apply_op(OP_MODULATE, a.r, b.r), r.g = apply_op(OP_MODULATE, a.g, b.g);
        r.b = apply_op(OP_MODULATE, a.b, b.b);
        break;
    case OP_ARG1:
        r.r = a.r, r.g = a.g, r.b = a.b;
        break;
    default:
        r.r = apply_op(st.colour_op, a.r, b.r), r.g = apply_op(st.colour_op, a.g, b.g);
        r.b = apply_op(st.colour_op, a.b, b.b);
        break;
    }
    r.a = apply_op(st.alpha_op, from[st.from[0][1]]->a, from[st.from[1][1]]->a);
    return r;
}

// Texel index on one side: clamped to the edge, or wrapped by mask (a power of two).
__m128i address_lanes(__m128i i, int size, bool clamp)
{
    const __m128i last = _mm_set1_epi32(size - 1);
    if (!clamp)
        return _mm_and_si128(i, last);
    i = _mm_andnot_si128(_mm_cmplt_epi32(i, _mm_setzero_si128()), i);
    const __m128i above = _mm_cmpgt_epi32(i, last);
    return _mm_or_si128(_mm_and_si128(above, last), _mm_andnot_si128(above, i));
}

// Each lane of y times a non-negative factor (the low 32 bits of the products).
__m128i times(__m128i y, int factor)
{
    const __m128i f = _mm_set1_epi32(factor);
    const __m128i even = _mm_mul_epu32(y, f), odd = _mm_mul_epu32(_mm_srli_epi64(y, 32), f);
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

// The first texel of each lane's row (y already on the level); only for levels of
// fewer than 2^31 texels.
__m128i row_starts(const level_view& l, __m128i y)
{
    return l.w_pow2 ? _mm_sll_epi32(y, _mm_cvtsi32_si128(l.w_shift)) : times(y, l.w);
}

// One level for four lanes with sample_level's arithmetic; only for sides that are
// clamped or powers of two.
D3D8_QUAD_INLINE quad sample_level_lanes(const level_view& l, bool linear, bool clamp_u, bool clamp_v,
                                                      vec u, vec v)
{
    const vec k255 = splat(1.0f / 255.0f), one = splat(1.0f), zero = _mm_setzero_ps();
    const vec limit = splat(16777216.0f), minus_limit = splat(-16777216.0f);
    vec fx = _mm_mul_ps(u, splat(l.fw)), fy = _mm_mul_ps(v, splat(l.fh));
    if (linear) {
        fx = _mm_sub_ps(fx, splat(0.5f));
        fy = _mm_sub_ps(fy, splat(0.5f));
    }
    fx = _mm_min_ps(_mm_max_ps(fx, minus_limit), limit);
    fy = _mm_min_ps(_mm_max_ps(fy, minus_limit), limit);
    __m128i x0 = _mm_cvttps_epi32(fx), y0 = _mm_cvttps_epi32(fy);
    x0 = _mm_add_epi32(x0, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(x0), fx)));
    y0 = _mm_add_epi32(y0, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(y0), fy)));
    // Each lane's texels are loaded as four floats (r, g, b, a) and weighed in that
    // order; the pixels' colours then turn into one channel a register. Corners: 0 at
    // (x0, y0), 1 at (x0 + 1, y0), 2 at (x0, y0 + 1), 3 at (x0 + 1, y0 + 1).
    const __m128i one_i = _mm_set1_epi32(1);
    alignas(16) int32_t xs[2][4], ys[2][4];
    _mm_store_si128(reinterpret_cast<__m128i*>(xs[0]), address_lanes(x0, l.w, clamp_u));
    _mm_store_si128(reinterpret_cast<__m128i*>(ys[0]), address_lanes(y0, l.h, clamp_v));
    if (linear) {
        _mm_store_si128(reinterpret_cast<__m128i*>(xs[1]), address_lanes(_mm_add_epi32(x0, one_i), l.w, clamp_u));
        _mm_store_si128(reinterpret_cast<__m128i*>(ys[1]), address_lanes(_mm_add_epi32(y0, one_i), l.h, clamp_v));
    }
    vec w[4] = { one, zero, zero, zero };  // each corner's weight in each lane
    if (linear) {
        vec ax = _mm_sub_ps(fx, _mm_cvtepi32_ps(x0)), ay = _mm_sub_ps(fy, _mm_cvtepi32_ps(y0));
        ax = _mm_and_ps(ax, _mm_and_ps(_mm_cmpge_ps(ax, zero), _mm_cmplt_ps(ax, one)));
        ay = _mm_and_ps(ay, _mm_and_ps(_mm_cmpge_ps(ay, zero), _mm_cmplt_ps(ay, one)));
        const vec nx = _mm_sub_ps(one, ax), ny = _mm_sub_ps(one, ay);
        w[0] = _mm_mul_ps(nx, ny);
        w[1] = _mm_mul_ps(ax, ny);
        w[2] = _mm_mul_ps(nx, ay);
        w[3] = _mm_mul_ps(ax, ay);
    }
    // Byte offsets of each corner's texel, per lane: made four lanes at a time while
    // they fit 32 bits, else one by one.
    const char* base = reinterpret_cast<const char*>(l.texel_floats);
    alignas(16) uint32_t off32[4][4];
    size_t off[4][4];
    const bool small = static_cast<uint64_t>(l.w) * static_cast<uint64_t>(l.h) < (1ull << 27);
    const int corners = linear ? 4 : 1;
    for (int c = 0; c < corners; c++) {
        const int xi = c & 1, yi = c >> 1;
        if (small) {
            const __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(xs[xi]));
            const __m128i y = _mm_load_si128(reinterpret_cast<const __m128i*>(ys[yi]));
            _mm_store_si128(reinterpret_cast<__m128i*>(off32[c]), _mm_slli_epi32(_mm_add_epi32(row_starts(l, y), x), 4));
        } else {
            for (int i = 0; i < 4; i++)
                off[c][i] = 16 * (static_cast<size_t>(ys[yi][i]) * static_cast<size_t>(l.w) + static_cast<size_t>(xs[xi][i]));
        }
    }
    auto weigh = [&](auto lane, auto is_small) D3D8_LAMBDA_INLINE {
        constexpr int i = decltype(lane)::value;
        auto texel = [&](int c) D3D8_LAMBDA_INLINE {
            return _mm_loadu_ps(reinterpret_cast<const float*>(base + (decltype(is_small)::value ? off32[c][i] : off[c][i])));
        };
        if (!linear)
            return texel(0);
        vec acc = _mm_mul_ps(lane_of<i>(w[0]), texel(0));
        acc = _mm_add_ps(acc, _mm_mul_ps(lane_of<i>(w[1]), texel(1)));
        acc = _mm_add_ps(acc, _mm_mul_ps(lane_of<i>(w[2]), texel(2)));
        return _mm_add_ps(acc, _mm_mul_ps(lane_of<i>(w[3]), texel(3)));
    };
    vec px[4];
    if (small) {
        const std::true_type yes;
        px[0] = weigh(std::integral_constant<int, 0>{}, yes);
        px[1] = weigh(std::integral_constant<int, 1>{}, yes);
        px[2] = weigh(std::integral_constant<int, 2>{}, yes);
        px[3] = weigh(std::integral_constant<int, 3>{}, yes);
    } else {
        const std::false_type no;
        px[0] = weigh(std::integral_constant<int, 0>{}, no);
        px[1] = weigh(std::integral_constant<int, 1>{}, no);
        px[2] = weigh(std::integral_constant<int, 2>{}, no);
        px[3] = weigh(std::integral_constant<int, 3>{}, no);
    }
    _MM_TRANSPOSE4_PS(px[0], px[1], px[2], px[3]);
    return quad{ _mm_mul_ps(px[0], k255), _mm_mul_ps(px[1], k255), _mm_mul_ps(px[2], k255),
                 _mm_mul_ps(px[3], k255) };
}

template <uint32_t ZFunc, int Blend, bool Linear, int Bytes>
void fill_quads(pipeline& p, const span& sp)
{
    const stage_view& st = p.stage[0];
    const level_view& l = st.level[0];
    const vec one = splat(1.0f);
    const vec c_row[4] = { lane_of<0>(sp.c), lane_of<1>(sp.c), lane_of<2>(sp.c), lane_of<3>(sp.c) };
    const vec c_dx[4] = { lane_of<0>(sp.c_dx), lane_of<1>(sp.c_dx), lane_of<2>(sp.c_dx), lane_of<3>(sp.c_dx) };
    const vec u_row = lane_of(sp.uv, 2 * st.coord), v_row = lane_of(sp.uv, 2 * st.coord + 1);
    const vec u_dx = lane_of(sp.uv_dx, 2 * st.coord), v_dx = lane_of(sp.uv_dx, 2 * st.coord + 1);
    const vec q_row = splat(sp.q), q_dx = splat(sp.q_dx);

    for (int k0 = 0; k0 < sp.count; k0 += 4) {
        const int n = std::min(4, sp.count - k0);
        vec z;
        const int live = quad_depth<ZFunc>(p, sp, k0, n, &z);
        if (live == 0)
            continue;
        const vec kf = _mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(k0), _mm_setr_epi32(0, 1, 2, 3)));
        const vec inv_q = _mm_div_ps(one, _mm_add_ps(q_row, _mm_mul_ps(q_dx, kf)));
        quad dif;
        vec* dc[4] = { &dif.r, &dif.g, &dif.b, &dif.a };
        for (int c = 0; c < 4; c++)
            *dc[c] = _mm_mul_ps(_mm_add_ps(c_row[c], _mm_mul_ps(c_dx[c], kf)), inv_q);
        const vec u = _mm_mul_ps(_mm_add_ps(u_row, _mm_mul_ps(u_dx, kf)), inv_q);
        const vec v = _mm_mul_ps(_mm_add_ps(v_row, _mm_mul_ps(v_dx, kf)), inv_q);

        const quad tex = sample_level_lanes(l, Linear, st.clamp_u, st.clamp_v, u, v);

        // Stage 0 reads the diffuse colour as its current colour.
        const quad c = stage_quads(st, tex, dif, dif);
        quad_finish<Blend, Bytes>(p, sp, c, live, k0, n, z, kf, inv_q);
    }
}

// Any stages, four pixels at a time. The level of detail, the mip level and the
// filter are each lane's own, chosen exactly as stage_view::sample chooses them; the
// lanes that share a level and filter are sampled together, as sample_level samples
// (wrapped on sides that are powers of two, or clamped), and the rest (wrapping on
// other sizes, blending between two levels) one lane at a time through
// stage_view::sample itself.

// All ones in the lanes whose bit is set.
vec lane_mask(int bits)
{
    const __m128i b = _mm_setr_epi32(1, 2, 4, 8);
    return _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(bits), b), b));
}

// a in the lanes of the mask, b elsewhere.
vec pick_lanes(vec mask, vec a, vec b)
{
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

// Whether the first level is sampled four lanes at a time when every lane is on it.
bool first_level_lanes(const stage_view& st)
{
    return st.levels > 0 && (st.clamp_u || st.level[0].w_pow2) && (st.clamp_v || st.level[0].h_pow2);
}

// A stage's texture for the live lanes at (u, v) with each lane's level of detail.
quad sample_stage_lanes(const stage_view& st, vec u, vec v, const float lod[4], int live)
{
    if (st.levels == 0)
        return quad{ _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(), splat(1.0f) };
    // Each lane's level and filter (0 point, 1 linear, 2 one lane at a time).
    const int last = st.levels - 1;
    int level[4], kind[4];
    for (int i = 0; i < 4; i++) {
        const float d = lod[i];
        level[i] = 0;
        if (!(d > 0.0f)) {
            kind[i] = st.mag_linear;
            continue;
        }
        kind[i] = st.min_linear;
        if (st.mip == D3DTEXF_NONE || last == 0)
            continue;
        const float clamped = std::min(d, static_cast<float>(last));
        if (st.mip == D3DTEXF_POINT) {
            level[i] = std::min(last, floor_to_int(clamped + 0.5f));
            continue;
        }
        const int l0 = floor_to_int(clamped);
        level[i] = l0;
        if (std::min(last, l0 + 1) != l0)
            kind[i] = 2;
    }
    quad out{};
    alignas(16) float us[4], vs[4];
    bool stored = false;
    for (int todo = live; todo != 0;) {
        const int first = __builtin_ctz(static_cast<unsigned>(todo));
        int same = 0;
        for (int i = first; i < 4; i++)
            if (((todo >> i) & 1) && level[i] == level[first] && kind[i] == kind[first])
                same |= 1 << i;
        todo &= ~same;
        const level_view& l = st.level[level[first]];
        if (kind[first] != 2 && (st.clamp_u || l.w_pow2) && (st.clamp_v || l.h_pow2)) {
            const quad t = sample_level_lanes(l, kind[first] == 1, st.clamp_u, st.clamp_v, u, v);
            if (same == live) {
                out = t;
                continue;
            }
            const vec m = lane_mask(same);
            out.r = pick_lanes(m, t.r, out.r);
            out.g = pick_lanes(m, t.g, out.g);
            out.b = pick_lanes(m, t.b, out.b);
            out.a = pick_lanes(m, t.a, out.a);
            continue;
        }
        if (!stored) {
            _mm_store_ps(us, u);
            _mm_store_ps(vs, v);
            stored = true;
        }
        alignas(16) float r[4], g[4], b[4], a[4];
        _mm_store_ps(r, out.r);
        _mm_store_ps(g, out.g);
        _mm_store_ps(b, out.b);
        _mm_store_ps(a, out.a);
        for (int i = first; i < 4; i++) {
            if (!((same >> i) & 1))
                continue;
            alignas(16) float t[4];
            _mm_store_ps(t, st.sample(us[i], vs[i], lod[i]));
            r[i] = t[0];
            g[i] = t[1];
            b[i] = t[2];
            a[i] = t[3];
        }
        out = quad{ _mm_load_ps(r), _mm_load_ps(g), _mm_load_ps(b), _mm_load_ps(a) };
    }
    return out;
}

// Fixed, when not 0, names two linear stages sampled at their first level only, each
// wrapped on sides that are powers of two or clamped: bit 1 set for a clamped first
// stage, bit 2 for a clamped second one (a lightmapped wall). Their states are then
// part of the code.
constexpr int FIXED_TWO = 1, FIXED_CLAMP0 = 2, FIXED_CLAMP1 = 4;

template <uint32_t ZFunc, int Blend, int Bytes, int Fixed = 0>
void fill_quads_stages(pipeline& p, const span& sp)
{
    const vec one = splat(1.0f);
    const vec c_row[4] = { lane_of<0>(sp.c), lane_of<1>(sp.c), lane_of<2>(sp.c), lane_of<3>(sp.c) };
    const vec c_dx[4] = { lane_of<0>(sp.c_dx), lane_of<1>(sp.c_dx), lane_of<2>(sp.c_dx), lane_of<3>(sp.c_dx) };
    const vec t_row[4] = { lane_of<0>(sp.uv), lane_of<1>(sp.uv), lane_of<2>(sp.uv), lane_of<3>(sp.uv) };
    const vec t_dx[4] = { lane_of<0>(sp.uv_dx), lane_of<1>(sp.uv_dx), lane_of<2>(sp.uv_dx), lane_of<3>(sp.uv_dx) };
    const vec t_dy[4] = { lane_of<0>(sp.uv_dy), lane_of<1>(sp.uv_dy), lane_of<2>(sp.uv_dy), lane_of<3>(sp.uv_dy) };
    const vec q_row = splat(sp.q), q_dx = splat(sp.q_dx), q_dy = splat(sp.q_dy);
    bool coord_used[2] = { false, false };
    bool level0_lanes[D3D8_MAX_STAGES] = {};
    for (int i = 0; i < p.stages; i++) {
        coord_used[p.stage[i].coord] = true;
        level0_lanes[i] = first_level_lanes(p.stage[i]);
    }

    for (int k0 = 0; k0 < sp.count; k0 += 4) {
        const int n = std::min(4, sp.count - k0);
        vec z;
        const int live = quad_depth<ZFunc>(p, sp, k0, n, &z);
        if (live == 0)
            continue;
        const vec kf = _mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(k0), _mm_setr_epi32(0, 1, 2, 3)));
        const vec inv_q = _mm_div_ps(one, _mm_add_ps(q_row, _mm_mul_ps(q_dx, kf)));
        quad dif;
        vec* dc[4] = { &dif.r, &dif.g, &dif.b, &dif.a };
        for (int c = 0; c < 4; c++)
            *dc[c] = _mm_mul_ps(_mm_add_ps(c_row[c], _mm_mul_ps(c_dx[c], kf)), inv_q);
        vec t[4] = { one, one, one, one };
        for (int c = 0; c < 4; c++)
            if (coord_used[c >> 1])
                t[c] = _mm_mul_ps(_mm_add_ps(t_row[c], _mm_mul_ps(t_dx[c], kf)), inv_q);
        quad current = dif;
        if constexpr (Fixed != 0) {
            constexpr bool clamp0 = (Fixed & FIXED_CLAMP0) != 0, clamp1 = (Fixed & FIXED_CLAMP1) != 0;
            const stage_view& s0 = p.stage[0];
            const stage_view& s1 = p.stage[1];
            const quad tex0 = sample_level_lanes(s0.level[0], true, clamp0, clamp0, t[2 * s0.coord], t[2 * s0.coord + 1]);
            current = stage_quads(s0, tex0, dif, current);
            const quad tex1 = sample_level_lanes(s1.level[0], true, clamp1, clamp1, t[2 * s1.coord], t[2 * s1.coord + 1]);
            current = stage_quads(s1, tex1, dif, current);
            quad_finish<Blend, Bytes>(p, sp, current, live, k0, n, z, kf, inv_q);
            continue;
        }
        for (int i = 0; i < p.stages; i++) {
            const stage_view& st = p.stage[i];
            const int tu = 2 * st.coord, tv = tu + 1;
            alignas(16) float lod[4] = { 0.0f, 0.0f, 0.0f, 0.0f };
            if (sp.lod && st.needs_lod) {
                // d(a/q) = (da - a dq) / q for each texture coordinate, as fill_span.
                const vec dudx = _mm_mul_ps(_mm_sub_ps(t_dx[tu], _mm_mul_ps(t[tu], q_dx)), inv_q);
                const vec dvdx = _mm_mul_ps(_mm_sub_ps(t_dx[tv], _mm_mul_ps(t[tv], q_dx)), inv_q);
                const vec dudy = _mm_mul_ps(_mm_sub_ps(t_dy[tu], _mm_mul_ps(t[tu], q_dy)), inv_q);
                const vec dvdy = _mm_mul_ps(_mm_sub_ps(t_dy[tv], _mm_mul_ps(t[tv], q_dy)), inv_q);
                const vec fw = splat(st.level[0].fw), fh = splat(st.level[0].fh);
                const vec ax = _mm_mul_ps(dudx, fw), bx = _mm_mul_ps(dvdx, fh);
                const vec ay = _mm_mul_ps(dudy, fw), by = _mm_mul_ps(dvdy, fh);
                const vec rx = _mm_add_ps(_mm_mul_ps(ax, ax), _mm_mul_ps(bx, bx));
                const vec ry = _mm_add_ps(_mm_mul_ps(ay, ay), _mm_mul_ps(by, by));
                // std::max(rx, ry): ry where rx < ry, else rx (a not-a-number rx kept).
                alignas(16) float rho[4];
                _mm_store_ps(rho, _mm_max_ps(ry, rx));
                for (int j = 0; j < 4; j++)
                    if ((live >> j) & 1)
                        lod[j] = !(rho[j] > 0.0f) ? -100.0f : 0.5f * std::log2(rho[j]) + st.bias;
            }
            // Without a level of detail every lane samples the first level, magnified.
            const quad tex = !st.needs_lod && level0_lanes[i]
                                 ? sample_level_lanes(st.level[0], st.mag_linear, st.clamp_u, st.clamp_v, t[tu], t[tv])
                                 : sample_stage_lanes(st, t[tu], t[tv], lod, live);
            current = stage_quads(st, tex, dif, current);
        }
        quad_finish<Blend, Bytes>(p, sp, current, live, k0, n, z, kf, inv_q);
    }
}

template <uint32_t ZFunc, int Bytes, int Blend>
span_fn choose_sampler(const pipeline& p)
{
    const stage_view& st = p.stage[0];
    const level_view& l = st.level[0];
    // One stage sampled at its first level only: four pixels at a time where its sides
    // are clamped or powers of two.
    const bool first_only = p.stages == 1 && st.levels > 0 && !st.needs_lod;
    const bool lanes = first_only && first_level_lanes(st);
    if (lanes && Bytes == 4)
        return st.mag_linear ? fill_quads<ZFunc, Blend, true, 4> : fill_quads<ZFunc, Blend, false, 4>;
    if (lanes && p.bytes == 2)
        return st.mag_linear ? fill_quads<ZFunc, Blend, true, 2> : fill_quads<ZFunc, Blend, false, 2>;
    if (first_only && !st.clamp_u && !st.clamp_v && l.w_pow2 && l.h_pow2)
        return st.mag_linear ? fill_span<ZFunc, Bytes, Blend, SAMPLE_LINEAR_WRAPPED>
                             : fill_span<ZFunc, Bytes, Blend, SAMPLE_POINT_WRAPPED>;
    if (Bytes == 4 && p.stages == 2) {
        // 0: neither, 1: wrapped, 2: clamped (see FIXED_TWO).
        auto kind = [](const stage_view& v) {
            if (v.levels == 0 || v.needs_lod || !v.mag_linear)
                return 0;
            if (v.clamp_u && v.clamp_v)
                return 2;
            return !v.clamp_u && !v.clamp_v && v.level[0].w_pow2 && v.level[0].h_pow2 ? 1 : 0;
        };
        const int k0 = kind(p.stage[0]), k1 = kind(p.stage[1]);
        if (k0 != 0 && k1 != 0) {
            const int fixed = FIXED_TWO | (k0 == 2 ? FIXED_CLAMP0 : 0) | (k1 == 2 ? FIXED_CLAMP1 : 0);
            switch (fixed) {
            case FIXED_TWO:
                return fill_quads_stages<ZFunc, Blend, 4, FIXED_TWO>;
            case FIXED_TWO | FIXED_CLAMP0:
                return fill_quads_stages<ZFunc, Blend, 4, FIXED_TWO | FIXED_CLAMP0>;
            case FIXED_TWO | FIXED_CLAMP1:
                return fill_quads_stages<ZFunc, Blend, 4, FIXED_TWO | FIXED_CLAMP1>;
            default:
                return fill_quads_stages<ZFunc, Blend, 4, FIXED_TWO | FIXED_CLAMP0 | FIXED_CLAMP1>;
            }
        }
    }
    if (p.stages > 0 && Bytes == 4)
        return fill_quads_stages<ZFunc, Blend, 4>;
    if (p.stages > 0 && p.bytes == 2)
        return fill_quads_stages<ZFunc, Blend, 2>;
    return fill_span<ZFunc, Bytes, Blend, SAMPLE_ANY>;
}

template <uint32_t ZFunc>
span_fn choose_span(const pipeline& p)
{
    if (one_pixel_only)
        return fill_span<0, 0, BLEND_ANY, SAMPLE_ANY>;
    const bool alpha_pair = p.blend && p.src_blend == D3DBLEND_SRCALPHA && p.dst_blend == D3DBLEND_INVSRCALPHA;
    const bool add_pair = p.blend && p.src_blend == D3DBLEND_SRCALPHA && p.dst_blend == D3DBLEND_ONE;
    if (p.bytes == 4) {
        if (!p.blend)
            return choose_sampler<ZFunc, 4, BLEND_NONE>(p);
        if (alpha_pair)
            return choose_sampler<ZFunc, 4, BLEND_ALPHA>(p);
        return add_pair ? choose_sampler<ZFunc, 4, BLEND_ADD_ALPHA>(p) : choose_sampler<ZFunc, 4, BLEND_ANY>(p);
    }
    if (!p.blend)
        return choose_sampler<ZFunc, 0, BLEND_NONE>(p);
    if (alpha_pair)
        return choose_sampler<ZFunc, 0, BLEND_ALPHA>(p);
    return add_pair ? choose_sampler<ZFunc, 0, BLEND_ADD_ALPHA>(p) : choose_sampler<ZFunc, 0, BLEND_ANY>(p);
}

span_fn choose_span(const pipeline& p)
{
    if (one_pixel_only)
        return fill_span<0, 0, BLEND_ANY, SAMPLE_ANY>;
    if (p.z_test && p.zfunc == D3DCMP_GREATEREQUAL)
        return choose_span<D3DCMP_GREATEREQUAL>(p);
    return choose_span<0>(p);
}

// Scissor rectangle: the viewport within the back buffer.
void scissor(const d3d8_device_state* s, int* x0, int* y0, int* x1, int* y1)
{
    *x0 = static_cast<int>(s->viewport.X);
    *y0 = static_cast<int>(s->viewport.Y);
    *x1 = std::min(static_cast<int>(s->viewport.X + s->viewport.Width), static_cast<int>(s->width));
    *y1 = std::min(static_cast<int>(s->viewport.Y + s->viewport.Height), static_cast<int>(s->height));
}

// An attribute over the triangle's plane: its value at the first vertex and its
// gradients along x and y.
struct gradient {
    double at0 = 0.0, dx = 0.0, dy = 0.0;
    double at(double ox, double oy) const { return at0 + dx * ox + dy * oy; }
};

void draw_triangle(d3d8_device_state* s, pipeline& p, const vertex& a, const vertex& b, const vertex& c)
{
    double area = (static_cast<double>(b.x) - a.x) * (static_cast<double>(c.y) - a.y) -
                  (static_cast<double>(c.x) - a.x) * (static_cast<double>(b.y) - a.y);
    if (!(area != 0.0) || !std::isfinite(area))
        return;
    uint32_t cull = s->render_states[D3DRS_CULLMODE];
    if ((cull == D3DCULL_CCW && area < 0.0) || (cull == D3DCULL_CW && area > 0.0))
        return;
    // Turned round to a positive area.
    const bool turn = area < 0.0;
    if (turn)
        area = -area;
    const vertex& v0 = a;
    const vertex& v1 = turn ? c : b;
    const vertex& v2 = turn ? b : c;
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

    // Edge i runs from vertex i+1 to vertex i+2 and weighs vertex i:
    // E(p) = ea * p.x + eb * p.y + ec, inside where E > 0, or E = 0 on a top or left
    // edge. Along a row E is a monotonic function of x (each rounded step is), so the
    // pixels inside an edge form one run: each row's span is found from the crossing
    // and then settled with the exact test.
    double ea[3], eb[3], ec[3];
    bool top_left[3];
    for (int i = 0; i < 3; i++) {
        const vertex& a = *v[(i + 1) % 3];
        const vertex& b = *v[(i + 2) % 3];
        double dx = static_cast<double>(b.x) - a.x, dy = static_cast<double>(b.y) - a.y;
        ea[i] = -dy;
        eb[i] = dx;
        ec[i] = dy * a.x - dx * a.y;
        top_left[i] = (dy == 0.0 && dx > 0.0) || dy < 0.0;
    }
    auto inside = [&](int i, int x, int y) {
        double e = ea[i] * x + eb[i] * y + ec[i];
        return e > 0.0 || (e == 0.0 && top_left[i]);
    };
    // The same test at x (bit 0) and x + 1 (bit 1) at once.
    auto inside_pair = [&](int i, int x, int y) {
        const double xd = static_cast<double>(x);
        const __m128d e = _mm_add_pd(_mm_add_pd(_mm_mul_pd(_mm_set1_pd(ea[i]), _mm_setr_pd(xd, xd + 1.0)),
                                                _mm_set1_pd(eb[i] * y)),
                                     _mm_set1_pd(ec[i]));
        const __m128d zero = _mm_setzero_pd();
        __m128d in = _mm_cmpgt_pd(e, zero);
        if (top_left[i])
            in = _mm_or_pd(in, _mm_cmpeq_pd(e, zero));
        return _mm_movemask_pd(in);
    };
    // Gradients of the barycentric weights; attributes are planes through the
    // vertices' values. Perspective-correct attributes interpolate a * rhw and rhw.
    double inv_area = 1.0 / area;
    double lx[3], ly[3];
    for (int i = 0; i < 3; i++) {
        lx[i] = ea[i] * inv_area;
        ly[i] = eb[i] * inv_area;
    }
    // dx and dy side by side: each sums its three products in order.
    const __m128d lxy[3] = { _mm_setr_pd(lx[0], ly[0]), _mm_setr_pd(lx[1], ly[1]), _mm_setr_pd(lx[2], ly[2]) };
    auto plane = [&](const float values[3]) {
        gradient g;
        g.at0 = values[0];
        __m128d d = _mm_setzero_pd();
        for (int i = 0; i < 3; i++)
            d = _mm_add_pd(d, _mm_mul_pd(lxy[i], _mm_set1_pd(values[i])));
        g.dx = _mm_cvtsd_f64(d);
        g.dy = _mm_cvtsd_f64(_mm_unpackhi_pd(d, d));
        return g;
    };
    const float wq[3] = { v0.rhw, v1.rhw, v2.rhw };
    const float zs[3] = { v0.z, v1.z, v2.z };
    gradient gz = plane(zs), gq = plane(wq);
    // Diffuse r, g, b, a; fog; u0, v0, u1, v1: all times rhw.
    gradient gc[4], gfog, guv[4];
    for (int c = 0; c < 4; c++) {
        float val[3], tex[3];
        for (int i = 0; i < 3; i++) {
            const rgba& d = v[i]->diffuse;
            val[i] = (c == 0 ? d.r : c == 1 ? d.g : c == 2 ? d.b : d.a) * wq[i];
            tex[i] = (c & 1 ? v[i]->v[c >> 1] : v[i]->u[c >> 1]) * wq[i];
        }
        gc[c] = plane(val);
        guv[c] = plane(tex);
    }
    {
        float val[3] = { v0.fog * wq[0], v1.fog * wq[1], v2.fog * wq[2] };
        gfog = plane(val);
    }
    span sp;
    sp.z_dx = gz.dx;
    sp.c_dx = _mm_setr_ps(static_cast<float>(gc[0].dx), static_cast<float>(gc[1].dx),
                                 static_cast<float>(gc[2].dx), static_cast<float>(gc[3].dx));
    sp.uv_dx = _mm_setr_ps(static_cast<float>(guv[0].dx), static_cast<float>(guv[1].dx),
                                  static_cast<float>(guv[2].dx), static_cast<float>(guv[3].dx));
    sp.uv_dy = _mm_setr_ps(static_cast<float>(guv[0].dy), static_cast<float>(guv[1].dy),
                                  static_cast<float>(guv[2].dy), static_cast<float>(guv[3].dy));
    sp.q_dx = static_cast<float>(gq.dx);
    sp.q_dy = static_cast<float>(gq.dy);
    sp.fog_dx = static_cast<float>(gfog.dx);
    sp.lod = p.any_lod;
    // The float attributes' planes side by side, two to a register: diffuse r, g, b, a,
    // u0, v0, u1, v1, q, fog (each row evaluates at0 + dx * ox + dy * oy as at() does).
    const gradient* planes[10] = { &gc[0], &gc[1], &gc[2], &gc[3], &guv[0], &guv[1], &guv[2], &guv[3], &gq, &gfog };
    alignas(16) double plane_at0[10], plane_dx[10], plane_dy[10];
    for (int j = 0; j < 10; j++) {
        plane_at0[j] = planes[j]->at0;
        plane_dx[j] = planes[j]->dx;
        plane_dy[j] = planes[j]->dy;
    }

    // The crossings are first guesses (the exact test settles them): the reciprocals
    // of the edges' x factors stand in for divisions.
    double inv_ea[3];
    for (int i = 0; i < 3; i++)
        inv_ea[i] = ea[i] != 0.0 ? 1.0 / ea[i] : 0.0;
    auto row_span = [&](int y, int* lo_out, int* hi_out) {
        int lo = x0, hi = x1;
        for (int i = 0; i < 3 && lo <= hi; i++) {
            if (ea[i] == 0.0) {
                if (!inside(i, lo, y))
                    lo = hi + 1;
                continue;
            }
            double cross = -(eb[i] * y + ec[i]) * inv_ea[i];
            if (ea[i] > 0.0) {
                // Inside from some x on.
                // Between lo and hi, so not below 0: truncation floors it.
                int from = !(cross > lo) ? lo : !(cross < hi) ? hi + 1 : static_cast<int>(cross) + 1;
                // Mostly settled by one look at both sides of the guess.
                if (from > lo && from <= hi && inside_pair(i, from - 1, y) == 2) {
                    lo = from;
                    continue;
                }
                while (from > lo && inside(i, from - 1, y))
                    from--;
                while (from <= hi && !inside(i, from, y))
                    from++;
                lo = from;
            } else {
                // Inside up to some x.
                int to = !(cross > lo) ? lo - 1 : !(cross < hi) ? hi : static_cast<int>(cross);
                if (to >= lo && to < hi && inside_pair(i, to, y) == 1) {
                    hi = to;
                    continue;
                }
                while (to < hi && inside(i, to + 1, y))
                    to++;
                while (to >= lo && !inside(i, to, y))
                    to--;
                hi = to;
            }
        }
        *lo_out = lo;
        *hi_out = hi;
    };
    // Each row's span is found one row ahead, and the depth and colour it covers are
    // fetched into the cache while the row before is drawn.
    int next_lo, next_hi;
    row_span(y0, &next_lo, &next_hi);
    for (int y = y0; y <= y1; y++) {
        const int lo = next_lo, hi = next_hi;
        if (y < y1) {
            row_span(y + 1, &next_lo, &next_hi);
            if (next_lo <= next_hi) {
                const size_t row = static_cast<size_t>(y + 1);
                const char* d = reinterpret_cast<const char*>(p.depth + row * s->width + static_cast<size_t>(next_lo));
                const char* c = reinterpret_cast<const char*>(p.colour + row * p.pitch +
                                                              static_cast<size_t>(next_lo) * p.bytes);
                const size_t depth_bytes = static_cast<size_t>(next_hi - next_lo) * 4;
                const size_t colour_bytes = static_cast<size_t>(next_hi - next_lo) * static_cast<size_t>(p.bytes);
                for (size_t at = 0; at <= depth_bytes + 63; at += 64)
                    _mm_prefetch(d + std::min(at, depth_bytes), _MM_HINT_T0);
                for (size_t at = 0; at <= colour_bytes + 63; at += 64)
                    _mm_prefetch(c + std::min(at, colour_bytes), _MM_HINT_T0);
            }
        }
        if (lo > hi)
            continue;
        const double ox = lo - static_cast<double>(v0.x), oy = y - static_cast<double>(v0.y);
        sp.z = gz.at(ox, oy);
        const __m128d vox = _mm_set1_pd(ox), voy = _mm_set1_pd(oy);
        __m128 pair[5];
        for (int j = 0; j < 5; j++) {
            const __m128d v = _mm_add_pd(_mm_add_pd(_mm_load_pd(plane_at0 + 2 * j), _mm_mul_pd(_mm_load_pd(plane_dx + 2 * j), vox)),
                                         _mm_mul_pd(_mm_load_pd(plane_dy + 2 * j), voy));
            pair[j] = _mm_cvtpd_ps(v);
        }
        sp.c = _mm_movelh_ps(pair[0], pair[1]);
        sp.uv = _mm_movelh_ps(pair[2], pair[3]);
        sp.q = _mm_cvtss_f32(pair[4]);
        sp.fog = _mm_cvtss_f32(_mm_shuffle_ps(pair[4], pair[4], _MM_SHUFFLE(1, 1, 1, 1)));
        sp.index = static_cast<size_t>(y) * s->width + static_cast<size_t>(lo);
        sp.px = p.colour + static_cast<size_t>(y) * p.pitch + static_cast<size_t>(lo) * p.bytes;
        sp.count = hi - lo + 1;
        p.fill(p, sp);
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

void d3d8_raster_one_pixel_only(bool on)
{
    one_pixel_only = on;
}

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
    if (x0 >= x1 || y0 >= y1)
        return;
    IDirect3DSurface8* bb = s->back_buffer;
    size_t bytes = static_cast<size_t>(d3d8_format_bytes(bb->format));
    if (flags & D3DCLEAR_TARGET) {
        // Every pixel of the rectangle takes the same bytes: make them once.
        uint8_t* first = bb->pixels.data() + static_cast<size_t>(y0) * bb->pitch + static_cast<size_t>(x0) * bytes;
        write_pixel(bb, static_cast<size_t>(first - bb->pixels.data()), unpack_argb(color), true);
        uint32_t value = 0;
        std::memcpy(&value, first, bytes);
        for (int y = y0; y < y1; y++) {
            uint8_t* row = bb->pixels.data() + static_cast<size_t>(y) * bb->pitch + static_cast<size_t>(x0) * bytes;
            if (bytes == 4) {
                for (int x = x0; x < x1; x++, row += 4)
                    std::memcpy(row, &value, 4);
            } else {
                for (int x = x0; x < x1; x++, row += 2)
                    std::memcpy(row, &value, 2);
            }
        }
    }
    if (flags & D3DCLEAR_ZBUFFER) {
        float depth = clamp01(z);
        for (int y = y0; y < y1; y++) {
            float* row = s->depth.data() + static_cast<size_t>(y) * s->width;
            std::fill(row + x0, row + x1, depth);
        }
    }
}

void d3d8_raster_draw(d3d8_device_state* s, D3DPRIMITIVETYPE type, uint32_t start_index, uint32_t primitive_count)
{
    pipeline p(s);
    p.fill = choose_span(p);
    const uint8_t* ib = s->indices->bytes.data();
    auto index = [&](uint32_t i) {
        return static_cast<uint32_t>(ib[2 * i] | ib[2 * i + 1] << 8) + s->base_vertex;
    };
    if (type == D3DPT_TRIANGLELIST) {
        // Neighbouring triangles share vertices: each is read once while it stays in a
        // small cache by its number.
        struct cached {
            uint32_t number = UINT32_MAX;
            vertex v;
        };
        cached cache[64];
        auto get = [&](uint32_t number) -> const vertex& {
            cached& c = cache[number & 63];
            if (c.number != number) {
                c.number = number;
                c.v = fetch(s, number);
            }
            return c.v;
        };
        auto apart = [](uint32_t m, uint32_t n) { return m != n && ((m ^ n) & 63) == 0; };
        for (uint32_t t = 0; t < primitive_count; t++) {
            uint32_t i = start_index + 3 * t;
            const uint32_t n0 = index(i), n1 = index(i + 1), n2 = index(i + 2);
            if (apart(n0, n1) || apart(n0, n2) || apart(n1, n2)) {
                // Two of them would share a place in the cache.
                const vertex a = fetch(s, n0), b = fetch(s, n1), c = fetch(s, n2);
                draw_triangle(s, p, a, b, c);
                continue;
            }
            draw_triangle(s, p, get(n0), get(n1), get(n2));
        }
    } else {
        for (uint32_t t = 0; t < primitive_count; t++) {
            uint32_t i = start_index + 2 * t;
            draw_line(s, p, fetch(s, index(i)), fetch(s, index(i + 1)));
        }
    }
    s->pixels += p.written;
}
