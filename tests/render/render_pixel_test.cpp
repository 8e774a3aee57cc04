// Render-state functions on the headless OpenGL device: what they set must show in the pixels,
// within one step per channel.
#include "core/services.h"
#include "platform/gfx/direct3d.h"
#include "render/render_states.h"
#include "tests/support/test_device.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

using tavik::core::runState;
using namespace tavik::render;

namespace {

// Side of the square back buffer in pixels; SetUp reports the same size as the screen, and
// screenQuad spans exactly this many pixels.
constexpr UINT kSize = 64;

class RenderPixelTest : public ::testing::Test {
protected:
    // The device goes into the services before createLogs and initStacks, so the logs start from
    // this device. The mark taken before BeginScene is the one TearDown unwinds to. A failed
    // ASSERT here returns early and leaves device_ null.
    void SetUp() override {
        ASSERT_TRUE(testDevice_) << "no headless OpenGL";
        device_ = testDevice_.get();
        services_.services.device = device_;
        runState().screenWidth = kSize;
        runState().screenHeight = kSize;
        states_.createLogs();
        states_.initStacks();
        states_.mark();
        device_->BeginScene();
    }

    // Skipped when SetUp returned before setting device_, so EndScene and unwind run only after
    // BeginScene was called.
    void TearDown() override {
        if (device_) {
            device_->EndScene();
            states_.unwind();
        }
    }

    // Reads the back buffer as BGRA bytes, four per pixel in rows of w, and returns the middle
    // pixel.
    uint32_t centre() {
        std::vector<uint8_t> bgra;
        UINT w = 0, h = 0;
        EXPECT_TRUE(readBackBuffer(device_, bgra, w, h));
        // For 64x64 this is byte (32 * 64 + 32) * 4 = 8320.
        const size_t at = (static_cast<size_t>(h / 2) * w + w / 2) * 4;
        // Red is taken from at + 2 because the bytes run blue, green, red. The alpha byte is
        // forced to FF, which near ignores anyway.
        return 0xFF000000u | static_cast<uint32_t>(bgra[at + 2]) << 16 |
               static_cast<uint32_t>(bgra[at + 1]) << 8 | bgra[at];
    }

    // A square of side 2 at z = 0 facing the camera at (0, 0, -5).
    void drawFacingSquare(bool withNormals, D3DCOLOR colour = 0xFF000000) {
        // Puts the eye 5 units from the square along -z; the fog test works its expected colours
        // from that distance.
        states_.refreshTimelineCamera({0, 0, -5}, {0, 0, 0}, {0, 1, 0}, 1.0f, 100.0f, 90.0f, 1.0f);
        struct Lit {
            float x, y, z, nx, ny, nz;
        };
        struct Coloured {
            float x, y, z;
            D3DCOLOR c;
        };
        if (withNormals) {
            // Every normal points along -z, back toward the camera and against a light shining
            // along +z, so N.L is 1 over the whole square.
            const Lit v[4] = {{-1, 1, 0, 0, 0, -1},
                              {1, 1, 0, 0, 0, -1},
                              {-1, -1, 0, 0, 0, -1},
                              {1, -1, 0, 0, 0, -1}};
            device_->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL);
            ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(Lit)), D3D_OK);
        } else {
            const Coloured v[4] = {
                {-1, 1, 0, colour}, {1, 1, 0, colour}, {-1, -1, 0, colour}, {1, -1, 0, colour}};
            device_->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
            ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(Coloured)),
                      D3D_OK);
        }
    }

    void screenQuad(D3DCOLOR colour) {
        struct Screen {
            float x, y, z, rhw;
            D3DCOLOR c;
        };
        // e is 63.5, so the pretransformed corners sit half a pixel outside the 64x64 target and
        // the two triangles cover all of it.
        const float e = kSize - 0.5f;
        const Screen v[4] = {{-0.5f, -0.5f, 0.5f, 1, colour},
                             {e, -0.5f, 0.5f, 1, colour},
                             {-0.5f, e, 0.5f, 1, colour},
                             {e, e, 0.5f, 1, colour}};
        device_->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
        ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(Screen)), D3D_OK);
    }

    TestDevice testDevice_{GraphicsBackend::OpenGLHeadless, kSize, kSize};
    tavik::core::RunServices services_;
    RenderStates states_{services_.services};
    IDirect3DDevice9* device_ = nullptr;
};

::testing::AssertionResult near(uint32_t actual, uint32_t expected) {
    // Only the blue, green and red bytes are compared, each within one step; the alpha byte is
    // never checked.
    for (int shift = 0; shift < 24; shift += 8) {
        const int a = static_cast<int>((actual >> shift) & 0xFF);
        const int e = static_cast<int>((expected >> shift) & 0xFF);
        if (std::abs(a - e) > 1) {
            char text[64];
            std::snprintf(text, sizeof text, "got %08X, expected %08X", actual, expected);
            return ::testing::AssertionFailure() << text;
        }
    }
    return ::testing::AssertionSuccess();
}

// The fixed-function colour straight from the vertex (or lighting) colour.
void diffuseOnly(RenderStates& states) {
    // Stage 0 passes on its first argument, the diffuse colour, so no texture and no current
    // colour reach the pixel.
    states.textureOpCustomColorStage(0, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_CURRENT,
                                     D3DTA_CURRENT);
}

TEST_F(RenderPixelTest, LitMaterialFacingALight) {
    states_.clearAllBuffers({0, 0, 0, 1});
    diffuseOnly(states_);
    ScriptLight light;
    initScriptLight(light);
    // The first expected pixel needs this white light along +z switched on once it is bound at
    // index 0.
    light.light.Type = D3DLIGHT_DIRECTIONAL;
    light.light.Diffuse = {1, 1, 1, 1};
    light.light.Direction = {0, 0, 1};
    states_.bindLight(light, 0);
    D3DMATERIAL9 material;
    initMaterial(material);
    material.Diffuse = {1.0f, 0.5f, 0.25f, 1.0f};
    material.Ambient = {1, 1, 1, 1};
    // Material ambient 1 times global ambient 0.25 adds 0.25 to each channel: red 1 + 0.25 clamps
    // to FF, green 0.75 gives BF, and blue 0.5 gives 7F.
    states_.setCurrentMaterial(material, 1);
    states_.setGlobalAmbient({0.25f, 0.25f, 0.25f, 1.0f});
    drawFacingSquare(true);
    // diffuse x (N.L = 1) + ambient 0.25
    EXPECT_TRUE(near(centre(), 0xFFFFBF7F));

    // The light stack switches it off at the end of the callback; then only ambient remains.
    states_.unwind();
    // Sets a new mark so TearDown still has one to unwind. The stage setup and ambient are applied
    // again because the unwind restored them. With no light, 0.25 of 255 shows as 40 on every
    // channel.
    states_.mark();
    diffuseOnly(states_);
    states_.setGlobalAmbient({0.25f, 0.25f, 0.25f, 1.0f});
    drawFacingSquare(true);
    EXPECT_TRUE(near(centre(), 0xFF404040));
}

// With lighting off, fog acts on the vertex colour directly. Linear fog keeps (end - 5) / (end -
// start) of the vertex colour: (8 - 5) / 6 = 0.5 of black plus 0.5 of white gives 80.
TEST_F(RenderPixelTest, LinearFogHalfwayBetweenStartAndEnd) {
    states_.clearAllBuffers({0, 0, 0, 1});
    diffuseOnly(states_);
    device_->SetRenderState(D3DRS_LIGHTING, FALSE);
    // The square is 5 units in front of the eye: halfway from 2 to 8.
    states_.enableFog({1.0f, 1.0f, 1.0f, 1.0f}, 2.0f, 8.0f);
    drawFacingSquare(false, 0xFF000000);
    EXPECT_TRUE(near(centre(), 0xFF808080));
    // A quarter of the way from 4 to 8.
    states_.enableFog({0.0f, 1.0f, 0.0f, 1.0f}, 4.0f, 8.0f);
    // Three quarters of the red vertex colour remain, from (8 - 5) / 4, and a quarter of the green
    // fog is added: BF, 40, 00.
    drawFacingSquare(false, 0xFFFF0000);
    EXPECT_TRUE(near(centre(), 0xFFBF4000));
    states_.disableFog();
    drawFacingSquare(false, 0xFFFF0000);
    EXPECT_TRUE(near(centre(), 0xFFFF0000));
}

TEST_F(RenderPixelTest, BlendPresetsMixWithTheTarget) {
    // preset holds any callable that takes RenderStates, so member function pointers and lambdas
    // with arguments can share one table.
    struct Case {
        const char* name;
        std::function<void(RenderStates&)> preset;
        uint32_t expected;
    };
    // Grey 0x80 drawn over 0x3F7FBF.
    const Case cases[] = {
        {"blend 0.5", [](RenderStates& s) { s.blendOpBlend(0.5f); },
         0xFF5F80A0},                                                     // 127/255 of the source
        {"additive", &RenderStates::blendOpAdditiveBlending, 0xFFBFFFFF}, // saturating sum
        {"colour burn", &RenderStates::blendOpColorBurn, 0xFF204060},     // target x source
        {"null", &RenderStates::blendOpNull, 0xFF808080},                 // no blending
        {"alpha decal", [](RenderStates& s) { s.blendOpAlphaDecal(0.0f); },
         0xFF808080}, // source alpha is 1
    };
    // For blend 0.5 the factor alpha is 127, so red is (128 * 127 + 63 * 128) / 255 = 95, shown as
    // 5F.
    for (const Case& c : cases) {
        // Each case has its own mark and unwind, so no preset's states carry into the next case.
        states_.mark();
        states_.clearAllBuffers({0.25f, 0.5f, 0.75f, 0.0f}); // 0x3F7FBF
        device_->SetRenderState(D3DRS_LIGHTING, FALSE);
        diffuseOnly(states_);
        c.preset(states_);
        screenQuad(0xFF808080);
        EXPECT_TRUE(near(centre(), c.expected)) << c.name;
        states_.unwind();
    }
}

} // namespace
