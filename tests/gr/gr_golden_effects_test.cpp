// Golden frames of the effect and character drawing against llvmpipe: particles
// (glowing, lit and streaked), the facing billboards and rods of effect meshes, a
// glow billboard, lightning strands, a box and a plane, lit effect meshes placed in
// the world, and a character skinned into a motion's pose, textured and lit, drawn
// triangle by triangle and through the mesh renderer; each drawn by our device and by
// the peer from the same captured calls. Each frame must also show what it draws:
// enough pixels off the background, the colours the drawing should give and, where
// it matters, the place.
#include "g_solid/g_light.h"
#include "g_solid/g_solid.h"
#include "platform/d3d8/d3d8.h"
#include "qsdk/bmpman/bmpman.h"
#include "qsdk/ca/character.h"
#include "qsdk/geom/anim_fx.h"
#include "qsdk/geom/lod_mesh.h"
#include "qsdk/geom/mesh_bytes.h"
#include "qsdk/geom/mesh_format.h"
#include "qsdk/geom/material.h"
#include "qsdk/geom/qmesh.h"
#include "qsdk/gr/directx/gr_direct3d.h"
#include "tests/ca/tha_writer.h"
#include "tests/gr/gr_body.h"
#include "tests/gr/gr_golden.h"
#include "tests/gr/gr_scene.h"
#include "tests/support/q3d_writer.h"
#include "tests/support/qcm_writer.h"
#include "tests/support/tarn_test.h"
#include "tests/support/tga_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int W = 160, H = 120;
using gr_scene::BACKGROUND;
using gr_scene::look;

// A Targa of w x h pixels from a function of (x, y) answering 0xAARRGGBB.
template <class F>
std::vector<uint8_t> texture(int w, int h, bool alpha, F&& pixel)
{
    tarn::tga_layout t;
    t.width = static_cast<uint16_t>(w);
    t.height = static_cast<uint16_t>(h);
    t.depth = alpha ? 32 : 24;
    t.descriptor = alpha ? 0x28 : 0x20;  // rows from the top (and 8 alpha bits)
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const uint32_t c = pixel(x, y);
            t.data.push_back(static_cast<uint8_t>(c));
            t.data.push_back(static_cast<uint8_t>(c >> 8));
            t.data.push_back(static_cast<uint8_t>(c >> 16));
            if (alpha)
                t.data.push_back(static_cast<uint8_t>(c >> 24));
        }
    return tarn::tga_file(t);
}

// The textures of the frames, written before the file system indexes the folder.
void write_textures(const tarn::scratch_dir& dir)
{
    // An orange spark fading out from its middle.
    tarn::write_file(dir / "spark.tga", texture(32, 32, true, [](int x, int y) {
                         const float dx = static_cast<float>(x) - 15.5f, dy = static_cast<float>(y) - 15.5f;
                         const float a = std::max(0.0f, 1.0f - std::sqrt(dx * dx + dy * dy) / 16.0f);
                         return static_cast<uint32_t>(a * 255.0f) << 24 | 0xFFA028u;
                     }));
    // A green and white checker of 4 x 4 squares.
    tarn::write_file(dir / "checker.tga", texture(16, 16, false, [](int x, int y) {
                         return ((x / 4 + y / 4) & 1) ? 0xFF28C85Au : 0xFFE6E6E6u;
                     }));
    // A blue glow: opaque blue in the middle fading to clear at the rim.
    tarn::write_file(dir / "glow.tga", texture(16, 16, true, [](int x, int y) {
                         const float dx = static_cast<float>(x) - 7.5f, dy = static_cast<float>(y) - 7.5f;
                         const float a = std::max(0.0f, 1.0f - (dx * dx + dy * dy) / 64.0f);
                         return static_cast<uint32_t>(a * 255.0f) << 24 | 0x3C78FFu;
                     }));
    // A white strand, opaque along its middle (u = 0.5) and clear at its sides.
    tarn::write_file(dir / "bolt.tga", texture(16, 16, true, [](int x, int) {
                         const float a = std::max(0.0f, 1.0f - std::fabs(static_cast<float>(x) - 7.5f) / 8.0f);
                         return static_cast<uint32_t>(a * 255.0f) << 24 | 0xFFFFFFu;
                     }));
    // Red and yellow stripes across.
    tarn::write_file(dir / "stripes.tga", texture(8, 8, false, [](int, int y) {
                         return (y & 2) ? 0xFFF0F028u : 0xFFDC2814u;
                     }));
}

int channel(uint32_t c, int shift)
{
    return static_cast<int>(c >> shift & 255);
}

bool near(uint32_t a, uint32_t b, int tolerance)
{
    for (int s = 0; s < 24; s += 8)
        if (std::abs(channel(a, s) - channel(b, s)) > tolerance)
            return false;
    return true;
}

// Pixels that are not the background.
size_t shown(const std::vector<uint32_t>& px)
{
    size_t n = 0;
    for (uint32_t p : px)
        n += near(p, BACKGROUND, 12) ? 0 : 1;
    return n;
}

// Pixels within the tolerance of a colour.
size_t of_colour(const std::vector<uint32_t>& px, uint32_t colour, int tolerance)
{
    size_t n = 0;
    for (uint32_t p : px)
        n += near(p, colour, tolerance) ? 1 : 0;
    return n;
}

// What a frame must show: at least `min_shown` pixels off the background and at
// least `min_colour` pixels near each expected colour, on both sides.
struct expectation {
    size_t min_shown;
    std::vector<uint32_t> colours;
    size_t min_colour;
    int colour_tolerance = 24;
};

void expect_golden(const gr_golden::frame& f, const expectation& e)
{
    ASSERT_EQ(f.ours.size(), static_cast<size_t>(W) * H);
    ASSERT_EQ(f.peer.size(), f.ours.size());
    EXPECT_LE(f.apart * 200, f.pixels) << f.describe();
    for (const std::vector<uint32_t>* side : { &f.ours, &f.peer }) {
        const char* name = side == &f.ours ? "ours" : "peer";
        EXPECT_GE(shown(*side), e.min_shown) << name << ": " << f.describe();
        for (uint32_t c : e.colours)
            EXPECT_GE(of_colour(*side, c, e.colour_tolerance), e.min_colour)
                << name << std::hex << ": no pixels near 0x" << c << std::dec << "; " << f.describe();
    }
}

class golden_effects : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string reason;
        if (!gr_golden::peer_ready(&reason))
            TARN_ORACLE_MISSING("no Mesa llvmpipe here: " << reason);
        dir_.enter();
        write_textures(dir_);
        more_files(dir_);
        ASSERT_GE(gr_scene::start(W, H, ".tga .qcm .tha"), 0);
        g_light_reset_all();
        g_light_enable();
        g_light_set_dynamic_enabled(true);
        g_light_clear_relevant();
        g_light_set_ambient(1.0f, 1.0f, 1.0f);
        for (const char* name : { "spark.tga", "checker.tga", "glow.tga", "stripes.tga", "bolt.tga" }) {
            bitmaps_.push_back(bm_load(name));
            ASSERT_GE(bitmaps_.back(), 0) << name;
        }
        ready_ = true;
    }
    void TearDown() override
    {
        if (!ready_)
            return;
        g_light_clear_relevant();
        g_light_reset_all();
        g_light_set_ambient(1.0f, 1.0f, 1.0f);
        gr_scene::stop();
    }
    virtual void more_files(const tarn::scratch_dir&) {}
    int spark() const { return bitmaps_[0]; }
    int checker() const { return bitmaps_[1]; }
    int glow() const { return bitmaps_[2]; }
    int stripes() const { return bitmaps_[3]; }
    int bolt_bitmap() const { return bitmaps_[4]; }

    tarn::scratch_dir dir_;
    std::vector<int> bitmaps_;
    bool ready_ = false;
};

// `n` materials of an effect, of no kind yet.
void add_materials(anim_fx* fx, int n)
{
    fx->num_materials = n;
    fx->materials.reset(new material[static_cast<size_t>(n)]);
}

// An effect mesh of `fx` of `count` faces, its `materials` materials the effect's
// through `refs`.
void make_mesh(fx_mesh* m, anim_fx* fx, int32_t* refs, int materials, fx_face* faces, int count, int vertices)
{
    m->owner = fx;
    m->num_materials = materials;
    m->materials = refs;
    m->num_faces = count;
    m->faces = faces;
    m->num_vertices = vertices;
}

// A flat material of one colour, opaque.
void flat(material* m, const color& c)
{
    static float opaque[1] = { 1.0f };
    m->kind = MATERIAL_KIND_FLAT;
    m->color = c;
    m->opacity = { 1, opaque };
}

// The corners of an eight-sided double pyramid: 0 the top, 1 the bottom, 2..9 the ring
// of radius 2 between them.
std::unique_ptr<vector[]> pyramid_points()
{
    std::unique_ptr<vector[]> points(new vector[10]);
    points[0].set(0.0f, 2.5f, 0.0f);
    points[1].set(0.0f, -2.5f, 0.0f);
    for (int k = 0; k < 8; k++) {
        const float a = 0.785398f * static_cast<float>(k);
        points[2 + k].set(2.0f * std::cos(a), 0.0f, 2.0f * std::sin(a));
    }
    return points;
}

// A material of one map (or none) with constant tracks that the test owns.
void one_map(material* m, int bitmap, bool additive)
{
    m->kind = MATERIAL_KIND_ONE_MAP;
    m->maps[0].bitmap = bitmap;
    m->additive = additive ? 1 : 0;
}

// Particles: orange sparks glowing over each other (full bright, the spark's alpha
// fading them out), checker particles lit by a reddish ambient and blended over the
// background, and blue streaks along their velocities.
TEST_F(golden_effects, Particles)
{
    anim_fx fx;
    add_materials(&fx, 3);
    one_map(&fx.materials[0], spark(), true);
    one_map(&fx.materials[1], checker(), false);
    fx.materials[2].kind = MATERIAL_KIND_ONE_MAP;
    fx.materials[2].color = color(80, 160, 255, 255);

    constexpr int N = 8;
    fx_particle_emitter emitters[3];
    fx_particle_emitter_instance instances[3];
    const int32_t flags[3] = { FX_EMITTER_FULL_BRIGHT, 0, FX_EMITTER_STREAKS | FX_EMITTER_FULL_BRIGHT };
    for (int k = 0; k < 3; k++) {
        fx_particle_emitter& e = emitters[k];
        e.owner = &fx;
        e.capacity = N;
        e.material = k;
        e.flags = flags[k];
        e.shrink_birth = 0.1f;
        e.shrink_death = 0.8f;
        e.fade_birth = 0.05f;
        e.fade_death = 0.7f;
        e.streak_length = 4.0f;
        fx_particle_emitter_instance& inst = instances[k];
        inst.element = &e;
        inst.particles.reset(new particle[N]);
        inst.size = k == 1 ? 0.6f : 1.0f;
        inst.opacity = 0.9f;
        for (int i = 0; i < N; i++) {
            particle& p = inst.particles[i];
            const float s = static_cast<float>(i) / N;
            p.life = 1.0f;
            p.age = 0.15f + 0.7f * s;
            p.spin = 0.4f + 2.1f * s;
            // sparks in a ring, checkers in a row below, streaks in a row above
            const float a = 6.2831853f * s;
            if (k == 0)
                p.position.set(4.0f * std::cos(a), 2.5f * std::sin(a), 12.0f + 2.0f * std::sin(3.0f * a));
            else
                p.position.set(-7.0f + 2.0f * static_cast<float>(i), k == 1 ? -5.0f : 5.0f, 11.0f + 0.3f * i);
            p.velocity.set(10.0f + 3.0f * i, 4.0f - static_cast<float>(i), 1.0f);
        }
    }
    g_light_set_ambient(1.0f, 0.55f, 0.4f);

    gr_golden::start();
    look(vector(0, 0, 0), vector(0, 0, 1));
    for (int k = 0; k < 3; k++)
        for (int i = 0; i < N; i++)
            gr_render_particle(&instances[k], i, 0.0f);
    const gr_golden::frame f = gr_golden::finish("particles");
    EXPECT_GE(f.draws, 1);
    // The sparks' orange middles, the lit checker's light squares (white times the
    // ambient) and the streaks' blue.
    expect_golden(f, { 3000, { 0xE6A04C, 0xE67F5C, 0x50A0FF }, 20, 24 });
}

// A lit streak takes its light at each corner: one long white streak running to the
// right, a small bright light by its tail only. The tail end shows the light, the head
// end only the dim ambient.
TEST_F(golden_effects, StreakCornersAreLitWhereTheyAre)
{
    anim_fx fx;
    add_materials(&fx, 1);
    fx.materials[0].kind = MATERIAL_KIND_ONE_MAP;
    fx_particle_emitter e;
    e.owner = &fx;
    e.capacity = 1;
    e.material = 0;
    e.flags = FX_EMITTER_STREAKS;
    e.shrink_birth = 0.0f;
    e.shrink_death = 1.0f;
    e.fade_birth = 0.0f;
    e.fade_death = 1.0f;
    e.streak_length = 1.0f;
    fx_particle_emitter_instance inst;
    inst.element = &e;
    inst.particles.reset(new particle[1]);
    inst.size = 2.0f;
    inst.opacity = 1.0f;
    particle& p = inst.particles[0];
    p.life = 1.0f;
    p.age = 0.5f;
    p.position.set(5.0f, 0.0f, 10.0f);
    p.velocity.set(75.0f, 0.0f, 0.0f);  // the tail lies 8 units back, at x = -3

    std::unique_ptr<g_solid> level(gr_scene::open_room(50.0f));
    g_room* room = level->rooms.at(0);
    g_light_set_ambient(0.1f, 0.1f, 0.1f);
    // The streak's face turns along velocity x side, away from the eye: the light is
    // on that side.
    const vector at(-3.0f, 0.0f, 12.0f);
    ASSERT_GE(g_light_create_point(&at, 4.0f, 1.0f, 1.0f, 1.0f, 1.0f, true, 0, 0), 0);
    ASSERT_EQ(g_light_find_relevant_sphere(room, &p.position, 20.0f, true, true), 1);

    gr_golden::start();
    look(vector(0, 0, 0), vector(0, 0, 1));
    gr_render_particle(&inst, 0, 0.0f);
    const gr_golden::frame f = gr_golden::finish("lit-streak");
    expect_golden(f, { 100, {}, 0 });
    // The brightest pixel of the streak's left and right fifths (the tail lies left).
    int x0 = W, x1 = -1;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            if (f.ours[static_cast<size_t>(y) * W + x] != BACKGROUND) {
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
            }
    ASSERT_GT(x1 - x0, 20);
    int left = 0, right = 0;
    for (int y = 0; y < H; y++)
        for (int x = x0; x <= x1; x++) {
            const int v = channel(f.ours[static_cast<size_t>(y) * W + x], 8);
            if (x < x0 + (x1 - x0) / 5)
                left = std::max(left, v);
            else if (x > x1 - (x1 - x0) / 5)
                right = std::max(right, v);
        }
    EXPECT_GT(left, right + 60) << "the tail by the light is brighter than the head";
}

// Facing billboards of effect meshes: a two-map billboard (blend 0.25: the spark at
// three quarters, the checker at a quarter), an additive rod between two points, and
// a glow billboard of the element's glow bitmap.
TEST_F(golden_effects, FacingBillboardsRodsAndGlows)
{
    anim_fx fx;
    add_materials(&fx, 2);
    static float opacity[1] = { 1.0f }, blend[1] = { 0.25f };
    material& two = fx.materials[0];
    two.kind = MATERIAL_KIND_TWO_MAPS;
    two.maps[0].bitmap = spark();
    two.maps[1].bitmap = checker();
    two.map_blend = { 1, blend };
    two.opacity = { 1, opacity };
    material& rod = fx.materials[1];
    one_map(&rod, stripes(), true);
    rod.opacity = { 1, opacity };

    int32_t refs[2] = { 0, 1 };
    fx_face faces[2];
    faces[0].material = 0;
    faces[1].material = 1;
    fx_mesh board, beam;
    make_mesh(&board, &fx, refs, 2, &faces[0], 1, 0);
    make_mesh(&beam, &fx, refs, 2, &faces[1], 1, 0);
    for (fx_mesh* m : { &board, &beam }) {
        m->radius = 3.0f;
        m->glow_bitmap = glow();
    }
    board.object_flags = FX_OBJECT_FACING;
    beam.object_flags = FX_OBJECT_FACING_ROD;
    beam.rod_axis = vector(0.6f, 0.8f, 0.0f);

    fx_mesh_instance a, b, c;
    a.element = &board;
    a.position.set(-4.0f, 1.0f, 10.0f);
    a.width = 5.0f;
    a.height = 4.0f;
    b.element = &beam;
    b.position.set(3.0f, 0.0f, 11.0f);
    b.width = 1.5f;
    b.height = 9.0f;
    c.element = &board;
    c.position.set(1.0f, -4.0f, 9.0f);

    gr_golden::start();
    look(vector(0, 0, 0), vector(0, 0, 1));
    gr_render_fx_mesh_billboards(&a, 0.0f);
    gr_render_fx_mesh_billboards(&b, 0.0f);
    gr_render_fx_billboard(&c);
    const gr_golden::frame f = gr_golden::finish("billboards");
    EXPECT_GE(f.draws, 1);
    // The rod's red and yellow stripes added to the background, the glow's blue.
    expect_golden(f, { 2000, { 0xEC4844, 0xFFFF58, 0x4C98FF }, 10, 24 });
}

// Lightning: two textured strands bending through points and a strand of lines; a box
// turned towards the eye and a plane, both textured and blended.
TEST_F(golden_effects, LightningBoxAndPlane)
{
    const vector bend_a[2] = { { -2.0f, 2.0f, 10.0f }, { -4.0f, -1.0f, 10.5f } };
    const vector bend_b[1] = { { 1.0f, 3.0f, 9.0f } };
    gr_lightning bolt;
    bolt.bitmap = bolt_bitmap();
    bolt.flags = GR_LIGHTNING_ADDITIVE;
    bolt.colour = color(255, 240, 200, 255);
    bolt.width = 1.6f;
    bolt.strands[0] = { 1.0f, { 0.0f, 6.0f, 10.0f }, { -6.0f, -5.0f, 11.0f }, bend_a, 2 };
    bolt.strands[1] = { 0.5f, { 0.0f, 6.0f, 10.0f }, { 4.0f, 5.0f, 8.0f }, bend_b, 1 };
    gr_lightning lines;
    lines.colour = color(255, 255, 0, 255);
    lines.strands[0] = { 0.0f, { -8.0f, -6.0f, 12.0f }, { 8.0f, -6.5f, 12.0f }, nullptr, 0 };

    gr_fx_box box;
    box.bitmap = checker();
    box.position.set(4.5f, -1.0f, 10.0f);
    box.orientation.set_from_direction(vector(0.5f, 0.4f, 1.0f));
    gr_scene::make_cube(&box, 1.5f);
    gr_fx_plane plane;
    plane.bitmap = stripes();
    plane.colour = color(255, 255, 255, 200);
    plane.position.set(-3.0f, 3.0f, 13.0f);
    plane.orientation.set_from_direction(vector(-0.3f, 0.2f, 1.0f));
    const float quad[4][2] = { { -3, -2 }, { 3, -2 }, { 3, 2 }, { -3, 2 } };
    for (int i = 0; i < 4; i++)
        plane.corners[i] = { vector(quad[i][0], quad[i][1], 0.0f), quad[i][0] / 3.0f + 0.5f,
                             quad[i][1] / 2.0f + 0.5f };

    gr_golden::start();
    look(vector(0, 0, 0), vector(0, 0, 1));
    gr_render_fx_plane(&plane);
    gr_render_fx_box(&box, 230);
    gr_render_fx_lightning(&bolt, nullptr, true);
    gr_render_fx_lightning(&lines, nullptr, true);
    const gr_golden::frame f = gr_golden::finish("lightning");
    EXPECT_GE(f.draws, 1);
    // The plane's red stripes, the box's green squares and the lines' yellow.
    expect_golden(f, { 2000, { 0xC0282A, 0x2CB55A, 0xFFFF00, 0x909894 }, 8, 24 });
}

// The box of the pixels off the background (x0, y0, x1, y1); x0 > x1 when none.
struct extent {
    int x0 = W, y0 = H, x1 = -1, y1 = -1;
};

extent extent_of(const std::vector<uint32_t>& px, int x_from = 0, int x_to = W - 1)
{
    extent e;
    for (int y = 0; y < H; y++)
        for (int x = x_from; x <= x_to; x++)
            if (!near(px[static_cast<size_t>(y) * W + x], BACKGROUND, 12)) {
                e.x0 = std::min(e.x0, x);
                e.x1 = std::max(e.x1, x);
                e.y0 = std::min(e.y0, y);
                e.y1 = std::max(e.y1, y);
            }
    return e;
}

// An effect mesh and a facing billboard placed in the world by their instances: the
// mesh (a bar of 4 x 1 in its own frame, full bright, both windings so that one faces
// the eye) turned a quarter round z and put 4 units right of the view's axis, the
// billboard's own position one unit up from its instance's place 4 units left. Both
// are drawn where their instances put them, not about the origin.
TEST_F(golden_effects, EffectMeshesAndBillboardsAtTheirWorldPlaces)
{
    anim_fx fx;
    add_materials(&fx, 1);
    static float opacity[1] = { 1.0f };
    one_map(&fx.materials[0], checker(), false);
    fx.materials[0].opacity = { 1, opacity };
    int32_t refs[1] = { 0 };
    fx_face faces[4];
    const int32_t corners[4][3] = { { 0, 1, 2 }, { 0, 2, 3 }, { 0, 2, 1 }, { 0, 3, 2 } };
    const float uv[4][2] = { { 0, 0 }, { 1, 0 }, { 1, 1 }, { 0, 1 } };
    for (int t = 0; t < 4; t++) {
        faces[t].material = 0;
        for (int k = 0; k < 3; k++) {
            faces[t].vertex[k] = corners[t][k];
            faces[t].u[k] = uv[corners[t][k]][0];
            faces[t].v[k] = uv[corners[t][k]][1];
        }
    }
    fx_mesh bar;
    make_mesh(&bar, &fx, refs, 1, faces, 4, 4);
    bar.object_flags = FX_OBJECT_FULLBRIGHT;
    fx_mesh_instance mesh;
    mesh.element = &bar;
    mesh.vertices.reset(new vector[4]{ { -2.0f, -0.5f, 0.0f }, { 2.0f, -0.5f, 0.0f }, { 2.0f, 0.5f, 0.0f },
                                       { -2.0f, 0.5f, 0.0f } });
    mesh.world_position.set(4.0f, 0.0f, 0.0f);
    mesh.world_orientation = matrix{ { 0, 1, 0 }, { -1, 0, 0 }, { 0, 0, 1 } };

    fx_mesh board;
    make_mesh(&board, &fx, refs, 1, faces, 1, 0);
    board.object_flags = FX_OBJECT_FACING;
    fx_mesh_instance sign;
    sign.element = &board;
    sign.position.set(0.0f, 1.0f, 0.0f);
    sign.width = sign.height = 1.5f;
    sign.world_position.set(-4.0f, 0.0f, 0.0f);

    // From 10 units back along the axis one unit is 8 pixels: x = 4 falls on column
    // 112, x = -4 on column 48, y = 1 on row 52.
    gr_golden::start();
    look(vector(0.0f, 0.0f, -10.0f), vector(0.0f, 0.0f, 1.0f));
    gr_render_fx_mesh(&mesh, 0.0f);
    gr_render_fx_mesh_billboards(&sign, 0.0f);
    const gr_golden::frame f = gr_golden::finish("placed");
    expect_golden(f, { 300, { 0xE6E6E6, 0x28C85A }, 20, 24 });
    const extent right = extent_of(f.ours, W / 2, W - 1), left = extent_of(f.ours, 0, W / 2 - 1);
    // The bar: 8 pixels across, 32 tall about (112, 60).
    EXPECT_NEAR((right.x0 + right.x1) / 2, 112, 2);
    EXPECT_NEAR((right.y0 + right.y1) / 2, 60, 2);
    EXPECT_NEAR(right.x1 - right.x0, 8, 2);
    EXPECT_NEAR(right.y1 - right.y0, 32, 2);
    // The billboard: 12 pixels square about (48, 52).
    EXPECT_NEAR((left.x0 + left.x1) / 2, 48, 2);
    EXPECT_NEAR((left.y0 + left.y1) / 2, 52, 2);
    EXPECT_NEAR(left.x1 - left.x0, 12, 3);
}

// See-through effects test the depth but leave it alone: a half-transparent streak and
// a fire mesh (a checker quad) in front, then a red billboard particle behind each,
// overlapping it. The particle shows through both (red in the overlap); a drawing
// that wrote the depth would hide it there.
TEST_F(golden_effects, SeeThroughStreaksAndFireLeaveTheDepthAlone)
{
    anim_fx fx;
    add_materials(&fx, 3);
    static float opacity[1] = { 0.5f };
    fx.materials[0].kind = MATERIAL_KIND_ONE_MAP;  // the streak's: no bitmap, blue
    fx.materials[0].color = color(40, 80, 255, 255);
    one_map(&fx.materials[1], checker(), false);  // the fire's
    fx.materials[1].opacity = { 1, opacity };
    one_map(&fx.materials[2], stripes(), false);  // the particle behind
    // The streak: a particle at (-4, 0, 8) moving sideways, 0.5 opaque.
    fx_particle_emitter streaks, behind;
    for (fx_particle_emitter* e : { &streaks, &behind }) {
        e->owner = &fx;
        e->capacity = 2;
        e->flags = FX_EMITTER_FULL_BRIGHT;
        e->streak_length = 6.0f;
    }
    streaks.flags |= FX_EMITTER_STREAKS;
    streaks.material = 0;
    behind.material = 2;
    fx_particle_emitter_instance front_i, behind_i;
    front_i.element = &streaks;
    behind_i.element = &behind;
    for (fx_particle_emitter_instance* inst : { &front_i, &behind_i }) {
        inst->particles.reset(new particle[2]);
        inst->size = 1.0f;
        inst->opacity = 1.0f;
        for (int i = 0; i < 2; i++) {
            inst->particles[i].life = 1.0f;
            inst->particles[i].age = 0.5f;
        }
    }
    front_i.opacity = 0.5f;
    front_i.particles[0].position.set(-2.0f, 0.0f, 8.0f);
    front_i.particles[0].velocity.set(40.0f, 0.0f, 0.0f);
    front_i.particles[1].age = -1.0f;
    behind_i.particles[0].position.set(-4.0f, 0.0f, 12.0f);
    behind_i.particles[1].position.set(4.0f, 0.0f, 12.0f);
    // The fire: a quad of 4 x 4 about (4, 0, 8) facing the eye.
    int32_t refs[2] = { 0, 1 };
    fx_face faces[4];
    const int32_t corners[4][3] = { { 0, 1, 2 }, { 0, 2, 3 }, { 0, 2, 1 }, { 0, 3, 2 } };
    for (int t = 0; t < 4; t++) {
        faces[t].material = 1;
        for (int k = 0; k < 3; k++)
            faces[t].vertex[k] = corners[t][k];
    }
    fx_mesh fire;
    make_mesh(&fire, &fx, refs, 2, faces, 4, 4);
    fire.object_flags = FX_OBJECT_FIRE | FX_OBJECT_FULLBRIGHT;
    fx_mesh_instance flames;
    flames.element = &fire;
    flames.vertices.reset(new vector[4]{ { 2.0f, -2.0f, 8.0f }, { 6.0f, -2.0f, 8.0f }, { 6.0f, 2.0f, 8.0f },
                                         { 2.0f, 2.0f, 8.0f } });

    gr_golden::start();
    look(vector(0, 0, 0), vector(0, 0, 1));
    gr_render_particle(&front_i, 0, 0.0f);
    gr_render_fx_mesh(&flames, 0.0f);
    gr_render_particle(&behind_i, 0, 0.0f);
    gr_render_particle(&behind_i, 1, 0.0f);
    const gr_golden::frame f = gr_golden::finish("see-through");
    expect_golden(f, { 800, {}, 0 });
    // The particles behind are red and yellow stripes (at depth 12 a unit is 6.7
    // pixels: columns 40 to 67 and 93 to 120, rows 47 to 73); where they overlap the
    // streak (rows 56 to 64 from the left edge to column 60) and the fire (columns 100
    // to 140) their stripes still show.
    auto striped = [](const std::vector<uint32_t>& px, int x0, int y0, int x1, int y1) {
        size_t n = 0;
        for (int y = y0; y <= y1; y++)
            for (int x = x0; x <= x1; x++) {
                const uint32_t p = px[static_cast<size_t>(y) * W + x];
                n += channel(p, 16) > channel(p, 0) + 60 && channel(p, 16) > 110 ? 1 : 0;
            }
        return n;
    };
    for (const std::vector<uint32_t>* side : { &f.ours, &f.peer }) {
        EXPECT_GT(striped(*side, 43, 58, 57, 62), 45u) << "behind the streak";
        EXPECT_GT(striped(*side, 102, 50, 117, 70), 200u) << "behind the fire";
    }
}

// A lit effect mesh: an eight-sided double pyramid, its upper faces in a flat blue
// material and its lower faces in the checker, lit by the level's dim ambient and an
// orange light above and in front; the faces are sorted by material and depth and
// drawn with the relevant lights turned into the instance's frame.
TEST_F(golden_effects, LitEffectMesh)
{
    anim_fx fx;
    add_materials(&fx, 2);
    static float opacity[1] = { 1.0f };
    flat(&fx.materials[0], color(90, 140, 255, 255));
    one_map(&fx.materials[1], checker(), false);
    fx.materials[1].opacity = { 1, opacity };
    int32_t refs[2] = { 0, 1 };
    std::unique_ptr<vector[]> points = pyramid_points();
    fx_face faces[16];
    for (int k = 0; k < 8; k++) {
        const int a = 2 + k, b = 2 + (k + 1) % 8;
        fx_face& up = faces[2 * k];
        up.material = 0;
        up.vertex[0] = 0, up.vertex[1] = b, up.vertex[2] = a;
        fx_face& down = faces[2 * k + 1];
        down.material = 1;
        down.vertex[0] = 1, down.vertex[1] = a, down.vertex[2] = b;
        down.u[1] = 1.0f, down.v[1] = 1.0f, down.v[2] = 1.0f;
    }
    fx_mesh gem;
    make_mesh(&gem, &fx, refs, 2, faces, 16, 10);
    fx_mesh_instance inst;
    inst.element = &gem;
    inst.vertices = std::move(points);
    inst.world_position.set(0.5f, 0.0f, 3.0f);
    inst.world_orientation.set_from_direction(vector(0.3f, 0.2f, 1.0f));

    std::unique_ptr<g_solid> level(gr_scene::open_room(50.0f));
    g_room* room = level->rooms.at(0);
    g_light_set_ambient(0.25f, 0.25f, 0.3f);
    const vector at(3.0f, 6.0f, -4.0f);
    ASSERT_GE(g_light_create_point(&at, 20.0f, 1.0f, 1.0f, 0.6f, 0.2f, true, 0, 0), 0);
    ASSERT_EQ(g_light_find_relevant_sphere(room, &inst.world_position, 3.0f, true, true), 1);

    gr_golden::start();
    look(vector(0.0f, 0.0f, -2.0f), vector(0.0f, 0.0f, 1.0f));
    gr_render_fx_mesh(&inst, 0.0f);
    const gr_golden::frame f = gr_golden::finish("gem");
    EXPECT_GE(f.draws, 1);
    expect_golden(f, { 1500, {}, 0 });
    // The light falls on the upper faces: blue tinted by the orange light somewhere,
    // brighter than the ambient alone gives.
    size_t lit_blue = 0;
    for (uint32_t p : f.ours)
        lit_blue += channel(p, 0) > 120 && channel(p, 16) > 60 && channel(p, 16) < channel(p, 0) ? 1 : 0;
    EXPECT_GT(lit_blue, 100u);
}

// The highlight and reflection passes of an effect mesh: the double pyramid of the
// lit test in one flat grey material, first plain, then with a highlight (the light's
// shine added over the faces that mirror it towards the eye), then with a reflection
// map (the stripes blended over every face at the sphere-map coordinates of its
// corners). Each pass changes the picture and the peer draws the same.
TEST_F(golden_effects, EffectMeshHighlightAndReflectionPasses)
{
    anim_fx fx;
    add_materials(&fx, 1);
    material& grey = fx.materials[0];
    flat(&grey, color(120, 120, 120, 255));
    int32_t refs[1] = { 0 };
    fx_face faces[16];
    for (int k = 0; k < 8; k++) {
        const int a = 2 + k, b = 2 + (k + 1) % 8;
        faces[2 * k].vertex[0] = 0, faces[2 * k].vertex[1] = b, faces[2 * k].vertex[2] = a;
        faces[2 * k + 1].vertex[0] = 1, faces[2 * k + 1].vertex[1] = a, faces[2 * k + 1].vertex[2] = b;
        faces[2 * k].material = faces[2 * k + 1].material = 0;
    }
    fx_mesh gem;
    make_mesh(&gem, &fx, refs, 1, faces, 16, 10);
    fx_mesh_instance inst;
    inst.element = &gem;
    inst.vertices = pyramid_points();
    inst.world_position.set(0.0f, 0.0f, 3.0f);
    inst.world_orientation.set_from_direction(vector(0.3f, 0.2f, 1.0f));

    std::unique_ptr<g_solid> level(gr_scene::open_room(50.0f));
    g_room* room = level->rooms.at(0);
    g_light_set_ambient(0.2f, 0.2f, 0.2f);
    const vector at(1.0f, 3.0f, -3.0f);
    ASSERT_GE(g_light_create_point(&at, 20.0f, 1.0f, 1.0f, 1.0f, 0.3f, true, 0, 0), 0);
    ASSERT_EQ(g_light_find_relevant_sphere(room, &inst.world_position, 3.0f, true, true), 1);
    auto frame = [&](const char* name) {
        gr_golden::start();
        look(vector(0.0f, 0.0f, -2.0f), vector(0.0f, 0.0f, 1.0f));
        gr_render_fx_mesh(&inst, 0.0f);
        return gr_golden::finish(name);
    };
    const gr_golden::frame plain = frame("gem-plain");
    expect_golden(plain, { 1500, {}, 0 });
    grey.highlight_strength = 1.0f;
    grey.highlight_threshold = 0.5f;
    const gr_golden::frame shine = frame("gem-highlight");
    expect_golden(shine, { 1500, {}, 0 });
    EXPECT_GT(shine.draws, plain.draws);
    size_t brighter = 0;
    for (size_t i = 0; i < plain.ours.size(); i++)
        brighter += channel(shine.ours[i], 8) > channel(plain.ours[i], 8) + 20 ? 1 : 0;
    EXPECT_GT(brighter, 30u) << "the highlight brightens the faces that mirror the light";
    grey.highlight_strength = 0.0f;
    grey.reflection_strength = 0.75f;
    grey.reflection_bitmap = stripes();
    const gr_golden::frame mirror = frame("gem-reflection");
    expect_golden(mirror, { 1500, {}, 0 });
    EXPECT_GT(mirror.draws, plain.draws);
    size_t changed = 0;
    for (size_t i = 0; i < plain.ours.size(); i++)
        changed += mirror.ours[i] != plain.ours[i] ? 1 : 0;
    EXPECT_GT(changed, 1000u) << "the reflection map is blended over the faces";
    grey.reflection_bitmap = -1;
}

// Shading vertices smooth an effect mesh's lighting: a fold of two flat wings meeting
// at an upright ridge towards the eye, lit from the left. The left wing faces the
// light, the right wing turns from it; the ridge's corners, shared by both wings, take
// the mean of their normals, so the colour runs on across the ridge instead of
// jumping from the bright wing to the dark one.
TEST_F(golden_effects, EffectMeshLightingIsSmoothAcrossSharedCorners)
{
    anim_fx fx;
    add_materials(&fx, 1);
    flat(&fx.materials[0], color(255, 255, 255, 255));
    int32_t refs[1] = { 0 };
    // 0, 1 the ridge (bottom, top); 2, 3 the left wing's outer edge; 4, 5 the right's.
    std::unique_ptr<vector[]> points(new vector[6]{ { 0.0f, -3.0f, 8.0f }, { 0.0f, 3.0f, 8.0f },
                                                    { -3.0f, -3.0f, 11.0f }, { -3.0f, 3.0f, 11.0f },
                                                    { 3.0f, -3.0f, 11.0f }, { 3.0f, 3.0f, 11.0f } });
    const int32_t corners[4][3] = { { 0, 2, 3 }, { 0, 3, 1 }, { 0, 1, 5 }, { 0, 5, 4 } };
    fx_face faces[4];
    fx_shading_vertex shading[6];
    std::vector<fx_face*> lists[6];
    for (int t = 0; t < 4; t++) {
        faces[t].material = 0;
        for (int k = 0; k < 3; k++) {
            faces[t].vertex[k] = corners[t][k];
            faces[t].shading[k] = &shading[corners[t][k]];
            lists[corners[t][k]].push_back(&faces[t]);
        }
    }
    for (int v = 0; v < 6; v++) {
        shading[v].vertex = v;
        shading[v].num_faces = static_cast<int32_t>(lists[v].size());
        shading[v].faces = lists[v].data();
    }
    fx_mesh fold;
    make_mesh(&fold, &fx, refs, 1, faces, 4, 6);
    fx_mesh_instance inst;
    inst.element = &fold;
    inst.vertices = std::move(points);

    std::unique_ptr<g_solid> level(gr_scene::open_room(50.0f));
    g_room* room = level->rooms.at(0);
    g_light_set_ambient(0.1f, 0.1f, 0.1f);
    const vector at(-12.0f, 0.0f, 4.0f);
    ASSERT_GE(g_light_create_point(&at, 40.0f, 1.0f, 1.0f, 1.0f, 1.0f, true, 0, 0), 0);
    const vector centre(0.0f, 0.0f, 9.0f);
    ASSERT_EQ(g_light_find_relevant_sphere(room, &centre, 5.0f, true, true), 1);

    gr_golden::start();
    look(vector(0, 0, 0), vector(0, 0, 1));
    gr_render_fx_mesh(&inst, 0.0f);
    const gr_golden::frame f = gr_golden::finish("fold");
    expect_golden(f, { 2000, {}, 0 });
    // Along the middle row (the fold spans columns 59 to 101): the left wing brighter
    // than the right, and no step from one column to the next, at the ridge (column
    // 80) or anywhere, beyond the few levels the shading's slope gives.
    for (const std::vector<uint32_t>* side : { &f.ours, &f.peer }) {
        const auto grey = [&](int x) { return channel((*side)[static_cast<size_t>(H / 2) * W + x], 8); };
        EXPECT_GT(grey(62), grey(98) + 100);
        int steepest = 0;
        for (int x = 62; x < 98; x++)
            steepest = std::max(steepest, std::abs(grey(x + 1) - grey(x)));
        EXPECT_LE(steepest, 10);
    }
}

// Bones 2 and 5 swing round z and bone 3 round x over the motion's second; every
// bone but the root sits one unit above its parent.
tha::motion_desc sway(int bones)
{
    tha::motion_desc m = gr_body::upright(bones, 4800);
    auto turn = [&](int bone, int axis, float angle) {
        tha::rotation_key rest, turned;
        turned.time = 4800;
        turned.q[axis] = std::sin(angle * 0.5f);
        turned.q[3] = std::cos(angle * 0.5f);
        m.tracks[static_cast<size_t>(bone)].rotations = { rest, turned };
    };
    turn(2, 2, 0.9f);
    turn(3, 0, 0.6f);
    turn(5, 2, -0.7f);
    return m;
}

class golden_character : public golden_effects {
protected:
    void more_files(const tarn::scratch_dir& dir) override
    {
        // A body of eight bones, the checker wrapped once round it and once along.
        const gr_body::shape shape = { .rings = 24, .segments = 16, .bones = 8, .texture = "checker.tga" };
        tarn::write_file(dir / "body.qcm", qcm::write_character(gr_body::body(shape)));
        tarn::write_file(dir / "sway.tha", tha::write_motion(sway(8)));
    }
    void SetUp() override
    {
        golden_effects::SetUp();
        if (!ready_)
            return;
        character_system_start();
        started_ = true;
    }
    void TearDown() override
    {
        if (started_) {
            qmesh_free_all_handles();
            qmesh_free_everything();
            character_system_shutdown();
        }
        golden_effects::TearDown();
    }
    // The body posed at `seconds` into the motion.
    character_instance* posed(float seconds)
    {
        qmesh* h = qmesh_create_character("body.qcm", -1, true);
        if (!h)
            return nullptr;
        auto* instance = static_cast<character_instance*>(qmesh_get_character_instance(h));
        if (!instance)
            return nullptr;
        const int motion = instance->base->add_motion("sway", 1);
        if (motion < 0 || instance->set_motion_weight(motion, 1.0f) < 0)
            return nullptr;
        instance->update(seconds);
        return instance;
    }
    bool started_ = false;
};

// The body bent by the motion, its checker lit per corner by a dim bluish ambient and
// an orange light in front and to the right: the lit side shows orange-tinted
// squares, the far side stays dim.
TEST_F(golden_character, SkinnedCharacterTexturedAndLit)
{
    character_instance* instance = posed(0.8f);
    ASSERT_NE(instance, nullptr);
    std::unique_ptr<g_solid> level(gr_scene::open_room(50.0f));
    g_room* room = level->rooms.at(0);
    g_light_set_ambient(0.2f, 0.2f, 0.3f);
    const vector at(3.0f, 5.0f, 4.0f);
    ASSERT_GE(g_light_create_point(&at, 20.0f, 2.0f, 1.0f, 0.7f, 0.4f, true, 0, 0), 0);
    const vector centre(0.0f, 4.0f, 0.0f);
    ASSERT_EQ(g_light_find_relevant_sphere(room, &centre, 5.0f, true, true), 1);

    gr_golden::start();
    look(vector(0.0f, 4.0f, 7.0f), vector(0.0f, 0.0f, -1.0f));
    gr_character_params params;
    gr_direct3d_render_character(instance, instance->base, &zero_vector, &identity_matrix, &params);
    const gr_golden::frame f = gr_golden::finish("character");
    EXPECT_GE(f.draws, 1);
    EXPECT_EQ(gr_direct3d_characters_refused, 0);
    // The light squares where the light falls full (white times the light and the
    // ambient) and the green squares in the dim ambient.
    expect_golden(f, { 1200, { 0xE7AD87, 0x299631 }, 30, 24 });

    // The motion moved it: the rest pose covers other pixels.
    character_instance* straight = posed(0.0f);
    ASSERT_NE(straight, nullptr);
    gr_golden::start();
    look(vector(0.0f, 4.0f, 7.0f), vector(0.0f, 0.0f, -1.0f));
    gr_direct3d_render_character(straight, straight->base, &zero_vector, &identity_matrix, &params);
    const gr_golden::frame rest = gr_golden::finish("character-rest");
    EXPECT_LE(rest.apart * 200, rest.pixels) << rest.describe();
    size_t moved = 0;
    for (size_t i = 0; i < f.ours.size(); i++)
        moved += near(f.ours[i], BACKGROUND, 12) != near(rest.ours[i], BACKGROUND, 12) ? 1 : 0;
    EXPECT_GT(moved, 400u);
}

// The converted body drawn by the mesh renderer, skinned in the motion's pose, lit by
// the key and fill lights of a warm ambient and by a blue dynamic light: the same
// picture on both sides, the checker's light squares lilac where both lights fall,
// and the pose drawn where the per-triangle drawing puts it.
TEST_F(golden_character, ConvertedCharacterThroughTheMeshRenderer)
{
    const tarn::run_result r = tarn::run(tarn::program_path("grindlor"), { "body.qcm" }, dir_.path());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    std::unique_ptr<lod_mesh, void (*)(lod_mesh*)> lod(gr_scene::read_render_block(dir_ / "body.q3c", MESH_ID_THCM),
                                                        lod_mesh_free);
    ASSERT_NE(lod, nullptr);
    character_instance* instance = posed(0.8f);
    ASSERT_NE(instance, nullptr);
    std::unique_ptr<g_solid> level(gr_scene::open_room(50.0f));
    g_room* room = level->rooms.at(0);
    const vector at(3.0f, 5.0f, 4.0f);
    ASSERT_GE(g_light_create_point(&at, 20.0f, 1.0f, 0.3f, 0.4f, 1.0f, true, 0, 0), 0);
    const vector centre(0.0f, 4.0f, 0.0f);
    ASSERT_EQ(g_light_find_relevant_sphere(room, &centre, 5.0f, true, true), 1);
    g_light_set_ambient(0.1f, 0.1f, 0.15f);
    int32_t textures[256];
    std::fill(std::begin(textures), std::end(textures), checker());
    mesh_render_info info;
    info.textures = textures;
    info.flags = MESH_RENDER_KEEP_AMBIENT;
    info.ambient_r = 140;
    info.ambient_g = 100;
    info.ambient_b = 60;

    gr_golden::start();
    look(vector(0.0f, 4.0f, 7.0f), vector(0.0f, 0.0f, -1.0f));
    gr_direct3d_render_lod_mesh(lod.get(), &zero_vector, &identity_matrix, instance, &info);
    const gr_golden::frame f = gr_golden::finish("character-mesh");
    g_light_set_ambient(1.0f, 1.0f, 1.0f);
    EXPECT_GE(f.draws, 1);
    EXPECT_EQ(gr_direct3d_mesh_chunks_refused, 0);
    expect_golden(f, { 1200, { 0xCAACD4, 0x249A54 }, 20, 24 });

    // The per-triangle drawing of the same pose covers the same pixels.
    gr_golden::start();
    look(vector(0.0f, 4.0f, 7.0f), vector(0.0f, 0.0f, -1.0f));
    gr_character_params params;
    params.flags = GR_CHARACTER_FIXED_COLOUR;
    gr_direct3d_render_character(instance, instance->base, &zero_vector, &identity_matrix, &params);
    const gr_golden::frame same = gr_golden::finish("character-mesh-reference");
    size_t shown_there = 0, differ = 0;
    for (size_t i = 0; i < f.ours.size(); i++) {
        const bool a = !near(f.ours[i], BACKGROUND, 12), b = !near(same.ours[i], BACKGROUND, 12);
        shown_there += b ? 1 : 0;
        differ += a != b ? 1 : 0;
    }
    EXPECT_LT(differ * 20, shown_there) << differ << " of " << shown_there;
}

// Pixels off the background inside a rectangle of the screen.
size_t shown_in(const std::vector<uint32_t>& px, int x0, int y0, int x1, int y1)
{
    size_t n = 0;
    for (int y = y0; y <= y1; y++)
        for (int x = x0; x <= x1; x++)
            n += near(px[static_cast<size_t>(y) * W + x], BACKGROUND, 12) ? 0 : 1;
    return n;
}

// Each textured strand is a strip of its own from its start point: two upright
// strands left and right of the middle, each bent through its middle, cover their
// whole length and nothing between them.
TEST_F(golden_effects, TexturedStrandsStartAtTheirStartPoints)
{
    // At depth 10 one unit is 8 pixels: x = -5 and 5 fall on columns 40 and 120, y =
    // -4, 0 and 4 on rows 92, 60 and 28.
    const vector left_mid[1] = { { -5.0f, 0.0f, 10.0f } };
    const vector right_mid[1] = { { 5.0f, 0.0f, 10.0f } };
    gr_lightning bolt;
    bolt.bitmap = bolt_bitmap();
    bolt.colour = color(255, 255, 255, 255);
    bolt.width = 2.0f;
    bolt.strands[0] = { 1.0f, { -5.0f, -4.0f, 10.0f }, { -5.0f, 4.0f, 10.0f }, left_mid, 1 };
    bolt.strands[1] = { 1.0f, { 5.0f, -4.0f, 10.0f }, { 5.0f, 4.0f, 10.0f }, right_mid, 1 };
    gr_golden::start();
    look(vector(0, 0, 0), vector(0, 0, 1));
    gr_render_fx_lightning(&bolt, nullptr, true);
    const gr_golden::frame f = gr_golden::finish("strands");
    expect_golden(f, { 400, {}, 0 });
    for (const std::vector<uint32_t>* side : { &f.ours, &f.peer }) {
        for (int x : { 40, 120 }) {
            EXPECT_GT(shown_in(*side, x - 6, 64, x + 6, 88), 60u) << "the lower half of the strand at column " << x;
            EXPECT_GT(shown_in(*side, x - 6, 32, x + 6, 56), 60u) << "the upper half of the strand at column " << x;
        }
        EXPECT_EQ(shown_in(*side, 60, 0, 100, H - 1), 0u) << "nothing between the strands";
        EXPECT_EQ(shown_in(*side, 0, 0, 30, H - 1), 0u) << "nothing left of the left strand";
    }
}


// The alphas of every vertex the captured frame drew, in draw order, one set per draw.
std::vector<std::vector<int>> drawn_alphas(const d3d8_capture& c)
{
    std::vector<std::vector<int>> out;
    for (const d3d8_captured_call& call : c.calls) {
        if (!call.is_draw)
            continue;
        std::vector<int> alphas;
        for (size_t at = 16; at + 4 <= call.vertices.size(); at += D3D8_VERTEX_SIZE)
            alphas.push_back(call.vertices[at + 3]);
        std::sort(alphas.begin(), alphas.end());
        alphas.erase(std::unique(alphas.begin(), alphas.end()), alphas.end());
        out.push_back(alphas);
    }
    return out;
}

// The alpha of an effect mesh's drawing: round(x) is x + 0.5 cut toward zero, and a
// two-map material blends by its blend track at the element's own time (the effect
// frame less the element's start). A square facing the eye, its opacity and blend
// tracks given per case; each case lists the alphas of its draws in order.
TEST_F(golden_effects, EffectMeshAlphaRoundsHalvesUpAndBlendsFromTheElementsStart)
{
    // An opacity whose product with 255 is exactly 126.5 in float arithmetic.
    float half_up = 126.5f / 255.0f;
    while (half_up * 255.0f < 126.5f)
        half_up = std::nextafter(half_up, 1.0f);
    while (half_up * 255.0f > 126.5f)
        half_up = std::nextafter(half_up, 0.0f);
    ASSERT_EQ(half_up * 1.0f * 255.0f, 126.5f);
    static float rising[2] = { 0.0f, 1.0f };
    struct case_ {
        const char* name;
        bool two_maps;
        float opacity;
        float start;  // seconds
        float frame;
        std::vector<std::vector<int>> alphas;
    } cases[] = {
        { "half up", false, half_up, 0.0f, 0.0f, { { 127 } } },
        // Frame 8 of an element started at 0.5 s (frame 7.5): half way, 127.5 each.
        { "blend from the start", true, 1.0f, 0.5f, 8.0f, { { 128 }, { 128 } } },
        { "blend at a start of 0", true, 1.0f, 0.0f, 8.0f, { { 0 }, { 255 } } },
        { "before the start", true, 1.0f, 2.0f, 8.0f, { { 255 }, { 0 } } },
    };
    for (const case_& c : cases) {
        anim_fx fx;
        add_materials(&fx, 1);
        material& m = fx.materials[0];
        float opacity[1] = { c.opacity };
        m.opacity = { 1, opacity };
        one_map(&m, checker(), false);
        if (c.two_maps) {
            m.kind = MATERIAL_KIND_TWO_MAPS;
            m.maps[1].bitmap = stripes();
            m.map_blend = { 2, rising };
        }
        int32_t refs[1] = { 0 };
        // Both windings: the one that faces the eye is drawn.
        fx_face faces[2];
        const int32_t corners[2][3] = { { 0, 1, 2 }, { 0, 2, 1 } };
        for (int t = 0; t < 2; t++) {
            faces[t].material = 0;
            for (int k = 0; k < 3; k++)
                faces[t].vertex[k] = corners[t][k];
        }
        fx_mesh tri;
        make_mesh(&tri, &fx, refs, 1, faces, 2, 3);
        tri.start_time = c.start;
        tri.object_flags = FX_OBJECT_FULLBRIGHT;
        fx_mesh_instance inst;
        inst.element = &tri;
        inst.vertices.reset(new vector[3]{ { -1.0f, -1.0f, 0.0f }, { 1.0f, -1.0f, 0.0f }, { 0.0f, 1.0f, 0.0f } });
        inst.world_position.set(0.0f, 0.0f, 4.0f);
        gr_golden::start();
        look(vector(0.0f, 0.0f, 0.0f), vector(0.0f, 0.0f, 1.0f));
        gr_render_fx_mesh(&inst, c.frame);
        const gr_golden::frame f = gr_golden::finish("alpha");
        EXPECT_LE(f.apart * 200, f.pixels) << c.name << ": " << f.describe();
        EXPECT_EQ(drawn_alphas(gr_golden::captured()), c.alphas) << c.name;
    }
}

// A converted static panel (a square of two triangles facing the eye, a white
// texture) drawn by the mesh renderer, which lights it from the level's ambient
// colour: its own ambient term and, through the record's ambient bytes, its key and
// fill lights.
class golden_lit_mesh : public golden_effects {
protected:
    void more_files(const tarn::scratch_dir& dir) override
    {
        q3d::model m;
        q3d::submesh_desc panel = gr_scene::grid_submesh(1, 1, "white.tga");
        panel.name = "panel";
        panel.materials[0].flags = 0;  // one-sided: seen from +z
        m.submeshes.push_back(panel);
        ASSERT_TRUE(q3d::save(dir / "panel.q3d", q3d::write_model(m)));
        ASSERT_TRUE(q3d::save(dir / "white.tga", q3d::write_tga(16, 16, false, 255, 255, 255, 255)));
    }
};

// Under a warm, dim level ambient (0.35, 0.2, 0.1) the record's ambient bytes are
// (89, 51, 25) (cut toward zero) and the ambient term (89.25, 51, 25.5). The panel
// faces the eye on +z; its converted normals, (0, 0, 1), meet only the key light,
// (0.45584, 0.56980, 0.68377) in the identity light frame, at 0.68377, its colour
// 1.3 times the ambient bytes. Every vertex is
//   red   89.25 + 1.3 x 89 x 0.68377 = 168.4,
//   green 51.0  + 1.3 x 51 x 0.68377 =  96.3,
//   blue  25.5  + 1.3 x 25 x 0.68377 =  47.7,
// so the white panel shows (168, 96, 48). Under a white ambient (1, 1, 1) every vertex
// saturates to white.
TEST_F(golden_lit_mesh, StaticMeshLitByTheLevelsAmbientColour)
{
    const tarn::run_result r = tarn::run(tarn::program_path("grindlor"), { "panel.q3d" }, dir_.path());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    std::unique_ptr<lod_mesh, void (*)(lod_mesh*)> lod(gr_scene::read_render_block(dir_ / "panel.q3m", MESH_ID_TH3D),
                                                        lod_mesh_free);
    ASSERT_NE(lod, nullptr);
    struct case_ {
        float r, g, b;
        uint32_t expect;
        const char* name;
    } cases[] = {
        { 0.35f, 0.2f, 0.1f, 0xA86030u, "panel-warm" },
        { 1.0f, 1.0f, 1.0f, 0xFFFFFFu, "panel-white" },
    };
    for (const case_& c : cases) {
        g_light_set_ambient(c.r, c.g, c.b);
        mesh_render_info info;
        gr_golden::start();
        look(vector(0.0f, 0.0f, 3.0f), vector(0.0f, 0.0f, -1.0f));
        gr_direct3d_render_lod_mesh(lod.get(), &zero_vector, &identity_matrix, &info);
        const gr_golden::frame f = gr_golden::finish(c.name);
        EXPECT_EQ(info.ambient_r, static_cast<uint8_t>(c.r * 255.0f)) << c.name;
        EXPECT_EQ(info.ambient_g, static_cast<uint8_t>(c.g * 255.0f)) << c.name;
        EXPECT_EQ(info.ambient_b, static_cast<uint8_t>(c.b * 255.0f)) << c.name;
        // From 3 units away the panel covers the middle 53 x 53 pixels.
        expect_golden(f, { 2000, { c.expect }, 2000, 2 });
    }
}

} // namespace
