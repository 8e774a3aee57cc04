#pragma once
// The physics subsystem the run owns: worlds as scripts hold them, with the records of what
// each body, environment object and joint is drawn as, the render pass that follows every
// step, recording to and loading from `.baked` files, and the camera and scene name they need
// from the run.

#include "core/services.h"
#include "effects/effect_system.h"
#include "geometry/billboards.h"
#include "geometry/camera_frame.h"
#include "geometry/mesh_handle.h"
#include "geometry/mesh_system.h"
#include "geometry/tubes.h"
#include "physics/render_pass.h"
#include "physics/world.h"
#include "storage/zeb_smart_pointer.h"
#include "textures/texture_handles.h"

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavik::physics {

struct WorldData;

// A world's script handle; each copy shares the world.
using WorldHandle = ZebSmartPointer<WorldData, DeleteDestruct<WorldData>>;

// What object, environment-object and joint handles hold: the world by address (with a token
// that tells whether it still exists) and the index of their record.
struct WorldRef {
    WorldData* world = nullptr;
    std::weak_ptr<char> alive;
    int index = -1;
};
struct EnvObjectName {
    static const char* name() { return "EnvObject"; }
};
struct JointName {
    static const char* name() { return "Joint"; }
};
using ObjectHandle = ZebSmartPointer<WorldRef, DeleteDestruct<WorldRef>>;
using EnvObjectHandle = ZebSmartPointer<WorldRef, DeleteDestruct<WorldRef>, EnvObjectName>;
using JointHandle = ZebSmartPointer<WorldRef, DeleteDestruct<WorldRef>, JointName>;

enum class BodyKind { Mesh = 0, TexturedCube = 1, Sprite = 2 };

struct BodyRecord {
    geometry::MeshHandle mesh;
    Matrix4 displayTransform = matrixIdentity();
    Vector3 scale{1, 1, 1};
    Vector3 boxSize{0, 0, 0};
    TextureHandle texture;
    EffectHandle effect;
    std::array<TextureHandle, 6> facetTextures;
    std::array<Matrix4, 6> facetMatrices{};
    std::array<bool, 6> facetHasMatrix{};
    bool hasCornerCoords = false;
    std::array<double, 16> cornerCoords{};
    BodyKind kind = BodyKind::Mesh;
};

struct EnvRecord {
    geometry::MeshHandle mesh;
    Vector3 scale{1, 1, 1};
};

struct WorldData {
    WorldData(const Vector3& gravity, PhysicsLog log, int contactPairs = kDefaultContactPairs)
        : world(gravity, std::move(log), contactPairs) {}
    World world;
    std::shared_ptr<char> alive = std::make_shared<char>(0);
    std::vector<BodyRecord> bodies;
    std::vector<ObjectHandle> objects; // one per body record, in creation order
    std::vector<EnvRecord> envs;
    bool zSortSprites = false;
    bool debugDisplay = false;
    Vector3 trailVelocity{};
    Vector3 trailAxis{};
    float trailRate = 0;
    EffectHandle renderEffect;
};

// The run's camera as the render pass and the screen coordinates read it.
struct CameraView {
    geometry::CameraVectors vectors;
    Matrix4 view = matrixIdentity();
    Matrix4 projection = matrixIdentity();
};

class PhysicsSystem {
public:
    // `meshes` draws mesh objects with their material count; `effects` begins custom effects
    // and binds the render effect's transforms. Either may be null.
    PhysicsSystem(core::Services& services, geometry::MeshSystem* meshes,
                  effects::EffectSystem* effects)
        : services_(services), meshes_(meshes), effects_(effects) {}
    PhysicsSystem(const PhysicsSystem&) = delete;
    PhysicsSystem& operator=(const PhysicsSystem&) = delete;

    // What the run supplies: the name of the scene whose callback runs (recordings and loads
    // without an identifier), and the camera. Without them: "" and the device's transforms.
    std::function<std::string()> sceneName;
    std::function<CameraView()> camera;
    // Set by `tavik --bake-dir DIR`: every finished recording also writes DIR/<id>.baked.
    std::string bakeDirectory;
    // Set by `tavik --physics-contacts N`: touching pairs each new world keeps.
    int contactPairs = kDefaultContactPairs;

    WorldHandle createWorld(const Vector3& gravity);
    void step(WorldData& w, float t);

    // Recording under an identifier; interval 0 creates or empties <id>.baked in the working
    // directory.
    void bake(WorldData& w, float start, float end, float interval, const std::string& id);
    void loadBaked(WorldData& w, const std::string& id);
    void setCollisionMesh(WorldData& w, const geometry::MeshHandle& mesh);
    void getObjectCoords(WorldData& w, float x, int object, float* values, int available);
    void renderBakedTrails(WorldData& w, float width, float count, float time, float duration);

    // Creation: a new record and its handle (empty, with a log line, when the world has no
    // room or an argument is unusable).
    ObjectHandle addObject(WorldData& w, BodyKind kind, const Vector3& size,
                           const Vector3& position, bool withBox);
    EnvObjectHandle addEnvObject(WorldData& w, const geometry::MeshHandle& mesh,
                                 const Vector3& size, const Vector3& position,
                                 const Vector3& scale);

    // The world and record a handle refers to; null (with a log line naming `what`) for an
    // empty handle or one whose world is gone.
    WorldData* worldOf(const WorldRef* ref, const char* what) const;

    void say(const std::string& text) const;
    core::Services& services() { return services_; }

private:
    IDirect3DDevice9* device() const { return services_.device; }
    CameraView currentCamera() const;
    void renderPass(WorldData& w, float t, bool playback);
    void drawMeshObject(WorldData& w, const BodyRecord& r, const Matrix4& rt, const Matrix4& w0);
    void drawBox(const Vector3& size, const Matrix4& world);
    void drawSprites(WorldData& w);
    void drawMesh(const geometry::MeshHandle& mesh);

    core::Services& services_;
    geometry::MeshSystem* meshes_;
    effects::EffectSystem* effects_;
    std::vector<LitVertex> batch_;
    std::vector<CubeRecord> plain_;
    std::vector<float> spritePositions_;
    geometry::BillboardBuilder billboards_;
    geometry::TubeBuilder tubes_;
};

} // namespace tavik::physics
