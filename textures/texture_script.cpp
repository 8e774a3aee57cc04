// The texture family as scripts see it: four value types holding one handle each, and thin
// native functions that forward to the operations.
#include "textures/texture_script.h"

#include "script/types/registrar.h"
#include "script/types/script_containers.h"
#include "textures/texture_system.h"

#include <angelscript.h>

#include <new>
#include <string>

namespace tavik::textures {

namespace {

using script::types::Registrar;

// Every native below reaches the TextureSystem that registerTextureScriptInterface binds with
// e.bind. They may therefore run only after that registration.
TextureSystem& textures() {
    return script::types::boundObject<TextureSystem>();
}

// Globals.
TextureHandle scriptCreateTextureFromFile(std::string name) {
    // The script's string arrives by value. A load the data source refuses ends in engineFatal
    // inside the system, not in an empty handle.
    return textures().createTextureFromFile(name);
}
TextureHandle scriptCreateTextureFromFileEx(std::string name, int dynamic) {
    // Any nonzero script int counts as dynamic.
    return textures().createTextureFromFileEx(name, dynamic != 0);
}
CubeTextureHandle scriptCreateCubeTextureFromFile(std::string name) {
    return textures().createCubeTextureFromFile(name);
}
VolumeTextureHandle scriptCreateVolumeTextureFromFile(std::string name) {
    return textures().createVolumeTextureFromFile(name);
}

// texture methods.
void textureSetCurrent(int stage, TextureHandle* self) {
    // Each texture, surface and cube method receives the script object as its last parameter,
    // after the script's own arguments.
    textures().setCurrentTexture(*self, stage);
}
void textureRemoveCurrent(int stage, TextureHandle*) {
    // The handle is ignored: clearing works on the stage alone.
    textures().removeCurrentTexture(stage);
}
void textureGetData(int channel, VectorN& values, int& width, int& height, TextureHandle* self) {
    // Out arguments come in as fresh temporaries the engine copies back in any case.
    width = 0;
    height = 0;
    textures().getTextureData(*self, channel, values, width, height);
}
void textureRenderTo(const std::string& scene, const std::string& function, TextureHandle* self) {
    // The two-argument form clears with the fixed value {0, 0, 0, 1}, while the three-argument
    // form passes the script's colour.
    textures().renderToTexture(*self, scene, function, ColorValue{0, 0, 0, 1});
}
void textureRenderToColor(const std::string& scene, const std::string& function,
                          const ColorValue& clear, TextureHandle* self) {
    textures().renderToTexture(*self, scene, function, clear);
}
void textureRenderOverlay(int x, int y, TextureHandle* self) {
    textures().renderOverlay(*self, x, y);
}
// The two position ints are part of the script signature but are not passed on.
void textureRenderOverlayForVertexShader(int, int, TextureHandle* self) {
    textures().renderOverlayForVertexShader(*self);
}
// As with the vertex-shader overlay, x and y are accepted and dropped.
void textureRenderSupersampleOverlay(int, int, TextureHandle* self) {
    textures().renderSupersampleOverlayForVertexShader(*self);
}
void textureRenderScaledOverlay(float x, float y, float sx, float sy, TextureHandle* self) {
    textures().renderScaledOverlay(*self, x, y, sx, sy);
}
void textureCopyFromBackBuffer(TextureHandle* self) {
    textures().copyFromBackBuffer(*self);
}
void textureCopyTo(TextureHandle& target, TextureHandle* self) {
    // self is the source and the argument is the target, so texA.copyTo(texB) writes into texB.
    textures().copyTextureTo(*self, target);
}
void textureGetSize(int& width, int& height, TextureHandle* self) {
    // Called as a static member rather than through the bound system; the method itself uses no
    // device.
    TextureSystem::getTextureSize(*self, width, height);
}
void textureSetSamplerState(int stage, int mode, TextureHandle*) {
    // Registered under both setSamplerState and setSamplerLinear, so the two script names behave
    // alike. The texture itself plays no part.
    textures().setSamplerFilter(stage, mode);
}
void textureSetSamplerRepeatStyle(int stage, int mode, TextureHandle*) {
    textures().setSamplerRepeatStyle(stage, mode);
}

// surface and cubeTexture methods.
void surfaceRenderTo(const std::string& scene, const std::string& function, SurfaceHandle* self) {
    textures().renderToSurface(*self, scene, function);
}
void surfaceCopyToTexture(TextureHandle& texture, SurfaceHandle* self) {
    textures().copySurfaceToTexture(*self, texture);
}
void cubeRenderToFromPosition(Vector3 position, float range, const std::string& scene,
                              const std::string& function, CubeTextureHandle* self) {
    // The position is taken by value from the script and forwarded unchanged with the range.
    textures().renderToFromPosition(*self, position, range, scene, function);
}
void cubeSaveToFile(std::string name, CubeTextureHandle* self) {
    // The bool result is dropped because the script method returns void. A refused name or failed
    // write shows only in the script log.
    textures().saveCubeTextureToFile(*self, name);
}

TextureHandle scriptCreateTexture(int width, int height) {
    return textures().createEmptyTexture(width, height);
}
TextureHandle scriptCreateRenderTarget(int width, int height) {
    return textures().createRenderTarget(width, height);
}
TextureHandle scriptCreateMipmappedRenderTarget(int width, int height) {
    return textures().createMipmappedRenderTarget(width, height);
}
TextureHandle scriptGetCommonRenderTarget(int id, int mipmapped, int width, int height) {
    // mipmapped is forwarded as a plain int; the system decides what values it accepts.
    return textures().getCommonRenderTarget(id, mipmapped, width, height);
}
void scriptGetRenderTargetSize(int& width, int& height) {
    textures().getRenderTargetSize(width, height);
}
SurfaceHandle scriptCreateSurfaceRenderTarget(int width, int height) {
    return textures().createSurfaceRenderTarget(width, height);
}
CubeTextureHandle scriptCreateCubeTexture(int size) {
    return textures().createEmptyCubeTexture(size);
}
void scriptSetSharedTexture(const std::string& id, const TextureHandle& texture) {
    // The shared setters and getters pass the string id straight to the system, one pair for each
    // of the 2D, volume and cube kinds.
    textures().setSharedTexture(id, texture);
}
TextureHandle scriptGetSharedTexture(const std::string& id) {
    return textures().getSharedTexture(id);
}
void scriptSetSharedVolumeTexture(const std::string& id, const VolumeTextureHandle& texture) {
    textures().setSharedVolumeTexture(id, texture);
}
VolumeTextureHandle scriptGetSharedVolumeTexture(const std::string& id) {
    return textures().getSharedVolumeTexture(id);
}
void scriptSetSharedCubeTexture(const std::string& id, const CubeTextureHandle& texture) {
    textures().setSharedCubeTexture(id, texture);
}
CubeTextureHandle scriptGetSharedCubeTexture(const std::string& id) {
    return textures().getSharedCubeTexture(id);
}

} // namespace

void registerTextureScriptInterface(Registrar& e, TextureSystem& system) {
    // Binding comes first so the natives can reach the system. Then come all four type names, then
    // their behaviours, then the functions and methods.
    e.bind(system);
    // Every name first: the behaviours and methods of one type mention the others.
    e.valueTypeName<TextureHandle>("texture");
    e.valueTypeName<CubeTextureHandle>("cubeTexture");
    e.valueTypeName<VolumeTextureHandle>("volumeTexture");
    e.valueTypeName<SurfaceHandle>("surface");
    // Behaviours follow all four names and precede every function or method that takes or returns
    // one of these types.
    e.valueBehaviours<TextureHandle>("texture");
    e.valueBehaviours<CubeTextureHandle>("cubeTexture");
    e.valueBehaviours<VolumeTextureHandle>("volumeTexture");
    e.valueBehaviours<SurfaceHandle>("surface");

    // Short name for the many methods registered on the 2D type below.
    const char* t = "texture";
    e.function("texture createTextureFromFile(string)", asFUNCTION(scriptCreateTextureFromFile));
    e.function("texture createTextureFromFileEx(string,int)",
               asFUNCTION(scriptCreateTextureFromFileEx));
    e.function("texture createTexture(int,int)", asFUNCTION(scriptCreateTexture));
    e.function("texture createRenderTarget(int,int)", asFUNCTION(scriptCreateRenderTarget));
    e.function("texture createMipmappedRenderTarget(int,int)",
               asFUNCTION(scriptCreateMipmappedRenderTarget));
    e.function("texture getCommonRenderTarget(int,int,int,int)",
               asFUNCTION(scriptGetCommonRenderTarget));
    // &inout means the script's own values go in and come back changed. This differs from
    // getTextureData's &out sizes, which textureGetData zeroes first.
    e.function("void getRenderTargetSize(int &inout,int &inout)",
               asFUNCTION(scriptGetRenderTargetSize));
    e.method(t, "void setCurrent(int)", asFUNCTION(textureSetCurrent));
    e.method(t, "void removeCurrent(int)", asFUNCTION(textureRemoveCurrent));
    // The width and height here are &out, so they reach the native as fresh temporaries; vectorN
    // is &inout, so the script's vector is filled.
    e.method(t, "void getTextureData(int,vectorN &inout,int &out,int &out)",
             asFUNCTION(textureGetData));
    e.method(t, "void renderToTexture(string &in,string &in)", asFUNCTION(textureRenderTo));
    e.method(t, "void renderToTexture(string &in,string &in,color &in)",
             asFUNCTION(textureRenderToColor));
    e.method(t, "void renderOverlay(int,int)", asFUNCTION(textureRenderOverlay));
    e.method(t, "void renderOverlayForVertexShader(int,int)",
             asFUNCTION(textureRenderOverlayForVertexShader));
    e.method(t, "void renderSupersampleOverlayForVertexShader(int,int)",
             asFUNCTION(textureRenderSupersampleOverlay));
    e.method(t, "void renderScaledOverlay(float,float,float,float)",
             asFUNCTION(textureRenderScaledOverlay));
    e.method(t, "void copyFromBackBuffer()", asFUNCTION(textureCopyFromBackBuffer));
    // The target is &inout, so the native gets a reference to the script's own texture.
    e.method(t, "void copyTo(texture& inout)", asFUNCTION(textureCopyTo));
    e.method(t, "void getSize(int &inout,int &inout)", asFUNCTION(textureGetSize));
    e.method(t, "void setSamplerState(int,int)", asFUNCTION(textureSetSamplerState));
    // A second script name for the same native as setSamplerState, with the same mode values.
    e.method(t, "void setSamplerLinear(int,int)", asFUNCTION(textureSetSamplerState));
    e.method(t, "void setSamplerRepeatStyle(int,int)", asFUNCTION(textureSetSamplerRepeatStyle));
    e.function("surface createSurfaceRenderTarget(int,int)",
               asFUNCTION(scriptCreateSurfaceRenderTarget));
    // Surfaces get two methods: render a scene function into themselves, or copy into a texture
    // given by reference.
    e.method("surface", "void renderToSurface(string &in,string &in)", asFUNCTION(surfaceRenderTo));
    e.method("surface", "void copyToTexture(texture &inout)", asFUNCTION(surfaceCopyToTexture));
    e.function("cubeTexture createCubeTextureFromFile(string)",
               asFUNCTION(scriptCreateCubeTextureFromFile));
    e.function("cubeTexture createCubeTexture(int)", asFUNCTION(scriptCreateCubeTexture));
    e.function("volumeTexture createVolumeTextureFromFile(string)",
               asFUNCTION(scriptCreateVolumeTextureFromFile));
    e.method("cubeTexture", "void renderToFromPosition(vector3,float,string &in,string &in)",
             asFUNCTION(cubeRenderToFromPosition));
    // The name is taken by value and the method returns nothing to the script.
    e.method("cubeTexture", "void saveToFile(string)", asFUNCTION(cubeSaveToFile));
    // The shared-texture functions take the id as a string reference and pass the handle on for
    // the system to store.
    e.function("void setSharedTexture(string &in,texture &in)", asFUNCTION(scriptSetSharedTexture));
    e.function("texture getSharedTexture(string &in)", asFUNCTION(scriptGetSharedTexture));
    e.function("void setSharedVolumeTexture(string &in,volumeTexture &in)",
               asFUNCTION(scriptSetSharedVolumeTexture));
    e.function("volumeTexture getSharedVolumeTexture(string &in)",
               asFUNCTION(scriptGetSharedVolumeTexture));
    e.function("void setSharedCubeTexture(string &in,cubeTexture &in)",
               asFUNCTION(scriptSetSharedCubeTexture));
    e.function("cubeTexture getSharedCubeTexture(string &in)",
               asFUNCTION(scriptGetSharedCubeTexture));
}

} // namespace tavik::textures
