#include "render/render_script.h"

#include "core/run_state.h"
#include "render/camera.h"
#include "render/device_state.h"
#include "render/light_schemes.h"
#include "render/lights.h"
#include "render/presets.h"
#include "render/state_logs.h"
#include "script/types/registrar.h"

#include <angelscript.h>

#include <cstddef>
#include <string>

using tavik::core::runState;

namespace {

void getWorld(Matrix4& out) {
    out = deviceWorldMatrix();
}
void getView(Matrix4& out) {
    out = deviceViewMatrix();
}
void getProjection(Matrix4& out) {
    out = deviceProjectionMatrix();
}

Vector3 cameraPos() {
    return cameraState().position;
}
Vector3 cameraTarget() {
    return cameraState().target;
}
Vector3 cameraUp() {
    return cameraState().up;
}
Matrix4 cameraView() {
    return cameraState().view;
}
Matrix4 cameraProjection() {
    return cameraState().projection;
}
int screenWidth() {
    return runState().screenWidth;
}
int screenHeight() {
    return runState().screenHeight;
}
int interactiveCamera() {
    return isInteractiveCamera() ? 1 : 0;
}

void enableFogRef(const ColorValue& color, const float& start, const float& end) {
    enableFog(color, start, end);
}

void lightConstruct(ScriptLight* self) {
    initScriptLight(*self);
}
void lightBind(int index, ScriptLight* self) {
    bindLight(*self, index);
}
void lightEnable(int enabled, ScriptLight* self) {
    enableScriptLight(*self, enabled);
}
void lightLoadScheme(const std::string& name, ScriptLight* self) {
    loadLightScheme(*self, name);
}
void setLightSchemePos(const std::string& name, int entry, const Vector3& v) {
    setLightSchemePosition(name, entry, v);
}

void materialConstruct(D3DMATERIAL9* self) {
    initMaterial(*self);
}
void materialSetCurrent(int current, D3DMATERIAL9* self) {
    setCurrentMaterial(*self, current);
}

void pushTextureStageState(int stage) {
    markTextureStageLog(stage);
}
void popTextureStageState(int stage) {
    unwindTextureStageLog(stage);
}

using tavik::script::types::Registrar;

constexpr size_t lightField(size_t offsetInLight) {
    return offsetof(ScriptLight, light) + offsetInLight;
}

void registerLightType(Registrar& reg) {
    reg.podType("light", sizeof(ScriptLight));
    reg.constructor("light", "void f()", asFUNCTION(lightConstruct));
    reg.property("light", "int type", lightField(offsetof(D3DLIGHT9, Type)));
    reg.property("light", "color diffuse", lightField(offsetof(D3DLIGHT9, Diffuse)));
    reg.property("light", "color specular", lightField(offsetof(D3DLIGHT9, Specular)));
    reg.property("light", "color ambient", lightField(offsetof(D3DLIGHT9, Ambient)));
    reg.property("light", "vector3 position", lightField(offsetof(D3DLIGHT9, Position)));
    reg.property("light", "vector3 direction", lightField(offsetof(D3DLIGHT9, Direction)));
    reg.property("light", "float range", lightField(offsetof(D3DLIGHT9, Range)));
    reg.property("light", "float falloff", lightField(offsetof(D3DLIGHT9, Falloff)));
    reg.property("light", "float attenuation0", lightField(offsetof(D3DLIGHT9, Attenuation0)));
    reg.property("light", "float attenuation1", lightField(offsetof(D3DLIGHT9, Attenuation1)));
    reg.property("light", "float attenuation2", lightField(offsetof(D3DLIGHT9, Attenuation2)));
    reg.property("light", "float theta", lightField(offsetof(D3DLIGHT9, Theta)));
    reg.property("light", "float phi", lightField(offsetof(D3DLIGHT9, Phi)));
    reg.method("light", "void bind(int)", asFUNCTION(lightBind));
    reg.method("light", "void enable(int)", asFUNCTION(lightEnable));
    reg.method("light", "void loadLightScheme(string& in)", asFUNCTION(lightLoadScheme));
}

void registerMaterialType(Registrar& reg) {
    reg.podType("material", sizeof(D3DMATERIAL9));
    reg.constructor("material", "void f()", asFUNCTION(materialConstruct));
    reg.property("material", "color diffuse", offsetof(D3DMATERIAL9, Diffuse));
    reg.property("material", "color ambient", offsetof(D3DMATERIAL9, Ambient));
    reg.property("material", "color specular", offsetof(D3DMATERIAL9, Specular));
    reg.property("material", "color emissive", offsetof(D3DMATERIAL9, Emissive));
    reg.property("material", "float power", offsetof(D3DMATERIAL9, Power));
    reg.method("material", "void setCurrent(int)", asFUNCTION(materialSetCurrent));
}

} // namespace

void registerTransformScriptInterface(Registrar& reg) {
    reg.function("matrix4 getViewMatrix()", asFUNCTION(deviceViewMatrix));
    reg.function("matrix4 getProjectionMatrix()", asFUNCTION(deviceProjectionMatrix));
    reg.function("void setViewMatrix(matrix4 &in)", asFUNCTION(setDeviceViewMatrix));
    reg.function("void setProjectionMatrix(matrix4 &in)", asFUNCTION(setDeviceProjectionMatrix));
}

void registerRenderStateScriptInterface(Registrar& reg) {
    createRenderStateLogs();

    reg.function("void getWorldMatrix(matrix4 &out)", asFUNCTION(getWorld));
    reg.function("void getViewMatrix(matrix4 &out)", asFUNCTION(getView));
    reg.function("void getProjectionMatrix(matrix4 &out)", asFUNCTION(getProjection));
    reg.function("void setWorldMatrix(matrix4 &in)", asFUNCTION(setDeviceWorldMatrix));
    reg.function("void setTextureMatrix(int,matrix4 &in)", asFUNCTION(setTextureMatrix));
    reg.function("void enableTextureMatrix(int,int)", asFUNCTION(enableTextureMatrix));
    reg.function("void setClearColor(color &in)", asFUNCTION(setClearColor));
    reg.function("void clearZBuffer()", asFUNCTION(clearZBuffer));
    reg.function("void clearColorBuffer(color &in)", asFUNCTION(clearColorBuffer));
    reg.function("void clearAllBuffers(color &in)", asFUNCTION(clearAllBuffers));
    reg.function("void DXbeginScene()", asFUNCTION(beginDeviceScene));
    reg.function("void DXendScene()", asFUNCTION(endDeviceScene));

    reg.function("void enableLight(int,int)", asFUNCTION(enableLight));
    reg.function("void setGlobalAmbient(color &in)", asFUNCTION(setGlobalAmbient));
    reg.function("void setSpecularEnabled(int)", asFUNCTION(setSpecularEnabled));
    registerLightType(reg);
    reg.function("void setLightSchemePos(string& in,int,vector3& in)",
                 asFUNCTION(setLightSchemePos));
    registerMaterialType(reg);

    reg.function("void textureOp_null()", asFUNCTION(textureOpNull));
    reg.function("void textureOp_stdLighting()", asFUNCTION(textureOpStdLighting));
    reg.function("void textureOp_modulate(int,float)", asFUNCTION(textureOpModulate));
    reg.function("void textureOp_customColorStage(int,int,int,int,int)",
                 asFUNCTION(textureOpCustomColorStage));
    reg.function("void textureOp_customAlphaStage(int,int,int,int)",
                 asFUNCTION(textureOpCustomAlphaStage));
    reg.function("void blendOp_colorBurn()", asFUNCTION(blendOpColorBurn));
    reg.function("void blendOp_2stageModulateAlpha()", asFUNCTION(blendOp2StageModulateAlpha));
    reg.function("void blendOp_null()", asFUNCTION(blendOpNull));
    reg.function("void blendOp_additiveBlending()", asFUNCTION(blendOpAdditiveBlending));
    reg.function("void blendOp_additiveBlendingNoSaturate()",
                 asFUNCTION(blendOpAdditiveBlendingNoSaturate));
    reg.function("void blendOp_additiveBlendingFactor(float)",
                 asFUNCTION(blendOpAdditiveBlendingFactor));
    reg.function("void blendOp_blend(float)", asFUNCTION(blendOpBlend));
    reg.function("void blendOp_alphaDecal(float)", asFUNCTION(blendOpAlphaDecal));
    reg.function("void blendOp_writeAlphaValue(float)", asFUNCTION(blendOpWriteAlphaValue));
    reg.function("void blendOp_decalTargetAlpha()", asFUNCTION(blendOpDecalTargetAlpha));
    reg.function("void blendOp_decalNoTargetAlpha()", asFUNCTION(blendOpDecalNoTargetAlpha));
    reg.function("void drawOp_enableZ(int)", asFUNCTION(drawOpEnableZ));
    reg.function("void drawOp_enableZwrite(int)", asFUNCTION(drawOpEnableZWrite));
    reg.function("void drawOp_CCWCull()", asFUNCTION(drawOpCCWCull));
    reg.function("void drawOp_CWCull()", asFUNCTION(drawOpCWCull));
    reg.function("void drawOp_noCull()", asFUNCTION(drawOpNoCull));
    reg.function("void drawOp_setWireframe(int)", asFUNCTION(drawOpSetWireframe));
    reg.function("void drawOp_clipPlane(int,int,float,float,float,float)",
                 asFUNCTION(drawOpClipPlane));

    reg.function("void enableFog(color &in,float &in,float &in)", asFUNCTION(enableFogRef));
    reg.function("void disableFog()", asFUNCTION(disableFog));
    reg.function("vector3 getCameraPos()", asFUNCTION(cameraPos));
    reg.function("vector3 getCameraTarget()", asFUNCTION(cameraTarget));
    reg.function("vector3 getCameraUp()", asFUNCTION(cameraUp));
    reg.function("matrix4 getCameraViewMatrix()", asFUNCTION(cameraView));
    reg.function("matrix4 getCameraProjMatrix()", asFUNCTION(cameraProjection));
    reg.function("int getScreenWidth()", asFUNCTION(screenWidth));
    reg.function("int getScreenHeight()", asFUNCTION(screenHeight));
    reg.function("void setCameraPerspective(float,float,float,float)",
                 asFUNCTION(setCameraPerspective));
    reg.function("void setCameraPos(vector3 &in)", asFUNCTION(setCameraPos));
    reg.function("void setCameraTarget(vector3 &in)", asFUNCTION(setCameraTarget));
    reg.function("void setCameraUp(vector3 &in)", asFUNCTION(setCameraUp));
    reg.function("void startCameraOverride()", asFUNCTION(startCameraOverride));
    reg.function("void endCameraOverride()", asFUNCTION(endCameraOverride));
    reg.function("int isInteractiveCamera()", asFUNCTION(interactiveCamera));

    reg.function("void pushRenderState()", asFUNCTION(markRenderStateLog));
    reg.function("void popRenderState()", asFUNCTION(unwindRenderStateLog));
    reg.function("void pushTextureStageState(int)", asFUNCTION(pushTextureStageState));
    reg.function("void popTextureStageState(int)", asFUNCTION(popTextureStageState));
}
