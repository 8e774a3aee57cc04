#pragma once
// The camera-facing frame every sprite-like draw builds, and the small vector arithmetic the
// geometry code shares.

#include "platform/d3dx/math3d.h"

namespace tavik::geometry {

// What the draws read of the camera: its place, where it looks and its up vector.
struct CameraVectors {
    Vector3 position{10, 10, 10};
    Vector3 target{0, 0, 0};
    Vector3 up{0, 1, 0};
};

// The two angles (radians) that tilt every camera-facing quad: `a` turns about the frame's up
// axis, then `b` about the frame's original right axis.
struct FudgeAngles {
    float a = 0.0f;
    float b = 0.0f;
};

struct Frame {
    Vector3 right, up, forward;
};

inline Vector3 operator+(const Vector3& a, const Vector3& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline Vector3 operator-(const Vector3& a, const Vector3& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline Vector3 operator-(const Vector3& a) {
    return {-a.x, -a.y, -a.z};
}
inline Vector3 operator*(const Vector3& a, float s) {
    return {a.x * s, a.y * s, a.z * s};
}

// forward = normalize(position - target), right = normalize(up x forward),
// up = normalize(forward x right).
Frame cameraFrame(const CameraVectors& camera);
Frame turnedByFudge(const Frame& frame, const FudgeAngles& angles);
// Rows -right, -up, forward: a quad's x axis runs along -right and its y axis along -up.
Matrix4 facingMatrix(const Frame& frame);
// orientation x scaling(size) x translation(position).
Matrix4 placeSprite(const Matrix4& orientation, float size, const Vector3& position);
// (v, 1) x m divided by its w, as the utility library's coordinate transform does.
Vector3 transformCoord(const Vector3& v, const Matrix4& m);
// v x m ignoring translation.
Vector3 transformDirection(const Vector3& v, const Matrix4& m);

// Sizes and widths a draw accepts: finite, not negative, at most kMaxExtent. Anything else
// draws nothing.
constexpr float kMaxExtent = 1.0e6f;
bool drawableExtent(float value);

} // namespace tavik::geometry
