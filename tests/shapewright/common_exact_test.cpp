// The shared export routines' vertex-normal groups held at their angle limit: two faces
// whose normals have a dot product of exactly -0.9 (as 32-bit floats) share the group
// of their common corner; one step of the float below -0.9 they do not. Built from
// triangle records made by hand, so the dot product is exact.
#include "plugins/common/export_common.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

TEST(common_exact, group_angle_limit_is_inclusive)
{
    struct {
        float x;  // the second normal (x, sqrt(1 - x * x), 0) against (1, 0, 0): dot = x
        uint32_t bits_a, bits_b;
        int groups;
        uint32_t shared_bits;  // bits of the corner-0 group when shared
    } cases[] = {
        { -0.9f, 1, 1, 5, 1 },
        { std::nextafter(-0.9f, -1.0f), 1, 1, 6, 0 },
        { std::nextafter(-0.9f, 0.0f), 1, 2, 6, 0 },  // no common bit
        { 0.0f, 1, 3, 5, 3 },                          // the group takes both faces' bits
        { -0.9f, 0, 0, 6, 0 },                         // smoothing 0 never shares
    };
    for (auto c : cases) {
        std::vector<export_triangle_record> t(2);
        t[0].vertex[0] = 0;
        t[0].vertex[1] = 1;
        t[0].vertex[2] = 2;
        t[0].normal = Point3(1, 0, 0);
        t[0].smoothing = c.bits_a;
        t[1].vertex[0] = 0;
        t[1].vertex[1] = 3;
        t[1].vertex[2] = 4;
        t[1].normal = Point3(c.x, std::sqrt(1.0f - c.x * c.x), 0);
        t[1].smoothing = c.bits_b;
        std::vector<export_normal_group> groups(16);
        int count = 0;
        ASSERT_TRUE(normal_group(t.data(), 2, groups.data(), count, 16));
        EXPECT_EQ(count, c.groups) << c.x;
        if (c.groups == 5) {
            EXPECT_EQ(t[1].normal_group[0], 0) << c.x;
            EXPECT_EQ(groups[0].count, 2u);
            EXPECT_EQ(groups[0].members[1], 1u);
            EXPECT_EQ(groups[0].smoothing, c.shared_bits);
            // the other corners: groups 1, 2 of the first face, 3, 4 of the second
            EXPECT_EQ(t[1].normal_group[1], 3);
            EXPECT_EQ(t[1].normal_group[2], 4);
        } else {
            EXPECT_EQ(t[1].normal_group[0], 3) << c.x;
        }
    }
}

} // namespace
