// The texture family as scripts see it: four value types holding one handle each, and thin
// native functions that forward to the operations.
#include "script/types/registration_check.h"
#include "script/types/script_containers.h"
#include "textures/render_targets.h"
#include "textures/shared_textures.h"
#include "textures/texture_loading.h"
#include "textures/texture_operations.h"

#include <angelscript.h>

#include <new>
#include <string>

namespace {

template <class Handle> struct HandleBehaviours {
    static void construct(Handle* self) { new (self) Handle(); }
    static void copyConstruct(const Handle& other, Handle* self) { new (self) Handle(other); }
    static Handle& assign(const Handle& other, Handle* self) { return *self = other; }
    static void destruct(Handle* self) { self->~Handle(); }
};

template <class Handle> void registerHandleType(asIScriptEngine* engine, const char* type) {
    requireRegistered(
        engine->RegisterObjectType(type, sizeof(Handle), asOBJ_VALUE | asGetTypeTraits<Handle>()),
        type);
}

template <class Handle> void registerHandleBehaviours(asIScriptEngine* engine, const char* type) {
    using B = HandleBehaviours<Handle>;
    const std::string t = type;
    const std::string copy = "void f(const " + t + " &in)";
    const std::string assign = t + " &opAssign(const " + t + " &in)";
    requireRegistered(engine->RegisterObjectBehaviour(type, asBEHAVE_CONSTRUCT, "void f()",
                                                      asFUNCTION(B::construct),
                                                      asCALL_CDECL_OBJLAST),
                      type);
    requireRegistered(engine->RegisterObjectBehaviour(type, asBEHAVE_CONSTRUCT, copy.c_str(),
                                                      asFUNCTION(B::copyConstruct),
                                                      asCALL_CDECL_OBJLAST),
                      copy.c_str());
    requireRegistered(engine->RegisterObjectMethod(type, assign.c_str(), asFUNCTION(B::assign),
                                                   asCALL_CDECL_OBJLAST),
                      assign.c_str());
    requireRegistered(engine->RegisterObjectBehaviour(type, asBEHAVE_DESTRUCT, "void f()",
                                                      asFUNCTION(B::destruct),
                                                      asCALL_CDECL_OBJLAST),
                      type);
}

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

void global(asIScriptEngine* engine, const char* declaration, const asSFuncPtr& function) {
    requireRegistered(engine->RegisterGlobalFunction(declaration, function, asCALL_CDECL),
                      declaration);
}
void method(asIScriptEngine* engine, const char* type, const char* declaration,
            const asSFuncPtr& function) {
    requireRegistered(
        engine->RegisterObjectMethod(type, declaration, function, asCALL_CDECL_OBJLAST),
        declaration);
}

} // namespace

void registerTextureScriptInterface(asIScriptEngine* e) {
    registerHandleType<TextureHandle>(e, "texture");
    registerHandleType<CubeTextureHandle>(e, "cubeTexture");
    registerHandleType<VolumeTextureHandle>(e, "volumeTexture");
    registerHandleType<SurfaceHandle>(e, "surface");
    registerHandleBehaviours<TextureHandle>(e, "texture");
    registerHandleBehaviours<CubeTextureHandle>(e, "cubeTexture");
    registerHandleBehaviours<VolumeTextureHandle>(e, "volumeTexture");
    registerHandleBehaviours<SurfaceHandle>(e, "surface");

    const char* t = "texture";
    global(e, "texture createTextureFromFile(string)", asFUNCTION(scriptCreateTextureFromFile));
    global(e, "texture createTextureFromFileEx(string,int)",
           asFUNCTION(scriptCreateTextureFromFileEx));
    global(e, "texture createTexture(int,int)", asFUNCTION(createEmptyTexture));
    global(e, "texture createRenderTarget(int,int)", asFUNCTION(createRenderTarget));
    global(e, "texture createMipmappedRenderTarget(int,int)",
           asFUNCTION(createMipmappedRenderTarget));
    global(e, "texture getCommonRenderTarget(int,int,int,int)", asFUNCTION(getCommonRenderTarget));
    global(e, "void getRenderTargetSize(int &inout,int &inout)", asFUNCTION(getRenderTargetSize));
    method(e, t, "void setCurrent(int)", asFUNCTION(textureSetCurrent));
    method(e, t, "void removeCurrent(int)", asFUNCTION(textureRemoveCurrent));
    method(e, t, "void getTextureData(int,vectorN &inout,int &out,int &out)",
           asFUNCTION(textureGetData));
    method(e, t, "void renderToTexture(string &in,string &in)", asFUNCTION(textureRenderTo));
    method(e, t, "void renderToTexture(string &in,string &in,color &in)",
           asFUNCTION(textureRenderToColor));
    method(e, t, "void renderOverlay(int,int)", asFUNCTION(textureRenderOverlay));
    method(e, t, "void renderOverlayForVertexShader(int,int)",
           asFUNCTION(textureRenderOverlayForVertexShader));
    method(e, t, "void renderSupersampleOverlayForVertexShader(int,int)",
           asFUNCTION(textureRenderSupersampleOverlay));
    method(e, t, "void renderScaledOverlay(float,float,float,float)",
           asFUNCTION(textureRenderScaledOverlay));
    method(e, t, "void copyFromBackBuffer()", asFUNCTION(textureCopyFromBackBuffer));
    method(e, t, "void copyTo(texture& inout)", asFUNCTION(textureCopyTo));
    method(e, t, "void getSize(int &inout,int &inout)", asFUNCTION(textureGetSize));
    method(e, t, "void setSamplerState(int,int)", asFUNCTION(textureSetSamplerState));
    method(e, t, "void setSamplerLinear(int,int)", asFUNCTION(textureSetSamplerState));
    method(e, t, "void setSamplerRepeatStyle(int,int)", asFUNCTION(textureSetSamplerRepeatStyle));
    global(e, "surface createSurfaceRenderTarget(int,int)", asFUNCTION(createSurfaceRenderTarget));
    method(e, "surface", "void renderToSurface(string &in,string &in)",
           asFUNCTION(surfaceRenderTo));
    method(e, "surface", "void copyToTexture(texture &inout)", asFUNCTION(surfaceCopyToTexture));
    global(e, "cubeTexture createCubeTextureFromFile(string)",
           asFUNCTION(scriptCreateCubeTextureFromFile));
    global(e, "cubeTexture createCubeTexture(int)", asFUNCTION(createEmptyCubeTexture));
    global(e, "volumeTexture createVolumeTextureFromFile(string)",
           asFUNCTION(scriptCreateVolumeTextureFromFile));
    method(e, "cubeTexture", "void renderToFromPosition(vector3,float,string &in,string &in)",
           asFUNCTION(cubeRenderToFromPosition));
    method(e, "cubeTexture", "void saveToFile(string)", asFUNCTION(cubeSaveToFile));
    global(e, "void setSharedTexture(string &in,texture &in)", asFUNCTION(setSharedTexture));
    global(e, "texture getSharedTexture(string &in)", asFUNCTION(getSharedTexture));
    global(e, "void setSharedVolumeTexture(string &in,volumeTexture &in)",
           asFUNCTION(setSharedVolumeTexture));
    global(e, "volumeTexture getSharedVolumeTexture(string &in)",
           asFUNCTION(getSharedVolumeTexture));
    global(e, "void setSharedCubeTexture(string &in,cubeTexture &in)",
           asFUNCTION(setSharedCubeTexture));
    global(e, "cubeTexture getSharedCubeTexture(string &in)", asFUNCTION(getSharedCubeTexture));
}
