#pragma once
// The parts of a world's drawing that need no other subsystem's objects: every plain cube of
// the world in one batched draw, and the trails behind recorded objects.
#include <span>
#include <vector>

#include "geometry/tubes.h"
#include "physics/cube_batch.h"
#include "physics/world.h"

namespace tavik::physics {

// A body drawn as a plain cube, with its corner coordinates (16 values) or null.
struct CubeRecord {
    int body = -1;
    const double* cornerCoords = nullptr;
};

// Each visible cube at its pose at time t (the recorded one in playback, else the live one;
// removed bodies and empty tracks are skipped), drawn 1 x 1 x 1 with S(0.5) x R x T x W0 where
// W0 is the device's world matrix, all in one triangle-list draw under an identity world; the
// world matrix is W0 again afterwards. `batch` is memory kept between frames.
void drawPlainCubes(IDirect3DDevice9* device, World& world, std::span<const CubeRecord> cubes,
                    float t, std::vector<LitVertex>& batch);

struct TrailSettings {
    float width = 1;
    int count = 0;       // points per trail
    float time = 0;      // the newest point's time
    float duration = 0;  // the time the trail spans
    Vector3 velocity{};  // drift per second of age
    float yRotation = 0; // turn about y per second of age
};

// One point list per visible object with a non-empty track, newest point first. Empty when
// count <= 1 or duration <= 0.
std::vector<std::vector<Vector3>> bakedTrailPoints(World& world, const TrailSettings& s);

// Draws the trails as tapered tubes; false (nothing drawn) when the tracks are not those of
// the world's objects.
bool drawBakedTrails(IDirect3DDevice9* device, World& world, const TrailSettings& s,
                     geometry::TubeBuilder& tubes);

} // namespace tavik::physics
