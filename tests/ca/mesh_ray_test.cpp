// Ray and swept-sphere tests against static meshes: facing, two-sided materials,
// first-hit and nearest-hit queries, the query left in the mesh's frame, edge
// grazes, and the submesh's centre.
#include "qsdk/ca/character.h"

#include "qsdk/bmpman/bmpman.h"
#include "tests/support/q3d_writer.h"
#include "tests/support/tarn_test.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Two unit squares facing -z, the first at z = `first_z`, the second at z =
// `second_z`, in one submesh whose vertices are stored relative to its centre
// (5, 0, 0). Material 0 is one-sided, material 1 (used by the second square when
// `second_two_sided`) two-sided.
struct wall {
    mesh_file mesh;

    wall(float first_z, float second_z, bool second_two_sided)
    {
        bm_init();
        q3d::model m;
        q3d::submesh_desc s;
        s.name = "wall";
        for (float z : { first_z, second_z }) {
            uint32_t o = static_cast<uint32_t>(s.vertices.size());
            s.vertices.push_back({ 0.0f, 0.0f, z });
            s.vertices.push_back({ 0.0f, 1.0f, z });
            s.vertices.push_back({ 1.0f, 1.0f, z });
            s.vertices.push_back({ 1.0f, 0.0f, z });
            uint32_t material = o > 0 && second_two_sided ? 1 : 0;
            const uint32_t triangles[2][3] = { { 0, 1, 2 }, { 0, 2, 3 } };
            for (const auto& corners : triangles) {
                q3d::face_desc f;
                for (int c = 0; c < 3; c++)
                    f.v[c] = o + corners[c];
                f.material = material;
                s.faces.push_back(f);
            }
        }
        q3d::material_desc one, two;
        one.texture = "wall.tga";
        two.texture = "wall.tga";
        two.flags = 1;
        s.materials = { one, two };
        q3d::finish_submesh(&s);
        s.center = { 5.0f, 0.0f, 0.0f };
        m.submeshes.push_back(s);
        std::vector<uint8_t> bytes = q3d::write_model(m);
        EXPECT_EQ(mesh.read_bytes("wall.q3d", bytes.data(), bytes.size()), 0);
    }
    ~wall() { bm_close(); }
};

mesh_ray_query segment(vector start, vector delta, float radius = 0.0f, uint32_t flags = MESH_RAY_LOCAL)
{
    mesh_ray_query q{};
    q.position = zero_vector;
    q.orientation = identity_matrix;
    q.start = start;
    q.delta = delta;
    q.radius = radius;
    q.flags = flags;
    return q;
}

TEST(mesh_ray, facing_two_sided_first_and_nearest_hits)
{
    struct case_ {
        const char* label;
        float first_z, second_z;
        bool two_sided;
        vector start, delta;
        uint32_t flags;
        bool hit;
        float fraction;
        float normal_z;
    } cases[] = {
        { "front", 1.0f, 3.0f, false, { 5.5f, 0.5f, 0.0f }, { 0.0f, 0.0f, 4.0f }, MESH_RAY_LOCAL, true, 0.25f, -1.0f },
        { "nearest of two, either order", 3.0f, 1.0f, false, { 5.5f, 0.5f, 0.0f }, { 0.0f, 0.0f, 4.0f }, MESH_RAY_LOCAL,
          true, 0.25f, -1.0f },
        { "first in face order", 3.0f, 1.0f, false, { 5.5f, 0.5f, 0.0f }, { 0.0f, 0.0f, 4.0f },
          MESH_RAY_LOCAL | MESH_RAY_FIRST_HIT, true, 0.75f, -1.0f },
        { "starts beyond and runs away", 1.0f, 3.0f, false, { 5.5f, 0.5f, 4.0f }, { 0.0f, 0.0f, 2.0f }, MESH_RAY_LOCAL,
          false, 1.0f, 0.0f },
        { "from behind, one-sided", 1.0f, 3.0f, false, { 5.5f, 0.5f, 4.0f }, { 0.0f, 0.0f, -2.0f }, MESH_RAY_LOCAL,
          false, 1.0f, 0.0f },
        { "from behind, two-sided", 1.0f, 3.0f, true, { 5.5f, 0.5f, 4.0f }, { 0.0f, 0.0f, -2.0f }, MESH_RAY_LOCAL, true,
          0.5f, 1.0f },
        { "beside", 1.0f, 3.0f, false, { 7.5f, 0.5f, 0.0f }, { 0.0f, 0.0f, 4.0f }, MESH_RAY_LOCAL, false, 1.0f, 0.0f },
    };
    for (const case_& c : cases) {
        wall w(c.first_z, c.second_z, c.two_sided);
        mesh_ray_query q = segment(c.start, c.delta, 0.0f, c.flags);
        mesh_ray_hit hit{};
        EXPECT_EQ(mesh_file_ray_test(&w.mesh, &q, &hit, true), c.hit) << c.label;
        EXPECT_NEAR(hit.fraction, c.fraction, 1e-5f) << c.label;
        if (c.hit) {
            EXPECT_NEAR(hit.normal.z, c.normal_z, 1e-5f) << c.label;
            EXPECT_NEAR(hit.point.x, c.start.x, 1e-5f) << c.label << ": the point is back in the mesh's frame";
            EXPECT_NE(hit.face, nullptr) << c.label;
        } else {
            EXPECT_EQ(hit.face, nullptr) << c.label;
        }
    }
}

TEST(mesh_ray, the_query_is_left_in_the_mesh_frame)
{
    wall w(1.0f, 3.0f, false);
    mesh_ray_query q = segment({ 15.5f, 0.5f, 0.0f }, { 0.0f, 0.0f, 4.0f }, 0.0f, 0);
    q.position = vector(10.0f, 0.0f, 0.0f);
    mesh_ray_hit hit{};
    ASSERT_TRUE(mesh_file_ray_test(&w.mesh, &q, &hit, true));
    EXPECT_NE(q.flags & MESH_RAY_LOCAL, 0u);
    EXPECT_FLOAT_EQ(q.start.x, 5.5f);
    mesh_ray_hit again{};
    ASSERT_TRUE(mesh_file_ray_test(&w.mesh, &q, &again, true));
    EXPECT_EQ(again.fraction, hit.fraction);
    EXPECT_FALSE(mesh_file_ray_test_lod_list(&w.mesh, 1, &q, &hit, true));
    EXPECT_FALSE(mesh_file_ray_test_lod_list(&w.mesh, -1, &q, &hit, true));
}

TEST(mesh_ray, spheres_hit_faces_and_graze_edges)
{
    wall w(1.0f, 9.0f, false);
    // a sphere of radius 0.25 heading for the middle touches the face 0.25 early
    mesh_ray_query q = segment({ 5.5f, 0.5f, 0.0f }, { 0.0f, 0.0f, 2.0f }, 0.25f);
    mesh_ray_hit hit{};
    ASSERT_TRUE(mesh_file_ray_test(&w.mesh, &q, &hit, true));
    EXPECT_NEAR(hit.fraction, 0.375f, 1e-5f);
    EXPECT_NEAR(hit.normal.z, -1.0f, 1e-5f);
    // passing beside the right edge (x = 1 locally) at 0.2 from it: only the sphere
    // touches, on the edge, and the normal points from the contact back to the start
    q = segment({ 6.2f, 0.5f, 0.0f }, { 0.0f, 0.0f, 2.0f }, 0.25f);
    hit = {};
    ASSERT_TRUE(mesh_file_ray_test(&w.mesh, &q, &hit, true));
    EXPECT_NEAR(hit.point.x, 6.0f, 1e-4f);
    EXPECT_NEAR(hit.point.z, 1.0f, 1e-4f);
    vector toward = vector(6.2f, 0.5f, 0.0f) - vector(hit.point.x, hit.point.y, hit.point.z);
    toward.normalize_safe();
    // the normal was taken in the submesh's frame, before the point moved back
    EXPECT_NEAR(hit.normal.dot(toward), 1.0f, 1e-3f);
    q = segment({ 6.2f, 0.5f, 0.0f }, { 0.0f, 0.0f, 2.0f }, 0.00005f);
    hit = {};
    EXPECT_FALSE(mesh_file_ray_test(&w.mesh, &q, &hit, true)) << "a thin query is a segment";
}

} // namespace
