// Shared helpers of the math tests: conversions to Eigen (the independent oracle)
// and seeded random cases.
#pragma once

#include "qsdk/math/matrix.h"
#include "qsdk/math/quaternion.h"
#include "qsdk/math/vector.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <Eigen/Geometry>

#include <random>

namespace mt {

using V3 = Eigen::Vector3d;
using M3 = Eigen::Matrix3d;
using Q = Eigen::Quaterniond;

inline void expect_vec(const vector& got, const vector& want, float tolerance = 1e-5f)
{
    EXPECT_NEAR(got.x, want.x, tolerance);
    EXPECT_NEAR(got.y, want.y, tolerance);
    EXPECT_NEAR(got.z, want.z, tolerance);
}

inline V3 e(const vector& v)
{
    return { v.x, v.y, v.z };
}

// Our matrix's rows as an Eigen matrix's rows: v * M is then E * v.
inline M3 e(const matrix& m)
{
    M3 r;
    r << m.rvec.x, m.rvec.y, m.rvec.z, m.uvec.x, m.uvec.y, m.uvec.z, m.fvec.x, m.fvec.y, m.fvec.z;
    return r;
}

inline Q e(const quaternion& q)
{
    return Q(q.w, q.x, q.y, q.z);
}

inline vector v(const V3& a)
{
    return { float(a.x()), float(a.y()), float(a.z()) };
}

inline matrix m(const M3& a)
{
    return { { float(a(0, 0)), float(a(0, 1)), float(a(0, 2)) }, { float(a(1, 0)), float(a(1, 1)), float(a(1, 2)) },
        { float(a(2, 0)), float(a(2, 1)), float(a(2, 2)) } };
}

inline quaternion q(const Q& a)
{
    return { float(a.x()), float(a.y()), float(a.z()), float(a.w()) };
}

inline double max_diff(const V3& a, const V3& b)
{
    return (a - b).cwiseAbs().maxCoeff();
}

inline double max_diff(const M3& a, const M3& b)
{
    return (a - b).cwiseAbs().maxCoeff();
}

// Seeded cases: the same tables on every run.
struct cases {
    std::mt19937 rng;
    explicit cases(unsigned seed) : rng(seed) {}

    float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
    int integer(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    vector point(float range = 10.0f) { return { uniform(-range, range), uniform(-range, range), uniform(-range, range) }; }
    vector unit()
    {
        for (;;) {
            vector p = point(1.0f);
            float l = p.length();
            if (l > 0.1f && l <= 1.0f)
                return p / l;
        }
    }
    quaternion rotation()
    {
        return q(Q(Eigen::AngleAxisd(uniform(0.0f, 3.14159f), e(unit()).normalized())));
    }
    // A random proper rotation as our matrix (rows of the Eigen rotation).
    matrix rotation_matrix() { return m(e(rotation()).normalized().toRotationMatrix()); }
};

}  // namespace mt
