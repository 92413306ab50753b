// Boxes carved out of a room (and dug back in) where their faces, edges and corners
// lie flush with one another and with earlier boxes: the level stays closed, holds
// the exact open volume, has open space in front of every face, no faces overlapping
// in one plane, no vertex position held twice and no zero-length edge.
#include "tests/g_solid/g_csg_util.h"

#include "g_solid/g_csg.h"
#include "g_solid/g_edit.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <utility>

namespace {

using flush_test = gt::level_fixture;
using gt::box3;

std::string describe(const std::vector<box3>& boxes, const std::vector<int>& ops)
{
    std::string text;
    for (size_t i = 0; i < boxes.size(); i++) {
        const box3& b = boxes[i];
        char line[128];
        snprintf(line, sizeof line, "%s %.9g %.9g %.9g to %.9g %.9g %.9g\n", ops.empty() || ops[i] == 1 ? "carve" : "dig", b.lo.x,
                 b.lo.y, b.lo.z, b.hi.x, b.hi.y, b.hi.z);
        text += line;
    }
    return text;
}

// Every property of the level that carving (and digging, by `ops`) the boxes in
// order makes of the room; the volume within `relative` of the exact one.
void check_level(const g_solid* level, const box3& room, const std::vector<box3>& boxes,
                 const std::vector<int>& ops = {}, double relative = 1e-7)
{
    double exact = gt::exact_open_volume(room, boxes, ops);
    EXPECT_NEAR(gt::enclosed_volume(level), exact, exact * relative);
    std::string why;
    EXPECT_TRUE(gt::closed_after_welding(level, &why)) << why;
    for (const g_face* f : gt::faces_not_facing_open_space(level, room, boxes, ops))
        ADD_FAILURE() << "no open space in front of the face at " << f->first_corner->vertex->position.x << " "
                      << f->first_corner->vertex->position.y << " " << f->first_corner->vertex->position.z
                      << " normal " << f->pl.normal.x << " " << f->pl.normal.y << " " << f->pl.normal.z;
    why.clear();
    EXPECT_EQ(gt::overlapping_coplanar_pairs(level, false, &why), 0) << why;
    EXPECT_EQ(gt::faces_with_zero_length_edges(level), 0);
    EXPECT_EQ(gt::repeated_vertex_positions(level), 0);
    EXPECT_TRUE(gt::closed_manifold(level));
}

void check_carved(const box3& room, const std::vector<box3>& boxes, const std::vector<int>& ops = {},
                  bool trees = false)
{
    SCOPED_TRACE(describe(boxes, ops));
    std::unique_ptr<g_solid> level(gt::carve_boxes(room, boxes, ops, trees));
    check_level(level.get(), room, boxes, ops);
    level.reset();
    g_lightmap_free_pages();
}

TEST_F(flush_test, a_brush_flat_against_an_earlier_one_leaves_no_face_between_them)
{
    g_lightmap_set_quality(1, 0);
    // Five brushes of a real map in a room (y up): the last one lies flat against the
    // first at x = -56 and against the second at y = -32.
    auto placed = [](vector size, vector at) { return box3{ at - size * 0.5f, at + size * 0.5f }; };
    std::vector<box3> boxes = { placed({ 88, 16, 32 }, { -12, -24, 80 }), placed({ 96, 96, 32 }, { -16, -80, 80 }),
                                placed({ 32, 144, 192 }, { 48, 56, 0 }), placed({ 8, 96, 32 }, { -60, -80, 48 }),
                                placed({ 8, 16, 32 }, { -60, -24, 80 }) };
    box3 room{ vector(-128, -192, -160), vector(128, 192, 160) };
    EXPECT_EQ(gt::exact_open_volume(room, boxes), 30203904.0);
    check_carved(room, boxes);
    // The same through the level tool, and what it saves.
    tarn::write_file(dir / "five.txt", "primitive box 256 384 320\n"
                                       "brush b box 88 16 32\ncsg 1 b -12 -24 80\n"
                                       "brush b box 96 96 32\ncsg 1 b -16 -80 80\n"
                                       "brush b box 32 144 192\ncsg 1 b 48 56 0\n"
                                       "brush b box 8 96 32\ncsg 1 b -60 -80 48\n"
                                       "brush b box 8 16 32\ncsg 1 b -60 -24 80\n"
                                       "save-chunk csg.chunk no-lightmaps\n");
    tarn::run_result r = tarn::run(tarn::program_path("tarnlevel"), { "five.txt" }, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    std::string bytes = tarn::read_file(dir / "csg.chunk");
    std::unique_ptr<g_solid> saved(gt::load_chunk(std::vector<uint8_t>(bytes.begin(), bytes.end()), 200));
    ASSERT_NE(saved, nullptr);
    check_level(saved.get(), room, boxes);
    saved.reset();
    g_lightmap_free_pages();
}

TEST_F(flush_test, a_brush_flat_against_two_stacked_ones_whose_sides_differ_in_the_last_place_leaves_no_face)
{
    g_lightmap_set_quality(1, 0);
    // The first two brushes are stacked, their +x sides at x = 1.0478253 and 1.0478249;
    // the third lies flat against both. The face of the third between them spans the
    // seam of the two, and its centre lies on that seam.
    const box3 given[] = { { vector(-6.95217466f, -0.518724442f, 0.290571213f), vector(1.04782534f, 31.4812756f, 8.29057121f) },
                           { vector(-14.9521751f, 7.48127556f, -7.70942879f), vector(1.04782486f, 31.4812756f, 0.290571213f) },
                           { vector(1.04782486f, 23.4812756f, -15.7094288f), vector(25.0478249f, 31.4812756f, 8.29057121f) } };
    box3 room{ vector(-32, -32, -32), vector(32, 32, 32) };
    std::vector<gt::placement> brushes;
    std::vector<box3> boxes;
    for (const box3& b : given) {
        brushes.push_back({ b.hi - b.lo, (b.lo + b.hi) * 0.5f });
        boxes.push_back(gt::placed_box(brushes.back()));
    }
    SCOPED_TRACE(describe(boxes, {}));
    ASSERT_EQ(boxes[2].lo.x, boxes[1].hi.x);
    ASSERT_GT(boxes[0].hi.x, boxes[1].hi.x);
    std::unique_ptr<g_solid> level(gt::carve_placed(room, brushes));
    check_level(level.get(), room, boxes, {}, 1e-6);
    level.reset();
    g_lightmap_free_pages();
}

TEST_F(flush_test, a_dig_into_space_an_earlier_dig_made_before_the_rooms_are_rebuilt_keeps_its_end_wall)
{
    g_lightmap_set_quality(1, 0);
    // The first dig opens a space beside the room (its faces belong to no room yet);
    // the second digs an alcove into that space's wall, 4 units deep.
    box3 room{ vector(-100, -50, -100), vector(100, 50, 100) };
    std::vector<box3> boxes = { { vector(109, -50, -100), vector(269, 50, 100) },
                                { vector(105, -15, -10), vector(115, 15, 10) } };
    std::vector<int> ops = { 3, 3 };
    EXPECT_EQ(gt::exact_open_volume(room, boxes, ops), 200.0 * 100 * 200 + 160.0 * 100 * 200 + 4.0 * 30 * 20);
    check_carved(room, boxes, ops);
    // The same through the level tool, and what it saves.
    tarn::write_file(dir / "alcove.txt", "primitive box 200 100 200\n"
                                         "brush rb box 160 100 200\ncsg 3 rb 189 0 0\n"
                                         "brush d box 10 30 20\ncsg 3 d 110 0 0\n"
                                         "save-chunk alcove.chunk no-lightmaps\n");
    tarn::run_result r = tarn::run(tarn::program_path("tarnlevel"), { "alcove.txt" }, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    std::string bytes = tarn::read_file(dir / "alcove.chunk");
    std::unique_ptr<g_solid> saved(gt::load_chunk(std::vector<uint8_t>(bytes.begin(), bytes.end()), 200));
    ASSERT_NE(saved, nullptr);
    check_level(saved.get(), room, boxes, ops);
    saved.reset();
    g_lightmap_free_pages();
}

// Boxes with sides of 8 to 32 units on an 8-unit grid anywhere in the room, flush with
// its walls or not.
std::vector<box3> grid_boxes(std::mt19937& rng, int count, const box3& room)
{
    std::uniform_int_distribution<int> side(1, 4);
    std::vector<box3> boxes;
    for (int i = 0; i < count; i++) {
        vector lo, hi;
        for (int a = 0; a < 3; a++) {
            float s = 8.0f * static_cast<float>(side(rng));
            int cells = static_cast<int>((room.hi[a] - room.lo[a] - s) / 8.0f);
            lo[a] = room.lo[a] + 8.0f * static_cast<float>(std::uniform_int_distribution<int>(0, cells)(rng));
            hi[a] = lo[a] + s;
        }
        boxes.push_back({ lo, hi });
    }
    return boxes;
}

// A run of seeded random sets of boxes.
struct run {
    int boxes;
    float half;  // the room's half side
    int sets;
    uint32_t seed;
    int dig_every;  // every so many boxes is dug back in (0: all carved)
    bool trees;     // tree mode: classified against box trees, no flood
};

// The operations of a run's boxes in order: every `dig_every`-th dug, the others carved.
std::vector<int> run_ops(const run& r, size_t count)
{
    std::vector<int> ops;
    for (size_t i = 0; r.dig_every && i < count; i++)
        ops.push_back(static_cast<int>(i % static_cast<size_t>(r.dig_every)) == r.dig_every - 1 ? 3 : 1);
    return ops;
}

TEST_F(flush_test, random_boxes_on_a_coarse_grid_carved_or_dug_give_closed_exact_levels)
{
    g_lightmap_set_quality(1, 0);
    const run runs[] = {
        { 3, 16, 100, 3, 0, false },   // few boxes in a small room: nearly every face lies flush
        { 24, 32, 20, 24, 0, false },  // many boxes, many flush faces, edges and corners
        { 12, 32, 8, 12, 3, false },   // carved and dug: flush faces of both kinds of copy
        { 12, 32, 8, 13, 3, true },    // the same in tree mode
    };
    for (const run& r : runs) {
        std::mt19937 rng(r.seed);
        box3 room{ vector(-r.half, -r.half, -r.half), vector(r.half, r.half, r.half) };
        for (int set = 0; set < r.sets; set++) {
            SCOPED_TRACE(testing::Message() << r.boxes << " boxes, set " << set << (r.trees ? ", tree mode" : ""));
            std::vector<box3> boxes = grid_boxes(rng, r.boxes, room);
            check_carved(room, boxes, run_ops(r, boxes.size()), r.trees);
            if (HasFailure())
                return;
        }
    }
}

TEST_F(flush_test, digs_beside_the_room_then_boxes_into_them_without_rebuilding_rooms_give_closed_exact_levels)
{
    g_lightmap_set_quality(1, 0);
    // Each set first digs one or two boxes wholly beside the room (space no room
    // holds until the rooms are rebuilt), then carves and digs boxes across the walls
    // of that space, with no rebuild between.
    std::mt19937 rng(1401);
    box3 room{ vector(-24, -24, -24), vector(24, 24, 24) };
    box3 reach{ room.lo - vector(64, 0, 0), room.hi + vector(64, 0, 0) };
    auto beside = [&](const box3& b) {
        for (int a = 0; a < 3; a++)
            if (b.hi[a] <= room.lo[a] || b.lo[a] >= room.hi[a])
                return true;
        return false;
    };
    for (int set = 0; set < 100; set++) {
        SCOPED_TRACE(testing::Message() << "set " << set);
        std::vector<box3> boxes;
        std::vector<int> ops;
        int first = std::uniform_int_distribution<int>(1, 2)(rng);
        while (static_cast<int>(boxes.size()) < first) {
            box3 b = grid_boxes(rng, 1, reach)[0];
            if (beside(b)) {
                boxes.push_back(b);
                ops.push_back(3);
            }
        }
        for (int i = 0; i < 6; i++) {
            // Across the walls of an earlier box that lies beside the room.
            const box3& near = boxes[std::uniform_int_distribution<size_t>(0, static_cast<size_t>(first) - 1)(rng)];
            box3 around{ near.lo - vector(16, 16, 16), near.hi + vector(16, 16, 16) };
            boxes.push_back(grid_boxes(rng, 1, around)[0]);
            ops.push_back(std::uniform_int_distribution<int>(0, 4)(rng) < 3 ? 3 : 1);
        }
        check_carved(room, boxes, ops);
        if (HasFailure())
            return;
    }
}

// Brushes of float sizes at float places: on each axis a brush lies anywhere, or puts
// its low or high side exactly on a side of the room or of an earlier brush, so faces,
// edges and corners meet at coordinates off any grid. Sides that do not meet keep half
// a unit apart, so a point a quarter unit in front of a face tells its open side.
//
// With `near`, a side put on another may instead stop half the tolerance (0.00005)
// short of it or past it: faces that the machine takes as touching although they are
// not flush to the bit.
std::vector<gt::placement> float_brushes(std::mt19937& rng, int count, const box3& room, std::vector<box3>* boxes,
                                         bool near = false)
{
    std::uniform_real_distribution<float> side(3.0f, 24.0f);
    std::uniform_int_distribution<int> how(0, 2), miss(-1, 1);
    std::vector<float> taken[3];
    for (int a = 0; a < 3; a++)
        taken[a] = { room.lo[a], room.hi[a] };
    auto fits = [&](int a, float x) {
        for (float t : taken[a])
            if (x == t || (near && std::fabs(x - t) <= 0.0001f))
                return true;
        for (float t : taken[a])
            if (std::fabs(x - t) < 0.5f)
                return false;
        return true;
    };
    std::vector<gt::placement> brushes;
    boxes->clear();
    while (static_cast<int>(brushes.size()) < count) {
        vector size{ side(rng), side(rng), side(rng) };
        box3 shape = gt::placed_box({ size, vector(0, 0, 0) });
        vector at;
        bool ok = true;
        for (int a = 0; a < 3; a++) {
            int mode = how(rng);
            at[a] = std::uniform_real_distribution<float>(room.lo[a] - shape.lo[a], room.hi[a] - shape.hi[a])(rng);
            if (mode == 0)
                continue;
            float target = taken[a][std::uniform_int_distribution<size_t>(0, taken[a].size() - 1)(rng)];
            if (near)
                target += 0.00005f * static_cast<float>(miss(rng));
            float corner = mode == 1 ? shape.lo[a] : shape.hi[a];
            // The nearest offsets that put the side on the target to the bit, if any.
            float guess = target - corner, below = guess, above = guess;
            bool found = false;
            for (int step = 0; step < 8 && !found; step++) {
                if (corner + below == target) {
                    at[a] = below;
                    found = true;
                } else if (corner + above == target) {
                    at[a] = above;
                    found = true;
                }
                below = std::nextafter(below, -1e30f);
                above = std::nextafter(above, 1e30f);
            }
            ok = ok && found;
        }
        box3 b = gt::placed_box({ size, at });
        for (int a = 0; a < 3 && ok; a++)
            ok = b.lo[a] >= room.lo[a] && b.hi[a] <= room.hi[a] && fits(a, b.lo[a]) && fits(a, b.hi[a]);
        if (!ok)
            continue;
        for (int a = 0; a < 3; a++) {
            taken[a].push_back(b.lo[a]);
            taken[a].push_back(b.hi[a]);
        }
        brushes.push_back({ size, at });
        boxes->push_back(b);
    }
    return brushes;
}

// Boxes on the coarse grid moved (`how` 0), scaled (1) or both (2) by float factors
// and placed at their float centres: sides that met on the grid meet again only to a
// few units in the last place (touching, to the tolerance), at coordinates off any
// grid. Boxes the move takes out of the room, or to less than half a unit from a
// wall, are left out.
std::vector<gt::placement> moved_grid_brushes(std::mt19937& rng, int count, const box3& room, int how,
                                              std::vector<box3>* boxes)
{
    std::vector<box3> grid = grid_boxes(rng, count, room);
    std::uniform_real_distribution<float> shift(-3.0f, 3.0f), scale(0.7f, 1.3f);
    vector o{ shift(rng), shift(rng), shift(rng) };
    float k = scale(rng);
    std::vector<gt::placement> brushes;
    boxes->clear();
    for (box3 b : grid) {
        if (how != 1)
            b = { how == 0 ? b.lo + o : b.lo * k + o, how == 0 ? b.hi + o : b.hi * k + o };
        else
            b = { b.lo * k, b.hi * k };
        gt::placement p{ b.hi - b.lo, (b.lo + b.hi) * 0.5f };
        b = gt::placed_box(p);
        bool inside = true;
        for (int a = 0; a < 3; a++)
            for (float wall : { room.lo[a], room.hi[a] })
                for (float x : { b.lo[a], b.hi[a] })
                    inside = inside && x >= room.lo[a] && x <= room.hi[a] && (x == wall || std::fabs(x - wall) >= 0.5f);
        if (!inside)
            continue;
        brushes.push_back(p);
        boxes->push_back(b);
    }
    return brushes;
}

TEST_F(flush_test, random_boxes_at_float_places_give_closed_exact_levels)
{
    g_lightmap_set_quality(1, 0);
    // how: -1, sides exactly on other sides; -2, on them or half the tolerance off
    // them; 0 to 2, a grid moved, scaled or both.
    const std::pair<int, run> runs[] = {
        { -2, { 3, 20, 40, 51, 0, false } },  // few boxes: most sides on another or just off it
        { -1, { 3, 20, 40, 31, 0, false } },   // few boxes in a small room: most sides lie on another
        { -1, { 16, 40, 15, 16, 0, false } },  // many boxes, faces meeting far along long planes
        { -1, { 12, 32, 8, 41, 3, false } },   // carved and dug
        { -1, { 12, 32, 8, 42, 3, true } },    // the same in tree mode
        { 0, { 16, 32, 20, 77, 0, false } },   // sides a few units in the last place apart
        { 1, { 16, 32, 20, 78, 0, false } },
        { 2, { 16, 32, 20, 79, 0, false } },
    };
    for (const auto& [how, r] : runs) {
        std::mt19937 rng(r.seed);
        box3 room{ vector(-r.half, -r.half, -r.half), vector(r.half, r.half, r.half) };
        for (int set = 0; set < r.sets; set++) {
            SCOPED_TRACE(testing::Message() << r.boxes << " boxes (" << how << "), set " << set
                                            << (r.trees ? ", tree mode" : ""));
            std::vector<box3> boxes;
            std::vector<gt::placement> brushes = how < 0 ? float_brushes(rng, r.boxes, room, &boxes, how == -2)
                                                         : moved_grid_brushes(rng, r.boxes, room, how, &boxes);
            std::vector<int> ops = run_ops(r, boxes.size());
            SCOPED_TRACE(describe(boxes, ops));
            std::unique_ptr<g_solid> level(gt::carve_placed(room, brushes, ops, r.trees));
            // Sides within the tolerance of another may be taken onto it: the volume
            // may then differ by up to the tolerance times the boxes' area.
            double relative = 1e-6;
            if (how == -2) {
                double area = 0;
                for (const box3& b : boxes) {
                    vector e = b.hi - b.lo;
                    area += 2.0 * (double(e.x) * e.y + double(e.y) * e.z + double(e.z) * e.x);
                }
                relative += area * 0.0001 / gt::exact_open_volume(room, boxes, ops);
            }
            check_level(level.get(), room, boxes, ops, relative);
            level.reset();
            g_lightmap_free_pages();
            if (HasFailure())
                return;
        }
    }
}

}  // namespace
