// The state logs and presets against the recording device: exact call sequences, and unwinding
// back to the device state of the mark.
#include "render_test_support.h"

#include <gmock/gmock.h>

#include <cctype>
#include <cmath>
#include <functional>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

using StateLogTest = RecordingFixture;

// The texture factor set before initStacks becomes the value captured for it, and the calls made
// so far are thrown away.
TEST_F(StateLogTest, UnwindUndoesEveryChangeInReverseOrder) {
    device_->SetRenderState(D3DRS_TEXTUREFACTOR, 0x12345678);
    states_.initStacks();
    base_->clearCalls();

    states_.mark();
    states_.loggedSetRenderState(D3DRS_TEXTUREFACTOR, 1);
    states_.loggedSetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    states_.loggedSetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    states_.loggedSetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    // Throws away the calls made by the logged sets, so only the undo calls remain.
    takeCalls();
    states_.unwind();
    // Each logged change is undone by its own call, newest first, even when the same state
    // repeats. The three blend-enable changes are reversed one by one, then the factor returns to
    // 305419896, which is 0x12345678, and lights 0 to 7 are switched off.
    EXPECT_THAT(takeCalls(), ElementsAre("SetRenderState(D3DRS_ALPHABLENDENABLE,0)",
                                         "SetRenderState(D3DRS_ALPHABLENDENABLE,1)",
                                         "SetRenderState(D3DRS_ALPHABLENDENABLE,0)",
                                         "SetRenderState(D3DRS_TEXTUREFACTOR,305419896)",
                                         "LightEnable(0,0)", "LightEnable(1,0)", "LightEnable(2,0)",
                                         "LightEnable(3,0)", "LightEnable(4,0)", "LightEnable(5,0)",
                                         "LightEnable(6,0)", "LightEnable(7,0)"));
    EXPECT_EQ(renderState(D3DRS_TEXTUREFACTOR), 0x12345678u);
}

// Each markRenderStateLog starts a level, and unwindRenderStateLog undoes only the changes made
// since the newest one.
TEST_F(StateLogTest, NestedMarksRestoreTheValueOfTheirOwnMark) {
    states_.markRenderStateLog();
    states_.loggedSetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    states_.markRenderStateLog();
    states_.loggedSetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    states_.loggedSetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    states_.unwindRenderStateLog();
    // The inner unwind returns to NONE, the value at the inner mark, on the device and in the
    // logged copy alike.
    EXPECT_EQ(renderState(D3DRS_CULLMODE), DWORD{D3DCULL_NONE});
    EXPECT_EQ(states_.loggedRenderState(D3DRS_CULLMODE), DWORD{D3DCULL_NONE});
    states_.unwindRenderStateLog();
    // The outer unwind reaches CCW, the value initStacks captured in SetUp.
    EXPECT_EQ(renderState(D3DRS_CULLMODE), DWORD{D3DCULL_CCW});
}

TEST_F(StateLogTest, PushAndPopWithoutChangesMakeNoDeviceCall) {
    states_.markRenderStateLog();
    states_.markRenderStateLog();
    states_.unwindRenderStateLog();
    states_.markTextureStageLog(1);
    states_.unwindTextureStageLog(1);
    states_.unwindRenderStateLog();
    // Levels with no changes in them lead to no device calls at all.
    EXPECT_THAT(takeCalls(), IsEmpty());
}

// Models a script that pops without pushing: its pop uses up the callback's mark, so only the
// changes since that mark are undone.
TEST_F(StateLogTest, PopWithoutPushConsumesTheCallbacksMark) {
    states_.markRenderStateLog(); // the frame's mark
    states_.loggedSetRenderState(D3DRS_ZENABLE, FALSE);
    states_.markRenderStateLog(); // the callback's mark
    states_.loggedSetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    states_.unwindRenderStateLog(); // the script's unmatched pop
    EXPECT_EQ(renderState(D3DRS_ZWRITEENABLE), DWORD{TRUE});
    EXPECT_EQ(renderState(D3DRS_ZENABLE), DWORD{FALSE});
    states_.unwindRenderStateLog(); // the timeline's unwind now reaches the frame's mark
    EXPECT_EQ(renderState(D3DRS_ZENABLE), DWORD{D3DZB_TRUE});
}

// Twenty unwinds with no marks are surplus, and the takeCalls below throws away whatever they
// issued.
TEST_F(StateLogTest, SurplusUnwindsAndBadStagesAreIgnored) {
    for (int i = 0; i < 20; ++i)
        states_.unwind();
    takeCalls();
    // The presets use stages 0 to 3 and the light stack uses lights 0 to 7. Each call here lies
    // outside those ranges and is expected to make no device call.
    states_.loggedSetTextureStageState(4, D3DTSS_COLOROP, D3DTOP_DISABLE);
    states_.loggedSetTextureStageState(-1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    states_.markTextureStageLog(7);
    states_.unwindTextureStageLog(7);
    states_.loggedLightEnable(8, true);
    states_.loggedLightEnable(-1, true);
    states_.textureOpCustomColorStage(4, D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTA_CURRENT);
    states_.textureOpCustomAlphaStage(-1, D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_CURRENT);
    states_.enableTextureMatrix(4, 1);
    EXPECT_THAT(takeCalls(), IsEmpty());
    // The logs still work after running dry.
    states_.initStacks();
    states_.mark();
    states_.drawOpNoCull();
    states_.unwind();
    EXPECT_EQ(renderState(D3DRS_CULLMODE), DWORD{D3DCULL_CCW});
}

// States set directly on the device before initStacks become the logged values. Any light left on,
// here light 3, is switched off, and enabledLightBits keeps no bit for it.
TEST_F(StateLogTest, InitialiseCapturesTheDeviceAndSwitchesLightsOff) {
    device_->SetTextureStageState(2, D3DTSS_COLORARG1, D3DTA_TFACTOR);
    device_->SetRenderState(D3DRS_FOGCOLOR, 0xFF00FF00);
    device_->LightEnable(3, TRUE);
    states_.initStacks();
    EXPECT_EQ(states_.loggedTextureStageState(2, D3DTSS_COLORARG1), D3DTA_TFACTOR);
    EXPECT_EQ(states_.loggedRenderState(D3DRS_FOGCOLOR), 0xFF00FF00u);
    EXPECT_EQ(states_.loggedRenderState(D3DRS_ZENABLE), DWORD{D3DZB_TRUE});
    EXPECT_FALSE(lightEnabled(3));
    EXPECT_EQ(states_.enabledLightBits(), 0);
}

// enableLight also turns D3DRS_LIGHTING on, and a light enabled after the inner mark goes off when
// that mark is unwound.
TEST_F(StateLogTest, LightsEnabledInACallbackEndWithIt) {
    states_.mark(); // the frame
    states_.mark(); // begin()
    states_.enableLight(1, 1);
    EXPECT_TRUE(lightEnabled(1));
    EXPECT_EQ(renderState(D3DRS_LIGHTING), DWORD{TRUE});
    states_.unwind();
    EXPECT_FALSE(lightEnabled(1));

    states_.enableLight(2, 1); // render(): inside the frame's mark only
    EXPECT_TRUE(lightEnabled(2));
    // Light 2 sets bit 2: 1 << 2 = 4.
    EXPECT_EQ(states_.enabledLightBits(), 1 << 2);
    states_.unwind(); // the frame ends
    EXPECT_FALSE(lightEnabled(2));
    EXPECT_EQ(states_.enabledLightBits(), 0);
}

// Fill mode, the -0.6 slope-scaled depth bias that comes with wireframe, and the clip plane all
// survive the unwind, while culling returns to CCW. The first clip plane argument switches it and
// the second picks plane 0, as the read-back D3DCLIPPLANE0 and plane[3] show.
TEST_F(StateLogTest, WireframeOutlivesTheCallbackButCullingDoesNot) {
    states_.mark();
    states_.drawOpSetWireframe(1);
    states_.drawOpNoCull();
    states_.drawOpClipPlane(1, 0, 0.0f, 1.0f, 0.0f, -2.0f);
    states_.unwind();
    EXPECT_EQ(renderState(D3DRS_FILLMODE), DWORD{D3DFILL_WIREFRAME});
    EXPECT_EQ(renderState(D3DRS_SLOPESCALEDEPTHBIAS), floatBits(-0.6f));
    EXPECT_EQ(renderState(D3DRS_CLIPPLANEENABLE), D3DCLIPPLANE0);
    EXPECT_EQ(renderState(D3DRS_CULLMODE), DWORD{D3DCULL_CCW});
    float plane[4] = {};
    device_->GetClipPlane(0, plane);
    EXPECT_EQ(plane[3], -2.0f);
    // Switching both off is expected to zero the bias and the whole clip mask, even though the
    // second call names plane 1.
    states_.drawOpSetWireframe(0);
    states_.drawOpClipPlane(0, 1, 1, 1, 1, 1);
    EXPECT_EQ(renderState(D3DRS_FILLMODE), DWORD{D3DFILL_SOLID});
    EXPECT_EQ(renderState(D3DRS_SLOPESCALEDEPTHBIAS), 0u);
    EXPECT_EQ(renderState(D3DRS_CLIPPLANEENABLE), 0u);
}

// name labels the test, apply is any callable on RenderStates, and calls is the exact recorded
// sequence apply must produce.
struct PresetCase {
    const char* name;
    std::function<void(RenderStates&)> apply;
    std::vector<std::string> calls;
};

// Lets gtest print a failing parameter by its name instead of its raw bytes.
void PrintTo(const PresetCase& c, std::ostream* out) {
    *out << c.name;
}

// Builds one recorded call with the value in decimal, since the table gives enum values as
// numbers; tss(0, "D3DTSS_COLOROP", 2) gives "SetTextureStageState(0,D3DTSS_COLOROP,2)".
std::string rs(const std::string& s, unsigned v) {
    return "SetRenderState(" + s + "," + std::to_string(v) + ")";
}
std::string tss(int k, const std::string& s, unsigned v) {
    return "SetTextureStageState(" + std::to_string(k) + "," + s + "," + std::to_string(v) + ")";
}

const std::vector<PresetCase>& presetCases() {
    // Built once on first use, so the reference passed to ValuesIn stays valid. In the modulate
    // rows, a factor of 1.0 gives 0xFFFFFFFF, 0.5 gives 0x7F in every byte from trunc(127.5), and
    // 0.0 gives 0. Modes 2 and 3 are expected to pick ops 5 and 6, and mode 7 op 4.
    static const std::vector<PresetCase> cases = {
        {"textureOp_null",
         &RenderStates::textureOpNull,
         {tss(0, "D3DTSS_COLOROP", 2), tss(0, "D3DTSS_COLORARG1", 2), tss(0, "D3DTSS_ALPHAOP", 2),
          tss(0, "D3DTSS_ALPHAARG1", 2), tss(0, "D3DTSS_RESULTARG", 1)}},
        {"textureOp_stdLighting",
         &RenderStates::textureOpStdLighting,
         {tss(0, "D3DTSS_COLOROP", 4), tss(0, "D3DTSS_COLORARG1", 2), tss(0, "D3DTSS_COLORARG2", 0),
          tss(0, "D3DTSS_ALPHAOP", 2), tss(0, "D3DTSS_ALPHAARG1", 2), tss(0, "D3DTSS_RESULTARG", 1),
          rs("D3DRS_NORMALIZENORMALS", 1)}},
        {"textureOp_modulate 2x",
         [](RenderStates& s) { s.textureOpModulate(2, 1.0f); },
         {tss(0, "D3DTSS_COLOROP", 5), tss(0, "D3DTSS_COLORARG1", 2), tss(0, "D3DTSS_COLORARG2", 3),
          rs("D3DRS_ALPHABLENDENABLE", 1), rs("D3DRS_SRCBLEND", 5), rs("D3DRS_DESTBLEND", 6),
          rs("D3DRS_TEXTUREFACTOR", 0xFFFFFFFFu)}},
        {"textureOp_modulate 4x",
         [](RenderStates& s) { s.textureOpModulate(3, 0.5f); },
         {tss(0, "D3DTSS_COLOROP", 6), tss(0, "D3DTSS_COLORARG1", 2), tss(0, "D3DTSS_COLORARG2", 3),
          rs("D3DRS_ALPHABLENDENABLE", 1), rs("D3DRS_SRCBLEND", 5), rs("D3DRS_DESTBLEND", 6),
          rs("D3DRS_TEXTUREFACTOR", 0x7F7F7F7Fu)}},
        {"textureOp_modulate",
         [](RenderStates& s) { s.textureOpModulate(7, 0.0f); },
         {tss(0, "D3DTSS_COLOROP", 4), tss(0, "D3DTSS_COLORARG1", 2), tss(0, "D3DTSS_COLORARG2", 3),
          rs("D3DRS_ALPHABLENDENABLE", 1), rs("D3DRS_SRCBLEND", 5), rs("D3DRS_DESTBLEND", 6),
          rs("D3DRS_TEXTUREFACTOR", 0)}},
        {"textureOp_customColorStage",
         [](RenderStates& s) {
             // Besides its own four states and texture coordinate index 0, this preset is expected
             // to set stage 0 alpha to select the texture and to disable stage 1 alpha. Its last
             // calls set the stage 2 colour and alpha ops to 1, disabled.
             s.textureOpCustomColorStage(2, D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTA_TEMP);
         },
         {tss(2, "D3DTSS_COLOROP", 7), tss(2, "D3DTSS_COLORARG1", 2), tss(2, "D3DTSS_COLORARG2", 1),
          tss(2, "D3DTSS_RESULTARG", 5), tss(2, "D3DTSS_TEXCOORDINDEX", 0),
          tss(0, "D3DTSS_ALPHAOP", 2), tss(0, "D3DTSS_ALPHAARG1", 2), tss(1, "D3DTSS_ALPHAOP", 1),
          tss(2, "D3DTSS_COLOROP", 1), tss(2, "D3DTSS_ALPHAOP", 1)}},
        {"textureOp_customAlphaStage",
         [](RenderStates& s) {
             // Only the three alpha states of stage 3 are expected, and D3DTA_DIFFUSE shows as 0.
             s.textureOpCustomAlphaStage(3, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE);
         },
         {tss(3, "D3DTSS_ALPHAOP", 4), tss(3, "D3DTSS_ALPHAARG1", 2),
          tss(3, "D3DTSS_ALPHAARG2", 0)}},
        {"blendOp_colorBurn",
         &RenderStates::blendOpColorBurn,
         {rs("D3DRS_SRCBLEND", 1), rs("D3DRS_DESTBLEND", 3), rs("D3DRS_ALPHABLENDENABLE", 1)}},
        {"blendOp_2stageModulateAlpha",
         &RenderStates::blendOp2StageModulateAlpha,
         {tss(0, "D3DTSS_COLOROP", 2), tss(0, "D3DTSS_COLORARG1", 2), tss(0, "D3DTSS_ALPHAOP", 2),
          tss(0, "D3DTSS_ALPHAARG1", 2), tss(0, "D3DTSS_RESULTARG", 5), tss(1, "D3DTSS_COLOROP", 3),
          tss(1, "D3DTSS_COLORARG2", 5), tss(1, "D3DTSS_ALPHAOP", 2), tss(1, "D3DTSS_ALPHAARG1", 2),
          tss(1, "D3DTSS_RESULTARG", 1), rs("D3DRS_ALPHABLENDENABLE", 1), rs("D3DRS_SRCBLEND", 5),
          rs("D3DRS_DESTBLEND", 6), tss(0, "D3DTSS_TEXCOORDINDEX", 0),
          tss(1, "D3DTSS_TEXCOORDINDEX", 0)}},
        {"blendOp_null",
         &RenderStates::blendOpNull,
         {rs("D3DRS_SRCBLEND", 2), rs("D3DRS_DESTBLEND", 2), rs("D3DRS_ALPHABLENDENABLE", 0),
          tss(0, "D3DTSS_ALPHAOP", 2), tss(0, "D3DTSS_ALPHAARG1", 2),
          tss(0, "D3DTSS_RESULTARG", 1)}},
        {"blendOp_additiveBlending",
         &RenderStates::blendOpAdditiveBlending,
         {rs("D3DRS_SRCBLEND", 2), rs("D3DRS_DESTBLEND", 2), rs("D3DRS_ALPHABLENDENABLE", 1)}},
        {"blendOp_additiveBlendingNoSaturate",
         &RenderStates::blendOpAdditiveBlendingNoSaturate,
         {rs("D3DRS_SRCBLEND", 10), rs("D3DRS_DESTBLEND", 2), rs("D3DRS_ALPHABLENDENABLE", 1)}},
        {"blendOp_additiveBlendingFactor",
         [](RenderStates& s) { s.blendOpAdditiveBlendingFactor(1.0f); },
         {rs("D3DRS_SRCBLEND", 5), rs("D3DRS_DESTBLEND", 2), rs("D3DRS_ALPHABLENDENABLE", 1),
          rs("D3DRS_TEXTUREFACTOR", 0xFF000000u), tss(0, "D3DTSS_COLOROP", 2),
          tss(0, "D3DTSS_COLORARG1", 2), tss(0, "D3DTSS_ALPHAOP", 2), tss(0, "D3DTSS_ALPHAARG1", 3),
          tss(0, "D3DTSS_RESULTARG", 1)}},
        {"blendOp_blend",
         [](RenderStates& s) { s.blendOpBlend(0.5f); },
         {rs("D3DRS_ALPHABLENDENABLE", 1), rs("D3DRS_SRCBLEND", 5), rs("D3DRS_DESTBLEND", 6),
          rs("D3DRS_TEXTUREFACTOR", 0x7F000000u), tss(0, "D3DTSS_ALPHAOP", 2),
          tss(0, "D3DTSS_ALPHAARG1", 3), tss(0, "D3DTSS_RESULTARG", 1)}},
        {"blendOp_alphaDecal",
         [](RenderStates& s) { s.blendOpAlphaDecal(0.25f); },
         {rs("D3DRS_SRCBLEND", 5), rs("D3DRS_DESTBLEND", 6), rs("D3DRS_ALPHABLENDENABLE", 1)}},
        {"blendOp_writeAlphaValue",
         [](RenderStates& s) { s.blendOpWriteAlphaValue(0.25f); },
         {rs("D3DRS_TEXTUREFACTOR", 0x3F000000u), tss(0, "D3DTSS_ALPHAOP", 2),
          tss(0, "D3DTSS_ALPHAARG1", 3)}},
        {"blendOp_decalTargetAlpha",
         &RenderStates::blendOpDecalTargetAlpha,
         {rs("D3DRS_SRCBLEND", 7), rs("D3DRS_DESTBLEND", 8), rs("D3DRS_ALPHABLENDENABLE", 1)}},
        {"blendOp_decalNoTargetAlpha",
         &RenderStates::blendOpDecalNoTargetAlpha,
         {rs("D3DRS_SRCBLEND", 8), rs("D3DRS_DESTBLEND", 7), rs("D3DRS_ALPHABLENDENABLE", 1)}},
        {"drawOp_enableZ", [](RenderStates& s) { s.drawOpEnableZ(5); }, {rs("D3DRS_ZENABLE", 1)}},
        {"drawOp_enableZwrite",
         [](RenderStates& s) { s.drawOpEnableZWrite(0); },
         {rs("D3DRS_ZWRITEENABLE", 0)}},
        {"drawOp_CCWCull", &RenderStates::drawOpCCWCull, {rs("D3DRS_CULLMODE", 3)}},
        {"drawOp_CWCull", &RenderStates::drawOpCWCull, {rs("D3DRS_CULLMODE", 2)}},
        {"drawOp_noCull", &RenderStates::drawOpNoCull, {rs("D3DRS_CULLMODE", 1)}},
        {"enableTextureMatrix",
         [](RenderStates& s) { s.enableTextureMatrix(1, 1); },
         {tss(1, "D3DTSS_TEXTURETRANSFORMFLAGS", 3)}},
    };
    return cases;
}

class PresetTest : public RecordingFixture, public ::testing::WithParamInterface<PresetCase> {};

// The texture factor and stage 0 COLORARG2 are changed before initStacks, so the mark starts from
// values that differ from the defaults and before holds them.
TEST_P(PresetTest, SetsItsStatesInOrderAndUnwindsToTheMark) {
    const PresetCase& preset = GetParam();
    // A distinct starting point, so that unwinding has something to restore.
    device_->SetRenderState(D3DRS_TEXTUREFACTOR, 0xA1B2C3D4);
    device_->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_SPECULAR);
    states_.initStacks();
    const tavik::gfx::DeviceState before = base_->state();
    states_.mark();
    takeCalls();

    preset.apply(states_);
    // Compared as whole vectors, so the order and the count of calls must match exactly.
    EXPECT_EQ(takeCalls(), preset.calls);

    states_.unwind();
    const std::vector<std::string> undo = takeCalls();
    // One device call per logged change, then the eight lights of the light stack.
    EXPECT_EQ(undo.size(), preset.calls.size() + 8);
    // The whole render-state and stage-state tables must equal the snapshot, so every change the
    // preset made has to be undone; light state is not compared.
    EXPECT_EQ(base_->state().renderStates, before.renderStates);
    EXPECT_EQ(base_->state().stageStates, before.stageStates);
}

// Test names may hold only letters, digits and underscores, so every other character becomes '_':
// "textureOp_modulate 2x" becomes textureOp_modulate_2x.
INSTANTIATE_TEST_SUITE_P(Presets, PresetTest, ::testing::ValuesIn(presetCases()),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

// ADD is requested, but the stage is expected to end disabled, as in the last calls of the
// customColorStage preset.
TEST_F(StateLogTest, CustomColorStageOnStageTwoEndsDisabled) {
    states_.textureOpCustomColorStage(2, D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTA_CURRENT);
    EXPECT_EQ(stageState(2, D3DTSS_COLOROP), DWORD{D3DTOP_DISABLE});
}

TEST_F(StateLogTest, FactorAlphaUsesTheLowByteOfTheTruncatedProduct) {
    states_.blendOpBlend(1.5f); // trunc(382.5) = 382 = 0x17E
    EXPECT_EQ(renderState(D3DRS_TEXTUREFACTOR), 0x7E000000u);
    states_.blendOpBlend(-0.5f); // trunc(-127.5) = -127, low byte 0x81
    EXPECT_EQ(renderState(D3DRS_TEXTUREFACTOR), 0x81000000u);
    // A NaN factor is expected to give a zero texture factor.
    states_.textureOpModulate(1, std::nanf(""));
    EXPECT_EQ(renderState(D3DRS_TEXTUREFACTOR), 0u);
}

} // namespace
