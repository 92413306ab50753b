// Lightmap lighting side by side with Embree, in one run on the paired protocol
// (bench/paired.h): the traced shadow masks (mode 2) of every lightmap surface for
// every static light that reaches it, against Embree occlusion rays for the same
// texel corners and lights (front faces only, the surface's own faces skipped),
// single thread. Goal: at least half of Embree's rate of texel-light samples, with
// the same masks: more than one sample in MOST_DIFFERENT where they differ, in an
// untimed run of each or between any run of a side (its masks wiped before it)
// and the other side's untimed one, ends the program with exit code 1. The pairs
// rotate among INPUTS placings of the lights (every light moved by the input's
// offset, both sides of a pair on the same), each run held to the other side's
// untimed masks of its placing, so a side giving its first run's masks again is
// wrong. Ratios are peer time / our time.
#include "bench/paired.h"
#include "g_solid/g_light.h"
#include "g_solid/g_lightmap_light.h"
#include "g_solid/g_solid.h"
#include "platform/win32/win32_path.h"
#include "qsdk/bmpman/bmpman.h"
#include "qsdk/os/pool_switch.h"
#include "qsdk/qfile/qfile.h"

#include <embree3/rtcore.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// Tested as differ * MOST_DIFFERENT <= samples, in whole numbers: of 50000 samples 50 may differ,
// while 51 give 51000 and fail.
constexpr long MOST_DIFFERENT = 1000;

// Rooms in a row, each 10 units, with `crates` closed boxes inside (faces outward).
g_solid* make_level(int rooms, int crates, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    // The caller owns the solid that is returned; main deletes it at its end.
    auto* s = new g_solid;
    g_face_attributes attr;
    // Indices into the corners of a box, where bit 0 of an index picks high x, bit 1 high y and
    // bit 2 high z. Neighbours in a row differ in one bit, so each row walks round its side; 0, 1,
    // 2, 3 in plain order would cross itself. The rows do not all wind the same way about the box,
    // which is why each face is turned below where needed.
    static const int sides[6][4] = { { 0, 1, 3, 2 }, { 4, 5, 7, 6 }, { 0, 1, 5, 4 },
                                     { 2, 3, 7, 6 }, { 0, 2, 6, 4 }, { 1, 3, 7, 5 } };
    auto box = [&](g_room* room, const vector& lo, const vector& size, bool inward) {
        vector c[8];
        // Corner 5 (binary 101) has high x, low y and high z.
        for (int i = 0; i < 8; i++)
            c[i] = vector(lo.x + (i & 1 ? size.x : 0.0f), lo.y + (i & 2 ? size.y : 0.0f), lo.z + (i & 4 ? size.z : 0.0f));
        vector centre = lo + size * 0.5f;
        for (const auto& side : sides) {
            g_face* f = s->add_face(attr);
            for (int k : side)
                f->add_corner(s->find_or_add_vertex(c[k], nullptr), 0, 0, 0, 0);
            f->compute_plane(nullptr);
            // The plane must be computed before this test. A room's faces need the centre in front
            // of them, a crate's need it behind: a room side whose normal points out has the
            // centre at distance -5, so it is reversed.
            bool centre_in_front = f->pl.distance(centre) > 0.0f;
            if (centre_in_front != inward)
                f->reverse();
            room->add_face(f);
        }
    };
    for (int r = 0; r < rooms; r++) {
        float x0 = static_cast<float>(r) * 10.0f;
        auto* room = new g_room(s, vector(x0, 0, 0), vector(x0 + 10, 10, 10));
        box(room, vector(x0, 0, 0), vector(10, 10, 10), true);
        for (int k = 0; k < crates; k++) {
            // The braces make the draws run from left to right, so a seed gives each axis the same
            // draw; constructor arguments in parentheses have no fixed order.
            vector size{ 0.5f + unit(rng) * 1.5f, 0.5f + unit(rng) * 1.5f, 0.5f + unit(rng) * 1.5f };
            // Keeps a crate 0.5 or more off the walls: the far side is at most 0.5 + 9 = 9.5 of
            // the room's 10. In y the top is at most 0.5 + 6 = 6.5, under the lights, which start
            // at 7. Crates may overlap each other.
            vector lo{ x0 + 0.5f + unit(rng) * (9.0f - size.x), 0.5f + unit(rng) * (6.0f - size.y),
                      0.5f + unit(rng) * (9.0f - size.z) };
            box(room, lo, size, false);
        }
        room->rebuild_tree();
    }
    s->compute_bounds();
    return s;
}

// Answers whether a face blocks the segment between two points. Embree keeps the address of this
// object for the filter, and the destructor releases the scene and the device, so an object must
// not be copied or moved once built.
struct embree_occluder {
    RTCDevice device;
    RTCScene scene;
    // The face of each triangle, by Embree's primitive number; a face of n corners fills n - 2
    // entries in a row.
    std::vector<g_face*> faces;
    // Has to be set before the rays of each surface are cast, as the filter reads it at each hit
    // it is given.
    int skip_surface = -1;

    // Embree calls this for a hit it has found; clearing valid[0] rejects the hit and the search
    // goes on. Looking at entry 0 alone is enough because occluded() traces one ray at a time.
    static void filter(const RTCFilterFunctionNArguments* args)
    {
        auto* self = static_cast<embree_occluder*>(args->geometryUserPtr);
        const g_face* f = self->faces[RTCHitN_primID(args->hit, args->N, 0)];
        const vector& n = f->pl.normal;
        // A ray going down (0, -1, 0) on a floor with normal (0, 1, 0) gives -1 and counts; from
        // below it gives +1 and is rejected. Written as "not less than zero" so that a ray along
        // the plane is rejected too.
        if (f->attr.lightmap_surface == self->skip_surface ||
            !(RTCRayN_dir_x(args->ray, args->N, 0) * n.x + RTCRayN_dir_y(args->ray, args->N, 0) * n.y +
                  RTCRayN_dir_z(args->ray, args->N, 0) * n.z <
              0.0f))
            args->valid[0] = 0;
    }

    explicit embree_occluder(g_solid* s)
    {
        device = rtcNewDevice("threads=1");
        scene = rtcNewScene(device);
        std::vector<vector> pts;
        for (g_face* f = s->faces.first; f; f = g_solid_face_list::next(f)) {
            // Portal and liquid faces get no triangles, so they cast no shadow on Embree's side.
            if (f->attr.is_portal() || f->attr.is_liquid())
                continue;
            g_face_vertex* c0 = f->first_corner;
            // A fan from the first corner, which needs convex faces: corners 0, 1, 2, 3 give the
            // triangles 0, 1, 2 and 0, 2, 3.
            for (g_face_vertex* c = c0->next; c->next != c0; c = c->next) {
                pts.push_back(c0->vertex->position);
                pts.push_back(c->vertex->position);
                pts.push_back(c->next->vertex->position);
                faces.push_back(f);
            }
        }
        RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
        auto* vb = static_cast<float*>(
            rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 12, pts.size()));
        auto* ib = static_cast<unsigned*>(
            rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 12, faces.size()));
        // The triangles share no points, so index i is simply point i, and pts holds three points
        // for each entry of faces.
        for (size_t i = 0; i < pts.size(); i++) {
            vb[i * 3] = pts[i].x;
            vb[i * 3 + 1] = pts[i].y;
            vb[i * 3 + 2] = pts[i].z;
            ib[i] = static_cast<unsigned>(i);
        }
        rtcSetGeometryUserData(g, this);
        rtcSetGeometryOccludedFilterFunction(g, filter);
        rtcCommitGeometry(g);
        rtcAttachGeometry(scene, g);
        // The scene holds its own reference after the attach, so releasing ours here leaves the
        // geometry to be freed with the scene.
        rtcReleaseGeometry(g);
        rtcCommitScene(scene);
    }
    ~embree_occluder()
    {
        rtcReleaseScene(scene);
        rtcReleaseDevice(device);
    }
    bool occluded(const vector& from, const vector& to) const
    {
        RTCIntersectContext ctx;
        rtcInitIntersectContext(&ctx);
        RTCRay r{};
        r.org_x = from.x;
        r.org_y = from.y;
        r.org_z = from.z;
        r.dir_x = to.x - from.x;
        r.dir_y = to.y - from.y;
        r.dir_z = to.z - from.z;
        // The direction is the whole way from one point to the other, so 1 is the far point and
        // nothing beyond it counts: with a light 8 above the start, a ceiling at 10 would be hit
        // at 1.25 and is left out.
        r.tfar = 1.0f;
        r.mask = 0xFFFFFFFFu;
        rtcOccluded1(scene, &ctx, &r);
        // Embree sets tfar to minus infinity when an accepted hit is found and leaves it as it was
        // otherwise.
        return r.tfar < 0.0f;
    }
};

// One job: a surface and a static light that reaches it and that it faces.
struct job {
    // Both pointers are borrowed; the surface belongs to the level, which must outlive the jobs.
    g_lightmap_surface* surface;
    const g_light* light;
};

}  // namespace

int main()
{
    file_init((win32_engine_path("/tmp") + "\\").c_str(), false);
    bm_init();
    g_light_enable();
    g_light_reset_all();
    os_pool_set_overflow_allowed(true);
    g_lightmap_set_quality(1, 0);
    // Makes 8 * (6 + 12 * 6) = 624 faces.
    g_solid* level = make_level(8, 12, 5);
    level->build_lightmap_surfaces(3.0f, nullptr, nullptr);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int r = 0; r < level->rooms.size(); r++)
        for (int k = 0; k < 2; k++) {
            vector p{ r * 10.0f + 1.0f + unit(rng) * 8.0f, 7.0f + unit(rng) * 2.5f, 1.0f + unit(rng) * 8.0f };
            g_light_create_point(&p, 14.0f, 1.0f, 1, 1, 1, false, 1, 0);
        }
    // The jobs are chosen once, with the lights at their first places, and stay the same when the
    // lights are moved later, so the masks' sizes and the sample count hold for every placing.
    std::vector<job> jobs;
    long samples = 0;
    for (int i = 0; i < level->surfaces.size(); i++) {
        g_lightmap_surface* s = level->surfaces.at(i);
        if (s->width < 3 || s->height < 3)
            continue;
        g_room* room = s->room_index >= 0 ? level->rooms.at(s->room_index) : nullptr;
        int n = g_light_find_relevant_box(room, &s->box_min, &s->box_max, false, true);
        for (int k = 0; k < n; k++) {
            const g_light* l = g_light_relevant_at(k);
            vector Q;
            // The middle of the surface, in fractions of its page: x 8 and width 6 on a page 64
            // wide give (8 + 3) / 64 = 0.171875.
            s->point_at_uv((s->x + s->width * 0.5f) / s->page->width, (s->y + s->height * 0.5f) / s->page->height, &Q);
            if ((l->pos - Q).dot(s->pl.normal) <= 0.0f)
                continue;
            jobs.push_back({ s, l });
            // A surface of 10 x 6 texels facing two lights adds 120 samples.
            samples += s->width * s->height;
        }
        // The list of relevant lights is shared state, read above by index, so it is emptied only
        // after the last light of this surface.
        g_light_clear_relevant();
    }
    std::printf("scene: %d faces, %d surfaces, %d lights, %zu surface-light pairs, %ld texel-light samples\n",
                level->faces.count, level->surfaces.size(), g_light_count(), jobs.size(), samples);
    embree_occluder peer(level);
    std::vector<std::vector<uint8_t>> ours_masks(jobs.size()), peer_masks(jobs.size());
    for (size_t j = 0; j < jobs.size(); j++) {
        // One byte a texel, sized before any run, since shadow_traced gets only a bare pointer and
        // cannot grow the mask.
        ours_masks[j].resize(static_cast<size_t>(jobs[j].surface->width * jobs[j].surface->height));
        peer_masks[j].resize(ours_masks[j].size());
    }
    auto ours = [&] {
        for (size_t j = 0; j < jobs.size(); j++)
            jobs[j].surface->shadow_traced(level, jobs[j].light, ours_masks[j].data());
    };
    auto theirs = [&] {
        for (size_t j = 0; j < jobs.size(); j++) {
            g_lightmap_surface* s = jobs[j].surface;
            peer.skip_surface = s->index;
            const vector L = jobs[j].light->pos;
            for (int r = 0; r < s->height; r++)
                for (int c = 0; c < s->width; c++) {
                    vector P;
                    // The texel's own corner, with no half texel added: x 8 and c 2 on a page 64
                    // wide give 10 / 64 = 0.15625.
                    s->point_at_uv(static_cast<float>(s->x + c) / s->page->width,
                                   static_cast<float>(s->y + r) / s->page->height, &P);
                    // Row by row, 0 for shadow and 255 for light: on a width of 10, row 2 and
                    // column 3 are entry 23.
                    peer_masks[j][static_cast<size_t>(r * s->width + c)] = peer.occluded(P, L) ? 0 : 255;
                }
        }
    };
    // The samples where two sets of masks differ (the first few shown with BENCH_SHOW).
    using masks = std::vector<std::vector<uint8_t>>;
    auto differing = [&](const masks& a, const masks& b, bool show) {
        long differ = 0;
        for (size_t j = 0; j < jobs.size(); j++)
            for (size_t k = 0; k < a[j].size(); k++)
                if (a[j][k] != b[j][k]) {
                    differ++;
                    // The count has already gone up here, so at most the first 11 are printed.
                    if (show && std::getenv("BENCH_SHOW") && differ < 12) {
                        g_lightmap_surface* s = jobs[j].surface;
                        int c = static_cast<int>(k) % s->width, r = static_cast<int>(k) / s->width;
                        vector P;
                        s->point_at_uv(static_cast<float>(s->x + c) / s->page->width,
                                       static_cast<float>(s->y + r) / s->page->height, &P);
                        std::printf("  differ: ours %d at %g %g %g (texel %d,%d of %dx%d)\n", a[j][k], P.x, P.y, P.z,
                                    c, r, s->width, s->height);
                    }
                }
        return differ;
    };
    // The runs' inputs: the lights of the jobs moved by input * (0.17, 0.12, -0.08).
    constexpr int INPUTS = 3;
    std::vector<g_light*> moved;
    std::vector<vector> placed;
    // A light can be in many jobs but is listed once, with placed[i] the first position of
    // moved[i].
    for (const auto& job : jobs)
        if (std::find(moved.begin(), moved.end(), job.light) == moved.end()) {
            moved.push_back(const_cast<g_light*>(job.light));
            placed.push_back(job.light->pos);
        }
    auto choose = [&](int k) {
        // Taken from the first positions, so moves do not add up: input 2 gives (0.34, 0.24,
        // -0.16) whatever came before. The lights were put 1 to 9 along x and z and 7 to 9.5 up in
        // their room, so they stay inside it.
        const vector offset = vector(0.17f, 0.12f, -0.08f) * static_cast<float>(k);
        for (size_t i = 0; i < moved.size(); i++)
            moved[i]->pos = placed[i] + offset;
    };
    std::vector<masks> ours_of, peer_of;  // an untimed run of each on each placing
    long differ = 0;
    for (int k = 0; k < INPUTS; k++) {
        choose(k);
        ours();
        theirs();
        ours_of.push_back(ours_masks);
        peer_of.push_back(peer_masks);
        // Keeps the worst placing so far, which is also the figure in the last line printed.
        differ = std::max(differ, differing(ours_masks, peer_masks, k == 0));
        std::printf("placing %d: masks differ on %ld of %ld samples; from placing 0's on %ld\n", k,
                    differing(ours_masks, peer_masks, false), samples, differing(ours_masks, ours_of[0], false));
        tarn_bench::require(differ * MOST_DIFFERENT <= samples,
                            "placing %d: shadow masks differ from Embree's on %ld of %ld texel-light samples, more "
                            "than 1 in %ld",
                            k, differ, samples, MOST_DIFFERENT);
        // Placings whose masks were within the tolerance of each other would let a side repeat old
        // masks unnoticed. Placing 0 is left out, as it would be compared with itself.
        tarn_bench::require(k == 0 || differing(ours_masks, ours_of[0], false) * MOST_DIFFERENT > samples,
                            "placing %d gives placing 0's masks", k);
    }
    size_t input = 0;
    // A side's last masks, wiped to a value no mask has, against the other side's first.
    auto masks_check = [&](masks* last, const std::vector<masks>* others, const size_t* at) {
        // The pointers are captured by value because the parameters are gone when the check runs;
        // what they point to, and so the current input, is read at that time.
        return tarn_bench::run_check{ [last] {
                                              for (std::vector<uint8_t>& m : *last)
                                                  std::fill(m.begin(), m.end(), uint8_t{ 0x5A });
                                          },
                                           [&, last, others, at] {
                                               const long apart = differing(*last, (*others)[*at], false);
                                               return apart * MOST_DIFFERENT <= samples
                                                          ? std::string()
                                                          : tarn_bench::text_of(
                                                                "its masks differ from the other side's on %ld of %ld "
                                                                "samples",
                                                                apart, samples);
                                           } };
    };
    // The scale turns seconds a run into ns a sample: 200000 samples in 0.01 s are 50 ns each, or
    // 20 M samples/s in the line below.
    tarn_bench::pair_result res = tarn_bench::run_pairs_on(
        "mode-2 texel-light samples", "Embree occluded", 15,
        tarn_bench::run_inputs{ INPUTS,
                                [&](int k) {
                                    input = static_cast<size_t>(k);
                                    choose(k);
                                } },
        ours, theirs, masks_check(&ours_masks, &peer_of, &input), masks_check(&peer_masks, &ours_of, &input),
        1e9 / samples, "ns/sample");
    std::printf("  ours %.2f M samples/s, Embree %.2f M samples/s; masks differ on %ld of %ld samples\n",
                samples / res.ours_median / 1e6, samples / res.peer_median / 1e6, differ, samples);
    // The occluder still holds pointers to this level's faces, but its destructor releases
    // Embree's handles only and casts no more rays.
    delete level;
    g_lightmap_free_pages();
    return 0;
}
