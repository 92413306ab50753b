// A skinned character at 640 x 480: a body of 4,000 vertices (7,722 triangles) on a
// chain of 20 bones, posed each frame by a looping motion, skinned, lit per corner by
// an ambient colour and two point lights, textured and drawn by the character
// renderer on our device. One of our frames is captured (every clear and draw with
// its states, textures and vertices) and replayed both on our device and on Mesa's
// llvmpipe (LP_NUM_THREADS=0), each prepared outside the timing (textures made,
// vertices laid out); each side's frame sets the states, clears, draws and reads the
// pixels back. Our replay must give our frame's pixels exactly, and the peer's at most
// MOST_APART pixels apart from ours by more than TOLERANCE in a channel (edges of
// triangles rounded the other way), and each side's every timed frame (its frame
// buffer and read-back copy wiped before it) must be its first, or the program ends
// with exit code 1. Our whole frame (posing, skinning, lighting and building the
// vertices too) is timed alone beforehand: the peer has nothing that does those.
#include "bench/gr/gr_bench.h"
#include "bench/paired.h"
#include "g_solid/g_light.h"
#include "g_solid/g_solid.h"
#include "qsdk/ca/character.h"
#include "qsdk/geom/qmesh.h"
#include "qsdk/gr/directx/gr_direct3d.h"
#include "tests/ca/tha_writer.h"
#include "tests/d3d8/gl_peer.h"
#include "tests/gr/gr_body.h"
#include "tests/gr/gr_scene.h"
#include "tests/support/qcm_writer.h"
#include "tests/support/tga_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int W = 640, H = 480;
constexpr int BONES = 20, RINGS = 100, SEGMENTS = 39;  // 100 x 40 = 4,000 vertices
using gr_scene::BACKGROUND;
constexpr int TOLERANCE = 8;
constexpr size_t MOST_APART = W * H / 1000;  // 0.1 %

// A two-second cycle: every fourth bone swings one way round z and back, the bones
// between nod round x.
tha::motion_desc sway()
{
    tha::motion_desc m = gr_body::upright(BONES, 9600);
    for (int b = 2; b < BONES; b += 2) {
        const int axis = b % 4 == 0 ? 2 : 0;
        const float angle = (b % 8 < 4 ? 0.2f : -0.2f);  // half the turn
        tha::rotation_key rest, out, back;
        out.time = 4800;
        out.q[axis] = std::sin(angle);
        out.q[3] = std::cos(angle);
        back.time = 9600;
        m.tracks[static_cast<size_t>(b)].rotations = { rest, out, back };
    }
    return m;
}

std::vector<uint8_t> skin_texture()
{
    tarn::tga_layout t;
    t.width = t.height = 64;
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            const bool dark = ((x / 8 + y / 8) & 1) != 0;
            const uint8_t shade = static_cast<uint8_t>(200 + (x * 7 + y * 3) % 40);
            t.data.push_back(dark ? 60 : shade);   // blue
            t.data.push_back(dark ? 150 : shade);  // green
            t.data.push_back(dark ? 70 : shade);   // red
        }
    return tarn::tga_file(t);
}

bool save(const std::string& path, const std::vector<uint8_t>& bytes)
{
    return q3d::save(path, bytes);
}

} // namespace

int main()
{
    const std::string dir = gr_bench::open("character");
    if (dir.empty())
        return 1;
    // A body of revolution wider at the ends than at the waist, its texture wrapped
    // twice round and four times along.
    const gr_body::shape shape = { .rings = RINGS, .segments = SEGMENTS, .bones = BONES, .radius = 2.6f,
                                   .waist = 0.9f, .round = 2.0f, .along = 4.0f, .texture = "skin.tga" };
    if (!save(dir + "/body.qcm", qcm::write_character(gr_body::body(shape))) ||
        !save(dir + "/sway.tha", tha::write_motion(sway())) || !save(dir + "/skin.tga", skin_texture())) {
        std::printf("cannot write the character into %s\n", dir.c_str());
        return 1;
    }
    if (gr_scene::start(W, H, ".tga .qcm .tha", nullptr, dir.c_str()) < 0) {
        std::printf("the renderer does not start\n");
        return 1;
    }
    character_system_start();

    qmesh* handle = qmesh_create_character("body.qcm", -1, true);
    auto* instance = handle ? static_cast<character_instance*>(qmesh_get_character_instance(handle)) : nullptr;
    const int motion = instance ? instance->base->add_motion("sway", 1) : -1;
    if (!instance || motion < 0 || instance->set_motion_weight(motion, 1.0f) < 0) {
        std::printf("the character does not load\n");
        return 1;
    }
    const submesh* sub = instance->base->lod_meshes[0].get_submesh();

    // A room holding the scene for the lights' cache; a dim ambient, a warm light in
    // front and to one side and a cold one behind the other.
    std::unique_ptr<g_solid> level(gr_scene::open_room(100.0f));
    g_room* room = level->rooms.at(0);
    g_light_reset_all();
    g_light_enable();
    g_light_set_dynamic_enabled(true);
    g_light_set_ambient(0.2f, 0.2f, 0.25f);
    const vector warm(8.0f, 14.0f, 10.0f), cold(-9.0f, 6.0f, -4.0f);
    g_light_create_point(&warm, 40.0f, 1.5f, 1.0f, 0.8f, 0.5f, true, 0, 0);
    g_light_create_point(&cold, 30.0f, 1.0f, 0.3f, 0.5f, 1.0f, true, 0, 0);
    const vector centre(0.0f, BONES * 0.5f, 0.0f);

    const vector eye(0.0f, BONES * 0.5f, 17.0f);
    std::vector<uint8_t> screen(static_cast<size_t>(W) * H * 4);
    gr_character_params params;
    auto frame = [&] {
        instance->update(1.0f / 30.0f);
        gr_scene::look(eye, vector(0.0f, 0.0f, -1.0f));
        g_light_find_relevant_sphere(room, &centre, BONES * 0.6f, true, true);
        gr_direct3d_render_character(instance, instance->base, &zero_vector, &identity_matrix, &params);
        gr_direct3d_batch_flush();
        gr_read_screen(0, 0, W, H, screen.data());
    };
    frame();  // loads the texture
    const gr_bench::captured_frame captured = gr_bench::capture(frame);
    const std::vector<uint32_t> ours = gl_peer::rgb(screen);
    size_t covered = 0;
    for (uint32_t p : ours)
        covered += p != BACKGROUND ? 1 : 0;
    std::printf("character: %d vertices, %d triangles, %d bones; %d draws of %zu triangles, %zu pixels covered, %.2f "
                "Mpixels drawn\n",
                sub->num_vertices, sub->num_faces, BONES, captured.draws, captured.triangles, covered,
                static_cast<double>(captured.pixels) / 1e6);
    // Our whole frame alone, for its share of posing, skinning, lighting and building
    // the vertices: the peer has no part that does these.
    std::vector<double> whole;
    for (int i = 0; i < tarn_bench::MIN_PAIRS; i++)
        whole.push_back(tarn_bench::seconds_of(frame));
    const double whole_median = tarn_bench::median_of(whole);

    qmesh_free_all_handles();
    qmesh_free_everything();
    g_light_reset_all();
    character_system_shutdown();
    gr_scene::stop();

    // Both sides replay the captured frame.
    tarn_bench::pair_result r;
    if (!gr_bench::replay_both(captured, ours, W, H, "character", "character frame replayed, llvmpipe LP_NUM_THREADS=0",
                               31, TOLERANCE, MOST_APART, &r))
        return 1;
    std::printf("frames per second replayed: ours %.1f, peer %.1f\n", 1.0 / r.ours_median, 1.0 / r.peer_median);
    std::printf("our whole frame (posing, skinning, lighting, building the vertices, drawing, reading back; no "
                "peer): %.4g ms, %.1f frames per second\n",
                whole_median * 1e3, 1.0 / whole_median);
    std::filesystem::remove_all(dir);
    return 0;
}
