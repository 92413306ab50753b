// tarnlevel's level file: "TLVL", i32 version (200 or more), i32 chunk size, the
// level-geometry chunk of that size, then the lightmap page block. The container is
// the host's own; the chunk and the page block are the level geometry's formats.
#pragma once

#include "g_solid/g_solid.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Reads a whole level file: the pages join the global page list (emptied first), the
// solid is made from the chunk. Null with `why` ("not a level file", "bad lightmap
// pages", "bad level geometry") when the bytes are refused; the page list is then
// empty.
std::unique_ptr<g_solid> tarnlevel_read_level(const uint8_t* data, size_t size, std::string* why);
// The level file of a solid and the global page list, in the newest layout. Without
// lightmaps the page block is empty (count 0): no surface names a page.
std::vector<uint8_t> tarnlevel_write_level(g_solid* solid, bool no_lightmaps);

// Takes every page out of the global page list (which is then empty) and answers
// them in order; the caller owns them until it puts them back.
std::vector<g_lightmap_page*> tarnlevel_take_pages();
// Appends pages to the global page list in order, numbering them by their places.
void tarnlevel_put_pages(const std::vector<g_lightmap_page*>& pages);
