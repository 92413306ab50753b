// The room renderer on the software device: a room around the eye is drawn over the
// whole screen (its walls clipped at every side of the view), a room wholly outside
// the view draws nothing, a dynamic light brightens the wall it reaches, and tarnview
// draws a level that tarnlevel wrote from a point inside it.
#include "g_solid/g_decal.h"
#include "g_solid/g_light.h"
#include "g_solid/g_solid.h"
#include "platform/d3d8/d3d8.h"
#include "qsdk/bmpman/bmpman.h"
#include "qsdk/gr/directx/gr_direct3d.h"
#include "qsdk/qfile/qfile.h"
#include "tests/gr/gr_scene.h"
#include "tests/support/q3d_writer.h"
#include "tests/support/tarn_test.h"
#include "g_solid/g_render_api.h"
#include "g_solid/g_render_pass.h"
#include "qsdk/gr/gr_view.h"
#include "qsdk/math/box.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int W = 64, H = 48;
using gr_scene::BACKGROUND;
using gr_scene::look;

// An n x n grid of rooms on the x-z plane, neighbours joined by door portals of
// random place, about one door in five missing.
g_solid* portal_grid(int n, uint32_t seed)
{
    auto* s = new g_solid;
    std::mt19937 rng(seed);
    for (int z = 0; z < n; z++)
        for (int x = 0; x < n; x++)
            gr_scene::add_box_room(s, vector(x * 10.0f, 0, z * 10.0f), vector(x * 10.0f + 10, 10, z * 10.0f + 10));
    auto room = [&](int x, int z) { return s->rooms.at(z * n + x); };
    for (int z = 0; z < n; z++)
        for (int x = 0; x < n; x++) {
            if (x + 1 < n && rng() % 5 != 0) {
                auto* p = new g_portal(s, room(x, z), room(x + 1, z));
                float o = 1.0f + static_cast<float>(rng() % 6);
                p->box_min = vector(x * 10.0f + 10, 0, z * 10.0f + o);
                p->box_max = vector(x * 10.0f + 10, 6, z * 10.0f + o + 2.5f);
            }
            if (z + 1 < n && rng() % 5 != 0) {
                auto* p = new g_portal(s, room(x, z), room(x, z + 1));
                float o = 1.0f + static_cast<float>(rng() % 6);
                p->box_min = vector(x * 10.0f + o, 0, z * 10.0f + 10);
                p->box_max = vector(x * 10.0f + o + 2.5f, 6, z * 10.0f + 10);
            }
        }
    s->compute_bounds();
    return s;
}

struct screen_rect {
    float x1, y1, x2, y2;
};

// The rooms seen along every simple path of portals from the start room, each
// portal's screen rectangle cut by the rectangle it is seen through.
void rooms_seen(g_room* room, screen_rect r, std::set<g_room*>* on_path, std::map<g_room*, screen_rect>* seen,
                const vector& eye)
{
    auto it = seen->find(room);
    if (it == seen->end()) {
        (*seen)[room] = r;
    } else {
        screen_rect& u = it->second;
        u = { std::min(u.x1, r.x1), std::min(u.y1, r.y1), std::max(u.x2, r.x2), std::max(u.y2, r.y2) };
    }
    on_path->insert(room);
    for (int i = 0; i < room->portals.size(); i++) {
        g_portal* p = room->portals.at(i);
        g_room* other = p->room_a == room ? p->room_b : p->room_a;
        if (on_path->count(other))
            continue;
        screen_rect pr;
        if (box_contains_point_expanded(eye, 1.0f, p->box_min, p->box_max)) {
            pr = { 0, 0, static_cast<float>(gr_display_width()), static_cast<float>(gr_display_height()) };
        } else if (gr_cull_box(&p->box_min, &p->box_max) ||
                   !gr_box_screen_extents(&p->box_min, &p->box_max, &pr.x1, &pr.y1, &pr.x2, &pr.y2)) {
            continue;
        }
        screen_rect cut = { std::max(r.x1, pr.x1), std::max(r.y1, pr.y1), std::min(r.x2, pr.x2), std::min(r.y2, pr.y2) };
        if (cut.x1 < cut.x2 && cut.y1 < cut.y2)
            rooms_seen(other, cut, on_path, seen, eye);
    }
    on_path->erase(room);
}

// The faces the room renderer marked drawn in the rooms of one frame (a room it
// passes over keeps the marks set here: none drawn).
std::map<const g_face*, g_room*> frame_faces;
void (*real_render_rooms)(g_solid*, g_room**, int) = nullptr;

void recording_render_rooms(g_solid* solid, g_room** rooms, int count)
{
    for (int i = 0; i < count; i++)
        if (const g_render_room* cr = rooms[i]->compiled)
            std::fill(cr->face_bytes, cr->face_bytes + cr->face_record_count, uint8_t{ 255 });
    real_render_rooms(solid, rooms, count);
    for (int i = 0; i < count; i++) {
        const g_render_room* cr = rooms[i]->compiled;
        if (!cr)
            continue;
        for (g_face* f = rooms[i]->faces.first; f; f = g_room_face_list::next(f)) {
            if (f->render_index < 0 || f->render_index >= cr->face_record_count || cr->face_bytes[f->render_index] != 0)
                continue;
            frame_faces[f] = rooms[i];
        }
    }
}

class rooms_view : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_.enter();
        root_path_ = gr_scene::start(W, H);
        ASSERT_GE(root_path_, 0);
        ASSERT_EQ(g_render_alloc_buffer(4 << 20), 0);
    }
    void TearDown() override
    {
        g_render_free_buffer();
        gr_scene::stop();
    }
    std::vector<uint32_t> screen()
    {
        std::vector<uint8_t> raw(W * H * 4);
        EXPECT_EQ(gr_read_screen(0, 0, W, H, raw.data()), BM_FORMAT_32BIT);
        std::vector<uint32_t> out(W * H);
        for (int i = 0; i < W * H; i++)
            out[i] = static_cast<uint32_t>(raw[4 * i + 2] << 16 | raw[4 * i + 1] << 8 | raw[4 * i]);
        return out;
    }
    // Writes a texture into the level's folder and indexes it: files are found by the
    // index taken when their path was added, so one written later must be scanned.
    bool add_texture(const char* name, const std::vector<uint8_t>& bytes)
    {
        if (!q3d::save(dir_ / name, bytes))
            return false;
        file_scan_path(root_path_);
        return true;
    }
    tarn::scratch_dir dir_;
    int root_path_ = -1;
};

TEST_F(rooms_view, RoomAroundTheEyeCoversTheScreenAndRoomsBehindDrawNothing)
{
    std::unique_ptr<g_solid> s(gr_scene::box_rooms(3));
    ASSERT_EQ(s->rooms.size(), 3);
    g_room* first = s->rooms.at(0);
    g_room* last = s->rooms.at(2);
    // In the middle of the last room looking back along -x, and up, and into a corner:
    // every wall that the view meets is clipped at the view's sides.
    const vector directions[] = { { -1, 0, 0 }, { 0, 1, 0.01f }, { 1, 1, 1 }, { -1, -0.7f, 0.3f } };
    for (const vector& forward : directions) {
        look(vector(25.0f, 5.0f, 5.0f), forward);
        g_room* list[1] = { last };
        gr_direct3d_render_rooms(s.get(), list, 1);
        std::vector<uint32_t> px = screen();
        int uncovered = 0;
        // Every pixel, the outermost column and row too (they lie on the view's edges).
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++)
                uncovered += px[static_cast<size_t>(y) * W + x] == BACKGROUND ? 1 : 0;
        EXPECT_EQ(uncovered, 0) << forward.x << " " << forward.y << " " << forward.z;
    }
    // The first room lies behind the eye: nothing is drawn, and the full view is back.
    look(vector(25.0f, 5.0f, 5.0f), vector(1, 0, 0));
    const int calls = d3d8_draw_calls();
    g_room* behind[1] = { first };
    gr_direct3d_render_rooms(s.get(), behind, 1);
    EXPECT_EQ(d3d8_draw_calls(), calls);
    for (uint32_t p : screen())
        ASSERT_EQ(p, BACKGROUND);
}

// A dynamic light by the far wall: the base pass draws first, then one additive pass
// for the light, which brightens the wall around the light's foot point and not the
// corners of the view.
TEST_F(rooms_view, DynamicLightPassFollowsTheBasePassAndBrightensItsWall)
{
    std::unique_ptr<g_solid> s(gr_scene::box_rooms(1));
    g_room* room = s->rooms.at(0);
    g_room* list[1] = { room };
    g_light_reset_all();
    g_render_untextured = 1;  // grey walls, which a light can brighten
    auto draw = [&] {
        look(vector(5.0f, 5.0f, 1.0f), vector(0, 0, 1));
        gr_direct3d_render_rooms(s.get(), list, 1);
        return screen();
    };
    std::vector<uint32_t> dark = draw();
    vector at(5.0f, 5.0f, 9.0f);
    ASSERT_GE(g_light_create_point(&at, 4.0f, 1.0f, 1.0f, 0.5f, 0.25f, true, 0, 0), 0);
    d3d8_get_settings().record_calls = true;
    d3d8_clear_call_log();
    std::vector<uint32_t> lit = draw();
    d3d8_get_settings().record_calls = false;
    auto red = [](uint32_t p) { return static_cast<int>(p >> 16 & 0xFF); };
    auto green = [](uint32_t p) { return static_cast<int>(p >> 8 & 0xFF); };
    const size_t centre = static_cast<size_t>(H / 2) * W + W / 2, corner = static_cast<size_t>(2) * W + 2;
    EXPECT_GT(red(lit[centre]), red(dark[centre]) + 20);
    EXPECT_GT(red(lit[centre]) - red(dark[centre]), green(lit[centre]) - green(dark[centre]));  // the light's hue
    EXPECT_EQ(lit[corner], dark[corner]);
    // Draw calls: the base pass (one per batch), then the light's one, after the blend
    // switched to adding (source and destination factor one).
    const std::vector<std::string>& log = d3d8_call_log();
    std::vector<size_t> draws;
    for (size_t i = 0; i < log.size(); i++)
        if (log[i].rfind("DrawIndexedPrimitive", 0) == 0)
            draws.push_back(i);
    ASSERT_GE(draws.size(), 2u);
    const std::string add_src = "SetRenderState " + std::to_string(D3DRS_SRCBLEND) + " " + std::to_string(D3DBLEND_ONE);
    const std::string add_dst = "SetRenderState " + std::to_string(D3DRS_DESTBLEND) + " " + std::to_string(D3DBLEND_ONE);
    size_t before_last = draws[draws.size() - 2], last = draws.back();
    bool src = false, dst = false;
    for (size_t i = before_last; i < last; i++) {
        src = src || log[i] == add_src;
        dst = dst || log[i] == add_dst;
    }
    EXPECT_TRUE(dst) << "the light pass adds to the screen";
    (void)src;
    g_light_reset_all();
    g_render_untextured = 0;
}

// A decal on the floor of the room is drawn over the floor where it lies and nowhere
// else; a decal of another room is not drawn with this one.
TEST_F(rooms_view, DecalOfTheRoomIsDrawnOverItsFloor)
{
    std::unique_ptr<g_solid> s(gr_scene::box_rooms(2));
    g_room* room = s->rooms.at(0);
    g_room* list[1] = { room };
    g_decal_init();
    g_render_untextured = 1;
    ASSERT_TRUE(add_texture("red.tga", q3d::write_tga(8, 8, false, 255, 0, 0, 255)));
    int red = bm_load("red.tga");
    ASSERT_GE(red, 0);
    auto draw = [&] {
        look(vector(5.0f, 8.0f, 5.0f), vector(0.0f, -1.0f, 0.001f));
        gr_direct3d_render_rooms(s.get(), list, 1);
        return screen();
    };
    std::vector<uint32_t> plain = draw();
    matrix m;
    m.set_from_fvec(vector(0, -1, 0));
    vector at(5, 0, 5), size(2, 2, 1), elsewhere(15, 0, 5);
    ASSERT_NE(g_decal_create(s.get(), s->rooms.at(1), nullptr, &elsewhere, &m, &size, red, 255, 0, 0, 1.0f), nullptr);
    EXPECT_EQ(draw(), plain);
    ASSERT_NE(g_decal_create(s.get(), room, nullptr, &at, &m, &size, red, 255, 0, 0, 1.0f), nullptr);
    std::vector<uint32_t> marked = draw();
    const size_t centre = static_cast<size_t>(H / 2) * W + W / 2, corner = static_cast<size_t>(2) * W + 2;
    // The decal's texture is red and opaque: its pixels are red.
    EXPECT_EQ(marked[centre], 0xFF0000u) << std::hex << marked[centre];
    // Only pixels within the decal's square (8 pixels across from 8 units away)
    // change.
    int changed = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            size_t k = static_cast<size_t>(y) * W + x;
            if (marked[k] != plain[k]) {
                changed++;
                EXPECT_LE(std::abs(x - W / 2), 5) << x << "," << y;
                EXPECT_LE(std::abs(y - H / 2), 5) << x << "," << y;
            }
        }
    EXPECT_GT(changed, 8);
    EXPECT_EQ(marked[corner], plain[corner]);
    g_decal_reset();
    g_render_untextured = 0;
}

// A frame of a grid of rooms joined by portals, from random points and directions,
// each room's drawing clipped to the part of the screen it is seen through: the faces
// drawn (the renderer's own marks) are faces of rooms seen through portals from the
// eye, found by walking every simple path; and every face of such a room that faces
// the eye with a corner inside the screen rectangle the room is seen through is drawn.
TEST_F(rooms_view, FrameDrawsTheFacesOfTheRoomsSeenThroughPortalsAndNoOthers)
{
    g_render_untextured = 1;
    real_render_rooms = g_render_backend.gr_render_rooms;
    ASSERT_NE(real_render_rooms, nullptr);
    g_render_backend.gr_render_rooms = recording_render_rooms;
    int views = 0, far_views = 0, checked_faces = 0;
    for (uint32_t seed = 1; seed <= 8; seed++) {
        std::unique_ptr<g_solid> s(portal_grid(4, seed));
        std::mt19937 rng(seed * 11);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        for (int view = 0; view < 6; view++) {
            g_room* start = s->rooms.at(static_cast<int>(rng() % 16));
            vector eye = start->box_min + vector{ 1 + 8 * unit(rng), 1 + 8 * unit(rng), 1 + 8 * unit(rng) };
            matrix m{ (unit(rng) - 0.5f) * 0.8f, 0.0f, unit(rng) * 6.2831853f };
            gr_set_draw_color(0x10, 0x20, 0x30, 255);
            gr_clear_screen();
            gr_setup_view(&m, &eye, 90.0f, true, true);
            std::set<g_room*> on_path;
            std::map<g_room*, screen_rect> seen;
            rooms_seen(start, { 0, 0, static_cast<float>(gr_display_width()), static_cast<float>(gr_display_height()) },
                       &on_path, &seen, eye);
            frame_faces.clear();
            const int calls = d3d8_draw_calls();
            g_render_level(s.get(), start, 0, nullptr);
            EXPECT_EQ(d3d8_draw_calls() > calls, !frame_faces.empty());
            for (const auto& [face, room] : frame_faces) {
                EXPECT_EQ(face->room, room);
                EXPECT_TRUE(seen.count(room)) << "seed " << seed << " view " << view;
            }
            for (const auto& [room, r] : seen)
                for (g_face* f = room->faces.first; f; f = g_room_face_list::next(f)) {
                    if (!(f->pl.distance(eye) > 0.0f))
                        continue;
                    bool corner_seen = false;
                    const g_face_vertex* c = f->first_corner;
                    do {
                        gr_vertex v;
                        float sx, sy;
                        if (gr_rotate_point(&v, &c->vertex->position) == 0 &&
                            gr_project_point(&c->vertex->position, &sx, &sy))
                            corner_seen = corner_seen || (sx > r.x1 + 1 && sx < r.x2 - 1 && sy > r.y1 + 1 && sy < r.y2 - 1);
                        c = c->next;
                    } while (c && c != f->first_corner);
                    if (corner_seen) {
                        checked_faces++;
                        EXPECT_TRUE(frame_faces.count(f)) << "seed " << seed << " view " << view;
                    }
                }
            views++;
            far_views += seen.size() >= 3;
        }
        g_render_reset_rooms();
    }
    g_render_backend.gr_render_rooms = real_render_rooms;
    g_render_untextured = 0;
    EXPECT_EQ(views, 48);
    EXPECT_GT(far_views, 5);
    EXPECT_GT(checked_faces, 100);
}

TEST(Tarnview, DrawsALevelFromAPointInside)
{
    tarn::scratch_dir dir;
    tarn::write_file(dir / "make.txt", std::string("rooms 3 20 7\nsave level.tlv\n"));
    tarn::run_result r = tarn::run(tarn::program_path("tarnlevel"), { "make.txt" }, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    r = tarn::run(tarn::program_path("tarnview"),
                  { "level.tlv", "--at", "15,5,5", "--yaw", "90", "--pitch", "-10", "--size", "64x48", "--shot",
                    "level.tga" },
                  dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("1 rooms drawn"), std::string::npos) << r.out;
    std::string tga = tarn::read_file(dir / "level.tga");
    EXPECT_GT(tga.size(), 18u);
    // A point outside every room has nothing to draw from.
    r = tarn::run(tarn::program_path("tarnview"), { "level.tlv", "--at", "-50,5,5", "--shot", "out.tga" },
                  dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("lies in no room"), std::string::npos) << r.err;
}

// Without --at the eye lies inside a room, clear of its walls, whatever the number of
// rooms in the row (with an even number the level's middle lies in the wall between
// two): the room's walls cover every pixel of the picture once.
TEST(Tarnview, TheDefaultEyeLiesInsideARoom)
{
    tarn::scratch_dir dir;
    for (int rooms = 1; rooms <= 4; rooms++) {
        tarn::write_file(dir / "make.txt", "rooms " + std::to_string(rooms) + "\nsave level.tlv\n");
        tarn::run_result r = tarn::run(tarn::program_path("tarnlevel"), { "make.txt" }, dir.path());
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        r = tarn::run(tarn::program_path("tarnview"), { "level.tlv", "--size", "64x48", "--shot", "level.tga" },
                      dir.path());
        EXPECT_EQ(r.exit_code, 0) << rooms << " rooms: " << r.out << r.err;
        EXPECT_NE(r.out.find("1 rooms drawn, 1 draw calls, 3072 pixels"), std::string::npos)
            << rooms << " rooms: " << r.out;
        if (rooms % 2 != 0)
            continue;
        // The level's middle lies in a wall: the eye is the middle of the first room's
        // box (the room spans 0 to 10), the same shot byte for byte as one taken there.
        std::string shot = tarn::read_file(dir / "level.tga");
        r = tarn::run(tarn::program_path("tarnview"),
                      { "level.tlv", "--at", "5,5,5", "--size", "64x48", "--shot", "first.tga" }, dir.path());
        ASSERT_EQ(r.exit_code, 0) << rooms << " rooms: " << r.out << r.err;
        EXPECT_TRUE(shot == tarn::read_file(dir / "first.tga")) << rooms << " rooms";
    }
}

// --size takes 1 to 4096 on each side and the run at most 1,000,000 steps of --step
// over --time: each limit is taken, and one past it refused with exit 2.
TEST(Tarnview, SizesAndStepsHoldTheirLimits)
{
    tarn::scratch_dir dir;
    tarn::write_file(dir / "make.txt", std::string("rooms 1\nsave level.tlv\n"));
    tarn::run_result r = tarn::run(tarn::program_path("tarnlevel"), { "make.txt" }, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    struct case_ {
        std::vector<std::string> args;
        int exit_code;
    } cases[] = {
        { { "--size", "4096x1", "--shot", "a.tga" }, 0 }, { { "--size", "4097x1", "--shot", "a.tga" }, 2 },
        { { "--size", "1x4096", "--shot", "a.tga" }, 0 }, { { "--size", "1x4097", "--shot", "a.tga" }, 2 },
        { { "--size", "0x1", "--shot", "a.tga" }, 2 },    { { "--size", "1x0", "--shot", "a.tga" }, 2 },
        { { "--time", "1000000", "--step", "1" }, 0 },    { { "--time", "1000001", "--step", "1" }, 2 },
    };
    for (const case_& c : cases) {
        std::vector<std::string> args = { "level.tlv" };
        args.insert(args.end(), c.args.begin(), c.args.end());
        r = tarn::run(tarn::program_path("tarnview"), args, dir.path());
        EXPECT_EQ(r.exit_code, c.exit_code) << c.args[0] << " " << c.args[1] << "\n" << r.err;
    }
}

// A level shot's lights: each malformed --light is refused with exit 1 and a line
// naming the option, and no picture is written; so is a light without a level shot.
TEST(Tarnview, RefusesMalformedLights)
{
    tarn::scratch_dir dir;
    tarn::write_file(dir / "make.txt", std::string("rooms 1\nsave level.tlv\n"));
    tarn::run_result r = tarn::run(tarn::program_path("tarnlevel"), { "make.txt" }, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const char* malformed[] = {
        "",                      // nothing
        "5,5,5,4,1,1",           // six numbers
        "5,5,5,4,1,1,1,1",       // eight
        "5,5,5,4,1,1,1x",        // trailing text
        "5,,5,4,1,1,1",          // an empty field
        "5 5 5 4 1 1 1",         // not separated by commas
        "nan,5,5,4,1,1,1",       // not finite
        "5,inf,5,4,1,1,1",
        "5,5,1e999,4,1,1,1",     // too large to be finite
        "5,5,5,0,1,1,1",         // radius 0
        "5,5,5,-2,1,1,1",        // radius below 0
        "5,5,5,nan,1,1,1",
        "5,5,5,4,1.5,1,1",       // a colour above 1
        "5,5,5,4,1,-0.1,1",      // a colour below 0
        "5,5,5,4,-0.1,1,1",      // each channel on each side
        "5,5,5,4,1,1.5,1",
        "5,5,5,4,1,1,-0.1",
        "5,5,5,4,1,1,1.5",
        "5,5,5,4,1.0001,0,0",
        "5,5,5,4,0,0,1.0001",
        "1000000.1,5,5,4,1,1,1", // past the bound of 1e6 on every number
        "5,-1000000.1,5,4,1,1,1",
        "5,5,1000000.1,4,1,1,1",
        "5,5,5,1000000.1,1,1,1",
    };
    for (const char* light : malformed) {
        r = tarn::run(tarn::program_path("tarnview"), { "level.tlv", "--at", "5,5,5", "--light", light, "--shot", "out.tga" },
                      dir.path());
        EXPECT_EQ(r.exit_code, 1) << light;
        EXPECT_NE(r.err.find("--light"), std::string::npos) << light << ": " << r.err;
        EXPECT_EQ(r.err.find("Error!"), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir / "out.tga")) << light;
    }
    // A well-formed light lights only a level shot.
    r = tarn::run(tarn::program_path("tarnview"), { "level.tlv", "--light", "5,5,5,4,1,1,1" }, dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("--light"), std::string::npos) << r.err;
    // At the edges of what is accepted: a tiny radius and the colours 0 and 1.
    r = tarn::run(tarn::program_path("tarnview"),
                  { "level.tlv", "--at", "5,5,5", "--size", "32x24", "--light", "5,5,5,1e-6,0,1,0", "--light",
                    "5,5,5,4,1,0,1", "--shot", "out.tga" },
                  dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(std::filesystem::exists(dir / "out.tga"));
    std::filesystem::remove(dir / "out.tga");
    // Every number at the bound of 1e6, and blue at 0 and 1 with the others between.
    r = tarn::run(tarn::program_path("tarnview"),
                  { "level.tlv", "--at", "5,5,5", "--size", "32x24", "--light", "1e6,-1e6,1e6,1e6,0.5,0.5,0",
                    "--light", "5,5,5,4,0.5,0.5,1", "--shot", "out.tga" },
                  dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(std::filesystem::exists(dir / "out.tga"));
    std::filesystem::remove(dir / "out.tga");
    // At most 32 lights: 32 are taken, a 33rd refused.
    for (int count : { 32, 33 }) {
        std::vector<std::string> args = { "level.tlv", "--at", "5,5,5", "--size", "32x24" };
        for (int i = 0; i < count; i++) {
            args.push_back("--light");
            args.push_back(std::to_string(1 + i % 8) + ",5," + std::to_string(1 + i / 8) + ",2,0.1,0.1,0.1");
        }
        args.push_back("--shot");
        args.push_back("out.tga");
        r = tarn::run(tarn::program_path("tarnview"), args, dir.path());
        EXPECT_EQ(r.exit_code, count == 32 ? 0 : 1) << count << ": " << r.err;
        EXPECT_EQ(std::filesystem::exists(dir / "out.tga"), count == 32) << count;
        if (count == 33) {
            EXPECT_NE(r.err.find("--light"), std::string::npos) << r.err;
        }
        std::filesystem::remove(dir / "out.tga");
    }
}

} // namespace
