// Solids drawn face by face on the software device: a room around the eye covers the
// screen, faces beyond a view plane are neither drawn nor counted, the debug colour
// switches give their colours, a list of faces leaves no drawn mark behind, and a
// lightmapped face is drawn once plus once per dynamic light that reaches it (at most
// four, a light as far in front as its radius reaching nothing).
#include "g_solid/g_light.h"
#include "g_solid/g_render_api.h"
#include "g_solid/g_render_pass.h"
#include "g_solid/g_solid.h"
#include "platform/d3d8/d3d8.h"
#include "qsdk/bmpman/bmpman.h"
#include "qsdk/gr/directx/gr_direct3d.h"
#include "tests/gr/gr_scene.h"
#include "tests/support/tarn_test.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int W = 64, H = 48;
using gr_scene::BACKGROUND;
using gr_scene::look;

class faces_view : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_.enter();
        ASSERT_GE(gr_scene::start(W, H), 0);
        g_render_faces_drawn = 0;
    }
    void TearDown() override
    {
        g_render_room_colours = 0;
        g_render_untextured = 0;
        g_editor_mode = 0;
        gr_scene::stop();
    }
    std::vector<uint32_t> screen()
    {
        gr_direct3d_batch_flush();
        std::vector<uint8_t> raw(W * H * 4);
        EXPECT_EQ(gr_read_screen(0, 0, W, H, raw.data()), BM_FORMAT_32BIT);
        std::vector<uint32_t> out(W * H);
        for (int i = 0; i < W * H; i++)
            out[i] = static_cast<uint32_t>(raw[4 * i + 2] << 16 | raw[4 * i + 1] << 8 | raw[4 * i]);
        return out;
    }
    static int draws()
    {
        int n = 0;
        for (const std::string& line : d3d8_call_log())
            n += line.rfind("DrawIndexedPrimitive", 0) == 0 ? 1 : 0;
        return n;
    }
    tarn::scratch_dir dir_;
};

TEST_F(faces_view, RoomAroundTheEyeCoversTheScreenAndOnlyFacesInViewCount)
{
    std::unique_ptr<g_solid> s(gr_scene::box_rooms(1));
    look(vector(5, 5, 1), vector(0, 0, 1));
    gr_direct3d_render_solid(s.get(), nullptr, nullptr, false);
    int uncovered = 0;
    std::vector<uint32_t> px = screen();
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            uncovered += px[static_cast<size_t>(y) * W + x] == BACKGROUND ? 1 : 0;
    EXPECT_EQ(uncovered, 0);
    // Near the back wall looking at +z: the far wall and the four side walls are drawn;
    // the wall behind the eye lies beyond the near plane and is not counted.
    EXPECT_EQ(g_render_faces_drawn, 5u);
    int marked = 0;
    for (g_face* f = s->faces.first; f; f = g_solid_face_list::next(f))
        marked += (f->attr.flags & G_FACE_DRAWN_MARK) ? 1 : 0;
    EXPECT_EQ(marked, 5);
}

TEST_F(faces_view, DebugColoursOfRoomsAndGreyFaces)
{
    std::unique_ptr<g_solid> s(gr_scene::box_rooms(1));
    g_room* room = s->rooms.at(0);
    const size_t centre = static_cast<size_t>(H / 2) * W + W / 2;
    struct row {
        int id;
        uint32_t colour;
    };
    const row rows[] = { { 0, 0x303030 }, { 1, 0x2B0000 }, { 73, 0x430000 }, { 2, 0x005600 } };
    g_render_room_colours = 1;
    for (const row& r : rows) {
        room->id = r.id;
        look(vector(5, 5, 5), vector(0, 0, 1));
        gr_direct3d_render_solid(s.get(), nullptr, nullptr, false);
        EXPECT_EQ(screen()[centre], r.colour) << r.id;
    }
    g_render_room_colours = 0;
    // Grey: (127, 127, 127) at alpha 63 blended over the background.
    g_render_untextured = 1;
    look(vector(5, 5, 5), vector(0, 0, 1));
    gr_direct3d_render_solid(s.get(), nullptr, nullptr, false);
    uint32_t p = screen()[centre];
    auto blend = [](int fg, int bg) { return (fg * 63 + bg * (255 - 63)) / 255; };
    EXPECT_NEAR(static_cast<int>(p >> 16 & 0xFF), blend(127, 0x10), 2);
    EXPECT_NEAR(static_cast<int>(p & 0xFF), blend(127, 0x30), 2);
}

TEST_F(faces_view, FaceListSkipsFacesOutsideAndClearsItsMarks)
{
    std::unique_ptr<g_solid> s(gr_scene::box_rooms(1));
    std::vector<g_face*> faces;
    for (g_face* f = s->faces.first; f; f = g_solid_face_list::next(f))
        faces.push_back(f);
    // From outside the room beyond x = 10 looking away: every face lies behind.
    look(vector(30, 5, 5), vector(1, 0, 0));
    gr_direct3d_render_faces(s.get(), nullptr, static_cast<int>(faces.size()), faces.data(), false, false);
    EXPECT_EQ(g_render_faces_drawn, 0u);
    look(vector(5, 5, 1), vector(0, 0, 1));
    gr_direct3d_render_faces(s.get(), nullptr, static_cast<int>(faces.size()), faces.data(), false, false);
    EXPECT_EQ(g_render_faces_drawn, 5u);
    for (g_face* f : faces)
        EXPECT_EQ(f->attr.flags & G_FACE_DRAWN_MARK, 0u);
}

// `count` white lights of radius 2 side by side, `in_front` of the far wall (z = 10),
// made the solid's relevant lights (every other light gone).
bool lights_before_the_far_wall(g_solid* s, int count, float in_front)
{
    g_light_reset_all();
    for (int i = 0; i < count; i++) {
        vector at(4.0f + 0.3f * static_cast<float>(i), 5.0f, 10.0f - in_front);
        if (g_light_create_point(&at, 2.0f, 1.0f, 1.0f, 1.0f, 1.0f, true, 0, 0) < 0)
            return false;
    }
    g_light_clear_relevant();
    g_light_collect_relevant(s, true, false);
    return true;
}

TEST_F(faces_view, LightmappedFaceTakesOnePassPerReachingLightUpToFour)
{
    std::unique_ptr<g_solid> s(gr_scene::box_rooms(1));
    g_face* far_wall = nullptr;
    for (g_face* f = s->faces.first; f; f = g_solid_face_list::next(f))
        if (f->pl.normal.z < -0.5f)
            far_wall = f;
    ASSERT_NE(far_wall, nullptr);
    int lightmap = bm_create(BM_FORMAT_32BIT, 8, 8);
    ASSERT_GE(lightmap, 0);
    g_editor_mode = 1;
    struct row {
        int lights;
        float in_front;  // of the far wall (z = 10), radius 2
        int passes;
    };
    const row rows[] = { { 0, 1.0f, 1 }, { 1, 0.5f, 2 }, { 1, 2.0f, 1 }, { 1, -2.0f, 2 }, { 5, 1.0f, 5 } };
    for (const row& r : rows) {
        ASSERT_TRUE(lights_before_the_far_wall(s.get(), r.lights, r.in_front));
        look(vector(5, 5, 2), vector(0, 0, 1));
        s->draw_count++;
        for (g_face_vertex* c = far_wall->first_corner;;) {
            gr_vertex out{};
            c->vertex->clip_codes = gr_rotate_point(&out, &c->vertex->position);
            c->vertex->view_position = out.position;
            c = c->next;
            if (c == far_wall->first_corner)
                break;
        }
        far_wall->attr.flags |= G_FACE_DYNAMIC_LIGHT;
        d3d8_get_settings().record_calls = true;
        d3d8_clear_call_log();
        EXPECT_TRUE(gr_direct3d_render_lightmapped_face(s.get(), far_wall, gr_mode(5, 1, 2, 3, 4, 0), -1, lightmap, 0));
        d3d8_get_settings().record_calls = false;
        EXPECT_EQ(draws(), r.passes) << r.lights << " lights " << r.in_front << " in front";
        EXPECT_EQ(far_wall->attr.flags & G_FACE_DYNAMIC_LIGHT, 0u);
        g_light_clear_relevant();
    }
    g_light_reset_all();
    // Outside the editor nothing is drawn this way.
    g_editor_mode = 0;
    EXPECT_FALSE(gr_direct3d_render_lightmapped_face(s.get(), far_wall, gr_mode(5, 1, 2, 3, 4, 0), -1, lightmap, 0));
}


std::vector<g_face*> face_list(g_solid* s)
{
    std::vector<g_face*> faces;
    for (g_face* f = s->faces.first; f; f = g_solid_face_list::next(f))
        faces.push_back(f);
    return faces;
}

int batches_of_layer(int layer, int* indices)
{
    int n = 0;
    *indices = 0;
    for (int i = 0; i < gr_direct3d_face_batch_count; i++)
        if (gr_direct3d_face_batches[i].layer == layer) {
            n++;
            *indices += gr_direct3d_face_batches[i].index_count;
        }
    return n;
}

// Faces of equal bitmaps share one batch and one draw; each further bitmap takes one
// more. The batched room covers the screen as the face-by-face one does.
TEST_F(faces_view, BatchedFacesOfEqualBitmapsShareOneDraw)
{
    std::unique_ptr<g_solid> s(gr_scene::box_rooms(1));
    std::vector<g_face*> faces = face_list(s.get());
    int a = bm_create(BM_FORMAT_32BIT, 8, 8), b = bm_create(BM_FORMAT_32BIT, 8, 8);
    ASSERT_GE(b, 0);
    for (size_t i = 0; i < faces.size(); i++)
        faces[i]->attr.bitmap = i < 2 ? a : b;
    look(vector(5, 5, 1), vector(0, 0, 1));
    d3d8_get_settings().record_calls = true;
    d3d8_clear_call_log();
    gr_direct3d_render_faces_batched(s.get(), nullptr, static_cast<int>(faces.size()), faces.data(), false, false);
    d3d8_get_settings().record_calls = false;
    EXPECT_EQ(draws(), 2);
    int indices = 0;
    EXPECT_EQ(batches_of_layer(3, &indices), 2);
    EXPECT_GE(indices, 5 * 6);  // five quads in view, the side walls cut at the near plane
    EXPECT_EQ(g_render_faces_drawn, 5u);
    int uncovered = 0;
    std::vector<uint32_t> px = screen();
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            uncovered += px[static_cast<size_t>(y) * W + x] == BACKGROUND ? 1 : 0;
    EXPECT_EQ(uncovered, 0);
}

// On a card that draws one texture at a time a lightmapped face is drawn twice: the
// lightmap alone and the texture multiplied onto it.
TEST_F(faces_view, BatchedFaceOnSingleStageCardTakesALightmapLayer)
{
    std::unique_ptr<g_solid> s(gr_scene::box_rooms(1));
    std::vector<g_face*> faces = face_list(s.get());
    look(vector(5, 5, 1), vector(0, 0, 1));
    const uint8_t multitexture = gr_direct3d_multitexture;
    gr_direct3d_multitexture = 0;
    d3d8_get_settings().record_calls = true;
    d3d8_clear_call_log();
    gr_direct3d_render_faces_batched(s.get(), nullptr, static_cast<int>(faces.size()), faces.data(), false, false);
    d3d8_get_settings().record_calls = false;
    gr_direct3d_multitexture = multitexture;
    EXPECT_EQ(draws(), 2);
    int indices = 0;
    EXPECT_EQ(batches_of_layer(4, &indices), 1);
    EXPECT_EQ(batches_of_layer(3, &indices), 1);
    // See-through faces are drawn in one pass on any card.
    gr_direct3d_multitexture = 0;
    gr_direct3d_render_faces_batched(s.get(), nullptr, static_cast<int>(faces.size()), faces.data(), false, true);
    gr_direct3d_multitexture = multitexture;
    EXPECT_EQ(batches_of_layer(4, &indices), 0);
}

// Splats of the first four lights that reach the face; a light as far in front as its
// radius reaches nothing and the face keeps its mark.
TEST_F(faces_view, BatchedSplatsOfAtMostFourLights)
{
    std::unique_ptr<g_solid> s(gr_scene::box_rooms(1));
    g_face* far_wall = nullptr;
    for (g_face* f : face_list(s.get()))
        if (f->pl.normal.z < -0.5f)
            far_wall = f;
    ASSERT_NE(far_wall, nullptr);
    struct row {
        int lights;
        float in_front;
        int splats;
    };
    const row rows[] = { { 5, 1.0f, 4 }, { 1, 2.0f, 0 }, { 1, -2.0f, 1 } };
    for (const row& r : rows) {
        ASSERT_TRUE(lights_before_the_far_wall(s.get(), r.lights, r.in_front));
        far_wall->attr.flags |= G_FACE_DYNAMIC_LIGHT;
        look(vector(5, 5, 2), vector(0, 0, 1));
        gr_direct3d_render_faces_batched(s.get(), nullptr, 1, &far_wall, false, false);
        int indices = 0;
        batches_of_layer(0, &indices);
        EXPECT_EQ(indices, r.splats * 6) << r.lights << " lights " << r.in_front << " in front";
        EXPECT_EQ((far_wall->attr.flags & G_FACE_DYNAMIC_LIGHT) != 0, r.splats == 0);
        g_light_clear_relevant();
    }
    g_light_reset_all();
}


// The rooms view draws a room's faces, skips a hidden room unless hidden rooms are
// shown; a face highlight lays translucent green over its face; an outline answers
// the corners it joined.
TEST_F(faces_view, RoomsViewHiddenRoomsHighlightAndOutline)
{
    std::unique_ptr<g_solid> s(gr_scene::box_rooms(1));
    g_room* room = s->rooms.at(0);
    auto covered = [&] {
        int n = 0;
        for (uint32_t p : screen())
            n += p != BACKGROUND ? 1 : 0;
        return n;
    };
    look(vector(5, 5, 1), vector(0, 0, 1));
    gr_direct3d_render_solid_rooms(s.get());
    EXPECT_GT(covered(), W * H * 9 / 10);
    room->all_hidden = 1;
    look(vector(5, 5, 1), vector(0, 0, 1));
    gr_direct3d_render_solid_rooms(s.get());
    EXPECT_EQ(covered(), 0);
    g_render_show_hidden = 1;
    look(vector(5, 5, 1), vector(0, 0, 1));
    gr_direct3d_render_solid_rooms(s.get());
    EXPECT_GT(covered(), W * H * 9 / 10);
    g_render_show_hidden = 0;
    room->all_hidden = 0;

    g_face* far_wall = nullptr;
    for (g_face* f = s->faces.first; f; f = g_solid_face_list::next(f))
        if (f->pl.normal.z < -0.5f)
            far_wall = f;
    ASSERT_NE(far_wall, nullptr);
    look(vector(5, 5, 1), vector(0, 0, 1));
    EXPECT_EQ(gr_direct3d_draw_face_highlight(far_wall), 1);
    uint32_t p = screen()[static_cast<size_t>(H / 2) * W + W / 2];
    auto blend = [](int fg, int bg) { return (fg * 63 + bg * (255 - 63)) / 255; };
    EXPECT_NEAR(static_cast<int>(p >> 8 & 0xFF), blend(255, 0x20), 2);
    EXPECT_NEAR(static_cast<int>(p & 0xFF), blend(0, 0x30), 2);
    look(vector(5, 5, 1), vector(0, 0, 1));
    EXPECT_EQ(gr_direct3d_draw_face_outline(s.get(), far_wall), 4);
}

// A lightmap surface whose state asks for any work (1 the dynamic overlay, 2 a
// relight, 8 an upload) is relit before its face is drawn while relighting is armed
// for the frame; its state is 0 afterwards.
TEST_F(faces_view, SurfacesAskingForWorkAreRelitBeforeTheirFacesAreDrawn)
{
    std::unique_ptr<g_solid> s(gr_scene::box_rooms(1));
    g_light_reset_all();
    g_light_enable();
    ASSERT_GT(s->build_lightmap_surfaces(1.0f, nullptr, nullptr), 0);
    s->light_surfaces(0, nullptr, nullptr);
    g_editor_mode = 1;  // the lightmapped face path draws
    for (uint8_t state : { 1, 2, 8, 9 }) {
        for (int i = 0; i < s->surfaces.size(); i++)
            s->surfaces.at(i)->state = state;
        g_lightmap_relight_arm();
        look(vector(5, 5, 1), vector(0, 0, 1));
        gr_direct3d_render_solid(s.get(), nullptr, nullptr, false);
        int relit = 0;
        for (g_face* f = s->faces.first; f; f = g_solid_face_list::next(f)) {
            const int index = f->attr.lightmap_surface;
            if (index < 0)
                continue;
            const bool drawn = (f->attr.flags & G_FACE_DRAWN_MARK) != 0;
            relit += drawn && s->surfaces.at(index)->state == 0 ? 1 : 0;
            f->attr.flags &= ~G_FACE_DRAWN_MARK;
        }
        EXPECT_EQ(relit, 5) << "state " << int(state);
    }
    s.reset();
    g_lightmap_free_pages();
    g_light_reset_all();
}

// The per-vertex lit solid takes the light colour unscaled: a strong red light in a
// room under a grey ambient (0.5) saturates red, and the colour is divided down by its
// largest channel, leaving green and blue below the ambient (a scaled colour would be
// raised back to at least the ambient's 127).
TEST_F(faces_view, VertexLitSolidKeepsTheUnscaledColour)
{
    std::unique_ptr<g_solid> s(gr_scene::box_rooms(1));
    g_light_reset_all();
    g_light_enable();
    g_light_set_ambient(0.5f, 0.5f, 0.5f);
    const vector centre(5, 5, 5);
    ASSERT_GE(g_light_create_point(&centre, 20.0f, 3.0f, 1.0f, 0.0f, 0.0f, true, 0, 0), 0);
    ASSERT_GT(g_light_find_relevant_solid(s.get(), true, false), 0);
    d3d8_get_settings().capture = true;
    d3d8_clear_capture();
    look(vector(5, 5, 1), vector(0, 0, 1));
    gr_direct3d_render_solid_vertex_lit(s.get(), 0, 0, 0, 0, nullptr, nullptr, 255);
    gr_direct3d_batch_flush();
    int red = 0, below_ambient = 0;
    for (const d3d8_captured_call& call : d3d8_captured().calls)
        for (size_t at = 16; call.is_draw && at + 4 <= call.vertices.size(); at += D3D8_VERTEX_SIZE) {
            const uint8_t* bgra = &call.vertices[at];
            red += bgra[2] == 255 ? 1 : 0;
            below_ambient += bgra[2] == 255 && bgra[1] < 100 && bgra[0] < 100 ? 1 : 0;
        }
    d3d8_get_settings().capture = false;
    d3d8_clear_capture();
    EXPECT_GT(red, 0);
    EXPECT_EQ(below_ambient, red);
    g_light_clear_relevant();
    g_light_reset_all();
    g_light_set_ambient(1.0f, 1.0f, 1.0f);
}

} // namespace
