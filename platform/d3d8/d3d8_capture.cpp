// The frame capture: each clear and draw of the live device kept with its states, a
// snapshot of the textures it sampled and the vertices and indices it read, so that
// another rasteriser can replay the frame call by call.
#include "platform/d3d8/d3d8_internal.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

namespace {

// Filled by the clear and draw hooks below and emptied by d3d8_clear_capture. A captured draw
// names its textures by their index in the textures list, so entries must not be reordered or
// removed one at a time.
d3d8_capture g_capture;
uint64_t g_generation = 0;
// Texture snapshots already taken, by the level surfaces and their generations.
std::map<std::vector<std::pair<const IDirect3DSurface8*, uint64_t>>, int> g_snapshots;

// Runs for every captured call and overwrites the last values, so after a reset to another size
// the capture reports the newest target, not the one its first calls used.
void note_target(const d3d8_device_state* s)
{
    g_capture.width = s->width;
    g_capture.height = s->height;
    g_capture.back_buffer_format = s->back_buffer ? s->back_buffer->format : D3DFMT_UNKNOWN;
}

// Returns the index of a copy of all levels, or -1 for an empty stage. A texture drawn many times
// without a lock is copied once; locking a level changes its generation, so the next draw misses
// the map and takes a fresh copy.
int snapshot(const IDirect3DTexture8* texture)
{
    if (!texture || texture->levels.empty())
        return -1;
    std::vector<std::pair<const IDirect3DSurface8*, uint64_t>> key;
    for (const IDirect3DSurface8* level : texture->levels)
        key.emplace_back(level, level->generation);
    auto found = g_snapshots.find(key);
    if (found != g_snapshots.end())
        return found->second;
    d3d8_captured_texture t;
    t.format = texture->levels[0]->format;
    const size_t bytes = static_cast<size_t>(d3d8_format_bytes(t.format));
    for (const IDirect3DSurface8* level : texture->levels) {
        t.widths.push_back(level->width);
        t.heights.push_back(level->height);
        // Rows are packed without the surface pitch, so a replayer steps by width times the bytes
        // of a pixel.
        const size_t row = level->width * bytes;
        std::vector<uint8_t> packed(row * level->height);
        for (uint32_t y = 0; y < level->height; y++)
            std::memcpy(&packed[y * row], &level->pixels[y * static_cast<size_t>(level->pitch)], row);
        t.levels.push_back(std::move(packed));
    }
    g_capture.textures.push_back(std::move(t));
    const int index = static_cast<int>(g_capture.textures.size()) - 1;
    g_snapshots.emplace(std::move(key), index);
    return index;
}

} // namespace

// The increment comes first, so the first value handed out is 1. Each new surface and each lock
// takes a number of its own, which keeps a surface allocated at a freed address from matching an
// old snapshot.
uint64_t d3d8_next_generation()
{
    return ++g_generation;
}

void d3d8_capture_clear(const d3d8_device_state* s, const std::vector<D3DRECT>& rects, uint32_t flags,
                        D3DCOLOR color, float z)
{
    note_target(s);
    d3d8_captured_call c;
    c.rects = rects;
    c.clear_flags = flags;
    c.clear_color = color;
    c.clear_z = z;
    c.viewport = s->viewport;
    g_capture.calls.push_back(std::move(c));
}

void d3d8_capture_draw(const d3d8_device_state* s, D3DPRIMITIVETYPE type, uint32_t min_index, uint32_t num_vertices,
                       uint32_t start_index, uint32_t primitive_count)
{
    note_target(s);
    d3d8_captured_call c;
    c.is_draw = true;
    c.type = type;
    std::memcpy(c.render_states, s->render_states, sizeof c.render_states);
    std::memcpy(c.stage_states, s->stage_states, sizeof c.stage_states);
    for (int i = 0; i < D3D8_MAX_STAGES; i++)
        c.textures[i] = snapshot(s->textures[i]);
    c.viewport = s->viewport;
    // The call was checked: every index lies in [min_index, min_index + num_vertices)
    // and inside the vertex buffer.
    const size_t first = static_cast<size_t>(min_index) * D3D8_VERTEX_SIZE;
    const size_t available = s->stream->bytes.size() > first ? s->stream->bytes.size() - first : 0;
    // The caller checks the indices, not that num_vertices fits the buffer. With min_index 10,
    // num_vertices 20 and 16 vertices in the buffer, 6 are copied.
    const size_t length = std::min(static_cast<size_t>(num_vertices) * D3D8_VERTEX_SIZE, available);
    c.vertices.assign(s->stream->bytes.begin() + static_cast<std::ptrdiff_t>(first),
                      s->stream->bytes.begin() + static_cast<std::ptrdiff_t>(first + length));
    const uint32_t per = type == D3DPT_LINELIST ? 2 : 3;
    const uint8_t* ib = s->indices->bytes.data();
    for (uint64_t i = start_index; i < start_index + static_cast<uint64_t>(primitive_count) * per; i++) {
        const uint32_t index = static_cast<uint32_t>(ib[2 * i] | ib[2 * i + 1] << 8) + s->base_vertex;
        // Indices are made relative to the first copied vertex: a stored 261 with base vertex 100
        // and min_index 300 becomes 61.
        c.indices.push_back(index - min_index);
    }
    g_capture.calls.push_back(std::move(c));
}

const d3d8_capture& d3d8_captured()
{
    return g_capture;
}

// Both are emptied together, because the map holds indices into the textures list.
void d3d8_clear_capture()
{
    g_capture = d3d8_capture{};
    g_snapshots.clear();
}
