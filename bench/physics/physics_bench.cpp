// The live world against the same scene built on Bullet directly, and playback of recorded
// tracks against interpolating at indices already known. Thread CPU time, since the machine's
// cores are shared.
#include <cmath>
#include <ctime>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>

#include "physics/world.h"
#ifdef TAVIK_PHYSICS_DRAW
#include "physics/render_pass.h"
#include "platform/gfx/device_base.h"
#include "platform/gfx/direct3d.h"
#endif

namespace {

using namespace tavik::physics;

// This reads the CPU time of the calling thread only, so other work on shared cores does not
// count.
double threadSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

constexpr int kGrid = 100; // 100 x 100 cells of two triangles: 20,000 triangles
constexpr int kBoxes = 1000;
constexpr int kSteps = 1000; // 10 s of demo time

struct Terrain {
    std::vector<float> vertices;
    std::vector<std::uint16_t> indices;
};

// Gentle hills 100 x 100 units wide, so boxes roll a little and pile up in the hollows.
Terrain hills() {
    // The vertices form a 101 x 101 grid with x and z from -50 to 50 and height sin(0.3x) *
    // cos(0.3z), which lies within ±1. 10,201 vertices fit in 16-bit indices.
    Terrain t;
    for (int z = 0; z <= kGrid; ++z)
        for (int x = 0; x <= kGrid; ++x) {
            const float fx = static_cast<float>(x) - kGrid / 2,
                        fz = static_cast<float>(z) - kGrid / 2;
            t.vertices.insert(t.vertices.end(),
                              {fx, std::sin(fx * 0.3f) * std::cos(fz * 0.3f), fz});
        }
    for (int z = 0; z < kGrid; ++z)
        for (int x = 0; x < kGrid; ++x) {
            const auto a = static_cast<std::uint16_t>(z * (kGrid + 1) + x);
            const auto b = static_cast<std::uint16_t>(a + 1);
            const auto c = static_cast<std::uint16_t>(a + kGrid + 1);
            const auto d = static_cast<std::uint16_t>(c + 1);
            // Each cell makes two triangles, (a, c, b) and (b, c, d). For cell (0, 0) that is a =
            // 0, b = 1, c = 101, d = 102.
            t.indices.insert(t.indices.end(), {a, c, b, b, c, d});
        }
    return t;
}

Vector3 boxStart(int i) {
    // Boxes sit on a 10 x 10 grid spaced 3 apart from -15 to 12 in x and z, one layer per hundred
    // boxes, 2 apart from y = 3. For example, i = 999 starts at (12, 21, 12).
    return {static_cast<float>(i % 10) * 3.0f - 15.0f, 3.0f + static_cast<float>(i / 100) * 2.0f,
            static_cast<float>((i / 10) % 10) * 3.0f - 15.0f};
}

double runOurs(const Terrain& terrain, float& checksum) {
    World world({0, -9.81f, 0});
    // The mesh is passed as raw bytes with a 12-byte stride, three floats per vertex.
    world.setCollisionMesh({reinterpret_cast<const std::uint8_t*>(terrain.vertices.data()),
                            terrain.vertices.size() * sizeof(float)},
                           12, static_cast<int>(terrain.vertices.size() / 3), terrain.indices);
    for (int i = 0; i < kBoxes; ++i)
        world.addBoxBody({1, 1, 1}, boxStart(i));
    // A step at time zero before the clock starts keeps setup out of the timing.
    world.step(0.0f);
    const double t0 = threadSeconds();
    for (int i = 0; i < kSteps; ++i)
        world.step(world.lastTime() + 0.0105f);
    const double t = threadSeconds() - t0;
    // The last box's height is a checksum that keeps the simulation's result in use.
    checksum = world.position(kBoxes - 1).y;
    return t;
}

// The same scene with Bullet's own objects and the same settings: compound bodies of one box,
// material values, multipoint contacts, split impulse, one 0.01 s step per call.
double runBullet(const Terrain& terrain, float& checksum) {
    btDefaultCollisionConfiguration config;
    config.setConvexConvexMultipointIterations(3, 3);
    btCollisionDispatcher dispatcher(&config);
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world(&dispatcher, &broadphase, &solver, &config);
    world.setGravity({0, -9.81f, 0});
    world.getSolverInfo().m_splitImpulse = true;
    // Bullet combines two bodies' friction and restitution by multiplying them by default, so
    // square roots on both ground and boxes give pairs of 0.4 and 0.5.
    const float friction = std::sqrt(0.4f), restitution = std::sqrt(0.5f);

    btIndexedMesh mesh;
    mesh.m_numTriangles = static_cast<int>(terrain.indices.size() / 3);
    mesh.m_triangleIndexBase = reinterpret_cast<const unsigned char*>(terrain.indices.data());
    // An index stride of 6 bytes is three 16-bit indices per triangle.
    mesh.m_triangleIndexStride = 6;
    mesh.m_numVertices = static_cast<int>(terrain.vertices.size() / 3);
    mesh.m_vertexBase = reinterpret_cast<const unsigned char*>(terrain.vertices.data());
    mesh.m_vertexStride = 12;
    mesh.m_indexType = PHY_SHORT;
    btTriangleIndexVertexArray array;
    array.addIndexedMesh(mesh, PHY_SHORT);
    btBvhTriangleMeshShape terrainShape(&array, true);
    // Zero mass makes the terrain static.
    btRigidBody ground(btRigidBody::btRigidBodyConstructionInfo(0, nullptr, &terrainShape));
    ground.setFriction(friction);
    ground.setRestitution(restitution);
    world.addRigidBody(&ground);

    // Half extents of 0.5 make a unit cube. The one box shape is shared as the child of every
    // compound, while the vectors own the compounds and bodies.
    btBoxShape box({0.5f, 0.5f, 0.5f});
    box.setMargin(0.04f);
    std::vector<std::unique_ptr<btCompoundShape>> shapes;
    std::vector<std::unique_ptr<btRigidBody>> bodies;
    for (int i = 0; i < kBoxes; ++i) {
        shapes.push_back(std::make_unique<btCompoundShape>());
        shapes.back()->addChildShape(btTransform::getIdentity(), &box);
        const Vector3 p = boxStart(i);
        btRigidBody::btRigidBodyConstructionInfo info(1.0f, nullptr, shapes.back().get(),
                                                      {2.0f / 3, 2.0f / 3, 2.0f / 3});
        info.m_startWorldTransform.setIdentity();
        info.m_startWorldTransform.setOrigin({p.x, p.y, p.z});
        bodies.push_back(std::make_unique<btRigidBody>(info));
        bodies.back()->setFriction(friction);
        bodies.back()->setRestitution(restitution);
        world.addRigidBody(bodies.back().get());
    }
    const double t0 = threadSeconds();
    for (int i = 0; i < kSteps; ++i)
        world.stepSimulation(0.01f, 0, 0.01f);
    const double t = threadSeconds() - t0;
    checksum = bodies.back()->getWorldTransform().getOrigin().y();
    // Bodies and ground are removed before they go out of scope, so the world, which outlives
    // them, holds no pointers to destroyed objects.
    for (auto& b : bodies)
        world.removeRigidBody(b.get());
    world.removeRigidBody(&ground);
    return t;
}

void BM_BoxesOnTerrainVsBullet(benchmark::State& state) {
    const Terrain terrain = hills();
    double ours = 0, bullet = 0;
    float a = 0, b = 0;
    // Each iteration builds and runs both worlds from scratch, sharing only the terrain data.
    for (auto _ : state) {
        ours += runOurs(terrain, a);
        bullet += runBullet(terrain, b);
    }
    const double n = static_cast<double>(state.iterations());
    // For example, 20 s of ours over 1000 steps gives 20 ms per step; against 10 s of Bullet the
    // ratio is 2.
    state.counters["ms_per_step"] = ours / n / kSteps * 1e3;
    state.counters["bullet_ms_per_step"] = bullet / n / kSteps * 1e3;
    state.counters["ratio_vs_bullet"] = ours / bullet;
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
}
BENCHMARK(BM_BoxesOnTerrainVsBullet)->Unit(benchmark::kSecond)->Iterations(1);

constexpr int kTracks = 1000;
constexpr int kSamples = 1000;

std::vector<BakedTrack> tracks() {
    // Every track has 1000 samples 0.01 s apart, covering 0 to 9.99 s. The track index offsets the
    // y position and the rotation angle, so tracks differ.
    std::vector<BakedTrack> all(kTracks);
    for (int i = 0; i < kTracks; ++i) {
        BakedTrack& t = all[i];
        for (int s = 0; s < kSamples; ++s) {
            const float f = static_cast<float>(s);
            t.times.push_back(f * 0.01f);
            t.positions.push_back({f, static_cast<float>(i), -f});
            const float a = f * 0.01f + static_cast<float>(i);
            // (0, sin a, 0, cos a) is a unit quaternion turning about y.
            t.rotations.push_back({0, std::sin(a), 0, std::cos(a)});
        }
    }
    return all;
}

// Per frame at 60 frames per second through the 10 s of the tracks: every track looked up
// through its cursor, against interpolating at the sample index computed directly.
void BM_PlaybackVsKnownIndex(benchmark::State& state) {
    std::vector<BakedTrack> all = tracks();
    double ours = 0, base = 0;
    long frames = 0;
    Vector3 p;
    Quaternion q;
    for (auto _ : state) {
        // 600 frames at 60 per second span the tracks' 10 s, and frames counts them across all
        // iterations.
        for (int frame = 0; frame < 600; ++frame, ++frames) {
            const float t = static_cast<float>(frame) / 60.0f;
            double t0 = threadSeconds();
            for (BakedTrack& track : all) {
                lookupTrack(track, t, true, p, q);
                benchmark::DoNotOptimize(p);
                benchmark::DoNotOptimize(q);
            }
            ours += threadSeconds() - t0;
            t0 = threadSeconds();
            // The clamp to kSamples - 2 = 998 keeps s + 1 a valid sample. For example, t = 1/60 ≈
            // 0.0167 gives s = 1 and f ≈ 0.667, and t = 599/60 ≈ 9.983 gives s = 998 and f ≈
            // 0.833.
            const int s = std::min(static_cast<int>(t * 100.0f), kSamples - 2);
            // Every track shares the same sample times, so track 0's time serves for all.
            const float f = (t - all[0].times[s]) / 0.01f;
            for (const BakedTrack& track : all) {
                const Vector3& a = track.positions[s];
                const Vector3& b = track.positions[s + 1];
                p = {a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f, a.z + (b.z - a.z) * f};
                q = quaternionSlerp(track.rotations[s], track.rotations[s + 1], f);
                benchmark::DoNotOptimize(p);
                benchmark::DoNotOptimize(q);
            }
            base += threadSeconds() - t0;
        }
    }
    // us_per_frame covers the cursor lookups of all 1000 tracks in one frame; the ratio divides
    // that by the direct interpolation time.
    state.counters["us_per_frame"] = ours / static_cast<double>(frames) * 1e6;
    state.counters["ratio_vs_known_index"] = ours / base;
}
BENCHMARK(BM_PlaybackVsKnownIndex)->Unit(benchmark::kMillisecond)->Iterations(3);

#ifdef TAVIK_PHYSICS_DRAW
// The render pass's CPU side for 1,000 plain cubes on the recording device: each cube's pose,
// its transform and its 36 vertices, then one draw; against one draw of the same vertices
// prepared beforehand.
void BM_CubePassVsPreparedBatch(benchmark::State& state) {
    // The recording device needs only a small back buffer, 64 x 48.
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION, GraphicsBackend::Recording);
    IDirect3DDevice9* device = nullptr;
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = 64;
    pp.BackBufferHeight = 48;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    if (!d3d || d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                  &pp, &device) != D3D_OK) {
        state.SkipWithError("no recording device");
        return;
    }
    World world({0, -9.81f, 0});
    std::vector<CubeRecord> cubes;
    for (int i = 0; i < kBoxes; ++i) {
        cubes.push_back({world.addBoxBody({1, 1, 1}, boxStart(i))});
        // Each cube turns slightly about y, by an angle that grows with its index, so the poses
        // differ.
        world.setRotation(i, {0, std::sin(0.001f * i), 0, std::cos(0.001f * i)});
    }
    std::vector<LitVertex> batch, prepared;
    // The prepared vertices are built once, outside the timing. batch is refilled on every timed
    // call.
    drawPlainCubes(device, world, cubes, 0.0f, prepared);
    auto* base = static_cast<tavik::gfx::DeviceBase*>(device);
    double ours = 0, plain = 0;
    for (auto _ : state) {
        double t0 = threadSeconds();
        drawPlainCubes(device, world, cubes, 0.0f, batch);
        ours += threadSeconds() - t0;
        t0 = threadSeconds();
        device->SetFVF(tavik::geometry::kLitFvf);
        // The triangle count is the vertex count over three; 36 vertices for each of 1000 cubes
        // give 12,000 triangles.
        device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(prepared.size() / 3),
                                prepared.data(), sizeof(LitVertex));
        plain += threadSeconds() - t0;
        // clearCalls empties what the device recorded, so the record does not grow across
        // iterations.
        base->clearCalls();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["us_per_frame"] = ours / n * 1e6;
    state.counters["ratio_vs_prepared"] = ours / plain;
    device->Release();
    d3d->Release();
}
BENCHMARK(BM_CubePassVsPreparedBatch)->Unit(benchmark::kMicrosecond);
#endif

} // namespace

BENCHMARK_MAIN();
