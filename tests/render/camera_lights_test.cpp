// Camera, transforms, clears, fog, lights, materials and light schemes against the recording
// device.
#include "render_test_support.h"

#include <gmock/gmock.h>

#include <limits>
#include <sstream>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

using CameraTest = RecordingFixture;
using LightTest = RecordingFixture;

// Degrees to radians with 3.1416 for π; the expected matrices below are built this way.
Matrix4 cameraProjectionFor(float fovDegrees, float aspect, float zn, float zf) {
    return matrixPerspectiveFovLH(fovDegrees * 3.1416f / 180.0f, aspect, zn, zf);
}

// True only for the all-zero matrix.
bool zero(const Matrix4& m) {
    return sameMatrix(D3DMATRIX{}, m);
}

TEST_F(CameraTest, SettersMoveTheDeviceViewAtOnce) {
    // Each setter rebuilds the device view at once; the expectation shows the target at the origin
    // and +y up.
    states_.setCameraPos({0, 0, -5});
    const Matrix4 expected = matrixLookAtLH({0, 0, -5}, {0, 0, 0}, {0, 1, 0});
    EXPECT_TRUE(sameMatrix(transform(D3DTS_VIEW), expected));
    EXPECT_TRUE(sameMatrix(transform(D3DTS_VIEW), states_.camera().view));

    states_.setCameraTarget({1, 0, 0});
    states_.setCameraUp({0, 0, 1});
    EXPECT_TRUE(
        sameMatrix(transform(D3DTS_VIEW), matrixLookAtLH({0, 0, -5}, {1, 0, 0}, {0, 0, 1})));

    // An interactive camera freezes the scripted one.
    states_.camera().interactive = true;
    takeCalls();
    states_.setCameraPos({9, 9, 9});
    EXPECT_THAT(takeCalls(), IsEmpty());
    EXPECT_EQ(states_.camera().position.x, 0.0f);
}

TEST_F(CameraTest, PerspectiveSetsTheDeviceButNotTheCameraProjection) {
    // The aspect argument is a factor on the 800 / 600 back buffer; only the device gets the
    // projection, and the camera keeps its zero matrix and records the far plane.
    states_.setCameraPerspective(45, 1, 0.1f, 100);
    EXPECT_TRUE(sameMatrix(transform(D3DTS_PROJECTION),
                           cameraProjectionFor(45, 800.0f / 600.0f, 0.1f, 100)));
    EXPECT_TRUE(zero(states_.camera().projection));
    EXPECT_EQ(states_.camera().farPlane, 100.0f);
}

// Under --diagnostics, arguments that show nothing or hardly anything are named once each.
TEST_F(CameraTest, PerspectiveArgumentsThatShowLittleAreNamed) {
    std::ostringstream said;
    services_.services.log->setSink(&said);
    services_.services.log->setDiagnostics(true);
    const struct {
        float fov, factor, zn, zf;
        const char* problem; // empty: sound
    } cases[] = {
        {45, 1, 0.1f, 100, ""},
        {90, 1.5f, 1, 2, ""},
        {0.785f, 1, 0.1f, 100, "the field of view is in degrees"},
        {0, 1, 0.1f, 100, "must lie between 0 and 180 degrees"},
        {180, 1, 0.1f, 100, "must lie between 0 and 180 degrees"},
        {45, 0, 0.1f, 100, "the aspect factor multiplies"},
        {45, 1, 0, 100, "the near plane must be above 0"},
        {45, 1, 10, 10, "the near plane must be above 0"},
    };
    for (const auto& c : cases) {
        said.str("");
        states_.setCameraPerspective(c.fov, c.factor, c.zn, c.zf);
        // Each case runs twice to show a problem is named only once.
        states_.setCameraPerspective(c.fov, c.factor, c.zn, c.zf);
        const std::string text = said.str();
        if (*c.problem == 0) {
            EXPECT_EQ(text, "") << c.fov;
            continue;
        }
        EXPECT_EQ(text.rfind("diagnostics: setCameraPerspective(", 0), 0u) << text;
        EXPECT_NE(text.find(c.problem), std::string::npos) << text;
        // A single newline at the very end: one line of text.
        EXPECT_EQ(text.find('\n'), text.size() - 1) << "said once: " << text;
    }
    // After the loop only the last case's text remains.
    EXPECT_EQ(said.str(), "diagnostics: setCameraPerspective(45, 1, 10, 10): the near plane must "
                          "be above 0 and the far plane beyond it; nothing is seen\n");
    services_.services.log->setSink(nullptr);
}

TEST_F(CameraTest, TimelineRefreshPlacesWorldViewAndProjection) {
    // Near 0.5, far 50, 60 degrees and a factor of 2, giving an aspect of 1600 / 600 and three
    // transforms: an identity world, then view, then projection.
    states_.refreshTimelineCamera({1, 2, 3}, {0, 1, 0}, {0, 1, 0}, 0.5f, 50.0f, 60.0f, 2.0f);
    const std::vector<std::string> calls = takeCalls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], "SetTransform(D3DTS_WORLD,[1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1])");
    EXPECT_EQ(calls[1].rfind("SetTransform(D3DTS_VIEW,", 0), 0u);
    EXPECT_EQ(calls[2].rfind("SetTransform(D3DTS_PROJECTION,", 0), 0u);
    const Matrix4 view = matrixLookAtLH({1, 2, 3}, {0, 1, 0}, {0, 1, 0});
    const Matrix4 projection = cameraProjectionFor(60, 800.0f * 2.0f / 600.0f, 0.5f, 50.0f);
    EXPECT_TRUE(sameMatrix(transform(D3DTS_VIEW), view));
    EXPECT_TRUE(sameMatrix(transform(D3DTS_PROJECTION), projection));
    EXPECT_EQ(std::memcmp(&states_.camera().view, &view, sizeof view), 0);
    EXPECT_EQ(std::memcmp(&states_.camera().projection, &projection, sizeof projection), 0);
    EXPECT_EQ(states_.camera().fovDegrees, 60.0f);
    EXPECT_EQ(states_.camera().nearPlane, 0.5f);
}

TEST_F(CameraTest, OverrideSavesAndRestoresOneLevel) {
    // Without a start the save area is still all zero.
    states_.setCameraPos({4, 4, 4});
    states_.endCameraOverride();
    EXPECT_TRUE(sameMatrix(transform(D3DTS_VIEW), Matrix4{}));
    EXPECT_TRUE(sameMatrix(transform(D3DTS_PROJECTION), Matrix4{}));
    EXPECT_EQ(states_.camera().position.x, 0.0f);
    EXPECT_EQ(states_.camera().up.y, 0.0f);
    EXPECT_FALSE(states_.isInteractiveCamera());

    states_.camera() = CameraState{};
    states_.setCameraPos({1, 1, 1});
    const D3DMATRIX view = transform(D3DTS_VIEW);
    states_.startCameraOverride();
    states_.setCameraPos({7, 7, 7});
    states_.setCameraPerspective(90, 1, 1, 10);
    // The view saved at the start comes back on the device, and the position returns to x = 1.
    states_.endCameraOverride();
    const D3DMATRIX restored = transform(D3DTS_VIEW);
    EXPECT_EQ(std::memcmp(&view, &restored, sizeof view), 0);
    EXPECT_EQ(states_.camera().position.x, 1.0f);
    // The camera matrix itself is not part of the save area: it keeps the override's view.
    EXPECT_TRUE(sameMatrix(D3DMATRIX{}, states_.camera().view) == false);
    EXPECT_NE(std::memcmp(&states_.camera().view, &view, sizeof view), 0);
}

TEST_F(CameraTest, TextureMatricesOnlyForRealStages) {
    const Matrix4 m = matrixTranslation(1, 2, 3);
    // Only stages 0 to 7 exist; 8 and -1 make no call.
    states_.setTextureMatrix(8, m);
    states_.setTextureMatrix(-1, m);
    EXPECT_THAT(takeCalls(), IsEmpty());
    states_.setTextureMatrix(7, m);
    EXPECT_TRUE(sameMatrix(transform(D3DTS_TEXTURE7), m));
}

TEST_F(CameraTest, ClearsPackOpaqueColours) {
    // Clear flags 1, 3 and 2 are target, target and depth, and depth alone; the first colour packs
    // 1.0 and 0.5 as 0xFFFF7F00 with alpha forced to 0xFF, the second is 0xFF7E00FF.
    states_.clearColorBuffer({1.0f, 0.5f, 0.0f, 0.0f});
    states_.clearAllBuffers({1.5f, 0.0f, 1.0f, 1.0f}); // trunc(382.5) = 382, low byte 0x7E
    states_.clearZBuffer();
    EXPECT_THAT(takeCalls(), ElementsAre("Clear(0,1,4294934272,1,0)", "Clear(0,3,4286447871,1,0)",
                                         "Clear(0,2,4294967295,1,0)"));

    // Channels are stored as unclamped integers (0.2 · 255 truncates to 51); frameClearColor packs
    // their low bytes to 0xFF7E7F33.
    states_.setClearColor({1.5f, 0.5f, 0.2f, 0.0f});
    EXPECT_EQ(states_.clearColor().r, 382);
    EXPECT_EQ(states_.clearColor().g, 127);
    EXPECT_EQ(states_.clearColor().b, 51);
    EXPECT_EQ(states_.frameClearColor(), 0xFF7E7F33u);
    // Blue -1 gives -255, whose low byte is 0x01; the infinite and huge channels give low byte 0.
    states_.setClearColor({std::numeric_limits<float>::infinity(), 1e30f, -1.0f, 1.0f});
    EXPECT_EQ(states_.frameClearColor(), 0xFF000001u);
}

TEST_F(CameraTest, FogIsSetDirectlyAndOutlivesTheCallback) {
    // Fog is written directly, not through the state stack, so it survives the unwind.
    states_.mark();
    states_.enableFog({1.0f, 0.5f, 0.25f, 0.0f}, 2.0f, 8.0f);
    states_.unwind();
    EXPECT_EQ(renderState(D3DRS_FOGENABLE), DWORD{TRUE});
    // No forced alpha here: 0.0 gives 0x00, and 0.25 · 255 truncates to 0x3F.
    EXPECT_EQ(renderState(D3DRS_FOGCOLOR), 0x00FF7F3Fu);
    EXPECT_EQ(renderState(D3DRS_FOGTABLEMODE), DWORD{D3DFOG_LINEAR});
    EXPECT_EQ(renderState(D3DRS_FOGSTART), floatBits(2.0f));
    EXPECT_EQ(renderState(D3DRS_FOGEND), floatBits(8.0f));
    states_.disableFog();
    EXPECT_EQ(renderState(D3DRS_FOGENABLE), DWORD{FALSE});
}

D3DLIGHT9 deviceLight(IDirect3DDevice9* device, DWORD index) {
    D3DLIGHT9 l{};
    EXPECT_EQ(device->GetLight(index, &l), D3D_OK);
    return l;
}

TEST_F(LightTest, NewLightBindsAsAnUnattenuatedPointLight) {
    ScriptLight light;
    // A fresh light is unbound (index -1) and disabled.
    initScriptLight(light);
    EXPECT_EQ(light.index, -1);
    states_.bindLight(light, 2);
    EXPECT_EQ(light.index, 2);
    // A point light without attenuation gets Attenuation0 = 1; the directional light below keeps
    // 0.
    EXPECT_EQ(light.light.Attenuation0, 1.0f);
    const D3DLIGHT9 l = deviceLight(device_, 2);
    EXPECT_EQ(l.Type, D3DLIGHT_POINT);
    EXPECT_EQ(l.Attenuation0, 1.0f);
    EXPECT_EQ(l.Attenuation1, 0.0f);
    EXPECT_EQ(l.Diffuse.r, 0.0f);
    EXPECT_EQ(l.Position.x, 0.0f);
    EXPECT_TRUE(lightEnabled(2));
    EXPECT_EQ(renderState(D3DRS_LIGHTING), DWORD{TRUE});
    // One bit per bound index: 1 << 2 = 4.
    EXPECT_EQ(states_.enabledLightBits(), 1 << 2);

    ScriptLight sun;
    initScriptLight(sun);
    sun.light.Type = D3DLIGHT_DIRECTIONAL;
    sun.light.Direction = {0, -1, 0};
    states_.bindLight(sun, 3);
    EXPECT_EQ(sun.light.Attenuation0, 0.0f);
    EXPECT_EQ(deviceLight(device_, 3).Type, D3DLIGHT_DIRECTIONAL);
}

TEST_F(LightTest, IndicesOutsideTheEightAreIgnored) {
    ScriptLight light;
    initScriptLight(light);
    takeCalls();
    states_.bindLight(light, 8);
    states_.bindLight(light, -1);
    // An unbound light has index -1, so enabling it does nothing, like index 9.
    states_.enableScriptLight(light, 1); // never bound
    states_.enableLight(9, 1);
    EXPECT_THAT(takeCalls(), IsEmpty());
    EXPECT_EQ(light.index, -1);
    EXPECT_EQ(light.enabled, 0);
}

TEST_F(LightTest, EnableAndDisableGoThroughTheLightStack) {
    ScriptLight light;
    initScriptLight(light);
    states_.bindLight(light, 5);
    // The disable goes through the light stack: the unwind restores the stack's base entry, which
    // has every light off.
    states_.mark();
    states_.enableScriptLight(light, 0);
    EXPECT_FALSE(lightEnabled(5));
    EXPECT_EQ(light.enabled, 0);
    states_.unwind();
    // The stack restores the set of its base entry: all lights off after initialise.
    EXPECT_FALSE(lightEnabled(5));
    EXPECT_EQ(renderState(D3DRS_LIGHTING), DWORD{TRUE}); // set directly by bind
}

class LightSchemeTest : public RecordingFixture {
protected:
    void SetUp() override {
        RecordingFixture::SetUp();
        // The second token is the entry count; each entry is a kind, four colour floats, three
        // vector floats and one value.
        std::istringstream text("7 2\n"
                                "0 1 0 0 1  0 -1 0  0.5\n"
                                "1 0 1 0 1  1 0 0  0.25\n");
        LightScheme scheme;
        ASSERT_TRUE(readLightScheme(text, scheme));
        states_.lightSchemes()["sun"] = scheme;
    }
};

TEST_F(LightSchemeTest, ReadsEntriesAsTokens) {
    const LightScheme& s = states_.lightSchemes()["sun"];
    ASSERT_EQ(s.entries.size(), 2u);
    EXPECT_EQ(s.entries[0].kind, 0);
    EXPECT_EQ(s.entries[0].vector.y, -1.0f);
    EXPECT_EQ(s.entries[1].color.g, 1.0f);
    EXPECT_EQ(s.entries[1].value, 0.25f);
}

// A negative count reads nothing; a huge count reads what is there and fails at the end; one
// complete entry of two is kept.
TEST_F(LightSchemeTest, BadTokensFailWithoutHugeAllocations) {
    struct Case {
        const char* text;
        size_t entries;
    } cases[] = {
        {"0 -3 1 1 1 1 1 1 1 1 1", 0},
        {"0 2000000000 1 1 0 0 1 0 1 0 0.5", 1},
        {"0 2 1 1 0 0 1 0 1 0 0.5 1 1", 1},
        {"zero 1", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.text);
        LightScheme scheme;
        EXPECT_FALSE(readLightScheme(in, scheme)) << c.text;
        EXPECT_EQ(scheme.entries.size(), c.entries) << c.text;
    }
}

TEST_F(LightSchemeTest, LoadingBindsEveryEntryAtIndexZero) {
    ScriptLight light;
    initScriptLight(light);
    light.light.Position = {3, 4, 5};
    takeCalls();
    states_.loadLightScheme(light, "sun");
    // Each entry binds at index 0 (enable, SetLight, lighting) and is then enabled again; the
    // SetLight type is 3 (directional) for kind 0 and 1 (point) for kind 1, and the second entry
    // replaces the first.
    EXPECT_THAT(takeCalls(),
                ElementsAre("LightEnable(0,1)", "SetLight(0,3)", "SetRenderState(D3DRS_LIGHTING,1)",
                            "LightEnable(0,1)", "SetRenderState(D3DRS_LIGHTING,1)",
                            "LightEnable(0,1)", "SetLight(0,1)", "SetRenderState(D3DRS_LIGHTING,1)",
                            "LightEnable(0,1)", "SetRenderState(D3DRS_LIGHTING,1)"));
    const D3DLIGHT9 l = deviceLight(device_, 0);
    EXPECT_EQ(l.Type, D3DLIGHT_POINT);
    EXPECT_EQ(l.Diffuse.g, 1.0f);
    EXPECT_EQ(l.Direction.x, 1.0f);
    // The entry's value lands in Theta and its vector in Direction.
    EXPECT_EQ(l.Theta, 0.25f);
    EXPECT_EQ(l.Position.z, 5.0f);   // kept from the script
    EXPECT_EQ(l.Attenuation0, 1.0f); // a point light without attenuation gets 1
    EXPECT_TRUE(lightEnabled(0));
    EXPECT_EQ(light.index, 0);
    EXPECT_EQ(light.enabled, 1);

    takeCalls();
    states_.loadLightScheme(light, "missing");
    EXPECT_THAT(takeCalls(), IsEmpty());
}

TEST_F(LightSchemeTest, SettingAPositionGrowsTheScheme) {
    // Index 4 grows the scheme to five entries; the added entries 1 to 3 are zero.
    EXPECT_TRUE(states_.setLightSchemePosition("sun", 4, {1, 2, 3}));
    const LightScheme& s = states_.lightSchemes()["sun"];
    ASSERT_EQ(s.entries.size(), 5u);
    EXPECT_EQ(s.entries[4].vector.z, 3.0f);
    EXPECT_EQ(s.entries[2].kind, 0);
    EXPECT_EQ(s.entries[3].color.r, 0.0f);
    EXPECT_EQ(s.entries[3].vector.x, 0.0f);
    EXPECT_TRUE(states_.setLightSchemePosition("sun", 0, {0, 0, 1}));
    EXPECT_EQ(s.entries.size(), 5u);
    EXPECT_EQ(s.entries[0].vector.z, 1.0f);
    EXPECT_FALSE(states_.setLightSchemePosition("none", 0, {}));
    // An unknown scheme or an index outside the range fails without growing the scheme.
    EXPECT_FALSE(states_.setLightSchemePosition("sun", -1, {}));
    EXPECT_FALSE(states_.setLightSchemePosition("sun", 1 << 30, {}));
    EXPECT_EQ(s.entries.size(), 5u);
}

TEST_F(LightTest, MaterialAndGlobalSwitches) {
    D3DMATERIAL9 material;
    initMaterial(material);
    material.Diffuse = {1, 0.5f, 0, 1};
    material.Power = 8;
    states_.setCurrentMaterial(material, 1);
    D3DMATERIAL9 current{};
    device_->GetMaterial(&current);
    EXPECT_EQ(current.Diffuse.g, 0.5f);
    EXPECT_EQ(current.Power, 8.0f);

    D3DMATERIAL9 other = material;
    other.Power = 2;
    takeCalls();
    // The device refuses the null material and keeps Power 8.
    states_.setCurrentMaterial(other, 0); // a null material, which the device refuses
    EXPECT_THAT(takeCalls(), ElementsAre("SetMaterial()"));
    device_->GetMaterial(&current);
    EXPECT_EQ(current.Power, 8.0f);

    states_.mark();
    // Ambient packs as 0xFF7F3FFF, and any nonzero specular argument becomes TRUE.
    states_.setGlobalAmbient({0.5f, 0.25f, 1.0f, 1.0f});
    states_.setSpecularEnabled(3);
    EXPECT_THAT(takeCalls(), ElementsAre("SetRenderState(D3DRS_AMBIENT,4286529535)",
                                         "SetRenderState(D3DRS_LIGHTING,1)",
                                         "SetRenderState(D3DRS_SPECULARENABLE,1)"));
    EXPECT_EQ(renderState(D3DRS_AMBIENT), 0xFF7F3FFFu);
    // Unlike fog, ambient and specular go through the stack and fall back to 0 and FALSE.
    states_.unwind();
    EXPECT_EQ(renderState(D3DRS_AMBIENT), 0u);
    EXPECT_EQ(renderState(D3DRS_SPECULARENABLE), DWORD{FALSE});
}

} // namespace
