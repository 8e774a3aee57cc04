// Radiance-transfer objects on the recording device: the pool and instance caches, the mesh
// copy and the weights written into it, the constants from light schemes, and the draw sequence
// the three render methods give an effect.
#include "effects/effect_script.h"
#include "effects/effect_system.h"
#include "effects/prt_script.h"
#include "effects/prt_system.h"
#include "geometry/mesh_script.h"
#include "geometry/mesh_system.h"
#include "platform/d3dx/cache_folder.h"
#include "platform/stop_request.h"
#include "script/script_host.h"
#include "script/script_registry.h"
#include "storage/zeb_database_filesystem.h"
#include "tests/support/render_and_textures.h"
#include "tests/support/test_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using tavik::effects::PrtEffectTarget;
using tavik::effects::PrtSystem;
using tavik::geometry::MeshHandle;
using tavik::geometry::MeshSystem;

namespace {

// An effect that records what the draw does to it.
struct RecordingEffect final : PrtEffectTarget {
    // Every call in order, as text; the draw-sequence tests compare this list whole.
    std::vector<std::string> calls;
    // Replaced by each setFloatArray, so it holds the last array written.
    std::vector<float> constants;
    // Two passes, so every draw ends with two pass/endPass pairs.
    UINT passes = 2;
    void setMatrix(const char* name, const D3DMATRIX&) override {
        calls.push_back(std::string("matrix ") + name);
    }
    void setTechnique(const char* name) override {
        calls.push_back(std::string("technique ") + name);
    }
    void setVector(const char* name, const float v[4]) override {
        // Only the first component is kept, in std::to_string's six-decimal form, hence "1.000000"
        // in the expected lists.
        calls.push_back(std::string("vector ") + name + " " + std::to_string(v[0]));
    }
    void setFloatArray(const char* name, const float* v, UINT count) override {
        calls.push_back(std::string("floats ") + name + " " + std::to_string(count));
        constants.assign(v, v + count);
    }
    UINT begin() override {
        calls.push_back("begin");
        return passes;
    }
    void beginPass(UINT p) override { calls.push_back("pass " + std::to_string(p)); }
    void endPass() override { calls.push_back("endPass"); }
    void end() override { calls.push_back("end"); }
};

class PrtSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(device);
        // The disk cache stays inside the test's own folder.
        cache_ = std::filesystem::temp_directory_path() /
                 ("tavik-prtsystem-" + std::to_string(getpid()));
        setenv("XDG_CACHE_HOME", cache_.c_str(), 1);
        services_.services.device = device.get();
        services_.log.setSink(&log);
        // Construction order matters: the mesh system uses the render states of subsystems, and
        // the PRT system uses the pool, the meshes and the states' scheme table; TearDown destroys
        // them in reverse.
        subsystems = std::make_unique<RenderAndTextures>(services_.services);
        meshes = std::make_unique<MeshSystem>(services_.services, subsystems->states);
        prt = std::make_unique<PrtSystem>(services_.services, pool, *meshes,
                                          subsystems->states.lightSchemes());
        // The disk cache is off by default; only the quota test builds a system that keeps it on.
        prt->setDiskCache(false);
    }
    void TearDown() override {
        prt.reset();
        meshes.reset();
        subsystems.reset();
        // The folder is removed only after the systems that might write into it are gone.
        std::filesystem::remove_all(cache_);
    }

    // A square of n x n cells in the plane y = height over [x0, x1] x [-1, 1], facing up,
    // positions only (so the copy computes its normals).
    MeshHandle square(int n, float height, float x0, float x1) {
        // The same grid as the pixel test's square, with the creation result checked.
        const DWORD verts = DWORD((n + 1) * (n + 1)), faces = DWORD(2 * n * n);
        tavik::d3dx::Mesh* mesh = nullptr;
        EXPECT_EQ(tavik::d3dx::Mesh::createFVF(faces, verts, 0, D3DFVF_XYZ, device.get(), &mesh),
                  D3D_OK);
        float* v = nullptr;
        mesh->LockVertexBuffer(0, reinterpret_cast<void**>(&v));
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i) {
                *v++ = x0 + (x1 - x0) * float(i) / float(n);
                *v++ = height;
                *v++ = -1.0f + 2.0f * float(j) / float(n);
            }
        mesh->UnlockVertexBuffer();
        std::uint16_t* index = nullptr;
        mesh->LockIndexBuffer(0, reinterpret_cast<void**>(&index));
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const auto a = std::uint16_t(j * (n + 1) + i), b = std::uint16_t(a + 1),
                           c = std::uint16_t(a + n + 1), d = std::uint16_t(c + 1);
                for (std::uint16_t k : {a, c, b, b, c, d})
                    *index++ = k;
            }
        mesh->UnlockIndexBuffer();
        DWORD* attributes = nullptr;
        mesh->LockAttributeBuffer(0, &attributes);
        std::fill(attributes, attributes + faces, 0u);
        mesh->UnlockAttributeBuffer();
        return MeshHandle::adopt(mesh);
    }

    // A plane with a blocker over its x < 0 half, precomputed at a low ray count.
    PRTHandle shadowedPlane(const std::string& name, int order = 3) {
        PRTHandle object = PRTHandle::adopt(new PRTData);
        // Filled in so that precompute can be seen to overwrite or clear them.
        object->auxiliaryFile = "aux";
        object->extraInt1 = object->extraInt2 = 7;
        // An 8 x 8-cell plane, 81 vertices with vertex (i, j) at 9j + i, and a single-cell blocker
        // at y = 0.3 from x = -3 to -0.2; 64 rays, three channels.
        prt->precompute(square(8, 0.0f, -1.0f, 1.0f), name, "blocker", "third", 64, 1, order, 3,
                        square(1, 0.3f, -3.0f, -0.2f), *object.get());
        return object;
    }

    // Light arriving at vertex i of the copy, red channel, as the shader combines it.
    static float shaded(const PRTData& object, const std::vector<float>& constants, DWORD i) {
        MeshHandle copy = object.computed->prtMesh;
        std::uint8_t* bytes = nullptr;
        copy->LockVertexBuffer(0, reinterpret_cast<void**>(&bytes));
        float weights[24];
        // Byte 36 onward holds the weights: 24 floats end exactly at the 132-byte vertex size
        // checked by the precomputation test.
        std::memcpy(weights, bytes + i * copy->GetNumBytesPerVertex() + 36, sizeof weights);
        copy->UnlockVertexBuffer();
        float sum = constants[0];
        for (int j = 0; j < 24; ++j)
            sum += weights[j] * constants[4 + j];
        return sum;
    }

    TestDevice device;
    tavik::core::RunServices services_;
    std::ostringstream log;
    // Declared before the owning pointers, so it outlives the PRT system that refers to it.
    PrtPool pool;
    std::unique_ptr<RenderAndTextures> subsystems;
    std::unique_ptr<MeshSystem> meshes;
    std::unique_ptr<PrtSystem> prt;
    std::filesystem::path cache_;
};

TEST_F(PrtSystemTest, SharedObjectsComeFromThePoolAndTouchTheSchemeTableOnlyWhenPooled) {
    PRTHandle a = prt->createShared("knot");
    // The same name returns the same pooled object, which starts with the scheme "prt".
    EXPECT_TRUE(a.sharesWith(prt->createShared("knot")));
    EXPECT_EQ(a->lightSchemeName, "prt");
    EXPECT_EQ(pool.entries.size(), 1u);

    // New name: the scheme is only remembered.
    PRTHandle b = prt->createSharedWithLighting("torus", "evening");
    EXPECT_EQ(b->lightSchemeName, "evening");
    EXPECT_FALSE(subsystems->states.lightSchemes().count("evening"));
    // Pooled name: the scheme changes and an empty one is added.
    EXPECT_TRUE(a.sharesWith(prt->createSharedWithLighting("knot", "night")));
    EXPECT_EQ(a->lightSchemeName, "night");
    ASSERT_TRUE(subsystems->states.lightSchemes().count("night"));
    EXPECT_TRUE(subsystems->states.lightSchemes()["night"].entries.empty());

    // Never precomputed: no copy, so nothing is drawn.
    RecordingEffect effect;
    // Without a computed part render makes no call on the effect.
    prt->render(*a.get(), effect, false, false);
    EXPECT_TRUE(effect.calls.empty());
}

TEST_F(PrtSystemTest, InstancesAreCachedByTheirThreeNames) {
    PRTHandle settings = PRTHandle::adopt(new PRTData);
    settings->numRays = 16;
    settings->order = 2;
    PRTHandle first, second, untouched;
    // Order 2 gives 4 coefficients; the constant array is 76 floats here just as at other orders
    // in these tests.
    prt->newInstanceForMesh(settings, "plane", "", "sun", square(2, 0, -1, 1), MeshHandle(), first);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->lightSchemeName, "sun");
    EXPECT_EQ(first->numCoeffs, 4u);
    EXPECT_EQ(first->computed->constants.size(), 76u);
    // Other meshes and settings, same texts: the cached object.
    PRTHandle other = PRTHandle::adopt(new PRTData);
    // "pla" + "ne" finds the object made for "plane" + "", so the cache key joins the texts
    // without a separator; the null meshes and other settings are never looked at.
    prt->newInstanceForMesh(other, "pla", "ne", "sun", MeshHandle(), MeshHandle(), second);
    EXPECT_TRUE(second.sharesWith(first));
    // Nothing to take the settings from, or no mesh: out stays as it was.
    prt->newInstanceForMesh(PRTHandle(), "x", "", "", square(1, 0, -1, 1), MeshHandle(), untouched);
    prt->newInstanceForMesh(settings, "y", "", "", MeshHandle(), MeshHandle(), untouched);
    EXPECT_FALSE(untouched);
}

// A demo that asks for an instance of a slightly different mesh every frame: the instances and
// mesh copies kept by name stay at their cap, and the disk cache stores one run's quota.
TEST_F(PrtSystemTest, AnInstanceEveryFrameKeepsMemoryAndDiskBounded) {
    // Set before the system is rebuilt so that the new system takes up the 256 KB quota; the new
    // system keeps its disk cache on.
    tavik::d3dx::setCacheSizeMiB(1); // a quarter of it, 256 KB, for this run
    prt.reset();
    prt = std::make_unique<PrtSystem>(services_.services, pool, *meshes,
                                      subsystems->states.lightSchemes());
    // At most four instances and four mesh copies are kept by name.
    prt->setKeptByName(4);
    PRTHandle settings = PRTHandle::adopt(new PRTData);
    settings->numRays = 4;
    settings->order = 2;
    PRTHandle held;
    for (int frame = 0; frame < 40; ++frame) {
        PRTHandle made;
        const std::string name = "frame" + std::to_string(frame);
        // 289 vertices: about 30 KB a result, so the quota holds eight.
        prt->newInstanceForMesh(settings, name, "", "sun", square(16, 0.001f * float(frame), -1, 1),
                                MeshHandle(), made);
        ASSERT_TRUE(made && made->computed) << frame;
        ASSERT_EQ(made->computed->constants.size(), 76u) << frame;
        // Holding frame 0 keeps it alive after the table lets it go.
        if (frame == 0)
            held = made;
        EXPECT_LE(prt->keptInstances(), 4u);
        EXPECT_LE(prt->keptCopies(), 4u);
    }
    // Let go by the table, still alive for the script that holds it.
    EXPECT_EQ(held->meshFile, "frame0");
    EXPECT_TRUE(held->computed->prtMesh);
    // The most recent names still come from the table.
    PRTHandle again;
    // No mesh: only a name still in the table can answer.
    prt->newInstanceForMesh(settings, "frame39", "", "sun", MeshHandle(), MeshHandle(), again);
    EXPECT_TRUE(again);

    std::uintmax_t bytes = 0;
    for (const auto& e : std::filesystem::directory_iterator(cache_ / "tavik" / "prt"))
        bytes += e.file_size();
    EXPECT_GT(bytes, 0u);
    // Across all 40 frames the files stay within the 256 KB quota.
    EXPECT_LE(bytes, 256u << 10);
    const std::string text = log.str();
    const std::string quota = "the radiance-transfer cache stores nothing more in this run";
    ASSERT_NE(text.find(quota), std::string::npos) << text;
    // The first and last matches coincide, so the quota message appeared exactly once.
    EXPECT_EQ(text.find(quota), text.rfind(quota)) << "said once";
    // The default size is restored for the tests that follow.
    tavik::d3dx::setCacheSizeMiB(tavik::d3dx::kDefaultCacheSizeMiB);
}

TEST_F(PrtSystemTest, PrecomputationWritesTheCopyAndClearsTheUnusedFields) {
    MeshHandle source = square(8, 0.0f, -1.0f, 1.0f);
    PRTHandle object = PRTHandle::adopt(new PRTData);
    object->auxiliaryFile = "aux";
    object->extraInt1 = object->extraInt2 = 7;
    // 32 rays, order 4 and three channels: 4² = 16 coefficients and a cluster basis of 16 · 3 · 25
    // = 1200 floats.
    prt->precompute(source, "plane", "", "third", 32, 3, 4, 3, MeshHandle(), *object.get());

    EXPECT_EQ(object->numCoeffs, 16u);
    EXPECT_EQ(object->auxiliaryFile, "third");
    EXPECT_EQ(object->extraInt1 + object->extraInt2, 0);
    EXPECT_EQ(object->numBounces, 3);
    EXPECT_EQ(object->order, 6) << "the order is left as it was";
    MeshHandle copy = object->computed->prtMesh;
    ASSERT_TRUE(copy);
    // 132 bytes per vertex: position, a normal at byte 12, a cluster offset at byte 32 and 24
    // weights from byte 36, while the source keeps its 12-byte positions.
    EXPECT_EQ(copy->GetNumBytesPerVertex(), 132u);
    EXPECT_EQ(source->GetNumBytesPerVertex(), 12u) << "the source is unchanged";
    EXPECT_EQ(object->computed->clusterBasis.size(), 16u * 3u * 25u);

    std::uint8_t* bytes = nullptr;
    copy->LockVertexBuffer(0, reinterpret_cast<void**>(&bytes));
    float normal[3], clusterOffset = -1.0f, weightSum = 0.0f;
    // The first vertex's normal; on a flat plane its y component must be ±1.
    std::memcpy(normal, bytes + 12, sizeof normal);
    std::memcpy(&clusterOffset, bytes + 32, sizeof clusterOffset);
    for (DWORD i = 0; i < copy->GetNumVertices(); ++i)
        for (int j = 0; j < 24; ++j) {
            float w;
            std::memcpy(&w, bytes + i * 132 + 36 + 4 * j, sizeof w);
            // Absolute values, so weights of opposite sign cannot cancel to zero.
            weightSum += std::abs(w);
        }
    copy->UnlockVertexBuffer();
    EXPECT_NEAR(std::abs(normal[1]), 1.0f, 1e-5f) << "normals computed on the copy";
    EXPECT_EQ(clusterOffset, 0.0f);
    EXPECT_GT(weightSum, 0.0f);

    // Every object of the same first name shares the copy.
    PRTHandle again = PRTHandle::adopt(new PRTData);
    // Different settings and a different source mesh object, but the same first name: the copy is
    // looked up by that name.
    prt->precompute(square(8, 0.0f, -1.0f, 1.0f), "plane", "", "", 16, 1, 2, 3, MeshHandle(),
                    *again.get());
    EXPECT_TRUE(again->computed->prtMesh.sharesWith(copy));
}

TEST_F(PrtSystemTest, RefusedSettingsLeaveTheObjectUnprecomputed) {
    PRTHandle twoChannels = PRTHandle::adopt(new PRTData);
    // Two channels are refused and logged; no computed part is made.
    prt->precompute(square(2, 0, -1, 1), "two", "", "", 16, 1, 2, 2, MeshHandle(),
                    *twoChannels.get());
    EXPECT_FALSE(twoChannels->computed);
    EXPECT_NE(log.str().find("channels refused"), std::string::npos);
    PRTHandle noMesh = PRTHandle::adopt(new PRTData);
    prt->precompute(MeshHandle(), "none", "", "", 16, 1, 2, 3, MeshHandle(), *noMesh.get());
    EXPECT_FALSE(noMesh->computed);
}

TEST_F(PrtSystemTest, TheBlockedHalfIsDarkerUnderALightFromAbove) {
    PRTHandle object = shadowedPlane("shadowed");
    subsystems->states.lightSchemes()["prt"].entries.push_back({0, {1, 1, 1, 0}, {0, 1, 0}, 0.3f});
    RecordingEffect effect;
    prt->render(*object.get(), effect, false, false);
    ASSERT_EQ(effect.constants.size(), 76u);
    // The middle row (z = 0): x = -0.75 lies under the blocker, x = 0.75 in the open.
    const float blocked = shaded(*object.get(), effect.constants, 37);
    const float open = shaded(*object.get(), effect.constants, 43);
    EXPECT_GT(open, 0.5f);
    EXPECT_LT(blocked, 0.5f * open);
}

TEST_F(PrtSystemTest, SchemesDecideTheConstants) {
    PRTHandle object = shadowedPlane("lit", 2);
    RecordingEffect missing, empty;
    // A name missing from the table still yields lit constants.
    object->lightSchemeName = "absent"; // one default light along +x
    prt->render(*object.get(), missing, false, false);
    // operator[] adds an empty scheme, and an empty scheme gives all-zero constants.
    subsystems->states.lightSchemes()["dark"];
    object->lightSchemeName = "dark";
    prt->render(*object.get(), empty, false, false);
    ASSERT_EQ(missing.constants.size(), 76u);
    ASSERT_EQ(empty.constants.size(), 76u);
    EXPECT_GT(missing.constants[0], 0.0f);
    for (float c : empty.constants)
        EXPECT_EQ(c, 0.0f);
}

TEST_F(PrtSystemTest, RenderMethodsSetWhatTheirFlagsAsk) {
    PRTHandle object = shadowedPlane("drawn", 2);
    // With the lighting update the head is the constants, the matrix, the technique and a white
    // diffuse colour; with noUpdate only the matrix precedes the two passes.
    const std::string wvp = "matrix g_mWorldViewProjection";
    const std::string white = "vector MaterialDiffuseColor 1.000000";
    const std::vector<std::string> passes = {"begin",  "pass 0",  "endPass",
                                             "pass 1", "endPass", "end"};
    struct Case {
        bool albedo, noUpdate;
        std::vector<std::string> head;
    } cases[] = {
        {false,
         false,
         {"floats aPRTConstants 76", wvp, "technique RenderWithPRTColorLightsNoAlbedo", white}},
        {true,
         false,
         {"floats aPRTConstants 76", wvp, "technique RenderWithPRTColorLights", white}},
        {false, true, {wvp}},
    };
    for (const Case& c : cases) {
        RecordingEffect effect;
        prt->render(*object.get(), effect, c.albedo, c.noUpdate);
        std::vector<std::string> expected = c.head;
        expected.insert(expected.end(), passes.begin(), passes.end());
        EXPECT_EQ(effect.calls, expected) << c.albedo << c.noUpdate;
    }
}

// Not precomputed but with a mesh copy: the copy's subsets are drawn plainly, the effect is
// left alone.
TEST_F(PrtSystemTest, AnUnprecomputedCopyDrawsWithoutTheEffect) {
    PRTData object;
    // A computed part with no constants and a mesh copy.
    object.computed = std::make_shared<PrtComputed>();
    object.computed->prtMesh = prt->meshCopy(square(2, 0, -1, 1), "plain");
    // Earlier device calls are dropped so only the render's draws are counted.
    device.base()->clearCalls();
    RecordingEffect effect;
    prt->render(object, effect, true, false);
    EXPECT_TRUE(effect.calls.empty());
    const auto& calls = device.base()->calls();
    // One draw, since every face of square is in subset 0.
    EXPECT_EQ(std::count_if(
                  calls.begin(), calls.end(),
                  [](const std::string& c) { return c.rfind("DrawIndexedPrimitive(", 0) == 0; }),
              1);
}

TEST_F(PrtSystemTest, ScriptsReachThePoolThroughTheirDeclarations) {
    tavik::script::ScriptInterface interface;
    interface.add(tavik::script::Slot::Geometry, [this](tavik::script::types::Registrar& r) {
        tavik::geometry::registerMeshScriptInterface(r, *meshes);
    });
    interface.add(tavik::script::Slot::Prt, [this](tavik::script::types::Registrar& r) {
        tavik::effects::registerPrtScriptInterface(r, *prt);
    });
    interface.addTypedArray(tavik::script::TypedArray::Prt,
                            tavik::effects::registerPrtArrayScriptInterface);
    ScriptHost host(services_.services, interface);
    std::string error;
    // The script stores "b" at index 5 of a two-slot array, re-lights the pooled "a" to "sky" and
    // asks for an instance with null meshes.
    ASSERT_TRUE(host.compileScriplet("s", R"(
void go() {
    arrayPRT list(2);
    list.set(0, createSharedPRT("a"));
    list.set(5, createSharedPRTWithLighting("b", "sky"));
    prt p;
    list.get(0, p);
    prt q = createSharedPRTWithLighting("a", "sky");
    mesh none;
    prt made;
    p.newInstanceForMesh("m", "", "", none, none, made);
}
void render(float t) {}
)",
                                     error))
        << error;
    host.execSceneFunc("s", "go");
    // Both names reach the pool through the script's creations, whatever the array did with index
    // 5.
    ASSERT_EQ(pool.entries.size(), 2u);
    // The second call on the pooled "a" replaced its scheme and added "sky" to the table.
    EXPECT_EQ(pool.entries["a"]->lightSchemeName, "sky");
    EXPECT_TRUE(subsystems->states.lightSchemes().count("sky"));
}

// The render methods through the script interface on a loaded effect (fixed-function passes:
// the parameters and techniques exist without shaders).
TEST_F(PrtSystemTest, ScriptRenderMethodsDriveALoadedEffect) {
    const auto scratch = cache_ / "data";
    std::filesystem::create_directories(scratch);
    const auto previous = std::filesystem::current_path();
    // The relative "prt.fx" is found in this folder; the old directory is restored at the end.
    std::filesystem::current_path(scratch);
    // Declares just the parameters and techniques render touches, with fixed-function passes.
    std::ofstream("prt.fx") << R"(
float4x4 g_mWorldViewProjection;
float4 MaterialDiffuseColor;
float4 aPRTConstants[19];
technique RenderWithPRTColorLights { pass p0 { ZEnable = TRUE; } }
technique RenderWithPRTColorLightsNoAlbedo { pass p0 { ZEnable = FALSE; } }
)";
    ZebDatabaseFilesystem source;
    setCurrentDataSource(&source);
    tavik::effects::EffectSystem effects(services_.services, subsystems->states,
                                         subsystems->textures, nullptr);
    // Put straight into the pool, so createSharedPRT("lit") returns this precomputed object.
    pool.entries["lit"] = shadowedPlane("lit", 2);
    subsystems->states.lightSchemes()["prt"].entries.push_back({0, {1, 1, 1, 0}, {0, 1, 0}, 0.3f});

    tavik::script::ScriptInterface interface;
    using tavik::script::Slot;
    using tavik::script::types::Registrar;
    interface.add(Slot::Textures, [this](Registrar& r) {
        tavik::textures::registerTextureScriptInterface(r, subsystems->textures);
    });
    interface.add(Slot::Effects,
                  [&](Registrar& r) { tavik::effects::registerEffectScriptInterface(r, effects); });
    interface.add(Slot::Geometry, [this](Registrar& r) {
        tavik::geometry::registerMeshScriptInterface(r, *meshes);
    });
    interface.add(Slot::Prt,
                  [this](Registrar& r) { tavik::effects::registerPrtScriptInterface(r, *prt); });
    interface.add(Slot::Prt, [&](Registrar& r) {
        tavik::effects::registerPrtRenderScriptInterface(r, effects);
    });
    ScriptHost host(services_.services, interface);
    std::string error;
    ASSERT_TRUE(host.compileScriplet("s", R"(
effect fx;
prt p;
void init() { fx = createEffectFromFile("prt.fx"); p = createSharedPRT("lit"); }
void plain() { p.renderEffect(fx); }
void textured() { p.renderEffectWithTexture(fx); }
void noUpdate() { fx.setTechnique("RenderWithPRTColorLightsNoAlbedo"); p.renderEffectNoLightingUpdate(fx); }
void render(float t) {}
)",
                                     error))
        << error;
    host.execSceneFunc("s", "init");
    EffectHandle loaded = effects.load("prt.fx"); // the script's shared effect
    ASSERT_TRUE(loaded);
    tavik::d3dx::Effect& e = *loaded->effect;
    const auto technique = [&](const char* name) { return e.techniqueByName(name); };

    host.execSceneFunc("s", "plain");
    // Without a texture render picks the NoAlbedo technique and writes the object's own constants.
    EXPECT_EQ(e.currentTechnique(), technique("RenderWithPRTColorLightsNoAlbedo"));
    float constants[76] = {};
    e.getFloatArray(e.parameterByName("aPRTConstants"), constants, 76);
    const std::vector<float>& expected = pool.entries["lit"]->computed->constants;
    EXPECT_EQ(std::vector<float>(constants, constants + 76), expected);
    EXPECT_GT(constants[0], 0.0f);

    host.execSceneFunc("s", "textured");
    EXPECT_EQ(e.currentTechnique(), technique("RenderWithPRTColorLights"));
    // No update: the technique the script chose stays and the constants are not rewritten.
    const float marker[76] = {5.0f};
    e.setFloatArray(e.parameterByName("aPRTConstants"), marker, 76);
    host.execSceneFunc("s", "noUpdate");
    EXPECT_EQ(e.currentTechnique(), technique("RenderWithPRTColorLightsNoAlbedo"));
    e.getFloatArray(e.parameterByName("aPRTConstants"), constants, 1);
    EXPECT_EQ(constants[0], 5.0f);

    setCurrentDataSource(nullptr);
    std::filesystem::current_path(previous);
}

// A pool entry at start: its meshes come through the data source; the blocker's name may be
// empty or a bare folder; a blocker that gives no mesh fails the start.
// A demo folder holding a floor mesh, served as the current data source while it lives.
class FloorDemo {
public:
    // previous_ is initialised before this body runs, so it holds the directory from before the
    // change; the floor is a two-triangle quad at y = 0.
    explicit FloorDemo(const std::filesystem::path& folder) {
        std::filesystem::create_directories(folder);
        std::filesystem::current_path(folder);
        std::ofstream("floor.x") << R"(xof 0303txt 0032
Mesh { 4; -1;0;-1;, -1;0;1;, 1;0;-1;, 1;0;1;; 2; 3;0,1,2;, 3;2,1,3;; }
)";
        setCurrentDataSource(&source_);
    }
    // Undoes the constructor in reverse: the data source first, then the working directory.
    ~FloorDemo() {
        setCurrentDataSource(nullptr);
        std::filesystem::current_path(previous_);
    }

private:
    std::filesystem::path previous_ = std::filesystem::current_path();
    ZebDatabaseFilesystem source_;
};

TEST_F(PrtSystemTest, PoolEntriesArePreparedFromTheirFiles) {
    FloorDemo demo(cache_ / "entries");
    // A mesh file cut off after its first vertex.
    std::ofstream("broken.x") << "xof 0303txt 0032\nMesh { 4; -1;0;\n";
    struct Case {
        const char* blocker;
        bool prepared;
    } cases[] = {{"", true}, {"parts\\", true}, {"floor.x", true}, {"broken.x", false}};
    for (const Case& c : cases) {
        PRTData entry;
        entry.meshFile = "floor.x";
        entry.blockerFile = c.blocker;
        entry.auxiliaryFile = "notes.txt";
        entry.numRays = 16;
        entry.order = 2;
        entry.extraInt1 = 3;
        // On success the auxiliary name and extraInt1 are cleared, and order 2 gives 4
        // coefficients.
        EXPECT_EQ(prt->prepare(entry), c.prepared) << c.blocker;
        if (c.prepared) {
            ASSERT_TRUE(entry.computed) << c.blocker;
            EXPECT_EQ(entry.computed->constants.size(), 76u) << c.blocker;
            EXPECT_EQ(entry.auxiliaryFile, "");
            EXPECT_EQ(entry.extraInt1, 0);
            EXPECT_EQ(entry.numCoeffs, 4u);
        }
    }
}

// A stop request during the precomputation at start fails the preparation, so the load ends.
TEST_F(PrtSystemTest, AStopRequestFailsThePreparationOfAPoolEntry) {
    FloorDemo demo(cache_ / "stopped");
    PRTData entry;
    entry.meshFile = "floor.x";
    entry.numRays = 16;
    entry.order = 2;
    // The stop is requested before the precomputation starts and cleared before the second
    // attempt, which must then succeed.
    platform::requestStop();
    EXPECT_FALSE(prt->prepare(entry));
    platform::clearStopRequest();
    EXPECT_TRUE(entry.computed == nullptr || entry.computed->constants.empty());
    // The message starts with the mesh file's name.
    EXPECT_NE(log.str().find("floor.x: PRT: stopped"), std::string::npos) << log.str();
    EXPECT_TRUE(prt->prepare(entry));
    EXPECT_EQ(entry.computed->constants.size(), 76u);
}

} // namespace
