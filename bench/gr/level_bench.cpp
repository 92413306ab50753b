// Fill rate of a level frame: 20 rooms of about 490 faces each (9,720 faces), joined by
// door portals, drawn by the room renderer at 640 x 480 from a room corner with two
// doors in view, against Mesa's llvmpipe (LP_NUM_THREADS=0) fed the same triangles:
// the frame's room draws are recorded once (the device vertices and indices the room
// renderer hands the device) and replayed to the peer as one draw. Each side's frame
// clears, draws and reads the pixels back; ours walks the portals and builds its
// vertices anew each frame, the peer uploads the recorded ones.
#include "bench/paired.h"
#include "g_solid/g_render_api.h"
#include "g_solid/g_render_pass.h"
#include "g_solid/g_solid.h"
#include "platform/d3d8/d3d8.h"
#include "qsdk/bmpman/bmpman.h"
#include "qsdk/gr/directx/gr_direct3d.h"
#include "qsdk/gr/gr_view.h"
#include "tests/d3d8/gl_peer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int W = 640, H = 480;
constexpr int GRID_X = 5, GRID_Z = 4, SPLIT = 9;

// A room of 10 x 10 x 10 with each wall cut into SPLIT x SPLIT quads facing inwards.
void add_room(g_solid* s, float x0, float z0)
{
    g_face_attributes attr;
    auto* room = new g_room(s, vector(x0, 0, z0), vector(x0 + 10, 10, z0 + 10));
    vector mid(x0 + 5, 5, z0 + 5);
    // Each wall: an origin and two edge vectors of length 10.
    const vector walls[6][3] = { { { x0, 0, z0 }, { 10, 0, 0 }, { 0, 0, 10 } },
                                 { { x0, 10, z0 }, { 10, 0, 0 }, { 0, 0, 10 } },
                                 { { x0, 0, z0 }, { 10, 0, 0 }, { 0, 10, 0 } },
                                 { { x0, 0, z0 + 10 }, { 10, 0, 0 }, { 0, 10, 0 } },
                                 { { x0, 0, z0 }, { 0, 0, 10 }, { 0, 10, 0 } },
                                 { { x0 + 10, 0, z0 }, { 0, 0, 10 }, { 0, 10, 0 } } };
    const float step = 1.0f / SPLIT;
    for (const auto& w : walls)
        for (int i = 0; i < SPLIT; i++)
            for (int j = 0; j < SPLIT; j++) {
                g_face* f = s->add_face(attr);
                const float a[4][2] = { { i * step, j * step },
                                        { (i + 1) * step, j * step },
                                        { (i + 1) * step, (j + 1) * step },
                                        { i * step, (j + 1) * step } };
                for (const auto& c : a) {
                    vector p = w[0] + w[1] * c[0] + w[2] * c[1];
                    f->add_corner(s->find_or_add_vertex(p, nullptr), c[0], c[1], 0, 0);
                }
                f->compute_plane(nullptr);
                if (f->pl.distance(mid) < 0.0f)
                    f->reverse();
                room->add_face(f);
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

std::vector<float> rec_vertices;
std::vector<uint16_t> rec_indices;

void record(const uint8_t* vertices, int vertex_count, const uint8_t* indices, int index_count, int first_vertex)
{
    const size_t base = rec_vertices.size() / 10;
    const size_t at = rec_vertices.size();
    rec_vertices.resize(at + static_cast<size_t>(vertex_count) * 10);
    std::memcpy(&rec_vertices[at], vertices, static_cast<size_t>(vertex_count) * D3D8_VERTEX_SIZE);
    for (int i = 0; i < index_count; i++) {
        uint16_t v;
        std::memcpy(&v, indices + 2 * i, 2);
        rec_indices.push_back(static_cast<uint16_t>(base + v - first_vertex));
    }
}

}  // namespace

int main()
{
    setenv("LP_NUM_THREADS", "0", 1);
    setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    std::string reason;
    if (!gl_peer::open(&reason)) {
        std::printf("no Mesa OpenGL: %s\n", reason.c_str());
        return 1;
    }
    bm_init();
    gr_direct3d_install();
    gr_init(W, H, 32, GR_DIRECT3D_REQUEST, GR_FULL_SCREEN, nullptr, 0, 0, -1, -1);
    if (g_render_alloc_buffer(32 << 20) != 0) {
        std::printf("no render buffer\n");
        return 1;
    }
    g_render_untextured = 1;
    std::unique_ptr<g_solid> s(level());
    int faces = 0;
    for (int i = 0; i < s->rooms.size(); i++)
        for (g_face* f = s->rooms.at(i)->faces.first; f; f = g_room_face_list::next(f))
            faces++;
    // In a corner of the first room, looking across it at its two doors.
    vector eye(1.0f, 3.5f, 1.0f);
    matrix m;
    m.set_from_fvec(vector(1.0f, -0.05f, 1.0f));
    g_room* start = s->rooms.at(0);
    std::vector<uint8_t> screen(static_cast<size_t>(W) * H * 4);
    auto frame = [&] {
        gr_set_draw_color(0x10, 0x20, 0x30, 255);
        gr_clear_screen();
        gr_setup_view(&m, &eye, 90.0f, true, true);
        g_render_level(s.get(), start, 0, nullptr);
        gr_read_screen(0, 0, W, H, screen.data());
    };
    frame();  // compiles the rooms
    gr_direct3d_rooms_observer = record;
    const uint64_t before = d3d8_pixels_drawn();
    frame();
    const uint64_t pixels = d3d8_pixels_drawn() - before;
    gr_direct3d_rooms_observer = nullptr;
    g_room** list;
    int rooms = 0;
    g_render_get_visible_rooms(&list, &rooms);
    if (rec_indices.empty() || rec_vertices.size() / 10 > 65535) {
        std::printf("recorded %zu vertices: not one draw\n", rec_vertices.size() / 10);
        return 1;
    }
    gl_peer::scene peer;
    peer.width = W;
    peer.height = H;
    peer.clear_color = 0xFF102030u;
    peer.colour_op = 'd';
    peer.alpha_op = 'd';
    peer.depth_test = true;
    peer.depth_write = true;
    peer.depth_func = 7;
    peer.vertices = rec_vertices;
    peer.indices = rec_indices;
    // the same picture on both sides, within a step of rounding
    frame();
    std::vector<uint32_t> theirs = gl_peer::draw(peer);
    size_t differ = 0;
    for (size_t i = 0; i < theirs.size(); i++) {
        const uint8_t* o = &screen[4 * i];
        const int ours_rgb[3] = { o[2], o[1], o[0] };
        for (int c = 0; c < 3; c++)
            if (std::abs(ours_rgb[c] - static_cast<int>(theirs[i] >> (16 - 8 * c) & 255)) > 8) {
                differ++;
                break;
            }
    }
    std::printf("level: %d faces in %d rooms, %d rooms drawn, %zu triangles, %.2f Mpixels a frame; %zu of %zu pixels differ by more than 8 in a channel\n",
                faces, s->rooms.size(), rooms, rec_indices.size() / 3, static_cast<double>(pixels) / 1e6, differ,
                theirs.size());
    tarn_bench::run_pairs("level frame fill, llvmpipe LP_NUM_THREADS=0", gl_peer::renderer().c_str(), 15, frame, [&] {
        gl_peer::draw(peer);
        gl_peer::finish();
    });
    g_render_free_buffer();
    gr_shutdown();
    bm_close();
    return 0;
}
