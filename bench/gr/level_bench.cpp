// Fill rate of a lit level frame: 20 rooms of about 490 faces each (9,720 faces),
// joined by door portals, textured (floor, ceiling and walls each their own), with
// lightmaps baked from a coloured light in each room and two dynamic lights in view,
// drawn by the room renderer at 640 x 480 from a room corner with two doors in view.
// One of our frames is captured (every clear and draw with its states, both texture
// stages and vertices) and replayed both on our device and on Mesa's llvmpipe
// (LP_NUM_THREADS=0), each prepared outside the timing (textures made, vertices laid
// out); each side's frame sets the states, clears, draws and reads the pixels back.
// Our replay must give our frame's pixels exactly, and the peer's at most MOST_APART
// pixels apart from ours by more than TOLERANCE in a channel, and each side's every
// timed frame (its frame buffer and read-back copy wiped before it) must be its
// first, or the program ends with exit code 1. Our whole frame (walking the portals
// and building the vertices too) is timed alone beforehand: the peer has nothing
// that does those.
#include "bench/gr/gr_bench.h"
#include "bench/paired.h"
#include "g_solid/g_light.h"
#include "g_solid/g_render_api.h"
#include "g_solid/g_render_pass.h"
#include "g_solid/g_solid.h"
#include "platform/d3d8/d3d8.h"
#include "qsdk/bmpman/bmpman.h"
#include "qsdk/gr/directx/gr_direct3d.h"
#include "qsdk/os/pool_switch.h"
#include "tests/d3d8/gl_peer.h"
#include "tests/gr/gr_scene.h"
#include "tests/support/tga_writer.h"

#include <cstdio>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int W = 640, H = 480;
constexpr int GRID_X = 5, GRID_Z = 4, SPLIT = 9;
constexpr int TOLERANCE = 8;
constexpr size_t MOST_APART = W * H / 1000;  // 0.1 %

// The bitmaps of the floor, the ceiling and the walls.
int g_floor = -1, g_ceiling = -1, g_wall = -1;

// A 64 x 64 Targa: tiles, planks or bricks of two tones with a little grain.
std::vector<uint8_t> pattern(int kind)
{
    tarn::tga_layout t;
    t.width = t.height = 64;
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            const int grain = (x * 13 + y * 7 + (x * y) % 11) % 24;
            bool joint;
            int r, g, b;
            if (kind == 0) {  // floor tiles
                joint = x % 32 < 2 || y % 32 < 2;
                r = 150, g = 140, b = 120;
            } else if (kind == 1) {  // ceiling planks
                joint = y % 16 < 1;
                r = 120, g = 90, b = 60;
            } else {  // bricks
                const int row = y / 8;
                joint = y % 8 < 1 || (x + (row & 1) * 8) % 16 < 1;
                r = 170, g = 80, b = 60;
            }
            const int k = joint ? 50 : 0;
            t.data.push_back(static_cast<uint8_t>(std::max(0, b + grain - k)));
            t.data.push_back(static_cast<uint8_t>(std::max(0, g + grain - k)));
            t.data.push_back(static_cast<uint8_t>(std::max(0, r + grain - k)));
        }
    return tarn::tga_file(t);
}

// The dynamic lights' splat: white in the middle fading to black at the rim.
std::vector<uint8_t> glow_gradient()
{
    tarn::tga_layout t;
    t.width = t.height = 64;
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            const float dx = static_cast<float>(x) - 31.5f, dy = static_cast<float>(y) - 31.5f;
            const float k = std::max(0.0f, 1.0f - std::sqrt(dx * dx + dy * dy) / 32.0f);
            const auto v = static_cast<uint8_t>(255.0f * k * k);
            t.data.insert(t.data.end(), { v, v, v });
        }
    return tarn::tga_file(t);
}

// A room of 10 x 10 x 10 with each wall cut into SPLIT x SPLIT quads facing inwards,
// the textures repeating every 2.5 units.
void add_room(g_solid* s, float x0, float z0)
{
    auto* room = new g_room(s, vector(x0, 0, 0 + z0), vector(x0 + 10, 10, z0 + 10));
    vector mid(x0 + 5, 5, z0 + 5);
    // Each wall: an origin and two edge vectors of length 10.
    const vector walls[6][3] = { { { x0, 0, z0 }, { 10, 0, 0 }, { 0, 0, 10 } },
                                 { { x0, 10, z0 }, { 10, 0, 0 }, { 0, 0, 10 } },
                                 { { x0, 0, z0 }, { 10, 0, 0 }, { 0, 10, 0 } },
                                 { { x0, 0, z0 + 10 }, { 10, 0, 0 }, { 0, 10, 0 } },
                                 { { x0, 0, z0 }, { 0, 0, 10 }, { 0, 10, 0 } },
                                 { { x0 + 10, 0, z0 }, { 0, 0, 10 }, { 0, 10, 0 } } };
    const float step = 1.0f / SPLIT;
    for (int wi = 0; wi < 6; wi++) {
        const auto& w = walls[wi];
        g_face_attributes attr;
        attr.bitmap = wi == 0 ? g_floor : wi == 1 ? g_ceiling : g_wall;
        for (int i = 0; i < SPLIT; i++)
            for (int j = 0; j < SPLIT; j++) {
                g_face* f = s->add_face(attr);
                const float a[4][2] = { { i * step, j * step },
                                        { (i + 1) * step, j * step },
                                        { (i + 1) * step, (j + 1) * step },
                                        { i * step, (j + 1) * step } };
                for (const auto& c : a) {
                    vector p = w[0] + w[1] * c[0] + w[2] * c[1];
                    f->add_corner(s->find_or_add_vertex(p, nullptr), c[0] * 4.0f, c[1] * 4.0f, 0, 0);
                }
                f->compute_plane(nullptr);
                if (f->pl.distance(mid) < 0.0f)
                    f->reverse();
                room->add_face(f);
            }
    }
    room->rebuild_tree();
}

g_solid* level()
{
    auto* s = new g_solid;
    for (int z = 0; z < GRID_Z; z++)
        for (int x = 0; x < GRID_X; x++)
            add_room(s, x * 10.0f, z * 10.0f);
    auto room = [&](int x, int z) { return s->rooms.at(z * GRID_X + x); };
    for (int z = 0; z < GRID_Z; z++)
        for (int x = 0; x < GRID_X; x++) {
            if (x + 1 < GRID_X) {
                auto* p = new g_portal(s, room(x, z), room(x + 1, z));
                p->box_min = vector(x * 10.0f + 10, 0, z * 10.0f + 3);
                p->box_max = vector(x * 10.0f + 10, 7, z * 10.0f + 7);
            }
            if (z + 1 < GRID_Z) {
                auto* p = new g_portal(s, room(x, z), room(x, z + 1));
                p->box_min = vector(x * 10.0f + 3, 0, z * 10.0f + 10);
                p->box_max = vector(x * 10.0f + 7, 7, z * 10.0f + 10);
            }
        }
    s->compute_bounds();
    return s;
}

bool write(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace

int main()
{
    const std::string dir = gr_bench::open("level");
    if (dir.empty())
        return 1;
    const char* names[3] = { "floor.tga", "ceiling.tga", "wall.tga" };
    for (int k = 0; k < 3; k++)
        if (!write(dir + "/" + names[k], pattern(k))) {
            std::printf("cannot write the textures into %s\n", dir.c_str());
            return 1;
        }
    write(dir + "/glograd.tga", glow_gradient());
    if (gr_scene::start(W, H, ".tga", nullptr, dir.c_str()) < 0) {
        std::printf("the renderer does not start\n");
        return 1;
    }
    if (g_render_alloc_buffer(32 << 20) != 0) {
        std::printf("no render buffer\n");
        return 1;
    }
    g_floor = bm_load(names[0]);
    g_ceiling = bm_load(names[1]);
    g_wall = bm_load(names[2]);
    if (g_floor < 0 || g_ceiling < 0 || g_wall < 0) {
        std::printf("the textures do not load\n");
        return 1;
    }
    g_render_untextured = 0;
    std::unique_ptr<g_solid> s(level());
    int faces = 0;
    for (int i = 0; i < s->rooms.size(); i++)
        for (g_face* f = s->rooms.at(i)->faces.first; f; f = g_room_face_list::next(f))
            faces++;

    // Lightmaps of two texels a unit, baked (without shadows) from a light under the
    // ceiling of each room, its colour changing from room to room, over a dim ambient.
    g_light_reset_all();
    g_light_enable();
    g_light_set_dynamic_enabled(true);
    g_light_set_ambient(0.15f, 0.15f, 0.18f);
    g_lightmap_set_quality(1, 0);
    const int texels = s->build_lightmap_surfaces(2.0f, nullptr, nullptr);
    for (int z = 0; z < GRID_Z; z++)
        for (int x = 0; x < GRID_X; x++) {
            const vector at(x * 10.0f + 3.0f + 4.0f * ((x + z) & 1), 8.5f, z * 10.0f + 5.0f);
            const float k = static_cast<float>((x * 3 + z * 5) % 7) / 6.0f;
            g_light_create_point(&at, 13.0f, 1.2f, 1.0f, 0.6f + 0.4f * k, 0.3f + 0.7f * (1.0f - k), false, 0, 0);
        }
    const bool was = os_pool_set_overflow_allowed(true);
    s->light_surfaces(0, nullptr, nullptr);
    os_pool_set_overflow_allowed(was);
    // Two dynamic lights in view: a warm one in the first room, a blue one beyond the
    // door ahead.
    const vector torch(6.0f, 2.5f, 7.0f), lamp(14.0f, 3.0f, 4.0f);
    g_light_create_point(&torch, 5.0f, 1.0f, 1.0f, 0.7f, 0.3f, true, 0, 0);
    g_light_create_point(&lamp, 6.0f, 1.0f, 0.3f, 0.5f, 1.0f, true, 0, 0);

    // In a corner of the first room, looking across it at its two doors.
    g_room* start = s->rooms.at(0);
    std::vector<uint8_t> screen(static_cast<size_t>(W) * H * 4);
    auto frame = [&] {
        gr_scene::look(vector(1.0f, 3.5f, 1.0f), vector(1.0f, -0.05f, 1.0f));
        g_render_level(s.get(), start, 0, nullptr);
        gr_direct3d_batch_flush();
        gr_read_screen(0, 0, W, H, screen.data());
    };
    frame();  // compiles the rooms, loads the textures
    const gr_bench::captured_frame captured = gr_bench::capture(frame);
    g_room** list;
    int rooms = 0;
    g_render_get_visible_rooms(&list, &rooms);
    int lightmapped = 0;
    for (const d3d8_captured_call& c : captured.capture.calls)
        lightmapped += c.is_draw && c.textures[1] >= 0 ? 1 : 0;
    const std::vector<uint32_t> ours = gl_peer::rgb(screen);
    std::printf("level: %d faces in %d rooms, %d lightmap texels, %d rooms drawn; %d draws (%d with a lightmap) of "
                "%zu triangles, %.2f Mpixels a frame\n",
                faces, s->rooms.size(), texels, rooms, captured.draws, lightmapped, captured.triangles,
                static_cast<double>(captured.pixels) / 1e6);
    // Our whole frame alone, for its share of walking the portals and building the
    // vertices: the peer has no part that does these.
    std::vector<double> whole;
    for (int i = 0; i < tarn_bench::MIN_PAIRS; i++)
        whole.push_back(tarn_bench::seconds_of(frame));
    const double whole_median = tarn_bench::median_of(whole);

    g_light_reset_all();
    g_render_free_buffer();
    s.reset();
    g_lightmap_free_pages();
    gr_scene::stop();

    // Both sides replay the captured frame.
    tarn_bench::pair_result r;
    if (!gr_bench::replay_both(captured, ours, W, H, "level", "lit level frame replayed, llvmpipe LP_NUM_THREADS=0", 15,
                               TOLERANCE, MOST_APART, &r))
        return 1;
    std::printf("our whole frame (walking the portals, building the vertices, drawing, reading back; no peer): %.4g "
                "ms against our replay's %.4g ms\n",
                whole_median * 1e3, r.ours_median * 1e3);
    std::filesystem::remove_all(dir);
    return 0;
}
