// A skinned character at 640 x 480: a body of 4,000 vertices (7,722 triangles) on a
// chain of 20 bones, posed each frame by a looping motion, skinned, lit per corner by
// an ambient colour and two point lights, textured and drawn by the character
// renderer on our device; against Mesa's llvmpipe (LP_NUM_THREADS=0) replaying the
// same frame's captured calls. One of our frames is captured once and prepared for
// the peer (textures uploaded, vertices converted) outside the timing. Each side's
// frame clears, draws and reads the pixels back; ours also poses, skins and lights.
#include "bench/paired.h"
#include "g_solid/g_light.h"
#include "g_solid/g_solid.h"
#include "platform/d3d8/d3d8.h"
#include "platform/win32/win32_path.h"
#include "qsdk/bmpman/bmpman.h"
#include "qsdk/ca/character.h"
#include "qsdk/geom/qmesh.h"
#include "qsdk/gr/directx/gr_direct3d.h"
#include "qsdk/gr/gr_view.h"
#include "qsdk/qfile/qfile.h"
#include "tests/ca/tha_writer.h"
#include "tests/d3d8/gl_peer.h"
#include "tests/support/qcm_writer.h"
#include "tests/support/tga_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int W = 640, H = 480;
constexpr int BONES = 20, RINGS = 100, SEGMENTS = 39;  // 100 x 40 = 4,000 vertices
constexpr uint32_t BACKGROUND = 0x102030;

// A vertex shared by two bones, `share` of it on the upper one: the larger weight
// first, a zero weight left out (the influences end at the first zero weight).
qcm::weight_desc shared(int lower, int upper, float share)
{
    uint8_t up = static_cast<uint8_t>(std::lround(255.0f * share));
    int first = lower, second = upper;
    if (up > 127) {
        std::swap(first, second);
        up = static_cast<uint8_t>(255 - up);
    }
    qcm::weight_desc w;
    w.bone[0] = static_cast<uint8_t>(first);
    w.weight[0] = static_cast<uint8_t>(255 - up);
    if (up > 0) {
        w.bone[1] = static_cast<uint8_t>(second);
        w.weight[1] = up;
    }
    return w;
}

// A body of revolution along +y around a chain of bones of one unit (bone i rests at
// height i): rings of corners (the first repeated at the seam for its u of 1), wider
// at the ends than at the waist, normals out from the axis, each vertex shared by the
// two bones nearest its height; the texture wrapped twice round and four times along.
qcm::character body()
{
    qcm::character c;
    for (int i = 0; i < BONES; i++) {
        qcm::bone_desc b;
        b.name = "Bone" + std::to_string(i);
        b.position = { 0.0f, -static_cast<float>(i), 0.0f };
        b.parent = i - 1;
        c.bones.push_back(b);
    }
    q3d::submesh_desc s;
    s.name = "body";
    q3d::material_desc m;
    m.texture = "skin.tga";
    s.materials.push_back(m);
    std::vector<q3d::vec3> normals;
    for (int r = 0; r < RINGS; r++) {
        const float t = static_cast<float>(r) / (RINGS - 1);
        const float y = t * BONES;
        const float radius = 2.6f - 0.9f * std::sin(3.1415927f * t);
        const float at = std::min(y, BONES - 0.001f);
        const int lower = static_cast<int>(at);
        const float share = at - static_cast<float>(lower);
        for (int k = 0; k <= SEGMENTS; k++) {
            const float a = 6.2831853f * static_cast<float>(k) / SEGMENTS;
            s.vertices.push_back({ radius * std::cos(a), y, radius * std::sin(a) });
            normals.push_back({ std::cos(a), 0.0f, std::sin(a) });
            c.weights.push_back(shared(lower, std::min(lower + 1, BONES - 1), share));
        }
    }
    const uint32_t row = SEGMENTS + 1;
    for (uint32_t r = 0; r + 1 < RINGS; r++)
        for (uint32_t k = 0; k < SEGMENTS; k++) {
            const uint32_t lo = r * row + k, hi = lo + row;
            const float u0 = 2.0f * static_cast<float>(k) / SEGMENTS, u1 = 2.0f * static_cast<float>(k + 1) / SEGMENTS;
            const float v0 = 4.0f * static_cast<float>(r) / (RINGS - 1);
            const float v1 = 4.0f * static_cast<float>(r + 1) / (RINGS - 1);
            q3d::face_desc f1, f2;
            f1.v[0] = lo, f1.v[1] = hi, f1.v[2] = hi + 1;
            f1.u[0] = u0, f1.u[1] = u0, f1.u[2] = u1;
            f1.w[0] = v0, f1.w[1] = v1, f1.w[2] = v1;
            f2.v[0] = lo, f2.v[1] = hi + 1, f2.v[2] = lo + 1;
            f2.u[0] = u0, f2.u[1] = u1, f2.u[2] = u1;
            f2.w[0] = v0, f2.w[1] = v1, f2.w[2] = v0;
            s.faces.push_back(f1);
            s.faces.push_back(f2);
        }
    q3d::finish_submesh(&s);
    s.normals = normals;
    c.submeshes.push_back(s);
    return c;
}

// A two-second cycle: every fourth bone swings one way round z and back, the bones
// between nod round x.
tha::motion_desc sway()
{
    tha::motion_desc m;
    m.start = 0;
    m.end = 9600;
    m.tracks.resize(BONES);
    for (int b = 1; b < BONES; b++) {
        tha::position_key p;
        p.value[1] = p.in[1] = p.out[1] = 1.0f;
        m.tracks[static_cast<size_t>(b)].positions.push_back(p);
    }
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

size_t apart(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b)
{
    return gl_peer::pixels_apart(a, b, 8);
}

// With TARN_BENCH_DUMP naming a folder, a picture is written there as a Targa.
void dump(const char* name, const std::vector<uint32_t>& px)
{
    const char* folder = std::getenv("TARN_BENCH_DUMP");
    if (!folder)
        return;
    tarn::tga_layout t;
    t.width = W;
    t.height = H;
    for (uint32_t p : px) {
        t.data.push_back(static_cast<uint8_t>(p));
        t.data.push_back(static_cast<uint8_t>(p >> 8));
        t.data.push_back(static_cast<uint8_t>(p >> 16));
    }
    q3d::save(std::string(folder) + "/" + name + ".tga", tarn::tga_file(t));
}

} // namespace

int main()
{
    setenv("LP_NUM_THREADS", "0", 1);
    setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    std::string reason;
    if (!gl_peer::open(&reason)) {
        std::printf("no Mesa OpenGL: %s\n", reason.c_str());
        return 1;
    }
    char folder[] = "/tmp/tarn-character-bench-XXXXXX";
    if (!mkdtemp(folder)) {
        std::printf("no scratch folder\n");
        return 1;
    }
    const std::string dir = folder;
    if (!save(dir + "/body.qcm", qcm::write_character(body())) || !save(dir + "/sway.tha", tha::write_motion(sway())) ||
        !save(dir + "/skin.tga", skin_texture())) {
        std::printf("cannot write the character into %s\n", folder);
        return 1;
    }
    file_init(folder, false);
    file_set_root_path_id(file_add_path("", ".tga .qcm .tha", 0));
    bm_init();
    character_system_start();
    gr_direct3d_install();
    gr_init(W, H, 32, GR_DIRECT3D_REQUEST, GR_FULL_SCREEN, nullptr, 0, 0, -1, -1);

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
    std::unique_ptr<g_solid> level(new g_solid);
    g_room* room = new g_room(level.get(), vector(-100, -100, -100), vector(100, 100, 100));
    level->compute_bounds();
    g_light_reset_all();
    g_light_enable();
    g_light_set_dynamic_enabled(true);
    g_light_set_ambient(0.2f, 0.2f, 0.25f);
    const vector warm(8.0f, 14.0f, 10.0f), cold(-9.0f, 6.0f, -4.0f);
    g_light_create_point(&warm, 40.0f, 1.5f, 1.0f, 0.8f, 0.5f, true, 0, 0);
    g_light_create_point(&cold, 30.0f, 1.0f, 0.3f, 0.5f, 1.0f, true, 0, 0);
    const vector centre(0.0f, BONES * 0.5f, 0.0f);

    const vector eye(0.0f, BONES * 0.5f, 17.0f);
    matrix view;
    view.set_from_direction(vector(0.0f, 0.0f, -1.0f));
    std::vector<uint8_t> screen(static_cast<size_t>(W) * H * 4);
    gr_character_params params;
    auto frame = [&] {
        instance->update(1.0f / 30.0f);
        gr_set_draw_color(BACKGROUND >> 16, BACKGROUND >> 8 & 255, BACKGROUND & 255, 255);
        gr_clear_screen();
        gr_setup_view(&view, &eye, 90.0f, true, true);
        g_light_find_relevant_sphere(room, &centre, BONES * 0.6f, true, true);
        gr_direct3d_render_character(instance, instance->base, &zero_vector, &identity_matrix, &params);
        gr_direct3d_batch_flush();
        gr_read_screen(0, 0, W, H, screen.data());
    };
    frame();  // loads the texture
    d3d8_clear_capture();
    d3d8_get_settings().capture = true;
    const uint64_t before = d3d8_pixels_drawn();
    frame();
    const uint64_t pixels = d3d8_pixels_drawn() - before;
    d3d8_get_settings().capture = false;
    const d3d8_capture capture = d3d8_captured();
    d3d8_clear_capture();
    int draws = 0;
    size_t triangles = 0;
    for (const d3d8_captured_call& c : capture.calls)
        if (c.is_draw) {
            draws++;
            triangles += c.indices.size() / 3;
        }
    std::vector<uint32_t> ours(static_cast<size_t>(W) * H);
    for (size_t i = 0; i < ours.size(); i++)
        ours[i] = static_cast<uint32_t>(screen[4 * i + 2] << 16 | screen[4 * i + 1] << 8 | screen[4 * i]);
    std::shared_ptr<gl_peer::prepared_frame> prepared = gl_peer::prepare(capture);
    gl_peer::run(*prepared);
    const std::vector<uint32_t> theirs = gl_peer::read(*prepared);
    dump("character-ours", ours);
    dump("character-peer", theirs);
    size_t covered = 0;
    for (uint32_t p : ours)
        covered += p != BACKGROUND ? 1 : 0;
    std::printf("character: %d vertices, %d triangles, %d bones; %d draws of %zu triangles, %zu pixels covered, %.2f "
                "Mpixels drawn; %zu of %zu pixels apart by more than 8 in a channel\n",
                sub->num_vertices, sub->num_faces, BONES, draws, triangles, covered,
                static_cast<double>(pixels) / 1e6, apart(ours, theirs), ours.size());
    const tarn_bench::pair_result r = tarn_bench::run_pairs(
        "character frame, llvmpipe LP_NUM_THREADS=0", gl_peer::renderer().c_str(), 31, frame, [&] {
            gl_peer::run(*prepared);
            gl_peer::finish();
            gl_peer::read(*prepared);
        });
    std::printf("frames per second: ours %.1f, peer %.1f\n", 1.0 / r.ours_median, 1.0 / r.peer_median);

    prepared.reset();
    qmesh_free_all_handles();
    qmesh_free_everything();
    g_light_reset_all();
    character_system_shutdown();
    gr_shutdown();
    bm_close();
    file_shutdown();
    std::filesystem::remove_all(dir);
    return 0;
}
