// Transfer precomputation speed: rays per second against Embree alone casting the same rays in
// the same process, a 20,000-vertex mesh traced cold and read from the cache, and the per-draw
// lighting update.

#include "platform/d3dx/prt_cache.h"
#include "platform/d3dx/sh.h"

#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <numbers>
#include <thread>

using namespace tavik::d3dx;
using Clock = std::chrono::steady_clock;

namespace {

// Positions and normals are parallel arrays, one entry per vertex, and indices holds triangles as
// consecutive triples into them.
struct Scene {
    std::vector<Vector3> positions, normals;
    std::vector<std::uint32_t> indices;
    // Fills a fresh PrtGeometry from the three arrays and puts the indices in its 32-bit index
    // field.
    PrtGeometry geometry() const {
        PrtGeometry g;
        g.positions = positions;
        g.normals = normals;
        g.indices32 = indices;
        return g;
    }
};

// A tube of `around` x `along` vertices around a (2, 3) torus knot.
Scene knot(int along, int around) {
    Scene s;
    constexpr float pi = std::numbers::pi_v<float>;
    // The curve's y is shifted by 2.5, so it stays between 1.5 and 3.5. The whole knot therefore
    // floats above the ground plane at y = 0 and casts shadows onto it.
    auto curve = [](float t) {
        return Vector3{(2 + std::cos(3 * t)) * std::cos(2 * t), -std::sin(3 * t) + 2.5f,
                       (2 + std::cos(3 * t)) * std::sin(2 * t)};
    };
    for (int i = 0; i < along; ++i) {
        const float t = 2 * pi * float(i) / float(along);
        // The tangent is a forward difference over a step of 1e-3 in t. Its horizontal speed is at
        // least 2·(2 + cos 3t) ≥ 2, so it is never parallel to the up axis.
        const Vector3 c = curve(t), d = curve(t + 1e-3f);
        const Vector3 tangent = vec3Normalize({d.x - c.x, d.y - c.y, d.z - c.z});
        // Because the tangent is never vertical, this cross product never vanishes. n is a unit
        // vector perpendicular to both the tangent and the world up axis.
        const Vector3 n = vec3Normalize(vec3Cross(tangent, {0, 1, 0}));
        // The tangent and n are unit vectors and perpendicular, so b is already unit length.
        // Together they form an orthonormal frame for the tube's cross-section.
        const Vector3 b = vec3Cross(tangent, n);
        for (int j = 0; j < around; ++j) {
            const float a = 2 * pi * float(j) / float(around);
            // A unit direction in the plane perpendicular to the tangent. It places the vertex on
            // a ring of radius 0.4 and also serves as its outward normal.
            const Vector3 dir{std::cos(a) * n.x + std::sin(a) * b.x,
                              std::cos(a) * n.y + std::sin(a) * b.y,
                              std::cos(a) * n.z + std::sin(a) * b.z};
            s.positions.push_back({c.x + 0.4f * dir.x, c.y + 0.4f * dir.y, c.z + 0.4f * dir.z});
            s.normals.push_back(dir);
        }
    }
    // Vertex (i, j) is stored at index i·around + j. The modulo wraps the last ring onto the first
    // and the last column onto the first, so the tube closes in both directions. Each grid cell
    // emits two triangles, giving 6·along·around indices in total. For example, knot(500, 40)
    // gives 20,000 vertices and 40,000 triangles.
    for (int i = 0; i < along; ++i) {
        for (int j = 0; j < around; ++j) {
            const auto v = [&](int a, int b) {
                return std::uint32_t((a % along) * around + (b % around));
            };
            s.indices.insert(s.indices.end(), {v(i, j), v(i + 1, j), v(i, j + 1), v(i, j + 1),
                                               v(i + 1, j), v(i + 1, j + 1)});
        }
    }
    return s;
}

// A 12 × 12 square in the y = 0 plane with upward normals, split into two triangles.
Scene ground() {
    Scene s;
    s.positions = {{-6, 0, -6}, {-6, 0, 6}, {6, 0, -6}, {6, 0, 6}};
    s.normals.assign(4, {0, 1, 0});
    s.indices = {0, 1, 2, 2, 1, 3};
    return s;
}

// Copies a Scene into new Embree vertex and index buffers, each with a 12-byte stride (three
// floats or three uint32). The geometry is committed before it is attached. Releasing it
// afterwards drops only this function's reference, because the scene keeps its own.
void attach(RTCDevice device, RTCScene scene, const Scene& s) {
    RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    auto* v = static_cast<float*>(rtcSetNewGeometryBuffer(
        g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 12, s.positions.size()));
    for (std::size_t i = 0; i < s.positions.size(); ++i) {
        v[3 * i] = s.positions[i].x;
        v[3 * i + 1] = s.positions[i].y;
        v[3 * i + 2] = s.positions[i].z;
    }
    auto* idx = static_cast<std::uint32_t*>(rtcSetNewGeometryBuffer(
        g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 12, s.indices.size() / 3));
    std::copy(s.indices.begin(), s.indices.end(), idx);
    rtcCommitGeometry(g);
    rtcAttachGeometry(scene, g);
    rtcReleaseGeometry(g);
}

// Embree alone: the engine's rays (same origins, directions and batches per vertex), made
// before the clock starts, cast occlusion-only on as many threads as the engine uses.
double embreeRaysPerSecond(const Scene& mesh, const Scene& blocker, int rays) {
    RTCDevice device = rtcNewDevice(nullptr);
    RTCScene scene = rtcNewScene(device);
    rtcSetSceneBuildQuality(scene, RTC_BUILD_QUALITY_HIGH);
    attach(device, scene, mesh);
    attach(device, scene, blocker);
    rtcCommitScene(scene);
    RTCBounds bounds;
    rtcGetSceneBounds(scene, &bounds);
    // The offset is 1e-4 of the scene's bounding-box diagonal. It lifts each origin along the
    // vertex normal and also serves as tnear, so rays do not hit the surface they start on.
    const float eps =
        1e-4f * std::hypot(bounds.upper_x - bounds.lower_x, bounds.upper_y - bounds.lower_y,
                           bounds.upper_z - bounds.lower_z);
    const std::size_t verts = mesh.positions.size();
    // Every ray is built before the clock starts. Vertex i owns the slice from i·rays up to
    // (i+1)·rays, which is the batch that the worker passes to rtcOccluded1M.
    std::vector<RTCRay> all(verts * std::size_t(rays));
    std::vector<Vector3> dirs;
    for (std::size_t i = 0; i < verts; ++i) {
        const Vector3 n = mesh.normals[i], p = mesh.positions[i];
        // The directions depend on the vertex normal, the vertex index and the ray count, which
        // matches the engine's per-vertex sampling.
        prtSampleDirections(n, std::uint32_t(i), rays, dirs);
        for (int k = 0; k < rays; ++k) {
            RTCRay& r = all[i * std::size_t(rays) + std::size_t(k)];
            // Zeroing the ray first clears the fields not set below, such as time, id and flags.
            r = {};
            r.org_x = p.x + n.x * eps, r.org_y = p.y + n.y * eps, r.org_z = p.z + n.z * eps;
            r.tnear = eps;
            r.dir_x = dirs[std::size_t(k)].x, r.dir_y = dirs[std::size_t(k)].y,
            r.dir_z = dirs[std::size_t(k)].z;
            // An infinite tfar makes any hit along the whole ray count as occlusion.
            r.tfar = std::numeric_limits<float>::infinity();
            r.mask = 0xFFFFFFFFu;
        }
    }
    // Each fetch_add hands a worker the next 16 vertices. When the returned start reaches verts,
    // that worker stops, and std::min clips the last chunk. For example, with 3,840 vertices the
    // final claim covers vertices 3,824 to 3,839.
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        // All rays in one batch share an origin, so they are flagged as coherent.
        context.flags = RTC_INTERSECT_CONTEXT_FLAG_COHERENT;
        for (std::size_t v; (v = next.fetch_add(16)) < verts;) {
            for (std::size_t i = v; i < std::min(verts, v + 16); ++i)
                rtcOccluded1M(scene, &context, &all[i * std::size_t(rays)], unsigned(rays),
                              sizeof(RTCRay));
        }
    };
    const auto start = Clock::now();
    {
        std::vector<std::jthread> pool;
        // hardware_concurrency may return 0, and max turns that into 1. The pool holds one thread
        // fewer than the count, because the calling thread also runs the worker. The jthreads join
        // when the block ends, so the clock stops only after all rays are done.
        for (unsigned t = 1; t < std::max(1u, std::thread::hardware_concurrency()); ++t)
            pool.emplace_back(worker);
        worker();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    rtcReleaseScene(scene);
    rtcReleaseDevice(device);
    // The rate is every ray built, divided by the time. For example, 3,840 vertices × 256 rays
    // gives 983,040 rays.
    return double(verts) * rays / seconds;
}

// Each iteration builds a new engine and times only computeDirectLightingSH, which is reported as
// manual time. Engine setup and the Embree comparison run outside that timing.
void BM_TransferRaysVsEmbree(benchmark::State& state) {
    const Scene mesh = knot(160, 24), blocker = ground();
    const int rays = 256;
    const PrtGeometry blockerGeometry = blocker.geometry();
    double ours = 0.0, theirs = 0.0;
    for (auto _ : state) {
        auto engine = PrtEngine::create(mesh.geometry(), &blockerGeometry);
        const PrtMaterial white;
        engine->setMeshMaterials({&white, 1}, 3, true, 25.0f);
        engine->setSamplingInfo({rays});
        PrtBuffer transfer;
        const auto start = Clock::now();
        engine->computeDirectLightingSH(6, transfer);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        benchmark::DoNotOptimize(transfer.data().data());
        state.SetIterationTime(seconds);
        // The engine's rate uses the rays it reports casting rather than verts × rays. Each
        // iteration adds its own rate, and the totals are divided by the iteration count below.
        ours += double(engine->raysCast()) / seconds;
        theirs += embreeRaysPerSecond(mesh, blocker, rays);
    }
    // Both sums cover the same number of iterations, so the count cancels out of the ratio.
    const double n = double(state.iterations());
    state.counters["tavik_Mrays_per_s"] = ours / n / 1e6;
    state.counters["embree_Mrays_per_s"] = theirs / n / 1e6;
    state.counters["ratio_vs_embree"] = ours / theirs;
}
BENCHMARK(BM_TransferRaysVsEmbree)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// 20,000 vertices, 1,024 rays, order 6, direct light: traced once, then read from the cache.
// The cached read is compared with reading the same file's bytes plainly.
void BM_Precompute20kColdAndCached(benchmark::State& state) {
    // knot(500, 40) gives exactly 20,000 vertices.
    const Scene mesh = knot(500, 40);
    PrtInput input;
    input.mesh = mesh.geometry();
    // A directory per process ID keeps concurrent runs from sharing cache files. It is removed
    // first so the first precomputation is a cold trace.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("tavik-prt-bench-" + std::to_string(getpid()));
    const PrtCacheOptions cache{dir, true};
    std::filesystem::remove_all(dir);

    auto start = Clock::now();
    const auto cold = precomputePrt(input, cache);
    const double coldSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!cold) {
        state.SkipWithError("precomputation failed");
        return;
    }
    // The cache file's path is built from the key of the same input. The plain read below loads
    // exactly the bytes that the cached call reads.
    const auto file = dir / (prtCacheKey(input) + ".prt");
    double cachedSeconds = 0.0, plainSeconds = 0.0;
    for (auto _ : state) {
        start = Clock::now();
        const auto warm = precomputePrt(input, cache);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // Any warm call that does not report fromCache stops the benchmark, so cached_ms measures
        // only genuine cache reads.
        if (!warm || !warm->fromCache) {
            state.SkipWithError("the cache was not used");
            break;
        }
        cachedSeconds += seconds;
        state.SetIterationTime(seconds);
        start = Clock::now();
        // The comparison read pulls the whole file into a string and does nothing else with it.
        std::ifstream in(file, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
        benchmark::DoNotOptimize(bytes.data());
        plainSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    std::filesystem::remove_all(dir);
    // The count is raised to at least 1, so the averages do not divide by zero.
    const double n = double(std::max<std::int64_t>(state.iterations(), 1));
    state.counters["vertices"] = double(mesh.positions.size());
    state.counters["cold_s"] = coldSeconds;
    state.counters["cold_Mrays_per_s"] = double(cold->raysCast) / coldSeconds / 1e6;
    state.counters["cached_ms"] = cachedSeconds / n * 1e3;
    state.counters["plain_read_ms"] = plainSeconds / n * 1e3;
    // Values above 1 mean that loading through the cache took less time than reading the raw file
    // bytes.
    state.counters["ratio_cached_vs_plain_read"] = plainSeconds / cachedSeconds;
}
BENCHMARK(BM_Precompute20kColdAndCached)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// What a draw does before it draws: ten cone lights of a scheme turned into object space and
// projected at order 6, then the constant block of one cluster and 24 PCA vectors. The
// baseline evaluates the SH basis at the same ten directions only.
void BM_LightingUpdate(benchmark::State& state) {
    // The basis holds 25 × 3 × 36 floats: one more than the 24 PCA vectors passed below, times 3
    // channels and 36 coefficients. sin(i) gives deterministic, mostly nonzero data.
    std::vector<float> basis(25 * 3 * 36);
    for (std::size_t i = 0; i < basis.size(); ++i)
        basis[i] = std::sin(float(i));
    std::vector<PrtLight> scheme;
    // The ten lights share one colour. Their directions (cos l, 1, sin l) all tilt upward and turn
    // around the y axis.
    for (int l = 0; l < 10; ++l)
        scheme.push_back(
            {{1.0f, 0.9f, 0.8f, 1.0f}, {std::cos(float(l)), 1.0f, std::sin(float(l))}, 0.3f});
    const Matrix4 world = matrixMultiply(matrixRotationY(0.7f), matrixTranslation(1, 2, 3));
    float constants[76], direction[36];
    double baseline = 0.0, ours = 0.0;
    for (auto _ : state) {
        auto start = Clock::now();
        // The arguments are 1 cluster, 24 PCA vectors, 36 coefficients (order 6 squared) and 3
        // channels.
        prtLightingUpdate(&scheme, world, basis, 1, 24, 36, 3, constants);
        benchmark::DoNotOptimize(constants);
        ours += std::chrono::duration<double>(Clock::now() - start).count();
        start = Clock::now();
        for (const PrtLight& light : scheme) {
            shEvalDirection(direction, 6, vec3Normalize(light.vector));
            benchmark::DoNotOptimize(direction);
        }
        baseline += std::chrono::duration<double>(Clock::now() - start).count();
    }
    const double n = double(state.iterations());
    state.counters["update_us"] = ours / n * 1e6;
    // Shows what fraction of the update time is spent on basis evaluation alone.
    state.counters["ratio_vs_basis_only"] = baseline / ours;
}
BENCHMARK(BM_LightingUpdate);

} // namespace

BENCHMARK_MAIN();
