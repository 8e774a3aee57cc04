#pragma once
// The script math values and the operations on them, with the conventions of the platform math
// library the scripts were written against: row vectors (a point is v x M, A x B applies A
// first), left-handed, radians, single-precision results. The layouts match the device's
// vector, quaternion, colour and matrix structures so values pass to the device unconverted.

struct Vector3 {
    float x, y, z;
};

struct Quaternion {
    float x, y, z, w;
};

struct ColorValue {
    float r, g, b, a;
};

struct Matrix4 {
    float m[4][4]; // m[r][c] is element _(r+1)(c+1)
};

static_assert(sizeof(Vector3) == 12 && sizeof(Quaternion) == 16 && sizeof(ColorValue) == 16 &&
              sizeof(Matrix4) == 64);

float vec3Length(const Vector3& v);
float vec3LengthSq(const Vector3& v);
float vec3Dot(const Vector3& a, const Vector3& b);
Vector3 vec3Cross(const Vector3& a, const Vector3& b);
// A zero vector stays zero.
Vector3 vec3Normalize(const Vector3& v);
// (x, y, z, 1) x m; the w of the result is dropped, with no division.
Vector3 vec3TransformPoint(const Vector3& v, const Matrix4& m);

Matrix4 matrixIdentity();
Matrix4 matrixMultiply(const Matrix4& a, const Matrix4& b);
// False (and out untouched) for a singular matrix; determinant receives the determinant.
bool matrixInverse(const Matrix4& m, Matrix4& out, float& determinant);
Matrix4 matrixRotationAxis(const Vector3& axis, float angle);
Matrix4 matrixRotationX(float angle);
Matrix4 matrixRotationY(float angle);
Matrix4 matrixRotationZ(float angle);
Matrix4 matrixTranslation(float x, float y, float z);
Matrix4 matrixScaling(float x, float y, float z);
Matrix4 matrixPerspectiveFovLH(float fovY, float aspect, float zn, float zf);
Matrix4 matrixLookAtLH(const Vector3& eye, const Vector3& at, const Vector3& up);

Quaternion quaternionRotationAxis(const Vector3& axis, float angle);
// Roll about z, then pitch about x, then yaw about y.
Quaternion quaternionRotationYawPitchRoll(float yaw, float pitch, float roll);
// The axis is the vector part as it stands (not normalised); the angle is 2 acos(w).
void quaternionToAxisAngle(const Quaternion& q, Vector3& axis, float& angle);
// The rotation matrix of a unit quaternion.
Matrix4 matrixRotationQuaternion(const Quaternion& q);
