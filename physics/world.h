#pragma once
// A rigid-body world advanced in fixed 0.01 s steps, with boxes and spheres on bodies, a
// triangle-mesh terrain, kinematic environment bodies and ball-and-socket joints, plus the
// in-memory recording and playback of its motion. Bullet stays inside world.cpp.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "physics/baked.h"
#include "platform/d3dx/math3d.h"

namespace tavik::physics {

using PhysicsLog = std::function<void(const std::string&)>;

// The original library's fixed pool sizes; creation past one creates nothing.
struct Capacity {
    static constexpr int rigidBodies = 1024; // over the world's life, removed ones included
    static constexpr int animatedBodies = 1024;
    static constexpr int geometries = 2048;
    static constexpr int joints = 2048;
};

inline constexpr float kStep = 0.01f;

// Touching pairs (contact manifolds of up to four points) one world keeps at once; pairs that
// start touching past it get no contacts. About 3 KB each.
inline constexpr int kDefaultContactPairs = 16384;

// What the player prints on standard output when recorded tracks do not fit the world's
// objects (playback and trails) or getObjectCoords cannot answer.
inline constexpr const char* kStepBakedFailsafe = "stepBaked failsafe\n";
inline constexpr const char* kObjectCoordsFailsafe1 = "getObjectCoords failsafe 1\n";
inline constexpr const char* kObjectCoordsFailsafe2 = "getObjectCoords failsafe 2\n";

struct StepResult {
    enum class Kind {
        Reset,            // step(-1): back to not started
        Started,          // first call: time recorded, nothing drawn
        Simulated,        // zero or more steps taken; draw the live world
        Playback,         // tracks present and matching: draw the recorded motion
        PlaybackMismatch, // tracks present but the record count changed: draw nothing
    };
    Kind kind = Kind::Reset;
    int steps = 0;
    bool draws() const { return kind == Kind::Simulated || kind == Kind::Playback; }
};

struct BodyPose {
    Vector3 position{};
    Quaternion rotation{0, 0, 0, 1};
};

class World {
public:
    explicit World(const Vector3& gravity, PhysicsLog log = {},
                   int contactCap = kDefaultContactPairs);
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // The stepping rule: 100 steps per second of demo time, the remainder carried over.
    StepResult step(float t);
    float lastTime() const { return lastTime_; }
    // Contact manifolds the world holds now; at most the cap it was made with.
    int contactPairs() const;
    void setMaterial(float friction, float restitution);

    // Bodies are numbered in creation order; a number stays valid after removal. Each
    // creation returns -1 when a pool is exhausted or an argument is unusable.
    int addBody(const Vector3& position);
    // A body with one box of `size` at its origin, the unit-box inertia and mass 1.
    int addBoxBody(const Vector3& size, const Vector3& position);
    int bodyCount() const;
    bool isLive(int body) const;
    void removeBody(int body);

    void addBoxGeometry(int body, const Vector3& offset, const Vector3& size);
    void addSphereGeometry(int body, const Vector3& offset, float diameter);
    void setMass(int body, float mass);
    void setInertiaTensorBoxAndMass(int body, const Vector3& size, float mass);
    void setVelocity(int body, const Vector3& velocity);
    void setAngularMomentum(int body, const Vector3& momentum);
    void setRotation(int body, const Quaternion& rotation);
    void setPosition(int body, const Vector3& position);
    void setForce(int body, const Vector3& force);
    void setTorque(int body, const Vector3& torque);
    void applyImpulse(int body, const Vector3& impulse);
    void applyImpulseToPoint(int body, const Vector3& impulse, const Vector3& point);
    void applyTwist(int body, const Vector3& momentum);
    void setGravityEnable(int body, bool enabled);
    void setInvisible(int body, bool invisible);
    bool invisible(int body) const;

    Vector3 position(int body) const;
    Quaternion rotation(int body) const;
    Vector3 velocity(int body) const;
    Vector3 angularVelocity(int body) const;
    float mass(int body) const;
    Vector3 inertiaDiagonal(int body) const;
    bool sleeping(int body) const;

    // Kinematic bodies: environment objects and boxes share the animated pool.
    int addEnvObject(const Vector3& size, const Vector3& position);
    int envObjectCount() const;
    void setEnvPosition(int env, const Vector3& position);
    void removeEnvObject(int env);
    BodyPose envPose(int env) const;
    int addEnvironmentBox(const Vector3& position, const Vector3& size, const Quaternion& rotation);
    int environmentBoxCount() const;
    BodyPose environmentBoxPose(int box) const;
    Vector3 environmentBoxSize(int box) const;

    // The terrain: `stride`-byte vertices whose first three floats are the position, and
    // 16-bit triangle indices. The world keeps its own copy. False (and a log line) when an
    // index points past the vertices.
    bool setCollisionMesh(std::span<const std::uint8_t> vertices, int stride, int vertexCount,
                          std::span<const std::uint16_t> indices);

    // Ball-and-socket joints anchored at the first body's centre; -1 when not created.
    int createJoint(int a, int b, bool limited);
    int createJointWorld(int a);
    int createJointEnvObject(int a, int env);
    void setJointLength(int joint, float length);
    float jointLength(int joint) const;
    int jointCount() const;

    // Recording and playback.
    void registerBakedImpulse(int body, float time, const Vector3& impulse);
    // Records start..end every `interval` seconds; interval 0 only clears the tracks.
    // False (and nothing changed) for unusable arguments.
    bool bake(float start, float end, float interval);
    // Tracks from a `.baked` text; the world keeps its tracks unless the result says so.
    BakedStatus loadBaked(std::string_view text);
    std::vector<bool> visibility() const;
    std::vector<BakedTrack>& tracks() { return tracks_; }
    const std::vector<BakedTrack>& tracks() const { return tracks_; }
    // The pose of a body for drawing: from its track in playback, else live.
    bool trackPose(int body, float t, BodyPose& pose);

    enum class CoordsResult { Written, CountMismatch, BadIndex, EmptyTrack };
    // Screen coordinates of a recorded cube's corners at time x (see cubeCornerCoords), looked
    // up from the track's first sample; `out` is untouched unless the result is Written.
    CoordsResult objectCoords(float x, int object, const Vector3& scale, const Matrix4& world,
                              const Matrix4& view, const Matrix4& projection,
                              const Viewport& viewport, float out[16]);

private:
    struct Impl;
    bool usable(int body, const char* what, bool finiteArguments = true) const;
    void say(const std::string& text) const;
    bool geometryRoom();
    bool jointRoom();
    int addKinematic(bool box, const Vector3& position, const Vector3& size,
                     const Quaternion& rotation);
    void logOnce(int which, const std::string& text);
    void noteContactCap();

    std::unique_ptr<Impl> impl_;
    PhysicsLog log_;
    float lastTime_ = -1.0f;
    std::vector<BakedTrack> tracks_;
    int contactCap_;
    bool limitLogged_[5] = {};
};

} // namespace tavik::physics
