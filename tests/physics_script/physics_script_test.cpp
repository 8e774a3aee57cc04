// Physics as scripts use it, through the real script host on the recording device: stepping
// and the render pass with its one batched draw, recording and playback from a script with the
// recording written by the bake folder, the failsafe texts, and calls that have nothing to act
// on.
#include "effects/effect_script.h"
#include "geometry/mesh_script.h"
#include "physics/physics_script.h"
#include "physics/physics_system.h"
#include "script/script_host.h"
#include "script/script_registry.h"
#include "storage/zeb_database_filesystem.h"
#include "tests/support/render_and_textures.h"
#include "tests/support/test_device.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <unistd.h>

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

class PhysicsScriptTest : public ::testing::Test {
protected:
    PhysicsScriptTest() = default;
    explicit PhysicsScriptTest(GraphicsBackend backend) : device(backend, 64, 48) {}
    static D3DMATRIX asDevice(const Matrix4& m) {
        D3DMATRIX out;
        std::memcpy(&out, &m, sizeof out);
        return out;
    }
    void SetUp() override {
        ASSERT_TRUE(device);
        base = device.base();
        previous_ = std::filesystem::current_path();
        scratch_ = std::filesystem::temp_directory_path() /
                   ("tavik-physscript-" + std::to_string(getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(scratch_);
        std::filesystem::current_path(scratch_);
        setCurrentDataSource(&source_);
        services_.services.device = device.get();
        services_.log.setSink(&log);
        subsystems_ = std::make_unique<RenderAndTextures>(services_.services);
        meshes_ =
            std::make_unique<tavik::geometry::MeshSystem>(services_.services, subsystems_->states);
        effects_ = std::make_unique<tavik::effects::EffectSystem>(
            services_.services, subsystems_->states, subsystems_->textures, nullptr);
        physics = std::make_unique<tavik::physics::PhysicsSystem>(services_.services, meshes_.get(),
                                                                  effects_.get());
        physics->sceneName = [] { return std::string("scene"); };
        using tavik::script::Slot;
        using tavik::script::types::Registrar;
        interface_.add(Slot::Textures, [this](Registrar& r) {
            tavik::textures::registerTextureScriptInterface(r, subsystems_->textures);
        });
        interface_.add(Slot::Effects, [this](Registrar& r) {
            tavik::effects::registerEffectScriptInterface(r, *effects_);
        });
        interface_.add(Slot::Geometry, [this](Registrar& r) {
            tavik::geometry::registerMeshScriptInterface(r, *meshes_);
        });
        interface_.add(Slot::Physics, [this](Registrar& r) {
            tavik::physics::registerPhysicsScriptInterface(r, *physics);
        });
        interface_.addTypedArray(tavik::script::TypedArray::PhysObj,
                                 tavik::physics::registerPhysicsArrayScriptInterface);
        host_ = std::make_unique<ScriptHost>(services_.services, interface_);
    }
    void TearDown() override {
        host_.reset();
        physics.reset();
        effects_.reset();
        meshes_.reset();
        subsystems_.reset();
        setCurrentDataSource(nullptr);
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(scratch_);
    }

    // Compiles `globals` with go() running `body`; answers what go() logged and printed.
    std::string script(const std::string& body, const std::string& globals = "") {
        static int scenes = 0;
        const std::string name = "s" + std::to_string(++scenes);
        std::string error;
        EXPECT_TRUE(host_->compileScriplet(
            name, globals + "\nvoid go() {\n" + body + "\n}\nvoid render(float t) {}\n", error))
            << error;
        log.str("");
        ::testing::internal::CaptureStdout();
        host_->execSceneFunc(name, "go");
        return log.str() + ::testing::internal::GetCapturedStdout();
    }
    int count(const std::string& prefix) const {
        return static_cast<int>(
            std::count_if(base->calls().begin(), base->calls().end(),
                          [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
    }

    TestDevice device;
    tavik::gfx::DeviceBase* base = nullptr;
    std::unique_ptr<tavik::physics::PhysicsSystem> physics;
    std::ostringstream log;

private:
    std::filesystem::path previous_, scratch_;
    ZebDatabaseFilesystem source_;
    tavik::core::RunServices services_;
    std::unique_ptr<RenderAndTextures> subsystems_;
    std::unique_ptr<tavik::geometry::MeshSystem> meshes_;
    std::unique_ptr<tavik::effects::EffectSystem> effects_;
    tavik::script::ScriptInterface interface_;
    std::unique_ptr<ScriptHost> host_;
};

TEST_F(PhysicsScriptTest, StepsDrawPlainCubesInOneBatchAndFacetCubesFaceByFace) {
    const std::string out = script(R"(
        physicEngine w = createPhysicEngine(vector3(0, -10, 0), 123.0f);
        physObject a, b, c;
        w.addObjectForTexturedCube(vector3(1, 1, 1), vector3(0, 10, 0), a);
        w.addObjectForTexturedCube(vector3(1, 1, 1), vector3(3, 10, 0), b);
        w.addObjectForTexturedCube(vector3(1, 1, 1), vector3(6, 10, 0), c);
        w.step(4.0f);
        logPrint("first " + a.getPosition().y + "\n");
        w.step(4.0625f);
        logPrint("second " + (a.getPosition().y < 10 ? "fell" : "still") + "\n");
        texture none;
        c.changeCubeFacetTexture(7, none);
        c.changeCubeFacetTextureMatrix(1, matrix4());
        w.step(4.07f);
        w.step(4.0801f);
    )");
    EXPECT_THAT(out, HasSubstr("first 10\n"));
    EXPECT_THAT(out, HasSubstr("second fell\n"));
    EXPECT_THAT(out, HasSubstr("facet 7 outside 0..5"));
    // The first call only records the time; the second draws the three cubes in one call (12
    // triangles each); the third (0.0075 s later) draws without simulating; after that the
    // cube with a facet matrix goes face by face (six fans) and the other two stay batched.
    const auto& calls = base->calls();
    std::vector<std::string> draws;
    for (const std::string& c : calls)
        if (c.starts_with("DrawPrimitiveUP"))
            draws.push_back(c);
    ASSERT_EQ(draws.size(), 1u + 7u + 7u);
    EXPECT_EQ(draws[0], "DrawPrimitiveUP(4,36,36)");
    EXPECT_EQ(std::count(draws.begin(), draws.end(), "DrawPrimitiveUP(6,2,36)"), 12);
    EXPECT_EQ(std::count(draws.begin(), draws.end(), "DrawPrimitiveUP(4,24,36)"), 2);
}

TEST_F(PhysicsScriptTest, ObjectsKeepTheirIndicesAndEmptyHandlesAreIgnored) {
    const std::string out = script(R"(
        physicEngine w = createPhysicEngine(vector3(0, -10, 0), 0);
        physObject a, b, got;
        w.addObjectForTexturedCube(vector3(1, 1, 1), vector3(0, 0, 0), a);
        w.addObjectForTexturedCube(vector3(1, 1, 1), vector3(5, 0, 0), b);
        w.removeObject(a);
        w.getObjectByIndex(1, got);
        logPrint("index1 " + got.getPosition().x + "\n");
        w.getObjectByIndex(2, got);
        got.setMass(2);
        arrayPhysObj list(2); list.set(0, b); physObject back; list.get(0, back);
        logPrint("array " + back.getPosition().x + "\n");
        physicEngine none; none.step(1.0f);
        physJoint j; j.setLength(2);
    )");
    EXPECT_THAT(out, HasSubstr("index1 5\n"));
    EXPECT_THAT(out, HasSubstr("array 5\n"));
    EXPECT_THAT(out, HasSubstr("setMass on an empty handle"));
    EXPECT_THAT(out, HasSubstr("step on an empty physicEngine"));
    EXPECT_THAT(out, HasSubstr("setLength on an empty handle"));
    // An object whose world is gone is refused the same way.
    const std::string gone = script(R"(
        physObject o;
        { physicEngine w = createPhysicEngine(vector3(0, -10, 0), 0);
          w.addObjectForTexturedCube(vector3(1, 1, 1), vector3(0, 0, 0), o); }
        o.applyImpulse(vector3(1, 0, 0));
    )");
    EXPECT_THAT(gone, HasSubstr("applyImpulse on an empty handle or a destroyed world"));
}

TEST_F(PhysicsScriptTest, RecordingIsWrittenToTheBakeFolderAndPlaysBackInAnotherWorld) {
    physics->bakeDirectory = "out";
    const std::string world = R"(
        physicEngine w;
        void build() {
            w = createPhysicEngine(vector3(0, -10, 0), 0);
            physObject a, b;
            w.addObjectForTexturedCube(vector3(1, 1, 1), vector3(0, 10, 0), a);
            w.addObjectForTexturedCube(vector3(1, 1, 1), vector3(3, 10, 0), b);
        })";
    script("build(); w.bake(0, 1, 0.05f); physObject a; w.getObjectByIndex(0, a);"
           "logPrint(\"end \" + a.getPosition().y + \"\\n\");",
           world);
    ASSERT_TRUE(std::filesystem::exists("out/scene.baked"));
    std::ifstream in("out/scene.baked");
    int objects = 0, samples = 0;
    in >> objects >> samples;
    EXPECT_EQ(objects, 2);
    EXPECT_EQ(samples, 21); // 0, 0.05, ..., 0.95 and the last step
    std::filesystem::copy_file("out/scene.baked", "replay.baked");

    // Played back: the draw happens at the recorded pose, with no simulation needed.
    const std::string out = script(R"(
        build(); w.loadBakedPhysicsBySceneId("replay");
        w.step(1.0f);
        vectorN v(16); w.getObjectCoords(1.0f, 2, v, 0);
        w.getObjectCoords(1.0f, 0, v, 0);
        logPrint("coords " + (v.get(0) != 0 ? "set" : "zero") + "\n");
    )",
                                   world);
    EXPECT_EQ(count("DrawPrimitiveUP(4,24,36)"), 1);
    EXPECT_THAT(out, HasSubstr("getObjectCoords failsafe 2\n"));
    EXPECT_THAT(out, HasSubstr("coords set\n"));

    // Interval 0 creates an empty file in the working directory; a name that climbs out of
    // the folder creates nothing.
    script("build(); w.bakeWithSceneId(0, 1, 0, \"empty\"); w.bakeWithSceneId(0, 1, 0, "
           "\"../escape\");",
           world);
    EXPECT_TRUE(std::filesystem::exists("empty.baked"));
    EXPECT_EQ(std::filesystem::file_size("empty.baked"), 0u);
    EXPECT_FALSE(std::filesystem::exists("../escape.baked"));

    // Nor is a file outside truncated through a link the demo ships.
    const std::string outside = std::filesystem::current_path().string() + "-outside.txt";
    std::ofstream(outside) << "kept";
    std::filesystem::create_symlink(outside, "linked.baked");
    script("build(); w.bakeWithSceneId(0, 1, 0, \"linked\");", world);
    EXPECT_EQ(std::filesystem::file_size(outside), 4u);
    std::filesystem::remove(outside);
}

TEST_F(PhysicsScriptTest, FailsafeTextsWhenTracksDoNotFitTheObjects) {
    std::ofstream("three.baked") << "1\n1\n0 0 0 0 0 0 0 1\n";
    base->clearCalls();
    const std::string out = script(R"(
        physicEngine w = createPhysicEngine(vector3(0, -10, 0), 0);
        physObject a, b;
        w.addObjectForTexturedCube(vector3(1, 1, 1), vector3(0, 10, 0), a);
        vectorN v(16);
        w.getObjectCoords(0, 0, v, 0);
        w.renderBakedTrails(0, 1, 5, 1, 1);
        w.loadBakedPhysicsBySceneId("three");
        w.addObjectForTexturedCube(vector3(1, 1, 1), vector3(0, 10, 0), b);
        w.step(1.0f);
    )");
    EXPECT_THAT(out, HasSubstr("getObjectCoords failsafe 1\n"));
    // The trails, and the step after an object was added to a playing world.
    EXPECT_THAT(out, HasSubstr("stepBaked failsafe\nstepBaked failsafe\n"));
    EXPECT_EQ(count("DrawPrimitiveUP"), 0);
}

TEST_F(PhysicsScriptTest, MeshesSpritesEnvironmentAndDebugBoxesEachDrawOnce) {
    // A mesh object, a sprite and an environment object; the debug display adds the mesh
    // object's collision box and the environment box. Without it only the two meshes draw.
    const std::string scene = R"(
        physicEngine w = createPhysicEngine(vector3(0, -10, 0), 0);
        mesh pot = createTeapot();
        texture none;
        physObject m, s; physEnvObject e;
        w.addObjectForMesh(pot, vector3(1, 1, 1), vector3(0, 5, 0), vector3(1, 1, 1), m);
        w.addObjectForSprite(none, vector3(1, 1, 1), vector3(3, 5, 0), 1, s);
        w.addEnvObjectForMesh(pot, vector3(2, 1, 2), vector3(0, -3, 0), vector3(1, 1, 1), e);
        w.addEnvironmentBox(vector3(0, -5, 0), vector3(10, 1, 10), quaternion(0, 0, 0, 1));
        w.setDebugDisplay(DEBUG);
        w.step(1.0f);
        w.step(1.02f);
    )";
    for (int debug : {0, 1}) {
        std::string body = scene;
        body.replace(body.find("DEBUG"), 5, std::to_string(debug));
        base->clearCalls();
        script(body);
        EXPECT_EQ(count("DrawIndexedPrimitive"), debug ? 4 : 2) << debug;
        EXPECT_EQ(count("DrawPrimitiveUP"), 1) << debug; // the sprite set; no cubes, no batch
    }
}

// A pass that only changes the fill mode: on the recording device the mode's two changes show
// where the effect begins and ends.
const char* kWireEffect = "technique t { pass p { FillMode = WIREFRAME; } }\n";

size_t indexOf(const std::vector<std::string>& calls, const std::string& prefix, size_t from = 0) {
    for (size_t i = from; i < calls.size(); ++i)
        if (calls[i].rfind(prefix, 0) == 0)
            return i;
    return calls.size();
}

TEST_F(PhysicsScriptTest, ACustomEffectIsActiveAroundItsOwnMeshObjectOnly) {
    std::ofstream("wire.fx") << kWireEffect;
    base->clearCalls();
    script(R"(
        physicEngine w = createPhysicEngine(vector3(0, -10, 0), 0);
        mesh pot = createTeapot();
        effect fx = createEffectFromFile("wire.fx");
        physObject a, b;
        w.addObjectForMesh(pot, vector3(1, 1, 1), vector3(0, 5, 0), vector3(1, 1, 1), a);
        a.setCustomEffect(fx);
        w.addObjectForMesh(pot, vector3(1, 1, 1), vector3(4, 5, 0), vector3(1, 1, 1), b);
        w.step(1.0f);
        w.step(1.02f);
    )");
    const auto& calls = base->calls();
    const size_t on = indexOf(calls, "SetRenderState(D3DRS_FILLMODE,2)");
    const size_t first = indexOf(calls, "DrawIndexedPrimitive", on);
    const size_t off = indexOf(calls, "SetRenderState(D3DRS_FILLMODE,3)", first);
    const size_t second = indexOf(calls, "DrawIndexedPrimitive", off);
    ASSERT_LT(second, calls.size());
    // a's mesh at its place, inside the pass; b's after the pass ended.
    EXPECT_NE(calls[indexOf(calls, "SetTransform(D3DTS_WORLD", on)].find(" 0 4.999 0 1]"),
              std::string::npos);
    EXPECT_EQ(count("SetRenderState(D3DRS_FILLMODE,2)"), 1);
    EXPECT_EQ(count("DrawIndexedPrimitive"), 2);
}

TEST_F(PhysicsScriptTest, TheRenderEffectTakesTheCubeTransformsAndDrawsTheSprites) {
    std::ofstream("wire.fx") << kWireEffect;
    // A cube with a base texture is drawn face by face; with a render effect its world matrix
    // S(0.5) x R x T x W0 goes to the effect instead of the device, and the sprites are drawn
    // inside the effect's pass.
    for (bool withEffect : {false, true}) {
        base->clearCalls();
        script(std::string(R"(
            physicEngine w = createPhysicEngine(vector3(0, -10, 0), 0);
            effect fx = createEffectFromFile("wire.fx");
            texture t = createTexture(4, 4);
            physObject cube, sprite;
            w.addObjectForTexturedCube(vector3(1, 1, 1), vector3(2, 5, 0), cube);
            cube.setBaseTexture(t);
            w.addObjectForSprite(t, vector3(1, 1, 1), vector3(-2, 5, 0), 1, sprite);
            )") +
               (withEffect ? "w.setRenderEffect(fx);" : "") + R"(
            w.step(1.0f);
            w.step(1.02f);
        )");
        const auto& calls = base->calls();
        SCOPED_TRACE(withEffect ? "with the render effect" : "without");
        EXPECT_EQ(count("DrawPrimitiveUP(6,2,36)"), 6); // the cube's six faces
        EXPECT_EQ(count("SetTransform(D3DTS_WORLD,[0.5 0 0 0 0 0.5 0 0 0 0 0.5 0 2 4.999 0 1])"),
                  withEffect ? 0 : 1);
        // The sprite set is the last DrawPrimitiveUP.
        size_t sprites = calls.size();
        for (size_t i = 0; i < calls.size(); ++i)
            if (calls[i].starts_with("DrawPrimitiveUP"))
                sprites = i;
        ASSERT_LT(sprites, calls.size());
        const size_t on = indexOf(calls, "SetRenderState(D3DRS_FILLMODE,2)");
        const size_t off = indexOf(calls, "SetRenderState(D3DRS_FILLMODE,3)", sprites);
        if (withEffect) {
            EXPECT_LT(on, sprites);
            EXPECT_LT(off, calls.size());
        } else {
            EXPECT_EQ(on, calls.size());
        }
    }
}

// The same on OpenGL through Mesa: a pass that turns lighting off makes its mesh object white,
// while the one beside it stays lit by no light at all, black, on the blue background.
class PhysicsPixelTest : public PhysicsScriptTest {
protected:
    PhysicsPixelTest() : PhysicsScriptTest(GraphicsBackend::OpenGLHeadless) {}
};

TEST_F(PhysicsPixelTest, AMeshObjectIsDrawnInsideItsCustomEffect) {
    std::ofstream("unlit.fx") << "technique t { pass p { Lighting = FALSE; } }\n";
    const D3DMATRIX view = asDevice(matrixLookAtLH({0, 0, -6}, {0, 0, 0}, {0, 1, 0}));
    const D3DMATRIX projection = asDevice(matrixPerspectiveFovLH(1.0472f, 64.0f / 48, 1, 50));
    device->SetTransform(D3DTS_VIEW, &view);
    device->SetTransform(D3DTS_PROJECTION, &projection);
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF0000FF, 1.0f, 0);
    device->BeginScene();
    script(R"(
        physicEngine w = createPhysicEngine(vector3(0, 0, 0), 0);
        mesh pot = createTeapot();
        effect fx = createEffectFromFile("unlit.fx");
        physObject a, b;
        w.addObjectForMesh(pot, vector3(1, 1, 1), vector3(-1.5f, 0, 0), vector3(1, 1, 1), a);
        a.setCustomEffect(fx);
        w.addObjectForMesh(pot, vector3(1, 1, 1), vector3(1.5f, 0, 0), vector3(1, 1, 1), b);
        w.step(1.0f);
        w.step(1.02f);
    )");
    device->EndScene();
    std::vector<uint8_t> bgra;
    UINT width = 0, height = 0;
    ASSERT_TRUE(readBackBuffer(device.get(), bgra, width, height));
    ASSERT_EQ(width, 64u);
    auto at = [&](int x, int y) {
        const uint8_t* p = &bgra[(size_t(y) * width + x) * 4];
        return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    };
    // x = -1.5 and 1.5 at 6 units with a 60 degree view 48 pixels high: columns 32 -+ 10.4.
    EXPECT_EQ(at(22, 24), 0xFFFFFFu);
    EXPECT_EQ(at(42, 24), 0x000000u);
    EXPECT_EQ(at(32, 24), 0x0000FFu); // between them
}

} // namespace
