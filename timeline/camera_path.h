#pragma once
// Key-framed camera paths: camera scenes drive the view with them, path scenes publish them for
// scripts to sample.

#include "platform/d3dx/math3d.h"

#include <istream>
#include <vector>

struct CameraKey {
    int interp = 2; // segment from this key: 0 linear, 1 smoothstep, 2 Hermite
    float time = 0.0f;
    float tension = 1.0f;
    Vector3 position{3.0f, 3.0f, -3.0f};
    Vector3 target{0.0f, 0.0f, 0.0f};
    Vector3 up{0.0f, 1.0f, 0.0f};
    float nearPlane = 0.1f;
    float farPlane = 1000.0f;
    float fov = 45.0f; // degrees
    float aspectFactor = 1.0f;
};

struct PathSegment {
    size_t i0 = 0, i1 = 0;
    float f = 0.0f;
};

class CameraPath {
public:
    // Target modes: 0 key targets, 1 look along the path, 2 targets carried with the camera,
    // 3 fixed point A, 4 moving from A to B.
    int type = 1;
    std::vector<CameraKey> keys;
    Vector3 pointA{0, 0, 0};
    Vector3 pointB{0, 0, 0};

    // Two default keys, the second at 30 s at the origin.
    CameraPath();

    // Reads the path tokens; false on a read failure (what was read is kept).
    bool read(std::istream& in);

    float duration() const;
    // Stretches key times so the last key lands at duration() + delta.
    void rescale(float delta);
    PathSegment segment(float u) const;

    Vector3 positionAt(float u) const;
    Vector3 targetAt(float u) const;
    Vector3 upAt(float u) const;
    void clipPlanesAt(float u, float& nearPlane, float& farPlane) const;
    void fovAndAspectAt(float u, float& fov, float& aspectFactor) const;
};
