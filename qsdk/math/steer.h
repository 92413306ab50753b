// Orientation steering: turning one orientation toward another over time steps with
// a limited angular speed and acceleration, each axis of the remaining rotation
// (a rotation vector: axis times angle) planned on its own.
#pragma once

#include "qsdk/math/matrix.h"

// One step of dt from `current` toward `target`: writes the new orientation and the
// angular velocity (out_velocity may be `velocity`). `clamp` caps an approach speed
// to one that can still stop within the distance left.
void matrix_steer_toward(const matrix& target, const matrix& current, const vector& velocity, float dt,
    matrix* result, vector* out_velocity, const vector& max_speed, const vector& acceleration, bool clamp);
// The acceleration and top speed per axis with which the turn from current to target
// takes `time` (half accelerating, half braking); zeros for time <= 1e-5.
void matrix_turn_limits(const matrix& current, const matrix& target, float time, vector* acceleration,
    vector* max_speed);
// One axis moving toward a target `distance` (>= 0) ahead at speed v (positive toward
// it): writes the speed at the end of the step, returns the distance covered.
float steer_axis_approach(float v, float max_speed, float distance, float acceleration, float dt, float* out_velocity,
    bool clamp);
// The same for a speed that points away from the target (v <= 0).
float steer_axis_turn_back(float v, float max_speed, float distance, float acceleration, float dt,
    float* out_velocity, bool clamp);
