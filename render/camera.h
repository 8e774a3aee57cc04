#pragma once
// The player's one camera: what the timeline's camera scenes and the scripts set, and what
// sprites, effects and physics read back. Plus the demo's frame clear colour.

#include "platform/d3dx/math3d.h"

#include <cstdint>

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

    // One level of saved state for start/endCameraOverride.
    struct Saved {
        bool interactive = false;
        Matrix4 view{}, projection{};
        Vector3 position{}, target{}, up{};
    } saved;
};

CameraState& cameraState();

// The timeline's camera refresh: stores the camera and sets world (identity), view and
// projection on the device. The aspect is screenWidth * aspectFactor / screenHeight.
void refreshTimelineCamera(const Vector3& eye, const Vector3& target, const Vector3& up,
                           float nearPlane, float farPlane, float fovDegrees, float aspectFactor);
bool isInteractiveCamera();

// The script camera calls.
void setCameraPerspective(float fovDegrees, float aspectFactor, float nearPlane, float farPlane);
void setCameraPos(const Vector3& position);
void setCameraTarget(const Vector3& target);
void setCameraUp(const Vector3& up);
void startCameraOverride();
void endCameraOverride();

struct DemoClearColor {
    int r = 0, g = 0, b = 64;
};
// Set by the description and by "void setClearColor(color &in)".
DemoClearColor& demoClearColor();
// The frame clear colour as the device takes it: alpha 255, each channel's low byte.
uint32_t frameClearColor();
