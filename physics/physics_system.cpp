/*
 * Connects script-held worlds to the Direct3D 9 device and the run's services. PhysicsSystem
 * creates WorldData objects and adds each body or environment object both to the World and to the
 * parallel record vectors beside it. After each World::step that asks for drawing, renderPass
 * draws every visible body from its live or recorded pose. Handles reach their world through
 * WorldRef, whose weak token lets worldOf refuse a handle that outlived its world. Recording
 * writes writeBaked's text through storage folders, and loading reads `<id>.baked` from the
 * current data source into the world's tracks.
 */
#include "physics/physics_system.h"

#include "core/log.h"
#include "physics/render_pass.h"
#include "platform/d3dx/mesh.h"
#include "storage/contained_folder.h"
#include "storage/zeb_data_handler.h"
#include "storage/zeb_database.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace tavik::physics {
namespace {

// Matrix4 is read and written through D3DMATRIX pointers here and in setWorld, so the two types
// must share one 4x4 float layout.
Matrix4 deviceTransform(IDirect3DDevice9* device, D3DTRANSFORMSTATETYPE which) {
    Matrix4 m = matrixIdentity();
    device->GetTransform(which, reinterpret_cast<D3DMATRIX*>(&m));
    return m;
}

void setWorld(IDirect3DDevice9* device, const Matrix4& m) {
    device->SetTransform(D3DTS_WORLD, reinterpret_cast<const D3DMATRIX*>(&m));
}

// Rotation first, then translation, in row-vector order: a point is turned about the body's centre
// and then moved to its position.
Matrix4 poseMatrix(const BodyPose& pose) {
    return matrixMultiply(matrixRotationQuaternion(pose.rotation),
                          matrixTranslation(pose.position.x, pose.position.y, pose.position.z));
}

// A byte copy into the device's own matrix type, which the effect system's setObjectTransforms
// takes.
D3DMATRIX asDeviceMatrix(const Matrix4& m) {
    D3DMATRIX out;
    std::memcpy(&out, &m, sizeof out);
    return out;
}

// A cube with no whole-cube texture, no facet texture and no facet matrix can join the shared
// batch; any one of these sends it to its own immediate draw.
bool plainCube(const BodyRecord& r) {
    if (r.texture)
        return false;
    for (int k = 0; k < 6; ++k)
        if (r.facetTextures[k] || r.facetHasMatrix[k])
            return false;
    return true;
}

// A recording's identifier names a file in the demo's folder: nothing that climbs out of it.
bool safeIdentifier(const std::string& id) {
    if (id.empty() || id.front() == '/' || id.front() == '\\')
        return false;
    std::string part;
    // The appended separator makes the last component get checked too. For example "a/../b" is
    // refused at its second separator, while "a..b" or "..x" pass, because only a whole ".."
    // component is refused.
    for (char c : id + "/") {
        if (c == '/' || c == '\\') {
            if (part == "..")
                return false;
            part.clear();
        } else {
            part += c;
        }
    }
    return true;
}

} // namespace

void PhysicsSystem::say(const std::string& text) const {
    if (services_.log)
        services_.log->write(text + "\n");
}

WorldData* PhysicsSystem::worldOf(const WorldRef* ref, const char* what) const {
    // The token expires when the WorldData that owns its shared pointer is destroyed, so a handle
    // kept past its world is caught here instead of being dereferenced.
    if (!ref || ref->alive.expired()) {
        say(std::string("physics: ") + what + " on an empty handle or a destroyed world; ignored");
        return nullptr;
    }
    return ref->world;
}

CameraView PhysicsSystem::currentCamera() const {
    // A camera supplied by the run wins; without one the device's view and projection are read,
    // and with no device the CameraView keeps its identity matrices.
    if (camera)
        return camera();
    CameraView view;
    if (device()) {
        view.view = deviceTransform(device(), D3DTS_VIEW);
        view.projection = deviceTransform(device(), D3DTS_PROJECTION);
    }
    return view;
}

WorldHandle PhysicsSystem::createWorld(const Vector3& gravity) {
    // The world's log callback captures this, so the PhysicsSystem must outlive every world it
    // creates; contactPairs is read here, so changing it later affects only new worlds.
    return WorldHandle::adopt(new WorldData(
        gravity, [this](const std::string& s) { say(s); }, contactPairs));
}

void PhysicsSystem::step(WorldData& w, float t) {
    const StepResult result = w.world.step(t);
    // A recording whose track count no longer matches the bodies draws nothing this frame;
    // otherwise the render pass runs whenever the result asks for drawing, told whether poses come
    // from playback.
    if (result.kind == StepResult::Kind::PlaybackMismatch) {
        tavik::core::printWarning(kStepBakedFailsafe);
        return;
    }
    if (result.draws())
        renderPass(w, t, result.kind == StepResult::Kind::Playback);
}

ObjectHandle PhysicsSystem::addObject(WorldData& w, BodyKind kind, const Vector3& size,
                                      const Vector3& position, bool withBox) {
    // withBox makes the body and its box geometry together; otherwise the body starts with no
    // shape.
    const int body = withBox ? w.world.addBoxBody(size, position) : w.world.addBody(position);
    if (body < 0)
        return ObjectHandle();
    // The world numbers bodies as it creates them, so a record index is its body number.
    w.bodies.resize(static_cast<size_t>(body) + 1);
    w.bodies[body].kind = kind;
    // The handle holds the world's address and a copy of its token, and the world keeps the same
    // handle in objects at the body's index.
    ObjectHandle handle = ObjectHandle::adopt(new WorldRef{&w, w.alive, body});
    // objects is resized to match bodies so the two vectors stay index-aligned.
    w.objects.resize(w.bodies.size());
    w.objects[body] = handle;
    return handle;
}

EnvObjectHandle PhysicsSystem::addEnvObject(WorldData& w, const geometry::MeshHandle& mesh,
                                            const Vector3& size, const Vector3& position,
                                            const Vector3& scale) {
    // Environment-object numbers come from the world's own list, separate from body numbers, so
    // envs is indexed by them.
    const int env = w.world.addEnvObject(size, position);
    if (env < 0)
        return EnvObjectHandle();
    w.envs.resize(static_cast<size_t>(env) + 1);
    w.envs[env] = {mesh, scale};
    return EnvObjectHandle::adopt(new WorldRef{&w, w.alive, env});
}

void PhysicsSystem::setCollisionMesh(WorldData& w, const geometry::MeshHandle& handle) {
    d3dx::Mesh* mesh = handle.get();
    if (!mesh) {
        say("physics: setCollisionMesh without a mesh; ignored");
        return;
    }
    if (mesh->GetOptions() & d3dx::D3DXMESH_32BIT)
        return; // the terrain takes 16-bit indices only
    void* vertices = nullptr;
    void* indices = nullptr;
    // Nothing reaches the world unless both buffers lock, and the vertex buffer is unlocked
    // whichever way the index lock goes. The world copies positions and indices, so the buffers
    // need not stay locked after the call.
    if (FAILED(mesh->LockVertexBuffer(D3DLOCK_READONLY, &vertices)) || !vertices)
        return;
    if (SUCCEEDED(mesh->LockIndexBuffer(D3DLOCK_READONLY, &indices)) && indices) {
        const int stride = static_cast<int>(mesh->GetNumBytesPerVertex());
        const int count = static_cast<int>(mesh->GetNumVertices());
        // Vertex bytes are stride times count; the index span is three 16-bit indices per face.
        w.world.setCollisionMesh(
            {static_cast<const std::uint8_t*>(vertices), size_t(stride) * size_t(count)}, stride,
            count, {static_cast<const std::uint16_t*>(indices), size_t(mesh->GetNumFaces()) * 3});
        mesh->UnlockIndexBuffer();
    }
    mesh->UnlockVertexBuffer();
}

void PhysicsSystem::bake(WorldData& w, float start, float end, float interval,
                         const std::string& id) {
    // Interval 0 drops the world's recording, returning it to live stepping, and then creates or
    // empties <id>.baked in the working folder, but only when the identifier stays inside it.
    if (interval == 0) {
        w.world.bake(start, end, 0);
        if (!safeIdentifier(id)) {
            say("physics: bake under \"" + id + "\" would leave the demo's folder; no file made");
            return;
        }
        storage::workingFolder().write(id + ".baked", "", 0, [this](const std::string& line) {
            if (services_.log)
                services_.log->write(line);
        });
        return;
    }
    // A refused bake writes nothing. A successful one keeps its tracks in the world even when no
    // --bake-dir is set or the identifier is refused, since only the file is skipped.
    if (!w.world.bake(start, end, interval) || bakeDirectory.empty())
        return;
    if (!safeIdentifier(id)) {
        say("physics: recording \"" + id + "\" would leave the bake folder; not written");
        return;
    }
    // The folder is the user's; what lies in it may have come with the demo (a link named like
    // a recording, a link to a folder elsewhere), so nothing in it is followed.
    std::error_code ignored;
    std::filesystem::create_directories(bakeDirectory, ignored); // the user's own path
    storage::ContainedFolder folder(bakeDirectory);
    const std::string text = writeBaked(w.world.tracks(), w.world.visibility());
    folder.write(
        id + ".baked", text.data(), text.size(),
        [this](const std::string& line) {
            // Trailing newlines are cut before say adds its own; a line of only newlines becomes
            // empty because npos + 1 wraps to 0.
            say("physics: --bake-dir: " + line.substr(0, line.find_last_not_of('\n') + 1));
        },
        true);
}

void PhysicsSystem::loadBaked(WorldData& w, const std::string& id) {
    // Recordings are read from the current data source, not from the bake folder; with no source
    // the world stays live.
    ZebDatabase* source = currentDataSource();
    if (!source)
        return;
    TextHandle text;
    ZebDataHandler_Text handler;
    std::string error;
    if (!source->loadResource(id + ".baked", handler, text, kLoadPrivate, error) || !text.get())
        return; // a missing recording leaves the world live
    // Only a count mismatch is reported here; readBaked receives the world's log for anything else
    // it has to say.
    const BakedStatus status = w.world.loadBaked(text.get());
    if (status == BakedStatus::CountMismatch)
        say("physics: " + id + ".baked is for another number of objects; ignored");
}

void PhysicsSystem::getObjectCoords(WorldData& w, float x, int object, float* values,
                                    int available) {
    if (!device())
        return;
    float out[16];
    // The body's display scale sizes the corners; an index outside the records falls back to unit
    // scale and is then refused by objectCoords.
    const Vector3 scale = object >= 0 && object < static_cast<int>(w.bodies.size())
                              ? w.bodies[object].scale
                              : Vector3{1, 1, 1};
    D3DVIEWPORT9 vp{};
    device()->GetViewport(&vp);
    const Viewport viewport{float(vp.X),      float(vp.Y), float(vp.Width),
                            float(vp.Height), vp.MinZ,     vp.MaxZ};
    const CameraView cam = currentCamera();
    switch (w.world.objectCoords(x, object, scale, deviceTransform(device(), D3DTS_WORLD), cam.view,
                                 cam.projection, viewport, out)) {
    case World::CoordsResult::CountMismatch:
        tavik::core::printWarning(kObjectCoordsFailsafe1);
        return;
    case World::CoordsResult::BadIndex:
        tavik::core::printWarning(kObjectCoordsFailsafe2);
        return;
    case World::CoordsResult::EmptyTrack:
        return;
    case World::CoordsResult::Written:
        break;
    }
    // The 16 values are computed before the room check, so a short destination gets only a log
    // line and is left untouched.
    if (available < 16) {
        say("physics: getObjectCoords needs 16 values from the start index; ignored");
        return;
    }
    std::copy(out, out + 16, values);
}

void PhysicsSystem::renderBakedTrails(WorldData& w, float width, float count, float time,
                                      float duration) {
    TrailSettings s;
    s.width = width;
    // Non-finite, non-positive or very large counts become 0, which bakedTrailPoints treats as no
    // trail; a count of 12.7 truncates to 12 points.
    s.count = std::isfinite(count) && count > 0 && count < 1e6f ? static_cast<int>(count) : 0;
    s.time = time;
    s.duration = duration;
    s.velocity = w.trailVelocity;
    s.yRotation = w.trailRate;
    // False means the recorded tracks are not one per body, the same condition step warns about.
    if (!drawBakedTrails(device(), w.world, s, tubes_))
        tavik::core::printWarning(kStepBakedFailsafe);
}

// The box mesh is built and released on every call; both callers use it only for the debug
// display.
void PhysicsSystem::drawBox(const Vector3& size, const Matrix4& world) {
    d3dx::Mesh* box = nullptr;
    if (FAILED(d3dx::createBox(device(), size.x, size.y, size.z, &box)) || !box)
        return;
    setWorld(device(), world);
    box->DrawSubset(0);
    box->Release();
}

void PhysicsSystem::drawMeshObject(WorldData& w, const BodyRecord& r, const Matrix4& rt,
                                   const Matrix4& w0) {
    // Without its own texture the object draws with whatever stage 0 holds at that moment.
    if (r.texture)
        device()->SetTexture(0, r.texture.get());
    std::unique_ptr<geometry::EffectPass> pass;
    // A pass that fails to begin is dropped and the mesh draws without the effect; end is called
    // only for a pass that began.
    if (r.effect && effects_) {
        pass = effects_->drawPass(r.effect);
        if (!pass->begin())
            pass.reset();
    }
    const Matrix4 m = matrixMultiply(rt, w0);
    // The debug box uses the physics pose alone, while the mesh also gets its display transform
    // and scale in front, so the box and the mesh can differ in size and offset.
    if (w.debugDisplay && (r.boxSize.x != 0 || r.boxSize.y != 0 || r.boxSize.z != 0))
        drawBox(r.boxSize, m);
    const Matrix4 shown = matrixMultiply(
        matrixMultiply(r.displayTransform, matrixScaling(r.scale.x, r.scale.y, r.scale.z)), m);
    setWorld(device(), shown);
    drawMesh(r.mesh);
    if (pass)
        pass->end();
}

void PhysicsSystem::drawMesh(const geometry::MeshHandle& mesh) {
    // With a mesh system the mesh draws with its materials; without one only subset 0 is drawn,
    // and an empty handle draws nothing.
    if (meshes_)
        meshes_->draw(mesh);
    else if (mesh)
        mesh->DrawSubset(0);
}

void PhysicsSystem::drawSprites(WorldData& w) {
    // The positions are the ones the current renderPass gathered, three floats per sprite body.
    if (spritePositions_.empty())
        return;
    const CameraView cam = currentCamera();
    geometry::BillboardSet set;
    set.positions = spritePositions_;
    set.sortBackToFront = w.zSortSprites;
    std::unique_ptr<geometry::EffectPass> pass;
    if (w.renderEffect && effects_)
        pass = effects_->drawPass(w.renderEffect);
    geometry::drawBillboards(device(), billboards_, set, cam.vectors, {}, pass.get());
}

// Draws one frame of the world. Each visible body that has a pose is drawn by kind: plain cubes
// wait in plain_ for one batched draw, and sprites are gathered and drawn together. Environment
// meshes and debug boxes follow only when the frame is not playing a recording.
void PhysicsSystem::renderPass(WorldData& w, float t, bool playback) {
    IDirect3DDevice9* dev = device();
    if (!dev)
        return;
    IDirect3DBaseTexture9* saved = nullptr;
    // GetTexture adds a reference, which is released after the texture is put back at the end.
    dev->GetTexture(0, &saved);
    const Matrix4 w0 = deviceTransform(dev, D3DTS_WORLD);
    // The render effect applies only when an effect system exists; it then takes the cube
    // transforms that would otherwise go to the device's world matrix.
    effects::EffectData* effect = effects_ ? w.renderEffect.get() : nullptr;
    if (effect)
        effects_->prepareTransforms(*effect);
    plain_.clear();
    spritePositions_.clear();
    const Matrix4 half = matrixScaling(0.5f, 0.5f, 0.5f);
    for (size_t i = 0; i < w.bodies.size(); ++i) {
        const BodyRecord& r = w.bodies[i];
        const int body = static_cast<int>(i);
        BodyPose pose;
        if (w.world.invisible(body) || !w.world.trackPose(body, t, pose))
            continue;
        const Matrix4 rt = poseMatrix(pose);
        switch (r.kind) {
        case BodyKind::Mesh:
            drawMeshObject(w, r, rt, w0);
            break;
        case BodyKind::Sprite:
            spritePositions_.insert(spritePositions_.end(),
                                    {pose.position.x, pose.position.y, pose.position.z});
            break;
        case BodyKind::TexturedCube: {
            const double* corners = r.hasCornerCoords ? r.cornerCoords.data() : nullptr;
            if (plainCube(r)) {
                // Plain cubes keep a pointer into the record's corner array, so the records must
                // not be resized before drawPlainCubes runs below.
                plain_.push_back({body, corners});
                break;
            }
            const Matrix4 cube = matrixMultiply(matrixMultiply(half, rt), w0);
            if (effect)
                effects_->setObjectTransforms(*effect, asDeviceMatrix(cube));
            else
                setWorld(dev, cube);
            CubeFacets facets;
            for (int k = 0; k < 6; ++k) {
                facets.texture[k] = r.facetTextures[k].get();
                facets.matrix[k] = r.facetHasMatrix[k] ? &r.facetMatrices[k] : nullptr;
            }
            if (r.texture)
                dev->SetTexture(0, r.texture.get());
            drawCubeImmediate(dev, corners, facets);
            break;
        }
        }
    }
    // The world matrix returns to W0 before the batch because drawPlainCubes reads it as the base
    // for every cube.
    setWorld(dev, w0);
    drawPlainCubes(dev, w.world, plain_, t, batch_); // identity world for the one draw
    drawSprites(w);
    dev->SetTexture(0, saved);
    if (saved)
        saved->Release();
    // Environment objects and boxes are drawn from their live Bullet poses, so they are left out
    // during playback.
    if (!playback) {
        for (size_t e = 0; e < w.envs.size(); ++e) {
            const BodyPose pose = w.world.envPose(static_cast<int>(e));
            const Vector3& s = w.envs[e].scale;
            // Scale, then pose, then W0.
            setWorld(dev, matrixMultiply(
                              matrixMultiply(matrixScaling(s.x, s.y, s.z), poseMatrix(pose)), w0));
            drawMesh(w.envs[e].mesh);
        }
        if (w.debugDisplay)
            for (int b = 0; b < w.world.environmentBoxCount(); ++b)
                drawBox(w.world.environmentBoxSize(b),
                        matrixMultiply(poseMatrix(w.world.environmentBoxPose(b)), w0));
    }
    setWorld(dev, w0);
}

} // namespace tavik::physics
