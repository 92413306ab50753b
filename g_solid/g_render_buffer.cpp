// The room render buffer's bookkeeping and the display switches the room compile reads.
#include "g_solid/g_internal.h"
#include "g_solid/g_render_api.h"

#include <cstdlib>

// Hands out one allocated block from front to back and remembers which rooms have data in it, so
// that everything can be dropped at once. Pieces are not freed singly: a compile marks the cursor,
// writes behind it, and moves it on or back. Each listed room must stay alive until it is
// forgotten, because a reset writes through the stored pointers.
int32_t g_render_show_portals = 0;
int32_t g_render_show_hidden = 0;
int32_t g_render_room_colours = 0;
int32_t g_render_untextured = 0;
int32_t g_render_lightmaps_only = 0;
int32_t g_render_no_lightmaps = 0;

namespace {
uint8_t* buffer_start = nullptr;
uint8_t* buffer_cursor = nullptr;
uint8_t* buffer_end = nullptr;
g_room* compiled_rooms[G_RENDER_MAX_COMPILED_ROOMS];
int compiled_count = 0;
bool exit_registered = false;
}

int g_render_alloc_buffer(int size)
{
    if (size <= 0)
        return -1;
    // The new block is obtained before the old one is freed, so a failed allocation leaves the
    // current buffer and its compiled rooms usable.
    auto* block = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
    if (!block)
        return -1;
    g_render_reset_rooms();
    std::free(buffer_start);
    buffer_start = buffer_cursor = block;
    buffer_end = block + size;
    compiled_count = 0;
    if (!exit_registered) {
        exit_registered = true;
        std::atexit(g_render_free_buffer);
    }
    return 0;
}

void g_render_free_buffer()
{
    g_render_reset_rooms();
    std::free(buffer_start);
    buffer_start = buffer_cursor = buffer_end = nullptr;
}

// Compiled data lives inside the block, so the rooms' pointers are nulled together with the
// cursor; later takes would otherwise overwrite data still in use.
void g_render_reset_rooms()
{
    buffer_cursor = buffer_start;
    for (int i = 0; i < compiled_count; i++)
        compiled_rooms[i]->compiled = nullptr;
    compiled_count = 0;
}

void g_render_invalidate_rooms()
{
    for (int i = 0; i < compiled_count; i++) {
        g_render_room* r = compiled_rooms[i]->compiled;
        if (r && r->state == 1)
            r->state = 2;
    }
}

void* g_render_buffer_take(int n)
{
    if (!buffer_cursor || n < 0)
        return nullptr;
    // Sizes round up to a multiple of 8: 13 becomes 16, and 16 stays 16.
    size_t aligned = (static_cast<size_t>(n) + 7u) & ~static_cast<size_t>(7u);
    if (aligned > static_cast<size_t>(buffer_end - buffer_cursor))
        return nullptr;
    void* p = buffer_cursor;
    buffer_cursor += aligned;
    return p;
}

uint8_t* g_render_buffer_mark() { return buffer_cursor; }
uint8_t* g_render_buffer_end() { return buffer_end; }

void g_render_buffer_rewind(uint8_t* mark)
{
    // Takes a mark ahead of the cursor as well; the room compile commits its data that way.
    if (mark && mark >= buffer_start && mark <= buffer_end)
        buffer_cursor = mark;
}

bool g_render_note_compiled(g_room* room)
{
    for (int i = 0; i < compiled_count; i++)
        if (compiled_rooms[i] == room)
            return true;
    if (compiled_count >= G_RENDER_MAX_COMPILED_ROOMS)
        return false;
    compiled_rooms[compiled_count++] = room;
    return true;
}

void g_render_forget_room(g_room* room)
{
    for (int i = 0; i < compiled_count; i++) {
        if (compiled_rooms[i] == room) {
            // The last entry fills the hole, so this slot is looked at again.
            compiled_rooms[i] = compiled_rooms[--compiled_count];
            i--;
        }
    }
    room->compiled = nullptr;
}

// Frame state shared with the renderers ---------------------------------------------------

uint64_t g_render_faces_drawn = 0;
g_room* g_render_selected_room = nullptr;
uint8_t g_render_sky = 0;
const matrix* g_render_sky_matrix = nullptr;
vector g_render_sky_origin{ 0, 0, 0 };
vector g_render_offset{ 0, 0, 0 };
uint8_t g_editor_mode = 0;
