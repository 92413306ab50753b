// Matrices: builders, conversions, inverse and orthonormalisation.
#include "qsdk/math/matrix.h"

#include "qsdk/math/quaternion.h"
#include "qsdk/os/os.h"

#include <cmath>

namespace {

// The forward row is vertical when its x and z both lie within the tolerance of 0.
bool is_vertical(const vector& f)
{
    return f.x > -MATH_TOLERANCE && f.x < MATH_TOLERANCE && f.z > -MATH_TOLERANCE && f.z < MATH_TOLERANCE;
}

// Builds the rows from an already unit forward vector, with no roll.
void set_rows_from_unit_forward(matrix* m, vector f)
{
    // A near-vertical forward has no usable heading, so it is snapped to exactly up or down and
    // the right vector is fixed at +x. Both up vectors equal forward cross right, as in the
    // general case.
    if (is_vertical(f)) {
        f.x = 0.0f;
        f.z = 0.0f;
        m->rvec.set(1.0f, 0.0f, 0.0f);
        if (f.y >= 0.0f) {
            f.y = 1.0f;
            m->uvec.set(0.0f, 0.0f, -1.0f);
        } else {
            f.y = -1.0f;
            m->uvec.set(0.0f, 0.0f, 1.0f);
        }
        m->fvec = f;
        return;
    }
    m->fvec = f;
    // This is (0, 1, 0) cross forward: level, so there is no roll, and perpendicular to forward.
    // It is shorter than 1 when forward is pitched, hence the normalize; the cross product after
    // it is then already of unit length.
    m->rvec.set(f.z, 0.0f, -f.x);
    m->rvec.normalize();
    m->uvec = f.cross(m->rvec);
}

float element(const matrix& m, int i, int j)
{
    const vector& row = i == 0 ? m.rvec : (i == 1 ? m.uvec : m.fvec);
    return row[j];
}

// The index of the largest diagonal element; ties keep the earlier index.
int largest_diagonal(const matrix& m)
{
    int i = m.uvec.y > m.rvec.x ? 1 : 0;
    if (m.fvec.z > element(m, i, i))
        i = 2;
    return i;
}

}  // namespace

void matrix::set_identity()
{
    *this = identity_matrix;
}

void matrix::set_angles(float pitch, float bank, float heading)
{
    set_angles_sincos(std::sin(pitch), std::cos(pitch), std::sin(bank), std::cos(bank), std::sin(heading),
        std::cos(heading));
}

// The pairs must be the sine and cosine of the same angles; nothing checks them. All angles 0 give
// the identity, a positive pitch turns forward toward -y, and a heading of a quarter turn points
// it along +x.
void matrix::set_angles_sincos(float sp, float cp, float sb, float cb, float sh, float ch)
{
    rvec.set(sb * sh * sp + cb * ch, cp * sb, sb * ch * sp - cb * sh);
    uvec.set(cb * sh * sp - sb * ch, cp * cb, cb * ch * sp + sb * sh);
    fvec.set(cp * sh, -sp, cp * ch);
}

// Forms a quaternion from the half angle and expands it into rows. The axis must be of unit
// length, or the rows are no longer a rotation. A quarter turn about y gives right (0, 0, -1) and
// forward (1, 0, 0).
void matrix::set_axis_angle(const vector& axis, float angle)
{
    float s = std::sin(angle * 0.5f);
    float x = axis.x * s, y = axis.y * s, z = axis.z * s;
    float w = std::cos(angle * 0.5f);
    rvec.set(1.0f - 2.0f * y * y - 2.0f * z * z, 2.0f * (x * y + w * z), 2.0f * (x * z - w * y));
    uvec.set(2.0f * (x * y - w * z), 1.0f - 2.0f * x * x - 2.0f * z * z, 2.0f * (y * z + w * x));
    fvec.set(2.0f * (x * z + w * y), 2.0f * (y * z - w * x), 1.0f - 2.0f * x * x - 2.0f * y * y);
}

// Reverses set_angles_sincos: heading comes from forward's x and z, then the cosine of the pitch,
// then pitch and bank. Because math_atan2 is used, heading and bank can be as large as 3pi/2. The
// rows must be orthonormal.
void matrix::get_angles(float* pitch, float* bank, float* heading) const
{
    float h = (fvec.x == 0.0f && fvec.z == 0.0f) ? 0.0f : math_atan2(fvec.x, fvec.z);
    float sh = std::sin(h), ch = std::cos(h);
    // c is the cosine of the pitch, recovered through the larger of the two factors. For forward
    // (1, 0, 0) the cosine of the heading is almost 0, so dividing by the sine gives 1 where the
    // other quotient would lose it.
    float c = std::fabs(ch) < std::fabs(sh) ? fvec.x / sh : fvec.z / ch;
    float p = (c == 0.0f && fvec.y == 0.0f) ? 0.0f : math_atan2(-fvec.y, c);
    float b = 0.0f;
    // Straight up or down, heading and bank turn about the same axis and cannot be told apart;
    // both are then reported as 0.
    if (c != 0.0f) {
        float sb = rvec.y / c;
        float cb = uvec.y / c;
        if (!(sb == 0.0f && cb == 0.0f))
            b = math_atan2(sb, cb);
    }
    *pitch = p;
    *bank = b;
    *heading = h;
}

void matrix::get_axis_angle(vector* axis, float* angle) const
{
    // The diagonal of a rotation sums to 1 + 2 cos(angle).
    float c = (uvec.y + rvec.x + fvec.z - 1.0f) * 0.5f;
    // Close to no turn the axis is undefined, so x is returned. This also keeps rounding from
    // passing a value above 1 to acos.
    if (c > 0.9999999f) {
        *angle = 0.0f;
        axis->set(1.0f, 0.0f, 0.0f);
        return;
    }
    if (c > -0.9999999f) {
        *angle = std::acos(c);
        // These differences are the axis times 2 sin(angle). They vanish at a half turn, which
        // therefore needs the branch below.
        axis->set(uvec.z - fvec.y, fvec.x - rvec.z, rvec.y - uvec.x);
        axis->normalize();
        return;
    }
    // A half turn: the axis comes from the largest diagonal element.
    *angle = MATH_PI;
    int i = largest_diagonal(*this);
    // At a half turn a diagonal element is 2a*a - 1 for axis component a, so s is sqrt(2) times
    // its size. The off-diagonal elements divided by s carry the same factor, and normalize
    // removes it. The largest element is at least -1/3 here, which keeps s well away from 0.
    float s = std::sqrt(element(*this, i, i) + 1.0f);
    switch (i) {
    case 0:
        axis->set(s, rvec.y / s, rvec.z / s);
        break;
    case 1:
        axis->set(uvec.x / s, s, uvec.z / s);
        break;
    case 2:
        axis->set(fvec.x / s, fvec.y / s, s);
        break;
    default:
        FATAL_ERROR("invalid index - this should never happen");
    }
    axis->normalize();
}

void matrix::set_from_direction(const vector& direction)
{
    set_rows_from_unit_forward(this, direction.normalized());
}

// Skips the normalising of set_from_direction, so forward must already be of unit length.
void matrix::set_from_fvec(const vector& forward)
{
    set_rows_from_unit_forward(this, forward);
}

// Forward keeps its direction and up only chooses the roll; the stored up is recomputed to be
// perpendicular. An up that is zero or parallel to forward cannot choose one, so the result then
// has no roll.
void matrix::set_from_fvec_uvec(const vector& forward, const vector& up)
{
    vector f = forward.normalized();
    vector u = up;
    if (u.normalize_get_length() == 0.0f) {
        set_from_direction(forward);
        return;
    }
    vector r = u.cross(f);
    // The cross product of two unit vectors is as long as the sine of their angle: 0.5 at 30
    // degrees. It has to be normalised before it can be a row.
    if (r.normalize_get_length() == 0.0f) {
        set_from_direction(forward);
        return;
    }
    fvec = f;
    rvec = r;
    uvec = f.cross(r);
}

// The counterpart of set_from_fvec_uvec: right chooses the roll and is then itself adjusted to be
// perpendicular to forward.
void matrix::set_from_fvec_rvec(const vector& forward, const vector& right)
{
    vector f = forward.normalized();
    vector r = right;
    if (r.normalize_get_length() == 0.0f) {
        set_from_direction(forward);
        return;
    }
    vector u = f.cross(r);
    if (u.normalize_get_length() == 0.0f) {
        set_from_direction(forward);
        return;
    }
    fvec = f;
    uvec = u;
    rvec = u.cross(f);
}

// Only the direction is random; the right vector stays level because set_from_fvec adds no roll.
void matrix::set_random()
{
    vector f;
    f.set_random_direction();
    set_from_fvec(f);
}

// Turns about the matrix's own right vector, which is unchanged. Forward is rebuilt from the other
// two rows but nothing is renormalised, so rounding from many small turns adds up.
void matrix::rotate_pitch(float angle)
{
    vector u;
    vector_rotate_about_axis(&u, uvec, angle, zero_vector, rvec);
    uvec = u;
    fvec = rvec.cross(uvec);
}

void matrix::rotate_heading(float angle)
{
    vector f;
    vector_rotate_about_axis(&f, fvec, angle, zero_vector, uvec);
    vector up = uvec;
    // Unlike the pitch and bank turns, this rebuilds and normalises all three rows.
    set_from_fvec_uvec(f, up);
}

void matrix::rotate_bank(float angle)
{
    vector u;
    vector_rotate_about_axis(&u, uvec, angle, zero_vector, fvec);
    uvec = u;
    rvec = uvec.cross(fvec);
}

void matrix::rotate_in_frame(const matrix& frame, const matrix& rotation)
{
    // The transposes stand in for inverses, so frame and rotation must be orthonormal. The product
    // is complete before this matrix is written, so either argument may be the matrix itself.
    matrix m = frame * rotation.transposed() * frame.transposed() * *this;
    *this = m.orthogonalized();
}

matrix matrix::inverse() const
{
    matrix m = *this;
    m.invert();
    return m;
}

// Divides the cofactors by the determinant. A determinant of exactly 0 leaves the matrix as it
// was, and inverse() then returns a plain copy, so callers that need to know must test
// determinant() first.
void matrix::invert()
{
    float d = determinant();
    if (d == 0.0f)
        return;
    // The elements are copied first because each new row needs old values from the rows being
    // overwritten.
    const float m00 = rvec.x, m01 = rvec.y, m02 = rvec.z;
    const float m10 = uvec.x, m11 = uvec.y, m12 = uvec.z;
    const float m20 = fvec.x, m21 = fvec.y, m22 = fvec.z;
    rvec.set(math_det2(m11, m12, m21, m22) / d, -math_det2(m01, m02, m21, m22) / d, math_det2(m01, m02, m11, m12) / d);
    uvec.set(-math_det2(m10, m12, m20, m22) / d, math_det2(m00, m02, m20, m22) / d, -math_det2(m00, m02, m10, m12) / d);
    fvec.set(math_det2(m10, m11, m20, m21) / d, -math_det2(m00, m01, m20, m21) / d, math_det2(m00, m01, m10, m11) / d);
}

// Keeps forward's direction and makes the rows perpendicular. Right and up are not normalised:
// from a unit up at 60 degrees to forward, both come out 0.866 long. For unit rows use
// orthonormalize.
matrix matrix::orthogonalized() const
{
    vector f = fvec.normalized();
    vector u;
    if (uvec.length() > 0.0f)
        u = uvec.normalized();
    else if (rvec.length() > 0.0f)
        u = f.cross(rvec);
    else if (f.x == 0.0f && f.z == 0.0f && f.y != 0.0f)
        u.set(0.0f, 0.0f, 1.0f);
    else
        u.set(0.0f, 1.0f, 0.0f);
    vector r = u.cross(f);
    u = f.cross(r);
    return { r, u, f };
}

void matrix::orthogonalize()
{
    *this = orthogonalized();
}

matrix matrix::orthonormalized() const
{
    matrix m = *this;
    m.orthonormalize();
    return m;
}

void matrix::orthonormalize()
{
    // Lengths are taken before any row changes, so the choices below depend on the rows as they
    // came in.
    const float lf = fvec.length(), lu = uvec.length(), lr = rvec.length();
    bool up_done = false;
    bool skip_to_right = false;

    if (lf > 0.0f) {
        fvec.normalize();
    } else if (lu > 0.0f && lr > 0.0f && !vector_nearly_equal(uvec, rvec)) {
        fvec = uvec.cross(rvec);
        fvec.normalize();
    } else if (lu > 0.0f) {
        // Forward must not be parallel to up, or their cross product would vanish: an up of (0, 0,
        // 3) gets forward (1, 0, 0).
        if (uvec.x == 0.0f && uvec.y == 0.0f && uvec.z != 0.0f)
            fvec.set(1.0f, 0.0f, 0.0f);
        else
            fvec.set(0.0f, 0.0f, 1.0f);
    } else {
        skip_to_right = true;
    }

    if (!skip_to_right && lu > 0.0f && !vector_nearly_equal(fvec, uvec)) {
        uvec.normalize();
        up_done = true;
    }
    if (!up_done) {
        if (lr > 0.0f && !vector_nearly_equal(fvec, rvec)) {
            uvec = fvec.cross(rvec);
            uvec.normalize();
        } else if (fvec.x == 0.0f && fvec.z == 0.0f && fvec.y != 0.0f) {
            uvec.set(0.0f, 0.0f, -1.0f);
        } else {
            uvec.set(0.0f, 1.0f, 0.0f);
        }
    }
    // Up may still lean toward forward here. Right is made perpendicular to both and normalised,
    // and then up is recomputed from two perpendicular unit rows, so it needs no normalising.
    rvec = uvec.cross(fvec);
    rvec.normalize();
    uvec = fvec.cross(rvec);
}

// Looks for a row or column of exact zeros only; two equal nonzero rows still answer false
// although their determinant is 0.
bool matrix::is_degenerate() const
{
    if (rvec.is_zero() || uvec.is_zero() || fvec.is_zero())
        return true;
    for (int j = 0; j < 3; j++) {
        if (rvec[j] == 0.0f && uvec[j] == 0.0f && fvec[j] == 0.0f)
            return true;
    }
    return false;
}

void matrix34::set_identity()
{
    *this = identity_matrix34;
}

// The whole record is assigned, so the position is overwritten as well as the orientation.
void matrix43::set_orient_identity()
{
    *this = identity_matrix43;
}

void matrix43::set_orient_clear_position(const matrix& m)
{
    orient = m;
    position = zero_vector;
}

void matrix43::set(const quaternion& q, const vector& p)
{
    q.get_matrix43(this);
    position = p;
}

// Applies a first and then b: a's position is rotated by b and b's position added. The results are
// collected in out before any member is written, so a or b may be this matrix.
void matrix43::set_product(const matrix43& a, const matrix43& b)
{
    // The rotation rows carry weight 0 for b's position, the position row weight 1.
    static constexpr float weights[4] = { 0.0f, 0.0f, 0.0f, 1.0f };
    const vector rows[4] = { a.orient.rvec, a.orient.uvec, a.orient.fvec, a.position };
    vector out[4];
    for (int i = 0; i < 4; i++)
        out[i] = rows[i].rotate_by_transpose(b.orient) + b.position * weights[i];
    orient.rvec = out[0];
    orient.uvec = out[1];
    orient.fvec = out[2];
    position = out[3];
}

// Transposing undoes a rotation only when the rows are orthonormal, so a scaled matrix must not
// come here. With no rotation, position (1, 2, 3) becomes (-1, -2, -3).
matrix43 matrix43::inverse_rigid() const
{
    matrix43 m;
    m.orient = orient.transposed();
    m.position.set(-position.dot(orient.rvec), -position.dot(orient.uvec), -position.dot(orient.fvec));
    return m;
}

// Rearranges the twelve floats in place so that they read r.x, u.x, f.x, p.x, then the y values,
// then the z values. Afterwards the members no longer hold rows and a position, so the other
// methods must not be used on the result.
void matrix43::transpose_to_matrix34()
{
    const matrix o = orient;
    const vector p = position;
    orient.rvec.set(o.rvec.x, o.uvec.x, o.fvec.x);
    orient.uvec.set(p.x, o.rvec.y, o.uvec.y);
    orient.fvec.set(o.fvec.y, p.y, o.rvec.z);
    position.set(o.uvec.z, o.fvec.z, p.z);
}

// Copies the floats in their stored order without transposing: the first four are r.x, r.y, r.z,
// u.x, or r.x, u.x, f.x, p.x once transpose_to_matrix34 has run.
matrix34 matrix43::get_matrix34() const
{
    return { { orient.rvec.x, orient.rvec.y, orient.rvec.z, orient.uvec.x, orient.uvec.y, orient.uvec.z,
        orient.fvec.x, orient.fvec.y, orient.fvec.z, position.x, position.y, position.z } };
}

// Orientation follows a slerp and position a straight line: x from 0 to 8 at t = 0.25 gives 2.
// Both inputs are read before out is written, so out may be a or b.
void matrix43_interpolate(matrix43* out, const matrix43& a, const matrix43& b, float t)
{
    quaternion qa(a.orient), qb(b.orient), q;
    quaternion_slerp(&q, qa, qb, t);
    vector p = a.position * (1.0f - t) + b.position * t;
    q.get_matrix43(out);
    out->position = p;
}

matrix43 matrix43_blend(const quaternion& qa, const quaternion& qb, const vector& pa, const vector& pb, float t)
{
    matrix43 m;
    matrix43_blend_into(&m, qa, qb, pa, pb, t);
    return m;
}

// Works like matrix43_interpolate for callers that already hold quaternions, which saves
// converting the matrices on each call.
void matrix43_blend_into(matrix43* out, const quaternion& qa, const quaternion& qb, const vector& pa,
    const vector& pb, float t)
{
    quaternion q;
    quaternion_slerp(&q, qa, qb, t);
    vector p = pa * (1.0f - t) + pb * t;
    q.get_matrix43(out);
    out->position = p;
}

namespace {

constexpr float DEGREES_TO_RADIANS = 0.017453292f;

}  // namespace

matrix34 matrix34_identity()
{
    return identity_matrix34;
}

// Takes degrees, unlike the radians of set_angles. The sines have the opposite signs to those
// set_axis_angle produces, as this is the transposed layout, with translation in column 3.
matrix34 matrix34_rotation_x(float degrees)
{
    float a = degrees * DEGREES_TO_RADIANS;
    matrix34 m = identity_matrix34;
    m.element(1, 1) = m.element(2, 2) = std::cos(a);
    m.element(1, 2) = -std::sin(a);
    m.element(2, 1) = std::sin(a);
    return m;
}

matrix34 matrix34_rotation_y(float degrees)
{
    float a = degrees * DEGREES_TO_RADIANS;
    matrix34 m = identity_matrix34;
    m.element(0, 0) = m.element(2, 2) = std::cos(a);
    // The signs are swapped compared with the x and z rotations because the axes are taken in
    // cyclic order, z before x; a positive angle turns z toward x.
    m.element(0, 2) = std::sin(a);
    m.element(2, 0) = -std::sin(a);
    return m;
}

matrix34 matrix34_rotation_z(float degrees)
{
    float a = degrees * DEGREES_TO_RADIANS;
    matrix34 m = identity_matrix34;
    m.element(0, 0) = m.element(1, 1) = std::cos(a);
    m.element(0, 1) = -std::sin(a);
    m.element(1, 0) = std::sin(a);
    return m;
}

matrix34 matrix34_translation(float x, float y, float z)
{
    matrix34 m = identity_matrix34;
    m.element(0, 3) = x;
    m.element(1, 3) = y;
    m.element(2, 3) = z;
    return m;
}

matrix34 matrix34_scale(float x, float y, float z)
{
    matrix34 m = identity_matrix34;
    m.element(0, 0) = x;
    m.element(1, 1) = y;
    m.element(2, 2) = z;
    return m;
}
