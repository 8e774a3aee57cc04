/*
 * Publishes RenderStates to the script engine: it binds the object, creates its logs and registers
 * global functions, mostly as methods called straight on that object. The free wrappers in the
 * anonymous namespace reach the same object through boundObject, adapting return types, reference
 * parameters or nested members such as the camera and screen size. The light and material value
 * types are registered as plain data whose properties are byte offsets into ScriptLight and
 * D3DMATERIAL9. Their methods are wrappers that take the object as their last parameter.
 */
#include "render/render_script.h"

#include "core/services.h"
#include "render/render_states.h"
#include "script/types/registrar.h"

#include <angelscript.h>

#include <cstddef>
#include <string>

namespace tavik::render {

namespace {

using script::types::boundObject;

// Fetches the RenderStates bound to the registrar; each wrapper below reaches the object only this
// way.
RenderStates& states() {
    return boundObject<RenderStates>();
}

// The out-parameter forms copy the device transform into the script's matrix; the transform
// registration returns view and projection by value instead.
void getWorld(Matrix4& out) {
    out = states().worldMatrix();
}
void getView(Matrix4& out) {
    out = states().viewMatrix();
}
void getProjection(Matrix4& out) {
    out = states().projectionMatrix();
}

// Camera getters read the stored camera state, not the device transforms.
Vector3 cameraPos() {
    return states().camera().position;
}
Vector3 cameraTarget() {
    return states().camera().target;
}
Vector3 cameraUp() {
    return states().camera().up;
}
Matrix4 cameraView() {
    return states().camera().view;
}
Matrix4 cameraProjection() {
    return states().camera().projection;
}
// Screen size comes from the run record in the services, so its run pointer must be set before
// scripts call these.
int screenWidth() {
    return states().services().run->screenWidth;
}
int screenHeight() {
    return states().services().run->screenHeight;
}
// The script declaration returns int, so the flag maps to 1 or 0.
int interactiveCamera() {
    return states().isInteractiveCamera() ? 1 : 0;
}

// The script passes the floats as &in references; this adapter dereferences them for enableFog's
// by-value parameters.
void enableFogRef(const ColorValue& color, const float& start, const float& end) {
    states().enableFog(color, start, end);
}

// Wrappers for value-type methods take the script object as their last parameter.
void lightConstruct(ScriptLight* self) {
    initScriptLight(*self);
}
void lightBind(int index, ScriptLight* self) {
    states().bindLight(*self, index);
}
void lightEnable(int enabled, ScriptLight* self) {
    states().enableScriptLight(*self, enabled);
}
void lightLoadScheme(const std::string& name, ScriptLight* self) {
    states().loadLightScheme(*self, name);
}
// The bool from setLightSchemePosition is dropped, so a missing scheme or a bad entry number is
// silent to the script.
void setLightSchemePos(const std::string& name, int entry, const Vector3& v) {
    states().setLightSchemePosition(name, entry, v);
}

void materialConstruct(D3DMATERIAL9* self) {
    initMaterial(*self);
}
void materialSetCurrent(int current, D3DMATERIAL9* self) {
    states().setCurrentMaterial(*self, current);
}

using tavik::script::types::Registrar;

// Light properties are offsets from the start of ScriptLight, so each D3DLIGHT9 offset is shifted
// by the light member's own offset. The properties then land on the right bytes even if that
// member moves after index.
constexpr size_t lightField(size_t offsetInLight) {
    return offsetof(ScriptLight, light) + offsetInLight;
}

void registerLightType(Registrar& reg) {
    // The size covers index and enabled too, so a script copy of a light keeps its binding; those
    // two fields get no properties.
    reg.podType("light", sizeof(ScriptLight));
    reg.constructor("light", "void f()", asFUNCTION(lightConstruct));
    // The light type enum is exposed as a plain int.
    reg.property("light", "int type", lightField(offsetof(D3DLIGHT9, Type)));
    // The script's color and vector3 are read straight from these bytes, so their layouts must
    // match D3DCOLORVALUE and D3DVECTOR.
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
    // The material is registered as the device structure itself, so setCurrent can hand it to
    // setCurrentMaterial without conversion.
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

void registerTransformScriptInterface(Registrar& reg, RenderStates& renderStates) {
    // Binds before registering; the methods here are called on renderStates directly and need no
    // wrapper.
    reg.bind(renderStates);
    // These by-value getters differ in parameters from the out-reference getters in the
    // render-state registration, so the two sets never share a signature.
    reg.function("matrix4 getViewMatrix()", asMETHOD(RenderStates, viewMatrix), renderStates);
    reg.function("matrix4 getProjectionMatrix()", asMETHOD(RenderStates, projectionMatrix),
                 renderStates);
    reg.function("void setViewMatrix(matrix4 &in)", asMETHOD(RenderStates, setViewMatrix),
                 renderStates);
    reg.function("void setProjectionMatrix(matrix4 &in)",
                 asMETHOD(RenderStates, setProjectionMatrix), renderStates);
}

void registerRenderStateScriptInterface(Registrar& reg, RenderStates& renderStates) {
    reg.bind(renderStates);
    // Logs are created here, so initStacks does nothing in a run that never registers this
    // interface.
    renderStates.createLogs();

    // The getters go through wrappers because they fill an out reference rather than return the
    // matrix.
    reg.function("void getWorldMatrix(matrix4 &out)", asFUNCTION(getWorld));
    reg.function("void getViewMatrix(matrix4 &out)", asFUNCTION(getView));
    reg.function("void getProjectionMatrix(matrix4 &out)", asFUNCTION(getProjection));
    reg.function("void setWorldMatrix(matrix4 &in)", asMETHOD(RenderStates, setWorldMatrix),
                 renderStates);
    reg.function("void setTextureMatrix(int,matrix4 &in)", asMETHOD(RenderStates, setTextureMatrix),
                 renderStates);
    reg.function("void enableTextureMatrix(int,int)", asMETHOD(RenderStates, enableTextureMatrix),
                 renderStates);
    reg.function("void setClearColor(color &in)", asMETHOD(RenderStates, setClearColor),
                 renderStates);
    reg.function("void clearZBuffer()", asMETHOD(RenderStates, clearZBuffer), renderStates);
    reg.function("void clearColorBuffer(color &in)", asMETHOD(RenderStates, clearColorBuffer),
                 renderStates);
    reg.function("void clearAllBuffers(color &in)", asMETHOD(RenderStates, clearAllBuffers),
                 renderStates);
    // The scene brackets are plain calls, so matching each begin with an end is up to the script.
    reg.function("void DXbeginScene()", asMETHOD(RenderStates, beginScene), renderStates);
    reg.function("void DXendScene()", asMETHOD(RenderStates, endScene), renderStates);

    reg.function("void enableLight(int,int)", asMETHOD(RenderStates, enableLight), renderStates);
    reg.function("void setGlobalAmbient(color &in)", asMETHOD(RenderStates, setGlobalAmbient),
                 renderStates);
    reg.function("void setSpecularEnabled(int)", asMETHOD(RenderStates, setSpecularEnabled),
                 renderStates);
    registerLightType(reg);
    reg.function("void setLightSchemePos(string& in,int,vector3& in)",
                 asFUNCTION(setLightSchemePos));
    registerMaterialType(reg);

    // Each preset is a method on the bound object under an underscore name; for example,
    // blendOp_2stageModulateAlpha calls blendOp2StageModulateAlpha.
    reg.function("void textureOp_null()", asMETHOD(RenderStates, textureOpNull), renderStates);
    reg.function("void textureOp_stdLighting()", asMETHOD(RenderStates, textureOpStdLighting),
                 renderStates);
    reg.function("void textureOp_modulate(int,float)", asMETHOD(RenderStates, textureOpModulate),
                 renderStates);
    reg.function("void textureOp_customColorStage(int,int,int,int,int)",
                 asMETHOD(RenderStates, textureOpCustomColorStage), renderStates);
    reg.function("void textureOp_customAlphaStage(int,int,int,int)",
                 asMETHOD(RenderStates, textureOpCustomAlphaStage), renderStates);
    reg.function("void blendOp_colorBurn()", asMETHOD(RenderStates, blendOpColorBurn),
                 renderStates);
    reg.function("void blendOp_2stageModulateAlpha()",
                 asMETHOD(RenderStates, blendOp2StageModulateAlpha), renderStates);
    reg.function("void blendOp_null()", asMETHOD(RenderStates, blendOpNull), renderStates);
    reg.function("void blendOp_additiveBlending()", asMETHOD(RenderStates, blendOpAdditiveBlending),
                 renderStates);
    reg.function("void blendOp_additiveBlendingNoSaturate()",
                 asMETHOD(RenderStates, blendOpAdditiveBlendingNoSaturate), renderStates);
    reg.function("void blendOp_additiveBlendingFactor(float)",
                 asMETHOD(RenderStates, blendOpAdditiveBlendingFactor), renderStates);
    reg.function("void blendOp_blend(float)", asMETHOD(RenderStates, blendOpBlend), renderStates);
    reg.function("void blendOp_alphaDecal(float)", asMETHOD(RenderStates, blendOpAlphaDecal),
                 renderStates);
    reg.function("void blendOp_writeAlphaValue(float)",
                 asMETHOD(RenderStates, blendOpWriteAlphaValue), renderStates);
    reg.function("void blendOp_decalTargetAlpha()", asMETHOD(RenderStates, blendOpDecalTargetAlpha),
                 renderStates);
    reg.function("void blendOp_decalNoTargetAlpha()",
                 asMETHOD(RenderStates, blendOpDecalNoTargetAlpha), renderStates);
    reg.function("void drawOp_enableZ(int)", asMETHOD(RenderStates, drawOpEnableZ), renderStates);
    reg.function("void drawOp_enableZwrite(int)", asMETHOD(RenderStates, drawOpEnableZWrite),
                 renderStates);
    reg.function("void drawOp_CCWCull()", asMETHOD(RenderStates, drawOpCCWCull), renderStates);
    reg.function("void drawOp_CWCull()", asMETHOD(RenderStates, drawOpCWCull), renderStates);
    reg.function("void drawOp_noCull()", asMETHOD(RenderStates, drawOpNoCull), renderStates);
    reg.function("void drawOp_setWireframe(int)", asMETHOD(RenderStates, drawOpSetWireframe),
                 renderStates);
    reg.function("void drawOp_clipPlane(int,int,float,float,float,float)",
                 asMETHOD(RenderStates, drawOpClipPlane), renderStates);

    // Fog takes its floats by reference, so it goes through enableFogRef; disableFog is a direct
    // method.
    reg.function("void enableFog(color &in,float &in,float &in)", asFUNCTION(enableFogRef));
    reg.function("void disableFog()", asMETHOD(RenderStates, disableFog), renderStates);
    reg.function("vector3 getCameraPos()", asFUNCTION(cameraPos));
    reg.function("vector3 getCameraTarget()", asFUNCTION(cameraTarget));
    reg.function("vector3 getCameraUp()", asFUNCTION(cameraUp));
    reg.function("matrix4 getCameraViewMatrix()", asFUNCTION(cameraView));
    reg.function("matrix4 getCameraProjMatrix()", asFUNCTION(cameraProjection));
    reg.function("int getScreenWidth()", asFUNCTION(screenWidth));
    reg.function("int getScreenHeight()", asFUNCTION(screenHeight));
    // Arguments are taken in the order fov in degrees, aspect factor, near, far, matching
    // setCameraPerspective's parameters.
    reg.function("void setCameraPerspective(float,float,float,float)",
                 asMETHOD(RenderStates, setCameraPerspective), renderStates);
    reg.function("void setCameraPos(vector3 &in)", asMETHOD(RenderStates, setCameraPos),
                 renderStates);
    reg.function("void setCameraTarget(vector3 &in)", asMETHOD(RenderStates, setCameraTarget),
                 renderStates);
    reg.function("void setCameraUp(vector3 &in)", asMETHOD(RenderStates, setCameraUp),
                 renderStates);
    reg.function("void startCameraOverride()", asMETHOD(RenderStates, startCameraOverride),
                 renderStates);
    reg.function("void endCameraOverride()", asMETHOD(RenderStates, endCameraOverride),
                 renderStates);
    reg.function("int isInteractiveCamera()", asFUNCTION(interactiveCamera));

    // Push and pop cover only the render-state log; texture stages have their own pair, and the
    // light set has none here.
    reg.function("void pushRenderState()", asMETHOD(RenderStates, markRenderStateLog),
                 renderStates);
    reg.function("void popRenderState()", asMETHOD(RenderStates, unwindRenderStateLog),
                 renderStates);
    // A stage outside the logged ones makes push and pop do nothing.
    reg.function("void pushTextureStageState(int)", asMETHOD(RenderStates, markTextureStageLog),
                 renderStates);
    reg.function("void popTextureStageState(int)", asMETHOD(RenderStates, unwindTextureStageLog),
                 renderStates);
}

} // namespace tavik::render
