// Ray, swept-sphere and box queries, with Embree as the independent check of rays.
#include "tests/g_solid/g_embree_util.h"
#include "tests/g_solid/g_test_util.h"

#include "qsdk/math/box.h"
#include "qsdk/math/intersect.h"

#include <cmath>
#include <memory>
#include <random>
#include <set>

namespace {

using query_test = gt::level_fixture;

// Embree's view of the same faces: each face fanned into triangles; only hits on
// a face's front side count, as in the level geometry.
class embree_scene {
public:
    // The filter accepts every face, so Embree tests the same set of faces as the solid's own
    // query.
    explicit embree_scene(g_solid* s)
        : embree_(s, [](const g_face*) { return true; })
    {
    }

    // The nearest front-side hit of the segment: its face (null for none) and t.
    g_face* cast(const vector& start, const vector& movement, float* t) const
    {
        RTCIntersectContext ctx;
        rtcInitIntersectContext(&ctx);
        RTCRayHit rh{};
        rh.ray.org_x = start.x;
        rh.ray.org_y = start.y;
        rh.ray.org_z = start.z;
        // The direction is the whole movement, not a unit vector, so with tnear 0 and tfar 1 the
        // distance Embree reports is already a fraction of the movement: a hit 5 units along a
        // movement of 20 gives 0.25, directly comparable with g_ray_hit::fraction.
        rh.ray.dir_x = movement.x;
        rh.ray.dir_y = movement.y;
        rh.ray.dir_z = movement.z;
        rh.ray.tnear = 0.0f;
        rh.ray.tfar = 1.0f;
        rh.ray.mask = 0xFFFFFFFFu;
        // Embree writes geomID only on a hit, so it must hold the invalid id beforehand for the
        // test below to recognise a miss. On a miss *t is left as the caller set it.
        rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
        rtcIntersect1(embree_.scene(), &ctx, &rh);
        if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID)
            return nullptr;
        *t = rh.ray.tfar;
        // primID numbers triangles, not faces; the table leads each triangle back to the face it
        // was fanned from, so either half of a quad gives the same pointer.
        return embree_.faces()[rh.hit.primID];
    }

private:
    gt::embree_faces embree_;
};

// Casts the same random segments through the solid and through Embree and wants the same face at
// the same fraction. Disagreements are tolerated only close to a face's edge, and only in small
// numbers.
TEST_F(query_test, nearest_hits_agree_with_embree)
{
    std::unique_ptr<g_solid> s(gt::build_box_level(4, 60, 7));
    embree_scene peer(s.get());
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    int compared = 0, at_edges = 0;
    for (int i = 0; i < 5000; i++) {
        vector start{ unit(rng) * 40.0f, unit(rng) * 10.0f, unit(rng) * 10.0f };
        vector dir{ unit(rng) - 0.5f, unit(rng) - 0.5f, unit(rng) - 0.5f };
        // A direction this short has no dependable heading once normalized, and a zero one has
        // none. Skipped rays are not counted in compared.
        if (dir.length() < 0.01f)
            continue;
        vector movement = dir.normalized() * (2.0f + unit(rng) * 30.0f);
        g_ray_query q;
        q.start = start;
        q.movement = movement;
        q.flags = G_RAY_LOCAL;
        g_ray_hit hit;
        s->ray_query(&q, &hit, true);
        float t_peer = 1.0f;
        g_face* peer_face = peer.cast(start, movement, &t_peer);
        // The face is read only when count says there was a hit, so a miss becomes null, as it
        // does in the peer.
        g_face* ours = hit.count ? hit.face : nullptr;
        // Two misses agree as two nulls, without looking at the fractions, which mean nothing
        // then.
        bool same = ours == peer_face && (!ours || std::fabs(hit.fraction - t_peer) <= 1e-5f);
        if (!same) {
            // Only a hit on a shared edge may go either way.
            float d = 1e30f;
            if (ours)
                d = std::min(d, gt::edge_distance(ours, hit.point));
            if (peer_face)
                d = std::min(d, gt::edge_distance(peer_face, start + movement * t_peer));
            EXPECT_LT(d, 1e-3f) << "ray " << i;
            at_edges++;
        }
        compared++;
    }
    EXPECT_GT(compared, 4900);
    // Integer division: with all 5000 rays compared the limit is 50, so at most 49 may disagree.
    EXPECT_LT(at_edges, compared / 100);
}

// A first-hit query may stop at a farther face than the nearest one, but it must agree on whether
// anything is hit at all, and its fraction can never be below the nearest.
TEST_F(query_test, first_hit_queries_stop_at_a_hit)
{
    std::unique_ptr<g_solid> s(gt::build_box_level(2, 30, 3));
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int i = 0; i < 500; i++) {
        g_ray_query q;
        q.start = vector{ unit(rng) * 20.0f, unit(rng) * 10.0f, unit(rng) * 10.0f };
        q.movement = vector{ unit(rng) - 0.5f, unit(rng) - 0.5f, unit(rng) - 0.5f } * 40.0f;
        q.flags = G_RAY_LOCAL;
        g_ray_hit nearest;
        s->ray_query(&q, &nearest, true);
        q.flags |= G_RAY_FIRST_HIT;
        g_ray_hit first;
        s->ray_query(&q, &first, true);
        EXPECT_EQ(first.count > 0, nearest.count > 0);
        if (first.count) {
            EXPECT_GE(first.fraction, nearest.fraction);
        }
    }
}

TEST_F(query_test, rays_and_spheres_against_a_floor)
{
    g_solid s;
    g_face* floor = s.add_face(g_face_attributes());
    // The corner order decides which side is the front: the first two edges run along +z and +x,
    // whose cross product is +y, so the floor faces up.
    for (vector p : { vector(0, 0, 0), vector(0, 0, 10), vector(10, 0, 10), vector(10, 0, 0) })
        floor->add_corner(s.add_vertex(p), 0, 0, 0, 0);
    ASSERT_TRUE(floor->compute_plane(nullptr));
    ASSERT_EQ(floor->pl.normal.y, 1.0f);

    g_ray_query q;
    q.flags = G_RAY_LOCAL;
    q.start = vector(5, 5, 5);
    q.movement = vector(0, -10, 0);
    g_ray_hit hit;
    s.ray_query(&q, &hit, true);
    ASSERT_EQ(hit.count, 1);
    EXPECT_EQ(hit.kind, 0);
    // From y = 5 with a movement of -10 the plane y = 0 is reached halfway.
    EXPECT_FLOAT_EQ(hit.fraction, 0.5f);
    EXPECT_EQ(hit.normal.y, 1.0f);
    EXPECT_EQ(hit.face, floor);

    q.start = vector(5, -1, 5);  // from behind the floor
    // The hit record still holds count 1 from the ray above, so a zero here also shows that a miss
    // clears it.
    s.ray_query(&q, &hit, true);
    EXPECT_EQ(hit.count, 0);

    // A sphere whose plane contact falls outside the floor meets the floor's edge.
    q.start = vector(12, 1.5f, 5);
    q.movement = vector(-4, -2, 0);
    // The sphere touches the plane y = 0 when its centre is at y = 1, which is t = 0.25 and x =
    // 11, past the floor's end at x = 10. It goes on to t = 0.35, where the centre (10.6, 0.8) is
    // exactly one radius from the edge at (10, 0); the normal (0.6, 0.8) points from the edge to
    // the centre.
    q.radius = 1.0f;
    s.ray_query(&q, &hit, true);
    ASSERT_EQ(hit.count, 1);
    EXPECT_EQ(hit.kind, 1);
    EXPECT_NEAR(hit.fraction, 0.35f, 1e-5f);
    EXPECT_NEAR(hit.normal.x, 0.6f, 1e-4f);
    EXPECT_NEAR(hit.normal.y, 0.8f, 1e-4f);
    EXPECT_NEAR(hit.point.x, 10.0f, 1e-4f);

    // Zero movement leaves the hit alone apart from count, kind and face.
    g_ray_hit kept;
    // Values no miss would produce by itself, so that what the query clears and what it leaves can
    // be told apart.
    kept.fraction = 0.25f;
    kept.count = 3;
    q.movement = vector(0, 0, 0);
    s.ray_query(&q, &kept, false);
    EXPECT_EQ(kept.count, 0);
    EXPECT_EQ(kept.fraction, 0.25f);

    // Filters: a hidden face is skipped unless asked for.
    floor->attr.flags |= G_FACE_HIDDEN;
    // Back to the plain ray that hit the floor at the start of this test, so the hidden flag alone
    // accounts for the miss.
    q.radius = 0.0f;
    q.start = vector(5, 5, 5);
    q.movement = vector(0, -10, 0);
    s.ray_query(&q, &hit, true);
    EXPECT_EQ(hit.count, 0);
    q.flags |= G_RAY_HIDDEN;
    s.ray_query(&q, &hit, true);
    EXPECT_EQ(hit.count, 1);
}

// Compares the collected faces with a walk over the solid's whole face list using the strict
// overlap test.
TEST_F(query_test, box_collection_matches_brute_force)
{
    std::unique_ptr<g_solid> s(gt::build_box_level(4, 200, 11));
    std::mt19937 rng(21);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int i = 0; i < 300; i++) {
        vector c{ unit(rng) * 40.0f, unit(rng) * 10.0f, unit(rng) * 10.0f };
        vector e{ unit(rng) * 3.0f, unit(rng) * 3.0f, unit(rng) * 3.0f };
        vector mn = c - e, mx = c + e;
        int n = g_solid_collect_box_faces(s.get(), mn, mx, nullptr);
        // The collection is one global buffer that the next call refills, so its first n entries
        // are copied out before anything else uses it.
        std::set<g_face*> got(g_collected_faces.faces, g_collected_faces.faces + n);
        std::set<g_face*> want;
        for (g_face* f = s->faces.first; f; f = g_solid_face_list::next(f))
            if (box_overlap_strict(f->box_min, f->box_max, mn, mx))
                want.insert(f);
        // A full collection may lack faces that overlap the box, so it can't be held against the
        // complete set.
        if (g_collected_faces.full)
            continue;
        EXPECT_EQ(got, want) << "box " << i;
        EXPECT_EQ(static_cast<size_t>(n), got.size());  // no face twice
    }
}

TEST_F(query_test, a_touching_box_collects_nothing)
{
    g_solid s;
    g_face* f = s.add_face(g_face_attributes());
    for (vector p : { vector(0, 0, 0), vector(0, 0, 1), vector(1, 0, 1), vector(1, 0, 0) })
        f->add_corner(s.add_vertex(p), 0, 0, 0, 0);
    f->compute_plane(nullptr);
    // This box starts exactly at the face's greatest corner and shares only that point with it,
    // which the strict test doesn't count.
    EXPECT_EQ(g_solid_collect_box_faces(&s, f->box_max, f->box_max + 1.0f, nullptr), 0);
    // Moved back by half a unit, the box cuts into the face in x and z and straddles its plane in
    // y.
    EXPECT_EQ(g_solid_collect_box_faces(&s, f->box_max - 0.5f, f->box_max + 1.0f, nullptr), 1);
}

TEST_F(query_test, collected_faces_never_outlive_their_solid_or_serve_another)
{
    std::unique_ptr<g_solid> a(gt::build_box_level(1, 0, 1));
    std::unique_ptr<g_solid> b(gt::build_box_level(1, 0, 2));
    // Fills the global collection with faces of a. The box reaches past the room on every side, so
    // the face deleted further down is sure to be among them.
    ASSERT_GT(g_solid_collect_box_faces(a.get(), vector(-1, -1, -1), vector(11, 11, 11), nullptr), 0);

    // b answers from its own trees, not from a's collected faces.
    g_ray_query q;
    q.flags = G_RAY_LOCAL;
    q.start = vector(5, 5, 5);
    q.movement = vector(0, -10, 0);
    g_ray_hit hit;
    b->ray_query(&q, &hit, true);
    ASSERT_EQ(hit.count, 1);
    // Both levels have a floor under this ray, so a hit alone proves nothing; the room of the face
    // tells which solid answered.
    EXPECT_EQ(hit.face->room, b->rooms.at(0));

    // Deleting a collected face takes it out of the collection.
    int before = g_collected_faces.count;
    g_face* f = a->faces.first;
    a->delete_face(f, true);
    EXPECT_EQ(g_collected_faces.count, before - 1);
    // Destroying the solid has to empty the collection, or it would keep pointers to freed faces.
    a.reset();
    EXPECT_EQ(g_collected_faces.count, 0);
}

// Once the collection has reached its limit it can't vouch for faces it had no place for, so a ray
// inside its box must still find its hit through the rooms.
TEST_F(query_test, a_full_collection_falls_back_to_the_room_trees)
{
    std::unique_ptr<g_solid> s(gt::build_box_level(1, 1100, 4));
    g_solid_collect_box_faces(s.get(), vector(-1, -1, -1), vector(11, 11, 11), nullptr);
    EXPECT_EQ(g_collected_faces.full, 1);
    EXPECT_EQ(g_collected_faces.count, G_COLLECTED_FACES_MAX);
    g_ray_query q;
    q.flags = G_RAY_LOCAL;
    q.start = vector(5, 9.99f, 5);
    // The drop of 20 is twice the room's height, so the ray must meet the floor or something above
    // it.
    q.movement = vector(0, -20, 0);
    g_ray_hit hit;
    s->ray_query(&q, &hit, true);
    EXPECT_GE(hit.count, 1);
}

// Rooms in a row with crates (detail rooms of outward faces) at random places, each
// linked to the room that holds its centre only, so that many reach into the next
// room or out of the level: boxes the rooms they belong to do not hold.
g_solid* level_with_crates(int rooms, int crates, uint32_t seed)
{
    // The caller owns the returned solid.
    g_solid* s = gt::build_box_level(rooms, 0, seed);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    g_face_attributes attr;
    attr.flags |= G_FACE_DETAIL;
    for (int k = 0; k < crates; k++) {
        vector size{ 0.5f + unit(rng) * 4.0f, 0.5f + unit(rng) * 4.0f, 0.5f + unit(rng) * 4.0f };
        // The low corner runs from -2 to the level's far end in x and from -2 to 10 in y and z, so
        // crates can stick out on every side.
        vector lo{ unit(rng) * (static_cast<float>(rooms) * 10.0f + 2.0f) - 2.0f, unit(rng) * 12.0f - 2.0f,
                  unit(rng) * 12.0f - 2.0f };
        vector hi = lo + size, mid = (lo + hi) * 0.5f;
        // Floor rather than a plain cast: a centre at x = -1 gives -1 and is dropped below, where
        // truncation would give room 0. A crate from x = 8 to 12 has its centre at 10 and goes to
        // room 1, though it reaches 2 units into room 0.
        int holder = static_cast<int>(std::floor(mid.x / 10.0f));
        if (holder < 0 || holder >= rooms)
            continue;
        auto* d = new g_room(s, lo, hi);
        d->set_detail(s, true);
        vector c[8];
        // Bit 0 of the index picks the high x, bit 1 the high y and bit 2 the high z; corner 5 is
        // (hi.x, lo.y, hi.z).
        for (int i = 0; i < 8; i++)
            c[i] = vector(i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z);
        // Each row goes round one side, neighbouring corners differing in a single bit. The
        // winding isn't uniform: the first two rows both face +z, which is inward for the low side
        // and outward for the high one.
        static const int sides[6][4] = { { 0, 1, 3, 2 }, { 4, 5, 7, 6 }, { 0, 1, 5, 4 },
                                         { 2, 3, 7, 6 }, { 0, 2, 6, 4 }, { 1, 3, 7, 5 } };
        for (const auto& side : sides) {
            g_face* f = s->add_face(attr);
            for (int i : side)
                f->add_corner(s->add_vertex(c[i]), 0, 0, 0, 0);
            f->compute_plane(nullptr);
            // The crate's middle must lie behind each of its faces; a positive distance means the
            // normal points inward, so the face is turned round.
            if (f->pl.distance(mid) > 0.0f)
                f->reverse();
            d->add_face(f);
        }
        d->rebuild_tree();
        s->ordinary_rooms.at(holder)->linked_rooms.push(d);
    }
    // Must follow the crates, since the bounds have to take in those that stick out: the test
    // below places its sweeps and its widest box by them.
    s->compute_bounds();
    return s;
}

TEST_F(query_test, spheres_and_rays_meet_crates_that_reach_beyond_their_rooms_box_collected_or_not)
{
    // The independent answer: every face of an ordinary room and of the detail rooms
    // linked to one, each tested.
    int crate_hits = 0;
    for (uint32_t seed = 1; seed <= 6; seed++) {
        std::unique_ptr<g_solid> s(level_with_crates(1 + static_cast<int>(seed % 3), 12, seed));
        std::vector<g_face*> every;
        for (int i = 0; i < s->ordinary_rooms.size(); i++) {
            g_room* r = s->ordinary_rooms.at(i);
            for (g_face* f = r->faces.first; f; f = g_room_face_list::next(f))
                every.push_back(f);
            // Each crate is linked to one room only, so none of its faces enters the list twice.
            for (int k = 0; k < r->linked_rooms.size(); k++)
                for (g_face* f = r->linked_rooms.at(k)->faces.first; f; f = g_room_face_list::next(f))
                    every.push_back(f);
        }
        std::mt19937 rng(seed * 31);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        // Widened by 4 on each side, so that sweeps also start outside the level.
        vector lo = s->box_min - 4.0f, size = s->box_max - s->box_min + 8.0f;
        for (int i = 0; i < 3000; i++) {
            g_ray_query q;
            q.flags = G_RAY_LOCAL;
            q.start = vector{ lo.x + unit(rng) * size.x, lo.y + unit(rng) * size.y, lo.z + unit(rng) * size.z };
            q.movement = vector{ unit(rng) - 0.5f, unit(rng) - 0.5f, unit(rng) - 0.5f } * 16.0f;
            // Every fourth sweep is a plain ray; the others have radii from 0.05 to 1.55.
            q.radius = i % 4 == 0 ? 0.0f : 0.05f + unit(rng) * 1.5f;
            // The faces are tested directly below, without going through ray_query, so the local
            // start and movement are filled in by hand.
            q.local_start = q.start;
            q.local_movement = q.movement;
            g_ray_hit want;
            want.fraction = 1.0f;
            for (g_face* f : every)
                g_face_ray_test(f, &q, &want);
            // With nothing collected, the first answer has to come from the rooms themselves.
            g_collected_faces_reset();
            g_ray_hit rooms;
            s->ray_query(&q, &rooms, true);
            vector smin, smax;
            box_from_points(&smin, &smax, q.start, q.start + q.movement);
            // Collected around the sweep, and over a box that holds the whole level.
            g_ray_hit tight, wide;
            // Grown by the radius because the sphere reaches that far from its path, and by a
            // little more because a face that only touches the box isn't collected.
            g_solid_collect_box_faces(s.get(), smin - q.radius - 0.001f, smax + q.radius + 0.001f, nullptr);
            // A full collection would send the query back to the rooms, and the collected path
            // would go untested.
            ASSERT_FALSE(g_collected_faces.full);
            s->ray_query(&q, &tight, true);
            g_solid_collect_box_faces(s.get(), s->box_min - 1.0f, s->box_max + 1.0f, nullptr);
            ASSERT_FALSE(g_collected_faces.full);
            s->ray_query(&q, &wide, true);
            g_collected_faces_reset();
            SCOPED_TRACE(testing::Message() << "seed " << seed << " sweep " << i << " radius " << q.radius);
            const std::pair<const char*, const g_ray_hit*> answers[] = { { "rooms", &rooms },
                                                                          { "collected around the sweep", &tight },
                                                                          { "collected over the level", &wide } };
            for (const auto& [how, got] : answers) {
                ASSERT_EQ(got->count > 0, want.count > 0)
                    << how << ": start " << q.start.x << " " << q.start.y << " " << q.start.z << " movement "
                    << q.movement.x << " " << q.movement.y << " " << q.movement.z;
                if (want.count > 0) {
                    // Exact equality is intended: whichever way a face is found, its fraction must
                    // come out the same.
                    EXPECT_EQ(got->fraction, want.fraction) << how;
                }
            }
            // Adds one when the nearest face belongs to a crate; the face is looked at only if
            // there was a hit.
            crate_hits += want.count > 0 && want.face->room->detail;
        }
    }
    // Of 18000 sweeps over the six levels, enough must end on a crate for the agreement above to
    // say something about crates.
    EXPECT_GT(crate_hits, 1000);
}

}  // namespace

