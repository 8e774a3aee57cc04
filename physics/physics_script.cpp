/*
 * Exposes the physics system to AngelScript as the value types physicEngine, physObject,
 * physEnvObject and physJoint, each backed by free wrapper functions that take the script object
 * as their last argument. Every wrapper resolves its handle to a WorldData through the system
 * bound to the registrar, logs and does nothing when the handle is empty or worldOf finds no
 * world, and otherwise forwards to the world or writes the body record directly.
 * registerPhysicsScriptInterface must run before any wrapper is called, because it binds the
 * system that physics() returns.
 */
#include "physics/physics_script.h"

#include "physics/physics_system.h"
#include "script/types/registrar.h"
#include "script/types/script_containers.h"

#include <angelscript.h>

#include <string>

namespace tavik::physics {

namespace {

using script::types::boundObject;
using script::types::Registrar;

// The system given to reg.bind in registerPhysicsScriptInterface; every wrapper reaches it through
// here.
PhysicsSystem& physics() {
    return boundObject<PhysicsSystem>();
}

// Null for an engine handle holding no world; the log line names the script method, so the dropped
// call can be found.
WorldData* world(WorldHandle* self, const char* what) {
    if (!self->get())
        physics().say(std::string("physics: ") + what + " on an empty physicEngine; ignored");
    return self->get();
}

// The world and body number of an object handle, or null (logged).
WorldData* bodyOf(const ObjectHandle& o, int& body, const char* what) {
    // body is written only when a world is found, so callers start it at -1 and read it only
    // behind a non-null result.
    WorldData* w = physics().worldOf(o.get(), what);
    if (w)
        body = o->index;
    return w;
}

BodyRecord* recordOf(const ObjectHandle& o, const char* what) {
    int body = -1;
    WorldData* w = bodyOf(o, body, what);
    return w ? &w->bodies[body] : nullptr;
}

// The float argument is part of the script signature and is not used.
WorldHandle createPhysicEngine(const Vector3& gravity, float) {
    return physics().createWorld(gravity);
}

void engineStep(float t, WorldHandle* self) {
    if (WorldData* w = world(self, "step"))
        physics().step(*w, t);
}
void engineSetRenderEffect(EffectHandle& effect, WorldHandle* self) {
    if (WorldData* w = world(self, "setRenderEffect"))
        w->renderEffect = effect;
}
void engineSetZSort(int on, WorldHandle* self) {
    if (WorldData* w = world(self, "setFlagZSortSprites"))
        w->zSortSprites = on != 0;
}
void engineSetDebug(int on, WorldHandle* self) {
    if (WorldData* w = world(self, "setDebugDisplay"))
        w->debugDisplay = on != 0;
}
// sceneName is tested before it is called; with none set the id is the empty string, which then
// reaches bake or loadBaked as given.
std::string currentScene() {
    return physics().sceneName ? physics().sceneName() : std::string();
}
void engineBakeWithId(float a, float b, float i, const std::string& id, WorldHandle* self) {
    if (WorldData* w = world(self, "bake"))
        physics().bake(*w, a, b, i, id);
}
void engineBake(float a, float b, float i, WorldHandle* self) {
    engineBakeWithId(a, b, i, currentScene(), self);
}
void engineRegisterImpulse(const ObjectHandle& o, float time, const Vector3& impulse,
                           WorldHandle* self) {
    int body = -1;
    // The engine and the object are checked separately, each logging its own refusal; the impulse
    // is registered in the engine's world under the object's body number.
    if (world(self, "registerBakedImpulse") && bodyOf(o, body, "registerBakedImpulse"))
        self->get()->world.registerBakedImpulse(body, time, impulse);
}
void engineLoadBakedById(const std::string& id, WorldHandle* self) {
    if (WorldData* w = world(self, "loadBakedPhysics"))
        physics().loadBaked(*w, id);
}
void engineLoadBaked(WorldHandle* self) {
    engineLoadBakedById(currentScene(), self);
}
void engineSetMaterial(float friction, float restitution, WorldHandle* self) {
    if (WorldData* w = world(self, "setMaterial"))
        w->world.setMaterial(friction, restitution);
}

void engineAddObjectForMesh(const geometry::MeshHandle& mesh, const Vector3& size,
                            const Vector3& position, const Vector3& scale, ObjectHandle& out,
                            WorldHandle* self) {
    WorldData* w = world(self, "addObjectForMesh");
    if (!w)
        return;
    // out is overwritten even when addObject returns an empty handle; mesh, scale and box size are
    // recorded only when it does not. The custom variant passes a zero size and false instead of
    // true here.
    out = physics().addObject(*w, BodyKind::Mesh, size, position, true);
    if (out) {
        BodyRecord& r = w->bodies[out->index];
        r.mesh = mesh;
        r.scale = scale;
        r.boxSize = size;
    }
}
void engineAddObjectForSprite(const TextureHandle& texture, const Vector3& size,
                              const Vector3& position, float scale, ObjectHandle& out,
                              WorldHandle* self) {
    WorldData* w = world(self, "addObjectForSprite");
    if (!w)
        return;
    out = physics().addObject(*w, BodyKind::Sprite, size, position, true);
    if (out) {
        w->bodies[out->index].texture = texture;
        // The sprite's single scale is spread over all three axes.
        w->bodies[out->index].scale = {scale, scale, scale};
    }
}
void engineAddObjectForTexturedCube(const Vector3& size, const Vector3& position, ObjectHandle& out,
                                    WorldHandle* self) {
    if (WorldData* w = world(self, "addObjectForTexturedCube"))
        out = physics().addObject(*w, BodyKind::TexturedCube, size, position, true);
}
void engineAddCustomObjectForMesh(const geometry::MeshHandle& mesh, const Vector3& position,
                                  const Vector3& scale, ObjectHandle& out, WorldHandle* self) {
    WorldData* w = world(self, "addCustomObjectForMesh");
    if (!w)
        return;
    // No size is given, so the body gets none of the box size that addObjectForMesh records.
    out = physics().addObject(*w, BodyKind::Mesh, {}, position, false);
    if (out) {
        w->bodies[out->index].mesh = mesh;
        w->bodies[out->index].scale = scale;
    }
}
void engineRemoveObject(const ObjectHandle& o, WorldHandle* self) {
    int body = -1;
    if (world(self, "removeObject") && bodyOf(o, body, "removeObject"))
        self->get()->world.removeBody(body);
}
// The two vector arguments are part of the script signature and are not used.
void engineSetCollisionMesh(const geometry::MeshHandle& mesh, const Vector3&, const Vector3&,
                            WorldHandle* self) {
    if (WorldData* w = world(self, "setCollisionMesh"))
        physics().setCollisionMesh(*w, mesh);
}
void engineAddEnvironmentBox(const Vector3& position, const Vector3& size,
                             const Quaternion& rotation, WorldHandle* self) {
    if (WorldData* w = world(self, "addEnvironmentBox"))
        w->world.addEnvironmentBox(position, size, rotation);
}
void engineAddEnvObjectForMesh(const geometry::MeshHandle& mesh, const Vector3& size,
                               const Vector3& position, const Vector3& scale, EnvObjectHandle& out,
                               WorldHandle* self) {
    if (WorldData* w = world(self, "addEnvObjectForMesh"))
        out = physics().addEnvObject(*w, mesh, size, position, scale);
}
void engineRemoveEnvObject(const EnvObjectHandle& e, WorldHandle* self) {
    // The env object need only resolve to some world; removal happens in the engine's world by the
    // env object's index.
    if (world(self, "removeEnvObject") && physics().worldOf(e.get(), "removeEnvObject"))
        self->get()->world.removeEnvObject(e->index);
}
void engineGetObjectCoords(float x, int object, VectorN& v, int start, WorldHandle* self) {
    WorldData* w = world(self, "getObjectCoords");
    if (!w)
        return;
    // Room left in v from start: 10 values and start 4 give 6, written from element 4; a negative
    // start, or one at or past the end, passes a null pointer with that count.
    const int available = start >= 0 ? v.size() - start : 0;
    physics().getObjectCoords(*w, x, object, available > 0 ? v.data() + start : nullptr, available);
}
void engineGetObjectByIndex(int i, ObjectHandle& out, WorldHandle* self) {
    WorldData* w = world(self, "getObjectByIndex");
    // An empty engine, a negative index or one past the object list gives an empty handle instead
    // of an error.
    out = w && i >= 0 && i < static_cast<int>(w->objects.size()) ? w->objects[i] : ObjectHandle();
}
// A negative joint number gives an empty handle; otherwise the handle adopts a new WorldRef
// holding the world, its alive value and the joint number.
JointHandle jointHandle(WorldData& w, int joint) {
    return joint < 0 ? JointHandle() : JointHandle::adopt(new WorldRef{&w, w.alive, joint});
}
// The anchor vectors are ignored and limit only counts as on or off, so 0.5 and -1 both pass true.
void engineCreateJointWithLimit(const ObjectHandle& a, const Vector3&, const ObjectHandle& b,
                                const Vector3&, float limit, JointHandle& out, WorldHandle* self) {
    int ba = -1, bb = -1;
    WorldData* w = world(self, "createJoint");
    if (w && bodyOf(a, ba, "createJoint") && bodyOf(b, bb, "createJoint"))
        out = jointHandle(*w, w->world.createJoint(ba, bb, limit != 0));
}
// The limit form with limit 0, so the world gets false.
void engineCreateJoint(const ObjectHandle& a, const Vector3& va, const ObjectHandle& b,
                       const Vector3& vb, JointHandle& out, WorldHandle* self) {
    engineCreateJointWithLimit(a, va, b, vb, 0, out, self);
}
void engineCreateJointWorld(const ObjectHandle& a, JointHandle& out, WorldHandle* self) {
    int body = -1;
    WorldData* w = world(self, "createJointWorld");
    if (w && bodyOf(a, body, "createJointWorld"))
        out = jointHandle(*w, w->world.createJointWorld(body));
}
void engineCreateJointEnvObject(const ObjectHandle& a, const Vector3&, const EnvObjectHandle& e,
                                const Vector3&, JointHandle& out, WorldHandle* self) {
    int body = -1;
    WorldData* w = world(self, "createJointEnvObject");
    // The env object must resolve to a world, while the joint itself is created in the engine's
    // world.
    if (w && bodyOf(a, body, "createJointEnvObject") &&
        physics().worldOf(e.get(), "createJointEnvObject"))
        out = jointHandle(*w, w->world.createJointEnvObject(body, e->index));
}
void engineApplyAllCubeUVs(VectorN& v, WorldHandle* self) {
    WorldData* w = world(self, "applyAllCubeUVs");
    if (!w)
        return;
    // Needs 16 values, eight u, v pairs, for every body: 3 bodies need at least 48, and a shorter
    // vector changes no body.
    if (v.size() < 16 * static_cast<int>(w->bodies.size())) {
        physics().say("physics: applyAllCubeUVs needs 16 values per object; ignored");
        return;
    }
    const float* values = v.data();
    // Body i takes values 16*i to 16*i+15 and is marked as having corner coordinates.
    for (size_t i = 0; i < w->bodies.size(); ++i) {
        w->bodies[i].hasCornerCoords = true;
        for (int j = 0; j < 16; ++j)
            w->bodies[i].cornerCoords[j] = values[16 * i + j];
    }
}
// The leading int is ignored; width, count, time and duration go to the system as given.
void engineRenderBakedTrails(int, float width, float count, float time, float duration,
                             WorldHandle* self) {
    if (WorldData* w = world(self, "renderBakedTrails"))
        physics().renderBakedTrails(*w, width, count, time, duration);
}
void engineSetTrailVelocity(const Vector3& v, WorldHandle* self) {
    // Stored on the world only; nothing here uses them until trails are drawn by the system.
    if (WorldData* w = world(self, "setTrailVelocity"))
        w->trailVelocity = v;
}
void engineSetTrailYRot(const Vector3& axis, float rate, WorldHandle* self) {
    if (WorldData* w = world(self, "setTrailYRot")) {
        w->trailAxis = axis;
        w->trailRate = rate;
    }
}

// physObject members reach the world's operations on the object's body; the world checks
// numbers and arguments and logs what it refuses.
void objectAddBox(const Vector3& offset, const Vector3& size, ObjectHandle* self) {
    int body = -1;
    if (WorldData* w = bodyOf(*self, body, "addBoxGeometry"))
        w->world.addBoxGeometry(body, offset, size);
}
void objectAddSphere(const Vector3& offset, float diameter, ObjectHandle* self) {
    int body = -1;
    if (WorldData* w = bodyOf(*self, body, "addSphereGeometry"))
        w->world.addSphereGeometry(body, offset, diameter);
}
void objectSetMass(float mass, ObjectHandle* self) {
    int body = -1;
    if (WorldData* w = bodyOf(*self, body, "setMass"))
        w->world.setMass(body, mass);
}
void objectSetInertia(const Vector3& size, float mass, ObjectHandle* self) {
    int body = -1;
    if (WorldData* w = bodyOf(*self, body, "setInertiaTensorBoxAndMass"))
        w->world.setInertiaTensorBoxAndMass(body, size, mass);
}
// Names for the objectVector instances; a pointer template argument must point to an object with
// linkage, so string literals cannot be used directly.
constexpr char kSetVelocity[] = "setVelocity", kSetAngularMomentum[] = "setAngularMomentum",
               kSetForce[] = "setForce", kSetTorque[] = "setTorque",
               kApplyImpulse[] = "applyImpulse", kApplyTwist[] = "applyTwist",
               kSetPosition[] = "setPosition";
// One wrapper per World member that takes a body number and a vector; Name is the method the log
// reports when the object has no world.
template <void (World::*Call)(int, const Vector3&), const char* Name>
void objectVector(const Vector3& v, ObjectHandle* self) {
    int body = -1;
    if (WorldData* w = bodyOf(*self, body, Name))
        (w->world.*Call)(body, v);
}
void objectSetRotation(const Quaternion& q, ObjectHandle* self) {
    int body = -1;
    if (WorldData* w = bodyOf(*self, body, "setRotation"))
        w->world.setRotation(body, q);
}
void objectSetDisplayTransform(const Matrix4& m, ObjectHandle* self) {
    // Display-side settings such as this one, textures and effects write the body record directly
    // instead of calling the world.
    if (BodyRecord* r = recordOf(*self, "setMeshDisplayTransform"))
        r->displayTransform = m;
}
void objectApplyImpulseToPoint(const Vector3& impulse, const Vector3& point, ObjectHandle* self) {
    int body = -1;
    if (WorldData* w = bodyOf(*self, body, "applyImpulseToPoint"))
        w->world.applyImpulseToPoint(body, impulse, point);
}
void objectSetGravity(int on, ObjectHandle* self) {
    int body = -1;
    if (WorldData* w = bodyOf(*self, body, "setGravityEnable"))
        w->world.setGravityEnable(body, on != 0);
}
void objectSetBaseTexture(const TextureHandle& t, ObjectHandle* self) {
    if (BodyRecord* r = recordOf(*self, "setBaseTexture"))
        r->texture = t;
}
void objectSetCustomEffect(const EffectHandle& e, ObjectHandle* self) {
    if (BodyRecord* r = recordOf(*self, "setCustomEffect"))
        r->effect = e;
}
// Accepts facet numbers 0..5, one per cube face; 6 or -1 is logged with the number and refused.
bool facetNumber(int k, const char* what) {
    if (k >= 0 && k < 6)
        return true;
    physics().say(std::string("physics: ") + what + " with facet " + std::to_string(k) +
                  " outside 0..5; ignored");
    return false;
}
void objectFacetTexture(int k, const TextureHandle& t, ObjectHandle* self) {
    BodyRecord* r = recordOf(*self, "changeCubeFacetTexture");
    if (r && facetNumber(k, "changeCubeFacetTexture"))
        r->facetTextures[k] = t;
}
void objectFacetMatrix(int k, const Matrix4& m, ObjectHandle* self) {
    BodyRecord* r = recordOf(*self, "changeCubeFacetTextureMatrix");
    if (r && facetNumber(k, "changeCubeFacetTextureMatrix")) {
        r->facetMatrices[k] = m;
        // Records that this facet has a matrix, since a Matrix4 entry by itself cannot be empty.
        r->facetHasMatrix[k] = true;
    }
}
void objectChangeUVs(VectorN& v, int start, ObjectHandle* self) {
    BodyRecord* r = recordOf(*self, "changeCubeUVs");
    if (!r)
        return;
    // start must be non-negative and leave 16 values: with 20 values, start 4 uses 4..19 and start
    // 5 is refused.
    if (start < 0 || v.size() - start < 16) {
        physics().say("physics: changeCubeUVs needs 16 values from the start index; ignored");
        return;
    }
    r->hasCornerCoords = true;
    for (int j = 0; j < 16; ++j)
        r->cornerCoords[j] = v.data()[start + j];
}
void objectSetInvisible(int on, ObjectHandle* self) {
    int body = -1;
    if (WorldData* w = bodyOf(*self, body, "setInvisible"))
        w->world.setInvisible(body, on != 0);
}
Vector3 objectGetPosition(ObjectHandle* self) {
    int body = -1;
    WorldData* w = bodyOf(*self, body, "getPosition");
    // A handle without a world reads as the origin.
    return w ? w->world.position(body) : Vector3{0, 0, 0};
}
void envSetPosition(const Vector3& p, EnvObjectHandle* self) {
    // Env objects and joints resolve through worldOf directly, and the world's setter takes their
    // index.
    if (WorldData* w = physics().worldOf(self->get(), "setPosition"))
        w->world.setEnvPosition((*self)->index, p);
}
void jointSetLength(float length, JointHandle* self) {
    if (WorldData* w = physics().worldOf(self->get(), "setLength"))
        w->world.setJointLength((*self)->index, length);
}

} // namespace

void registerPhysicsScriptInterface(Registrar& reg, PhysicsSystem& system) {
    // bind comes first, since every wrapper reaches the system through physics(); the value types
    // are declared before any signature names them.
    reg.bind(system);
    reg.valueType<WorldHandle>("physicEngine");
    reg.valueType<ObjectHandle>("physObject");
    reg.valueType<EnvObjectHandle>("physEnvObject");
    reg.valueType<JointHandle>("physJoint");

    const char* e = "physicEngine";
    // Signatures keep the script's names and spelling; each wrapper's parameters follow in the
    // same order with the object pointer last.
    reg.function("physicEngine createPhysicEngine(vector3& in,float)",
                 asFUNCTION(createPhysicEngine));
    reg.method(e, "void step(float)", asFUNCTION(engineStep));
    reg.method(e, "void setRenderEffect(effect &inout)", asFUNCTION(engineSetRenderEffect));
    reg.method(e, "void setFlagZSortSprites(int)", asFUNCTION(engineSetZSort));
    reg.method(e, "void setDebugDisplay(int)", asFUNCTION(engineSetDebug));
    reg.method(e, "void bake(float,float,float)", asFUNCTION(engineBake));
    reg.method(e, "void bakeWithSceneId(float,float,float,string)", asFUNCTION(engineBakeWithId));
    reg.method(e, "void registerBakedImpulse(physObject& in,float,vector3& in)",
               asFUNCTION(engineRegisterImpulse));
    reg.method(e, "void loadBakedPhysics()", asFUNCTION(engineLoadBaked));
    reg.method(e, "void loadBakedPhysicsBySceneId(string)", asFUNCTION(engineLoadBakedById));
    reg.method(e, "void setMaterial(float,float)", asFUNCTION(engineSetMaterial));
    reg.method(e,
               "void addObjectForMesh(mesh &in,vector3 &in, vector3 &in,vector3& in,physObject& "
               "out)",
               asFUNCTION(engineAddObjectForMesh));
    reg.method(e,
               "void addObjectForSprite(texture &in,vector3 &in, vector3 &in,float,physObject& "
               "out)",
               asFUNCTION(engineAddObjectForSprite));
    reg.method(e, "void addObjectForTexturedCube(vector3 &in, vector3 &in,physObject& out)",
               asFUNCTION(engineAddObjectForTexturedCube));
    reg.method(e, "void addCustomObjectForMesh(mesh &in,vector3& in,vector3& in,physObject& out)",
               asFUNCTION(engineAddCustomObjectForMesh));
    reg.method(e, "void removeObject(physObject& in)", asFUNCTION(engineRemoveObject));
    reg.method(e, "void setCollisionMesh(mesh &in,vector3 &in,vector3 &in)",
               asFUNCTION(engineSetCollisionMesh));
    reg.method(e, "void addEnvironmentBox(vector3 &in,vector3 &in,quaternion &in)",
               asFUNCTION(engineAddEnvironmentBox));
    reg.method(e,
               "void addEnvObjectForMesh(mesh &in,vector3 &in, vector3 &in,vector3& "
               "in,physEnvObject& out)",
               asFUNCTION(engineAddEnvObjectForMesh));
    reg.method(e, "void removeEnvObject(physEnvObject& in)", asFUNCTION(engineRemoveEnvObject));
    reg.method(e, "void getObjectCoords(float,int,vectorN &inout,int)",
               asFUNCTION(engineGetObjectCoords));
    reg.method(e, "void getObjectByIndex(int,physObject &out)", asFUNCTION(engineGetObjectByIndex));
    reg.method(e,
               "void createJoint(physObject& in,vector3 &in,physObject& in,vector3 &in,physJoint& "
               "out)",
               asFUNCTION(engineCreateJoint));
    reg.method(e,
               "void createJointWithLimit(physObject& in,vector3 &in,physObject& in,vector3 "
               "&in,float pLimit,physJoint& out)",
               asFUNCTION(engineCreateJointWithLimit));
    reg.method(e, "void createJointWorld(physObject& in,physJoint& out)",
               asFUNCTION(engineCreateJointWorld));
    reg.method(e,
               "void createJointEnvObject(physObject& in,vector3 &in,physEnvObject& in,vector3 "
               "&in,physJoint& out)",
               asFUNCTION(engineCreateJointEnvObject));
    reg.method(e, "void applyAllCubeUVs(vectorN& in)", asFUNCTION(engineApplyAllCubeUVs));
    reg.method(e, "void renderBakedTrails(int,float,float,float,float)",
               asFUNCTION(engineRenderBakedTrails));
    reg.method(e, "void setTrailVelocity(vector3& in)", asFUNCTION(engineSetTrailVelocity));
    reg.method(e, "void setTrailYRot(vector3& in,float)", asFUNCTION(engineSetTrailYRot));

    const char* o = "physObject";
    reg.method(o, "void addBoxGeometry(vector3& in,vector3& in)", asFUNCTION(objectAddBox));
    reg.method(o, "void addSphereGeometry(vector3& in,float)", asFUNCTION(objectAddSphere));
    reg.method(o, "void setMass(float)", asFUNCTION(objectSetMass));
    reg.method(o, "void setInertiaTensorBoxAndMass(vector3&in,float)",
               asFUNCTION(objectSetInertia));
    // The extra parentheses keep the comma in the template argument list from splitting the
    // asFUNCTION macro argument.
    reg.method(o, "void setVelocity(vector3& in)",
               asFUNCTION((objectVector<&World::setVelocity, kSetVelocity>)));
    reg.method(o, "void setAngularMomentum(vector3& in)",
               asFUNCTION((objectVector<&World::setAngularMomentum, kSetAngularMomentum>)));
    reg.method(o, "void setRotation(quaternion& in)", asFUNCTION(objectSetRotation));
    reg.method(o, "void setMeshDisplayTransform(matrix4& in)",
               asFUNCTION(objectSetDisplayTransform));
    reg.method(o, "void setForce(vector3& in)",
               asFUNCTION((objectVector<&World::setForce, kSetForce>)));
    reg.method(o, "void setTorque(vector3& in)",
               asFUNCTION((objectVector<&World::setTorque, kSetTorque>)));
    reg.method(o, "void applyImpulse(vector3& in)",
               asFUNCTION((objectVector<&World::applyImpulse, kApplyImpulse>)));
    reg.method(o, "void applyImpulseToPoint(vector3& in,vector3& in)",
               asFUNCTION(objectApplyImpulseToPoint));
    reg.method(o, "void applyTwist(vector3& in)",
               asFUNCTION((objectVector<&World::applyTwist, kApplyTwist>)));
    reg.method(o, "void setGravityEnable(int)", asFUNCTION(objectSetGravity));
    reg.method(o, "void setBaseTexture(texture& in)", asFUNCTION(objectSetBaseTexture));
    reg.method(o, "void setCustomEffect(effect& in)", asFUNCTION(objectSetCustomEffect));
    reg.method(o, "void changeCubeFacetTexture(int,texture& in)", asFUNCTION(objectFacetTexture));
    reg.method(o, "void changeCubeFacetTextureMatrix(int,matrix4& in)",
               asFUNCTION(objectFacetMatrix));
    reg.method(o, "void changeCubeUVs(vectorN& in,int)", asFUNCTION(objectChangeUVs));
    reg.method(o, "void setInvisible(int)", asFUNCTION(objectSetInvisible));
    reg.method(o, "void setPosition(vector3& in)",
               asFUNCTION((objectVector<&World::setPosition, kSetPosition>)));
    reg.method(o, "vector3 getPosition()", asFUNCTION(objectGetPosition));

    reg.method("physEnvObject", "void setPosition(vector3& in)", asFUNCTION(envSetPosition));
    reg.method("physJoint", "void setLength(float)", asFUNCTION(jointSetLength));
}

void registerPhysicsArrayScriptInterface(Registrar& reg) {
    // Registers arrayPhysObj as an array of physObject handles.
    reg.handleArray<ObjectHandle>("arrayPhysObj", "physObject", true);
}

} // namespace tavik::physics
