// The texture family as scripts see it: four value types holding one handle each, and thin
// native functions that forward to the operations.
#include "script/types/registrar.h"
#include "script/types/script_containers.h"
#include "textures/render_targets.h"
#include "textures/shared_textures.h"
#include "textures/texture_loading.h"
#include "textures/texture_operations.h"

#include <angelscript.h>

#include <new>
#include <string>

namespace {

using tavik::script::types::Registrar;

// Globals.
TextureHandle scriptCreateTextureFromFile(std::string name) {
    return createTextureFromFile(name);
}
TextureHandle scriptCreateTextureFromFileEx(std::string name, int dynamic) {
    return createTextureFromFileEx(name, dynamic != 0);
}
CubeTextureHandle scriptCreateCubeTextureFromFile(std::string name) {
    return createCubeTextureFromFile(name);
}
VolumeTextureHandle scriptCreateVolumeTextureFromFile(std::string name) {
    return createVolumeTextureFromFile(name);
}

// texture methods.
void textureSetCurrent(int stage, TextureHandle* self) {
    setCurrentTexture(*self, stage);
}
void textureRemoveCurrent(int stage, TextureHandle*) {
    removeCurrentTexture(stage);
}
void textureGetData(int channel, VectorN& values, int& width, int& height, TextureHandle* self) {
    // Out arguments come in as fresh temporaries the engine copies back in any case.
    width = 0;
    height = 0;
    getTextureData(*self, channel, values, width, height);
}
void textureRenderTo(const std::string& scene, const std::string& function, TextureHandle* self) {
    renderToTexture(*self, scene, function, ColorValue{0, 0, 0, 1});
}
void textureRenderToColor(const std::string& scene, const std::string& function,
                          const ColorValue& clear, TextureHandle* self) {
    renderToTexture(*self, scene, function, clear);
}
void textureRenderOverlay(int x, int y, TextureHandle* self) {
    renderOverlay(*self, x, y);
}
void textureRenderOverlayForVertexShader(int, int, TextureHandle* self) {
    renderOverlayForVertexShader(*self);
}
void textureRenderSupersampleOverlay(int, int, TextureHandle* self) {
    renderSupersampleOverlayForVertexShader(*self);
}
void textureRenderScaledOverlay(float x, float y, float sx, float sy, TextureHandle* self) {
    renderScaledOverlay(*self, x, y, sx, sy);
}
void textureCopyFromBackBuffer(TextureHandle* self) {
    copyFromBackBuffer(*self);
}
void textureCopyTo(TextureHandle& target, TextureHandle* self) {
    copyTextureTo(*self, target);
}
void textureGetSize(int& width, int& height, TextureHandle* self) {
    getTextureSize(*self, width, height);
}
void textureSetSamplerState(int stage, int mode, TextureHandle*) {
    setSamplerFilter(stage, mode);
}
void textureSetSamplerRepeatStyle(int stage, int mode, TextureHandle*) {
    setSamplerRepeatStyle(stage, mode);
}

// surface and cubeTexture methods.
void surfaceRenderTo(const std::string& scene, const std::string& function, SurfaceHandle* self) {
    renderToSurface(*self, scene, function);
}
void surfaceCopyToTexture(TextureHandle& texture, SurfaceHandle* self) {
    copySurfaceToTexture(*self, texture);
}
void cubeRenderToFromPosition(Vector3 position, float range, const std::string& scene,
                              const std::string& function, CubeTextureHandle* self) {
    renderToFromPosition(*self, position, range, scene, function);
}
void cubeSaveToFile(std::string name, CubeTextureHandle* self) {
    saveCubeTextureToFile(*self, name);
}

} // namespace

void registerTextureScriptInterface(Registrar& e) {
    // Every name first: the behaviours and methods of one type mention the others.
    e.valueTypeName<TextureHandle>("texture");
    e.valueTypeName<CubeTextureHandle>("cubeTexture");
    e.valueTypeName<VolumeTextureHandle>("volumeTexture");
    e.valueTypeName<SurfaceHandle>("surface");
    e.valueBehaviours<TextureHandle>("texture");
    e.valueBehaviours<CubeTextureHandle>("cubeTexture");
    e.valueBehaviours<VolumeTextureHandle>("volumeTexture");
    e.valueBehaviours<SurfaceHandle>("surface");

    const char* t = "texture";
    e.function("texture createTextureFromFile(string)", asFUNCTION(scriptCreateTextureFromFile));
    e.function("texture createTextureFromFileEx(string,int)",
               asFUNCTION(scriptCreateTextureFromFileEx));
    e.function("texture createTexture(int,int)", asFUNCTION(createEmptyTexture));
    e.function("texture createRenderTarget(int,int)", asFUNCTION(createRenderTarget));
    e.function("texture createMipmappedRenderTarget(int,int)",
               asFUNCTION(createMipmappedRenderTarget));
    e.function("texture getCommonRenderTarget(int,int,int,int)", asFUNCTION(getCommonRenderTarget));
    e.function("void getRenderTargetSize(int &inout,int &inout)", asFUNCTION(getRenderTargetSize));
    e.method(t, "void setCurrent(int)", asFUNCTION(textureSetCurrent));
    e.method(t, "void removeCurrent(int)", asFUNCTION(textureRemoveCurrent));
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
    e.method(t, "void copyTo(texture& inout)", asFUNCTION(textureCopyTo));
    e.method(t, "void getSize(int &inout,int &inout)", asFUNCTION(textureGetSize));
    e.method(t, "void setSamplerState(int,int)", asFUNCTION(textureSetSamplerState));
    e.method(t, "void setSamplerLinear(int,int)", asFUNCTION(textureSetSamplerState));
    e.method(t, "void setSamplerRepeatStyle(int,int)", asFUNCTION(textureSetSamplerRepeatStyle));
    e.function("surface createSurfaceRenderTarget(int,int)", asFUNCTION(createSurfaceRenderTarget));
    e.method("surface", "void renderToSurface(string &in,string &in)", asFUNCTION(surfaceRenderTo));
    e.method("surface", "void copyToTexture(texture &inout)", asFUNCTION(surfaceCopyToTexture));
    e.function("cubeTexture createCubeTextureFromFile(string)",
               asFUNCTION(scriptCreateCubeTextureFromFile));
    e.function("cubeTexture createCubeTexture(int)", asFUNCTION(createEmptyCubeTexture));
    e.function("volumeTexture createVolumeTextureFromFile(string)",
               asFUNCTION(scriptCreateVolumeTextureFromFile));
    e.method("cubeTexture", "void renderToFromPosition(vector3,float,string &in,string &in)",
             asFUNCTION(cubeRenderToFromPosition));
    e.method("cubeTexture", "void saveToFile(string)", asFUNCTION(cubeSaveToFile));
    e.function("void setSharedTexture(string &in,texture &in)", asFUNCTION(setSharedTexture));
    e.function("texture getSharedTexture(string &in)", asFUNCTION(getSharedTexture));
    e.function("void setSharedVolumeTexture(string &in,volumeTexture &in)",
               asFUNCTION(setSharedVolumeTexture));
    e.function("volumeTexture getSharedVolumeTexture(string &in)",
               asFUNCTION(getSharedVolumeTexture));
    e.function("void setSharedCubeTexture(string &in,cubeTexture &in)",
               asFUNCTION(setSharedCubeTexture));
    e.function("cubeTexture getSharedCubeTexture(string &in)", asFUNCTION(getSharedCubeTexture));
}
