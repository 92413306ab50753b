// Lightmap surfaces: grouping a solid's faces into surfaces, the layout of one
// surface (rectangle, densities, planar mapping), the base fill and the upload of
// its rectangle, and the single-face placeholder lightmap of new faces.
#include "g_solid/g_decal.h"
#include "g_solid/g_internal.h"

#include "platform/win32/win32.h"
#include "qsdk/gr/gr.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <deque>
#include <vector>

namespace {

// The point of the surface's plane at (a, b) on its two mapping axes, solved for `Axis`.
template <int Axis>
vector unproject(const g_lightmap_surface* s, float a, float b)
{
    vector p;
    const vector& n = s->pl.normal;
    p[s->u_axis] = a;
    p[s->v_axis] = b;
    // Solves n · p + d = 0 for the one coordinate the mapping axes leave open. It divides by
    // n[Axis], so Axis must be a direction in which the normal is not zero. With n = (0, 1, 0) and
    // d = -5, unproject<1> gives a height of 5 whatever a and b are.
    p[Axis] = -(n[s->u_axis] * a + n[s->v_axis] * b + s->pl.d) / n[Axis];
    return p;
}

uint8_t to_byte(float x)
{
    if (!(x > 0.0f))
        return 0;
    if (x >= 255.0f)
        return 255;
    return static_cast<uint8_t>(x);
}

}  // namespace

// Entry i solves for coordinate i, so the order must stay 0, 1, 2.
const g_lightmap_unproject_fn g_lightmap_unproject[3] = { unproject<0>, unproject<1>, unproject<2> };

float vector_negated_dot(const vector& a, const vector& b)
{
    return -a.dot(b);
}

// Whether the rectangle lies within its page (a page too small for it, as one made
// before any quality preset was chosen, is never written).
static bool rectangle_fits(const g_lightmap_surface* s)
{
    // The page is tested before its fields are read, so callers may use page->texels once this
    // holds. An empty rectangle passes too, which is why upload() tests the sides again.
    return s->page && s->page->texels && s->x >= 0 && s->y >= 0 && s->width >= 0 && s->height >= 0 &&
           s->x + s->width <= s->page->width && s->y + s->height <= s->page->height;
}

// Lays out one surface for the listed faces and returns its texel count. The order matters: the
// extents give the sides, the sides the allocation, the allocation the mapping, and the mapping
// the corner coordinates. The first face supplies the room, a point of the plane and the
// full-bright flag for the whole list.
int g_lightmap_surface::build(g_solid* solid, g_array<g_face*>* list, const vector& normal, float density)
{
    // Without a quality preset pages would have no size: the ungrouped one applies.
    if (g_lightmap_settings_record.default_page_size <= 0)
        g_lightmap_set_quality(0, 0);
    int page_index = 0;
    // An empty list still asks the allocator for a 0 x 0 rectangle, so that page, x and y get
    // values here as well.
    if (!list || list->size() == 0) {
        width = height = 0;
        smooth = 0;
        g_lightmap_alloc(0, 0, &page_index, &x, &y);
        page = g_lightmap_pages.at(page_index);
        return 0;
    }
    g_face* first = list->at(0);
    smooth = 0;
    int level = 0;
    // One face is enough to set these for the group: a single nonzero user value makes the surface
    // smooth, and the highest lightmap level wins.
    for (int i = 0; i < list->size(); i++) {
        const g_face_attributes& a = list->at(i)->attr;
        if (a.user != 0)
            smooth = 1;
        if (a.lightmap_level() > level)
            level = a.lightmap_level();
    }
    room_index = first->room ? first->room->index : -1;
    density_u = density_v = density;
    normal.get_projection_axes(&major_axis, &u_axis, &v_axis);
    pl.set(normal, first->first_corner->vertex->position);
    full_bright = first->attr.is_full_bright() ? 1 : 0;
    // The level indexes this table directly, so it must stay within 0 to 3. A density of 2 becomes
    // 1 at level 0 and 8 at level 3.
    static const float level_factor[4] = { 0.5f, 1.0f, 2.0f, 4.0f };
    density_u *= level_factor[level];
    density_v *= level_factor[level];

    // The extents are taken along two world axes, not within the plane, so a tilted face is
    // measured by its projection.
    float umin = 0, umax = 0, vmin = 0, vmax = 0;
    bool any = false;
    for (int i = 0; i < list->size(); i++)
        g_for_each_corner(list->at(i), [&](g_face_vertex* c) {
            float u = c->vertex->position[u_axis], v = c->vertex->position[v_axis];
            if (!any) {
                umin = umax = u;
                vmin = vmax = v;
                any = true;
            }
            umin = std::min(umin, u);
            umax = std::max(umax, u);
            vmin = std::min(vmin, v);
            vmax = std::max(vmax, v);
        });
    float eu = umax - umin, ev = vmax - vmin;
    // Sides are whole texels between 0 and 64 before the limits below.
    auto side = [](float extent, float d) {
        // Adding a half rounds to the nearest texel: 10.3 units at density 2 give 21.1, so 21. The
        // cap keeps the conversion to int in range for huge extents, and NaN fails the comparison
        // and gives 0.
        double s = static_cast<double>(extent) * static_cast<double>(d) + 0.5;
        return s > 0.0 ? static_cast<int>(std::min(s, 65536.0)) : 0;
    };
    width = side(eu, density_u);
    height = side(ev, density_v);
    int minimum = smooth ? 8 : 4;
    // The density changes by the same factor as the side, so the two keep agreeing. A side of 100
    // at density 2 becomes 64 at density 1.28. A side of 0 counts as 1 here to avoid dividing by
    // zero.
    auto limit = [&](int32_t* s, float* d) {
        if (*s > 64) {
            *d *= 64.0f / static_cast<float>(*s);
            *s = 64;
        } else if (*s < minimum) {
            *d *= static_cast<float>(minimum) / static_cast<float>(*s == 0 ? 1 : *s);
            *s = minimum;
        }
    };
    limit(&width, &density_u);
    limit(&height, &density_v);

    // Both sides must be final here, because the allocator places exactly this size and the
    // mapping below divides by the size of the page it chose.
    g_lightmap_alloc(width, height, &page_index, &x, &y);
    page = g_lightmap_pages.at(page_index);
    float pw = static_cast<float>(page->width), ph = static_cast<float>(page->height);
    // A face without extent on an axis (a degenerate face) maps to one line of texels
    // instead of an infinite scale.
    mapping_scale.x = eu > 0.0f ? static_cast<float>(width - 2) / pw / eu : 0.0f;
    mapping_scale.y = ev > 0.0f ? static_cast<float>(height - 2) / ph / ev : 0.0f;
    // The mapping leaves a border of one texel on each side. With x = 10, width = 20 and a page
    // 128 wide, umin lands at 11/128 and umax at 29/128, inside the rectangle's 10/128 to 30/128.
    mapping_offset.x = static_cast<float>(x + 1) / pw - umin * mapping_scale.x;
    mapping_offset.y = static_cast<float>(y + 1) / ph - vmin * mapping_scale.y;

    // The first corner has to seed the box; starting from zero would pull the world origin into
    // it.
    bool box_set = false;
    for (int i = 0; i < list->size(); i++)
        g_for_each_corner(list->at(i), [&](g_face_vertex* c) {
            const vector& p = c->vertex->position;
            if (!box_set) {
                box_min = box_max = p;
                box_set = true;
            } else {
                box_add_point(&box_min, &box_max, p);
            }
            // Needs the final scale and offset, so it cannot move into the earlier loop that
            // measures the extents.
            lightmap_uv(p, &c->lightmap_u, &c->lightmap_v);
        });

    state = 0;
    float base[3];
    if (full_bright) {
        base[0] = base[1] = base[2] = 1.0f;
    } else {
        // A room index of -1 or one outside the solid's list falls back to the global ambient
        // light, as does a room whose has_ambient is not exactly 1.
        g_room* room = room_index >= 0 && room_index < solid->rooms.size() ? solid->rooms.at(room_index) : nullptr;
        if (room && room->has_ambient == 1) {
            base[0] = room->ambient.r / 255.0f;
            base[1] = room->ambient.g / 255.0f;
            base[2] = room->ambient.b / 255.0f;
        } else {
            g_light_get_ambient(&base[0], &base[1], &base[2]);
        }
    }
    // Light of 1.0 is stored as 128, which leaves the upper half of the byte for brighter light. A
    // room ambient of 64 becomes 64 / 255 * 128 = 32.1, so 32.
    uint8_t fill[3] = { to_byte(base[0] * 128.0f), to_byte(base[1] * 128.0f), to_byte(base[2] * 128.0f) };
    // The caller still gets the full texel count when the rectangle cannot be written.
    if (!rectangle_fits(this))
        return width * height;
    for (int r = 0; r < height; r++)
        for (int c = 0; c < width; c++) {
            uint8_t* t = page->texels + (static_cast<size_t>(y + r) * static_cast<size_t>(page->width) + x + c) * 3;
            t[0] = fill[0];
            t[1] = fill[1];
            t[2] = fill[2];
        }
    upload();
    return width * height;
}

// Copies the rectangle from the page's three-byte texels to its 16-bit bitmap. It fails on an
// empty or misfitting rectangle and on a failed lock; a lock that succeeds without data counts as
// success with nothing written.
bool g_lightmap_surface::upload()
{
    if (!rectangle_fits(this) || width <= 0 || height <= 0)
        return false;
    gr_lock_info lock;
    if (!gr_lock(page->bitmap, 0, &lock, GR_LOCK_READ_WRITE))
        return false;
    if (lock.data) {
        // The bounds of the lock are tested as well as those of the page, so a bitmap smaller than
        // the page is not overrun.
        for (int r = 0; r < height && y + r < lock.h; r++) {
            uint8_t* row = lock.data + static_cast<std::ptrdiff_t>(y + r) * lock.pitch;
            for (int c = 0; c < width && x + c < lock.w; c++) {
                const uint8_t* t =
                    page->texels + (static_cast<size_t>(y + r) * static_cast<size_t>(page->width) + x + c) * 3;
                // Packs five bits per channel under a set top bit. A texel of 128, 128, 128 gives
                // 16 in each channel, so 0xC210.
                uint16_t px = static_cast<uint16_t>(0x8000 | (t[0] >> 3) << 10 | (t[1] >> 3) << 5 | (t[2] >> 3));
                // The low byte goes first, whatever the byte order of the machine.
                row[(x + c) * 2] = static_cast<uint8_t>(px);
                row[(x + c) * 2 + 1] = static_cast<uint8_t>(px >> 8);
            }
        }
    }
    gr_unlock(&lock);
    return true;
}

// Coordinates are relative to the rectangle, and a copy reaching outside it is ignored. Only the
// page texels change, so the bitmap shows the copy after the next upload().
void g_lightmap_surface::copy_texel(int to_x, int to_y, int from_x, int from_y)
{
    if (!rectangle_fits(this) || to_x < 0 || to_y < 0 || from_x < 0 || from_y < 0 || to_x >= width ||
        from_x >= width || to_y >= height || from_y >= height)
        return;
    auto at = [&](int cx, int cy) {
        return page->texels + (static_cast<size_t>(y + cy) * static_cast<size_t>(page->width) + x + cx) * 3;
    };
    uint8_t* to = at(to_x, to_y);
    const uint8_t* from = at(from_x, from_y);
    to[0] = from[0];
    to[1] = from[1];
    to[2] = from[2];
}

// Numbers the faces first and creates the surfaces afterwards. The count callback runs once before
// any surface is built, the step callback once after each. Returns the sum of the texel counts.
int g_solid::build_lightmap_surfaces(float density, void (*count_callback)(int), void (*step_callback)())
{
    const g_lightmap_settings& set = g_lightmap_settings_record;
    // The pages of the lightmaps this build replaces (no surface names them now) go,
    // so rebuilding never piles up pages.
    g_lightmap_release_unused_pages();
    for (g_face* f = faces.first; f; f = g_solid_face_list::next(f)) {
        f->attr.sort_key = static_cast<uint32_t>(-1);
        f->attr.lightmap_surface = -1;
    }
    // Surface numbers are 16-bit in the face record; the capacity bounds them too.
    int capacity = std::min(set.surface_capacity > 0 ? set.surface_capacity : 65536, 32767);
    // Parallel arrays indexed by surface number: the seed face's plane, the number of faces and
    // the seed's room. A new surface must push to all three.
    std::vector<plane> planes;
    std::vector<int> counts;
    std::vector<g_room*> rooms_of;
    int n = 0;
    auto surface_of = [](const g_face* f) { return static_cast<int>(f->attr.lightmap_surface); };
    if (!set.group_faces) {
        // Faces left over once the capacity is reached keep surface -1.
        for (g_face* f = faces.first; f && n < capacity; f = g_solid_face_list::next(f)) {
            if (!f->attr.needs_lightmap())
                continue;
            f->attr.lightmap_surface = static_cast<int16_t>(n);
            planes.push_back(f->pl);
            counts.push_back(1);
            rooms_of.push_back(f->room);
            n++;
        }
    } else {
        // Each unassigned face seeds a surface, which then spreads breadth-first over neighbouring
        // faces.
        std::deque<g_face*> queue;
        std::vector<g_face*> once, twice;
        for (g_face* f = faces.first; f && n < capacity; f = g_solid_face_list::next(f)) {
            if (surface_of(f) != -1 || !f->attr.needs_lightmap())
                continue;
            f->attr.lightmap_surface = static_cast<int16_t>(n);
            planes.push_back(f->pl);
            counts.push_back(1);
            rooms_of.push_back(f->room);
            queue.push_back(f);
            while (!queue.empty()) {
                g_face* g = queue.front();
                queue.pop_front();
                once.clear();
                twice.clear();
                // A face met at a second corner of g moves into twice, which stands for sharing an
                // edge. One that touches g at a single corner stays in once and is not considered.
                // g itself also lands in twice, but already has number n and is passed over.
                g_for_each_corner(g, [&](g_face_vertex* c) {
                    g_array<g_face*>& around = c->vertex->faces;
                    for (int i = 0; i < around.size(); i++) {
                        g_face* h = around.at(i);
                        if (h->room != rooms_of[n])
                            continue;
                        if (std::find(once.begin(), once.end(), h) == once.end())
                            once.push_back(h);
                        else if (std::find(twice.begin(), twice.end(), h) == twice.end())
                            twice.push_back(h);
                    }
                });
                for (g_face* h : twice) {
                    if (!h->attr.needs_lightmap())
                        continue;
                    int m = surface_of(h);
                    const plane& pn = planes[n];
                    if (m == -1) {
                        // The comparison is with the seed's plane, not with g's, so a gently
                        // curved strip cannot drift further from the seed with each step.
                        if (h->pl.normal.dot(pn.normal) > set.coplanar_dot && std::fabs(h->pl.d - pn.d) < 0.001f &&
                            counts[n] < set.faces_per_surface) {
                            h->attr.lightmap_surface = static_cast<int16_t>(n);
                            queue.push_back(h);
                            counts[n]++;
                        }
                    } else if (m != n) {
                        // A face of an earlier surface changes over only if this seed fits
                        // strictly better in both direction and offset. A seed differs from its
                        // own plane by 0, so it can never be taken and no surface ends up empty.
                        const plane& pm = planes[m];
                        if (h->pl.normal.dot(pn.normal) > h->pl.normal.dot(pm.normal) &&
                            std::fabs(h->pl.d - pn.d) < std::fabs(h->pl.d - pm.d) &&
                            counts[n] < set.faces_per_surface) {
                            counts[m]--;
                            h->attr.lightmap_surface = static_cast<int16_t>(n);
                            queue.push_back(h);
                            counts[n]++;
                        }
                    }
                }
            }
            n++;
        }
    }
    if (count_callback)
        count_callback(n);
    int total = 0;
    g_array<g_face*> members;
    for (int i = 0; i < n; i++) {
        members.clear();
        // Members keep the order of the solid's face list, so the first one need not be the seed.
        // The seed's normal is therefore passed to build() separately.
        for (g_face* f = faces.first; f; f = g_solid_face_list::next(f))
            if (surface_of(f) == i)
                members.push(f);
        // The faces already carry the number i, so the surfaces must be created in this order and
        // each must get i as its index in the solid.
        auto* s = new g_lightmap_surface(this);
        total += s->build(this, &members, planes[static_cast<size_t>(i)].normal, density);
        if (step_callback)
            step_callback();
    }
    // Decal pieces take their lightmap coordinates from the new surfaces.
    g_decal_update_lightmap_uvs();
    return total;
}

void g_solid::make_face_lightmap(g_face* f, float density)
{
    // A face whose plane cannot be computed (no area) has no mapping: no lightmap. A
    // face keeps the plane it has, though: one cut from a larger face carries that
    // face's plane, which its own rounded corners give only roughly (a strip 0.3 high
    // would lean by a few millionths and miss faces far along it by a tolerance).
    if (!f)
        return;
    if (!f->first_corner) {
        f->attr.lightmap_surface = -1;
        return;
    }
    // compute_plane() overwrites the plane and serves here only as a test for area, so the old
    // plane is put back on both outcomes.
    plane kept = f->pl;
    if (!f->compute_plane(nullptr)) {
        f->pl = kept;
        f->attr.lightmap_surface = -1;
        return;
    }
    f->pl = kept;
    // Tested before the surface is created, so that its index fits the face's 16-bit field.
    if (surfaces.size() >= 32767)
        return;
    auto* s = new g_lightmap_surface(this);
    f->attr.lightmap_surface = static_cast<int16_t>(s->index);
    g_array<g_face*> one;
    one.push(f);
    s->build(this, &one, f->pl.normal, density);
    if (rectangle_fits(s))
        for (int r = 0; r < s->height; r++)
            for (int c = 0; c < s->width; c++) {
                // Random grey from 32 to 95, written over the base fill that build() left in the
                // page.
                uint8_t grey = static_cast<uint8_t>((win32_rand() & 63) + 32);
                uint8_t* t = s->page->texels +
                             (static_cast<size_t>(s->y + r) * static_cast<size_t>(s->page->width) + s->x + c) * 3;
                t[0] = t[1] = t[2] = grey;
            }
    // Has to follow build(), which resets the state to 0.
    s->state = 8;
    s->light(this, 0);
}
