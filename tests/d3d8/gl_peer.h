// An independent rasteriser to hold our device against: Mesa's OpenGL (llvmpipe or
// softpipe) through EGL without a window, drawing the same resolved states, texture
// and pre-transformed vertices as one draw of our device. Used by the golden-image
// tests and the fill-rate benchmark.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct d3d8_capture;

namespace gl_peer {

// One draw, resolved to what both sides understand.
struct scene {
    int width = 64, height = 64;
    bool back_buffer_16 = false;  // compare as R5G6B5
    // Texture: 16-bit texels in the device's layout (d3d8 format number), or none.
    int texture_format = 0;  // 0 none, 23 R5G6B5, 25 A1R5G5B5, 26 A4R4G4B4
    int texture_w = 0, texture_h = 0;
    std::vector<uint16_t> texels;
    bool linear = false;
    bool clamp = false;
    // Colour operation of stage 0 over texture and diffuse: 'm' modulate, 't' texture
    // only, 'd' diffuse only, 'a' add, '2' modulate twice, 's' add signed. Alpha:
    // 'm', 't', 'd'.
    char colour_op = 'm';
    char alpha_op = 'm';
    // Blend factors as the device numbers them (D3DBLEND_*), 0 for no blending.
    int src_blend = 0, dst_blend = 0;
    bool depth_test = false, depth_write = false;
    int depth_func = 7;  // D3DCMP_*
    bool alpha_test = false;
    int alpha_ref = 0;
    int alpha_func = 7;  // D3DCMP_*
    bool fog = false;
    uint32_t fog_color = 0;   // 0xAARRGGBB
    uint32_t clear_color = 0;  // 0xAARRGGBB
    // Device vertices, 10 floats each (x, y, z, rhw, diffuse, specular as bits, u0, v0,
    // u1, v1), and triangle-list indices.
    std::vector<float> vertices;
    std::vector<uint16_t> indices;
    // Draw the triangles this many times (the benchmark's replays).
    int repeat = 1;
};

// Opens the peer once: false (and a reason) when EGL or OpenGL are not there.
bool open(std::string* reason);
// The renderer string of the context ("llvmpipe ...", "softpipe").
std::string renderer();
// Read-backs come in the device's 32-bit layout: four bytes a pixel (blue, green,
// red, alpha), rows from the top, into a buffer the caller keeps between frames (it
// is resized only when the frame's size changes), as our device's back buffer is read.
// Draws the scene and reads its pixels back so.
void draw(const scene& s, std::vector<uint8_t>* bgra);
// Draws the scene and answers its pixels as 0xRRGGBB, rows from the top.
std::vector<uint32_t> draw(const scene& s);
// Pixels of the 32-bit layout as 0xRRGGBB.
std::vector<uint32_t> rgb(const std::vector<uint8_t>& bgra);
// Finishes every queued command (for timing).
void finish();

// The same scene on our device (a device of the scene's size is created for each
// call); answers its pixels as 0xRRGGBB.
std::vector<uint32_t> draw_device(const scene& s);

// A frame captured from our device, replayed call by call: every clear and draw with
// its own states, textures (both stages) and vertices. `prepare` uploads the
// textures and converts the vertices; `run` draws the whole frame; `read` reads its
// pixels back in the 32-bit layout.
struct prepared_frame;
std::shared_ptr<prepared_frame> prepare(const d3d8_capture& capture);
void run(prepared_frame& frame);
void read(const prepared_frame& frame, std::vector<uint8_t>* bgra);
// prepare, run and read at once, the pixels as 0xRRGGBB.
std::vector<uint32_t> replay(const d3d8_capture& capture);

// Pixels where any channel of a and b differs by more than `tolerance`.
size_t pixels_apart(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int tolerance);

} // namespace gl_peer
