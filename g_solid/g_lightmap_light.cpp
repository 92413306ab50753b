// Lighting of lightmap surfaces: the static light with projected or traced shadows,
// the conversion into page texels through a 3 x 3 filter, the dynamic overlay into
// the page bitmap, the upload; the driver that lights every surface of a solid and
// blends the seams between smooth surfaces; smooth normals and 2D inside tests.
#include "g_solid/g_lightmap_light.h"

#include "g_solid/g_internal.h"
#include "g_solid/g_light.h"
#include "qsdk/bmpman/bmpman.h"
#include "qsdk/gr/gr.h"
#include "qsdk/gr/gr_view.h"
#include "qsdk/math/box.h"
#include "qsdk/math/clip.h"
#include "qsdk/math/intersect.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

// Lights the surfaces of a solid into their page rectangles. For each surface it gathers the
// static lights that reach it, fills one shadow mask per light, adds light per texel into shared
// float buffers that start at half ambient, and turns these into page bytes; dynamic light then
// goes into the bitmap alone. Bits in the surface's state choose the steps. Once the surfaces are
// lit, seams between smooth ones are blended and those surfaces are uploaded again. The buffers,
// masks and relevant-light list are global, so one surface is lit at a time.
float g_lightmap_light_r[G_LIGHTMAP_MAX_TEXELS_LIT];
float g_lightmap_light_g[G_LIGHTMAP_MAX_TEXELS_LIT];
float g_lightmap_light_b[G_LIGHTMAP_MAX_TEXELS_LIT];
// One mask per relevant light, in list order: 255 is fully lit and 0 fully dark. Rows are packed
// at the width of the surface being lit, not at a fixed stride.
uint8_t g_lightmap_shadow_masks[G_LIGHTMAP_MAX_MASKS][G_LIGHTMAP_MASK_SIZE];
g_lightmap_polygon2d_area g_lightmap_polygon2d;
g_array<g_lightmap_debug_line_record*> g_lightmap_debug_lines;

namespace {

// The page texel (r, g, b bytes) of rectangle texel (c, r).
uint8_t* texel_at(g_lightmap_surface* s, int c, int r)
{
    g_lightmap_page* p = s->page;
    return p->texels + (static_cast<size_t>(s->y + r) * static_cast<size_t>(p->width) + static_cast<size_t>(s->x + c)) * 3;
}

// Must hold before texel_at is used: the rectangle is not empty, keeps to the side limit and lies
// wholly inside its page, so its texels stay within the page's array.
bool rectangle_valid(const g_lightmap_surface* s)
{
    const g_lightmap_page* p = s->page;
    return p && p->texels && s->width > 0 && s->height > 0 && s->width <= G_LIGHTMAP_MAX_SIDE &&
           s->height <= G_LIGHTMAP_MAX_SIDE && s->x >= 0 && s->y >= 0 && s->x + s->width <= p->width &&
           s->y + s->height <= p->height;
}

// A surface whose mapping can be turned back into points of its plane: its axes name
// x, y or z, its scales are not 0 and its normal has a major component (a surface
// read from a damaged file may have none of these).
bool mapping_valid(const g_lightmap_surface* s)
{
    auto axis_ok = [](int a) { return a >= 0 && a <= 2; };
    // Checked before the normal is indexed with major_axis below, since a bad axis would read
    // outside the vector.
    if (!axis_ok(s->major_axis) || !axis_ok(s->u_axis) || !axis_ok(s->v_axis))
        return false;
    float n = s->pl.normal[s->major_axis];
    // A NaN compares unequal to 0, so the finite tests are needed beside the zero tests.
    return n != 0.0f && std::isfinite(n) && s->mapping_scale.x != 0.0f && s->mapping_scale.y != 0.0f &&
           std::isfinite(s->mapping_scale.x) && std::isfinite(s->mapping_scale.y) && std::isfinite(s->pl.d);
}

void fill_rect(g_lightmap_surface* s, uint8_t r, uint8_t g, uint8_t b)
{
    for (int y = 0; y < s->height; y++)
        for (int x = 0; x < s->width; x++) {
            uint8_t* t = texel_at(s, x, y);
            t[0] = r;
            t[1] = g;
            t[2] = b;
        }
}

void ambient_of(const g_solid* solid, const g_lightmap_surface* s, float* r, float* g, float* b)
{
    // A room's own ambient, bytes scaled to 0..1, takes the place of the global one; an index
    // outside the solid's rooms counts as no room.
    g_room* room = s->room_index >= 0 && s->room_index < solid->rooms.size() ? solid->rooms.at(s->room_index) : nullptr;
    if (room && room->has_ambient == 1) {
        *r = room->ambient.r / 255.0f;
        *g = room->ambient.g / 255.0f;
        *b = room->ambient.b / 255.0f;
    } else {
        g_light_get_ambient(r, g, b);
    }
}

g_room* room_of(g_solid* solid, const g_lightmap_surface* s)
{
    return s->room_index >= 0 && s->room_index < solid->rooms.size() ? solid->rooms.at(s->room_index) : nullptr;
}

// The faces of a surface: from its room's face list, or the solid's without a room.
void surface_faces(g_solid* solid, const g_lightmap_surface* s, std::vector<g_face*>* out)
{
    out->clear();
    g_room* room = room_of(solid, s);
    if (room) {
        for (g_face* f = room->faces.first; f; f = g_room_face_list::next(f))
            if (f->attr.lightmap_surface == s->index)
                out->push_back(f);
    } else {
        for (g_face* f = solid->faces.first; f; f = g_solid_face_list::next(f))
            if (f->attr.lightmap_surface == s->index)
                out->push_back(f);
    }
}

// Copies the inner neighbours onto the outer ring. Columns go first, so the rows then carry
// finished values into the corners: in a 4 x 4 grid a[4] takes a[5], then a[0] takes a[4]. Both
// sides must be at least 2.
void replicate_ring_float(float* a, int w, int h)
{
    for (int r = 0; r < h; r++) {
        a[r * w] = a[r * w + 1];
        a[r * w + w - 1] = a[r * w + w - 2];
    }
    for (int c = 0; c < w; c++) {
        a[c] = a[w + c];
        a[(h - 1) * w + c] = a[(h - 2) * w + c];
    }
}

// Works in the same order as the float form, so a corner ends with the shadow value of its
// diagonal inner neighbour.
void replicate_ring_mask(uint8_t* m, int w, int h)
{
    for (int r = 0; r < h; r++) {
        m[r * w] = m[r * w + 1];
        m[r * w + w - 1] = m[r * w + w - 2];
    }
    for (int c = 0; c < w; c++) {
        m[c] = m[w + c];
        m[(h - 1) * w + c] = m[(h - 2) * w + c];
    }
}

// Scratch for light_point: for each light, the flat position of the current texel in the mask
// block. With masks of 4096 bytes, light 2 and texel 10 give 8202.
int32_t mask_index[G_LIGHTMAP_MAX_MASKS];

// Reads the texel's current light, adds the relevant lights and stores the sum, so the buffers
// must be seeded first and each texel passed once. A negative sum, which a subtracting light could
// leave, becomes 0.
void light_point(int i, const vector& p, const vector& n, bool with_masks, uint8_t soft)
{
    float r = g_lightmap_light_r[i], g = g_lightmap_light_g[i], b = g_lightmap_light_b[i];
    if (with_masks) {
        int n_lights = g_light_num_relevant();
        for (int k = 0; k < n_lights && k < G_LIGHTMAP_MAX_MASKS; k++)
            mask_index[k] = k * G_LIGHTMAP_MASK_SIZE + i;
        g_light_sum_relevant(&r, &g, &b, &p, &n, mask_index, &g_lightmap_shadow_masks[0][0], &soft);
    } else {
        g_light_sum_relevant(&r, &g, &b, &p, &n, nullptr, nullptr, &soft);
    }
    g_lightmap_light_r[i] = r < 0.0f ? 0.0f : r;
    g_lightmap_light_g[i] = g < 0.0f ? 0.0f : g;
    g_lightmap_light_b[i] = b < 0.0f ? 0.0f : b;
}

// The smooth texel lighting: positions and normals from the faces' lightmap
// coordinates.
void light_texels_smooth(g_lightmap_surface* s, g_solid* solid, bool with_masks)
{
    std::vector<g_face*> faces;
    surface_faces(solid, s, &faces);
    g_array<g_face*> list;
    for (g_face* f : faces)
        list.push(f);
    // Without memory for the normals the buffers keep the ambient they were seeded with.
    g_array<vector>** normals = g_lightmap_corner_normals(&list);
    if (!normals)
        return;
    const float W = static_cast<float>(s->page->width), H = static_cast<float>(s->page->height);
    // Half the diagonal of a texel in page coordinates, used as the reach of the corner search:
    // about 0.0055 on a 128 x 128 page.
    const float half_diagonal = 0.5f * std::sqrt(1.0f / (W * W) + 1.0f / (H * H));
    for (int r = 0; r < s->height; r++) {
        // Texels inside a polygon cross no edge, so the flag tells them from those left of the
        // shape. Once an edge has been met, the rest of the row is lit, and texels past the right
        // side are extrapolated.
        bool row_started = false;
        for (int c = 0; c < s->width; c++) {
            int i = r * s->width + c;
            // The texel's square in page coordinates, which the corners' lightmap coordinates also
            // use; the rectangle's origin is therefore added before dividing.
            float u0 = (s->x + c) / W, v0 = (s->y + r) / H;
            float u1 = (s->x + c + 1) / W, v1 = (s->y + r + 1) / H;
            float uc = (u0 + u1) * 0.5f, vc = (v0 + v1) * 0.5f;
            bool crosses = false;
            for (g_face* f : faces) {
                const g_face_vertex* k = f->first_corner;
                if (!k)
                    continue;
                do {
                    vector2 a{ k->lightmap_u, k->lightmap_v }, b{ k->next->lightmap_u, k->next->lightmap_v };
                    if (intersect_segments_2d(a, b, u0, v0, u1, v0) || intersect_segments_2d(a, b, u1, v0, u1, v1) ||
                        intersect_segments_2d(a, b, u1, v1, u0, v1) || intersect_segments_2d(a, b, u0, v1, u0, v0))
                        crosses = true;
                    k = k->next;
                } while (!crosses && k && k != f->first_corner);
                if (crosses)
                    break;
            }
            if (!crosses && !row_started) {
                // Nothing of the shape has been met in this row yet: a fixed dark grey replaces
                // the seeded ambient.
                g_lightmap_light_r[i] = g_lightmap_light_g[i] = g_lightmap_light_b[i] = 0.1f;
                continue;
            }
            row_started = true;
            // Two edges that bracket the centre's v, or a corner at the centre.
            const g_face_vertex* ea[2] = {};
            int ea_face[2] = {};
            int found = 0;
            vector pos, nrm;
            bool have = false;
            // Doubles after each failed pass, from 0.0001 up to 0.0512 in the tenth, so that a
            // centre just above or below the edges still finds two.
            float tol = 0.0001f;
            for (int pass = 0; pass < 10 && !have; pass++, tol *= 2.0f) {
                // Restarted in each pass, as a wider tolerance finds the same edges again.
                found = 0;
                for (int fi = 0; fi < static_cast<int>(faces.size()) && found < 2; fi++) {
                    const g_face_vertex* k = faces[fi]->first_corner;
                    if (!k)
                        continue;
                    do {
                        float va = k->lightmap_v, vb = k->next->lightmap_v;
                        // Edges almost level in v are passed over, because the interpolation below
                        // divides by this difference. The two tests accept an edge running either
                        // way.
                        if (std::fabs(va - vb) > 0.001f &&
                            ((va - tol <= vc && vc <= vb + tol) || (vb - tol <= vc && vc <= va + tol))) {
                            ea[found] = k;
                            ea_face[found] = fi;
                            found++;
                        }
                        k = k->next;
                    } while (found < 2 && k && k != faces[fi]->first_corner);
                }
                if (found >= 2) {
                    have = true;
                    break;
                }
                // The corner search does not depend on the tolerance, so once is enough.
                if (pass == 0) {
                    for (int fi = 0; fi < static_cast<int>(faces.size()) && !have; fi++) {
                        const g_face_vertex* k = faces[fi]->first_corner;
                        int ci = 0;
                        if (!k)
                            continue;
                        do {
                            float du = k->lightmap_u - uc, dv = k->lightmap_v - vc;
                            if (std::sqrt(du * du + dv * dv) < half_diagonal && ci < normals[fi]->size()) {
                                pos = k->vertex->position;
                                nrm = normals[fi]->at(ci);
                                have = true;
                                // An edge found alone is dropped, so the interpolation below does
                                // not overwrite the corner's position and normal.
                                found = 0;
                                break;
                            }
                            k = k->next;
                            ci++;
                        } while (k && k != faces[fi]->first_corner);
                    }
                }
            }
            // Neither two edges nor a near corner: a fixed grey is stored and no light is summed.
            if (!have) {
                g_lightmap_light_r[i] = g_lightmap_light_g[i] = g_lightmap_light_b[i] = 0.33f;
                continue;
            }
            if (found >= 2) {
                vector p_edge[2], n_edge[2];
                float u_edge[2];
                for (int e = 0; e < 2; e++) {
                    const g_face_vertex* a = ea[e];
                    const g_face_vertex* b = a->next;
                    // Where the row's centre cuts the edge: from v 0.2 to 0.6 with the centre at
                    // 0.3, t is 0.25. Position, u and normal all use this fraction.
                    float t = (vc - a->lightmap_v) / (b->lightmap_v - a->lightmap_v);
                    u_edge[e] = a->lightmap_u + (b->lightmap_u - a->lightmap_u) * t;
                    p_edge[e] = a->vertex->position + (b->vertex->position - a->vertex->position) * t;
                    // Corner numbers of a and b in their face's ring.
                    int ia = 0;
                    // The normals are listed in ring order, so the corner's number has to be
                    // counted from the first corner.
                    for (const g_face_vertex* k = faces[ea_face[e]]->first_corner; k != a; k = k->next)
                        ia++;
                    const g_array<vector>* nl = normals[ea_face[e]];
                    // The last corner's edge closes the ring, so its end takes normal 0.
                    int ib = (ia + 1) % nl->size();
                    n_edge[e] = nl->at(ia) + (nl->at(ib) - nl->at(ia)) * t;
                }
                // Edges that meet the row at one u: the difference counts as 1.
                float du = u_edge[1] - u_edge[0];
                // Not limited to 0..1: a centre outside the two edges extends their line. Between
                // u 0.2 and 0.6, a centre at 0.3 gives 0.25 and one at 0.7 gives 1.25.
                float sfrac = (uc - u_edge[0]) / (du == 0.0f ? 1.0f : du);
                pos = p_edge[0] + (p_edge[1] - p_edge[0]) * sfrac;
                nrm = n_edge[0] + (n_edge[1] - n_edge[0]) * sfrac;
            }
            light_point(i, pos, nrm, with_masks, 1);
        }
    }
    g_lightmap_free_corner_normals(&list, normals);
    // The ring copy reads one texel inward, so both sides need two. It also replaces the fixed
    // greys on the ring with the values next to them.
    if (s->width >= 2 && s->height >= 2) {
        replicate_ring_float(g_lightmap_light_r, s->width, s->height);
        replicate_ring_float(g_lightmap_light_g, s->width, s->height);
        replicate_ring_float(g_lightmap_light_b, s->width, s->height);
    }
}

// The texel-space polygon of a face of the surface (at most 32 points).
int own_polygon(const g_lightmap_surface* s, const g_face* f, vector2* out)
{
    int n = 0;
    const g_face_vertex* k = f->first_corner;
    if (!k)
        return 0;
    do {
        // Page coordinates become texels relative to the rectangle: u 0.25 on a 128 wide page is
        // texel 32, or 2 in a rectangle starting at x 30.
        out[n++] = vector2{ s->page->width * k->lightmap_u - s->x, s->page->height * k->lightmap_v - s->y };
        k = k->next;
    } while (k && k != f->first_corner && n < 32);
    return n;
}

// Stores light already scaled to 0..255 as a texel: negative and NaN give 0 and an
// overbright colour is scaled down as a whole, keeping its hue.
void store_texel(float sr, float sg, float sb, uint8_t* texel)
{
    // The negated test sends NaN to 0 as well, and the upper cap keeps the conversion to int
    // defined for huge or infinite light.
    auto cut = [](float v) {
        if (!(v > 0.0f))
            return 0;
        return v >= 1.0e9f ? 1000000000 : static_cast<int>(v);
    };
    int r = cut(sr), g = cut(sg), b = cut(sb);
    int m = r > g ? r : g;
    m = m > b ? m : b;
    // Dividing by the largest channel keeps the ratios: (510, 255, 0) becomes (255, 127, 0). The
    // products are 64 bit because a capped channel times 255 overflows an int.
    if (m > 255) {
        r = static_cast<int>(static_cast<int64_t>(r) * 255 / m);
        g = static_cast<int>(static_cast<int64_t>(g) * 255 / m);
        b = static_cast<int>(static_cast<int64_t>(b) * 255 / m);
    }
    texel[0] = static_cast<uint8_t>(r);
    texel[1] = static_cast<uint8_t>(g);
    texel[2] = static_cast<uint8_t>(b);
}

}  // namespace


void g_lightmap_debug_line(const vector*, const vector*, uint8_t, uint8_t, uint8_t) {}
void g_lightmap_debug_ray(const vector*, const vector*, uint8_t, uint8_t, uint8_t) {}

void g_lightmap_clear_debug_lines()
{
    for (int i = 0; i < g_lightmap_debug_lines.size(); i++)
        delete g_lightmap_debug_lines.at(i);
    g_lightmap_debug_lines.reset();
}

// Inverse of lightmap_uv short of its clamp: it undoes offset and scale, then the table entry for
// the major axis rebuilds the point on the plane. With scale 0.01 and offset 0.5, u 0.75 gives 25.
// A zero scale would divide by zero, which mapping_valid rules out for light().
void g_lightmap_surface::point_at_uv(float u, float v, vector* out) const
{
    float a = (u - mapping_offset.x) / mapping_scale.x;
    float b = (v - mapping_offset.y) / mapping_scale.y;
    *out = g_lightmap_unproject[major_axis >= 0 && major_axis <= 2 ? major_axis : 0](this, a, b);
}

// Light of 1.0 becomes 255; anything brighter is scaled down with its hue kept.
void g_lightmap_texel_from_light(int i, uint8_t* texel)
{
    store_texel(g_lightmap_light_r[i] * 255.0f, g_lightmap_light_g[i] * 255.0f, g_lightmap_light_b[i] * 255.0f, texel);
}

// Averages a texel with its neighbours. It reads the float buffers and writes page bytes, so
// texels filtered earlier do not feed into later ones.
void g_lightmap_texel_filtered(int x, int y, int width, int height, uint8_t* texel)
{
    float sr = 0.0f, sg = 0.0f, sb = 0.0f;
    int count = 0;
    bool interior = x >= 1 && x <= width - 2 && y >= 1 && y <= height - 2;
    for (int dy = -1; dy <= 1; dy++)
        for (int dx = -1; dx <= 1; dx++) {
            int cx = x + dx, cy = y + dy;
            // Near the rim, row 0 and column 0 are left out of the average. light() calls this
            // just for texels at least two from each side, which take the interior path.
            if (!interior && (cx < 1 || cx > width - 1 || cy < 1 || cy > height - 1))
                continue;
            if (cx < 0 || cy < 0 || cx >= width || cy >= height)
                continue;
            int i = cy * width + cx;
            sr += g_lightmap_light_r[i];
            sg += g_lightmap_light_g[i];
            sb += g_lightmap_light_b[i];
            count++;
        }
    // The interior factor is 255 / 9, for nine neighbours; elsewhere the sum is divided by the
    // number of texels that took part.
    float k = interior ? 28.333334f : (count > 0 ? 255.0f / static_cast<float>(count) : 0.0f);
    store_texel(sr * k, sg * k, sb * k, texel);
}

// Sums the triangles of a fan around point 0, so the polygon should be convex. Each area comes
// from its side lengths: sides 3, 4 and 5 give s = 6, a product of 36 and an area of 6.
float g_polygon2d_area(int count, const vector2* points)
{
    float total = 0.0f;
    for (int k = 1; k + 1 < count; k++) {
        const vector2& a = points[0];
        const vector2& b = points[k];
        const vector2& c = points[k + 1];
        float la = std::sqrt((b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y));
        float lb = std::sqrt((c.x - b.x) * (c.x - b.x) + (c.y - b.y) * (c.y - b.y));
        float lc = std::sqrt((a.x - c.x) * (a.x - c.x) + (a.y - c.y) * (a.y - c.y));
        float s = (la + lb + lc) * 0.5f;
        float prod = (s - la) * (s - lb) * (s - lc) * s;
        if (!(prod > 0.0f))
            return 0.0f;
        total += std::sqrt(prod);
    }
    return total;
}

// Takes amount off each mask texel whose centre the polygon covers. Two edge chains run down from
// the top point, one each way round, and the columns between them are darkened row by row; this
// suits convex polygons whose lower-index side lies to the left.
void g_lightmap_fill_polygon(int count, const vector2* points, uint8_t* mask, int width, int height, int amount)
{
    if (count < 3 || width <= 0 || height <= 0)
        return;
    int top = 0;
    for (int i = 1; i < count; i++)
        if (points[i].y < points[top].y)
            top = i;
    // Walks one chain of edges from the top point; dir -1 to lower indices, +1 to higher.
    struct chain {
        int cur, next, dir, count;
        float x, slope;
        int row_end;
        const vector2* pts;
        // Finds the next edge of the chain that covers the current row, passing over edges too
        // short to hold a row centre. False means the chain climbs again or has come back round,
        // and the caller stops filling.
        bool start(int from, int d, int n, const vector2* p, int* row)
        {
            pts = p;
            count = n;
            dir = d;
            cur = from;
            for (int guard = 0; guard < n; guard++) {
                next = (cur + dir + n) % n;
                const vector2& a = p[cur];
                const vector2& b = p[next];
                if (b.y < a.y)
                    return false;  // the chain has turned upward: the polygon is done
                // Rows count by their centres: an edge from y 1.2 to 3.4 gives r0 = 1 and r1 = 3,
                // thus rows 1 and 2, whose centres are 1.5 and 2.5. The end row is exclusive.
                int r0 = static_cast<int>(std::ceil(a.y - 0.5f));
                int r1 = static_cast<int>(std::floor(b.y + 0.5f));
                float dy = b.y - a.y;
                // Change of x per row; a level edge has none, and the 1 stands in to avoid
                // dividing by zero.
                slope = dy == 0.0f ? 1.0f : (b.x - a.x) / dy;
                // The second test drops edges that end at or before the current row, since the
                // other chain may have moved the row on.
                if (r1 > r0 && r1 > *row) {
                    x = a.x + (static_cast<float>(*row) + 0.5f - a.y) * slope;
                    row_end = r1;
                    return true;
                }
                cur = next;
                if (cur == from)
                    break;
            }
            return false;
        }
    };
    int row = static_cast<int>(std::ceil(points[top].y - 0.5f));
    chain left{}, right{};
    int steps_left = 0, steps_right = 0;
    if (!left.start(top, -1, count, points, &row) || !right.start(top, 1, count, points, &row))
        return;
    for (int guard = 0; guard < 100000; guard++) {
        // The edge is used up, so its end becomes the start of the next one. The step count stops
        // a polygon with odd coordinates from circling for ever.
        while (row >= left.row_end) {
            left.cur = left.next;
            if (++steps_left > count || !left.start(left.cur, -1, count, points, &row))
                return;
        }
        while (row >= right.row_end) {
            right.cur = right.next;
            if (++steps_right > count || !right.start(right.cur, 1, count, points, &row))
                return;
        }
        const vector2& la = points[left.cur];
        const vector2& ra = points[right.cur];
        // Computed afresh from the edge's start for each row, so rounding does not build up down a
        // long edge.
        float xl = la.x + (static_cast<float>(row) + 0.5f - la.y) * left.slope;
        float xr = ra.x + (static_cast<float>(row) + 0.5f - ra.y) * right.slope;
        // A row whose left chain lies right of its right chain covers nothing.
        if (row >= 0 && row < height) {
            // Columns count by their centres too: from 2.0 to 5.0 gives c0 = 2 and c1 = 4, three
            // texels. Clipping to the mask comes after this rounding.
            int c0 = static_cast<int>(std::ceil(xl - 0.5f));
            int c1 = static_cast<int>(std::floor(xr - 0.5f));
            if (c0 < 0)
                c0 = 0;
            if (c1 > width - 1)
                c1 = width - 1;
            for (int c = c0; c <= c1; c++) {
                uint8_t& m = mask[row * width + c];
                // Saturating: a texel covered by several shadow pieces stays dark.
                m = m > amount ? static_cast<uint8_t>(m - amount) : 0;
            }
        }
        row++;
        if (row >= height)
            return;
    }
}

// Adds the relevant lights to each texel, with interpolated positions and normals on a smooth
// surface and one plane normal on a flat one.
void g_lightmap_surface::light_texels(g_solid* solid, uint8_t (*masks)[4096])
{
    // The argument just switches shadows on; light_point reads the global masks, so those must
    // hold this surface's data.
    bool with_masks = masks != nullptr;
    if (smooth) {
        light_texels_smooth(this, solid, with_masks);
        return;
    }
    const float W = static_cast<float>(page->width), H = static_cast<float>(page->height);
    const vector n = pl.normal;
    for (int r = 0; r < height; r++)
        for (int c = 0; c < width; c++) {
            vector p;
            // The half texel samples at the centre: rectangle texel 0 at x 10 on a 128 wide page
            // uses u = 10.5 / 128.
            point_at_uv((x + c + 0.5f) / W, (y + r + 0.5f) / H, &p);
            light_point(r * width + c, p, n, with_masks, smooth);
        }
}

// Fills the mask with 255 or 0 per texel by testing the segment from the texel's point to the
// light against candidate faces. The cost grows with texels times candidates, which is why the
// faces are narrowed down first.
void g_lightmap_surface::shadow_traced(g_solid* solid, const g_light* l, uint8_t* mask)
{
    std::memset(mask, 255, static_cast<size_t>(width * height));
    const float W = static_cast<float>(page->width), H = static_cast<float>(page->height);
    float umin = (x + 1) / W, vmin = (y + 1) / H;
    float umax = umin + (width - 2) / W, vmax = vmin + (height - 2) / H;
    vector Q;
    point_at_uv((umin + umax) * 0.5f, (vmin + vmax) * 0.5f, &Q);
    const vector L = l->pos;
    // A light on or behind the surface's plane, or a NaN, leaves the mask fully lit and saves the
    // tracing.
    if (!((L - Q).dot(pl.normal) > 0.0f))
        return;
    // The box around both the surface and the light holds the segments between them, so a face
    // whose box misses it cannot cast a shadow here.
    vector smin = box_min, smax = box_max;
    box_add_point(&smin, &smax, L);
    // The candidate occluders, once per light, in the solid's face order, with their
    // planes side by side so that the per-texel plane tests run through one array.
    static std::vector<g_face*> occluders;
    // Static, so the storage is kept from call to call; both lists are cleared on entry and filled
    // in step, entry k of each being the same face.
    static std::vector<plane> planes;
    occluders.clear();
    planes.clear();
    for (g_face* f = solid->faces.first; f; f = g_solid_face_list::next(f)) {
        // The surface's own faces must not shadow it, and portals and liquids let light through.
        if (f->attr.lightmap_surface == index || f->attr.is_portal() || f->attr.is_liquid())
            continue;
        if (!box_overlap_strict(f->box_min, f->box_max, smin, smax))
            continue;
        occluders.push_back(f);
        planes.push_back(f->pl);
    }
    const int n = static_cast<int>(occluders.size());
    // Whether a face shadows the segment from P toward L: the segment meets its plane
    // going from the front (a texel on the plane itself excluded) inside the face.
    auto shadows = [&](int k, const vector& P, const vector& move) {
        const plane& pk = planes[static_cast<size_t>(k)];
        float dist = pk.distance(P);
        // Behind, on the plane (g_classify_point's "on"), or a damaged plane.
        if (!(dist > G_EPSILON))
            return false;
        // How far the whole move goes against the face's normal. It must cover the distance to the
        // plane, otherwise the light lies before the face or the segment runs away from it.
        float a = -move.dot(pk.normal);
        if (!(a >= dist))
            return false;
        // a is at least dist, which is above 0, so the division is sound and t is at most 1:
        // distance 2 and a = 8 meet the plane a quarter of the way along.
        float t = dist / a;
        return occluders[static_cast<size_t>(k)]->contains_point(P + move * t);
    };
    // Neighbouring texels are mostly shadowed by the same face: it is tried first.
    int last = -1;
    for (int r = 0; r < height; r++)
        for (int c = 0; c < width; c++) {
            vector P;
            point_at_uv((x + c) / W, (y + r) / H, &P);
            vector move = L - P;
            bool dark = last >= 0 && shadows(last, P, move);
            for (int k = 0; k < n && !dark; k++)
                if (k != last && shadows(k, P, move)) {
                    dark = true;
                    last = k;
                }
            if (dark)
                mask[r * width + c] = 0;
        }
}

// Casts each occluding face from the light onto the surface's plane and darkens the texels under
// the resulting polygon. Faces are first rejected by boxes, flags and the light's pyramid, so just
// the few left are clipped and projected. The mask must arrive filled with 255, because shadows
// are subtracted from it.
void g_lightmap_surface::shadow_projected(g_solid* solid, const g_light* l, int, uint8_t* mask)
{
    const float W = static_cast<float>(page->width), H = static_cast<float>(page->height);
    float umin = (x + 1) / W, vmin = (y + 1) / H;
    float umax = umin + (width - 2) / W, vmax = vmin + (height - 2) / H;
    vector C[4], Q;
    point_at_uv(umin, vmin, &C[0]);
    point_at_uv(umax, vmin, &C[1]);
    point_at_uv(umax, vmax, &C[2]);
    point_at_uv(umin, vmax, &C[3]);
    point_at_uv((umin + umax) * 0.5f, (vmin + vmax) * 0.5f, &Q);
    // Inside an instance the object-space copies are used; light() has them computed by
    // g_light_transform_relevant before it comes here.
    bool obj = gr_instance_depth > 0;
    vector samples[2];
    int weights[2];
    int ns;
    if (l->type == G_LIGHT_TUBE) {
        samples[0] = obj ? l->obj_pos : l->pos;
        samples[1] = obj ? l->obj_end : l->end;
        // Each end of a tube takes half away: 255 - 127 leaves 128 where one end is hidden, and 1
        // where both are. Other lights go straight to 0.
        weights[0] = weights[1] = 127;
        ns = 2;
    } else {
        samples[0] = obj ? l->obj_pos : l->pos;
        weights[0] = 255;
        ns = 1;
    }
    vector lmin = samples[0] - l->radius, lmax = samples[0] + l->radius;
    // The surface's own polygons in texel coordinates.
    std::vector<g_face*> own_faces;
    surface_faces(solid, this, &own_faces);
    std::vector<std::vector<vector2>> own;
    for (g_face* f : own_faces) {
        vector2 pts[32];
        int n = own_polygon(this, f, pts);
        own.emplace_back(pts, pts + n);
    }
    bool projected_any = false;
    for (int si = 0; si < ns; si++) {
        const vector L = samples[si];
        vector toL = L - Q;
        toL.normalize_safe();
        // A sample on or behind the plane darkens the whole mask and ends the work; for a tube,
        // one such end is enough.
        if (toL.dot(pl.normal) <= 0.0f) {
            std::memset(mask, 0, static_cast<size_t>(width * height));
            return;
        }
        // The volume that can hold occluders: a plane through the light parallel to the surface,
        // the surface's own plane, and four sides through the light and the edges of the rectangle
        // inside its ring.
        plane planes[6];
        planes[0].set(pl.normal, L);
        planes[1].set(-pl.normal, Q);
        for (int k = 0; k < 4; k++)
            planes[2 + k].set_from_points(L, C[k], C[(k + 1) & 3]);
        int near_corner[6];
        for (int k = 0; k < 6; k++) {
            // Flipped where needed so that the surface's middle is not on the positive side; the
            // box test and the clipping below both take the negative side as inside.
            if (planes[k].distance(Q) > 0.0f) {
                planes[k].normal = -planes[k].normal;
                planes[k].d = -planes[k].d;
            }
            int far_corner;
            box_plane_corners(planes[k].normal, &near_corner[k], &far_corner);
        }
        vector vmin_box = box_min, vmax_box = box_max;
        box_add_point(&vmin_box, &vmax_box, L);
        for (g_face* f = solid->faces.first; f; f = g_solid_face_list::next(f)) {
            if (!box_overlap_strict(f->box_min, f->box_max, lmin, lmax) ||
                !box_overlap_strict(f->box_min, f->box_max, vmin_box, vmax_box))
                continue;
            if (f->attr.portal > 0 || (f->attr.flags & 0x44u) || f->attr.is_hidden() ||
                f->attr.lightmap_surface == index)
                continue;
            // A bitmap with alpha would throw a solid shadow from its clear parts, so such faces
            // cast none here.
            if (f->attr.bitmap != -1 && bm_has_alpha(f->attr.bitmap))
                continue;
            // A face in the same plane and facing the same way belongs to the same wall or floor
            // and cannot stand between it and the light.
            if (std::fabs(f->pl.d - pl.d) < 0.001f && f->pl.normal.dot(pl.normal) > 0.999f)
                continue;
            bool reaches = true;
            // One corner per plane settles the whole box: if it is not more than 0.001 inside, the
            // face is skipped without being clipped.
            for (int k = 0; k < 6 && reaches; k++) {
                vector c;
                box_corner(&c, near_corner[k], f->box_min, f->box_max);
                reaches = planes[k].distance(c) < -0.001f;
            }
            if (!reaches)
                continue;
            // Clip buffers sized for what six planes can add to 64 corners.
            vector a[G_LIGHTMAP_CLIP_POINTS], b[G_LIGHTMAP_CLIP_POINTS];
            int n = 0;
            const g_face_vertex* k = f->first_corner;
            if (!k)
                continue;
            do {
                a[n++] = k->vertex->position;
                k = k->next;
            } while (k && k != f->first_corner && n < 64);
            vector* in = a;
            vector* out = b;
            // The two buffers change places after each plane, so the result is always in the one
            // called in. Fewer than three points means nothing is left to cast a shadow.
            for (int p = 0; p < 6 && n >= 3; p++) {
                n = clip_polygon_plane(n, in, out, planes[p], G_LIGHTMAP_CLIP_POINTS);
                vector* t = in;
                in = out;
                out = t;
            }
            if (n < 3)
                continue;
            vector2 proj[G_LIGHTMAP_CLIP_POINTS];
            int np = 0;
            bool dropped = false;
            for (int v = 0; v < n; v++) {
                vector dir = in[v] - L;
                // The ray's movement along the surface's normal; at 0 it runs parallel to the
                // surface and never lands on it, so the whole face is dropped.
                float den = dir.dot(pl.normal);
                if (den == 0.0f) {
                    dropped = true;
                    break;
                }
                // How many times the ray from the light must be stretched to reach the plane. With
                // the light 10 above it and the corner 4 below the light, t is -10 / -4 = 2.5. A
                // negative value or NaN drops the face.
                float t = -pl.distance(L) / den;
                if (!(t >= 0.0f)) {
                    dropped = true;
                    break;
                }
                vector hit = L + dir * t;
                float u, vv;
                lightmap_uv(hit, &u, &vv);
                float tx = u * W - static_cast<float>(x);
                float ty = vv * H - static_cast<float>(y);
                // Points are held inside the ring, which is filled at the end by copying: in a
                // rectangle 10 wide, tx stays within 1..9.
                tx = tx < 1.0f ? 1.0f : (tx > width - 1 ? static_cast<float>(width - 1) : tx);
                ty = ty < 1.0f ? 1.0f : (ty > height - 1 ? static_cast<float>(height - 1) : ty);
                // Clamping can push neighbouring points onto the same spot, and the repeats would
                // give edges of no length. The first and last points are compared after the loop
                // for the same reason.
                if (np > 0 && proj[np - 1].x == tx && proj[np - 1].y == ty)
                    continue;
                proj[np++] = vector2{ tx, ty };
            }
            if (dropped)
                continue;
            if (np > 1 && proj[np - 1].x == proj[0].x && proj[np - 1].y == proj[0].y)
                np--;
            if (np < 3)
                continue;
            bool counts = false;
            for (auto& poly : own) {
                vector2 clipped[CLIP_2D_MAX_POINTS];
                const vector2* result = nullptr;
                int nc = clip_polygon_2d(np, proj, static_cast<int>(poly.size()), poly.data(), clipped, &result);
                // The shadow must cover enough of one of the surface's own polygons, not merely of
                // its rectangle; slivers below this area are ignored.
                if (nc >= 3 && result && g_polygon2d_area(nc, result) > density_u * density_v) {
                    counts = true;
                    break;
                }
            }
            if (!counts)
                continue;
            // The whole projected polygon is painted, including parts outside the surface's own
            // polygons. Overlapping shadows subtract again, but the fill stops at 0.
            g_lightmap_fill_polygon(np, proj, mask, width, height, weights[si]);
            projected_any = true;
        }
    }
    // The projection does not reach the first row and column properly, so the ring takes its
    // neighbours' shadow. An untouched mask is already uniform and needs no copy.
    if (projected_any && width >= 2 && height >= 2)
        replicate_ring_mask(mask, width, height);
}

// Does the work the state bits ask for: 2 and 4 light the static part, 1 adds dynamic light to the
// bitmap and 8 uploads the texels. Mode 0 lights without shadows, 1 projects them, and other
// values trace them.
void g_lightmap_surface::light(g_solid* solid, int mode)
{
    if (width == 0 || height == 0)
        return;
    // The state is cleared so that a surface that cannot be lit does not stay marked for work.
    if (!rectangle_valid(this) || !mapping_valid(this)) {
        state = 0;
        return;
    }
    g_room* room = room_of(solid, this);
    const int texels = width * height;
    if ((state & 6) && !full_bright) {
        // Static lights only; dynamic ones must stay out of the page texels, which are kept. The
        // transform that follows supplies the object-space positions that the shadow code may
        // read.
        int n = g_light_find_relevant_box(room, &box_min, &box_max, false, true);
        g_light_transform_relevant();
        float ar, ag, ab;
        ambient_of(solid, this, &ar, &ag, &ab);
        if (n == 0) {
            // Full ambient becomes 128, about half of the byte range, in line with the half
            // ambient seeded when lights are present. NaN and negative values give 0.
            auto fill_byte = [](float v) {
                float x = v * 128.0f;
                return static_cast<uint8_t>(!(x > 0.0f) ? 0 : (x >= 255.0f ? 255 : static_cast<int>(x)));
            };
            fill_rect(this, fill_byte(ar), fill_byte(ag), fill_byte(ab));
            state |= 8;
        } else if (n >= G_LIGHTMAP_MAX_MASKS) {
            // Too many lights for the mask array: the surface is painted magenta so that it shows
            // in the level.
            fill_rect(this, 255, 0, 255);
            state |= 8;
        } else {
            // light_point adds to what the buffers hold, so they are seeded for each surface or
            // the light of the last one would remain.
            for (int i = 0; i < texels; i++) {
                g_lightmap_light_r[i] = ar * 0.5f;
                g_lightmap_light_g[i] = ag * 0.5f;
                g_lightmap_light_b[i] = ab * 0.5f;
            }
            g_lightmap_clear_debug_lines();
            bool lit = true;
            if (mode == 0) {
                light_texels(solid, nullptr);
            } else {
                bool handled = false;
                // Mask i belongs to relevant light i, the same numbering light_point uses, so the
                // relevant list must not change before the texels are lit.
                for (int i = 0; i < n; i++) {
                    const g_light* l = g_light_relevant_at(i);
                    uint8_t* mask = g_lightmap_shadow_masks[i];
                    std::memset(mask, 255, static_cast<size_t>(texels));
                    // This light casts no shadows, so its mask stays fully lit, yet it still
                    // counts as a reason to light the texels.
                    if (l->shadows == 0) {
                        handled = true;
                        continue;
                    }
                    // Bit 2 shadows each light that casts at all; bit 4 alone does so just for
                    // lights whose shadows value is 2. The driver's state of 7 has both bits, so
                    // the first rule applies.
                    bool shadow = (state & 2) || ((state & 4) && l->shadows == 2);
                    if (!shadow)
                        continue;
                    if (mode == 1)
                        shadow_projected(solid, l, 0, mask);
                    else
                        shadow_traced(solid, l, mask);
                    handled = true;
                }
                // If no light was fit for this pass, the page texels stay as they are and no
                // upload is asked for.
                if (handled)
                    light_texels(solid, g_lightmap_shadow_masks);
                else
                    lit = false;
            }
            if (lit) {
                // Larger surfaces are smoothed except for the two outer texels on each side: at
                // width 10, columns 2 to 7 are filtered. The rest is stored directly.
                bool filter = width > 8 && height > 8;
                for (int r = 0; r < height; r++)
                    for (int c = 0; c < width; c++) {
                        uint8_t* t = texel_at(this, c, r);
                        if (filter && c >= 2 && c <= width - 3 && r >= 2 && r <= height - 3)
                            g_lightmap_texel_filtered(c, r, width, height, t);
                        else
                            g_lightmap_texel_from_light(r * width + c, t);
                    }
                state |= 8;
            }
        }
        // Emptied so that the dynamic part below does not take the static lights for its own list.
        g_light_clear_relevant();
    }
    if (state & 1) {
        // A list that is already ready belongs to the caller: it is used as it stands and left in
        // place. One built here is cleared at the end.
        bool built_here = !g_light_relevant_ready();
        int n = built_here ? g_light_find_relevant_box(room, &box_min, &box_max, true, false) : g_light_num_relevant();
        g_light_transform_relevant();
        if (n == 0) {
            // With no dynamic light left, the plain texels are uploaded, so that light drawn into
            // the bitmap earlier does not linger.
            state |= 8;
        } else if (page->bitmap >= 0) {
            gr_lock_info lock{};
            if (gr_lock(page->bitmap, 0, &lock, GR_LOCK_READ_WRITE)) {
                const float W = static_cast<float>(page->width), H = static_cast<float>(page->height);
                for (int r = 0; r < height && y + r < lock.h; r++) {
                    auto* row = reinterpret_cast<uint16_t*>(lock.data + static_cast<ptrdiff_t>(y + r) * lock.pitch);
                    for (int c = 0; c < width && x + c < lock.w; c++) {
                        vector P;
                        point_at_uv((x + c + 0.5f) / W, (y + r + 0.5f) / H, &P);
                        uint8_t dr, dg, db;
                        // Ambient is left out because the static texels that this colour is added
                        // to already contain it.
                        g_light_calc_color(&dr, &dg, &db, false, &P, &pl.normal, -1.0f);
                        const uint8_t* t = texel_at(this, c, r);
                        // Added as ints, so the sum cannot wrap, then cut to five bits: 100 + 60
                        // gives 20, while 200 + 100 gives 37 and is capped at 31 below.
                        int R = (t[0] + dr) >> 3, G = (t[1] + dg) >> 3, B = (t[2] + db) >> 3;
                        R = R > 31 ? 31 : R;
                        G = G > 31 ? 31 : G;
                        B = B > 31 ? 31 : B;
                        row[x + c] = static_cast<uint16_t>(0x8000 | R << 10 | G << 5 | B);
                    }
                }
                // The bitmap now holds static and dynamic light together; uploading the page
                // texels, which lack the dynamic part, would lose it.
                state &= static_cast<uint8_t>(~8u);
                gr_unlock(&lock);
            }
        }
        if (built_here)
            g_light_clear_relevant();
    }
    if (state & 8)
        upload();
    state = 0;
}

// Corner normals, smooth normals and inside tests ----------------------------------------

g_array<vector>** g_lightmap_corner_normals(g_array<g_face*>* faces)
{
    int n = faces->size();
    // Zeroed, so that after a failed allocation the release function meets null entries for the
    // faces not reached. At least one entry is requested, since a null result means failure.
    auto** lists = static_cast<g_array<vector>**>(std::calloc(static_cast<size_t>(n > 0 ? n : 1), sizeof(void*)));
    if (!lists)
        return nullptr;
    for (int i = 0; i < n; i++) {
        lists[i] = new (std::nothrow) g_array<vector>();
        if (!lists[i]) {
            g_lightmap_free_corner_normals(faces, lists);
            return nullptr;
        }
        g_face* f = faces->at(i);
        const g_face_vertex* k = f->first_corner;
        if (!k)
            continue;
        do {
            // The face's own normal comes first, so a corner without suitable neighbours still
            // gets a proper normal. One is pushed per corner, in ring order, which is how callers
            // look them up.
            vector sum = f->pl.normal;
            const g_array<g_face*>& around = k->vertex->faces;
            for (int j = 0; j < around.size(); j++) {
                const g_face* o = around.at(j);
                // Neighbours at a right angle or more are left out, which keeps hard edges hard:
                // floor (0,0,1) and wall (0,1,0) have a dot product of 0 and do not mix.
                if (o != f && o->attr.user != 0 && o->pl.normal.dot(f->pl.normal) > 0.0f)
                    sum += o->pl.normal;
            }
            sum.normalize_safe();
            lists[i]->push(sum);
            k = k->next;
        } while (k && k != f->first_corner);
    }
    return lists;
}

// Takes the same face list the normals were made from, as its size is the number of entries; null
// entries are harmless to delete.
void g_lightmap_free_corner_normals(g_array<g_face*>* faces, g_array<vector>** lists)
{
    if (!lists)
        return;
    for (int i = 0; i < faces->size(); i++)
        delete lists[i];
    std::free(lists);
}

// Sums the normals of all faces at the vertex with equal weight and, unlike the corner normals
// above, without regard to the angle between them.
static vector vertex_normal(const g_vertex* v)
{
    vector sum(0, 0, 0);
    for (int i = 0; i < v->faces.size(); i++)
        sum += v->faces.at(i)->pl.normal;
    sum.normalize_safe();
    return sum;
}

// Splits the face into a fan of triangles around its first corner, finds the one that holds p and
// blends the three vertex normals by p's weights there. False when there are fewer than three
// corners or no triangle holds p.
bool g_face::smooth_normal_at(const vector& p, vector* out) const
{
    const g_face_vertex* c0 = first_corner;
    if (!c0 || !c0->next || !c0->next->next)
        return false;
    int major, a, b;
    // The problem is solved in the two axes left after dropping the normal's major one, where the
    // face's outline does not collapse to a line.
    pl.normal.get_projection_axes(&major, &a, &b);
    const g_face_vertex* prev = c0->next;
    for (const g_face_vertex* k = prev->next; k && k != c0; prev = k, k = k->next) {
        const vector& p0 = c0->vertex->position;
        const vector& p1 = prev->vertex->position;
        const vector& p2 = k->vertex->position;
        float e1a = p1[a] - p0[a], e1b = p1[b] - p0[b];
        float e2a = p2[a] - p0[a], e2b = p2[b] - p0[b];
        float qa = p[a] - p0[a], qb = p[b] - p0[b];
        float s, t;
        // Solves p - p0 = s * e1 + t * e2, dividing by whichever part of e1 is usable. With e1
        // (4,0), e2 (0,4) and p at (1,1), t and s are both 0.25.
        if (std::fabs(e1a) > 0.0001f) {
            float den = e2b - e2a * e1b / e1a;
            if (den == 0.0f)
                continue;
            t = (qb - qa * e1b / e1a) / den;
            s = (qa - t * e2a) / e1a;
        } else {
            float den = e2a - e2b * e1a / e1b;
            if (den == 0.0f || e1b == 0.0f)
                continue;
            t = (qa - qb * e1a / e1b) / den;
            s = (qb - t * e2b) / e1b;
        }
        // Both weights and their remainder must not be negative. In the example above the
        // remainder is 0.5, so p0's normal counts half and the others a quarter each.
        if (s >= 0.0f && t >= 0.0f && s + t <= 1.0f) {
            vector n0 = vertex_normal(c0->vertex), n1 = vertex_normal(prev->vertex), n2 = vertex_normal(k->vertex);
            *out = n0 * (1.0f - s - t) + n1 * s + n2 * t;
            return true;
        }
    }
    return false;
}

// Averages the smooth normals of the faces that contain p, so a point on a shared edge takes from
// both sides. When none contains it, out is left unchanged.
bool g_faces_smooth_normal_at(vector* out, const vector& p, g_array<g_face*>* faces)
{
    vector sum(0, 0, 0);
    bool any = false;
    for (int i = 0; i < faces->size(); i++) {
        vector n;
        if (faces->at(i)->contains_point(p) && faces->at(i)->smooth_normal_at(p, &n)) {
            sum += n;
            any = true;
        }
    }
    if (!any)
        return false;
    sum.normalize_safe();
    *out = sum;
    return true;
}

// A zero vector stays zero, so a point lying on a corner gives a cross product of 0 in the tests
// below, not NaN.
static vector2 unit2(float x, float y)
{
    float l = std::sqrt(x * x + y * y);
    return l > 0.0f ? vector2{ x / l, y / l } : vector2{ 0.0f, 0.0f };
}

// True when all four corners of the texel lie on the inner side of each edge or on it. The polygon
// must be convex and wound like (0,0), (4,0), (4,4), (0,4).
bool g_lightmap_texel_inside(int x, int y, int count, const vector2* points)
{
    if (count < 1)
        return false;
    // Just short of the next whole number, so that the far corners still belong to this texel.
    const float xs[2] = { static_cast<float>(x), x + 0.999999f };
    const float ys[2] = { static_cast<float>(y), y + 0.999999f };
    for (float py : ys)
        for (float px : xs)
            for (int k = 0; k < count; k++) {
                const vector2& cur = points[k];
                const vector2& prev = points[(k + count - 1) % count];
                vector2 d = unit2(px - cur.x, py - cur.y);
                vector2 e = unit2(prev.x - cur.x, prev.y - cur.y);
                if (d.y * e.x - d.x * e.y > 0.0f)
                    return false;
            }
    return true;
}

// Strict test for convex polygons wound like (0,0), (0,4), (4,4), (4,0), the other way round from
// the texel test above: (2,2) is inside that square, and points on an edge or corner are not.
bool g_polygon2d_contains(float x, float y, int count, const vector2* points)
{
    if (count < 1)
        return false;
    for (int k = 0; k < count; k++) {
        const vector2& cur = points[k];
        const vector2& prev = points[(k + count - 1) % count];
        if (x - cur.x == 0.0f && y - cur.y == 0.0f)
            return false;
        vector2 d = unit2(x - cur.x, y - cur.y);
        vector2 e = unit2(prev.x - cur.x, prev.y - cur.y);
        // Both vectors have unit length, so the margin limits the sine of the angle to the edge
        // and does not depend on the polygon's size.
        if (!(e.y * d.x - e.x * d.y < -0.001f))
            return false;
    }
    return true;
}

// Marking for the dynamic overlay --------------------------------------------------------

static void mark_face_lit(g_solid* solid, g_face* f, const vector& p, float radius)
{
    int si = f->attr.lightmap_surface;
    if (si < 0 || si >= solid->surfaces.size())
        return;
    g_lightmap_surface* s = solid->surfaces.at(si);
    // Just idle surfaces are marked, so pending static work is not replaced. Bit 1 asks for the
    // dynamic overlay alone and leaves the static texels as they are.
    if (s->state == 0 && box_contains_point_expanded(p, radius, f->box_min, f->box_max))
        s->state = 1;
}

// Marks surfaces with a face whose box, grown by the radius, holds the position. Without rooms
// each face is tested; otherwise each room's box tree is walked and branches out of reach are
// skipped.
void g_solid::mark_lit_surfaces(const vector& position, float radius)
{
    if (!faces.first)
        return;
    if (rooms.size() == 0) {
        for (g_face* f = faces.first; f; f = g_solid_face_list::next(f))
            mark_face_lit(this, f, position, radius);
        return;
    }
    std::vector<g_bbox*> stack;
    for (int i = 0; i < rooms.size(); i++) {
        if (rooms.at(i)->tree)
            stack.push_back(rooms.at(i)->tree);
        while (!stack.empty()) {
            g_bbox* node = stack.back();
            stack.pop_back();
            if (!box_contains_point_expanded(position, radius, node->min, node->max))
                continue;
            // Inner nodes may hold faces as well, so the list is walked at each node reached, not
            // just at the leaves.
            for (g_face* f = node->faces.first; f; f = g_leaf_face_list::next(f))
                mark_face_lit(this, f, position, radius);
            for (g_bbox* c : node->child)
                if (c)
                    stack.push_back(c);
        }
    }
}

// The driver and the seams -----------------------------------------------------------------

void g_lightmap_blend_seam(g_lightmap_seam_record* A, g_lightmap_seam_record* B, const g_face_vertex* a1,
                           const g_face_vertex*, const g_face_vertex* a2, const g_face_vertex*)
{
    g_lightmap_surface* sa = A->surface;
    g_lightmap_surface* sb = B->surface;
    if (!rectangle_valid(sa) || !rectangle_valid(sb) || sa->width < 3 || sa->height < 3 || sb->width < 3 ||
        sb->height < 3)
        return;
    // Both rectangles are copied first, so that each blend reads the colours from before the seam
    // and not texels changed a moment ago.
    std::vector<uint8_t> ca(static_cast<size_t>(sa->width * sa->height * 3));
    std::vector<uint8_t> cb(static_cast<size_t>(sb->width * sb->height * 3));
    std::vector<uint8_t> wa(static_cast<size_t>(sa->width * sa->height), 0);
    std::vector<uint8_t> wb(static_cast<size_t>(sb->width * sb->height), 0);
    for (int r = 0; r < sa->height; r++)
        for (int c = 0; c < sa->width; c++)
            std::memcpy(&ca[static_cast<size_t>((r * sa->width + c) * 3)], texel_at(sa, c, r), 3);
    for (int r = 0; r < sb->height; r++)
        for (int c = 0; c < sb->width; c++)
            std::memcpy(&cb[static_cast<size_t>((r * sb->width + c) * 3)], texel_at(sb, c, r), 3);
    const vector p1 = a1->vertex->position, p2 = a2->vertex->position;
    // Length of the shared edge in texels on one surface, along its longer direction. The larger
    // result of the two surfaces sets the number of samples.
    auto texel_delta = [](const g_lightmap_surface* s, const vector& q1, const vector& q2) {
        float u1, v1, u2, v2;
        s->lightmap_uv(q1, &u1, &v1);
        s->lightmap_uv(q2, &u2, &v2);
        int du = std::abs(static_cast<int>((u2 - u1) * s->page->width));
        int dv = std::abs(static_cast<int>((v2 - v1) * s->page->height));
        return du > dv ? du : dv;
    };
    int most = texel_delta(sa, p1, p2);
    int other = texel_delta(sb, p1, p2);
    most = other > most ? other : most;
    // Twenty samples per texel leave no gaps along a slanted edge: an edge of 12 texels takes 240
    // steps. An edge shorter than a texel counts as one.
    int steps = 20 * (most > 1 ? most : 1);
    // Kept off the outer ring, which the driver refills afterwards; this needs at least three
    // texels each way, as checked on entry.
    auto texel_of = [](const g_lightmap_surface* s, const vector& p, int* tx, int* ty) {
        float u, v;
        s->lightmap_uv(p, &u, &v);
        int x = static_cast<int>(u * s->page->width + 0.5f) - s->x;
        int y = static_cast<int>(v * s->page->height + 0.5f) - s->y;
        *tx = x < 1 ? 1 : (x > s->width - 2 ? s->width - 2 : x);
        *ty = y < 1 ? 1 : (y > s->height - 2 ? s->height - 2 : y);
    };
    for (int t = 0; t <= steps; t++) {
        vector p = p1 + (p2 - p1) * (static_cast<float>(t) / static_cast<float>(steps));
        int ax, ay, bx, by;
        texel_of(sa, p, &ax, &ay);
        texel_of(sb, p, &bx, &by);
        const uint8_t* a = &ca[static_cast<size_t>((ay * sa->width + ax) * 3)];
        const uint8_t* b = &cb[static_cast<size_t>((by * sb->width + bx) * 3)];
        size_t ia = static_cast<size_t>(ay * sa->width + ax), ib = static_cast<size_t>(by * sb->width + bx);
        // Many samples fall on the same texel; the first one decides its colour, and the later
        // ones leave it alone.
        if (!wa[ia]) {
            wa[ia] = 1;
            uint8_t* d = texel_at(sa, ax, ay);
            // Each side keeps 9/16 of its own colour: 160 against 80 becomes 125 here and 115 on
            // the other side, so a step of 80 shrinks to 10.
            for (int k = 0; k < 3; k++)
                d[k] = static_cast<uint8_t>((9 * a[k] + 7 * b[k]) >> 4);
        }
        if (!wb[ib]) {
            wb[ib] = 1;
            uint8_t* d = texel_at(sb, bx, by);
            for (int k = 0; k < 3; k++)
                d[k] = static_cast<uint8_t>((7 * a[k] + 9 * b[k]) >> 4);
        }
    }
}

void g_lightmap_find_seams(g_lightmap_seam_record* records, int count)
{
    // Compares the faces of each pair of surfaces in a room and blends where two corners coincide.
    // The records must belong to surfaces that are already lit, since the blend works on page
    // texels.
    for (int ai = 0; ai < count; ai++) {
        g_lightmap_seam_record* A = &records[ai];
        for (int fi = 0; fi < A->faces.size(); fi++) {
            g_face* f = A->faces.at(fi);
            const g_face_vertex* fc[32];
            int nf = 0;
            const g_face_vertex* k = f->first_corner;
            if (!k)
                continue;
            do {
                fc[nf++] = k;
                k = k->next;
            } while (k && k != f->first_corner && nf < 32);
            for (int bi = 0; bi < count; bi++) {
                g_lightmap_seam_record* B = &records[bi];
                // The stitched lists are filled on both sides, so a pair blended from A's side is
                // not blended again when B has its turn.
                if (B->surface->room_index != A->surface->room_index || B->surface->index == A->surface->index ||
                    A->stitched.find(B->surface->index) >= 0)
                    continue;
                for (int gi = 0; gi < B->faces.size(); gi++) {
                    g_face* g = B->faces.at(gi);
                    const g_face_vertex* pa[2] = {};
                    const g_face_vertex* pb[2] = {};
                    int pairs = 0;
                    const g_face_vertex* gk = g->first_corner;
                    if (!gk)
                        continue;
                    do {
                        // Corners match by position within 0.001, not by vertex identity, so faces
                        // that touch without sharing vertices are found too.
                        for (int j = 0; j < nf && pairs < 2; j++)
                            if (vector_distance_approx(gk->vertex->position, fc[j]->vertex->position) < 0.001f) {
                                pa[pairs] = fc[j];
                                pb[pairs] = gk;
                                pairs++;
                                break;
                            }
                        gk = gk->next;
                    } while (pairs < 2 && gk && gk != g->first_corner);
                    // Two common corners make a shared edge; faces that touch at one point are not
                    // blended.
                    if (pairs == 2) {
                        g_lightmap_blend_seam(A, B, pa[0], pb[0], pa[1], pb[1]);
                        A->stitched.push_unique(B->surface->index);
                        B->stitched.push_unique(A->surface->index);
                    }
                }
            }
        }
    }
}

// Lights each surface in full, then makes a second pass over the smooth ones for their seams. The
// count callback runs once before the work and the step callback after each surface; either may be
// null.
void g_solid::light_surfaces(int mode, void (*count_callback)(int), void (*step_callback)())
{
    // A list left ready by earlier work would be taken over by the dynamic part of light() in
    // place of the surface's own lights.
    g_light_clear_relevant();
    if (count_callback)
        count_callback(surfaces.size());
    for (int i = 0; i < surfaces.size(); i++) {
        g_lightmap_surface* s = surfaces.at(i);
        // Bits 1, 2 and 4 together: static light with shadows for each light that casts them, then
        // the dynamic overlay.
        s->state = 7;
        s->light(this, mode);
        if (step_callback)
            step_callback();
    }
    int smooth_count = 0;
    for (int i = 0; i < surfaces.size(); i++)
        smooth_count += surfaces.at(i)->smooth != 0;
    if (smooth_count == 0)
        return;
    // Sized by the count made just before with the same smooth test, so n ends at smooth_count and
    // no record is left without a surface.
    std::vector<g_lightmap_seam_record> records(static_cast<size_t>(smooth_count));
    int n = 0;
    for (int i = 0; i < surfaces.size(); i++) {
        g_lightmap_surface* s = surfaces.at(i);
        if (!s->smooth)
            continue;
        g_lightmap_seam_record& rec = records[static_cast<size_t>(n++)];
        rec.surface = s;
        std::vector<g_face*> faces_of;
        surface_faces(this, s, &faces_of);
        for (g_face* f : faces_of)
            rec.faces.push(f);
    }
    g_lightmap_find_seams(records.data(), n);
    for (int i = 0; i < n; i++) {
        g_lightmap_surface* s = records[static_cast<size_t>(i)].surface;
        // The blend writes only inside the ring, so the ring is copied again from the texels
        // beside it. Rows go first and columns second, which gives the corners finished values.
        if (rectangle_valid(s) && s->width >= 2 && s->height >= 2) {
            for (int c = 0; c < s->width; c++) {
                s->copy_texel(c, 0, c, 1);
                s->copy_texel(c, s->height - 1, c, s->height - 2);
            }
            for (int r = 0; r < s->height; r++) {
                s->copy_texel(0, r, 1, r);
                s->copy_texel(s->width - 1, r, s->width - 2, r);
            }
        }
        // Bit 8 alone makes light() skip both lighting parts and upload the blended texels; the
        // mode passed then has no effect.
        s->state = 8;
        s->light(this, 0);
    }
}
