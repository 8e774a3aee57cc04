#pragma once
// The player's one camera (what the timeline's camera scenes and the scripts set, and what
// sprites, effects and physics read back) and the demo's frame clear colour. RenderStates holds
// both.

#include "platform/d3dx/math3d.h"

namespace tavik::render {

struct CameraState {
    Vector3 position{10, 10, 10};
    Vector3 target{0, 0, 0};
    Vector3 up{0, 1, 0};
    float fovDegrees = 45.0f;
    float nearPlane = 0.1f;
    float farPlane = 100.0f;
    Matrix4 view{};       // the last camera view matrix
    Matrix4 projection{}; // the last timeline (or cube-map) projection
    bool interactive = false;
    // Something (a camera scene, setCameraPerspective, setProjectionMatrix, endCameraOverride)
    // has set the device's projection; until then the device keeps its identity.
    bool projectionSet = false;

    // One level of saved state for start/endCameraOverride.
    struct Saved {
        bool interactive = false;
        Matrix4 view{}, projection{};
        Vector3 position{}, target{}, up{};
    } saved;
};

struct DemoClearColor {
    int r = 0, g = 0, b = 64;
};

} // namespace tavik::render
