/*
 * Keeps the camera in CameraState and mirrors it into the device's view and projection transforms.
 * A timeline refresh sets the whole camera. The single-vector setters rebuild the view from
 * position, target and up, and are ignored while the camera is interactive. setCameraPerspective
 * changes only the device's projection and leaves the stored projection matrix alone.
 * startCameraOverride and endCameraOverride save and restore one level of state, taken from the
 * device's transforms rather than from the stored matrices. The clear colour packs the demo's
 * channels into an opaque ARGB value.
 */
#include "core/log.h"
#include "core/run_state.h"
#include "core/services.h"
#include "render/render_states.h"

#include <cstdio>
#include <string>

namespace tavik::render {

namespace {

// The camera functions take degrees and convert with this constant, not with pi.
constexpr float kDegreesToRadians = 3.1416f / 180.0f;

// Arguments with which the projection shows nothing, or hardly anything, and why; empty when
// they are sound. A field of view under a few degrees is nearly always radians meant as degrees.
std::string perspectiveProblem(float fov, float aspectFactor, float nearPlane, float farPlane) {
    // The comparison is written in negated form so that NaN fails it as well.
    if (!(fov > 0.0f && fov < 180.0f))
        return "the field of view must lie between 0 and 180 degrees; nothing is seen";
    // For example, 0.785 degrees is about 1/57 of 45 degrees, hence the zoom of over 30 times.
    if (fov < 3.0f)
        return "the field of view is in degrees, so this is a zoom of over 30 times (0.785 is 45 "
               "degrees in radians: write 45)";
    if (!(aspectFactor > 0.0f))
        return "the aspect factor multiplies the screen's width / height and must be above 0 (1 "
               "keeps shapes); nothing is seen";
    // NaN in either plane also fails these negated tests.
    if (!(nearPlane > 0.0f) || !(farPlane > nearPlane))
        return "the near plane must be above 0 and the far plane beyond it; nothing is seen";
    return {};
}

} // namespace

Matrix4 RenderStates::cameraProjection(float fovDegrees, float aspectFactor, float nearPlane,
                                       float farPlane) const {
    const core::RunState& run = *services_.run;
    // The aspect ratio is the screen's width over its height times the factor; for example, 1920 x
    // 1080 with factor 1 gives about 1.778.
    const float aspect =
        static_cast<float>(run.screenWidth) * aspectFactor / static_cast<float>(run.screenHeight);
    return matrixPerspectiveFovLH(fovDegrees * kDegreesToRadians, aspect, nearPlane, farPlane);
}

// While the camera is interactive, script changes are ignored. Otherwise the view is rebuilt from
// all three vectors, so changing one keeps the other two.
void RenderStates::setCameraVector(Vector3 CameraState::*field, const Vector3& v) {
    if (camera_.interactive)
        return;
    camera_.*field = v;
    camera_.view = matrixLookAtLH(camera_.position, camera_.target, camera_.up);
    writeTransform(D3DTS_VIEW, camera_.view);
}

// Sets the world transform to identity and stores the view and projection it writes. The aspect
// factor is used but not kept.
void RenderStates::refreshTimelineCamera(const Vector3& eye, const Vector3& target,
                                         const Vector3& up, float nearPlane, float farPlane,
                                         float fovDegrees, float aspectFactor) {
    CameraState& c = camera_;
    c.position = eye;
    c.up = up;
    c.target = target;
    c.fovDegrees = fovDegrees;
    c.nearPlane = nearPlane;
    c.farPlane = farPlane;
    writeTransform(D3DTS_WORLD, matrixIdentity());
    const Matrix4 view = matrixLookAtLH(eye, target, up);
    writeTransform(D3DTS_VIEW, view);
    const Matrix4 projection = cameraProjection(fovDegrees, aspectFactor, nearPlane, farPlane);
    writeTransform(D3DTS_PROJECTION, projection);
    c.projectionSet = true;
    c.view = view;
    c.projection = projection;
}

void RenderStates::setCameraPerspective(float fovDegrees, float aspectFactor, float nearPlane,
                                        float farPlane) {
    core::Log* log = services_.log;
    // The arguments are checked only when diagnostics are on; the projection is applied whatever
    // they are.
    if (log && log->diagnostics()) {
        const std::string problem =
            perspectiveProblem(fovDegrees, aspectFactor, nearPlane, farPlane);
        // A longer call text would be cut off at 199 characters by snprintf.
        char call[200];
        std::snprintf(call, sizeof call, "setCameraPerspective(%g, %g, %g, %g)",
                      static_cast<double>(fovDegrees), static_cast<double>(aspectFactor),
                      static_cast<double>(nearPlane), static_cast<double>(farPlane));
        if (!problem.empty())
            log->diagnoseOnce(std::string("perspective\n") + call, call + (": " + problem));
    }
    // The stored fov and planes change, but camera_.projection keeps the matrix from the last
    // timeline refresh.
    const Matrix4 projection = cameraProjection(fovDegrees, aspectFactor, nearPlane, farPlane);
    camera_.fovDegrees = fovDegrees;
    camera_.nearPlane = nearPlane;
    camera_.farPlane = farPlane;
    // The camera's own projection stays the timeline's; only the device changes.
    writeTransform(D3DTS_PROJECTION, projection);
    camera_.projectionSet = true;
}

void RenderStates::setCameraPos(const Vector3& position) {
    setCameraVector(&CameraState::position, position);
}
void RenderStates::setCameraTarget(const Vector3& target) {
    setCameraVector(&CameraState::target, target);
}
void RenderStates::setCameraUp(const Vector3& up) {
    setCameraVector(&CameraState::up, up);
}

// Saves the device's current view and projection, which may differ from camera_.view, together
// with the camera vectors. Clearing interactive lets the setters work during the override. A
// second start before an end overwrites the single saved level.
void RenderStates::startCameraOverride() {
    CameraState& c = camera_;
    c.saved.interactive = c.interactive;
    c.interactive = false;
    c.saved.view = readTransform(D3DTS_VIEW);
    c.saved.projection = readTransform(D3DTS_PROJECTION);
    c.saved.position = c.position;
    c.saved.target = c.target;
    c.saved.up = c.up;
}

void RenderStates::endCameraOverride() {
    CameraState& c = camera_;
    c.interactive = c.saved.interactive;
    writeTransform(D3DTS_VIEW, c.saved.view);
    writeTransform(D3DTS_PROJECTION, c.saved.projection);
    // The restored projection counts as set even if none had been set before the override began.
    c.projectionSet = true;
    c.position = c.saved.position;
    c.target = c.saved.target;
    c.up = c.saved.up;
}

// Each channel keeps only its low byte under full alpha; for example, the default 0, 0, 64 gives
// 0xFF000040.
uint32_t RenderStates::frameClearColor() const {
    const DemoClearColor& c = clearColor_;
    return 0xFF000000u | (static_cast<uint32_t>(c.r) & 0xFFu) << 16 |
           (static_cast<uint32_t>(c.g) & 0xFFu) << 8 | (static_cast<uint32_t>(c.b) & 0xFFu);
}

} // namespace tavik::render
