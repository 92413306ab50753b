// The host's math types: row-vector matrices, quaternions, lengths.
#include "platform/maxsdk/maxsdk.h"

#include <cmath>

// Computes rotations, matrix products, inverses and decompositions with points as rows multiplied
// from the left, so in a * b matrix a acts first. Rows 0 to 2 of a Matrix3 are the images of the
// axes and row 3 is the translation. Rotations pass between Quat and Matrix3 through MakeMatrix
// and the Quat constructor, and Slerp interpolates them through LnDif and Exp. Degenerate lengths
// and determinants yield a zero vector or an identity instead of a division by zero.
int GetTicksPerFrame()
{
    return TICKS_PER_SECOND / MAX_FRAME_RATE;
}

int GetFrameRate()
{
    return MAX_FRAME_RATE;
}

float Length(const Point3& p)
{
    return std::sqrt(LengthSquared(p));
}

Point3 Normalize(const Point3& p)
{
    float len = Length(p);
    // The negated test also catches NaN. A vector so large or small that its squared length
    // overflows or underflows gives zero too.
    if (!(len > 0.0f) || !std::isfinite(len))
        return { 0.0f, 0.0f, 0.0f };
    return p * (1.0f / len);
}

Quat Quat::from_axis_angle(const Point3& axis, float angle)
{
    Point3 a = ::Normalize(axis);
    float s = std::sin(angle * 0.5f);
    return { a.x * s, a.y * s, a.z * s, std::cos(angle * 0.5f) };
}

Quat Quat::operator*(const Quat& b) const
{
    const Quat& a = *this;
    return { a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
             a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z };
}

// Row i of the row-vector matrix is the image of axis i: column i of the usual
// column-vector rotation matrix.
void Quat::MakeMatrix(Matrix3& m) const
{
    float xx = x * x, yy = y * y, zz = z * z, xy = x * y, xz = x * z, yz = y * z, wx = w * x, wy = w * y, wz = w * z;
    m = Matrix3({ 1 - 2 * (yy + zz), 2 * (xy + wz), 2 * (xz - wy) },
                { 2 * (xy - wz), 1 - 2 * (xx + zz), 2 * (yz + wx) },
                { 2 * (xz + wy), 2 * (yz - wx), 1 - 2 * (xx + yy) }, { 0, 0, 0 });
}

Quat::Quat(const Matrix3& m)
{
    // r[i][j] of the column-vector matrix is row j, component i of m.
    auto r = [&m](int i, int j) { return m.GetRow(j)[i]; };
    float trace = r(0, 0) + r(1, 1) + r(2, 2);
    // The branches divide by four times the largest usable component, which keeps the divisor away
    // from zero. A quarter turn about z has trace 1, so s is 2.83 and w and z are both 0.707. A
    // half turn about x has trace -1 and takes the next branch with s = 4, giving x = 1 and w = 0.
    if (trace > 0.0f) {
        float s = std::sqrt(trace + 1.0f) * 2.0f;
        w = 0.25f * s;
        x = (r(2, 1) - r(1, 2)) / s;
        y = (r(0, 2) - r(2, 0)) / s;
        z = (r(1, 0) - r(0, 1)) / s;
    } else if (r(0, 0) > r(1, 1) && r(0, 0) > r(2, 2)) {
        float s = std::sqrt(1.0f + r(0, 0) - r(1, 1) - r(2, 2)) * 2.0f;
        w = (r(2, 1) - r(1, 2)) / s;
        x = 0.25f * s;
        y = (r(0, 1) + r(1, 0)) / s;
        z = (r(0, 2) + r(2, 0)) / s;
    } else if (r(1, 1) > r(2, 2)) {
        float s = std::sqrt(1.0f + r(1, 1) - r(0, 0) - r(2, 2)) * 2.0f;
        w = (r(0, 2) - r(2, 0)) / s;
        x = (r(0, 1) + r(1, 0)) / s;
        y = 0.25f * s;
        z = (r(1, 2) + r(2, 1)) / s;
    } else {
        float s = std::sqrt(1.0f + r(2, 2) - r(0, 0) - r(1, 1)) * 2.0f;
        w = (r(1, 0) - r(0, 1)) / s;
        x = (r(0, 2) + r(2, 0)) / s;
        y = (r(1, 2) + r(2, 1)) / s;
        z = 0.25f * s;
    }
}

Matrix3::Matrix3(int init)
{
    if (init == 0)
        for (Point3& row : rows_)
            row = { 0, 0, 0 };
}

Matrix3::Matrix3(const Point3& r0, const Point3& r1, const Point3& r2, const Point3& r3) : rows_{ r0, r1, r2, r3 } {}

void Matrix3::IdentityMatrix()
{
    *this = Matrix3();
}

void Matrix3::NoScale()
{
    for (int i = 0; i < 3; i++)
        rows_[i] = Normalize(rows_[i]);
}

void Matrix3::Orthogonalize()
{
    // All three directions are found before any row is overwritten, because each row's old length
    // is put back afterwards. Rows (2,0,0) and (3,4,0) become (2,0,0) and (0,5,0).
    Point3 a = Normalize(rows_[0]);
    Point3 b = Normalize(rows_[1] - a * DotProd(rows_[1], a));
    Point3 c = rows_[2] - a * DotProd(rows_[2], a) - b * DotProd(rows_[2], b);
    rows_[0] = a * Length(rows_[0]);
    rows_[1] = b * Length(rows_[1]);
    rows_[2] = Normalize(c) * Length(rows_[2]);
}

void Matrix3::Scale(const Point3& s)
{
    *this = *this * ScaleMatrix(s);
}

void Matrix3::SetRotate(const Quat& q)
{
    // MakeMatrix zeroes the translation, so it is saved first; the old rotation and scale are
    // lost.
    Point3 trans = rows_[3];
    q.MakeMatrix(*this);
    rows_[3] = trans;
}

Point3 Matrix3::PointTransform(const Point3& p) const
{
    return VectorTransform(p) + rows_[3];
}

Point3 Matrix3::VectorTransform(const Point3& p) const
{
    return rows_[0] * p.x + rows_[1] * p.y + rows_[2] * p.z;
}

Matrix3 Matrix3::operator*(const Matrix3& b) const
{
    Matrix3 out;
    for (int i = 0; i < 3; i++)
        out.rows_[i] = b.VectorTransform(rows_[i]);
    // The translation is a point, so b's axes and b's translation both act on it; Scale therefore
    // scales the position too.
    out.rows_[3] = b.PointTransform(rows_[3]);
    return out;
}

bool Matrix3::Parity() const
{
    return DotProd(CrossProd(rows_[0], rows_[1]), rows_[2]) < 0.0f;
}

Matrix3 Inverse(const Matrix3& m)
{
    Point3 a = m.GetRow(0), b = m.GetRow(1), c = m.GetRow(2);
    Point3 bc = CrossProd(b, c), ca = CrossProd(c, a), ab = CrossProd(a, b);
    float det = DotProd(a, bc);
    // The caller can't tell this identity from a real inverse.
    if (det == 0.0f || !std::isfinite(det))
        return Matrix3();
    float inv = 1.0f / det;
    // The inverse of the 3x3 part has the cross products as its columns.
    Matrix3 out({ bc.x * inv, ca.x * inv, ab.x * inv }, { bc.y * inv, ca.y * inv, ab.y * inv },
                { bc.z * inv, ca.z * inv, ab.z * inv }, { 0, 0, 0 });
    out.SetTrans(-out.VectorTransform(m.GetTrans()));
    return out;
}

Matrix3 TransMatrix(const Point3& p)
{
    Matrix3 m;
    m.SetTrans(p);
    return m;
}

Matrix3 ScaleMatrix(const Point3& s)
{
    return Matrix3({ s.x, 0, 0 }, { 0, s.y, 0 }, { 0, 0, s.z }, { 0, 0, 0 });
}

void Matrix3::PreTranslate(const Point3& p)
{
    // The offset runs along this matrix's own axes: with a scale of 2, (1,0,0) moves the origin by
    // 2.
    rows_[3] = rows_[3] + VectorTransform(p);
}

void Matrix3::PreRotateMatrix(const Quat& q)
{
    Matrix3 r;
    q.MakeMatrix(r);
    *this = r * *this;
}

void Matrix3::ApplyScaling(const Point3& s)
{
    *this = *this * ScaleMatrix(s);
}

void DecomposeMatrix(const Matrix3& m, Point3& p, Quat& q, Point3& s)
{
    p = m.GetTrans();
    Matrix3 r = m;
    r.SetTrans({ 0, 0, 0 });
    s = { Length(m.GetRow(0)), Length(m.GetRow(1)), Length(m.GetRow(2)) };
    r.NoScale();
    // A quaternion can't hold a mirror, so the flip moves into s.z and row 2 is negated to leave a
    // pure rotation. Scales (-2,3,4) come back as (2,3,-4) with a half turn about y, which
    // multiply out to the same matrix.
    if (m.Parity()) {
        s.z = -s.z;
        r.SetRow(2, -r.GetRow(2));
    }
    q = Quat(r);
    q.Normalize();
}

Quat& Quat::Normalize()
{
    float len = std::sqrt(DotProd(*this, *this));
    if (!(len > 0.0f) || !std::isfinite(len)) {
        *this = Quat();
        return *this;
    }
    x /= len;
    y /= len;
    z /= len;
    w /= len;
    return *this;
}

Quat LogN(const Quat& q)
{
    Quat n = q;
    n.Normalize();
    float s = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    // Without a usable axis the division by s below would fail; w near -1 also lands here, being
    // the same rotation as the identity.
    if (s < 1e-7f)
        return { 0, 0, 0, 0 };
    float half = std::atan2(s, n.w);
    float k = half / s;
    return { n.x * k, n.y * k, n.z * k, 0 };
}

Quat Exp(const Quat& q)
{
    float half = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
    if (half < 1e-7f)
        return {};
    float k = std::sin(half) / half;
    return { q.x * k, q.y * k, q.z * k, std::cos(half) };
}

Quat LnDif(const Quat& p, const Quat& q)
{
    // q and -q are the same rotation; taking the one nearer p keeps the turn within 180 degrees.
    // The conjugate serves as the inverse only while p has unit length.
    Quat b = DotProd(p, q) < 0.0f ? Quat(-q.x, -q.y, -q.z, -q.w) : q;
    return LogN(p.Conjugate() * b);
}

Quat Slerp(const Quat& a, const Quat& b, float u)
{
    Quat d = LnDif(a, b);
    // u isn't clamped, so values outside 0..1 continue the turn. At u = 1 the result is -b when a
    // and b had a negative dot product.
    return a * Exp({ d.x * u, d.y * u, d.z * u, 0 });
}
