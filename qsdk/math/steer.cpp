// Orientation steering.
#include "qsdk/math/steer.h"

#include <cmath>

namespace {

// The rotation vector (axis times angle) that turns current into target.
vector remaining_rotation(const matrix& current, const matrix& target, float* angle)
{
    // Built so that current * relative gives target for an orthonormal current.
    // matrix_steer_toward depends on this side when it multiplies its step on the right.
    matrix relative = current.transposed() * target;
    // Rounding in the product can leave the rows slightly off unit length or square, which would
    // disturb the axis and angle read from them.
    relative.orthogonalize();
    vector axis;
    relative.get_axis_angle(&axis, angle);
    return axis * *angle;
}

}  // namespace

// Compares v * v with twice distance * acceleration, the squared speed that braking can just bring
// to rest at the target. More than 5% above it brakes hard, within 5% brakes gently, and below it
// speeds up, cruises or peaks within the step.
float steer_axis_approach(float v, float max_speed, float distance, float acceleration, float dt, float* out_velocity,
    bool clamp)
{
    const float a = acceleration;
    const float x = distance * a;
    // Without acceleration the speed can't change, and the formulas below divide by a.
    if (a == 0.0f) {
        *out_velocity = v;
        return v * dt;
    }
    // With distance 2 and acceleration 4, x is 8: a speed of 5 has 25 > 16.8 and drops to 4. Then
    // 16 lies between 15.2 and 16.8, so gentle braking follows.
    if (clamp && 2.1f * x < v * v)
        v = std::sqrt(2.0f * x);

    if (2.1f * x < v * v) {
        // Hard braking.
        const float ah = 1.05f * a;
        // Here v * v exceeds 2 * ah * distance, so even braking 5% harder can't stop before the
        // target.
        float s = v * dt - ah * dt * dt * 0.5f;
        if (s > distance) {
            // The braking passes the target within the step: plan the rest of the step
            // from the target in the opposite direction.
            float t1 = (v - std::sqrt(v * v - 2.0f * ah * distance)) / ah;
            // Speed when crossing the target. For v 5, distance 2, a 4 and dt 1, ah is 4.2, t1
            // about 0.51 and vc about 2.86.
            float vc = v - ah * t1;
            float d1 = (vc + ah * t1 * 0.5f) * t1;
            // Seen in the opposite direction the axis now leaves a target at distance 0, hence
            // -vc; the speed and distance that come back are negated again.
            float rest = steer_axis_turn_back(-vc, max_speed, 0.0f, a, dt - t1, out_velocity, clamp);
            *out_velocity = -*out_velocity;
            return d1 - rest;
        }
        if (s < 0.0f) {
            *out_velocity = 0.0f;
            return distance;
        }
        *out_velocity = v - ah * dt;
        return s;
    }
    if (1.9f * x <= v * v) {
        // Gentle braking.
        float vn = v - a * dt;
        // The stop falls inside this step. Returning distance itself, not a computed sum, lets
        // matrix_steer_toward recognise arrival by exact comparison.
        if (vn < 0.0f) {
            *out_velocity = 0.0f;
            return distance;
        }
        *out_velocity = vn;
        return (v + vn) * dt * 0.5f;
    }

    // Speeding up: h is the square of the peak speed of accelerating and then braking
    // over the distance.
    float h = v * v * 0.5f + x;
    // The peak would exceed max_speed, so the step only moves the speed toward that limit.
    if (max_speed * max_speed < h) {
        float t0 = (max_speed - v) / a;
        if (t0 < 0.0f) {
            float vn = v - a * dt;
            if (vn < 0.0f)
                vn = 0.0f;
            *out_velocity = vn;
            return (v + vn) * dt * 0.5f;
        }
        if (t0 <= dt) {
            *out_velocity = max_speed;
            return (v + max_speed) * dt * 0.5f;
        }
        float vn = v + a * dt;
        *out_velocity = vn;
        return (v + vn) * dt * 0.5f;
    }
    float u = v + a * dt;
    if (u * u < h) {
        *out_velocity = u;
        return (u + v) * dt * 0.5f;
    }
    // The peak falls inside the step. From rest with distance 1, a 1 and dt 1.5, the peak is 1
    // after 1 s, v_end is 0.5 and 0.875 is covered.
    float peak = std::sqrt(h);
    float ta = (peak - v) / a;
    float da = (peak + v) * ta * 0.5f;
    float rest = dt - ta;
    float v_end = peak - a * rest;
    if (v_end < 0.0f) {
        *out_velocity = 0.0f;
        return distance;
    }
    *out_velocity = v_end;
    return (v_end + peak) * rest * 0.5f + da;
}

float steer_axis_turn_back(float v, float max_speed, float distance, float acceleration, float dt,
    float* out_velocity, bool clamp)
{
    const float a = acceleration;
    // Close enough to rest on the target: the remainder is taken as covered.
    if (v > -1e-5f && distance < 1e-5f) {
        *out_velocity = 0.0f;
        return distance;
    }
    if (a == 0.0f) {
        *out_velocity = v;
        return v * dt;
    }
    float t1 = -v / a;
    if (t1 > dt) {
        float vn = v + a * dt;
        *out_velocity = vn;
        return (v + vn) * dt * 0.5f;
    }
    float d1 = t1 * v * 0.5f;
    // d1 is zero or negative, so the way back grows: v -2, a 4 and distance 1 give d1 -0.5 and 1.5
    // to go. Starting from speed 0 rules out the hard-braking branch, so the two functions can't
    // call each other endlessly.
    return d1 + steer_axis_approach(0.0f, max_speed, distance - d1, a, dt - t1, out_velocity, clamp);
}

void matrix_turn_limits(const matrix& current, const matrix& target, float time, vector* acceleration,
    vector* max_speed)
{
    float angle;
    vector w = remaining_rotation(current, target, &angle);
    if (time > 1e-5f) {
        for (int i = 0; i < 3; i++) {
            // Half of the way in half of the time: w / 2 = acc * (time / 2)^2 / 2. A turn of 1
            // over time 2 gives acceleration 1 and top speed 1.
            float acc = std::fabs(w[i]) * 4.0f / (time * time);
            (*acceleration)[i] = acc;
            (*max_speed)[i] = acc * time * 0.5f;
        }
    } else {
        *acceleration = zero_vector;
        *max_speed = zero_vector;
    }
}

void matrix_steer_toward(const matrix& target, const matrix& current, const vector& velocity, float dt,
    matrix* result, vector* out_velocity, const vector& max_speed, const vector& acceleration, bool clamp)
{
    float angle;
    const vector r = remaining_rotation(current, target, &angle);
    if (angle < 1e-7f) {
        *result = target;
        *out_velocity = zero_vector;
        return;
    }
    const vector incoming = velocity;
    vector moved, speed;
    for (int i = 0; i < 3; i++) {
        const float ri = r[i], ci = incoming[i];
        // Mirrors the axis so that the target lies at d >= 0. With ri 0 the sign makes u zero or
        // negative, as steer_axis_turn_back expects.
        const float s = (ri > 0.0f || (ri == 0.0f && ci < 0.0f)) ? 1.0f : -1.0f;
        const float d = s * ri, u = s * ci;
        float v;
        float covered = (ri != 0.0f && u >= 0.0f)
            ? steer_axis_approach(u, max_speed[i], d, acceleration[i], dt, &v, clamp)
            : steer_axis_turn_back(u, max_speed[i], d, acceleration[i], dt, &v, clamp);
        moved[i] = s * covered;
        speed[i] = s * v;
    }
    *out_velocity = speed;
    // Holds only if each axis covered its full distance; copying target then leaves no rounding
    // error behind.
    if (moved.x == r.x && moved.y == r.y && moved.z == r.z) {
        *result = target;
        return;
    }
    // A step that moves nothing (dt 0, no acceleration) keeps the orientation rather
    // than normalising a zero axis.
    float step_angle = moved.length();
    matrix step = identity_matrix;
    if (step_angle > 0.0f)
        step.set_axis_angle(moved.normalized(), step_angle);
    *result = current * step;
    // Keeps rounding errors from building up when the result is fed back as current in later
    // steps.
    result->orthogonalize();
}
