// Orientation steering: the one-axis planners and whole turns.
#include "qsdk/math/steer.h"

#include "tests/math/math_test_util.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using mt::e;

double angle_between(const matrix& a, const matrix& b)
{
    return Eigen::AngleAxisd(e(a).transpose() * e(b)).angle();
}

TEST(steer, a_target_equal_to_the_current_orientation_stops_at_once)
{
    matrix m;
    m.set_angles(0.2f, 0.3f, 0.4f);
    matrix result;
    vector velocity(1.0f, 2.0f, 3.0f);
    matrix_steer_toward(m, m, velocity, 0.1f, &result, &velocity, { 1, 1, 1 }, { 1, 1, 1 }, false);
    EXPECT_TRUE(velocity.is_zero());
    EXPECT_EQ(result.fvec.x, m.fvec.x);
}

TEST(steer, one_axis_cases)
{
    float v;
    // At rest with nothing left: stays at rest.
    EXPECT_EQ(steer_axis_turn_back(0.0f, 1.0f, 0.0f, 2.0f, 0.1f, &v, false), 0.0f);
    EXPECT_EQ(v, 0.0f);
    // No acceleration: the speed is kept and v * dt covered.
    EXPECT_FLOAT_EQ(steer_axis_approach(2.0f, 5.0f, 10.0f, 0.0f, 0.5f, &v, false), 1.0f);
    EXPECT_EQ(v, 2.0f);
    EXPECT_FLOAT_EQ(steer_axis_turn_back(-2.0f, 5.0f, 10.0f, 0.0f, 0.5f, &v, false), -1.0f);
    // Above the speed limit, far from the target: slows by a * dt, never below 0.
    float speed = 3.0f;
    for (int i = 0; i < 40; i++) {
        float before = speed;
        steer_axis_approach(speed, 1.0f, 1000.0f, 1.0f, 0.1f, &speed, false);
        if (before > 1.0f) {
            EXPECT_NEAR(speed, std::fmax(before - 0.1f, 0.0f), 1e-6f);
        }
        EXPECT_GE(speed, 0.0f);
    }
    // Speeding up from rest: a * dt, and the distance of uniform acceleration.
    EXPECT_FLOAT_EQ(steer_axis_approach(0.0f, 10.0f, 100.0f, 2.0f, 0.5f, &v, false), 0.25f);
    EXPECT_FLOAT_EQ(v, 1.0f);
    // Reaching the limit within the step.
    EXPECT_FLOAT_EQ(steer_axis_approach(0.9f, 1.0f, 100.0f, 2.0f, 0.5f, &v, false), (0.9f + 1.0f) * 0.25f);
    EXPECT_EQ(v, 1.0f);
    // Turning back from a speed away from the target: first stops, then approaches.
    float d = steer_axis_turn_back(-1.0f, 10.0f, 5.0f, 2.0f, 1.0f, &v, false);
    EXPECT_LT(d, 0.5f);
    EXPECT_GT(v, 0.0f);
}

// One axis stepped as matrix_steer_toward steps each of its three.
float steer_one_axis(float remaining, float* velocity, float max_speed, float acceleration, float dt)
{
    float s = (remaining > 0.0f || (remaining == 0.0f && *velocity < 0.0f)) ? 1.0f : -1.0f;
    float d = s * remaining, u = s * *velocity, v;
    float covered = (remaining != 0.0f && u >= 0.0f) ? steer_axis_approach(u, max_speed, d, acceleration, dt, &v, true)
                                                     : steer_axis_turn_back(u, max_speed, d, acceleration, dt, &v, true);
    *velocity = s * v;
    return s * covered;
}

TEST(steer, an_axis_arrives_and_comes_to_rest)
{
    for (float distance : { 0.5f, 2.0f, 10.0f, -3.0f }) {
        for (float start_speed : { 0.0f, 2.0f, -2.0f }) {
            float covered = 0.0f, v = start_speed;
            for (int step = 0; step < 3000; step++) {
                covered += steer_one_axis(distance - covered, &v, 3.0f, 2.0f, 0.02f);
                ASSERT_LE(std::fabs(v), 3.0f + 1e-4f);
            }
            EXPECT_NEAR(covered, distance, 1e-3f) << distance << " " << start_speed;
            EXPECT_NEAR(v, 0.0f, 1e-3f) << distance << " " << start_speed;
        }
    }
}

TEST(steer, a_turn_reaches_its_target_within_the_limits)
{
    mt::cases c(81);
    for (int i = 0; i < 20; i++) {
        matrix current = c.rotation_matrix(), target = c.rotation_matrix();
        vector acceleration, top;
        matrix_turn_limits(current, target, 2.0f, &acceleration, &top);
        float angle;
        vector axis;
        (current.transposed() * target).get_axis_angle(&axis, &angle);
        for (int k = 0; k < 3; k++) {
            EXPECT_NEAR(acceleration[k], std::fabs(axis[k] * angle) * 4.0f / 4.0f, 1e-3f);
            EXPECT_NEAR(top[k], acceleration[k], 1e-3f);
        }
        vector none_a, none_t;
        matrix_turn_limits(current, target, 0.0f, &none_a, &none_t);
        EXPECT_TRUE(none_a.is_zero() && none_t.is_zero());

        // Generous limits: the orientation converges on the target and stops.
        vector velocity = zero_vector;
        vector max_speed(4, 4, 4), accel(8, 8, 8);
        matrix m = current;
        double start = angle_between(m, target);
        for (int step = 0; step < 600; step++) {
            matrix next;
            matrix_steer_toward(target, m, velocity, 0.02f, &next, &velocity, max_speed, accel, true);
            mt::M3 E = e(next);
            ASSERT_LT((E * E.transpose() - mt::M3::Identity()).cwiseAbs().maxCoeff(), 1e-4) << step;
            // The turn per step stays within the speed limit.
            EXPECT_LE(angle_between(m, next), 4.0 * std::sqrt(3.0) * 0.02 * 1.1 + 1e-4) << step;
            m = next;
        }
        EXPECT_LT(angle_between(m, target), 1e-3) << i << " from " << start;
        EXPECT_LT(velocity.length(), 0.05f) << i;
    }
}

TEST(steer, a_step_that_moves_nothing_keeps_the_orientation)
{
    matrix current, target;
    current.set_angles(0.0f, 0.0f, 0.0f);
    target.set_angles(0.0f, 0.0f, 1.0f);
    vector velocity = zero_vector;
    matrix result;
    matrix_steer_toward(target, current, velocity, 0.0f, &result, &velocity, { 1, 1, 1 }, { 1, 1, 1 }, false);
    EXPECT_TRUE(result.is_valid());
    EXPECT_LT(angle_between(result, current), 1e-6);
}

}  // namespace
