/*
 * Sets up and takes down the renderer for tests and builds what they draw. Control runs from
 * start, through look and the test's own drawing, to stop, which closes in reverse order what
 * start opened; the state they share lives in the libraries, not here. The solid builders return
 * objects made with new, which the caller then holds, while make_cube fills a structure the caller
 * already has. Pictures and mesh files go through standard streams with plain paths, so they do
 * not depend on the file system that start indexes.
 */
#include "tests/gr/gr_scene.h"

#include "g_solid/g_solid.h"
#include "platform/d3d8/d3d8.h"
#include "platform/win32/win32_path.h"
#include "qsdk/bmpman/bmpman.h"
#include "qsdk/geom/lod_mesh.h"
#include "qsdk/geom/mesh_bytes.h"
#include "qsdk/geom/mesh_format.h"
#include "qsdk/gr/directx/gr_direct3d.h"
#include "qsdk/gr/gr_view.h"
#include "qsdk/qfile/qfile.h"
#include "tests/support/tga_writer.h"

#include <fstream>
#include <iterator>

namespace gr_scene {

int start(int w, int h, const char* extensions, const char* settings, const char* folder)
{
    char cwd[1024];
    if (!folder) {
        if (!_getcwd(cwd, sizeof cwd))
            return -1;
        folder = cwd;
    }
    file_init(folder, false);
    const int root = file_add_path("", extensions, 0);
    file_set_root_path_id(root);
    bm_init();
    // Reset first, then read the text, so nothing set by an earlier test mixes with this one. Both
    // come before gr_init, which starts the device with these settings in place.
    d3d8_reset_settings();
    if (settings && !d3d8_settings_from_text(&d3d8_get_settings(), settings))
        return -1;
    gr_direct3d_install();
    gr_init(w, h, 32, GR_DIRECT3D_REQUEST, GR_FULL_SCREEN, nullptr, 0, 0, -1, -1);
    return root;
}

void stop()
{
    gr_shutdown();
    bm_close();
    file_shutdown();
    d3d8_reset_settings();
}

void look(const vector& eye, const vector& forward)
{
    matrix m;
    m.set_from_direction(forward);
    // Shifts bind tighter than &, so 0x102030 splits into 16, 32 and 48. The colour must be set
    // before the clear that uses it.
    gr_set_draw_color(BACKGROUND >> 16, BACKGROUND >> 8 & 255, BACKGROUND & 255, 255);
    gr_clear_screen();
    gr_setup_view(&m, &eye, 90.0f, true, true);
}

void add_box_room(g_solid* s, const vector& lo, const vector& hi)
{
    g_face_attributes attr;
    // Each row walks round the edge of one side; bits 0, 1 and 2 of a corner number choose hi over
    // lo in x, y and z, so corner 5 is (hi.x, lo.y, hi.z). The rows do not all wind the same way.
    static const int sides[6][4] = { { 0, 1, 3, 2 }, { 4, 5, 7, 6 }, { 0, 1, 5, 4 },
                                     { 2, 3, 7, 6 }, { 0, 2, 6, 4 }, { 1, 3, 7, 5 } };
    auto* room = new g_room(s, lo, hi);
    vector c[8];
    for (int i = 0; i < 8; i++)
        c[i] = vector(i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z);
    const vector mid((lo.x + hi.x) * 0.5f, (lo.y + hi.y) * 0.5f, (lo.z + hi.z) * 0.5f);
    for (const auto& side : sides) {
        g_face* f = s->add_face(attr);
        for (int i = 0; i < 4; i++) {
            const vector p = c[side[i]];
            f->add_corner(s->find_or_add_vertex(p, nullptr), p.x * 0.1f, p.z * 0.1f, 0, 0);
        }
        // The room's middle must lie on the positive side of every wall. The table's winding does
        // not ensure that, so a face whose plane puts the middle at a negative distance is turned
        // round.
        f->compute_plane(nullptr);
        if (f->pl.distance(mid) < 0.0f)
            f->reverse();
        room->add_face(f);
    }
    room->rebuild_tree();
}

g_solid* open_room(float half)
{
    auto* s = new g_solid;
    // The pointer is not kept: the constructor is handed the solid, and the room is reached
    // through its rooms.
    new g_room(s, vector(-half, -half, -half), vector(half, half, half));
    s->compute_bounds();
    return s;
}

g_solid* box_rooms(int n)
{
    auto* s = new g_solid;
    for (int r = 0; r < n; r++) {
        // Room 2 spans x from 20 to 30. Neighbours meet at a shared x, and each has its own wall
        // there.
        const float x0 = static_cast<float>(r) * 10.0f;
        add_box_room(s, vector(x0, 0, 0), vector(x0 + 10.0f, 10, 10));
    }
    s->compute_bounds();
    return s;
}

void make_cube(gr_fx_box* box, float half)
{
    for (int i = 0; i < 8; i++)
        box->corners[i].set(i & 1 ? half : -half, i & 2 ? half : -half, i & 4 ? half : -half);
    // Nothing turns a side round later, so the rows themselves wind alike: the cross product of
    // the first two edges points to the middle. Row 0 goes along +x, then +y, which gives +z from
    // the side at -half.
    static const int sides[6][4] = { { 0, 1, 3, 2 }, { 4, 6, 7, 5 }, { 0, 4, 5, 1 },
                                     { 2, 3, 7, 6 }, { 0, 2, 6, 4 }, { 1, 5, 7, 3 } };
    for (int s = 0; s < 6; s++) {
        const int* q = sides[s];
        // Side s fills triangles 2s and 2s + 1, both holding the diagonal from q[0] to q[2]; side
        // 5 fills 10 and 11.
        box->triangles[2 * s][0] = { q[0], 0, 0 };
        box->triangles[2 * s][1] = { q[1], 1, 0 };
        box->triangles[2 * s][2] = { q[2], 1, 1 };
        box->triangles[2 * s + 1][0] = { q[0], 0, 0 };
        box->triangles[2 * s + 1][1] = { q[2], 1, 1 };
        box->triangles[2 * s + 1][2] = { q[3], 0, 1 };
    }
}

bool save_picture(const std::string& path, const std::vector<uint32_t>& px, int w, int h)
{
    tarn::tga_layout t;
    t.width = static_cast<uint16_t>(w);
    t.height = static_cast<uint16_t>(h);
    for (uint32_t p : px) {
        // Targa pixels are stored blue, green, red, so 0x102030 becomes the bytes 48, 32, 16.
        t.data.push_back(static_cast<uint8_t>(p));
        t.data.push_back(static_cast<uint8_t>(p >> 8));
        t.data.push_back(static_cast<uint8_t>(p >> 16));
    }
    const std::vector<uint8_t> bytes = tarn::tga_file(t);
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in its failed state, so this test reports that too.
    return static_cast<bool>(file);
}

lod_mesh* read_render_block(const std::string& path, uint32_t magic)
{
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    mesh_byte_reader in(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (in.u32() != magic)
        return nullptr;
    in.u32();
    in.skip(4 * MESH_NUM_COUNTS);
    while (!in.failed() && in.remaining() >= 8) {
        const uint32_t id = in.u32();
        const uint32_t length = in.u32();
        // The length comes from the file, so it is checked against what is left before it sizes a
        // reader or a skip.
        if (id == MESH_ID_END || length > in.remaining())
            return nullptr;
        if (id == MESH_ID_SUBM) {
            // The reader's position is already past the id and length, so this second reader
            // covers just the section's body.
            mesh_byte_reader section(reinterpret_cast<const uint8_t*>(bytes.data()) + in.position(), length);
            section.skip(2 * MESH_NAME_SIZE);
            return lod_mesh_read(section);
        }
        in.skip(length);
    }
    return nullptr;
}

q3d::submesh_desc grid_submesh(int cells, int rows, const char* texture)
{
    q3d::submesh_desc s;
    s.name = "grid";
    q3d::material_desc m;
    m.texture = texture;
    m.flags = 1;
    s.materials.push_back(m);
    for (int y = 0; y <= rows; y++) {
        for (int x = 0; x <= cells; x++) {
            // There is one more vertex than squares each way, and the float factor keeps the
            // division from truncating: with 4 cells, x = 1 gives -0.5. Both counts must be at
            // least 1.
            s.vertices.push_back({ -1.0f + 2.0f * x / cells, -1.0f + 2.0f * y / rows, 0.0f });
            s.normals.push_back({ 0.0f, 0.0f, -1.0f });
        }
    }
    // Must match the row-by-row order of the pushes above: with 2 cells a row holds 3 vertices, so
    // at(1, 1) is 4.
    auto at = [cells](int x, int y) { return static_cast<uint32_t>(y * (cells + 1) + x); };
    for (int y = 0; y < rows; y++) {
        for (int x = 0; x < cells; x++) {
            const uint32_t quad[2][3] = { { at(x, y), at(x + 1, y), at(x + 1, y + 1) },
                                          { at(x, y), at(x + 1, y + 1), at(x, y + 1) } };
            for (const auto& tri : quad) {
                q3d::face_desc f;
                for (int k = 0; k < 3; k++) {
                    // One normal was pushed with each vertex, so the same index serves both lists.
                    f.v[k] = f.n[k] = tri[k];
                    f.u[k] = s.vertices[tri[k]].x * 0.5f + 0.5f;
                    f.w[k] = s.vertices[tri[k]].y * 0.5f + 0.5f;
                }
                s.faces.push_back(f);
            }
        }
    }
    // Covers the corners, which lie about 1.414 from the origin.
    s.radius = 1.5f;
    s.box_min = { -1.0f, -1.0f, 0.0f };
    s.box_max = { 1.0f, 1.0f, 0.0f };
    return s;
}

} // namespace gr_scene
