// Lightmap lighting: traced shadows against Embree occlusion rays, projected shadows
// against traced ones, shadows never brighten, saturating masks, seams.
#include "tests/g_solid/g_embree_util.h"
#include "tests/g_solid/g_test_util.h"

#include "g_solid/g_light.h"
#include "g_solid/g_lightmap_light.h"
#include "qsdk/math/intersect.h"
#include "qsdk/os/pool_switch.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Occlusion by front faces only (the ray runs against the face's normal), over the
// faces a traced shadow may use.
class embree_occluder {
public:
    // The filter drops the receiving surface's own faces, so a texel cannot be shadowed by the
    // surface it lies on. Portal and liquid faces are dropped too and block no light here.
    embree_occluder(g_solid* s, int skip_surface)
        : embree_(s, [skip_surface](const g_face* f) {
              return !(f->attr.lightmap_surface == skip_surface || f->attr.is_portal() || f->attr.is_liquid());
          })
    {
    }
    bool occluded(const vector& from, const vector& to) const
    {
        RTCIntersectContext ctx;
        rtcInitIntersectContext(&ctx);
        RTCRay r{};
        r.org_x = from.x;
        r.org_y = from.y;
        r.org_z = from.z;
        // The direction keeps its full length, so the ray parameter is a fraction of the segment:
        // 0 at from and 1 at to. With tfar at 1, geometry beyond the light cannot count as an
        // occluder.
        vector d = to - from;
        r.dir_x = d.x;
        r.dir_y = d.y;
        r.dir_z = d.z;
        r.tnear = 0.0f;
        r.tfar = 1.0f;
        r.mask = 0xFFFFFFFFu;
        rtcOccluded1(embree_.scene(), &ctx, &r);
        // Embree reports an occlusion hit by setting tfar to negative infinity and leaves it alone
        // on a miss, so a clear segment still reads 1 here.
        return r.tfar < 0.0f;
    }
    const std::vector<g_face*>& faces() const { return embree_.faces(); }

private:
    gt::embree_faces embree_;
};

// True when the segment grazes an occluder's edge or plane, where a float test may go
// either way.
bool ambiguous(const std::vector<g_face*>& faces, const vector& from, const vector& to)
{
    vector d = to - from;
    for (g_face* f : faces) {
        float den = d.dot(f->pl.normal);
        // The segment runs almost parallel to the plane, and dividing by den would be meaningless.
        // It is doubtful only if it starts within 0.001 of the plane; otherwise the face is passed
        // over.
        if (std::fabs(den) < 1e-4f) {
            if (std::fabs(f->pl.distance(from)) < 1e-3f)
                return true;
            continue;
        }
        // Solves distance(from) + t * den = 0 for the crossing. For example, a start 2 in front of
        // the plane with den = -8 crosses at t = 0.25.
        float t = -f->pl.distance(from) / den;
        if (t < -1e-4f || t > 1.0f + 1e-4f)
            continue;
        // A crossing near either end of the segment or within 0.002 of the face's edge is
        // doubtful. The end margins are fractions of the segment, so on one 10 units long 0.001
        // means 0.01 units.
        if (t < 1e-3f || t > 1.0f - 1e-3f || gt::edge_distance(f, from + d * t) < 2e-3f)
            return true;
    }
    return false;
}

// Closed cubes (faces outward) in room 0 of the level: occluders that block the same
// light seen from either side.
void add_cubes(g_solid* s)
{
    const vector centres[3] = { vector(3.0f, 4.0f, 3.0f), vector(6.5f, 2.5f, 6.0f), vector(4.0f, 6.5f, 7.0f) };
    const float half[3] = { 0.8f, 0.6f, 1.0f };
    g_face_attributes attr;
    for (int k = 0; k < 3; k++) {
        vector c[8];
        // Bits 0, 1 and 2 of the corner number choose the high side in x, y and z. Corner 5 of the
        // first cube is high in x and z and low in y: (3.8, 3.2, 3.8).
        for (int i = 0; i < 8; i++)
            c[i] = centres[k] + vector(i & 1 ? half[k] : -half[k], i & 2 ? half[k] : -half[k], i & 4 ? half[k] : -half[k]);
        // Neighbours in each row differ in a single bit, so the four corners go round the side
        // without crossing it. The winding is not consistent between rows; the plane test below
        // settles which way each face looks.
        const int quads[6][4] = { { 0, 1, 3, 2 }, { 4, 5, 7, 6 }, { 0, 1, 5, 4 }, { 2, 3, 7, 6 }, { 0, 2, 6, 4 }, { 1, 3, 7, 5 } };
        for (const auto& q : quads) {
            g_face* f = s->add_face(attr);
            for (int i : q) {
                int found;
                f->add_corner(s->find_or_add_vertex(c[i], &found), 0, 0, 0, 0);
            }
            f->compute_plane(nullptr);
            // A cube's centre must lie behind each of its sides. If it is in front, the face was
            // wound inward and is turned round, which matters because only front faces occlude.
            // The plane has to be computed before this test.
            if (f->pl.distance(centres[k]) > 0.0f)
                f->reverse();
            s->rooms.at(0)->add_face(f);
        }
    }
    // Done once, after all 18 faces have joined the room, so that the tree takes them all in.
    s->rooms.at(0)->rebuild_tree();
    s->compute_bounds();
}

class lighting_test : public gt::level_fixture {
protected:
    void SetUp() override
    {
        gt::level_fixture::SetUp();
        g_light_enable();
        g_light_reset_all();
        g_light_set_ambient(0.2f, 0.2f, 0.2f);
        // The earlier setting is kept for TearDown, so the switch does not leak into other tests.
        was_ = os_pool_set_overflow_allowed(true);
        g_lightmap_set_quality(1, 0);
        level_ = gt::build_box_level(2, 12, 11);
        // The fixture picks its level by test name: a test with "Projection" in its name gets the
        // plain rooms with closed cubes, and the others get the default level. Renaming a test can
        // therefore change the geometry it runs on.
        if (std::string(testing::UnitTest::GetInstance()->current_test_info()->name()).find("Projection") !=
            std::string::npos) {
            delete level_;
            level_ = gt::build_box_level(2, 0, 11);
            add_cubes(level_);
        }
        // Must come after the cubes are added, so that their faces are there when the surfaces are
        // built.
        level_->build_lightmap_surfaces(2.0f, nullptr, nullptr);
    }
    void TearDown() override
    {
        delete level_;
        os_pool_set_overflow_allowed(was_);
        g_light_reset_all();
        g_light_set_ambient(1.0f, 1.0f, 1.0f);
        gt::level_fixture::TearDown();
    }
    // The texel corner of (c, r) on the surface.
    static vector corner(const g_lightmap_surface* s, int c, int r)
    {
        vector p;
        // No half texel is added, so this is the texel's corner and not its centre. A surface at x
        // = 4 on a page 64 wide gives u = 6 / 64 for column 2.
        s->point_at_uv(static_cast<float>(s->x + c) / s->page->width, static_cast<float>(s->y + r) / s->page->height,
                       &p);
        return p;
    }
    std::vector<uint8_t> texels(const g_lightmap_surface* s) const
    {
        std::vector<uint8_t> out;
        for (int r = 0; r < s->height; r++)
            for (int c = 0; c < s->width; c++) {
                // The page holds rows of all its surfaces side by side, three bytes a texel, so
                // rows step by the page's width and not the surface's. On a page 64 wide, texel
                // (1, 0) of a surface at (4, 2) starts at byte (2 * 64 + 5) * 3 = 399.
                const uint8_t* t = s->page->texels + ((s->y + r) * s->page->width + s->x + c) * 3;
                out.insert(out.end(), t, t + 3);
            }
        return out;
    }
    g_solid* level_ = nullptr;
    bool was_ = false;
};

TEST_F(lighting_test, TracedMaskIsZeroExactlyWhereEmbreeIsOccluded)
{
    if (!level_->surfaces.size())
        GTEST_SKIP();
    vector lp[2] = { vector(5.5f, 8.5f, 4.5f), vector(13.0f, 6.0f, 7.0f) };
    int checked = 0, shadowed = 0;
    for (const vector& p : lp) {
        int li = g_light_create_point(&p, 30.0f, 1.0f, 1, 1, 1, false, 1, 0);
        const g_light* l = g_light_get(li);
        for (int i = 0; i < level_->surfaces.size(); i++) {
            g_lightmap_surface* s = level_->surfaces.at(i);
            if (s->width < 3 || s->height < 3)
                continue;
            // The mask starts at 0, yet surfaces facing away are expected to read 255, so
            // shadow_traced has to write every texel itself.
            std::vector<uint8_t> mask(static_cast<size_t>(s->width * s->height));
            s->shadow_traced(level_, l, mask.data());
            // Built anew for each surface, because the faces left out depend on which surface
            // receives the light.
            embree_occluder oracle(level_, s->index);
            vector Q;
            // The middle of the surface: at x = 20 and width 10 this is 20 + 1 + 4 = 25, halfway
            // along. One point is enough to tell which side of the plane the light is on.
            s->point_at_uv((s->x + 1 + (s->width - 2) * 0.5f) / s->page->width,
                           (s->y + 1 + (s->height - 2) * 0.5f) / s->page->height, &Q);
            bool facing = (p - Q).dot(s->pl.normal) > 0.0f;
            for (int r = 0; r < s->height; r++)
                for (int c = 0; c < s->width; c++) {
                    vector from = corner(s, c, r);
                    uint8_t m = mask[static_cast<size_t>(r * s->width + c)];
                    // Tracing leaves a surface that faces away from the light unshadowed, so there
                    // is no ray to compare.
                    if (!facing) {
                        EXPECT_EQ(m, 255);
                        continue;
                    }
                    if (ambiguous(oracle.faces(), from, p))
                        continue;
                    bool occ = oracle.occluded(from, p);
                    checked++;
                    shadowed += occ;
                    EXPECT_EQ(m == 0, occ) << "surface " << i << " texel " << c << "," << r;
                }
        }
        g_light_release(li, false);
    }
    // Skipped surfaces and doubtful texels are not counted, so these minimums keep the test from
    // passing with hardly anything compared.
    EXPECT_GT(checked, 1000);
    EXPECT_GT(shadowed, 50);
}

TEST_F(lighting_test, ShadowsNeverBrightenAndProjectionFollowsTracing)
{
    vector p(5.5f, 8.5f, 4.5f);
    g_light_create_point(&p, 30.0f, 1.0f, 1, 1, 1, false, 1, 0);
    level_->light_surfaces(0, nullptr, nullptr);
    // Copies of the unshadowed texels are needed because the next lighting pass writes to the same
    // pages.
    std::vector<std::vector<uint8_t>> plain;
    for (int i = 0; i < level_->surfaces.size(); i++)
        plain.push_back(texels(level_->surfaces.at(i)));
    level_->light_surfaces(2, nullptr, nullptr);
    int darker = 0;
    for (int i = 0; i < level_->surfaces.size(); i++) {
        std::vector<uint8_t> lit = texels(level_->surfaces.at(i));
        for (size_t k = 0; k < lit.size(); k++) {
            EXPECT_LE(lit[k], plain[static_cast<size_t>(i)][k]);
            darker += lit[k] < plain[static_cast<size_t>(i)][k];
        }
    }
    // Without this, a pass that cast no shadows at all would satisfy the comparison above.
    EXPECT_GT(darker, 0);
    // Mode 1 against mode 2: a texel that differs has a texel of the other's value
    // within one step (the two methods sample texel centres and corners).
    const g_light* l = g_light_get(0);
    int differ = 0, far_off = 0;
    for (int i = 0; i < level_->surfaces.size(); i++) {
        g_lightmap_surface* s = level_->surfaces.at(i);
        if (s->width < 4 || s->height < 4)
            continue;
        // A surface facing away from the light is wholly dark when projected and left
        // full when traced: only surfaces that face the light are compared.
        vector Q;
        s->point_at_uv((s->x + s->width * 0.5f) / s->page->width, (s->y + s->height * 0.5f) / s->page->height, &Q);
        if ((l->pos - Q).dot(s->pl.normal) <= 0.0f)
            continue;
        int w = s->width, h = s->height;
        // The projected mask starts at full light because projection only darkens what is there,
        // while the traced mask is written whole and may start at 0.
        std::vector<uint8_t> traced(static_cast<size_t>(w * h)), projected(static_cast<size_t>(w * h), 255);
        s->shadow_traced(level_, l, traced.data());
        s->shadow_projected(level_, l, 0, projected.data());
        for (int r = 1; r < h - 1; r++)
            for (int c = 1; c < w - 1; c++) {
                // A projected texel counts as shadowed below half light, whereas a traced one is
                // shadowed only at exactly 0.
                bool a = projected[static_cast<size_t>(r * w + c)] < 128;
                bool b = traced[static_cast<size_t>(r * w + c)] == 0;
                if (a == b)
                    continue;
                differ++;
                // Within one texel the other method shows this method's value.
                bool near = false;
                for (int dr = -1; dr <= 1 && !near; dr++)
                    for (int dc = -1; dc <= 1 && !near; dc++) {
                        int rr = r + dr, cc = c + dc;
                        if (rr < 0 || rr >= h || cc < 0 || cc >= w)
                            continue;
                        // Either mask may supply the match: a traced neighbour with the projected
                        // value, or a projected neighbour with the traced value. The texel itself
                        // is visited too but cannot match, since its two values differ.
                        near = (traced[static_cast<size_t>(rr * w + cc)] == 0) == a ||
                               (projected[static_cast<size_t>(rr * w + cc)] < 128) == b;
                    }
                far_off += !near;
            }
    }
    EXPECT_EQ(far_off, 0) << differ;
}

TEST(lightmap_masks, OverlappingShadowsSaturate)
{
    std::vector<uint8_t> mask(8 * 8, 255);
    vector2 square[4] = { { 1, 1 }, { 6, 1 }, { 6, 6 }, { 1, 6 } };
    g_lightmap_fill_polygon(4, square, mask.data(), 8, 8, 200);
    g_lightmap_fill_polygon(4, square, mask.data(), 8, 8, 200);
    EXPECT_EQ(mask[3 * 8 + 3], 0);  // not 255 - 400 mod 256
    EXPECT_EQ(mask[0], 255);
    int covered = 0;
    for (uint8_t m : mask)
        covered += m == 0;
    // Texel centres 1.5 to 5.5 lie between 1 and 6, five each way.
    EXPECT_EQ(covered, 25);
}

// Rows cover columns ceil(x_left - 0.5) to floor(x_right - 0.5) with the left chain
// walking to lower point indices: a polygon wound the other way round has its left
// chain on the right and covers nothing. Counts worked out by hand on an 8 x 8 mask.
TEST(lightmap_masks, RowsWhoseChainsCrossCoverNothing)
{
    // With the square reversed, x_left is 6 and x_right is 1, so a row would run from column 6 to
    // column 0 and is empty. For the triangle's row 0, x_right is 3.5625, and floor(3.0625) makes
    // column 3 the last.
    struct case_ {
        const char* what;
        std::vector<vector2> points;
        int covered;
    } cases[] = {
        // rows 1..5, columns 1..5
        { "square, left chain on the left", { { 1, 1 }, { 6, 1 }, { 6, 6 }, { 1, 6 } }, 25 },
        { "the same square wound the other way", { { 1, 1 }, { 1, 6 }, { 6, 6 }, { 6, 1 } }, 0 },
        // rows 0..3; x_left = 0.5 and x_right = 4 - 0.875 (row + 0.5): columns 0 to 3, 2, 1, 0
        { "triangle", { { 0.5f, 0 }, { 4, 0 }, { 0.5f, 4 } }, 4 + 3 + 2 + 1 },
        { "the triangle wound the other way", { { 0.5f, 0 }, { 0.5f, 4 }, { 4, 0 } }, 0 },
    };
    for (const case_& c : cases) {
        std::vector<uint8_t> mask(8 * 8, 255);
        // Darkening by 255 takes a full texel to 0 in one pass, so the zeros are the covered
        // texels.
        g_lightmap_fill_polygon(static_cast<int>(c.points.size()), c.points.data(), mask.data(), 8, 8, 255);
        int covered = 0;
        for (uint8_t m : mask)
            covered += m == 0;
        EXPECT_EQ(covered, c.covered) << c.what;
    }
}

TEST(lightmap_masks, ConversionKeepsTheHue)
{
    // The brightest channel is over 1, so all three are scaled by 255 / 1.2: 0.6 becomes 127.5 and
    // 0.3 becomes 63.75, both cut to whole numbers. Clamping each channel by itself would give
    // 255, 153 and 76 and shift the colour.
    g_lightmap_light_r[0] = 1.2f;
    g_lightmap_light_g[0] = 0.6f;
    g_lightmap_light_b[0] = 0.3f;
    uint8_t t[3];
    g_lightmap_texel_from_light(0, t);
    EXPECT_EQ(t[0], 255);
    EXPECT_EQ(t[1], 127);
    EXPECT_EQ(t[2], 63);
}

TEST_F(lighting_test, SeamsBlendNeighboursTowardOneColour)
{
    // Two smooth surfaces side by side on one floor: a bright one and a dark one.
    for (int i = 0; i < level_->surfaces.size(); i++)
        ASSERT_TRUE(level_->surfaces.at(i)->page);
    g_lightmap_surface* a = nullptr;
    g_lightmap_surface* b = nullptr;
    g_face* fa = nullptr;
    g_face* fb = nullptr;
    // The floors of the two rooms share the edge x = 10 only through rooms; make
    // the seam records by hand over two faces that share two vertices.
    for (g_face* f = level_->faces.first; f; f = g_solid_face_list::next(f)) {
        // Takes the first upward face that has a lightmap surface, then the first later one that
        // touches it. The surface number is checked because it is used as an index below.
        if (f->pl.normal.y > 0.99f && f->pl.d > -0.01f && f->attr.lightmap_surface >= 0) {
            if (!fa)
                fa = f;
            else if (!fb && f->shares_vertex_with(fa))
                fb = f;
        }
    }
    if (!fa || !fb)
        GTEST_SKIP() << "no two floors sharing an edge";
    a = level_->surfaces.at(fa->attr.lightmap_surface);
    b = level_->surfaces.at(fb->attr.lightmap_surface);
    for (int r = 0; r < a->height; r++)
        for (int c = 0; c < a->width; c++)
            std::memset(a->page->texels + ((a->y + r) * a->page->width + a->x + c) * 3, 200, 3);
    for (int r = 0; r < b->height; r++)
        for (int c = 0; c < b->width; c++)
            std::memset(b->page->texels + ((b->y + r) * b->page->width + b->x + c) * 3, 40, 3);
    g_lightmap_seam_record recs[2];
    recs[0].surface = a;
    recs[0].faces.push(fa);
    recs[1].surface = b;
    recs[1].faces.push(fb);
    a->room_index = b->room_index = 0;
    g_lightmap_find_seams(recs, 2);
    // find returns a position, so 0 or more means that b was recorded as stitched to a.
    EXPECT_GE(recs[0].stitched.find(b->index), 0);
    // Along the shared edge both sides now hold colours within an eighth of the
    // first difference of each other.
    const g_face_vertex* c = fa->first_corner;
    const vector* shared[2] = {};
    int n = 0;
    do {
        if (fb->uses_vertex(c->vertex) && n < 2)
            shared[n++] = &c->vertex->position;
        c = c->next;
    } while (c != fa->first_corner);
    ASSERT_EQ(n, 2);
    vector mid = (*shared[0] + *shared[1]) * 0.5f;
    auto texel = [](const g_lightmap_surface* s, const vector& p) {
        float u, v;
        s->lightmap_uv(p, &u, &v);
        // Rounds to the nearest texel, then keeps off the surface's outermost ring. The clamp
        // needs a surface at least 3 texels wide and high. One channel is enough to return, as
        // both surfaces were filled with greys.
        int x = std::clamp(static_cast<int>(u * s->page->width + 0.5f) - s->x, 1, s->width - 2);
        int y = std::clamp(static_cast<int>(v * s->page->height + 0.5f) - s->y, 1, s->height - 2);
        return s->page->texels[((s->y + y) * s->page->width + s->x + x) * 3];
    };
    int ta = texel(a, mid), tb = texel(b, mid);
    // The first difference is 160, so at most 160 / 8 + 1 = 21 may remain; the 1 allows for
    // rounding.
    EXPECT_LE(std::abs(ta - tb), (200 - 40) / 8 + 1) << ta << " " << tb;
}

TEST_F(lighting_test, DamagedSurfacesAreLeftUnlit)
{
    vector p(5.5f, 8.5f, 4.5f);
    g_light_create_point(&p, 30.0f, 1.0f, 1, 1, 1, false, 1, 0);
    g_lightmap_surface* s = level_->surfaces.at(0);
    std::vector<uint8_t> before = texels(s);
    for (int damage = 0; damage < 3; damage++) {
        // Each round breaks one field and then restores them all from this copy. The texels are on
        // the page, outside the copy, so a stray write would still show in later rounds.
        g_lightmap_surface copy = *s;
        if (damage == 0)
            s->pl.normal[s->major_axis] = 0.0f;
        else if (damage == 1)
            s->mapping_scale.x = 0.0f;
        else
            s->major_axis = 7;
        // A nonzero state set beforehand makes the check for 0 meaningful: light must clear it
        // even when it leaves the surface unlit.
        s->state = 7;
        s->light(level_, 2);
        EXPECT_EQ(s->state, 0);
        EXPECT_TRUE(texels(s) == before) << damage;
        *s = copy;
    }
}

}  // namespace
