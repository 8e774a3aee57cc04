/*
 * Vector, matrix and quaternion operations for the script math types, following the row-vector
 * layout in which m[3][0..2] holds the translation and a point is multiplied on the left. Most
 * functions build a fresh value and return it by value; matrixInverse and quaternionToAxisAngle
 * write through reference parameters instead. The rotation, translation and scaling builders start
 * from matrixIdentity and overwrite only the entries that differ, while the perspective builder
 * starts from all zeros. The quaternion functions work with half angles, and
 * matrixRotationQuaternion turns their result back into the upper 3x3 of a matrix.
 */
#include "platform/d3dx/math3d.h"

#include <cmath>

float vec3LengthSq(const Vector3& v) {
    return v.x * v.x + v.y * v.y + v.z * v.z;
}

float vec3Length(const Vector3& v) {
    return std::sqrt(vec3LengthSq(v));
}

float vec3Dot(const Vector3& a, const Vector3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

Vector3 vec3Cross(const Vector3& a, const Vector3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Only an exact zero length is caught; a very short but nonzero vector is still divided through.
Vector3 vec3Normalize(const Vector3& v) {
    const float length = vec3Length(v);
    if (length == 0.0f)
        return {0.0f, 0.0f, 0.0f};
    return {v.x / length, v.y / length, v.z / length};
}

// The w of 1 is implicit, so row 3 adds the translation and column 3 is never read.
Vector3 vec3TransformPoint(const Vector3& v, const Matrix4& m) {
    Vector3 r;
    r.x = v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0] + m.m[3][0];
    r.y = v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1] + m.m[3][1];
    r.z = v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2] + m.m[3][2];
    return r;
}

Matrix4 matrixIdentity() {
    Matrix4 r{};
    for (int i = 0; i < 4; ++i)
        r.m[i][i] = 1.0f;
    return r;
}

// r[i][j] is row i of a dotted with column j of b, so v x (a x b) equals (v x a) x b and a acts
// first.
Matrix4 matrixMultiply(const Matrix4& a, const Matrix4& b) {
    Matrix4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] +
                        a.m[i][3] * b.m[3][j];
    return r;
}

bool matrixInverse(const Matrix4& m, Matrix4& out, float& determinant) {
    // Cofactor expansion through the 2x2 minors of the top and bottom row pairs, in double so
    // the float result is as close as the inputs allow.
    double a[16];
    for (int i = 0; i < 16; ++i)
        a[i] = m.m[i / 4][i % 4];
    const double s0 = a[0] * a[5] - a[4] * a[1];
    const double s1 = a[0] * a[6] - a[4] * a[2];
    const double s2 = a[0] * a[7] - a[4] * a[3];
    const double s3 = a[1] * a[6] - a[5] * a[2];
    const double s4 = a[1] * a[7] - a[5] * a[3];
    const double s5 = a[2] * a[7] - a[6] * a[3];
    const double c5 = a[10] * a[15] - a[14] * a[11];
    const double c4 = a[9] * a[15] - a[13] * a[11];
    const double c3 = a[9] * a[14] - a[13] * a[10];
    const double c2 = a[8] * a[15] - a[12] * a[11];
    const double c1 = a[8] * a[14] - a[12] * a[10];
    const double c0 = a[8] * a[13] - a[12] * a[9];
    const double det = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
    determinant = static_cast<float>(det);
    // A NaN or infinite determinant fails like a zero one: determinant is reset to 0 and out is
    // left unwritten.
    if (det == 0.0 || !std::isfinite(det)) {
        determinant = 0.0f;
        return false;
    }
    // One reciprocal scales all sixteen adjugate entries. b[0] for the identity is (1 * 1 - 0 + 0)
    // * 1 = 1.
    const double k = 1.0 / det;
    double b[16];
    b[0] = (a[5] * c5 - a[6] * c4 + a[7] * c3) * k;
    b[1] = (-a[1] * c5 + a[2] * c4 - a[3] * c3) * k;
    b[2] = (a[13] * s5 - a[14] * s4 + a[15] * s3) * k;
    b[3] = (-a[9] * s5 + a[10] * s4 - a[11] * s3) * k;
    b[4] = (-a[4] * c5 + a[6] * c2 - a[7] * c1) * k;
    b[5] = (a[0] * c5 - a[2] * c2 + a[3] * c1) * k;
    b[6] = (-a[12] * s5 + a[14] * s2 - a[15] * s1) * k;
    b[7] = (a[8] * s5 - a[10] * s2 + a[11] * s1) * k;
    b[8] = (a[4] * c4 - a[5] * c2 + a[7] * c0) * k;
    b[9] = (-a[0] * c4 + a[1] * c2 - a[3] * c0) * k;
    b[10] = (a[12] * s4 - a[13] * s2 + a[15] * s0) * k;
    b[11] = (-a[8] * s4 + a[9] * s2 - a[11] * s0) * k;
    b[12] = (-a[4] * c3 + a[5] * c1 - a[6] * c0) * k;
    b[13] = (a[0] * c3 - a[1] * c1 + a[2] * c0) * k;
    b[14] = (-a[12] * s3 + a[13] * s1 - a[14] * s0) * k;
    b[15] = (a[8] * s3 - a[9] * s1 + a[10] * s0) * k;
    for (int i = 0; i < 16; ++i)
        out.m[i / 4][i % 4] = static_cast<float>(b[i]);
    return true;
}

Matrix4 matrixRotationAxis(const Vector3& axis, float angle) {
    // A zero axis normalises to zero, which leaves only c on the diagonal and no off-diagonal
    // terms.
    const Vector3 v = vec3Normalize(axis);
    const float s = std::sin(angle), c = std::cos(angle), t = 1.0f - c;
    Matrix4 r = matrixIdentity();
    r.m[0][0] = t * v.x * v.x + c;
    r.m[0][1] = t * v.x * v.y + s * v.z;
    r.m[0][2] = t * v.x * v.z - s * v.y;
    r.m[1][0] = t * v.x * v.y - s * v.z;
    r.m[1][1] = t * v.y * v.y + c;
    r.m[1][2] = t * v.y * v.z + s * v.x;
    r.m[2][0] = t * v.x * v.z + s * v.y;
    r.m[2][1] = t * v.y * v.z - s * v.x;
    r.m[2][2] = t * v.z * v.z + c;
    return r;
}

// Row 1 is the image of the y axis: (0, 1, 0) becomes (0, c, s), so a quarter turn sends y to z.
Matrix4 matrixRotationX(float angle) {
    Matrix4 r = matrixIdentity();
    const float s = std::sin(angle), c = std::cos(angle);
    r.m[1][1] = c;
    r.m[1][2] = s;
    r.m[2][1] = -s;
    r.m[2][2] = c;
    return r;
}

// (0, 0, 1) becomes (s, 0, c), so a quarter turn sends z to x, and x goes to -z.
Matrix4 matrixRotationY(float angle) {
    Matrix4 r = matrixIdentity();
    const float s = std::sin(angle), c = std::cos(angle);
    r.m[0][0] = c;
    r.m[0][2] = -s;
    r.m[2][0] = s;
    r.m[2][2] = c;
    return r;
}

// (1, 0, 0) becomes (c, s, 0), so a quarter turn sends x to y.
Matrix4 matrixRotationZ(float angle) {
    Matrix4 r = matrixIdentity();
    const float s = std::sin(angle), c = std::cos(angle);
    r.m[0][0] = c;
    r.m[0][1] = s;
    r.m[1][0] = -s;
    r.m[1][1] = c;
    return r;
}

Matrix4 matrixTranslation(float x, float y, float z) {
    Matrix4 r = matrixIdentity();
    r.m[3][0] = x;
    r.m[3][1] = y;
    r.m[3][2] = z;
    return r;
}

Matrix4 matrixScaling(float x, float y, float z) {
    Matrix4 r = matrixIdentity();
    r.m[0][0] = x;
    r.m[1][1] = y;
    r.m[2][2] = z;
    return r;
}

// yScale is cot(fovY / 2) and x is further divided by aspect. m[2][3] = 1 copies view z into w.
// Depth is z' / w: z = zn gives z' = 0 and depth 0, while z = zf gives z' = zf, so depth is 1.
Matrix4 matrixPerspectiveFovLH(float fovY, float aspect, float zn, float zf) {
    Matrix4 r{};
    const float yScale = 1.0f / std::tan(fovY / 2.0f);
    r.m[0][0] = yScale / aspect;
    r.m[1][1] = yScale;
    r.m[2][2] = zf / (zf - zn);
    r.m[2][3] = 1.0f;
    r.m[3][2] = -zn * zf / (zf - zn);
    return r;
}

// The camera axes go in the columns, so multiplying projects a point onto them. Row 3 moves eye to
// the origin. If up is parallel to the view direction, the cross product is zero and normalises to
// a zero x axis, and y follows as zero.
Matrix4 matrixLookAtLH(const Vector3& eye, const Vector3& at, const Vector3& up) {
    const Vector3 zAxis = vec3Normalize({at.x - eye.x, at.y - eye.y, at.z - eye.z});
    const Vector3 xAxis = vec3Normalize(vec3Cross(up, zAxis));
    const Vector3 yAxis = vec3Cross(zAxis, xAxis);
    Matrix4 r;
    r.m[0][0] = xAxis.x;
    r.m[0][1] = yAxis.x;
    r.m[0][2] = zAxis.x;
    r.m[0][3] = 0.0f;
    r.m[1][0] = xAxis.y;
    r.m[1][1] = yAxis.y;
    r.m[1][2] = zAxis.y;
    r.m[1][3] = 0.0f;
    r.m[2][0] = xAxis.z;
    r.m[2][1] = yAxis.z;
    r.m[2][2] = zAxis.z;
    r.m[2][3] = 0.0f;
    r.m[3][0] = -vec3Dot(xAxis, eye);
    r.m[3][1] = -vec3Dot(yAxis, eye);
    r.m[3][2] = -vec3Dot(zAxis, eye);
    r.m[3][3] = 1.0f;
    return r;
}

// A rotation by angle is stored as sin(angle/2) on the unit axis and cos(angle/2) in w.
Quaternion quaternionRotationAxis(const Vector3& axis, float angle) {
    const Vector3 v = vec3Normalize(axis);
    const float s = std::sin(angle / 2.0f);
    return {v.x * s, v.y * s, v.z * s, std::cos(angle / 2.0f)};
}

Quaternion quaternionRotationYawPitchRoll(float yaw, float pitch, float roll) {
    // All angles zero give (0, 0, 0, 1), the identity rotation.
    const float sy = std::sin(yaw / 2.0f), cy = std::cos(yaw / 2.0f);
    const float sp = std::sin(pitch / 2.0f), cp = std::cos(pitch / 2.0f);
    const float sr = std::sin(roll / 2.0f), cr = std::cos(roll / 2.0f);
    return {cy * sp * cr + sy * cp * sr, sy * cp * cr - cy * sp * sr, cy * cp * sr - sy * sp * cr,
            cy * cp * cr + sy * sp * sr};
}

void quaternionToAxisAngle(const Quaternion& q, Vector3& axis, float& angle) {
    // The identity quaternion gives a zero axis and an angle of 0.
    axis = {q.x, q.y, q.z};
    angle = 2.0f * std::acos(q.w);
}

// Only the upper 3x3 is written. For quaternionRotationAxis about z by t, m[0][0] = 1 - 2
// sin^2(t/2) = cos t and m[0][1] = 2 sin(t/2) cos(t/2) = sin t, which match matrixRotationZ.
Matrix4 matrixRotationQuaternion(const Quaternion& q) {
    Matrix4 r = matrixIdentity();
    r.m[0][0] = 1.0f - 2.0f * (q.y * q.y + q.z * q.z);
    r.m[0][1] = 2.0f * (q.x * q.y + q.z * q.w);
    r.m[0][2] = 2.0f * (q.x * q.z - q.y * q.w);
    r.m[1][0] = 2.0f * (q.x * q.y - q.z * q.w);
    r.m[1][1] = 1.0f - 2.0f * (q.x * q.x + q.z * q.z);
    r.m[1][2] = 2.0f * (q.y * q.z + q.x * q.w);
    r.m[2][0] = 2.0f * (q.x * q.z + q.y * q.w);
    r.m[2][1] = 2.0f * (q.y * q.z - q.x * q.w);
    r.m[2][2] = 1.0f - 2.0f * (q.x * q.x + q.y * q.y);
    return r;
}
