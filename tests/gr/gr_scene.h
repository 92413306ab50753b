// Scenes for the renderer's tests and benchmarks: the renderer started on the software
// device over a folder and shut down again, a view cleared and set up, rooms of boxes,
// a cube of an effect box, pictures written as Targa files and the render block of a
// converted mesh.
//
//     ASSERT_GE(gr_scene::start(W, H), 0);   // over the current folder
//     gr_scene::look(eye, forward);
//     ... draw ...
//     gr_scene::stop();
#pragma once

#include "qsdk/math/vector.h"
#include "tests/support/q3d_writer.h"

#include <cstdint>
#include <string>
#include <vector>

struct g_solid;
struct gr_fx_box;
struct lod_mesh;

namespace gr_scene {

// The colour a view is cleared to.
constexpr uint32_t BACKGROUND = 0x102030;

// Starts the file system over `folder` (the current folder when null) with the files
// of the extensions (".tga .qcm") indexed, the bitmaps, and the renderer on the
// software device at w x h, its settings reset and then changed by `settings` (the
// text the device reads, when not null). Answers the root path's id, -1 when the
// folder is unknown or the settings do not read.
int start(int w, int h, const char* extensions = ".tga", const char* settings = nullptr, const char* folder = nullptr);

// Shuts down what start started and resets the device's settings.
void stop();

// Clears the screen to BACKGROUND and sets up a view from `eye` along `forward` with a
// field of view of 90 degrees.
void look(const vector& eye, const vector& forward);

// A room from `lo` to `hi`, its six walls facing inwards, the texture repeating every
// 10 units of x and z.
void add_box_room(g_solid* s, const vector& lo, const vector& hi);

// A level of one empty room reaching `half` from the origin along each axis (a place
// for the lights' cache of things drawn in it): rooms.at(0).
g_solid* open_room(float half);

// `n` rooms of 10 x 10 x 10 in a row along x from the origin.
g_solid* box_rooms(int n);

// A box element's corners, a cube reaching `half` from its middle along each axis,
// and its triangles: each side two, the bitmap once across it.
void make_cube(gr_fx_box* box, float half);

// Writes a picture of w x h pixels (0xRRGGBB, rows from the top) as a Targa; false
// when it cannot be written.
bool save_picture(const std::string& path, const std::vector<uint32_t>& px, int w, int h);

// The first render block of a converted mesh or character whose file starts with
// `magic` (MESH_ID_TH3D, MESH_ID_THCM); null when it does not read. Freed with
// lod_mesh_free.
lod_mesh* read_render_block(const std::string& path, uint32_t magic);

// A flat grid of cells x rows squares (two faces each) in the z = 0 plane over
// [-1, 1] x [-1, 1], its normals along -z, the texture once across it in one
// two-sided material.
q3d::submesh_desc grid_submesh(int cells, int rows, const char* texture);

} // namespace gr_scene
