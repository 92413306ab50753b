// The level-geometry chunk and the lightmap page block: round trips through the
// library's writer, older layouts written by the tests' own writer, and bad data.
#include "tests/g_solid/g_test_util.h"

#include "qsdk/bmpman/bmpman.h"
#include "qsdk/gr/gr.h"
#include "qsdk/os/byte_stream.h"
#include "qsdk/qfile/qfile.h"

#include <limits>
#include <memory>

namespace {

using gt::level_fixture;

using file_test = level_fixture;

// The expected bytes come from the same description passed through gt::as_saved, because a load
// and save may change the level: a face without texture, for one, comes back naming
// misc-static.tga.
TEST_F(file_test, newest_layout_saves_back_byte_for_byte)
{
    gt::level_desc d = gt::sample_level();
    std::vector<uint8_t> chunk = gt::write_chunk(d, 200);
    std::unique_ptr<g_solid> s(gt::load_chunk(chunk, 200));
    ASSERT_TRUE(s);
    EXPECT_EQ(gt::save_chunk(s.get()), gt::write_chunk(gt::as_saved(d), 200));

    // What the reader built from it.
    EXPECT_EQ(std::string(s->name), d.name);
    EXPECT_EQ(s->file_word, d.file_word);
    ASSERT_EQ(s->rooms.size(), 4);
    // The three ordinary rooms and the one detail room make up the four of the full list. The
    // split lists hold the same pointers as that list, not copies, as the comparison with
    // rooms.at(2) below requires.
    EXPECT_EQ(s->ordinary_rooms.size(), 3);
    ASSERT_EQ(s->detail_rooms.size(), 1);
    g_room* detail = s->detail_rooms.at(0);
    EXPECT_EQ(detail, s->rooms.at(2));
    EXPECT_FLOAT_EQ(std::fabs(detail->pl.normal.z), 1.0f);  // its largest face's plane
    ASSERT_EQ(s->rooms.at(0)->linked_rooms.size(), 1);
    EXPECT_EQ(s->rooms.at(0)->linked_rooms.at(0), detail);
    EXPECT_EQ(s->rooms.at(0)->lifeless, 0);
    EXPECT_EQ(s->rooms.at(3)->liquid_texture, -1);
    EXPECT_EQ(s->rooms.at(3)->liquid_angle, 90.0f);
    ASSERT_EQ(s->portals.size(), 1);
    EXPECT_EQ(s->rooms.at(0)->portals.size(), 1);
    EXPECT_EQ(s->faces.count, 14);
    EXPECT_EQ(s->rooms.at(0)->faces.count, 6);
    ASSERT_EQ(s->surfaces.size(), 2);
    EXPECT_EQ(s->surfaces.at(0)->state, 1);
    // This compares pointers, so the surface must refer to the very page object held in the global
    // list, not to one of equal content.
    EXPECT_EQ(s->surfaces.at(0)->page, g_lightmap_pages.at(0));
    ASSERT_EQ(s->scroll_groups.size(), 2);
    // The group is looked up by its number, 7, which is no position in the list: there are just
    // two groups.
    EXPECT_EQ(s->find_scroll_group(7)->faces.size(), 4);
    for (int i = 0; i < s->rooms.size(); i++)
        EXPECT_NE(s->rooms.at(i)->tree, nullptr);
    // A face holds a bitmap handle after loading, not the texture index from the chunk, so the
    // check looks the handle up by name.
    EXPECT_EQ(s->rooms.at(0)->faces.first->attr.bitmap, bm_find("stone.tga"));
}

TEST_F(file_test, older_layouts_load_and_save_in_the_newest)
{
    // The edges of every version gate of the chunk.
    const int versions[] = { 48,  49,  62,  63,  65,  66,  74,  75,  76,  77,  78,  79,  82,  83,  85,  86,  88,
                             89,  93,  94,  100, 101, 103, 104, 108, 109, 110, 112, 113, 114, 115, 116, 117, 119,
                             120, 121, 122, 123, 127, 128, 129, 166, 167, 179, 180, 181, 199, 200, 201 };
    gt::level_desc d = gt::sample_level();
    for (int v : versions) {
        SCOPED_TRACE(v);
        // Lightmap pages and room ids are global and outlive a solid, so each version starts by
        // resetting both. The previous pass's solid is already gone here, since its unique_ptr
        // belongs to the loop body, and leaves no surface pointing at a freed page.
        g_lightmap_free_pages();
        g_room_reset_ids();
        std::unique_ptr<g_solid> s(gt::load_chunk(gt::write_chunk(d, v), v));
        ASSERT_TRUE(s);
        // Saving writes layout 200 whatever was read. The expectation therefore goes through
        // gt::at_version first, for what version v could carry, then through gt::as_saved for what
        // a load and save change, and is written as 200.
        EXPECT_EQ(gt::save_chunk(s.get()), gt::write_chunk(gt::as_saved(gt::at_version(d, v)), 200));
    }
}

TEST_F(file_test, every_truncation_is_refused_and_frees_everything)
{
    // One version of the newest layout and two older ones, so that the cuts also fall inside
    // fields laid out differently.
    for (int v : { 200, 120, 100 }) {
        std::vector<uint8_t> chunk = gt::write_chunk(gt::sample_level(), v);
        // The lengths run from 0 to one byte short of the whole; the whole chunk is left out
        // because it loads.
        for (size_t n = 0; n < chunk.size(); n++) {
            std::vector<uint8_t> part(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
            std::unique_ptr<g_solid> s(gt::load_chunk(part, v));
            ASSERT_FALSE(s) << "version " << v << ", " << n << " of " << chunk.size() << " bytes";
            // The load returned null, so the test holds no solid here and the pool count must be
            // back at the fixture's baseline. A partly built solid that was not freed would show
            // up as a higher count.
            ASSERT_EQ(g_pool_in_use(), baseline);
        }
    }
}

TEST_F(file_test, indices_outside_their_tables_are_refused)
{
    // Several values lie just past the valid range: with two textures the indices are 0 and 1, so
    // 2 is refused, and with four rooms 4 is refused. For a face's room -1 is legal and means no
    // room, which is why the lower case uses -2. The lambdas capture nothing and so convert to
    // plain function pointers.
    struct case_ {
        const char* what;
        void (*change)(gt::level_desc*);
    } cases[] = {
        { "texture", [](gt::level_desc* d) { d->faces[0].texture = 2; } },
        { "face room", [](gt::level_desc* d) { d->faces[0].room = 4; } },
        { "face room below -1", [](gt::level_desc* d) { d->faces[0].room = -2; } },
        { "corner vertex", [](gt::level_desc* d) { d->faces[1].corners[2].vertex = 20; } },
        { "negative corner vertex", [](gt::level_desc* d) { d->faces[1].corners[2].vertex = -1; } },
        { "portal number", [](gt::level_desc* d) { d->faces[5].portal = 3; } },
        { "portal room", [](gt::level_desc* d) { d->portals[0].b = 4; } },
        { "link room", [](gt::level_desc* d) { d->rooms[0].links = { 7 }; } },
        { "surface of a face", [](gt::level_desc* d) { d->faces[0].surface = 2; } },
        { "surface rectangle", [](gt::level_desc* d) { d->surfaces[1].x = 120; } },
        { "surface axis", [](gt::level_desc* d) { d->surfaces[1].u_axis = 3; } },
        { "surface room", [](gt::level_desc* d) { d->surfaces[1].room = 4; } },
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh sample for each case keeps one change from hiding or causing the refusal of the
        // next.
        gt::level_desc d = gt::sample_level();
        c.change(&d);
        std::unique_ptr<g_solid> s(gt::load_chunk(gt::write_chunk(d, 200), 200));
        EXPECT_FALSE(s);
        EXPECT_EQ(g_pool_in_use(), baseline);
    }
}

// Positions and boxes that are no finite number are refused with the whole chunk.
TEST_F(file_test, non_finite_coordinates_are_refused)
{
    // NaN needs cases of its own beside the infinities: comparisons such as v < low or v > high
    // are both false for it, so a range test written that way lets it pass.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct case_ {
        const char* what;
        void (*change)(gt::level_desc*, float);
        float value;
    } cases[] = {
        { "vertex x NaN", [](gt::level_desc* d, float v) { d->vertices[3].x = v; }, nan },
        { "vertex y infinite", [](gt::level_desc* d, float v) { d->vertices[0].y = v; }, inf },
        { "vertex z minus infinite", [](gt::level_desc* d, float v) { d->vertices[5].z = v; }, -inf },
        { "room box", [](gt::level_desc* d, float v) { d->rooms[0].max.x = v; }, nan },
        { "portal box", [](gt::level_desc* d, float v) { d->portals[0].min.y = v; }, -inf },
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        gt::level_desc d = gt::sample_level();
        c.change(&d, c.value);
        std::unique_ptr<g_solid> s(gt::load_chunk(gt::write_chunk(d, 200), 200));
        EXPECT_FALSE(s);
        EXPECT_EQ(g_pool_in_use(), baseline);
    }
    // The largest finite coordinate still loads.
    gt::level_desc d = gt::sample_level();
    // This shows that the limit is finiteness and not some size of level. Just the load is
    // checked, not what became of the faces using this vertex.
    d.vertices[3].x = std::numeric_limits<float>::max();
    std::unique_ptr<g_solid> s(gt::load_chunk(gt::write_chunk(d, 200), 200));
    EXPECT_TRUE(s);
}

TEST_F(file_test, negative_and_impossible_counts_are_refused)
{
    // The ten zero bytes that stand before the first count in layout 200. The counts follow
    // directly, so a chunk with zero counts needs no other data.
    auto head = [](byte_writer* w) {
        w->u32(0);
        w->u32(0);
        w->u16(0);
    };
    struct case_ {
        const char* what;
        // Each list ends at the count under test. The zeros before it describe empty sections, so
        // the reader arrives at that count with nothing else to read. The two counts "beyond the
        // data" are positive and pass a test for negative numbers; they fail because no bytes
        // follow them.
        std::vector<int32_t> counts;  // texture, groups, rooms, links, portals, vertices, faces, surfaces
    } cases[] = {
        { "embedded texture count", { -1, -1 } },
        { "scroll groups", { 0, -3 } },
        { "rooms", { 0, 0, -1 } },
        { "links", { 0, 0, 0, -1 } },
        { "portals", { 0, 0, 0, 0, -1 } },
        { "vertices", { 0, 0, 0, 0, 0, -7 } },
        { "vertices beyond the data", { 0, 0, 0, 0, 0, 0x7fffffff } },
        { "faces", { 0, 0, 0, 0, 0, 0, -1 } },
        { "faces beyond the data", { 0, 0, 0, 0, 0, 0, 1000000 } },
        { "surfaces", { 0, 0, 0, 0, 0, 0, 0, -2 } },
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        byte_writer w;
        head(&w);
        for (int32_t n : c.counts)
            w.i32(n);
        std::unique_ptr<g_solid> s(gt::load_chunk(w.data(), 200));
        EXPECT_FALSE(s);
    }
    // The same head with all eight counts zero, 42 bytes in all, is a valid empty level. It shows
    // that the head and the zeros used above are acceptable in themselves.
    byte_writer empty;
    head(&empty);
    for (int i = 0; i < 8; i++)
        empty.i32(0);
    std::unique_ptr<g_solid> s(gt::load_chunk(empty.data(), 200));
    ASSERT_TRUE(s);
    EXPECT_EQ(gt::save_chunk(s.get()), empty.data());
}

// Faces whose plane check fails (two corners, none, or no area) are dropped on reading,
// from the solid and from their rooms; the rest read as written.
TEST_F(file_test, faces_whose_plane_check_fails_are_dropped)
{
    gt::level_desc d = gt::sample_level();
    // The braces zero the fields that are not set below. The texture and surface are -1, meaning
    // none, so that no index check refuses the whole chunk before the plane check can drop this
    // face.
    gt::face_desc two{};
    two.normal = vector(1, 0, 0);
    two.d = -3.0f;
    two.texture = -1;
    two.surface = -1;
    two.id = -1;
    two.flags = 0x100;
    two.room = 0;
    two.corners = { { 0, 0, 0, 0, 0 }, { 1, 1, 0, 0, 0 } };
    // This copy belongs to no room, so it tests removal from the solid's list alone, while the
    // other two also have to leave room 0.
    gt::face_desc none = two;
    none.corners.clear();
    none.room = -1;
    gt::face_desc flat = two;  // three corners on one line
    flat.corners = { { 0, 0, 0, 0, 0 }, { 0, 1, 0, 0, 0 }, { 0, 0, 1, 0, 0 } };
    gt::level_desc bad = d;
    // among the good faces, so that the faces after them must still come through
    bad.faces.insert(bad.faces.begin() + 1, two);
    // Each insert shifts what follows, and begin() is taken anew because an insert can invalidate
    // iterators. The order ends up as good, two, good, none, good, flat, good and so on.
    bad.faces.insert(bad.faces.begin() + 3, none);
    bad.faces.insert(bad.faces.begin() + 5, flat);
    std::unique_ptr<g_solid> s(gt::load_chunk(gt::write_chunk(bad, 200), 200));
    ASSERT_TRUE(s);
    // Seventeen faces were written and fourteen remain. Room 0 was named by two of the dropped
    // ones, so its count would be 8 instead of 6 if they stayed linked there.
    EXPECT_EQ(s->faces.count, 14);
    EXPECT_EQ(s->rooms.at(0)->faces.count, 6);
    EXPECT_EQ(gt::save_chunk(s.get()), gt::write_chunk(gt::as_saved(d), 200));
}

// The all-hidden byte is worked out for detail rooms from the faces read; an
// ordinary room keeps what the room constructor gave it.
TEST_F(file_test, detail_rooms_recompute_their_all_hidden_byte)
{
    // Room 0 is ordinary and room 2 is the detail room. Both get the hidden bit on all their
    // faces, so the different results below come from the kind of room and not from the faces.
    gt::level_desc d = gt::sample_level();
    for (gt::face_desc& f : d.faces)
        if (f.room == 0 || f.room == 2)
            f.flags |= 0x2000;  // hidden
    std::unique_ptr<g_solid> s(gt::load_chunk(gt::write_chunk(d, 200), 200));
    ASSERT_TRUE(s);
    ASSERT_EQ(s->detail_rooms.size(), 1);
    EXPECT_TRUE(s->rooms.at(2)->is_hidden());
    EXPECT_FALSE(s->rooms.at(0)->is_hidden());

    for (gt::face_desc& f : d.faces)
        if (f.room == 2)
            f.flags &= ~0x2000u;
    // The argument is evaluated before reset runs, so the new solid is loaded while the old one
    // still exists, and the old one is deleted afterwards.
    s.reset(gt::load_chunk(gt::write_chunk(d, 200), 200));
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->rooms.at(2)->is_hidden());
}

TEST_F(file_test, saving_without_lightmaps_drops_surfaces_and_their_coordinates)
{
    gt::level_desc d = gt::sample_level();
    std::unique_ptr<g_solid> s(gt::load_chunk(gt::write_chunk(d, 200), 200));
    ASSERT_TRUE(s);
    // The expected level is the sample without surfaces. Its faces must be set to -1 as well, or
    // they would still name entries of an empty table.
    gt::level_desc bare = d;
    bare.surfaces.clear();
    for (gt::face_desc& f : bare.faces)
        f.surface = -1;
    EXPECT_EQ(gt::save_chunk(s.get(), true), gt::write_chunk(gt::as_saved(bare), 200));
}

TEST_F(file_test, only_the_stored_flag_bits_are_written)
{
    std::unique_ptr<g_solid> s(gt::load_chunk(gt::write_chunk(gt::sample_level(), 200), 200));
    ASSERT_TRUE(s);
    // Of the 32 bits set here, 0x2bff survives: bits 0 to 9, bit 11 and bit 13, the last being the
    // hidden bit 0x2000. The result is read after a save and a second load, so it shows what
    // passes through both.
    s->faces.first->attr.flags = 0xffffffffu;
    std::unique_ptr<g_solid> again(gt::load_chunk(gt::save_chunk(s.get()), 200));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->faces.first->attr.flags, 0x2bffu);
}

// The faces of the level read as the missing-texture stand-in are those of its
// description whose texture index is below `below` (and there are some).
void expect_stand_in_below(g_solid* s, const gt::level_desc& d, int below)
{
    int missing = bm_find("misc-static.tga");
    // A fatal assertion returns from this helper but not from the calling test, and it compiles
    // here because the helper returns void.
    ASSERT_GT(missing, 0);
    int count = 0;
    for (g_face* f = s->faces.first; f; f = g_solid_face_list::next(f))
        count += f->attr.bitmap == missing;
    // With below = 0 this counts the faces of negative index, those without texture. With below =
    // 1 it adds the faces that use table entry 0.
    int expected = 0;
    for (const gt::face_desc& f : d.faces)
        expected += f.texture < below;
    // Without this check a sample in which no face qualifies would pass as 0 equal to 0.
    ASSERT_GT(expected, 0);
    EXPECT_EQ(count, expected);
}

// A face without texture reads as the missing-texture stand-in; saved again, the
// stand-in joins the texture table like any other handle above 0 and reads back
// as the same bitmap. A face whose handle is 0 or less is saved without texture.
TEST_F(file_test, a_face_without_texture_reads_as_the_missing_texture_and_saves_it_by_name)
{
    gt::level_desc d = gt::sample_level();
    std::unique_ptr<g_solid> s(gt::load_chunk(gt::write_chunk(d, 200), 200));
    ASSERT_TRUE(s);
    expect_stand_in_below(s.get(), d, 0);
    int missing = bm_find("misc-static.tga");

    // the sample's table is stone, brick; its first face without texture comes after
    // both are used, so the stand-in is entry 2
    gt::level_desc saved = gt::as_saved(d);
    EXPECT_EQ(saved.textures, (std::vector<std::string>{ "stone.tga", "brick.tga", "misc-static.tga" }));
    EXPECT_EQ(gt::save_chunk(s.get()), gt::write_chunk(saved, 200));

    s->faces.first->attr.bitmap = 0;
    std::unique_ptr<g_solid> again(gt::load_chunk(gt::save_chunk(s.get()), 200));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->faces.first->attr.bitmap, missing);
}

// A table entry with an empty name names no bitmap: its faces read as the stand-in,
// as faces without texture do, so the level saves back the same after a load.
TEST_F(file_test, an_empty_texture_name_reads_as_the_missing_texture)
{
    gt::level_desc d = gt::sample_level();
    d.textures[0] = "";
    std::unique_ptr<g_solid> s(gt::load_chunk(gt::write_chunk(d, 200), 200));
    ASSERT_TRUE(s);
    expect_stand_in_below(s.get(), d, 1);
    std::vector<uint8_t> first = gt::save_chunk(s.get());
    std::unique_ptr<g_solid> again(gt::load_chunk(first, 200));
    ASSERT_TRUE(again);
    EXPECT_EQ(gt::save_chunk(again.get()), first);
}

TEST_F(file_test, long_names_keep_what_their_fields_hold)
{
    gt::level_desc d = gt::sample_level();
    // Of 70 characters 63 are kept, and of the room's 40 there are 31. Too long a name is cut, not
    // refused, and the reader must still consume the rest of it, or the fields after it would be
    // read from the wrong place.
    d.name = std::string(70, 'a');
    d.rooms[1].name = std::string(40, 'b');
    std::unique_ptr<g_solid> s(gt::load_chunk(gt::write_chunk(d, 200), 200));
    ASSERT_TRUE(s);
    EXPECT_EQ(std::string(s->name), std::string(63, 'a'));
    EXPECT_EQ(std::string(s->rooms.at(1)->name), std::string(31, 'b'));
}

TEST_F(file_test, embedded_textures_are_loaded_by_name_and_their_pixels_skipped)
{
    gt::level_desc d = gt::sample_level();
    d.embedded = true;
    std::unique_ptr<g_solid> s(gt::load_chunk(gt::write_chunk(d, 200), 200));
    ASSERT_TRUE(s);
    // Saving writes plain names even when the textures came embedded, so the expectation clears
    // the flag. The bytes match only if the reader skipped exactly the pixel data, since the rooms
    // and faces follow it in the chunk.
    d.embedded = false;
    EXPECT_EQ(gt::save_chunk(s.get()), gt::write_chunk(gt::as_saved(d), 200));
}

TEST_F(file_test, a_target_solid_takes_the_surfaces_and_keeps_its_faces)
{
    gt::level_desc d = gt::sample_level();
    gt::level_desc bare = d;
    bare.surfaces.clear();
    for (gt::face_desc& f : bare.faces)
        f.surface = -1;
    std::unique_ptr<g_solid> target(gt::load_chunk(gt::write_chunk(bare, 200), 200));
    ASSERT_TRUE(target);
    g_face* first = target->faces.first;
    // The result stays a raw pointer because on success it is the target itself, which the
    // unique_ptr above already owns. A second owner would delete it twice.
    g_solid* got = gt::load_chunk(gt::write_chunk(d, 200), 200, target.get());
    ASSERT_EQ(got, target.get());
    // The same first pointer and the same count show that the faces were kept, not replaced by
    // equal ones from the chunk.
    EXPECT_EQ(target->faces.first, first);
    EXPECT_EQ(target->faces.count, 14);
    EXPECT_EQ(target->surfaces.size(), 2);
    // A truncated chunk leaves the target as it was.
    std::vector<uint8_t> chunk = gt::write_chunk(d, 200);
    // Just the last three bytes are missing, so nearly everything reads well before the failure.
    // The surfaces read by then must not have reached the target, which keeps its earlier two.
    chunk.resize(chunk.size() - 3);
    EXPECT_EQ(gt::load_chunk(chunk, 200, target.get()), nullptr);
    EXPECT_EQ(target->surfaces.size(), 2);
}

// Lightmap pages ------------------------------------------------------------------------

std::vector<uint8_t> page_block(int version, const std::vector<std::pair<int, int>>& sizes)
{
    byte_writer w;
    w.i32(static_cast<int32_t>(sizes.size()));
    // The counter runs on across pages, so that mixed-up pages would show. For sizes 4x3 and 2x5
    // the second page starts at k = 12 with the bytes 12, 36, 84, and the block is 4 + (8 + 36) +
    // (8 + 30) = 86 bytes long.
    int k = 0;
    for (auto [pw, ph] : sizes) {
        w.i32(pw);
        w.i32(ph);
        for (int i = 0; i < pw * ph; i++, k++) {
            if (version < 128) {
                w.u16(static_cast<uint16_t>(k * 977));
            } else {
                w.u8(static_cast<uint8_t>(k));
                w.u8(static_cast<uint8_t>(k * 3));
                w.u8(static_cast<uint8_t>(k * 7));
            }
        }
    }
    return w.data();
}

int load_pages(const std::vector<uint8_t>& bytes, int version)
{
    typed_stream ts;
    ts.attach_memory(bytes.data(), static_cast<int>(bytes.size()), "pages");
    // The version must be set before loading, since it decides the texel size: two bytes below
    // 128, three from 128 on. The loader returns the number of pages, or -1 when it refuses the
    // block.
    ts.set_version(version);
    return g_lightmap_load_pages(&ts);
}

TEST_F(file_test, pages_of_three_bytes_save_back_byte_for_byte)
{
    // A front end without back end draws the doubling mode, so texels stay as read.
    int was = gr_display.mode;
    gr_display.mode = GR_NO_BACKEND;
    std::vector<uint8_t> block = page_block(128, { { 4, 3 }, { 2, 5 } });
    ASSERT_EQ(load_pages(block, 128), 2);
    // Texels are doubled while loading, so the mode can go back before the save, which writes them
    // as they are held.
    gr_display.mode = was;
    ASSERT_EQ(g_lightmap_pages.size(), 2);
    EXPECT_EQ(g_lightmap_pages.at(1)->width, 2);
    EXPECT_EQ(g_lightmap_pages.at(1)->mask, nullptr);
    std::vector<uint8_t> out;
    g_lightmap_save_pages(&out);
    EXPECT_EQ(out, block);
}

TEST_F(file_test, pages_of_sixteen_bit_texels_are_widened_and_doubled_without_the_mode)
{
    byte_writer w;
    w.i32(1);
    w.i32(2);
    w.i32(1);
    w.u16(0x0000);
    // Five bits for each colour, with red highest: 11111 00000 11111.
    w.u16(0x7c1f);  // red 31, green 0, blue 31
    // The doubling depends on this global mode, so the expected values hold only if no other test
    // left it changed.
    ASSERT_EQ(gr_display.mode, GR_NONE);
    ASSERT_EQ(load_pages(w.data(), 127), 1);
    const uint8_t* t = g_lightmap_pages.at(0)->texels;
    // 7 and 255 widened, then 2c + 1 capped at 255.
    EXPECT_EQ(std::vector<uint8_t>(t, t + 6), (std::vector<uint8_t>{ 15, 15, 15, 255, 15, 255 }));
}

TEST_F(file_test, truncated_or_impossible_page_blocks_add_no_page)
{
    std::vector<uint8_t> block = page_block(128, { { 4, 3 }, { 2, 5 } });
    // In the 86-byte block the first page is complete once n reaches 48, which is 4 + 8 + 36. The
    // page list must still stay empty from there on, so a page may join it only when the whole
    // block has been read.
    for (size_t n = 0; n + 1 < block.size(); n++) {
        std::vector<uint8_t> part(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_EQ(load_pages(part, 128), -1) << n;
        ASSERT_EQ(g_lightmap_pages.size(), 0) << n;
    }
    // A page of 0 by 4 needs no texels, so its block is complete and just the size check can
    // refuse it. The last pair keeps each side within 65535, but the area is 4294836225, more than
    // a signed 32-bit integer holds; its low 32 bits would read as -131071.
    for (auto [pw, ph] : { std::pair{ 0, 4 }, std::pair{ -1, 4 }, std::pair{ 65536, 1 }, std::pair{ 65535, 65535 } }) {
        byte_writer w;
        w.i32(1);
        w.i32(pw);
        w.i32(ph);
        EXPECT_EQ(load_pages(w.data(), 128), -1);
        EXPECT_EQ(g_lightmap_pages.size(), 0);
    }
}

}  // namespace
