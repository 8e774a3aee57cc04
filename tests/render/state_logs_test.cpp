// The state logs and presets against the recording device: exact call sequences, and unwinding
// back to the device state of the mark.
#include "render/device_state.h"
#include "render/lights.h"
#include "render/presets.h"
#include "render_test_support.h"

#include <gmock/gmock.h>

#include <cctype>
#include <cmath>
#include <functional>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

using StateLogTest = RecordingFixture;

TEST_F(StateLogTest, UnwindUndoesEveryChangeInReverseOrder) {
    device_->SetRenderState(D3DRS_TEXTUREFACTOR, 0x12345678);
    initRenderStateStacks();
    base_->clearCalls();

    renderStateMark();
    loggedSetRenderState(D3DRS_TEXTUREFACTOR, 1);
    loggedSetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    loggedSetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    loggedSetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    takeCalls();
    renderStateUnwind();
    EXPECT_THAT(takeCalls(), ElementsAre("SetRenderState(D3DRS_ALPHABLENDENABLE,0)",
                                         "SetRenderState(D3DRS_ALPHABLENDENABLE,1)",
                                         "SetRenderState(D3DRS_ALPHABLENDENABLE,0)",
                                         "SetRenderState(D3DRS_TEXTUREFACTOR,305419896)",
                                         "LightEnable(0,0)", "LightEnable(1,0)", "LightEnable(2,0)",
                                         "LightEnable(3,0)", "LightEnable(4,0)", "LightEnable(5,0)",
                                         "LightEnable(6,0)", "LightEnable(7,0)"));
    EXPECT_EQ(renderState(D3DRS_TEXTUREFACTOR), 0x12345678u);
}

TEST_F(StateLogTest, NestedMarksRestoreTheValueOfTheirOwnMark) {
    markRenderStateLog();
    loggedSetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    markRenderStateLog();
    loggedSetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    loggedSetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    unwindRenderStateLog();
    EXPECT_EQ(renderState(D3DRS_CULLMODE), DWORD{D3DCULL_NONE});
    EXPECT_EQ(loggedRenderState(D3DRS_CULLMODE), DWORD{D3DCULL_NONE});
    unwindRenderStateLog();
    EXPECT_EQ(renderState(D3DRS_CULLMODE), DWORD{D3DCULL_CCW});
}

TEST_F(StateLogTest, PushAndPopWithoutChangesMakeNoDeviceCall) {
    markRenderStateLog();
    markRenderStateLog();
    unwindRenderStateLog();
    markTextureStageLog(1);
    unwindTextureStageLog(1);
    unwindRenderStateLog();
    EXPECT_THAT(takeCalls(), IsEmpty());
}

TEST_F(StateLogTest, PopWithoutPushConsumesTheCallbacksMark) {
    markRenderStateLog(); // the frame's mark
    loggedSetRenderState(D3DRS_ZENABLE, FALSE);
    markRenderStateLog(); // the callback's mark
    loggedSetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    unwindRenderStateLog(); // the script's unmatched pop
    EXPECT_EQ(renderState(D3DRS_ZWRITEENABLE), DWORD{TRUE});
    EXPECT_EQ(renderState(D3DRS_ZENABLE), DWORD{FALSE});
    unwindRenderStateLog(); // the timeline's unwind now reaches the frame's mark
    EXPECT_EQ(renderState(D3DRS_ZENABLE), DWORD{D3DZB_TRUE});
}

TEST_F(StateLogTest, SurplusUnwindsAndBadStagesAreIgnored) {
    for (int i = 0; i < 20; ++i)
        renderStateUnwind();
    takeCalls();
    loggedSetTextureStageState(4, D3DTSS_COLOROP, D3DTOP_DISABLE);
    loggedSetTextureStageState(-1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    markTextureStageLog(7);
    unwindTextureStageLog(7);
    loggedLightEnable(8, true);
    loggedLightEnable(-1, true);
    textureOpCustomColorStage(4, D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTA_CURRENT);
    textureOpCustomAlphaStage(-1, D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_CURRENT);
    enableTextureMatrix(4, 1);
    EXPECT_THAT(takeCalls(), IsEmpty());
    // The logs still work after running dry.
    initRenderStateStacks();
    renderStateMark();
    drawOpNoCull();
    renderStateUnwind();
    EXPECT_EQ(renderState(D3DRS_CULLMODE), DWORD{D3DCULL_CCW});
}

TEST_F(StateLogTest, InitialiseCapturesTheDeviceAndSwitchesLightsOff) {
    device_->SetTextureStageState(2, D3DTSS_COLORARG1, D3DTA_TFACTOR);
    device_->SetRenderState(D3DRS_FOGCOLOR, 0xFF00FF00);
    device_->LightEnable(3, TRUE);
    initRenderStateStacks();
    EXPECT_EQ(loggedTextureStageState(2, D3DTSS_COLORARG1), D3DTA_TFACTOR);
    EXPECT_EQ(loggedRenderState(D3DRS_FOGCOLOR), 0xFF00FF00u);
    EXPECT_EQ(loggedRenderState(D3DRS_ZENABLE), DWORD{D3DZB_TRUE});
    EXPECT_FALSE(lightEnabled(3));
    EXPECT_EQ(enabledLightBits(), 0);
}

TEST_F(StateLogTest, LightsEnabledInACallbackEndWithIt) {
    renderStateMark(); // the frame
    renderStateMark(); // begin()
    enableLight(1, 1);
    EXPECT_TRUE(lightEnabled(1));
    EXPECT_EQ(renderState(D3DRS_LIGHTING), DWORD{TRUE});
    renderStateUnwind();
    EXPECT_FALSE(lightEnabled(1));

    enableLight(2, 1); // render(): inside the frame's mark only
    EXPECT_TRUE(lightEnabled(2));
    EXPECT_EQ(enabledLightBits(), 1 << 2);
    renderStateUnwind(); // the frame ends
    EXPECT_FALSE(lightEnabled(2));
    EXPECT_EQ(enabledLightBits(), 0);
}

TEST_F(StateLogTest, WireframeOutlivesTheCallbackButCullingDoesNot) {
    renderStateMark();
    drawOpSetWireframe(1);
    drawOpNoCull();
    drawOpClipPlane(1, 0, 0.0f, 1.0f, 0.0f, -2.0f);
    renderStateUnwind();
    EXPECT_EQ(renderState(D3DRS_FILLMODE), DWORD{D3DFILL_WIREFRAME});
    EXPECT_EQ(renderState(D3DRS_SLOPESCALEDEPTHBIAS), floatBits(-0.6f));
    EXPECT_EQ(renderState(D3DRS_CLIPPLANEENABLE), D3DCLIPPLANE0);
    EXPECT_EQ(renderState(D3DRS_CULLMODE), DWORD{D3DCULL_CCW});
    float plane[4] = {};
    device_->GetClipPlane(0, plane);
    EXPECT_EQ(plane[3], -2.0f);
    drawOpSetWireframe(0);
    drawOpClipPlane(0, 1, 1, 1, 1, 1);
    EXPECT_EQ(renderState(D3DRS_FILLMODE), DWORD{D3DFILL_SOLID});
    EXPECT_EQ(renderState(D3DRS_SLOPESCALEDEPTHBIAS), 0u);
    EXPECT_EQ(renderState(D3DRS_CLIPPLANEENABLE), 0u);
}

struct PresetCase {
    const char* name;
    std::function<void()> apply;
    std::vector<std::string> calls;
};

void PrintTo(const PresetCase& c, std::ostream* out) {
    *out << c.name;
}

std::string rs(const std::string& s, unsigned v) {
    return "SetRenderState(" + s + "," + std::to_string(v) + ")";
}
std::string tss(int k, const std::string& s, unsigned v) {
    return "SetTextureStageState(" + std::to_string(k) + "," + s + "," + std::to_string(v) + ")";
}

const std::vector<PresetCase>& presetCases() {
    static const std::vector<PresetCase> cases = {
        {"textureOp_null",
         textureOpNull,
         {tss(0, "D3DTSS_COLOROP", 2), tss(0, "D3DTSS_COLORARG1", 2), tss(0, "D3DTSS_ALPHAOP", 2),
          tss(0, "D3DTSS_ALPHAARG1", 2), tss(0, "D3DTSS_RESULTARG", 1)}},
        {"textureOp_stdLighting",
         textureOpStdLighting,
         {tss(0, "D3DTSS_COLOROP", 4), tss(0, "D3DTSS_COLORARG1", 2), tss(0, "D3DTSS_COLORARG2", 0),
          tss(0, "D3DTSS_ALPHAOP", 2), tss(0, "D3DTSS_ALPHAARG1", 2), tss(0, "D3DTSS_RESULTARG", 1),
          rs("D3DRS_NORMALIZENORMALS", 1)}},
        {"textureOp_modulate 2x",
         [] { textureOpModulate(2, 1.0f); },
         {tss(0, "D3DTSS_COLOROP", 5), tss(0, "D3DTSS_COLORARG1", 2), tss(0, "D3DTSS_COLORARG2", 3),
          rs("D3DRS_ALPHABLENDENABLE", 1), rs("D3DRS_SRCBLEND", 5), rs("D3DRS_DESTBLEND", 6),
          rs("D3DRS_TEXTUREFACTOR", 0xFFFFFFFFu)}},
        {"textureOp_modulate 4x",
         [] { textureOpModulate(3, 0.5f); },
         {tss(0, "D3DTSS_COLOROP", 6), tss(0, "D3DTSS_COLORARG1", 2), tss(0, "D3DTSS_COLORARG2", 3),
          rs("D3DRS_ALPHABLENDENABLE", 1), rs("D3DRS_SRCBLEND", 5), rs("D3DRS_DESTBLEND", 6),
          rs("D3DRS_TEXTUREFACTOR", 0x7F7F7F7Fu)}},
        {"textureOp_modulate",
         [] { textureOpModulate(7, 0.0f); },
         {tss(0, "D3DTSS_COLOROP", 4), tss(0, "D3DTSS_COLORARG1", 2), tss(0, "D3DTSS_COLORARG2", 3),
          rs("D3DRS_ALPHABLENDENABLE", 1), rs("D3DRS_SRCBLEND", 5), rs("D3DRS_DESTBLEND", 6),
          rs("D3DRS_TEXTUREFACTOR", 0)}},
        {"textureOp_customColorStage",
         [] { textureOpCustomColorStage(2, D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTA_TEMP); },
         {tss(2, "D3DTSS_COLOROP", 7), tss(2, "D3DTSS_COLORARG1", 2), tss(2, "D3DTSS_COLORARG2", 1),
          tss(2, "D3DTSS_RESULTARG", 5), tss(2, "D3DTSS_TEXCOORDINDEX", 0),
          tss(0, "D3DTSS_ALPHAOP", 2), tss(0, "D3DTSS_ALPHAARG1", 2), tss(1, "D3DTSS_ALPHAOP", 1),
          tss(2, "D3DTSS_COLOROP", 1), tss(2, "D3DTSS_ALPHAOP", 1)}},
        {"textureOp_customAlphaStage",
         [] { textureOpCustomAlphaStage(3, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE); },
         {tss(3, "D3DTSS_ALPHAOP", 4), tss(3, "D3DTSS_ALPHAARG1", 2),
          tss(3, "D3DTSS_ALPHAARG2", 0)}},
        {"blendOp_colorBurn",
         blendOpColorBurn,
         {rs("D3DRS_SRCBLEND", 1), rs("D3DRS_DESTBLEND", 3), rs("D3DRS_ALPHABLENDENABLE", 1)}},
        {"blendOp_2stageModulateAlpha",
         blendOp2StageModulateAlpha,
         {tss(0, "D3DTSS_COLOROP", 2), tss(0, "D3DTSS_COLORARG1", 2), tss(0, "D3DTSS_ALPHAOP", 2),
          tss(0, "D3DTSS_ALPHAARG1", 2), tss(0, "D3DTSS_RESULTARG", 5), tss(1, "D3DTSS_COLOROP", 3),
          tss(1, "D3DTSS_COLORARG2", 5), tss(1, "D3DTSS_ALPHAOP", 2), tss(1, "D3DTSS_ALPHAARG1", 2),
          tss(1, "D3DTSS_RESULTARG", 1), rs("D3DRS_ALPHABLENDENABLE", 1), rs("D3DRS_SRCBLEND", 5),
          rs("D3DRS_DESTBLEND", 6), tss(0, "D3DTSS_TEXCOORDINDEX", 0),
          tss(1, "D3DTSS_TEXCOORDINDEX", 0)}},
        {"blendOp_null",
         blendOpNull,
         {rs("D3DRS_SRCBLEND", 2), rs("D3DRS_DESTBLEND", 2), rs("D3DRS_ALPHABLENDENABLE", 0),
          tss(0, "D3DTSS_ALPHAOP", 2), tss(0, "D3DTSS_ALPHAARG1", 2),
          tss(0, "D3DTSS_RESULTARG", 1)}},
        {"blendOp_additiveBlending",
         blendOpAdditiveBlending,
         {rs("D3DRS_SRCBLEND", 2), rs("D3DRS_DESTBLEND", 2), rs("D3DRS_ALPHABLENDENABLE", 1)}},
        {"blendOp_additiveBlendingNoSaturate",
         blendOpAdditiveBlendingNoSaturate,
         {rs("D3DRS_SRCBLEND", 10), rs("D3DRS_DESTBLEND", 2), rs("D3DRS_ALPHABLENDENABLE", 1)}},
        {"blendOp_additiveBlendingFactor",
         [] { blendOpAdditiveBlendingFactor(1.0f); },
         {rs("D3DRS_SRCBLEND", 5), rs("D3DRS_DESTBLEND", 2), rs("D3DRS_ALPHABLENDENABLE", 1),
          rs("D3DRS_TEXTUREFACTOR", 0xFF000000u), tss(0, "D3DTSS_COLOROP", 2),
          tss(0, "D3DTSS_COLORARG1", 2), tss(0, "D3DTSS_ALPHAOP", 2), tss(0, "D3DTSS_ALPHAARG1", 3),
          tss(0, "D3DTSS_RESULTARG", 1)}},
        {"blendOp_blend",
         [] { blendOpBlend(0.5f); },
         {rs("D3DRS_ALPHABLENDENABLE", 1), rs("D3DRS_SRCBLEND", 5), rs("D3DRS_DESTBLEND", 6),
          rs("D3DRS_TEXTUREFACTOR", 0x7F000000u), tss(0, "D3DTSS_ALPHAOP", 2),
          tss(0, "D3DTSS_ALPHAARG1", 3), tss(0, "D3DTSS_RESULTARG", 1)}},
        {"blendOp_alphaDecal",
         [] { blendOpAlphaDecal(0.25f); },
         {rs("D3DRS_SRCBLEND", 5), rs("D3DRS_DESTBLEND", 6), rs("D3DRS_ALPHABLENDENABLE", 1)}},
        {"blendOp_writeAlphaValue",
         [] { blendOpWriteAlphaValue(0.25f); },
         {rs("D3DRS_TEXTUREFACTOR", 0x3F000000u), tss(0, "D3DTSS_ALPHAOP", 2),
          tss(0, "D3DTSS_ALPHAARG1", 3)}},
        {"blendOp_decalTargetAlpha",
         blendOpDecalTargetAlpha,
         {rs("D3DRS_SRCBLEND", 7), rs("D3DRS_DESTBLEND", 8), rs("D3DRS_ALPHABLENDENABLE", 1)}},
        {"blendOp_decalNoTargetAlpha",
         blendOpDecalNoTargetAlpha,
         {rs("D3DRS_SRCBLEND", 8), rs("D3DRS_DESTBLEND", 7), rs("D3DRS_ALPHABLENDENABLE", 1)}},
        {"drawOp_enableZ", [] { drawOpEnableZ(5); }, {rs("D3DRS_ZENABLE", 1)}},
        {"drawOp_enableZwrite", [] { drawOpEnableZWrite(0); }, {rs("D3DRS_ZWRITEENABLE", 0)}},
        {"drawOp_CCWCull", drawOpCCWCull, {rs("D3DRS_CULLMODE", 3)}},
        {"drawOp_CWCull", drawOpCWCull, {rs("D3DRS_CULLMODE", 2)}},
        {"drawOp_noCull", drawOpNoCull, {rs("D3DRS_CULLMODE", 1)}},
        {"enableTextureMatrix",
         [] { enableTextureMatrix(1, 1); },
         {tss(1, "D3DTSS_TEXTURETRANSFORMFLAGS", 3)}},
    };
    return cases;
}

class PresetTest : public RecordingFixture, public ::testing::WithParamInterface<PresetCase> {};

TEST_P(PresetTest, SetsItsStatesInOrderAndUnwindsToTheMark) {
    const PresetCase& preset = GetParam();
    // A distinct starting point, so that unwinding has something to restore.
    device_->SetRenderState(D3DRS_TEXTUREFACTOR, 0xA1B2C3D4);
    device_->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_SPECULAR);
    initRenderStateStacks();
    const tavik::gfx::DeviceState before = base_->state();
    renderStateMark();
    takeCalls();

    preset.apply();
    EXPECT_EQ(takeCalls(), preset.calls);

    renderStateUnwind();
    const std::vector<std::string> undo = takeCalls();
    // One device call per logged change, then the eight lights of the light stack.
    EXPECT_EQ(undo.size(), preset.calls.size() + 8);
    EXPECT_EQ(base_->state().renderStates, before.renderStates);
    EXPECT_EQ(base_->state().stageStates, before.stageStates);
}

INSTANTIATE_TEST_SUITE_P(Presets, PresetTest, ::testing::ValuesIn(presetCases()),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

TEST_F(StateLogTest, CustomColorStageOnStageTwoEndsDisabled) {
    textureOpCustomColorStage(2, D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTA_CURRENT);
    EXPECT_EQ(stageState(2, D3DTSS_COLOROP), DWORD{D3DTOP_DISABLE});
}

TEST_F(StateLogTest, FactorAlphaUsesTheLowByteOfTheTruncatedProduct) {
    blendOpBlend(1.5f); // trunc(382.5) = 382 = 0x17E
    EXPECT_EQ(renderState(D3DRS_TEXTUREFACTOR), 0x7E000000u);
    blendOpBlend(-0.5f); // trunc(-127.5) = -127, low byte 0x81
    EXPECT_EQ(renderState(D3DRS_TEXTUREFACTOR), 0x81000000u);
    textureOpModulate(1, std::nanf(""));
    EXPECT_EQ(renderState(D3DRS_TEXTUREFACTOR), 0u);
}

} // namespace
