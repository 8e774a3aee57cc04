/*
 * Batches a world's plain cubes into one draw and turns recorded tracks into trail point lists
 * drawn as tubes. Both draw paths read the device's world matrix first and put it back before
 * returning.
 */
#include "physics/render_pass.h"

namespace tavik::physics {
namespace {

Matrix4 deviceWorld(IDirect3DDevice9* device) {
    Matrix4 m = matrixIdentity();
    device->GetTransform(D3DTS_WORLD, reinterpret_cast<D3DMATRIX*>(&m));
    return m;
}

void setDeviceWorld(IDirect3DDevice9* device, const Matrix4& m) {
    device->SetTransform(D3DTS_WORLD, reinterpret_cast<const D3DMATRIX*>(&m));
}

} // namespace

void drawPlainCubes(IDirect3DDevice9* device, World& world, std::span<const CubeRecord> cubes,
                    float t, std::vector<LitVertex>& batch) {
    if (!device)
        return;
    const Matrix4 w0 = deviceWorld(device);
    batch.clear();
    // Room for 36 vertices per cube is reserved, and the caller's vector keeps its capacity
    // between frames.
    batch.reserve(cubes.size() * 36);
    const Matrix4 half = matrixScaling(0.5f, 0.5f, 0.5f);
    for (const CubeRecord& cube : cubes) {
        BodyPose pose;
        if (world.invisible(cube.body) || !world.trackPose(cube.body, t, pose))
            continue;
        Matrix4 w = matrixMultiply(half, matrixRotationQuaternion(pose.rotation));
        w = matrixMultiply(w, matrixTranslation(pose.position.x, pose.position.y, pose.position.z));
        appendBatchedCube(matrixMultiply(w, w0), cube.cornerCoords, batch);
    }
    // The vertices already carry W0, so the draw uses an identity world.
    setDeviceWorld(device, matrixIdentity());
    drawCubeBatch(device, batch);
    setDeviceWorld(device, w0);
}

std::vector<std::vector<Vector3>> bakedTrailPoints(World& world, const TrailSettings& s) {
    std::vector<std::vector<Vector3>> trails;
    if (s.count <= 1 || !(s.duration > 0))
        return trails;
    std::vector<BakedTrack>& tracks = world.tracks();
    const float step = s.duration / static_cast<float>(s.count);
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        if (tracks[i].empty() || world.invisible(static_cast<int>(i)))
            continue;
        std::vector<Vector3>& points = trails.emplace_back();
        points.reserve(static_cast<std::size_t>(s.count));
        for (int k = 0; k < s.count; ++k) {
            // Point k has age k times step. Count 4, duration 2 and time 10 give step 0.5, times
            // 10, 9.5, 9 and 8.5, and ages 0 to 1.5, so the oldest point lies one step short of
            // time minus duration.
            const float u = static_cast<float>(s.count - k) * step + (s.time - s.duration);
            const float age = s.time - u;
            Vector3 p;
            Quaternion q;
            lookupTrack(tracks[i], u, true, p, q);
            p = {p.x + s.velocity.x * age, p.y + s.velocity.y * age, p.z + s.velocity.z * age};
            points.push_back(vec3TransformPoint(p, matrixRotationY(age * s.yRotation)));
        }
    }
    return trails;
}

bool drawBakedTrails(IDirect3DDevice9* device, World& world, const TrailSettings& s,
                     geometry::TubeBuilder& tubes) {
    // Tracks must be one per body; with no device the check still runs and nothing is drawn.
    if (world.tracks().size() != static_cast<std::size_t>(world.bodyCount()))
        return false;
    if (!device)
        return true;
    const Matrix4 w0 = deviceWorld(device);
    tubes.clear();
    for (const std::vector<Vector3>& points : bakedTrailPoints(world, s))
        tubes.add(points, {}, s.width, true);
    geometry::drawTubes(device, tubes.vertices());
    setDeviceWorld(device, w0);
    return true;
}

} // namespace tavik::physics
