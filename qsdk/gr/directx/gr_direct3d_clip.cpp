// The frustum clipper: view-space polygons and lines cut against the planes named by
// their clip codes, with new vertices from two fixed pools of 48 temporaries: the
// small pool of gr_vertex records and the large pool of gr_vertex_multi records.
#include "qsdk/gr/directx/gr_direct3d.h"

#include <algorithm>

namespace {

// A fixed pool with a stack of free records: the last freed is handed out first.
template <typename V>
struct clip_pool {
    V records[GR_CLIP_POOL_SIZE];
    // Entries below GR_CLIP_POOL_SIZE - in_use are free. Taking a record moves that border down by
    // one and releasing moves it up again.
    V* free_stack[GR_CLIP_POOL_SIZE];
    int in_use = 0;

    // Must run before the first alloc, because nothing else fills the stack. It is laid out
    // backwards, so that the first record handed out is records[0], from slot 47. Records still
    // held by a caller become free as well.
    void reset()
    {
        for (int i = 0; i < GR_CLIP_POOL_SIZE; i++)
            free_stack[i] = &records[GR_CLIP_POOL_SIZE - 1 - i];
        in_use = 0;
    }
    V* alloc()
    {
        if (in_use >= GR_CLIP_POOL_SIZE)
            return nullptr;
        V* v = free_stack[GR_CLIP_POOL_SIZE - 1 - in_use];
        in_use++;
        // Only the flags are set. Other fields keep what the last user left, so whoever takes a
        // record must fill what it needs.
        v->flags = GR_VERTEX_TEMPORARY;
        return v;
    }
    void release(V* v)
    {
        // Only records of this pool go back, and never more than were taken.
        if (in_use <= 0 || v < records || v >= records + GR_CLIP_POOL_SIZE)
            return;
        in_use--;
        free_stack[GR_CLIP_POOL_SIZE - 1 - in_use] = v;
    }
};

clip_pool<gr_vertex> g_small;
clip_pool<gr_vertex_multi> g_large;

template <typename V>
bool outside(int bit, const V* v)
{
    return (v->codes & bit) != 0;
}

uint8_t lerp_byte(uint8_t a, uint8_t b, float t)
{
    float v = static_cast<float>(a) + (static_cast<float>(b) - static_cast<float>(a)) * t;
    gr_clamp_float(&v, 0.0f, 255.0f);
    return static_cast<uint8_t>(v);
}

// Where the edge from A (inside) to B (outside) crosses a plane: the new position is
// written to *out and t answered.
float crossing(int bit, const vector& A, const vector& B, vector* out)
{
    float t;
    // Solves for the depth f along the edge: with A.z 80, B.z 120 and f 100, t is 20 / 40 = 0.5.
    if (bit == GR_CLIP_FAR || bit == GR_CLIP_FADE) {
        float f = bit == GR_CLIP_FAR ? gr_view_far_scaled : gr_view_fade_scaled;
        t = B.z == A.z ? 1.0f : (f - A.z) / (B.z - A.z);
        *out = A + (B - A) * t;
        // Rounding could leave the point slightly off the plane, so z is set to the plane's depth
        // exactly.
        out->z = f;
    } else if (bit == GR_CLIP_USER) {
        // t is the distance of A from the plane over the total distance between A and B. With A 3
        // in front and B 1 behind, den is 4 and t is 0.75.
        float den = -gr_user_plane_normal.dot(B - A);
        t = den == 0.0f ? 1.0f : gr_user_plane_normal.dot(A - gr_user_plane_point) / den;
        *out = A + (B - A) * t;
    } else {
        // A side plane is where x or y, with its sign, equals z. For the right plane, A at x 0 and
        // B at x 30, both at z 10, give -10 / -30, so t is 1/3 and the crossing lies at x 10.
        bool on_x = bit == GR_CLIP_LEFT || bit == GR_CLIP_RIGHT;
        float sign = (bit == GR_CLIP_LEFT || bit == GR_CLIP_BOTTOM) ? -1.0f : 1.0f;
        float ca = (on_x ? A.x : A.y) * sign, cb = (on_x ? B.x : B.y) * sign;
        float den = (ca - A.z) - (cb - B.z);
        t = den == 0.0f ? 1.0f : (ca - A.z) / den;
        *out = A + (B - A) * t;
        out->z = (on_x ? out->x : out->y) * sign;
    }
    return t;
}

// The clip codes of a view-space position (without the user plane).
uint8_t code_position(const vector& p)
{
    gr_vertex scratch;
    scratch.position = p;
    return static_cast<uint8_t>(gr_direct3d_clip_code(&scratch) & ~GR_CLIP_USER);
}

// These overloads let the shared templates below pick the edge function and the pool by vertex
// type.
gr_vertex* edge(int bit, const gr_vertex* a, const gr_vertex* b, int mask)
{
    return gr_direct3d_clip_edge(bit, a, b, mask);
}

gr_vertex_multi* edge(int bit, const gr_vertex_multi* a, const gr_vertex_multi* b, int mask)
{
    return gr_direct3d_clip_edge_large(bit, a, b, mask);
}

void release(gr_vertex* v)
{
    g_small.release(v);
}

void release(gr_vertex_multi* v)
{
    g_large.release(v);
}

template <typename V>
int clip_to_plane(int bit, V** in, V** out, int n, gr_clip_codes* codes, int mask)
{
    // The codes are gathered anew from the vertices that are put out, so the next plane is judged
    // by what is left. An empty result keeps and_codes at 255, which callers read as nothing to
    // draw.
    codes->or_codes = 0;
    codes->and_codes = 255;
    if (n < 1)
        return 0;
    // Repeats the first two vertices behind the last, so that each one has a neighbour on both
    // sides. The lists therefore need two entries more than the polygon. The remainder keeps the
    // index valid when n is 1.
    in[n] = in[0];
    in[n + 1] = in[1 % n];
    int count = 0;
    // A convex polygon gains at most one vertex on one plane; lists are sized for
    // that (gr_clip_list_size), so a polygon that would gain more is dropped.
    bool overflow = false;
    auto add = [&](V* v) {
        if (count >= n + 1) {
            overflow = true;
            return;
        }
        out[count++] = v;
        codes->or_codes |= v->codes;
        codes->and_codes &= v->codes;
    };
    // Each outside vertex is replaced by the crossings toward its inside neighbours. For a
    // triangle A, B, C with only B outside, the output is the crossing on AB, the crossing on CB,
    // then C and A: four vertices, one more than came in.
    for (int i = 1; i <= n; i++) {
        V* c = in[i];
        V* p = in[i - 1];
        V* q = in[i + 1];
        if (!outside(bit, c)) {
            add(c);
        } else {
            if (!outside(bit, p)) {
                // The inside end is passed first, as crossing expects. Two polygons that share an
                // edge then cut it in the same direction.
                V* v = edge(bit, p, c, mask);
                // The pool is empty. Answering 0 with and_codes at 255 makes the caller drop the
                // whole polygon instead of drawing part of it.
                if (!v) {
                    codes->and_codes = 255;
                    return 0;
                }
                add(v);
                // The refused vertex is in no list, so nobody else could give it back.
                if (overflow)
                    release(v);
            }
            if (!overflow && !outside(bit, q)) {
                V* v = edge(bit, q, c, mask);
                if (!v) {
                    codes->and_codes = 255;
                    return 0;
                }
                add(v);
                if (overflow)
                    release(v);
            }
            // Entries 1 .. n name every input vertex once.
            if (c->flags == GR_VERTEX_TEMPORARY)
                release(c);
        }
        if (overflow) {
            codes->or_codes = 0;
            codes->and_codes = 255;
            return 0;
        }
    }
    return count;
}

template <typename V>
V** clip_polygon(V** list_a, V** list_b, int* count, gr_clip_codes* codes, int mask)
{
    static const int planes[] = { GR_CLIP_FADE, GR_CLIP_FAR,   GR_CLIP_LEFT, GR_CLIP_RIGHT,
                                  GR_CLIP_BOTTOM, GR_CLIP_TOP, GR_CLIP_USER };
    V** current = list_a;
    V** other = list_b;
    for (int bit : planes) {
        // Tests the refreshed codes, so a plane that earlier cuts have made needless is skipped.
        if (!(codes->or_codes & bit))
            continue;
        *count = clip_to_plane(bit, current, other, *count, codes, mask);
        if (codes->and_codes != 0)
            return other;
        // The output becomes the next input. The result may therefore end in either list, and
        // callers must use the returned pointer and not assume list_a.
        std::swap(current, other);
    }
    return current;
}

} // namespace

void gr_direct3d_clip_reset_small_pool()
{
    g_small.reset();
}

gr_vertex* gr_direct3d_clip_alloc_small()
{
    // Answers null when all 48 records are taken.
    return g_small.alloc();
}

void gr_direct3d_clip_free_small(gr_vertex* v)
{
    g_small.release(v);
}

int gr_direct3d_clip_small_in_use()
{
    return g_small.in_use;
}

void gr_direct3d_clip_reset_large_pool()
{
    g_large.reset();
}

gr_vertex_multi* gr_direct3d_clip_alloc_large()
{
    return g_large.alloc();
}

void gr_direct3d_clip_free_large(gr_vertex_multi* v)
{
    g_large.release(v);
}

int gr_direct3d_clip_large_in_use()
{
    return g_large.in_use;
}

gr_vertex_multi* gr_direct3d_clip_edge_large(int bit, const gr_vertex_multi* a, const gr_vertex_multi* b, int mask)
{
    gr_vertex_multi* n = g_large.alloc();
    if (!n)
        return nullptr;
    float t = crossing(bit, a->position, b->position, &n->position);
    int pairs = std::clamp(a->pair_count, 0, GR_VERTEX_MULTI_PAIRS);
    n->pair_count = pairs;
    // All pairs are interpolated, whatever the mask, up to the pair count of the inside vertex.
    for (int j = 0; j < pairs; j++) {
        n->u[j] = a->u[j] + (b->u[j] - a->u[j]) * t;
        n->v[j] = a->v[j] + (b->v[j] - a->v[j]) * t;
    }
    // Without these mask bits the colour fields hold leftovers from the record's last use, so a
    // caller that reads colours must ask for them.
    if (mask & GR_CLIP_RGB) {
        n->r = lerp_byte(a->r, b->r, t);
        n->g = lerp_byte(a->g, b->g, t);
        n->b = lerp_byte(a->b, b->b, t);
    }
    // On the fade plane the larger alpha of the two ends is kept: 40 and 200 give 200 there, but
    // 120 halfway along any other plane's cut.
    if (mask & GR_CLIP_ALPHA)
        n->a = bit == GR_CLIP_FADE ? std::max(a->a, b->a) : lerp_byte(a->a, b->a, t);
    n->codes = code_position(n->position);
    return n;
}

int gr_direct3d_clip_to_plane_large(int bit, gr_vertex_multi** in, gr_vertex_multi** out, int n,
                                    gr_clip_codes* codes, int mask)
{
    return clip_to_plane(bit, in, out, n, codes, mask);
}

gr_vertex_multi** gr_direct3d_clip_polygon_large(gr_vertex_multi** list_a, gr_vertex_multi** list_b, int* count,
                                                 gr_clip_codes* codes, int mask)
{
    return clip_polygon(list_a, list_b, count, codes, mask);
}

gr_vertex* gr_direct3d_clip_edge(int bit, const gr_vertex* a, const gr_vertex* b, int mask)
{
    gr_vertex* n = g_small.alloc();
    if (!n)
        return nullptr;
    float t = crossing(bit, a->position, b->position, &n->position);
    n->spare0 = a->spare0;
    // Only the fields named by the mask are written, and the rest stay undefined for the caller.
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
    // The new point lies on the user plane, and rounding could mark it as just outside again.
    if (bit == GR_CLIP_USER)
        n->codes &= static_cast<uint8_t>(~GR_CLIP_USER);
    return n;
}

int gr_direct3d_clip_to_plane(int bit, gr_vertex** in, gr_vertex** out, int n, gr_clip_codes* codes, int mask)
{
    return clip_to_plane(bit, in, out, n, codes, mask);
}

gr_vertex** gr_direct3d_clip_polygon(gr_vertex** list_a, gr_vertex** list_b, int* count, gr_clip_codes* codes,
                                     int mask)
{
    return clip_polygon(list_a, list_b, count, codes, mask);
}

void gr_direct3d_clip_line(gr_vertex** a, gr_vertex** b, uint8_t or_codes)
{
    for (int bit = 1; bit <= 64; bit <<= 1) {
        if (!(or_codes & bit))
            continue;
        // The crossing needs the inside end first, so the ends may come back to the caller in
        // swapped order.
        if (outside(bit, *a))
            std::swap(*a, *b);
        // Mask 0 means that the new end gets a position and codes but no texture coordinates or
        // colours.
        gr_vertex* n = gr_direct3d_clip_edge(bit, *a, *b, 0);
        if (!n)
            return;
        // An end made by an earlier plane is released once its replacement exists. The caller's
        // own vertices are not temporary and stay untouched.
        if ((*b)->flags == GR_VERTEX_TEMPORARY)
            gr_direct3d_clip_free_small(*b);
        *b = n;
        // Later planes are chosen by the shortened line, since a cut can bring the end inside them
        // as well.
        or_codes = static_cast<uint8_t>((*a)->codes | n->codes);
    }
}
