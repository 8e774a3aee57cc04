#pragma once
// The render-state subsystem of the run: the one camera, the frame clear colour, the light
// schemes of the description, the state logs and every script call that changes fixed-function
// state. The run owns one, so every scriplet engine and every subsystem that draws sees the same
// camera and logs. The device is read from the services when used; without one the logs are
// still kept but no device call is made, and device reads give neutral answers.

#include "platform/d3dx/math3d.h"
#include "platform/gfx/d3d9.h"
#include "render/camera.h"
#include "render/light_schemes.h"
#include "render/lights.h"
#include "render/state_logs.h"

#include <cstdint>
#include <string>

namespace tavik::core {
struct Services;
}

namespace tavik::render {

class RenderStates {
public:
    explicit RenderStates(core::Services& services);
    RenderStates(const RenderStates&) = delete;
    RenderStates& operator=(const RenderStates&) = delete;

    IDirect3DDevice9* device() const;
    core::Services& services() const { return services_; }

    // ---- Camera and clear colour ----
    CameraState& camera() { return camera_; }
    // The timeline's camera refresh: stores the camera and sets world (identity), view and
    // projection on the device. The aspect is screenWidth * aspectFactor / screenHeight.
    void refreshTimelineCamera(const Vector3& eye, const Vector3& target, const Vector3& up,
                               float nearPlane, float farPlane, float fovDegrees,
                               float aspectFactor);
    bool isInteractiveCamera() const { return camera_.interactive; }
    void setCameraPerspective(float fovDegrees, float aspectFactor, float nearPlane,
                              float farPlane);
    void setCameraPos(const Vector3& position);
    void setCameraTarget(const Vector3& target);
    void setCameraUp(const Vector3& up);
    void startCameraOverride();
    void endCameraOverride();

    // Set by the description and by "void setClearColor(color &in)".
    DemoClearColor& clearColor() { return clearColor_; }
    // The frame clear colour as the device takes it: alpha 255, each channel's low byte.
    uint32_t frameClearColor() const;

    // ---- Direct device calls: transforms, clears, scene brackets and fog ----
    // None of them is logged, so they outlast the callback that made them (except
    // enableTextureMatrix, whose stage state is logged).
    Matrix4 worldMatrix() const;
    Matrix4 viewMatrix() const;
    Matrix4 projectionMatrix() const;
    void setWorldMatrix(const Matrix4& m);
    void setViewMatrix(const Matrix4& m);
    void setProjectionMatrix(const Matrix4& m);
    // Stages 0..7; any other stage number does nothing.
    void setTextureMatrix(int stage, const Matrix4& m);
    // Stages 0..3 (the logged ones): COUNT3 when enabled, DISABLE otherwise.
    void enableTextureMatrix(int stage, int enabled);
    void setClearColor(const ColorValue& color);
    void clearZBuffer();
    void clearColorBuffer(const ColorValue& color);
    void clearAllBuffers(const ColorValue& color);
    void beginScene();
    void endScene();
    void enableFog(const ColorValue& color, float start, float end);
    void disableFog();

    // ---- Lights, materials and light schemes ----
    // Indices outside 0..7 are ignored.
    void bindLight(ScriptLight& light, int index);
    // Ignored for a light never bound.
    void enableScriptLight(ScriptLight& light, int enabled);
    // Copies every entry of a named scheme in turn into the light and binds it at index 0.
    void loadLightScheme(ScriptLight& light, const std::string& name);
    // SetMaterial with this material, or with none when `current` is 0.
    void setCurrentMaterial(const D3DMATERIAL9& material, int current);
    void enableLight(int index, int enabled);
    void setGlobalAmbient(const ColorValue& color);
    void setSpecularEnabled(int enabled);

    // The description's schemes, keyed by name.
    LightSchemes& lightSchemes() { return lightSchemes_; }
    // Sets the vector of entry n of a scheme, growing the scheme as needed; false (nothing
    // changed) for a missing scheme or an entry number out of range.
    bool setLightSchemePosition(const std::string& name, int entry, const Vector3& vector);

    // ---- Named texture, blend and draw settings ----
    // All but wireframe and the clip plane go through the state logs and so end with the
    // callback.
    void textureOpNull();
    void textureOpStdLighting();
    void textureOpModulate(int scale, float alpha);
    void textureOpCustomColorStage(int stage, int op, int arg1, int arg2, int result);
    void textureOpCustomAlphaStage(int stage, int op, int arg1, int arg2);
    void blendOpColorBurn();
    void blendOp2StageModulateAlpha();
    void blendOpNull();
    void blendOpAdditiveBlending();
    void blendOpAdditiveBlendingNoSaturate();
    void blendOpAdditiveBlendingFactor(float alpha);
    void blendOpBlend(float alpha);
    void blendOpAlphaDecal(float unused);
    void blendOpWriteAlphaValue(float alpha);
    void blendOpDecalTargetAlpha();
    void blendOpDecalNoTargetAlpha();
    void drawOpEnableZ(int enabled);
    void drawOpEnableZWrite(int enabled);
    void drawOpCCWCull();
    void drawOpCWCull();
    void drawOpNoCull();
    void drawOpSetWireframe(int enabled);
    void drawOpClipPlane(int enabled, int unused, float a, float b, float c, float d);

    // ---- The state logs ----
    // Every logged set remembers the value it replaced; the timeline marks the logs before a
    // script callback and unwinds them after it, so one scene's settings never leak into the
    // next. Render states have one log, each of the texture stages 0..3 its own, and the
    // enabled lights 0..7 a stack of bit sets.

    // Run by the render-state registration; before it initStacks does nothing.
    void createLogs() { logs_.created = true; }
    // Reads every render state and the stage states of stages 0..3 back from the device and
    // resets the light stack (all eight lights off).
    void initStacks();
    // Marks every log (render states, stages 0..3, lights): before a callback.
    void mark();
    // Unwinds every log to its last mark: after the callback.
    void unwind();

    // The logged setters other subsystems use when they change fixed-function state for a
    // script.
    void loggedSetRenderState(uint32_t state, uint32_t value);
    // Stages outside 0..3 have no log; such calls are ignored.
    void loggedSetTextureStageState(int stage, uint32_t state, uint32_t value);
    // Indices outside 0..7 are ignored.
    void loggedLightEnable(int index, bool enable);

    // Mark or unwind one log alone (the script's push/pop functions, post-processes).
    void markRenderStateLog() { logs_.renderStates.mark(); }
    void unwindRenderStateLog();
    void markTextureStageLog(int stage);
    void unwindTextureStageLog(int stage);

    // What the logs believe the device holds.
    uint32_t loggedRenderState(uint32_t state) const;
    uint32_t loggedTextureStageState(int stage, uint32_t state) const;
    uint8_t enabledLightBits() const { return logs_.lightBits; }

private:
    Matrix4 readTransform(D3DTRANSFORMSTATETYPE which) const;
    void writeTransform(D3DTRANSFORMSTATETYPE which, const Matrix4& m);
    void setCameraVector(Vector3 CameraState::*field, const Vector3& v);
    Matrix4 cameraProjection(float fovDegrees, float aspectFactor, float nearPlane,
                             float farPlane) const;
    void applyRenderState(uint32_t state, uint32_t value);
    void applyStageState(int stage, uint32_t state, uint32_t value);
    void applyLightBits(uint8_t bits);

    core::Services& services_;
    CameraState camera_;
    DemoClearColor clearColor_;
    LightSchemes lightSchemes_;
    StateLogs logs_;
};

} // namespace tavik::render
