// Transfer vectors traced on small scenes: open planes, shadows from a blocker or from the mesh
// itself, interreflection, albedo, bad geometry and settings.

#include "prt_scenes.h"

#include "platform/d3dx/prt_cache.h"
#include "platform/stop_request.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <thread>

using namespace tavik::d3dx;
using namespace prt_test;

namespace {

// Collects every line written through a PrtLog sink, so a test can check by substring that a
// warning was emitted.
struct Logged {
    std::vector<std::string> lines;
    PrtLog sink() {
        // The lambda captures this, so the Logged object must outlive every engine or call that
        // holds the sink; each test keeps it on the stack for its whole body.
        return [this](const std::string& line) { lines.push_back(line); };
    }
    bool mentions(const std::string& text) const {
        for (const auto& l : lines)
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    }
};

// Builds an engine over mesh, with blocker as an optional separate occluder, gives it one default
// material for 3 channels, sets the ray and thread counts, and traces the direct transfer at the
// given order. Tests pass explicit thread counts 1 and 5 and compare the result with the default
// of 0.
PrtBuffer direct(const Mesh& mesh, const Mesh* blocker, int order = 6, int rays = 1024,
                 PrtLog log = {}, unsigned threads = 0) {
    // The blocker geometry is copied into a local so that its address stays valid while create
    // runs; a null blocker leaves the mesh as its own only occluder.
    PrtGeometry b;
    if (blocker != nullptr)
        b = blocker->geometry();
    auto engine = PrtEngine::create(mesh.geometry(), blocker ? &b : nullptr, log);
    // EXPECT_TRUE is used here because ASSERT_* cannot return from a function that returns a
    // value.
    EXPECT_TRUE(engine);
    const PrtMaterial white;
    // The boolean true bakes the material albedo into the transfer, which
    // AlbedoComesFromSubsetMaterialsOrVertices checks per channel.
    engine->setMeshMaterials({&white, 1}, 3, true, 25.0f);
    engine->setSamplingInfo({rays});
    engine->setThreadCount(threads);
    PrtBuffer out;
    EXPECT_TRUE(engine->computeDirectLightingSH(order, out));
    return out;
}

// Builds the coefficients of a unit directional light along +y, straight above the floor, at order
// 6 (36 floats). Only the red array is filled; green and blue are passed as null.
std::vector<float> overheadLight(unsigned order = 6) {
    std::vector<float> light(order * order);
    shEvalDirectionalLight(order, {0, 1, 0}, 1, 1, 1, light.data(), nullptr, nullptr);
    return light;
}

} // namespace

// With nothing overhead, every floor vertex sees the whole upper hemisphere, so each of the 441
// vertices must reflect 1 within the 0.05 Monte Carlo noise. Their mean is held to 0.01, because
// the noise averages out.
TEST(PrtEngineTest, AnOpenPlaneUnderAnOverheadLightHasUnitExitRadiance) {
    const Mesh plane = floor();
    const auto exit = exitRadiance(direct(plane, nullptr), overheadLight().data());
    double mean = 0.0;
    for (float e : exit) {
        EXPECT_NEAR(e, 1.0f, 0.05f);
        mean += e / double(exit.size());
    }
    EXPECT_NEAR(mean, 1.0, 0.01);
}

TEST(PrtEngineTest, APlaneIsShadowedWhereABlockerCoversIt) {
    // The same square shadows as a separate blocker and as part of the mesh (self-shadowing).
    const Mesh plane = floor(), cover = roof(0.5f, 0.3f);
    // The roof is appended after the plane, so the plane keeps vertex indices 0 to 440 in the
    // merged mesh, and the loop below reads the same vertices from both buffers.
    Mesh merged = plane;
    merged.append(cover);
    const PrtBuffer asBlocker = direct(plane, &cover), asSelf = direct(merged, nullptr);
    for (const PrtBuffer* t : {&asBlocker, &asSelf}) {
        const auto exit = exitRadiance(*t, overheadLight().data());
        for (std::size_t i = 0; i < plane.positions.size(); ++i) {
            const Vector3 p = plane.positions[i];
            // reach is the larger of |x| and |z|. Points within 0.2 lie well inside the roof,
            // which has half-size 0.5 and sits 0.3 up. Points beyond 0.9 see nearly all of the
            // sky. The band in between is left unchecked, because the order-6 light is smooth and
            // blurs the shadow edge.
            const float reach = std::max(std::fabs(p.x), std::fabs(p.z));
            if (reach <= 0.2f) {
                EXPECT_LT(exit[i], 0.2f) << p.x << "," << p.z;
            } else if (reach >= 0.9f) {
                EXPECT_GT(exit[i], 0.8f) << p.x << "," << p.z;
            }
        }
    }
    // Results do not depend on how the vertices are shared out (the cache relies on it).
    EXPECT_EQ(direct(plane, &cover, 6, 1024, {}, 1).data(), asBlocker.data());
    // Exact equality across 1, 5 and the default thread count: the test demands bit-identical
    // per-vertex results, however the vertices are split among threads.
    EXPECT_EQ(direct(plane, &cover, 6, 1024, {}, 5).data(), asBlocker.data());

    // A light from the side reaches under the blocker.
    std::vector<float> side(36);
    // The direction (1, 0.3, 0) rises about 17 degrees above the horizon. From the centre, the
    // roof edge at x = 0.5 and height 0.3 sits about 31 degrees up, so this light passes under the
    // roof.
    shEvalDirectionalLight(6, vec3Normalize({1, 0.3f, 0}), 1, 1, 1, side.data(), nullptr, nullptr);
    // The floor is 21 by 21, so 441 / 2 = 220 = 10 * 21 + 10, which is the vertex at (0, 0).
    const std::size_t centre = plane.positions.size() / 2;
    EXPECT_GT(exitRadiance(asBlocker, side.data())[centre],
              exitRadiance(asBlocker, overheadLight().data())[centre] + 0.1f);
}

TEST(PrtEngineTest, BouncesAddLightReflectedByTheMeshWithoutCreatingEnergy) {
    // A floor x in [0, 2] meeting a wall at x = 0, under a uniform sky of radiance 1.
    Mesh corner = grid(11, {0, 0, -1}, {2, 0, 0}, {0, 0, 2});
    // The wall grid spans z along u and y along v. normalize(v x u) = (1, 0, 0), so the wall faces
    // +x, toward the floor, whose normal is (0, 1, 0).
    corner.append(grid(11, {0, 0, -1}, {0, 0, 2}, {0, 2, 0}));
    auto engine = PrtEngine::create(corner.geometry(), nullptr);
    const PrtMaterial white;
    engine->setMeshMaterials({&white, 1}, 3, true, 25.0f);
    engine->setSamplingInfo({1024});
    PrtBuffer total;
    ASSERT_TRUE(engine->computeDirectLightingSH(3, total));
    std::vector<float> sky(9);
    // A cone with half-angle pi covers the whole sphere, so this is a uniform sky of radiance 1.
    shEvalConeLight(3, {0, 1, 0}, float(std::numbers::pi), 1, 1, 1, sky.data(), nullptr, nullptr);
    // Floor vertex (i, j) has index j * 11 + i at x = 0.2 i and z = -1 + 0.2 j. So j = 5 gives z =
    // 0, and i = 1 and i = 10 give x = 0.2 and x = 2.
    const std::size_t nearWall = 5 * 11 + 1, farAway = 5 * 11 + 10; // x = 0.2 and x = 2, z = 0
    const auto lit = exitRadiance(total, sky.data());
    // A wall that was infinitely tall and wide would hide exactly the cosine-weighted half of the
    // sky with negative x, giving 0.5. The finite 2 by 2 wall lets some of that half through,
    // which gives about 0.55.
    EXPECT_NEAR(lit[nearWall], 0.55f, 0.06f);

    // The loop the precomputation runs: A starts as the direct light, each pass bounces A into
    // B and adds B to the total.
    PrtBuffer a = total, b;
    std::vector<float> previous = lit;
    for (int pass = 0; pass < 3; ++pass) {
        // Reads a, writes the light bounced in this pass into b and adds it into total. The swap
        // then makes b the input of the next pass.
        ASSERT_TRUE(engine->computeBounce(a, b, &total));
        std::swap(a, b);
        const auto now = exitRadiance(total, sky.data());
        for (std::size_t i = 0; i < now.size(); ++i) {
            // Each pass may only add light, allowing 1e-4 for rounding. With albedo 1 under a unit
            // sky, no vertex may exceed 1 beyond 2% noise.
            EXPECT_GE(now[i], previous[i] - 1e-4f);
            EXPECT_LE(now[i], 1.02f);
        }
        previous = now;
    }
    // The vertex 0.2 from the wall must gain at least 0.2 from light the wall reflects, and more
    // than three times what the vertex at x = 2 gains, since the wall fills far less of that
    // vertex's sky.
    EXPECT_GT(previous[nearWall] - lit[nearWall], 0.2f);
    EXPECT_GT(previous[nearWall] - lit[nearWall], 3 * (previous[farAway] - lit[farAway]));

    // This buffer holds 3 samples at order 3, against the 242 vertices of the corner mesh, so the
    // bounce is refused.
    PrtBuffer mismatched(3, 9, 3);
    EXPECT_FALSE(engine->computeBounce(mismatched, b, nullptr));
}

TEST(PrtEngineTest, AlbedoComesFromSubsetMaterialsOrVertices) {
    // The floor(5) mesh has vertices 0 to 24 in subset 0; the roof is appended in subset 1 as
    // vertices 25 to 28, hence onRoof = 25.
    Mesh scene = floor(5);
    scene.append(roof(0.5f, 0.3f, 1));
    const PrtMaterial materials[2] = {{{1.0f, 0.5f, 0.25f, 0}}, {{0.0f, 1.0f, 1.0f, 0}}};
    auto engine = PrtEngine::create(scene.geometry(), nullptr);
    engine->setSamplingInfo({64});
    // Re-traces at order 2 (4 coefficients per channel) and takes coefficient 0 of each channel.
    // Channels sit one after another in a sample, at offsets 0, 4 and 8.
    auto channels = [&](std::uint32_t vertex) {
        PrtBuffer t;
        engine->computeDirectLightingSH(2, t);
        return std::vector<float>{t.sample(vertex)[0], t.sample(vertex)[4], t.sample(vertex)[8]};
    };
    const std::uint32_t onFloor = 0, onRoof = 25;
    ASSERT_TRUE(engine->setMeshMaterials(materials, 3, true, 25.0f));
    auto floorRgb = channels(onFloor), roofRgb = channels(onRoof);
    EXPECT_GT(floorRgb[0], 0.1f);
    // Material 0 has albedo (1, 0.5, 0.25), so green must be exactly half of red and blue a
    // quarter of it.
    EXPECT_FLOAT_EQ(floorRgb[1], 0.5f * floorRgb[0]);
    EXPECT_FLOAT_EQ(floorRgb[2], 0.25f * floorRgb[0]);
    EXPECT_EQ(roofRgb[0], 0.0f);
    EXPECT_FLOAT_EQ(roofRgb[1], roofRgb[2]);

    // With false, no albedo is applied, so all three channels match.
    ASSERT_TRUE(engine->setMeshMaterials(materials, 3, false, 25.0f)); // albedo left to the draw
    floorRgb = channels(onFloor);
    EXPECT_EQ(floorRgb[1], floorRgb[0]);

    // Every vertex gets grey, except onFloor, which gets (0, 1, 0.5).
    std::vector<ColorValue> perVertex(scene.positions.size(), {0.5f, 0.5f, 0.5f, 0});
    perVertex[onFloor] = {0.0f, 1.0f, 0.5f, 0};
    ASSERT_TRUE(engine->setPerVertexAlbedo(perVertex, 3));
    const auto overridden = channels(onFloor);
    // The per-vertex value replaces the subset material: red falls to 0 and blue is half of green.
    EXPECT_EQ(overridden[0], 0.0f);
    EXPECT_FLOAT_EQ(overridden[2], 0.5f * overridden[1]);
    // A span of 3 albedos for the 29 vertices is refused, and so are 4 channels.
    EXPECT_FALSE(engine->setPerVertexAlbedo({perVertex.data(), 3}, 3));
    EXPECT_FALSE(engine->setMeshMaterials(materials, 4, true, 25.0f));
}

TEST(PrtEngineTest, MissingNormalsAreComputedAndSmallIndicesTraceAlike) {
    const Mesh plane = floor(9);
    const std::vector<std::uint16_t> small(plane.indices.begin(), plane.indices.end());
    // Without normals the engine has to compute them. The 32-bit index list is then emptied, so
    // only the 16-bit copy describes the 81-vertex floor.
    PrtGeometry bare = plane.geometry(false);
    bare.indices32 = {};
    bare.indices16 = small;
    auto engine = PrtEngine::create(bare, nullptr);
    for (const Vector3& n : engine->normals())
        EXPECT_EQ(n.y, 1.0f);
    const PrtMaterial white;
    engine->setMeshMaterials({&white, 1}, 3, true, 25.0f);
    engine->setSamplingInfo({128});
    PrtBuffer fromBare;
    engine->computeDirectLightingSH(4, fromBare);
    // Computed normals and 16-bit indices must give the same bits as the trace with given normals
    // and 32-bit indices.
    EXPECT_EQ(fromBare.data(), direct(plane, nullptr, 4, 128).data());
}

TEST(PrtEngineTest, BadTrianglesAreSkippedAndDegenerateMeshesGiveNoLight) {
    Mesh plane = floor(9);
    const PrtBuffer clean = direct(plane, nullptr, 3, 64);
    Mesh broken = plane;
    broken.positions.push_back({NAN, 0, 0});
    broken.normals.push_back({0, 1, 0});
    const auto nan = std::uint32_t(broken.positions.size() - 1);
    // The NaN vertex is index 81. One triangle points at index 999, past the 82 vertices, and the
    // other uses the NaN vertex. Two attributes keep one subset per triangle.
    broken.indices.insert(broken.indices.end(), {0, 1, 999, 0, nan, 1});
    broken.attributes.insert(broken.attributes.end(), {0, 0});
    Logged log;
    const PrtBuffer traced = direct(broken, nullptr, 3, 64, log.sink());
    EXPECT_TRUE(log.mentions("2 mesh triangles skipped"));
    // Only the clean buffer's 81 samples are compared, so the NaN vertex's own sample is never
    // read.
    for (std::uint32_t i = 0; i < clean.numSamples(); ++i)
        for (std::uint32_t k = 0; k < clean.sampleSize(); ++k)
            EXPECT_EQ(traced.sample(i)[k], clean.sample(i)[k]);

    // Every triangle of zero area: no normals, no light, no failure.
    Mesh point = floor(3);
    // Moving all 9 vertices onto one point gives every triangle zero area.
    for (Vector3& p : point.positions)
        p = {0.25f, 0.5f, 0.75f};
    Logged pointLog;
    auto engine = PrtEngine::create(point.geometry(false), nullptr, pointLog.sink());
    ASSERT_TRUE(engine);
    EXPECT_TRUE(pointLog.mentions("9 vertices have no normal"));
    PrtInput input;
    input.mesh = point.geometry(false);
    input.settings.order = 3;
    // Runs the full precomputation at order 3, which gives 9 coefficients times 3 channels = 27
    // floats per sample. Sample 4 is the centre of the 3 by 3 grid.
    const auto result = precomputePrt(input, {}, {});
    ASSERT_TRUE(result);
    std::vector<float> sample(27);
    result->compressed.reconstruct(4, sample.data());
    for (float v : sample)
        EXPECT_EQ(v, 0.0f);

    EXPECT_FALSE(PrtEngine::create(PrtGeometry{}, nullptr));
}

TEST(PrtEngineTest, SettingsOutsideTheirRangesAreClampedAndLogged) {
    struct Case {
        PrtSettings in;
        PrtSettings expected;
    };
    // Starts from default settings and applies one change, so each case differs from the defaults
    // in one field and must log exactly one line.
    auto with = [](auto change) {
        PrtSettings s;
        change(s);
        return s;
    };
    const Case cases[] = {
        {with([](PrtSettings& s) { s.numRays = 0; }),
         with([](PrtSettings& s) { s.numRays = 1024; })},
        {with([](PrtSettings& s) { s.numRays = 10'000'000; }),
         with([](PrtSettings& s) { s.numRays = kPrtMaxRays; })},
        {with([](PrtSettings& s) { s.numBounces = 0; }),
         with([](PrtSettings& s) { s.numBounces = 1; })},
        {with([](PrtSettings& s) { s.numBounces = 1000; }),
         with([](PrtSettings& s) { s.numBounces = kPrtMaxBounces; })},
        {with([](PrtSettings& s) { s.order = 1; }), with([](PrtSettings& s) { s.order = 2; })},
        {with([](PrtSettings& s) { s.order = 9; }), with([](PrtSettings& s) { s.order = 6; })},
        {with([](PrtSettings& s) { s.numChannels = 1; }), PrtSettings{}},
        {with([](PrtSettings& s) { s.numChannels = 4; }), PrtSettings{}},
    };
    for (const Case& c : cases) {
        Logged log;
        const PrtSettings got = prtEffectiveSettings(c.in, log.sink());
        EXPECT_EQ(got.numRays, c.expected.numRays);
        EXPECT_EQ(got.numBounces, c.expected.numBounces);
        EXPECT_EQ(got.order, c.expected.order);
        EXPECT_EQ(got.numChannels, c.expected.numChannels);
        EXPECT_EQ(log.lines.size(), 1u);
    }

    // The work of one pass is bounded whatever the mesh size.
    Mesh big = floor(150);
    Logged log;
    auto logged = PrtEngine::create(big.geometry(), nullptr, log.sink());
    logged->setSamplingInfo({kPrtMaxRays});
    // The ray count is cut so that vertices times rays stays within kPrtMaxRaysPerPass. With
    // 22,500 vertices it becomes kPrtMaxRaysPerPass / 22500, using integer division.
    EXPECT_EQ(std::uint64_t(logged->numRays()), kPrtMaxRaysPerPass / (150 * 150));
    EXPECT_TRUE(log.mentions("work limit"));

    // A precomputation with absurd settings runs what the clamps allow: order 6, three
    // channels, 1000 bounces as 16 passes of 65536 rays.
    PrtInput input;
    // A 2 by 2 square with 4 vertices at y = 0.
    const Mesh tiny = roof(1.0f, 0.0f);
    input.mesh = tiny.geometry();
    input.settings.numRays = 10'000'000;
    input.settings.numBounces = 1000;
    input.settings.order = 7;
    input.settings.numChannels = 1;
    const auto result = precomputePrt(input, {}, {});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->numCoeffs, 36u);
    EXPECT_EQ(result->compressed.numChannels(), 3u);
    EXPECT_EQ(result->raysCast, 4u * kPrtMaxRays * kPrtMaxBounces);
}

TEST(PrtEngineTest, ThePrecomputationRunsOneBouncePassPerExtraBounce) {
    const Mesh plane = floor(5);
    for (int bounces : {1, 2, 3}) {
        PrtInput input;
        input.mesh = plane.geometry();
        input.settings.numRays = 16;
        input.settings.numBounces = bounces;
        input.settings.order = 2;
        const auto result = precomputePrt(input, {}, {});
        ASSERT_TRUE(result);
        // Counts 25 vertices times 16 rays per pass, with one pass per bounce.
        EXPECT_EQ(result->raysCast, 25u * 16u * unsigned(bounces));
    }
}

// A stop request (SIGINT, SIGTERM) ends the tracing within a chunk of vertices, and the
// precomputation fails instead of handing back a half-traced result.
TEST(PrtEngineTest, AStopRequestEndsTheTracingAndFailsThePrecomputation) {
    const Mesh plane = floor(5);
    const PrtMaterial white;
    Logged logged;
    auto engine = PrtEngine::create(plane.geometry(), nullptr, logged.sink());
    ASSERT_TRUE(engine);
    engine->setMeshMaterials({&white, 1}, 3, true, 25.0f);
    engine->setSamplingInfo({16});
    PrtInput input;
    input.mesh = plane.geometry();
    input.settings.numRays = 16;
    input.settings.order = 2;

    // The stop request is not tied to this engine: precomputePrt and PrtCompBuffer::create see it
    // too, so it must be cleared before the test ends.
    platform::requestStop();
    PrtBuffer out, bounced;
    EXPECT_FALSE(engine->computeDirectLightingSH(2, out));
    EXPECT_FALSE(engine->computeBounce(PrtBuffer(25, 4, 3), bounced, nullptr));
    // No ray is counted, so the stop is seen before any tracing begins.
    EXPECT_EQ(engine->raysCast(), 0u);
    EXPECT_TRUE(logged.mentions("PRT: stopped"));
    EXPECT_FALSE(precomputePrt(input, {}, {}));
    platform::clearStopRequest();
    EXPECT_TRUE(engine->computeDirectLightingSH(2, out));
    // After clearing, the same engine traces all 25 vertices with 16 rays each.
    EXPECT_EQ(engine->raysCast(), 25u * 16u);
    EXPECT_TRUE(precomputePrt(input, {}, {}));
    // The compression that follows the tracing stops too.
    platform::requestStop();
    EXPECT_FALSE(PrtCompBuffer::create(out, 1, 24, {}));
    platform::clearStopRequest();
    EXPECT_TRUE(PrtCompBuffer::create(out, 1, 24, {}));

    // Requested while the rays fly: the pass ends long before its 41 million rays.
    const Mesh large = floor(100);
    // 101 by 101 vertices times 4096 rays is about 41.8 million rays.
    auto busy = PrtEngine::create(large.geometry(), nullptr, {});
    ASSERT_TRUE(busy);
    busy->setMeshMaterials({&white, 1}, 3, true, 25.0f);
    busy->setSamplingInfo({4096});
    busy->setThreadCount(2);
    // Waits until the first ray is counted, so the stop arrives in the middle of the pass.
    std::thread stopper([&] {
        while (busy->raysCast() == 0)
            std::this_thread::yield();
        platform::requestStop();
    });
    EXPECT_FALSE(busy->computeDirectLightingSH(2, out));
    stopper.join();
    platform::clearStopRequest();
    EXPECT_GT(busy->raysCast(), 0u);
    // The pass must stop before a quarter of its rays.
    EXPECT_LT(busy->raysCast(), 101u * 101u * 4096u / 4);
}
