/*
 * Wraps a Bullet discrete dynamics world for one scene: rigid bodies built from compound box and
 * sphere children, kinematic environment objects and boxes, one optional triangle-mesh terrain,
 * and point or cone joints. These are kept in index-stable lists in World::Impl, so removal only
 * marks a record dead. Time advances in fixed 0.01 s steps taken from the times step receives, and
 * bake runs those steps ahead to fill per-body tracks that step and trackPose then play back
 * instead of simulating. A capped dispatcher, a pair filter and the compound child-pair hooks
 * bound how many touching pairs a world keeps.
 */
#include "physics/world.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include <BulletCollision/CollisionDispatch/btCompoundCollisionAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btCompoundCompoundCollisionAlgorithm.h>
#include <btBulletDynamicsCommon.h>

namespace tavik::physics {
namespace {

// Plain component copies between the engine's vectors and Bullet's.
btVector3 bt(const Vector3& v) {
    return {v.x, v.y, v.z};
}
Vector3 fromBt(const btVector3& v) {
    return {v.x(), v.y(), v.z()};
}
// Row-vector quaternions rotate points the same way as Bullet's column-vector ones.
btQuaternion bt(const Quaternion& q) {
    return {q.x, q.y, q.z, q.w};
}
Quaternion fromBt(const btQuaternion& q) {
    return {q.x(), q.y(), q.z(), q.w()};
}

// Script numbers are checked with these before they reach Bullet.
bool finite(float f) {
    return std::isfinite(f);
}
bool finite(const Vector3& v) {
    return finite(v.x) && finite(v.y) && finite(v.z);
}
bool finite(const Quaternion& q) {
    return finite(q.x) && finite(q.y) && finite(q.z) && finite(q.w);
}

// Inertia of the unit box with mass 1 by the box formula below.
constexpr float kUnitBoxInertia = 2.0f / 3.0f;

// Bullet's collision margin is inside a box's extents; thin boxes get a thinner one so that
// the margin never exceeds a fifth of the smallest half extent.
void fitMargin(btConvexInternalShape& shape, float smallestHalf) {
    // A box 0.1 thick has a smallest half extent of 0.05 and gets a margin of 0.01; boxes whose
    // half extents are all at least 0.2 keep 0.04.
    shape.setMargin(std::min(0.04f, smallestHalf * 0.2f));
}

// Touching pairs of one world: each costs a contact manifold (up to four points), its collision
// algorithm and solver rows, some 3 KB together. Bullet allocates without checking, so a pile
// of coincident bodies used to grow until an allocation in the solver failed and crashed.
class CappedDispatcher : public btCollisionDispatcher {
public:
    CappedDispatcher(btCollisionConfiguration* config, int cap)
        : btCollisionDispatcher(config), cap_(cap) {
        setNearCallback(nearCallback);
    }
    bool room() {
        // The cap counts the manifolds the dispatcher holds, one per touching pair; a refusal is
        // remembered for the once-only log.
        if (getNumManifolds() < cap_)
            return true;
        refused_ = true;
        return false;
    }
    // True once since the last call when a pair was refused.
    bool takeRefused() { return std::exchange(refused_, false); }

private:
    // A pair gets its collision algorithm the first time it overlaps; past the cap it gets
    // none, and the bodies pass through each other.
    static void nearCallback(btBroadphasePair& pair, btCollisionDispatcher& dispatcher,
                             const btDispatcherInfo& info) {
        auto& self = static_cast<CappedDispatcher&>(dispatcher);
        // A pair that already has an algorithm always goes on, so the cap only stops new pairs and
        // never drops ones already touching.
        if (!pair.m_algorithm && !self.room())
            return;
        defaultNearCallback(pair, dispatcher, info);
    }

    int cap_;
    bool refused_ = false;
};

// Pairs whose bounds overlap, touching or not, wait in the broadphase's table; bodies at one
// point would fill it with every pair (half a million for 1,000 bodies). Four per touching
// pair is room enough for a real pile.
struct PairFilter : btOverlapFilterCallback {
    btOverlappingPairCache* cache = nullptr;
    int cap = 0;
    mutable bool refused = false;
    bool needBroadphaseCollision(btBroadphaseProxy* a, btBroadphaseProxy* b) const override {
        // What the table checks by itself when no filter is set.
        if (!(a->m_collisionFilterGroup & b->m_collisionFilterMask) ||
            !(b->m_collisionFilterGroup & a->m_collisionFilterMask))
            return false;
        // The table counts every bounding-box overlap; once it holds four times the contact cap,
        // new overlaps are refused and those bodies never get a narrowphase test.
        if (cache->getNumOverlappingPairs() < cap)
            return true;
        refused = true;
        return false;
    }
};

// Bodies are compound shapes, and a pair of compounds makes a manifold per pair of touching
// children inside one algorithm: Bullet's hooks for child pairs are process-wide, so they ask
// the world stepping on this thread.
thread_local CappedDispatcher* t_stepping = nullptr;
bool childPairRoom(const btCollisionShape*, const btCollisionShape*) {
    // Outside a step there is no dispatcher to ask, so child pairs are allowed.
    return !t_stepping || t_stepping->room();
}

} // namespace

struct World::Impl {
    // Records stay in place after removal (live false), so body numbers held by scripts and tracks
    // never shift.
    struct Body {
        std::unique_ptr<btCompoundShape> shape;
        std::vector<std::unique_ptr<btCollisionShape>> children;
        std::unique_ptr<btRigidBody> body;
        // The default inertia is that of a unit box of mass 1; adding children later does not
        // change it.
        btVector3 inertia{kUnitBoxInertia, kUnitBoxInertia, kUnitBoxInertia};
        float mass = 1.0f;
        btVector3 force{0, 0, 0}, torque{0, 0, 0};
        bool live = true;
        bool invisible = false;
    };
    struct Kinematic {
        std::unique_ptr<btBoxShape> shape;
        std::unique_ptr<btRigidBody> body;
        Vector3 size{};
        bool live = true;
    };
    struct Joint {
        std::unique_ptr<btTypedConstraint> constraint;
        int a = -1, b = -1; // body numbers; b is -1 for the world or an environment object
        int env = -1;
        float length = 1.0f;
        bool live = true;
    };

    // Bullet's default pools hold 4,096 contacts and algorithms each, 4 MB written through when
    // a world is made; a world that needs more allocates the rest one by one.
    static btDefaultCollisionConstructionInfo poolSizes() {
        btDefaultCollisionConstructionInfo info;
        info.m_defaultMaxPersistentManifoldPoolSize = 512;
        info.m_defaultMaxCollisionAlgorithmPoolSize = 512;
        return info;
    }
    // Members are built in declaration order, so config exists before the dispatcher that takes
    // its address, and the Bullet world comes last among the engine objects; the pair filter is
    // wired to the broadphase's table once both exist.
    explicit Impl(int contactCap) : dispatcher(&config, contactCap) {
        // A box meeting the terrain flat gets a full contact patch in its first step rather
        // than one corner, so it lands flat instead of being tipped over by a single-point
        // impact.
        config.setConvexConvexMultipointIterations(3, 3);
        // Pushing boxes out of the terrain must not add bounce.
        world.getSolverInfo().m_splitImpulse = true;
        // These hooks are process-wide: every world installs the same function, which then asks
        // whichever world is stepping on the current thread through t_stepping.
        gCompoundChildShapePairCallback = childPairRoom;
        gCompoundCompoundChildShapePairCallback = childPairRoom;
        pairFilter.cache = broadphase.getOverlappingPairCache();
        pairFilter.cap = contactCap * 4;
        pairFilter.cache->setOverlapFilterCallback(&pairFilter);
    }

    btDefaultCollisionConfiguration config{poolSizes()};
    CappedDispatcher dispatcher;
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &config};
    PairFilter pairFilter;

    std::vector<Body> bodies;
    std::vector<Kinematic> envObjects;
    std::vector<Kinematic> envBoxes;
    std::vector<Joint> joints;
    int liveGeometries = 0;
    int liveAnimated = 0;

    std::vector<float> terrainVertices;
    std::vector<std::uint16_t> terrainIndices;
    std::unique_ptr<btTriangleIndexVertexArray> terrainArray;
    std::unique_ptr<btBvhTriangleMeshShape> terrainShape;
    std::unique_ptr<btRigidBody> terrain;

    // Bullet multiplies the two objects' values at a contact; every object carrying the square
    // root makes a contact see material 0's value itself.
    float friction = std::sqrt(0.4f), restitution = std::sqrt(0.5f);
    struct Impulse {
        int body;
        float time;
        Vector3 impulse;
    };
    std::vector<Impulse> impulses;

    ~Impl() {
        // Bullet keeps raw pointers to constraints and bodies, so each live one is taken out of
        // the world before the owning vectors destroy it; removed ones are out already.
        for (Joint& j : joints)
            if (j.live)
                world.removeConstraint(j.constraint.get());
        for (Body& b : bodies)
            if (b.live)
                world.removeRigidBody(b.body.get());
        for (auto* list : {&envObjects, &envBoxes})
            for (Kinematic& k : *list)
                if (k.live)
                    world.removeRigidBody(k.body.get());
        if (terrain)
            world.removeRigidBody(terrain.get());
    }

    void applyMaterial(btCollisionObject& o) const {
        // Writes the stored square roots; see the friction and restitution fields.
        o.setFriction(friction);
        o.setRestitution(restitution);
    }

    void advance() {
        // Bullet clears applied forces after every step, so held forces and torques are applied
        // again before each one.
        for (Body& b : bodies) {
            if (!b.live)
                continue;
            if (!b.force.isZero())
                b.body->applyCentralForce(b.force);
            if (!b.torque.isZero())
                b.body->applyTorque(b.torque);
        }
        // No substeps and no interpolation: exactly one internal step of 0.01 s.
        t_stepping = &dispatcher;
        world.stepSimulation(kStep, 0, kStep);
        t_stepping = nullptr;
    }

    void wakeJoined(int body) {
        // Wakes the body and every live joint partner; a joint to the world or to an environment
        // object has b at -1 and wakes nothing more.
        bodies[body].body->activate(true);
        for (const Joint& j : joints) {
            if (!j.live)
                continue;
            if (j.a == body && j.b >= 0)
                bodies[j.b].body->activate(true);
            if (j.b == body)
                bodies[j.a].body->activate(true);
        }
    }

    // Bodies held together do not collide with each other, so a chain's links may overlap.
    int addJoint(Joint&& j) {
        // Joint numbers are positions in joints and are never reused; a removed joint keeps its
        // slot with live false.
        world.addConstraint(j.constraint.get(), true);
        joints.push_back(std::move(j));
        return static_cast<int>(joints.size()) - 1;
    }

    std::unique_ptr<btRigidBody> makeKinematic(btCollisionShape* shape, const btTransform& at) {
        // Mass 0 with the kinematic flag means forces never move the object, only transform
        // changes do; deactivation is disabled so it is never put to sleep.
        btRigidBody::btRigidBodyConstructionInfo info(0.0f, nullptr, shape);
        info.m_startWorldTransform = at;
        auto body = std::make_unique<btRigidBody>(info);
        body->setCollisionFlags(body->getCollisionFlags() | btCollisionObject::CF_KINEMATIC_OBJECT);
        body->setActivationState(DISABLE_DEACTIVATION);
        applyMaterial(*body);
        world.addRigidBody(body.get());
        return body;
    }
};

World::World(const Vector3& gravity, PhysicsLog log, int contactCap)
    : impl_(std::make_unique<Impl>(std::clamp(contactCap, 1, 1 << 28))), log_(std::move(log)),
      contactCap_(std::clamp(contactCap, 1, 1 << 28)) {
    if (!finite(gravity)) {
        say("physics: gravity is not finite; none used");
        impl_->world.setGravity({0, 0, 0});
    } else {
        impl_->world.setGravity(bt(gravity));
    }
}

World::~World() = default;

void World::logOnce(int which, const std::string& text) {
    // Slots: 0 bodies, 1 environment objects and boxes, 2 geometries, 3 joints, 4 touching pairs;
    // each limit is logged once per world.
    if (limitLogged_[which])
        return;
    limitLogged_[which] = true;
    say(text);
}

void World::noteContactCap() {
    // Both refusal flags are cleared on every call, so each check sees only refusals since the
    // last one.
    const bool refusedPairs = std::exchange(impl_->pairFilter.refused, false);
    if (impl_->dispatcher.takeRefused() || refusedPairs)
        logOnce(4, "physics: a world holds at most " + std::to_string(contactCap_) +
                       " touching pairs; further ones pass through each other");
}

int World::contactPairs() const {
    return impl_->dispatcher.getNumManifolds();
}

bool World::usable(int body, const char* what, bool finiteArguments) const {
    // finiteArguments lets callers fold their own number check in; an unknown or removed body is
    // reported first.
    if (!isLive(body)) {
        say(std::string("physics: ") + what + " on an unknown or removed object ignored");
        return false;
    }
    if (!finiteArguments) {
        say(std::string("physics: ") + what + " with numbers that are not finite ignored");
        return false;
    }
    return true;
}

void World::say(const std::string& text) const {
    if (log_)
        log_(text);
}

bool World::geometryRoom() {
    // Counts live geometry children plus environment objects and boxes, each of which adds one box
    // geometry.
    if (impl_->liveGeometries < Capacity::geometries)
        return true;
    logOnce(2, "physics: a world holds at most 2048 geometries; further ones not created");
    return false;
}

bool World::jointRoom() {
    if (jointCount() < Capacity::joints)
        return true;
    logOnce(3, "physics: a world holds at most 2048 joints; further ones not created");
    return false;
}

StepResult World::step(float t) {
    // Decided per call: -1 resets the clock, and a recording means playback (or a mismatch when
    // the body count changed since). The first time after a reset only starts the clock, and later
    // times run whole 0.01 s steps.
    if (t == -1.0f) {
        lastTime_ = -1.0f;
        return {StepResult::Kind::Reset, 0};
    }
    if (!finite(t)) {
        say("physics: step with a time that is not finite ignored");
        return {StepResult::Kind::Started, 0};
    }
    if (!tracks_.empty()) {
        if (tracks_.size() != impl_->bodies.size())
            return {StepResult::Kind::PlaybackMismatch, 0};
        return {StepResult::Kind::Playback, 0};
    }
    if (lastTime_ == -1.0f) {
        lastTime_ = t;
        return {StepResult::Kind::Started, 0};
    }
    // lastTime_ 1.0 and t 1.035 give three steps, and lastTime_ advances by 0.03 rather than to t,
    // so the remaining 0.005 counts toward the next call.
    const float dt = t - lastTime_;
    int k = 0;
    // A gap of one step or less runs nothing and keeps lastTime_, so small frame times add up.
    if (dt > kStep) {
        // An hour of demo time at once is a clock fault, not a frame: restart the timing.
        if (dt > 3600.0f) {
            say("physics: more than an hour passed in one step; timing restarted");
            lastTime_ = t;
            return {StepResult::Kind::Simulated, 0};
        }
        const float hundredths = dt * 100.0f;
        k = static_cast<int>(std::floor(hundredths));
        for (int i = 0; i < k; ++i)
            impl_->advance();
        noteContactCap();
        lastTime_ = lastTime_ + static_cast<float>(k) / 100.0f;
    }
    return {StepResult::Kind::Simulated, k};
}

void World::setMaterial(float friction, float restitution) {
    // Values are stored as square roots so that a contact, which multiplies both sides, sees the
    // given value: friction 0.25 is stored as 0.5 and two objects meet at 0.25. Every existing
    // object is updated, so the material applies to the whole world and not only to new objects.
    if (!finite(friction) || !finite(restitution) || friction < 0 || restitution < 0) {
        say("physics: material values must be finite and not negative; ignored");
        return;
    }
    impl_->friction = std::sqrt(friction);
    impl_->restitution = std::sqrt(restitution);
    for (Impl::Body& b : impl_->bodies)
        impl_->applyMaterial(*b.body);
    for (auto* list : {&impl_->envObjects, &impl_->envBoxes})
        for (Impl::Kinematic& k : *list)
            impl_->applyMaterial(*k.body);
    if (impl_->terrain)
        impl_->applyMaterial(*impl_->terrain);
}

int World::addBody(const Vector3& position) {
    if (!finite(position)) {
        say("physics: object at a position that is not finite not created");
        return -1;
    }
    // The cap counts every record ever made, removed ones included, since body numbers are never
    // reused.
    if (bodyCount() >= Capacity::rigidBodies) {
        logOnce(0, "physics: a world holds at most 1024 rigid bodies; further ones not created");
        return -1;
    }
    Impl::Body b;
    b.shape = std::make_unique<btCompoundShape>();
    // The body starts with an empty compound shape; geometry added later becomes a child of it.
    btRigidBody::btRigidBodyConstructionInfo info(b.mass, nullptr, b.shape.get(), b.inertia);
    info.m_startWorldTransform.setIdentity();
    info.m_startWorldTransform.setOrigin(bt(position));
    b.body = std::make_unique<btRigidBody>(info);
    impl_->applyMaterial(*b.body);
    impl_->world.addRigidBody(b.body.get());
    impl_->bodies.push_back(std::move(b));
    return bodyCount() - 1;
}

int World::addBoxBody(const Vector3& size, const Vector3& position) {
    // Room for the box is checked before the body is made, so a full geometry budget does not
    // leave a shapeless body behind here.
    if (!geometryRoom())
        return -1;
    const int body = addBody(position);
    if (body < 0)
        return -1;
    addBoxGeometry(body, {0, 0, 0}, size);
    return body;
}

int World::bodyCount() const {
    return static_cast<int>(impl_->bodies.size());
}

bool World::isLive(int body) const {
    return body >= 0 && body < bodyCount() && impl_->bodies[body].live;
}

void World::removeBody(int body) {
    // Joints touching the body are taken out of the world and its geometries are freed from the
    // budget; the record stays with live false, so later calls on the number are refused.
    if (!usable(body, "removeObject"))
        return;
    Impl::Body& b = impl_->bodies[body];
    for (Impl::Joint& j : impl_->joints) {
        if (j.live && (j.a == body || j.b == body)) {
            impl_->world.removeConstraint(j.constraint.get());
            j.live = false;
        }
    }
    impl_->world.removeRigidBody(b.body.get());
    impl_->liveGeometries -= static_cast<int>(b.children.size());
    b.live = false;
}

void World::addBoxGeometry(int body, const Vector3& offset, const Vector3& size) {
    if (!usable(body, "addBoxGeometry"))
        return;
    if (!finite(offset) || !finite(size) || size.x <= 0 || size.y <= 0 || size.z <= 0) {
        say("physics: a box needs a finite offset and a size above 0 on each axis; ignored");
        return;
    }
    if (!geometryRoom())
        return;
    Impl::Body& b = impl_->bodies[body];
    // Bullet's box takes half extents: size (2, 1, 0.5) gives halves (1, 0.5, 0.25), and a fifth
    // of 0.25 is 0.05, so the margin stays 0.04.
    const btVector3 half = bt(size) * 0.5f;
    auto box = std::make_unique<btBoxShape>(half);
    fitMargin(*box, half[half.minAxis()]);
    btTransform local;
    local.setIdentity();
    local.setOrigin(bt(offset));
    b.shape->addChildShape(local, box.get());
    b.children.push_back(std::move(box));
    ++impl_->liveGeometries;
    // The bounding box is refreshed so the broadphase sees the new child before the next step;
    // mass and inertia are not recomputed from the children.
    impl_->world.updateSingleAabb(b.body.get());
}

void World::addSphereGeometry(int body, const Vector3& offset, float diameter) {
    if (!usable(body, "addSphereGeometry"))
        return;
    if (!finite(offset) || !finite(diameter) || diameter <= 0) {
        say("physics: a sphere needs a finite offset and a diameter above 0; ignored");
        return;
    }
    if (!geometryRoom())
        return;
    Impl::Body& b = impl_->bodies[body];
    auto sphere = std::make_unique<btSphereShape>(diameter * 0.5f);
    btTransform local;
    local.setIdentity();
    local.setOrigin(bt(offset));
    b.shape->addChildShape(local, sphere.get());
    b.children.push_back(std::move(sphere));
    ++impl_->liveGeometries;
    impl_->world.updateSingleAabb(b.body.get());
}

void World::setMass(int body, float mass) {
    if (!usable(body, "setMass"))
        return;
    // Bullet reads a zero mass as a static body; a demo never means that.
    if (!finite(mass) || mass <= 0) {
        say("physics: setMass needs a finite mass above 0; ignored");
        return;
    }
    // The inertia already set, either the unit-box default or the last box tensor, is kept with
    // the new mass.
    Impl::Body& b = impl_->bodies[body];
    b.mass = mass;
    b.body->setMassProps(mass, b.inertia);
}

void World::setInertiaTensorBoxAndMass(int body, const Vector3& size, float mass) {
    if (!usable(body, "setInertiaTensorBoxAndMass"))
        return;
    if (!finite(mass) || mass <= 0 || !finite(size)) {
        say("physics: setInertiaTensorBoxAndMass needs a finite size and a mass above 0; "
            "ignored");
        return;
    }
    // The tensor uses the longest side on all three axes, as for a cube. Size (2, 1, 1) with mass
    // 3 gives s = 2 and 2 * 4 * 3 / 3 = 8 per axis; a unit cube of mass 1 gives 2/3, the default.
    const float s = std::max({size.x, size.y, size.z});
    const float s2 = s * s;
    const float entry = (s2 + s2) * mass / 3.0f;
    // A longest side of 0, or a product that overflows to infinity, is caught here after the mass
    // check.
    if (!(entry > 0) || !finite(entry)) {
        say("physics: setInertiaTensorBoxAndMass needs a size above 0; ignored");
        return;
    }
    Impl::Body& b = impl_->bodies[body];
    b.inertia = {entry, entry, entry};
    b.mass = mass;
    b.body->setMassProps(mass, b.inertia);
    b.body->updateInertiaTensor();
}

void World::setVelocity(int body, const Vector3& velocity) {
    if (!usable(body, "setVelocity", finite(velocity)))
        return;
    impl_->bodies[body].body->setLinearVelocity(bt(velocity));
    impl_->wakeJoined(body);
}

void World::setAngularMomentum(int body, const Vector3& momentum) {
    if (!usable(body, "setAngularMomentum", finite(momentum)))
        return;
    btRigidBody& rb = *impl_->bodies[body].body;
    // Angular velocity is the world-frame inverse inertia times the momentum; the tensor is
    // refreshed first so it matches the current rotation.
    rb.updateInertiaTensor();
    rb.setAngularVelocity(rb.getInvInertiaTensorWorld() * bt(momentum));
    impl_->wakeJoined(body);
}

void World::setRotation(int body, const Quaternion& rotation) {
    if (!usable(body, "setRotation"))
        return;
    const float len = std::sqrt(rotation.x * rotation.x + rotation.y * rotation.y +
                                rotation.z * rotation.z + rotation.w * rotation.w);
    // The length test refuses a zero quaternion before normalizing; any other length is accepted
    // and scaled to 1.
    if (!finite(rotation) || !(len > 1e-6f)) {
        say("physics: setRotation needs a finite, non-zero quaternion; ignored");
        return;
    }
    btRigidBody& rb = *impl_->bodies[body].body;
    btTransform t = rb.getWorldTransform();
    t.setRotation(bt(rotation).normalized());
    rb.setWorldTransform(t);
    // Both the current and the interpolation transform are replaced so no stale pose remains.
    rb.setInterpolationWorldTransform(t);
    rb.updateInertiaTensor();
    impl_->world.updateSingleAabb(&rb);
}

void World::setPosition(int body, const Vector3& position) {
    if (!usable(body, "setPosition"))
        return;
    if (!finite(position)) {
        say("physics: setPosition with numbers that are not finite ignored");
        return;
    }
    btRigidBody& rb = *impl_->bodies[body].body;
    btTransform t = rb.getWorldTransform();
    t.setOrigin(bt(position));
    rb.setWorldTransform(t);
    rb.setInterpolationWorldTransform(t);
    rb.activate(true);
    impl_->world.updateSingleAabb(&rb);
}

void World::setForce(int body, const Vector3& force) {
    if (!usable(body, "setForce", finite(force)))
        return;
    // The force is stored rather than applied once; advance applies it on every step until it is
    // set back to zero.
    impl_->bodies[body].force = bt(force);
    // A held force on a sleeping body would never act.
    if (!impl_->bodies[body].force.isZero())
        impl_->bodies[body].body->activate(true);
}

void World::setTorque(int body, const Vector3& torque) {
    if (!usable(body, "setTorque", finite(torque)))
        return;
    impl_->bodies[body].torque = bt(torque);
    if (!impl_->bodies[body].torque.isZero())
        impl_->bodies[body].body->activate(true);
}

void World::applyImpulse(int body, const Vector3& impulse) {
    if (!usable(body, "applyImpulse", finite(impulse)))
        return;
    impl_->bodies[body].body->applyCentralImpulse(bt(impulse));
    impl_->wakeJoined(body);
}

void World::applyImpulseToPoint(int body, const Vector3& impulse, const Vector3& point) {
    if (!usable(body, "applyImpulseToPoint", finite(impulse) && finite(point)))
        return;
    btRigidBody& rb = *impl_->bodies[body].body;
    rb.updateInertiaTensor();
    // The point is in world coordinates and becomes an offset from the body's centre, so an
    // off-centre impulse also spins the body.
    rb.applyImpulse(bt(impulse), bt(point) - rb.getWorldTransform().getOrigin());
    impl_->wakeJoined(body);
}

void World::applyTwist(int body, const Vector3& momentum) {
    // The same velocity change as setAngularMomentum, but only this body is woken, not its joint
    // partners.
    if (!usable(body, "applyTwist", finite(momentum)))
        return;
    btRigidBody& rb = *impl_->bodies[body].body;
    rb.updateInertiaTensor();
    rb.setAngularVelocity(rb.getInvInertiaTensorWorld() * bt(momentum));
    rb.activate(true);
}

void World::setGravityEnable(int body, bool enabled) {
    if (!usable(body, "setGravityEnable"))
        return;
    btRigidBody& rb = *impl_->bodies[body].body;
    // The flag keeps a later change of world gravity from overwriting the per-body value; enabling
    // copies the world's gravity back.
    if (enabled) {
        rb.setFlags(rb.getFlags() & ~BT_DISABLE_WORLD_GRAVITY);
        rb.setGravity(impl_->world.getGravity());
    } else {
        rb.setFlags(rb.getFlags() | BT_DISABLE_WORLD_GRAVITY);
        rb.setGravity({0, 0, 0});
    }
    rb.activate(true);
}

void World::setInvisible(int body, bool invisible) {
    // Only the range is checked, so removed bodies can still be marked; rendering and trails read
    // this flag.
    if (body >= 0 && body < bodyCount())
        impl_->bodies[body].invisible = invisible;
}

bool World::invisible(int body) const {
    return body >= 0 && body < bodyCount() && impl_->bodies[body].invisible;
}

Vector3 World::position(int body) const {
    // Only the range is checked, so a removed body reports its last pose, while velocity, mass and
    // the rest below report zero for it.
    if (body < 0 || body >= bodyCount())
        return {};
    return fromBt(impl_->bodies[body].body->getWorldTransform().getOrigin());
}

Quaternion World::rotation(int body) const {
    if (body < 0 || body >= bodyCount())
        return {0, 0, 0, 1};
    return fromBt(impl_->bodies[body].body->getWorldTransform().getRotation());
}

Vector3 World::velocity(int body) const {
    return isLive(body) ? fromBt(impl_->bodies[body].body->getLinearVelocity()) : Vector3{};
}

Vector3 World::angularVelocity(int body) const {
    return isLive(body) ? fromBt(impl_->bodies[body].body->getAngularVelocity()) : Vector3{};
}

float World::mass(int body) const {
    return isLive(body) ? impl_->bodies[body].mass : 0.0f;
}

Vector3 World::inertiaDiagonal(int body) const {
    return isLive(body) ? fromBt(impl_->bodies[body].inertia) : Vector3{};
}

bool World::sleeping(int body) const {
    // A removed body reports false.
    return isLive(body) && !impl_->bodies[body].body->isActive();
}

int World::addKinematic(bool box, const Vector3& position, const Vector3& size,
                        const Quaternion& rotation) {
    // Shared by environment objects and environment boxes. Each is one box-shaped kinematic body
    // counted against both the animated and the geometry budgets, and its number indexes its own
    // list.
    const float len = std::sqrt(rotation.x * rotation.x + rotation.y * rotation.y +
                                rotation.z * rotation.z + rotation.w * rotation.w);
    if (!finite(position) || !finite(size) || !finite(rotation) || !(len > 1e-6f) || size.x <= 0 ||
        size.y <= 0 || size.z <= 0) {
        say(box ? "physics: environment box needs finite values, a size above 0 and a non-zero "
                  "rotation; not created"
                : "physics: environment object needs a finite position and a size above 0; not "
                  "created");
        return -1;
    }
    if (impl_->liveAnimated >= Capacity::animatedBodies) {
        logOnce(1, "physics: a world holds at most 1024 environment objects and boxes; further "
                   "ones not created");
        return -1;
    }
    if (!geometryRoom())
        return -1;
    Impl::Kinematic k;
    k.size = size;
    const btVector3 half = bt(size) * 0.5f;
    k.shape = std::make_unique<btBoxShape>(half);
    fitMargin(*k.shape, half[half.minAxis()]);
    k.body =
        impl_->makeKinematic(k.shape.get(), btTransform(bt(rotation).normalized(), bt(position)));
    ++impl_->liveAnimated;
    ++impl_->liveGeometries;
    auto& list = box ? impl_->envBoxes : impl_->envObjects;
    list.push_back(std::move(k));
    return static_cast<int>(list.size()) - 1;
}

int World::addEnvObject(const Vector3& size, const Vector3& position) {
    // Environment objects start unrotated.
    return addKinematic(false, position, size, {0, 0, 0, 1});
}

int World::envObjectCount() const {
    return static_cast<int>(impl_->envObjects.size());
}

void World::setEnvPosition(int env, const Vector3& position) {
    // The move is a transform change with no velocity attached.
    if (env < 0 || env >= envObjectCount() || !impl_->envObjects[env].live || !finite(position)) {
        say("physics: setPosition on an unknown or removed environment object, or with "
            "numbers that are not finite, ignored");
        return;
    }
    btRigidBody& rb = *impl_->envObjects[env].body;
    btTransform t = rb.getWorldTransform();
    t.setOrigin(bt(position));
    rb.setWorldTransform(t);
    rb.setInterpolationWorldTransform(t);
    impl_->world.updateSingleAabb(&rb);
}

void World::removeEnvObject(int env) {
    // Joints to this object are removed first, then its body; the record stays so later numbers do
    // not shift.
    if (env < 0 || env >= envObjectCount() || !impl_->envObjects[env].live) {
        say("physics: removeEnvObject on an unknown or removed environment object ignored");
        return;
    }
    Impl::Kinematic& k = impl_->envObjects[env];
    for (Impl::Joint& j : impl_->joints) {
        if (j.live && j.env == env) {
            impl_->world.removeConstraint(j.constraint.get());
            j.live = false;
        }
    }
    impl_->world.removeRigidBody(k.body.get());
    k.live = false;
    --impl_->liveAnimated;
    --impl_->liveGeometries;
}

BodyPose World::envPose(int env) const {
    // Only the range is checked, so a removed object still reports its last pose.
    if (env < 0 || env >= envObjectCount())
        return {};
    const btTransform& t = impl_->envObjects[env].body->getWorldTransform();
    return {fromBt(t.getOrigin()), fromBt(t.getRotation())};
}

int World::addEnvironmentBox(const Vector3& position, const Vector3& size,
                             const Quaternion& rotation) {
    return addKinematic(true, position, size, rotation);
}

int World::environmentBoxCount() const {
    return static_cast<int>(impl_->envBoxes.size());
}

BodyPose World::environmentBoxPose(int box) const {
    if (box < 0 || box >= environmentBoxCount())
        return {};
    const btTransform& t = impl_->envBoxes[box].body->getWorldTransform();
    return {fromBt(t.getOrigin()), fromBt(t.getRotation())};
}

Vector3 World::environmentBoxSize(int box) const {
    return box >= 0 && box < environmentBoxCount() ? impl_->envBoxes[box].size : Vector3{};
}

bool World::setCollisionMesh(std::span<const std::uint8_t> vertices, int stride, int vertexCount,
                             std::span<const std::uint16_t> indices) {
    auto refuse = [&](const char* why) {
        say(std::string("physics: collision mesh ignored: ") + why);
        return false;
    };
    // Every check runs before the old terrain is touched, so a refused mesh keeps the previous
    // one.
    if (stride < 12 || vertexCount <= 0 ||
        vertices.size() < static_cast<std::size_t>(stride) * static_cast<std::size_t>(vertexCount))
        return refuse("vertices missing");
    if (indices.empty() || indices.size() % 3 != 0)
        return refuse("no whole triangles");
    for (std::uint16_t i : indices)
        if (i >= vertexCount)
            return refuse("an index points past the vertices");
    std::vector<float> positions(static_cast<std::size_t>(vertexCount) * 3);
    for (int v = 0; v < vertexCount; ++v) {
        // Only the first 12 bytes of each vertex are read as its x, y, z position, and the stride
        // skips the rest; stride 32 with 4 vertices needs 128 bytes.
        std::memcpy(&positions[v * 3], vertices.data() + static_cast<std::size_t>(v) * stride, 12);
        if (!finite(positions[v * 3]) || !finite(positions[v * 3 + 1]) ||
            !finite(positions[v * 3 + 2]))
            return refuse("a vertex is not finite");
    }
    Impl& w = *impl_;
    // The old terrain body leaves the world before its shape, its triangle array and its data are
    // freed, in that order.
    if (w.terrain) {
        w.world.removeRigidBody(w.terrain.get());
        w.terrain.reset();
        w.terrainShape.reset();
        w.terrainArray.reset();
    }
    // Bullet's indexed mesh points into these vectors without copying, so they must live as long
    // as the terrain.
    w.terrainVertices = std::move(positions);
    w.terrainIndices.assign(indices.begin(), indices.end());
    btIndexedMesh mesh;
    mesh.m_numTriangles = static_cast<int>(indices.size() / 3);
    mesh.m_triangleIndexBase = reinterpret_cast<const unsigned char*>(w.terrainIndices.data());
    mesh.m_triangleIndexStride = 3 * sizeof(std::uint16_t);
    mesh.m_numVertices = vertexCount;
    mesh.m_vertexBase = reinterpret_cast<const unsigned char*>(w.terrainVertices.data());
    mesh.m_vertexStride = 3 * sizeof(float);
    mesh.m_indexType = PHY_SHORT;
    mesh.m_vertexType = PHY_FLOAT;
    w.terrainArray = std::make_unique<btTriangleIndexVertexArray>();
    w.terrainArray->addIndexedMesh(mesh, PHY_SHORT);
    w.terrainShape = std::make_unique<btBvhTriangleMeshShape>(w.terrainArray.get(), true);
    btRigidBody::btRigidBodyConstructionInfo info(0.0f, nullptr, w.terrainShape.get());
    // Mass 0 without the kinematic flag makes the terrain static.
    w.terrain = std::make_unique<btRigidBody>(info);
    w.applyMaterial(*w.terrain);
    w.world.addRigidBody(w.terrain.get());
    return true;
}

int World::createJoint(int a, int b, bool limited) {
    // Joins A and B at A's centre: a ball joint, or with limited a cone-twist joint allowing 1
    // radian of swing on each axis and a twist span of pi.
    if (!isLive(a) || !isLive(b) || a == b) {
        say("physics: a joint needs two different live objects; not created");
        return -1;
    }
    if (!jointRoom())
        return -1;
    btRigidBody& ra = *impl_->bodies[a].body;
    btRigidBody& rb = *impl_->bodies[b].body;
    // The anchor is A's centre, A's frame; B sees the same point in its own frame.
    const btTransform frameA = btTransform::getIdentity();
    // frameB maps A's frame into B's, so at creation both frames lie at the same world point and
    // the joint starts satisfied.
    const btTransform frameB = rb.getWorldTransform().inverse() * ra.getWorldTransform();
    Impl::Joint j;
    j.a = a;
    j.b = b;
    if (limited) {
        auto cone = std::make_unique<btConeTwistConstraint>(ra, rb, frameA, frameB);
        cone->setLimit(1.0f, 1.0f, SIMD_PI);
        j.constraint = std::move(cone);
    } else {
        j.constraint = std::make_unique<btPoint2PointConstraint>(ra, rb, frameA.getOrigin(),
                                                                 frameB.getOrigin());
    }
    return impl_->addJoint(std::move(j));
}

int World::createJointWorld(int a) {
    // Pins the body's centre to the world point where it is now.
    if (!isLive(a)) {
        say("physics: createJointWorld needs a live object; not created");
        return -1;
    }
    if (!jointRoom())
        return -1;
    Impl::Joint j;
    j.a = a;
    j.constraint =
        std::make_unique<btPoint2PointConstraint>(*impl_->bodies[a].body, btVector3(0, 0, 0));
    return impl_->addJoint(std::move(j));
}

int World::createJointEnvObject(int a, int env) {
    if (!isLive(a) || env < 0 || env >= envObjectCount() || !impl_->envObjects[env].live) {
        say("physics: createJointEnvObject needs a live object and environment object; "
            "not created");
        return -1;
    }
    if (!jointRoom())
        return -1;
    btRigidBody& ra = *impl_->bodies[a].body;
    btRigidBody& re = *impl_->envObjects[env].body;
    // A's centre expressed in the environment object's frame, so the joint holds A at that point
    // of the object as it moves.
    const btVector3 pivotE = re.getWorldTransform().inverse() * ra.getWorldTransform().getOrigin();
    Impl::Joint j;
    j.a = a;
    j.env = env;
    j.constraint = std::make_unique<btPoint2PointConstraint>(ra, re, btVector3(0, 0, 0), pivotE);
    return impl_->addJoint(std::move(j));
}

void World::setJointLength(int joint, float length) {
    // Any index in range is accepted, removed joints included.
    if (joint < 0 || joint >= jointCount() || !finite(length)) {
        say("physics: setLength on an unknown joint or with a length that is not finite "
            "ignored");
        return;
    }
    // A ball-and-socket joint has no length; the value is kept for the kinds that have one.
    impl_->joints[joint].length = length;
}

float World::jointLength(int joint) const {
    return joint >= 0 && joint < jointCount() ? impl_->joints[joint].length : 0.0f;
}

int World::jointCount() const {
    return static_cast<int>(impl_->joints.size());
}

void World::registerBakedImpulse(int body, float time, const Vector3& impulse) {
    // Impulses are appended in call order and never cleared. Bake walks them with one forward
    // index and stops at the first one later than the current time, so an impulse registered after
    // a later one waits until that one's time.
    if (body < 0 || body >= bodyCount() || !finite(time) || !finite(impulse)) {
        say("physics: registerBakedImpulse on an unknown object or with numbers that are "
            "not finite ignored");
        return;
    }
    impl_->impulses.push_back({body, time, impulse});
}

bool World::bake(float start, float end, float interval) {
    // Runs the live simulation from start to end, one 0.01 s step per frame, applying registered
    // impulses as their times pass, and keeps a sample every `every` frames plus the last; the
    // world is left in its end state.
    if (!finite(start) || !finite(end) || !finite(interval) || interval < 0) {
        say("physics: bake needs finite times and an interval not below 0; ignored");
        return false;
    }
    // Interval 0 only drops the recording, returning the world to live stepping.
    if (interval == 0) {
        tracks_.clear();
        return true;
    }
    const float span = (end - start) / 0.01f;
    // Beyond the longest track a file may hold, and where t + 0.01 stops changing in float.
    if (span > static_cast<float>(kMaxBakedSamples) || std::fabs(end) > 100000.0f) {
        say("physics: bake over more than 10000 s of demo time ignored");
        return false;
    }
    // Start 0 and end 2 give 200 frames; an interval of 0.005, or anything under a step, samples
    // every frame.
    const int frames = span > 0 ? static_cast<int>(span) : 0;
    int every = static_cast<int>(interval / 0.01f);
    if (every < 1)
        every = 1;
    // Tracks are rebuilt one per body record, removed bodies included, so their count matches what
    // step and objectCoords compare.
    tracks_.assign(impl_->bodies.size(), BakedTrack{});
    for (BakedTrack& track : tracks_) {
        track.times.reserve(frames);
        track.positions.reserve(frames);
        track.rotations.reserve(frames);
    }
    float t = start;
    int frame = 0;
    std::size_t j = 0;
    // With start not before end the tracks stay empty but counted, so playback has nothing to
    // show.
    if (!(start < end))
        return true;
    do {
        while (j < impl_->impulses.size() && impl_->impulses[j].time <= t) {
            const Impl::Impulse& imp = impl_->impulses[j];
            if (isLive(imp.body)) {
                impl_->bodies[imp.body].body->applyCentralImpulse(bt(imp.impulse));
                impl_->wakeJoined(imp.body);
            }
            ++j;
        }
        impl_->advance();
        // last is tested against the time before it advances, so the final frame is always offered
        // for sampling.
        const bool last = end <= t + 0.01f;
        for (int r = 0; r < bodyCount(); ++r) {
            if (frame % every != 0 && !last)
                continue;
            const btTransform& x = impl_->bodies[r].body->getWorldTransform();
            const Vector3 p = fromBt(x.getOrigin());
            BakedTrack& track = tracks_[r];
            // A body that moved less than 0.01 on every axis since its last sample is skipped, so
            // a resting body's track stays short.
            if (!track.empty()) {
                const Vector3& q = track.positions.back();
                if (std::fabs(p.x - q.x) < 0.01f && std::fabs(p.y - q.y) < 0.01f &&
                    std::fabs(p.z - q.z) < 0.01f)
                    continue;
            }
            track.times.push_back(t);
            track.positions.push_back(p);
            track.rotations.push_back(fromBt(x.getRotation()));
        }
        ++frame;
        t = t + 0.01f;
    } while (end > t);
    noteContactCap();
    return true;
}

std::vector<bool> World::visibility() const {
    // One flag per body record, true when visible; the readers and writers of recordings use it.
    std::vector<bool> v(impl_->bodies.size());
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = !impl_->bodies[i].invisible;
    return v;
}

BakedStatus World::loadBaked(std::string_view text) {
    return readBaked(text, visibility(), tracks_, log_);
}

bool World::trackPose(int body, float t, BodyPose& pose) {
    // During playback removed bodies still have poses from their tracks; when live, a removed body
    // has none.
    if (body < 0 || body >= bodyCount())
        return false;
    if (!tracks_.empty()) {
        if (static_cast<std::size_t>(body) >= tracks_.size() || tracks_[body].empty())
            return false;
        lookupTrack(tracks_[body], t, true, pose.position, pose.rotation);
        return true;
    }
    if (!impl_->bodies[body].live)
        return false;
    pose = {position(body), rotation(body)};
    return true;
}

World::CoordsResult World::objectCoords(float x, int object, const Vector3& scale,
                                        const Matrix4& world, const Matrix4& view,
                                        const Matrix4& projection, const Viewport& viewport,
                                        float out[16]) {
    // The recording must have one track per body; then the index and the track are checked in that
    // order, matching the warnings getObjectCoords gives.
    if (tracks_.size() != impl_->bodies.size())
        return CoordsResult::CountMismatch;
    if (object < 0 || object >= static_cast<int>(tracks_.size()))
        return CoordsResult::BadIndex;
    BakedTrack& track = tracks_[object];
    if (track.empty())
        return CoordsResult::EmptyTrack;
    Vector3 p;
    Quaternion q;
    lookupTrack(track, x, false, p, q);
    cubeCornerCoords(p, q, scale, world, view, projection, viewport, out);
    return CoordsResult::Written;
}

} // namespace tavik::physics
