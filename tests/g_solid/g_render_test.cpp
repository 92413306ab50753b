// The level frame: portal visibility against a brute-force walk of every simple path,
// the object queue's order and culling, and the room compile.
#include "tests/g_solid/g_test_util.h"

#include "g_solid/g_csg.h"
#include "g_solid/g_edit.h"
#include "g_solid/g_render_pass.h"
#include "platform/d3d8/d3d8.h"
#include "qsdk/gr/directx/gr_direct3d.h"
#include "qsdk/gr/gr.h"
#include "qsdk/gr/gr_device.h"
#include "qsdk/gr/gr_view.h"
#include "qsdk/math/box.h"

#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

namespace {

constexpr int W = 640, H = 480;

// A started Direct3D renderer on the stand-in device, so that boxes project.
class render_test : public gt::level_fixture {
protected:
    void SetUp() override
    {
        gt::level_fixture::SetUp();
        d3d8_reset_settings();
        d3d8_clear_contract_errors();
        gr_direct3d_install();
        gr_init(W, H, 32, GR_DIRECT3D_REQUEST, GR_FULL_SCREEN, nullptr, 0, 0, -1, -1);
    }
    void TearDown() override
    {
        g_render_reset_rooms();
        gr_shutdown();
        d3d8_reset_settings();
        gt::level_fixture::TearDown();
    }
    void look(const vector& eye, float heading, float pitch)
    {
        matrix m(pitch, 0.0f, heading);
        gr_setup_view(&m, &eye, 90.0f, false, true);
    }
};

// A grid of N x N box rooms on the x-z plane joined by door portals, some doors
// missing.
g_solid* grid_level(int n, uint32_t seed)
{
    auto* s = new g_solid;
    std::mt19937 rng(seed);
    std::vector<g_room*> rooms;
    for (int z = 0; z < n; z++)
        for (int x = 0; x < n; x++)
            rooms.push_back(new g_room(s, vector(x * 10.0f, 0, z * 10.0f), vector(x * 10.0f + 10, 10, z * 10.0f + 10)));
    for (int z = 0; z < n; z++)
        for (int x = 0; x < n; x++) {
            if (x + 1 < n && rng() % 5 != 0) {
                auto* p = new g_portal(s, rooms[z * n + x], rooms[z * n + x + 1]);
                float o = 1.0f + static_cast<float>(rng() % 6);
                p->box_min = vector(x * 10.0f + 10, 0, z * 10.0f + o);
                p->box_max = vector(x * 10.0f + 10, 6, z * 10.0f + o + 2.5f);
            }
            if (z + 1 < n && rng() % 5 != 0) {
                auto* p = new g_portal(s, rooms[z * n + x], rooms[(z + 1) * n + x]);
                float o = 1.0f + static_cast<float>(rng() % 6);
                p->box_min = vector(x * 10.0f + o, 0, z * 10.0f + 10);
                p->box_max = vector(x * 10.0f + o + 2.5f, 6, z * 10.0f + 10);
            }
        }
    s->compute_bounds();
    return s;
}

struct rect {
    float x1, y1, x2, y2;
};

// Every simple path from the start, each portal's rectangle found by the same rules
// as the walk; answers the union of the rectangles per room reached.
void brute_force(g_room* room, rect r, std::set<g_room*>* on_path, std::map<g_room*, rect>* seen, const vector& eye,
                 g_room* start)
{
    auto it = seen->find(room);
    if (it == seen->end()) {
        (*seen)[room] = r;
    } else {
        rect& u = it->second;
        u = { std::min(u.x1, r.x1), std::min(u.y1, r.y1), std::max(u.x2, r.x2), std::max(u.y2, r.y2) };
    }
    if (room->renderer_mark && room != start)
        return;
    on_path->insert(room);
    for (int i = 0; i < room->portals.size(); i++) {
        g_portal* p = room->portals.at(i);
        g_room* other = p->room_a == room ? p->room_b : p->room_a;
        if (on_path->count(other))
            continue;
        rect pr;
        if (box_contains_point_expanded(eye, 1.0f, p->box_min, p->box_max)) {
            pr = { 0, 0, static_cast<float>(gr_display_width()), static_cast<float>(gr_display_height()) };
        } else if (gr_cull_box(&p->box_min, &p->box_max) ||
                   !gr_box_screen_extents(&p->box_min, &p->box_max, &pr.x1, &pr.y1, &pr.x2, &pr.y2)) {
            continue;
        }
        rect cut = { std::max(r.x1, pr.x1), std::max(r.y1, pr.y1), std::min(r.x2, pr.x2), std::min(r.y2, pr.y2) };
        if (cut.x1 < cut.x2 && cut.y1 < cut.y2)
            brute_force(other, cut, on_path, seen, eye, start);
    }
    on_path->erase(room);
}

TEST_F(render_test, PortalWalkFindsWhatEverySimplePathSees)
{
    int compared = 0, reached_far = 0;
    for (uint32_t seed = 1; seed <= 12; seed++) {
        g_solid* s = grid_level(4, seed);
        std::mt19937 rng(seed * 7);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        if (seed % 3 == 0)
            s->rooms.at(5)->renderer_mark = 1;
        for (int view = 0; view < 6; view++) {
            int start_index = static_cast<int>(rng() % 16);
            g_room* start = s->rooms.at(start_index);
            vector eye = start->box_min + vector{ 1 + 8 * unit(rng), 1 + 7 * unit(rng), 1 + 8 * unit(rng) };
            float yaw = unit(rng) * 6.2831853f;
            float pitch = (unit(rng) - 0.5f) * 0.8f;
            look(eye, yaw, pitch);
            g_render_find_rooms(s, start, 0);
            g_room** list;
            int count;
            g_render_get_visible_rooms(&list, &count);
            std::set<g_room*> on_path;
            std::map<g_room*, rect> seen;
            rect whole = { 0, 0, static_cast<float>(gr_display_width()), static_cast<float>(gr_display_height()) };
            brute_force(start, whole, &on_path, &seen, eye, start);
            ASSERT_EQ(static_cast<size_t>(count), seen.size()) << "seed " << seed << " view " << view;
            for (int i = 0; i < count; i++) {
                auto it = seen.find(list[i]);
                ASSERT_NE(it, seen.end());
                EXPECT_FLOAT_EQ(list[i]->screen_rect[0], it->second.x1);
                EXPECT_FLOAT_EQ(list[i]->screen_rect[1], it->second.y1);
                EXPECT_FLOAT_EQ(list[i]->screen_rect[2], it->second.x2);
                EXPECT_FLOAT_EQ(list[i]->screen_rect[3], it->second.y2);
            }
            compared++;
            reached_far += count >= 3;
        }
        // Without portals every ordinary room is seen, in room order.
        g_render_portals_enabled = 0;
        g_render_find_rooms(s, s->rooms.at(0), 0);
        g_room** list;
        int count;
        g_render_get_visible_rooms(&list, &count);
        g_render_portals_enabled = 1;
        ASSERT_EQ(count, 16);
        for (int i = 0; i < count; i++)
            EXPECT_EQ(list[i], s->rooms.at(i));
        delete s;
    }
    EXPECT_EQ(compared, 72);
    EXPECT_GT(reached_far, 5);
}

// The level frame's state: a start room of another solid counts as none (every
// ordinary room is seen, in room order); each display switch drops every compiled
// room; a CSG operation has every room it touched compiled again.
TEST_F(render_test, ForeignStartRoomsDisplaySwitchesAndTouchedRooms)
{
    ASSERT_EQ(g_render_alloc_buffer(1 << 20), 0);
    std::unique_ptr<g_solid> s(gt::build_box_level(2, 0, 9));
    std::unique_ptr<g_solid> other(gt::build_box_level(1, 0, 9));
    look(vector(5, 5, 5), 0.0f, 0.0f);
    g_render_level(s.get(), other->rooms.at(0), 0, nullptr);
    g_room** list = nullptr;
    int count = 0;
    g_render_get_visible_rooms(&list, &count);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(list[0], s->rooms.at(0));
    EXPECT_EQ(list[1], s->rooms.at(1));
    void (*const toggles[])() = { g_render_toggle_room_colours, g_render_toggle_lightmaps_only,
                                  g_render_toggle_untextured, g_render_toggle_no_lightmaps,
                                  g_render_toggle_show_hidden };
    for (auto toggle : toggles) {
        for (int twice = 0; twice < 2; twice++) {
            g_render_reset_rooms();
            for (int i = 0; i < 2; i++)
                ASSERT_EQ(g_render_compile_room(s.get(), s->rooms.at(i)), 0);
            toggle();
            for (int i = 0; i < 2; i++)
                EXPECT_EQ(s->rooms.at(i)->compiled, nullptr) << i;
        }
    }
    // A dig through the wall both rooms share (x = 10) touches both.
    g_lightmap_set_quality(0, 0);
    g_render_reset_rooms();
    for (int i = 0; i < 2; i++)
        ASSERT_EQ(g_render_compile_room(s.get(), s->rooms.at(i)), 0);
    std::unique_ptr<g_solid> brush(g_solid_create_box(4, 4, 4, 0, 0, 0));
    vector at(10, 5, 5);
    ASSERT_TRUE(g_csg_run(s.get(), brush.get(), 3, 0, &at, nullptr, nullptr, 0, 0, nullptr, 0, nullptr, nullptr));
    for (int i = 0; i < 2; i++) {
        ASSERT_TRUE(s->rooms.at(i)->compiled) << i;
        EXPECT_EQ(s->rooms.at(i)->compiled->state, 2) << i;
    }
    g_render_reset_rooms();
    g_render_free_buffer();
    s.reset();
    other.reset();
    brush.reset();
    g_lightmap_free_pages();
}

std::vector<int> drawn_order;
void record_draw(void* object, g_solid*) { drawn_order.push_back(static_cast<int>(reinterpret_cast<intptr_t>(object))); }

TEST_F(render_test, QueueDrawsInOrderAndCulls)
{
    vector eye(0, 5, 0);
    look(eye, 0.0f, 0.0f);  // looking along +z
    g_solid solid;
    drawn_order.clear();
    auto queue = [&](int id, vector p, float r, uint8_t sorted, const plane* pl = nullptr) {
        return g_render_queue_object(reinterpret_cast<void*>(static_cast<intptr_t>(id)), &p, &p, r, record_draw,
                                     sorted, pl, nullptr, nullptr, 0, 1);
    };
    g_render_collect_objects(nullptr, nullptr, false);
    EXPECT_TRUE(queue(1, vector(0, 5, 5), 1.0f, 1));
    EXPECT_TRUE(queue(2, vector(0, 5, 10), 1.0f, 1));
    EXPECT_TRUE(queue(3, vector(0, 5, 7), -1.0f, 1));  // negative radius: the far end
    EXPECT_TRUE(queue(4, vector(0, 5, 3), 1.0f, 0));   // unsorted: at once
    EXPECT_FALSE(queue(5, vector(0, 5, -20), 1.0f, 1));  // behind the eye: culled
    // A window at z = 8 facing the eye; one object behind it, one in front.
    plane window(vector(0, 0, -1), vector(0, 5, 8));
    EXPECT_TRUE(queue(6, vector(0, 5, 8), 1.0f, 1, &window));
    EXPECT_TRUE(queue(7, vector(0, 5, 9), 0.5f, 1));
    g_render_object_pass(nullptr, &solid, 0, nullptr);
    // 4 at once; then the window group: the objects behind the window (2 and 7, in
    // queue order), then the window 6; then the plain sorted entries far to near: 3
    // (a negative radius: the far end), 1.
    std::vector<int> expect = { 4, 2, 7, 6, 3, 1 };
    EXPECT_EQ(drawn_order, expect);
    // A full queue refuses.
    g_render_collect_objects(nullptr, nullptr, false);
    int accepted = 0;
    for (int i = 0; i < G_RENDER_QUEUE_MAX + 5; i++)
        accepted += queue(100 + i, vector(0, 5, 5), 0.1f, 0);
    EXPECT_EQ(accepted, G_RENDER_QUEUE_MAX);
    g_render_collect_objects(nullptr, nullptr, false);
}

TEST_F(render_test, CompiledRoomsBatchShareCornersAndFailCleanly)
{
    g_solid* s = gt::build_box_level(2, 4, 9);
    ASSERT_EQ(g_render_alloc_buffer(1 << 20), 0);
    for (int two_pass = 0; two_pass <= 1; two_pass++) {
        g_render_multitexture = two_pass ? 0 : 1;
        g_render_reset_rooms();
        g_room* room = s->rooms.at(0);
        ASSERT_EQ(g_render_compile_room(s, room), 0);
        g_render_room* rr = room->compiled;
        ASSERT_TRUE(rr);
        int faces = 0;
        for (g_face* f = room->faces.first; f; f = g_room_face_list::next(f))
            faces++;
        EXPECT_EQ(rr->face_record_count, faces * (two_pass ? 2 : 1));
        int triangles = 0, records = 0;
        std::set<int> indices;
        for (int b = 0; b < rr->batch_count; b++) {
            const g_render_batch& batch = rr->batches[b];
            EXPECT_EQ(batch.secondary, two_pass ? b % 2 : 0);
            int tri = 0;
            for (int k = 0; k < batch.face_count; k++) {
                const g_render_face& rf = batch.faces[k];
                tri += rf.corner_count - 2;
                // Every corner maps back to its face's vertex position.
                const g_face_vertex* c = rf.face->first_corner;
                for (int i = 0; i < rf.corner_count; i++, c = c->next) {
                    int pos = batch.position_indices[rf.indices[i]];
                    EXPECT_EQ(rr->positions[pos].x, c->vertex->position.x);
                    EXPECT_EQ(rr->positions[pos].z, c->vertex->position.z);
                }
                if (!batch.secondary)
                    indices.insert(rf.face->render_index);
                else
                    EXPECT_EQ(batch.render_indices[k], rf.face->render_index);
            }
            EXPECT_EQ(tri, batch.triangle_count);
            triangles += tri;
            records += batch.face_count;
        }
        EXPECT_EQ(records, rr->face_record_count);
        EXPECT_EQ(static_cast<int>(indices.size()), faces);
        EXPECT_EQ(triangles, faces * 2 * (two_pass ? 2 : 1));
        // The flattened tree lists every face once.
        std::multiset<int> listed;
        std::vector<const g_render_node*> stack = { rr->root };
        while (!stack.empty()) {
            const g_render_node* n = stack.back();
            stack.pop_back();
            if (!n)
                continue;
            for (int i = 0; i < n->face_count; i++)
                listed.insert(n->faces[i]);
            stack.push_back(n->child[0]);
            stack.push_back(n->child[1]);
        }
        EXPECT_EQ(static_cast<int>(listed.size()), faces);
    }
    g_render_multitexture = 1;
    // A buffer too small: -1, no compiled data, and the next compile starts from the
    // same place.
    ASSERT_EQ(g_render_alloc_buffer(600), 0);
    EXPECT_EQ(g_render_compile_room(s, s->rooms.at(1)), -1);
    EXPECT_EQ(s->rooms.at(1)->compiled, nullptr);
    g_render_free_buffer();
    delete s;
}


// What the sky pass hands the renderer, seen from inside the pass: the room drawn
// lit, the switch, the rotation, the origin (the room's middle) and the offset that
// puts the room around the eye; the host's objects are asked for in the sky room and
// drawn there, one beside the eye brought in front by the rotation. After the pass
// every one of them is back to off.
struct sky_seen {
    g_room* lit_room = nullptr;
    int lit_calls = 0;
    uint8_t sky = 0;
    const matrix* rotation = nullptr;
    vector origin{ 0, 0, 0 }, offset{ 0, 0, 0 };
    std::vector<g_room*> asked;
    int drawn_in_sky = 0;
};
sky_seen seen_sky;
g_room* sky_room_of_test = nullptr;

bool same(const vector& a, const vector& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

void record_lit(g_room* room)
{
    seen_sky.lit_room = room;
    seen_sky.lit_calls++;
    seen_sky.sky = g_render_sky;
    seen_sky.rotation = g_render_sky_matrix;
    seen_sky.origin = g_render_sky_origin;
    seen_sky.offset = g_render_offset;
}

void record_sky_object(void*, g_solid*) { seen_sky.drawn_in_sky += g_render_sky; }

void source_of_test(g_room* room, void*)
{
    seen_sky.asked.push_back(room);
    if (room != sky_room_of_test)
        return;
    // Three units beside the room's middle, level with the eye: outside the view unless
    // turned in front of it.
    vector p = (room->box_min + room->box_max) * 0.5f + vector(3, 0, 0);
    g_render_queue_object(nullptr, &p, &p, 0.5f, record_sky_object, 0, nullptr, nullptr, nullptr, 0, 0);
}

TEST_F(render_test, SkyRoomIsDrawnAroundTheEyeWithItsRotation)
{
    std::unique_ptr<g_solid> s(grid_level(2, 3));
    g_room* sky = new g_room(s.get(), vector(100, 0, 100), vector(120, 20, 130));
    sky->unclipped = 1;
    sky_room_of_test = sky;
    const g_render_backend_calls saved = g_render_backend;
    g_render_backend = g_render_backend_calls{};
    g_render_backend.gr_render_solid_lit = record_lit;
    g_render_set_object_source(source_of_test, nullptr);
    const vector eye(5, 5, 2);
    look(eye, 0.0f, 0.0f);  // along +z
    // A quarter turn about the vertical, taken as v * M = (v . rvec, v . uvec, v . fvec):
    // (3, 0, 0) becomes (0, 0, 3), in front of the eye. Its inverse (the transpose)
    // would take it to (0, 0, -3), behind the eye.
    const matrix quarter_turn{ { 0, 0, -1 }, { 0, 1, 0 }, { 1, 0, 0 } };
    const matrix inverse_turn{ { 0, 0, 1 }, { 0, 1, 0 }, { -1, 0, 0 } };
    for (const matrix* rotation : { &quarter_turn, &inverse_turn, static_cast<const matrix*>(nullptr) }) {
        seen_sky = sky_seen{};
        g_render_level(s.get(), s->rooms.at(0), 0, rotation);
        EXPECT_EQ(seen_sky.lit_calls, 1);
        EXPECT_EQ(seen_sky.lit_room, sky);
        EXPECT_EQ(seen_sky.sky, 1);
        EXPECT_EQ(seen_sky.rotation, rotation);
        EXPECT_TRUE(same(seen_sky.origin, vector(110, 10, 115)));
        EXPECT_TRUE(same(seen_sky.offset, vector(5 - 110, 5 - 10, 2 - 115)));
        ASSERT_FALSE(seen_sky.asked.empty());
        EXPECT_EQ(seen_sky.asked.front(), sky);
        // Turned a quarter round the object stands 3 units in front of the eye; turned
        // the other way 3 behind it, and unturned beside it: outside the view.
        EXPECT_EQ(seen_sky.drawn_in_sky, rotation == &quarter_turn ? 1 : 0);
        EXPECT_EQ(g_render_sky, 0);
        EXPECT_EQ(g_render_sky_matrix, nullptr);
        EXPECT_TRUE(same(g_render_sky_origin, vector(0, 0, 0)));
        EXPECT_TRUE(same(g_render_offset, vector(0, 0, 0)));
    }
    g_render_set_object_source(nullptr, nullptr);
    g_render_backend = saved;
    sky_room_of_test = nullptr;
}

// The statistics: the total of faces drawn that the renderers feed goes past 2^32
// without wrapping, shows as "Total faces:", and starts over with the other counters
// once drawn.
TEST_F(render_test, StatisticsShowTheFacesDrawnAndStartOver)
{
    g_render_counters = g_render_stats{ 12, 7, 3, 40, 2 };
    g_render_faces_drawn = 5000000000ull;
    char lines[G_RENDER_STATS_LINES][G_RENDER_STATS_LINE_SIZE];
    g_render_stats_lines(lines);
    const char* expect[G_RENDER_STATS_LINES] = { "Rooms searched: 7/12", "Rooms rendered: 3", "Faces rendered: 40",
                                                 "Objects rendered: 2", "Total faces: 5000000000" };
    for (int i = 0; i < G_RENDER_STATS_LINES; i++)
        EXPECT_STREQ(lines[i], expect[i]);
    g_render_draw_stats();
    EXPECT_EQ(g_render_faces_drawn, 0u);
    g_render_stats_lines(lines);
    EXPECT_STREQ(lines[0], "Rooms searched: 0/0");
    EXPECT_STREQ(lines[4], "Total faces: 0");
}

// A tree node whose face list is full takes no linked room: the room stays for the
// root, which lists its faces. The room's box tree is made by hand: a root over the
// room with one child holding 5001 faces, and a detail room inside that child's box.
TEST_F(render_test, FullNodeLeavesLinkedRoomsForTheRoot)
{
    g_solid s;
    g_room* room = new g_room(&s, vector(0, 0, 0), vector(10, 10, 10));
    g_face_attributes attr;
    g_vertex* v[3] = { s.find_or_add_vertex(vector(1, 1, 1), nullptr), s.find_or_add_vertex(vector(2, 1, 1), nullptr),
                       s.find_or_add_vertex(vector(1, 2, 1), nullptr) };
    g_bbox* root = g_bbox_create();
    g_bbox* full = g_bbox_create();
    ASSERT_TRUE(root && full);
    root->min = vector(0, 0, 0);
    root->max = vector(10, 10, 10);
    full->min = vector(0, 0, 0);
    full->max = vector(5, 5, 5);
    root->child[0] = full;
    root->child[1] = nullptr;
    full->child[0] = full->child[1] = nullptr;
    for (int i = 0; i < 5001; i++) {
        g_face* f = s.add_face(attr);
        for (g_vertex* c : v)
            f->add_corner(c, 0, 0, 0, 0);
        f->compute_plane(nullptr);
        room->add_face(f);
        full->faces.append(f);
        f->leaf = full;
    }
    room->tree = root;
    g_room* detail = new g_room(&s, vector(3, 3, 3), vector(4, 4, 4));
    detail->set_detail(&s, true);
    g_face* df = s.add_face(attr);
    for (const vector& p : { vector(3, 3, 3), vector(4, 3, 3), vector(3, 4, 3) })
        df->add_corner(s.find_or_add_vertex(p, nullptr), 0, 0, 0, 0);
    df->compute_plane(nullptr);
    detail->add_face(df);
    room->linked_rooms.push(detail);
    ASSERT_EQ(g_render_alloc_buffer(8 << 20), 0);
    g_render_reset_rooms();
    ASSERT_EQ(g_render_compile_room(&s, room), 0);
    const g_render_room* rr = room->compiled;
    ASSERT_TRUE(rr && rr->root && rr->root->child[0]);
    ASSERT_GE(df->render_index, 0);
    EXPECT_EQ(rr->root->child[0]->face_count, 5000);
    ASSERT_EQ(rr->root->face_count, 1);
    EXPECT_EQ(rr->root->faces[0], df->render_index);
    g_render_reset_rooms();
    g_render_free_buffer();
}

}  // namespace
