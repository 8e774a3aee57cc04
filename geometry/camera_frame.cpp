/*
 * Builds the camera's orthonormal frame and turns it into the matrices camera-facing draws use.
 * Billboards chain cameraFrame, then turnedByFudge, then facingMatrix, then placeSprite. Beside
 * these sit a point transform with a w divide, a direction transform without translation, and the
 * extent check that each draw makes first.
 */
#include "geometry/camera_frame.h"

#include <cmath>

namespace tavik::geometry {

Frame cameraFrame(const CameraVectors& camera) {
    Frame f;
    f.forward = vec3Normalize(camera.position - camera.target);
    f.right = vec3Normalize(vec3Cross(camera.up, f.forward));
    f.up = vec3Normalize(vec3Cross(f.forward, f.right));
    return f;
}

// Each rotation is skipped when its angle is exactly zero. `a` turns about up, so up is unchanged
// by it. `b` turns about frame.right, the frame's original right axis, not the one `a` turned.
Frame turnedByFudge(const Frame& frame, const FudgeAngles& angles) {
    Frame f = frame;
    if (angles.a != 0.0f) {
        const Matrix4 turn = matrixRotationAxis(frame.up, angles.a);
        f.right = vec3TransformPoint(f.right, turn);
        f.forward = vec3TransformPoint(f.forward, turn);
    }
    if (angles.b != 0.0f) {
        const Matrix4 tilt = matrixRotationAxis(frame.right, angles.b);
        f.right = vec3TransformPoint(f.right, tilt);
        f.forward = vec3TransformPoint(f.forward, tilt);
        f.up = vec3TransformPoint(f.up, tilt);
    }
    return f;
}

Matrix4 facingMatrix(const Frame& f) {
    Matrix4 m{};
    const Vector3 rows[3] = {-f.right, -f.up, f.forward};
    for (int r = 0; r < 3; ++r) {
        m.m[r][0] = rows[r].x;
        m.m[r][1] = rows[r].y;
        m.m[r][2] = rows[r].z;
    }
    m.m[3][3] = 1.0f;
    return m;
}

// Applied to a row vector, scaling comes first, then orientation, then the move to position.
Matrix4 placeSprite(const Matrix4& orientation, float size, const Vector3& position) {
    return matrixMultiply(matrixMultiply(orientation, matrixScaling(size, size, size)),
                          matrixTranslation(position.x, position.y, position.z));
}

Vector3 transformCoord(const Vector3& v, const Matrix4& m) {
    const Vector3 p = vec3TransformPoint(v, m);
    // w is the fourth column of (v, 1) times m.
    const float w = v.x * m.m[0][3] + v.y * m.m[1][3] + v.z * m.m[2][3] + m.m[3][3];
    // A w of 1 needs no divide, and a w of 0 returns p undivided instead of dividing by zero. A w
    // of 2 halves each coordinate.
    if (w == 1.0f || w == 0.0f) {
        return p;
    }
    return {p.x / w, p.y / w, p.z / w};
}

Vector3 transformDirection(const Vector3& v, const Matrix4& m) {
    return {v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0],
            v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1],
            v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2]};
}

bool drawableExtent(float value) {
    return value >= 0.0f && value <= kMaxExtent; // false for NaN
}

} // namespace tavik::geometry
