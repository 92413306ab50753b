// The frustum clipper: view-space polygons and lines cut against the planes named by
// their clip codes, with new vertices from a fixed pool of 48 temporaries.
#include "qsdk/gr/directx/gr_direct3d.h"

#include <algorithm>

namespace {

gr_vertex g_pool[GR_CLIP_POOL_SIZE];
gr_vertex* g_free[GR_CLIP_POOL_SIZE];
int g_in_use = 0;

bool outside(int bit, const gr_vertex* v)
{
    return (v->codes & bit) != 0;
}

uint8_t lerp_byte(uint8_t a, uint8_t b, float t)
{
    float v = static_cast<float>(a) + (static_cast<float>(b) - static_cast<float>(a)) * t;
    gr_clamp_float(&v, 0.0f, 255.0f);
    return static_cast<uint8_t>(v);
}

} // namespace

void gr_direct3d_clip_reset_small_pool()
{
    for (int i = 0; i < GR_CLIP_POOL_SIZE; i++)
        g_free[i] = &g_pool[GR_CLIP_POOL_SIZE - 1 - i];
    g_in_use = 0;
}

gr_vertex* gr_direct3d_clip_alloc_small()
{
    if (g_in_use >= GR_CLIP_POOL_SIZE)
        return nullptr;
    gr_vertex* v = g_free[GR_CLIP_POOL_SIZE - 1 - g_in_use];
    g_in_use++;
    v->flags = GR_VERTEX_TEMPORARY;
    return v;
}

void gr_direct3d_clip_free_small(gr_vertex* v)
{
    if (g_in_use <= 0 || v < g_pool || v >= g_pool + GR_CLIP_POOL_SIZE)
        return;
    g_in_use--;
    g_free[GR_CLIP_POOL_SIZE - 1 - g_in_use] = v;
}

int gr_direct3d_clip_small_in_use()
{
    return g_in_use;
}

gr_vertex* gr_direct3d_clip_edge(int bit, const gr_vertex* a, const gr_vertex* b, int mask)
{
    gr_vertex* n = gr_direct3d_clip_alloc_small();
    if (!n)
        return nullptr;
    const vector& A = a->position;
    const vector& B = b->position;
    float t;
    if (bit == GR_CLIP_FAR || bit == GR_CLIP_FADE) {
        float f = bit == GR_CLIP_FAR ? gr_view_far_scaled : gr_view_fade_scaled;
        t = B.z == A.z ? 1.0f : (f - A.z) / (B.z - A.z);
        n->position = A + (B - A) * t;
        n->position.z = f;
    } else if (bit == GR_CLIP_USER) {
        float den = -gr_user_plane_normal.dot(B - A);
        t = den == 0.0f ? 1.0f : gr_user_plane_normal.dot(A - gr_user_plane_point) / den;
        n->position = A + (B - A) * t;
    } else {
        bool on_x = bit == GR_CLIP_LEFT || bit == GR_CLIP_RIGHT;
        float sign = (bit == GR_CLIP_LEFT || bit == GR_CLIP_BOTTOM) ? -1.0f : 1.0f;
        float ca = (on_x ? A.x : A.y) * sign, cb = (on_x ? B.x : B.y) * sign;
        float den = (ca - A.z) - (cb - B.z);
        t = den == 0.0f ? 1.0f : (ca - A.z) / den;
        n->position = A + (B - A) * t;
        n->position.z = (on_x ? n->position.x : n->position.y) * sign;
    }
    n->spare0 = a->spare0;
    if (mask & GR_CLIP_UV) {
        n->u = a->u + (b->u - a->u) * t;
        n->v = a->v + (b->v - a->v) * t;
    }
    if (mask & GR_CLIP_UV2) {
        n->u2 = a->u2 + (b->u2 - a->u2) * t;
        n->v2 = a->v2 + (b->v2 - a->v2) * t;
    }
    if (mask & GR_CLIP_RGB) {
        n->r = lerp_byte(a->r, b->r, t);
        n->g = lerp_byte(a->g, b->g, t);
        n->b = lerp_byte(a->b, b->b, t);
    }
    if (mask & GR_CLIP_ALPHA)
        n->a = bit == GR_CLIP_FADE ? std::max(a->a, b->a) : lerp_byte(a->a, b->a, t);
    gr_direct3d_clip_code(n);
    if (bit == GR_CLIP_USER)
        n->codes &= static_cast<uint8_t>(~GR_CLIP_USER);
    return n;
}

int gr_direct3d_clip_to_plane(int bit, gr_vertex** in, gr_vertex** out, int n, gr_clip_codes* codes, int mask)
{
    codes->or_codes = 0;
    codes->and_codes = 255;
    if (n < 1)
        return 0;
    in[n] = in[0];
    in[n + 1] = in[1 % n];
    int count = 0;
    auto add = [&](gr_vertex* v) {
        out[count++] = v;
        codes->or_codes |= v->codes;
        codes->and_codes &= v->codes;
    };
    for (int i = 1; i <= n; i++) {
        gr_vertex* c = in[i];
        gr_vertex* p = in[i - 1];
        gr_vertex* q = in[i + 1];
        if (!outside(bit, c)) {
            add(c);
            continue;
        }
        if (!outside(bit, p)) {
            gr_vertex* v = gr_direct3d_clip_edge(bit, p, c, mask);
            if (!v) {
                codes->and_codes = 255;
                return 0;
            }
            add(v);
        }
        if (!outside(bit, q)) {
            gr_vertex* v = gr_direct3d_clip_edge(bit, q, c, mask);
            if (!v) {
                codes->and_codes = 255;
                return 0;
            }
            add(v);
        }
        // Entries 1 .. n name every input vertex once.
        if (c->flags == GR_VERTEX_TEMPORARY)
            gr_direct3d_clip_free_small(c);
    }
    return count;
}

gr_vertex** gr_direct3d_clip_polygon(gr_vertex** list_a, gr_vertex** list_b, int* count, gr_clip_codes* codes,
                                     int mask)
{
    static const int planes[] = { GR_CLIP_FADE, GR_CLIP_FAR,   GR_CLIP_LEFT, GR_CLIP_RIGHT,
                                  GR_CLIP_BOTTOM, GR_CLIP_TOP, GR_CLIP_USER };
    gr_vertex** current = list_a;
    gr_vertex** other = list_b;
    for (int bit : planes) {
        if (!(codes->or_codes & bit))
            continue;
        *count = gr_direct3d_clip_to_plane(bit, current, other, *count, codes, mask);
        if (codes->and_codes != 0)
            return other;
        std::swap(current, other);
    }
    return current;
}

void gr_direct3d_clip_line(gr_vertex** a, gr_vertex** b, uint8_t or_codes)
{
    for (int bit = 1; bit <= 64; bit <<= 1) {
        if (!(or_codes & bit))
            continue;
        if (outside(bit, *a))
            std::swap(*a, *b);
        gr_vertex* n = gr_direct3d_clip_edge(bit, *a, *b, 0);
        if (!n)
            return;
        if ((*b)->flags == GR_VERTEX_TEMPORARY)
            gr_direct3d_clip_free_small(*b);
        *b = n;
        or_codes = static_cast<uint8_t>((*a)->codes | n->codes);
    }
}
