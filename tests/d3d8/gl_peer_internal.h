// Shared between the peer's single-draw scenes and its frame replay.
#pragma once

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace gl_peer {

// The device's blend factor (D3DBLEND_*) in OpenGL's terms.
GLenum blend_factor(int f);
// Binds the peer's framebuffer of this size (made anew when the size changes), its
// rows counted from the top.
void targets(int w, int h, bool sixteen);
// Device screen coordinates (pixel centres on integers, y down, depth = z) as the
// peer's projection. The peer leaves out a pixel centre that lies on a top edge,
// where the device takes it in: with `top_edges` the vertices move up by one step of
// the peer's 1/256-pixel grid so that such centres lie inside (and a texel boundary
// met exactly may fall the other way).
void project(int w, int h, bool top_edges);
// Device vertices (40 bytes each) in the peer's terms: clip position (x, y, z, 1) /
// rhw, colour as r, g, b, a bytes, fog coordinate (1 - fog factor) and both texture
// coordinate sets, written over what `into` held.
struct vertex_arrays {
    std::vector<float> pos, fog, tex0, tex1;
    std::vector<uint8_t> rgba;
};
void convert(const uint8_t* vertices, size_t n, vertex_arrays* into);
// The bound framebuffer's pixels in the 32-bit layout, the top row first.
void read_target(int w, int h, std::vector<uint8_t>* bgra);

} // namespace gl_peer
