// Helpers of the level-geometry tests: a plain description of a level chunk with a
// writer of its own for every layout version (independent of the library's writer),
// the description a reader of an older version should end with, scene builders,
// and a fixture with the file system and the bitmap manager started.
#pragma once

#include "g_solid/g_solid.h"
#include "tests/support/tarn_test.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace gt {

struct corner_desc {
    int vertex;
    float u, v, lu, lv;
};

struct face_desc {
    vector normal;
    float d;
    int texture;  // index into the table, -1 none
    int surface;
    int id;
    int portal;
    uint32_t flags;
    int user;
    int room;
    std::vector<corner_desc> corners;
};

struct room_desc {
    int id;
    vector min, max;
    uint8_t unclipped, byte_a, closed, byte_b, has_liquid, has_ambient, detail, alpha;
    float life;
    std::string name;
    float liquid_depth;
    color liquid_color;
    std::string liquid_texture;
    float liquid_value;
    int liquid_type, liquid_count;
    uint8_t liquid_switch;
    int u_repeat, v_repeat;
    float angle;
    int proc_type;
    float scroll_u, scroll_v;
    color ambient;
    std::vector<int> links;
};

struct portal_desc {
    int a, b;
    vector min, max;
};

struct group_desc {
    int id;
    float u, v;
};

struct surface_desc {
    int page;
    uint8_t x, y, w, h;
    float du, dv;
    vector min, max;
    vector normal;
    float d;
    int smooth, full_bright, major, u_axis, v_axis;
    float off_x, off_y, scale_x, scale_y;
    int room;
};

struct level_desc {
    uint32_t file_word = 0;
    std::string name;
    std::vector<std::string> textures;
    std::vector<group_desc> groups;
    std::vector<room_desc> rooms;
    std::vector<portal_desc> portals;
    std::vector<vector> vertices;
    std::vector<face_desc> faces;
    std::vector<surface_desc> surfaces;
    // Written as an embedded texture table (2 x 2 pixels of format 3 each).
    bool embedded = false;
};

// The chunk as a writer of `version` lays it out.
std::vector<uint8_t> write_chunk(const level_desc& d, int version);
// What a reader of `version` keeps of the description (absent fields take their
// defaults; rooms without a stored id get the ids drawn from a reset counter).
level_desc at_version(const level_desc& d, int version);
// The description as the library's writer lays it out: the texture table in the
// order of first use by the faces, with a face without texture naming the
// missing-texture stand-in ("misc-static.tga") that the reader gave it.
level_desc as_saved(const level_desc& d);
// A small level that uses every block and field: two box rooms joined by a portal,
// a detail room linked into the first, a liquid room, scroll groups and surfaces.
level_desc sample_level();

// A solid of `rooms` box rooms in a row along x (each 10 units, faces facing
// inwards) with `extra` random quads inside each, room trees built.
g_solid* build_box_level(int rooms, int extra, uint32_t seed);

// An uncompressed 24-bit Targa of w x h texels (each side below 256), every byte `value`.
std::vector<uint8_t> flat_targa(int w, int h, uint8_t value);

// Loads a chunk from memory at a version; null when refused.
g_solid* load_chunk(const std::vector<uint8_t>& bytes, int version, g_solid* target = nullptr);
std::vector<uint8_t> save_chunk(g_solid* s, bool no_lightmaps = false);

// Starts the file system on a scratch folder and the bitmap manager; frees the
// lightmap pages and stops both afterwards.
class level_fixture : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    tarn::scratch_dir dir;
    g_pool_counts baseline{};
};

// The level fixture with the lights on, dynamic lights included, none left over and a
// white ambient light; the lights are reset again afterwards.
class light_fixture : public level_fixture {
protected:
    void SetUp() override;
    void TearDown() override;
};

}  // namespace gt
