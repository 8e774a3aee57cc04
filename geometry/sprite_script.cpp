/*
 * Exposes a SpriteSystem to AngelScript as free functions and as the value types vertexBuffer,
 * line and trails. Each register function first calls reg.bind(system). The wrappers below then
 * reach that system through sprites() when a script calls them. Wrappers turn script arguments
 * into SpriteSystem calls: vectorN arrays become float spans, and an int sort flag becomes a bool.
 * Method wrappers take the script object as their final self parameter. The effect variants are
 * registered only when the system already has effect passes at registration time, so
 * setEffectPasses must be called before registering.
 */
#include "geometry/sprite_script.h"

#include "geometry/sprite_system.h"
#include "script/types/registrar.h"
#include "script/types/script_containers.h"

#include <angelscript.h>

#include <new>
#include <string>

namespace tavik::geometry {

namespace {

using script::types::boundObject;
using script::types::Registrar;

// Registered wrappers are plain function pointers with no state, so every wrapper that needs the
// system fetches it here instead of capturing it.
SpriteSystem& sprites() {
    return boundObject<SpriteSystem>();
}

// vectorN &in arrives as a const reference; its storage is only read.
std::span<const float> floats(const VectorN& v) {
    VectorN& values = const_cast<VectorN&>(v);
    const int n = values.size();
    // A size of zero or less gives an empty span, so a negative count never reaches the size_t
    // conversion; for example, n = 0 yields a span with no data.
    return n > 0 ? std::span<const float>(values.data(), size_t(n)) : std::span<const float>();
}

VertexBufferHandle scriptCreateTexturedQuad() {
    return sprites().createTexturedQuad();
}
VertexBufferHandle scriptCreateTexturedQuad2D(int x, int y, int w, int h) {
    return sprites().createTexturedQuad2D(x, y, w, h);
}
VertexBufferHandle scriptCreateTexturedCube() {
    return sprites().createTexturedCube();
}
VertexBufferHandle scriptCreateMeshPlaneDeformed(int w, int h, const std::string& scene,
                                                 const std::string& function) {
    // The displacement stays empty, the same as createMeshPlane(int,int), when no scene name is
    // given or the services have no scene calls.
    PlaneDisplacement displace;
    if (!scene.empty()) {
        core::SceneCalls* scenes = sprites().services().scenes;
        if (scenes)
            displace = [scenes, &scene, &function](int columns, int rows,
                                                   std::span<float> offsets) {
                VectorN view = VectorN::view(offsets.data(), offsets.size());
                // The scene function receives the grid's columns and rows as its two ints, and the
                // plane's offsets wrapped as a vectorN.
                scenes->execSceneFunc2Int1Object(scene, function, columns, rows, &view);
            };
    }
    return sprites().createMeshPlane(w, h, displace);
}
VertexBufferHandle scriptCreateMeshPlane(int w, int h) {
    return sprites().createMeshPlane(w, h, {});
}
VertexBufferHandle scriptCreateAxis() {
    return sprites().createAxis();
}

void vbDraw(VertexBufferHandle* self) {
    sprites().draw(*self);
}
void vbDrawSubset(int k, VertexBufferHandle* self) {
    sprites().drawSubset(*self, k);
}
void vbDraw2D(const Vector3& position, float size, VertexBufferHandle* self) {
    SpriteSystem& s = sprites();
    // Of the vertexBuffer sprite draws, this is the only one that uses the fudge angles from
    // setBillboardFudgeFactor; the others pass default FudgeAngles{} or build their matrix without
    // them.
    s.drawSprite(*self, spriteMatrix(s.camera(), s.fudge(), position, size));
}
// The effect variants draw nothing when the effect gives no pass.
void vbDraw2DWithEffect(const Vector3& position, const float& size, void* effect,
                        VertexBufferHandle* self) {
    SpriteSystem& s = sprites();
    // effectPass returns null when the system has no passes or the effect yields none; the pass
    // lives until the end of this statement, so pass.get() stays valid through the draw.
    if (auto pass = s.effectPass(effect))
        s.drawSprite(*self, spriteMatrix(s.camera(), FudgeAngles{}, position, size), pass.get());
}
void vbDraw2DOffset(const Vector3& position, const float& size, const Vector3& offset,
                    VertexBufferHandle* self) {
    SpriteSystem& s = sprites();
    const auto m = spriteMatrix(s.camera(), FudgeAngles{}, position, size);
    // When spriteMatrix gives no matrix, nullopt is passed on, and drawSprite draws nothing
    // because it needs a world matrix.
    s.drawSprite(*self, m ? std::optional(offsetSprite(*m, offset)) : std::nullopt);
}
void vbDraw2DRotate(const Vector3& position, const float& size, const float& angle,
                    VertexBufferHandle* self) {
    SpriteSystem& s = sprites();
    s.drawSprite(*self, rotatedSpriteMatrix(s.camera(), position, size, angle));
}
void vbDraw2DUp(const Vector3& position, const float& size, const Vector3& up,
                VertexBufferHandle* self) {
    SpriteSystem& s = sprites();
    s.drawSprite(*self, upSpriteMatrix(s.camera(), position, size, up));
}
void vbDraw2DRotateOffset(const Vector3& position, const float& size, const float& angle,
                          const Vector3& offset, VertexBufferHandle* self) {
    SpriteSystem& s = sprites();
    const auto m = rotatedSpriteMatrix(s.camera(), position, size, angle);
    s.drawSprite(*self, m ? std::optional(offsetSprite(*m, offset)) : std::nullopt);
}

void scriptDrawBillboardSet(const BillboardSet& set) {
    sprites().drawBillboards(set);
}
void scriptDrawBillboards(const VectorN& points, float size, int sort) {
    // BillboardSet fields not named here keep their defaults; any nonzero sort, for example 2,
    // turns on back-to-front sorting.
    scriptDrawBillboardSet(
        {.positions = floats(points), .size = size, .sortBackToFront = sort != 0});
}
void scriptDrawBillboardsWithAngles(const VectorN& points, const VectorN& angles, float size,
                                    int sort) {
    scriptDrawBillboardSet({.positions = floats(points),
                            .size = size,
                            .sortBackToFront = sort != 0,
                            .angles = floats(angles)});
}
void scriptDrawBillboardsSubTex(const VectorN& points, int mode, const VectorN& cells, float size,
                                int sort) {
    scriptDrawBillboardSet({.positions = floats(points),
                            .size = size,
                            .sortBackToFront = sort != 0,
                            .atlasMode = mode,
                            .cells = floats(cells)});
}
void scriptDrawBillboardsWithEffect(const VectorN& points, float size, int sort, void* effect) {
    SpriteSystem& s = sprites();
    if (auto pass = s.effectPass(effect))
        s.drawBillboards({.positions = floats(points), .size = size, .sortBackToFront = sort != 0},
                         pass.get());
}
void scriptDrawCustomBillboardWithEffect(const Vector3& position, float size,
                                         const Vector3& quadOrigin, const Vector3& quadExtent,
                                         const Vector3& texOrigin, const Vector3& texExtent,
                                         void* effect) {
    SpriteSystem& s = sprites();
    if (auto pass = s.effectPass(effect))
        s.drawCustomBillboard({position, size, quadOrigin, quadExtent, texOrigin, texExtent},
                              pass.get());
}
void scriptDrawCustomBillboard(const Vector3& position, float size, const Vector3& quadOrigin,
                               const Vector3& quadExtent, const Vector3& texOrigin,
                               const Vector3& texExtent) {
    sprites().drawCustomBillboard({position, size, quadOrigin, quadExtent, texOrigin, texExtent});
}
void scriptDraw3DLine(const Vector3& from, const Vector3& to, float halfWidth) {
    sprites().drawRibbon(from, to, halfWidth);
}
void scriptSetBillboardFudgeFactor(float a, float b) {
    sprites().setFudge(a, b);
}

void lineConstruct(LineHandle* self) {
    // Builds the handle in the memory the script engine provides; with no device, createLine gives
    // an empty handle, and line.draw then does nothing.
    new (self) LineHandle(sprites().createLine());
}
void lineDraw(const Vector3& a, const Vector3& b, const ColorValue& colour, int width,
              LineHandle* self) {
    sprites().drawLine(*self, a, b, colour, width);
}

void trailsConstruct(TrailsHandle* self) {
    // A Trails payload is created whether or not a device exists, because recording samples does
    // not touch the device.
    new (self) TrailsHandle(TrailsHandle::adopt(new Trails()));
}
void trailsRegister(int path, float time, const Vector3& position, TrailsHandle* self) {
    // Every trails method wrapper skips a handle that holds no payload.
    if (self->get())
        self->get()->registerTimePosition(path, time, position);
}
void trailsRegisterSize(int path, float time, const Vector3& position, float factor,
                        TrailsHandle* self) {
    if (self->get())
        self->get()->registerTimePositionSizeFactor(path, time, position, factor);
}
void trailsDraw(float width, float now, int count, float length, TrailsHandle* self) {
    // No payload check is needed here, because drawTrails itself skips an empty handle.
    sprites().drawTrails(*self, width, now, count, length);
}
void trailsSetMotion(Vector3 motion, float spin, TrailsHandle* self) {
    if (self->get())
        self->get()->setMotion(motion, spin);
}
void trailsErase(int path, TrailsHandle* self) {
    if (self->get())
        self->get()->erase(path);
}
void scriptDrawPolygonalTrails(const VectorN& points, float width) {
    sprites().drawPolyline(floats(points), width);
}

// A handle type whose default constructor makes its payload.
template <class Handle>
void creatingValueType(Registrar& reg, const char* name, void (*make)(Handle*)) {
    using B = script::types::ValueBehaviours<Handle>;
    // Declarations are built from the type name; for "line", the copy constructor is "void f(const
    // line &in)" and assignment is "line &opAssign(const line &in)".
    const std::string t = name;
    reg.valueTypeName<Handle>(name);
    // The default constructor is the given make function, so each new script value holds a fresh
    // payload; copy, assignment and destruction come from ValueBehaviours.
    reg.constructor(name, "void f()", asFUNCTION(make));
    reg.constructor(name, ("void f(const " + t + " &in)").c_str(), asFUNCTION(B::copyConstruct));
    reg.method(name, (t + " &opAssign(const " + t + " &in)").c_str(), asFUNCTION(B::assign));
    reg.destructor(name, asFUNCTION(B::destruct));
}

} // namespace

void registerVertexBufferScriptInterface(Registrar& reg, SpriteSystem& system) {
    // Binding comes first, so any wrapper called later finds this system through sprites().
    reg.bind(system);
    // The type is registered before the factory declarations that return vertexBuffer, since
    // AngelScript resolves type names in declarations when they are registered.
    reg.valueType<VertexBufferHandle>("vertexBuffer");
    reg.function("vertexBuffer createTexturedQuad()", asFUNCTION(scriptCreateTexturedQuad));
    reg.function("vertexBuffer createTexturedQuad2D(int,int,int,int)",
                 asFUNCTION(scriptCreateTexturedQuad2D));
    reg.function("vertexBuffer createTexturedCube()", asFUNCTION(scriptCreateTexturedCube));
    reg.function("vertexBuffer createMeshPlane(int,int)", asFUNCTION(scriptCreateMeshPlane));
    reg.function("vertexBuffer createMeshPlaneDeformed(int,int,string &in,string &in)",
                 asFUNCTION(scriptCreateMeshPlaneDeformed));
    reg.function("vertexBuffer createAxis()", asFUNCTION(scriptCreateAxis));
    const char* vb = "vertexBuffer";
    reg.method(vb, "void draw()", asFUNCTION(vbDraw));
    reg.method(vb, "void drawSubset(int)", asFUNCTION(vbDrawSubset));
    reg.method(vb, "void draw2D(vector3 &in,float)", asFUNCTION(vbDraw2D));
    // hasEffects is checked only once, here, so effect passes set after registration never add
    // this method.
    if (system.hasEffects())
        reg.method(vb, "void draw2DWithEffect(vector3 &in,float &in,effect &in)",
                   asFUNCTION(vbDraw2DWithEffect));
    reg.method(vb, "void draw2DOffset(vector3 &in,float &in,vector3 &in)",
               asFUNCTION(vbDraw2DOffset));
    reg.method(vb, "void draw2DRotate(vector3 &in,float &in,float &in)",
               asFUNCTION(vbDraw2DRotate));
    reg.method(vb, "void draw2DUp(vector3 &in,float &in,vector3 &in)", asFUNCTION(vbDraw2DUp));
    reg.method(vb, "void draw2DRotateOffset(vector3 &in,float &in,float &in,vector3 &in)",
               asFUNCTION(vbDraw2DRotateOffset));
}

void registerSpriteScriptInterface(Registrar& reg, SpriteSystem& system) {
    // Binds the same system again, so this function works even if the vertex buffer interface is
    // never registered.
    reg.bind(system);
    reg.function("void drawBillboards(vectorN &in,float,int)", asFUNCTION(scriptDrawBillboards));
    reg.function("void drawBillboardsWithAngles(vectorN &in,vectorN &in,float,int)",
                 asFUNCTION(scriptDrawBillboardsWithAngles));
    reg.function("void drawBillboardsSubTex(vectorN &in,int,vectorN &in,float,int)",
                 asFUNCTION(scriptDrawBillboardsSubTex));
    if (system.hasEffects())
        reg.function("void drawBillboardsWithEffect(vectorN &in,float,int,effect &inout)",
                     asFUNCTION(scriptDrawBillboardsWithEffect));
    reg.function("void drawCustomBillboard(vector3 &in,float,vector3 &in,vector3 &in,vector3 "
                 "&in,vector3 &in)",
                 asFUNCTION(scriptDrawCustomBillboard));
    if (system.hasEffects())
        reg.function("void drawCustomBillboardWithEffect(vector3 &in,float,vector3 &in,vector3 "
                     "&in,vector3 &in,vector3 &in,effect &inout)",
                     asFUNCTION(scriptDrawCustomBillboardWithEffect));
    reg.function("void draw3DLine(vector3 &in,vector3 &in,float)", asFUNCTION(scriptDraw3DLine));
    reg.function("void setBillboardFudgeFactor(float,float)",
                 asFUNCTION(scriptSetBillboardFudgeFactor));
    // Each type is created before the methods declared on it are registered.
    creatingValueType<LineHandle>(reg, "line", lineConstruct);
    reg.method("line", "void draw(vector3 &in,vector3& in,color& in,int)", asFUNCTION(lineDraw));
    creatingValueType<TrailsHandle>(reg, "trails", trailsConstruct);
    const char* t = "trails";
    reg.method(t, "void registerTimePosition(int,float,vector3 &in)", asFUNCTION(trailsRegister));
    reg.method(t, "void registerTimePositionSizeFactor(int,float,vector3 &in,float)",
               asFUNCTION(trailsRegisterSize));
    reg.method(t, "void draw(float ,float ,int ,float )", asFUNCTION(trailsDraw));
    reg.method(t, "void setMotion(vector3 ,float )", asFUNCTION(trailsSetMotion));
    reg.method(t, "void erase(int )", asFUNCTION(trailsErase));
    reg.function("void drawPolygonalTrails(vectorN &in,float)",
                 asFUNCTION(scriptDrawPolygonalTrails));
}

} // namespace tavik::geometry
