#include "render/camera.h"

#include "core/run_state.h"
#include "platform/gfx/d3d9.h"
#include "script/types/script_device.h"

using tavik::core::RunState;
using tavik::core::runState;

namespace {

// The camera functions take degrees and convert with this constant, not with pi.
constexpr float kDegreesToRadians = 3.1416f / 180.0f;

void setTransform(D3DTRANSFORMSTATETYPE which, const Matrix4& m) {
    if (IDirect3DDevice9* device = scriptDevice())
        device->SetTransform(which, reinterpret_cast<const D3DMATRIX*>(&m));
}

Matrix4 getTransform(D3DTRANSFORMSTATETYPE which) {
    Matrix4 m{};
    if (IDirect3DDevice9* device = scriptDevice())
        device->GetTransform(which, reinterpret_cast<D3DMATRIX*>(&m));
    return m;
}

Matrix4 cameraProjection(float fovDegrees, float aspectFactor, float nearPlane, float farPlane) {
    const RunState& run = runState();
    const float aspect =
        static_cast<float>(run.screenWidth) * aspectFactor / static_cast<float>(run.screenHeight);
    return matrixPerspectiveFovLH(fovDegrees * kDegreesToRadians, aspect, nearPlane, farPlane);
}

void updateView() {
    CameraState& c = cameraState();
    c.view = matrixLookAtLH(c.position, c.target, c.up);
    setTransform(D3DTS_VIEW, c.view);
}

void setCameraVector(Vector3 CameraState::*field, const Vector3& v) {
    CameraState& c = cameraState();
    if (c.interactive)
        return;
    c.*field = v;
    updateView();
}

} // namespace

CameraState& cameraState() {
    static CameraState camera;
    return camera;
}

void refreshTimelineCamera(const Vector3& eye, const Vector3& target, const Vector3& up,
                           float nearPlane, float farPlane, float fovDegrees, float aspectFactor) {
    CameraState& c = cameraState();
    c.position = eye;
    c.up = up;
    c.target = target;
    c.fovDegrees = fovDegrees;
    c.nearPlane = nearPlane;
    c.farPlane = farPlane;
    setTransform(D3DTS_WORLD, matrixIdentity());
    const Matrix4 view = matrixLookAtLH(eye, target, up);
    setTransform(D3DTS_VIEW, view);
    const Matrix4 projection = cameraProjection(fovDegrees, aspectFactor, nearPlane, farPlane);
    setTransform(D3DTS_PROJECTION, projection);
    c.view = view;
    c.projection = projection;
}

bool isInteractiveCamera() {
    return cameraState().interactive;
}

void setCameraPerspective(float fovDegrees, float aspectFactor, float nearPlane, float farPlane) {
    const Matrix4 projection = cameraProjection(fovDegrees, aspectFactor, nearPlane, farPlane);
    CameraState& c = cameraState();
    c.fovDegrees = fovDegrees;
    c.nearPlane = nearPlane;
    c.farPlane = farPlane;
    // The camera's own projection stays the timeline's; only the device changes.
    setTransform(D3DTS_PROJECTION, projection);
}

void setCameraPos(const Vector3& position) {
    setCameraVector(&CameraState::position, position);
}
void setCameraTarget(const Vector3& target) {
    setCameraVector(&CameraState::target, target);
}
void setCameraUp(const Vector3& up) {
    setCameraVector(&CameraState::up, up);
}

void startCameraOverride() {
    CameraState& c = cameraState();
    c.saved.interactive = c.interactive;
    c.interactive = false;
    c.saved.view = getTransform(D3DTS_VIEW);
    c.saved.projection = getTransform(D3DTS_PROJECTION);
    c.saved.position = c.position;
    c.saved.target = c.target;
    c.saved.up = c.up;
}

void endCameraOverride() {
    CameraState& c = cameraState();
    c.interactive = c.saved.interactive;
    setTransform(D3DTS_VIEW, c.saved.view);
    setTransform(D3DTS_PROJECTION, c.saved.projection);
    c.position = c.saved.position;
    c.target = c.saved.target;
    c.up = c.saved.up;
}

DemoClearColor& demoClearColor() {
    static DemoClearColor color;
    return color;
}

uint32_t frameClearColor() {
    const DemoClearColor& c = demoClearColor();
    return 0xFF000000u | (static_cast<uint32_t>(c.r) & 0xFFu) << 16 |
           (static_cast<uint32_t>(c.g) & 0xFFu) << 8 | (static_cast<uint32_t>(c.b) & 0xFFu);
}
