/*
 * Converts between a level file's bytes and a live solid together with the global lightmap page
 * list. Reading checks the header, loads the pages, then builds the solid from the chunk; writing
 * emits the same order. The take and put functions move pages out of that shared list and back, so
 * one level's pages can be set aside while another is read.
 */
#include "hosts/tarnlevel_file.h"

#include "qsdk/os/byte_stream.h"
#include "qsdk/qfile/qfile.h"

#include <cstring>

namespace {

constexpr char LEVEL_MAGIC[4] = { 'T', 'L', 'V', 'L' };

} // namespace

std::unique_ptr<g_solid> tarnlevel_read_level(const uint8_t* data, size_t size, std::string* why)
{
    // Emptied before the header is checked, so a refused file leaves no pages either. Pages still
    // wanted must be taken out before the call.
    g_lightmap_free_pages();
    byte_reader in(data, size);
    // Read unchecked here: the test below asks failed() first, so a short file never reaches the
    // memcmp.
    const uint8_t* magic = in.span(4);
    int32_t version = in.i32();
    int32_t chunk_size = in.i32();
    // typed streams over memory take an int size: larger files are refused whole
    if (in.failed() || std::memcmp(magic, LEVEL_MAGIC, 4) != 0 || version < 200 || chunk_size < 0 ||
        static_cast<size_t>(chunk_size) > in.remaining() || in.remaining() > 0x7fffffffu) {
        *why = "not a level file";
        return nullptr;
    }
    // Moves the reader past the chunk, leaving the page block: of 100 bytes with a 60-byte chunk,
    // 12 are header and 28 remain.
    const uint8_t* chunk = in.span(static_cast<size_t>(chunk_size));
    // The pages come first: surfaces name them.
    typed_stream pages;
    pages.attach_memory(in.data() + in.position(), static_cast<int>(in.remaining()), "level");
    pages.set_version(version);
    if (g_lightmap_load_pages(&pages) < 0) {
        g_lightmap_free_pages();
        *why = "bad lightmap pages";
        return nullptr;
    }
    typed_stream s;
    s.attach_memory(chunk, chunk_size, "level");
    s.set_version(version);
    std::unique_ptr<g_solid> loaded(g_solid_load(&s, nullptr));
    if (!loaded) {
        g_lightmap_free_pages();
        *why = "bad level geometry";
        return nullptr;
    }
    return loaded;
}

std::vector<uint8_t> tarnlevel_write_level(g_solid* solid, bool no_lightmaps)
{
    std::vector<uint8_t> chunk;
    g_solid_save(&chunk, solid, no_lightmaps);
    byte_writer w;
    w.bytes(LEVEL_MAGIC, 4);
    w.i32(G_SOLID_FILE_VERSION);
    w.i32(static_cast<int32_t>(chunk.size()));
    w.bytes(chunk.data(), chunk.size());
    std::vector<uint8_t> out = w.data();
    if (no_lightmaps) {
        // Reading always loads a page block, so a zero count is written rather than nothing.
        byte_writer none;
        none.i32(0);
        out.insert(out.end(), none.data().begin(), none.data().end());
    } else {
        g_lightmap_save_pages(&out);
    }
    return out;
}

std::vector<g_lightmap_page*> tarnlevel_take_pages()
{
    std::vector<g_lightmap_page*> pages;
    for (int i = 0; i < g_lightmap_pages.size(); i++)
        pages.push_back(g_lightmap_pages.at(i));
    g_lightmap_pages.reset();
    return pages;
}

void tarnlevel_put_pages(const std::vector<g_lightmap_page*>& pages)
{
    for (g_lightmap_page* p : pages) {
        // The size before the push is the page's place: with 3 pages listed, the next gets index
        // 3.
        p->index = g_lightmap_pages.size();
        g_lightmap_pages.push(p);
    }
}
