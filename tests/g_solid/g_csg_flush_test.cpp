// Boxes carved out of a room (and dug back in) where their faces, edges and corners
// lie flush with one another and with earlier boxes: the level stays closed, holds
// the exact open volume, has open space in front of every face, no faces overlapping
// in one plane, no vertex position held twice and no zero-length edge.
#include "tests/g_solid/g_csg_util.h"

#include "g_solid/g_csg.h"
#include "g_solid/g_edit.h"

#include <cstdio>
#include <memory>
#include <random>
#include <string>

namespace {

using flush_test = gt::level_fixture;
using gt::box3;

std::string describe(const std::vector<box3>& boxes, const std::vector<int>& ops)
{
    std::string text;
    for (size_t i = 0; i < boxes.size(); i++) {
        const box3& b = boxes[i];
        char line[128];
        snprintf(line, sizeof line, "%s %g %g %g to %g %g %g\n", ops.empty() || ops[i] == 1 ? "carve" : "dig", b.lo.x,
                 b.lo.y, b.lo.z, b.hi.x, b.hi.y, b.hi.z);
        text += line;
    }
    return text;
}

// Every property of the level that carving (and digging, by `ops`) the boxes in
// order makes of the room.
void check_level(const g_solid* level, const box3& room, const std::vector<box3>& boxes,
                 const std::vector<int>& ops = {})
{
    double exact = gt::exact_open_volume(room, boxes, ops);
    EXPECT_NEAR(gt::enclosed_volume(level), exact, exact * 1e-7);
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

TEST_F(flush_test, random_boxes_on_a_coarse_grid_carved_or_dug_give_closed_exact_levels)
{
    g_lightmap_set_quality(1, 0);
    struct run {
        int boxes;
        float half;  // the room's half side
        int sets;
        uint32_t seed;
        int dig_every;  // every so many boxes is dug back in (0: all carved)
        bool trees;     // tree mode: classified against box trees, no flood
    };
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
            std::vector<int> ops;
            for (int i = 0; r.dig_every && i < r.boxes; i++)
                ops.push_back(i % r.dig_every == r.dig_every - 1 ? 3 : 1);
            check_carved(room, boxes, ops, r.trees);
            if (HasFailure())
                return;
        }
    }
}

}  // namespace
