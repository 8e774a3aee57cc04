// Frames of small demos on the recording device: the scriplets note each callback, and the notes
// are interleaved with the device calls that mark the frame.

#include "demo_test_support.h"

#include "core/run_state.h"
#include "effects/prt_pool.h"
#include "platform/message_box.h"
#include "render/render_script.h"
#include "render/render_states.h"
#include "script/script_registry.h"
#include "script/types/script_device.h"
#include "tests/support/test_device.h"
#include "timeline/timeline_values.h"

#include <angelscript.h>

using tavik::core::runState;

namespace {

tavik::gfx::DeviceBase* recording = nullptr;
std::vector<std::string> events;
size_t callsSeen = 0;

// Device calls that frame the passes, in the order they happened since the last note.
void catchUpDeviceCalls() {
    if (!recording)
        return;
    const auto& calls = recording->calls();
    for (; callsSeen < calls.size(); ++callsSeen) {
        const std::string& call = calls[callsSeen];
        if (call.rfind("BeginScene", 0) == 0 || call.rfind("EndScene", 0) == 0)
            events.push_back(call.substr(0, call.find('(')));
        else if (call.rfind("Clear", 0) == 0)
            events.push_back(call);
    }
}

// The render states the running scriplet's engine is bound to.
tavik::render::RenderStates& renderStates() {
    return tavik::script::types::boundObject<tavik::render::RenderStates>();
}

void note(const std::string& text) {
    catchUpDeviceCalls();
    events.push_back(text);
}

// What a callback sees of the world around it.
void noteWorld(const std::string& text) {
    const Matrix4 world =
        tavik::script::types::worldMatrix(tavik::script::types::scriptServices().device);
    char line[160];
    std::snprintf(line, sizeof line, "%s world(%g,%g,%g|%g)", text.c_str(),
                  static_cast<double>(world.m[3][0]), static_cast<double>(world.m[3][1]),
                  static_cast<double>(world.m[3][2]), static_cast<double>(world.m[0][0]));
    note(line);
}
void noteCamera(const std::string& text) {
    char line[120];
    std::snprintf(line, sizeof line, "%s eye.x=%g", text.c_str(),
                  static_cast<double>(renderStates().camera().position.x));
    note(line);
}
void noteBlend(const std::string& text) {
    note(text +
         " blend=" + std::to_string(renderStates().loggedRenderState(D3DRS_ALPHABLENDENABLE)));
}
void noteSeek(const std::string& text) {
    char line[120];
    std::snprintf(line, sizeof line, "%s seek=%g", text.c_str(),
                  static_cast<double>(runState().seekTarget));
    note(line);
}

// One triangle through the fixed-function transforms, or already in screen space.
void drawTriangle(bool screenSpace) {
    IDirect3DDevice9* device = recording;
    const float corners[3][4] = {{0, 0, 0.5f, 1}, {1, 0, 0.5f, 1}, {0, 1, 0.5f, 1}};
    device->SetFVF(screenSpace ? D3DFVF_XYZRHW : D3DFVF_XYZ);
    device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, corners, screenSpace ? 16 : 12);
}

void registerNotes(tavik::script::types::Registrar& reg) {
    reg.function("void drawTriangle(bool)", asFUNCTION(drawTriangle));
    reg.function("void note(const string &in)", asFUNCTION(note));
    reg.function("void noteWorld(const string &in)", asFUNCTION(noteWorld));
    reg.function("void noteCamera(const string &in)", asFUNCTION(noteCamera));
    reg.function("void noteBlend(const string &in)", asFUNCTION(noteBlend));
    reg.function("void noteSeek(const string &in)", asFUNCTION(noteSeek));
}

// Counts the entries it is asked to prepare and fails each.
struct FailingPreparation final : PrtPreparation {
    bool prepare(PRTData& entry) override {
        prepared.push_back(entry.meshFile);
        return false;
    }
    std::vector<std::string> prepared;
};

std::string joined(const std::vector<std::string>& list) {
    std::string out;
    for (const std::string& s : list)
        out += (out.empty() ? "" : " ") + s;
    return out;
}

class ScheduleTest : public DemoTest {
protected:
    void SetUp() override {
        DemoTest::SetUp();
        interface_.add(tavik::script::Slot::RenderStates,
                       [this](tavik::script::types::Registrar& r) {
                           tavik::render::registerRenderStateScriptInterface(r, renderStates_);
                       });
        interface_.add(tavik::script::Slot::Transforms, [this](tavik::script::types::Registrar& r) {
            tavik::render::registerTransformScriptInterface(r, renderStates_);
        });
        interface_.add(tavik::script::Slot::Fonts, registerNotes);
        platform::setMessageBoxesToStderr(true);
        ASSERT_TRUE(device_);
        recording = device_.base();
        services_.services.device = device_.get();
        runState().screenWidth = 800;
        runState().screenHeight = 600;
        events.clear();
        callsSeen = 0;
    }
    void TearDown() override {
        recording = nullptr;
        DemoTest::TearDown();
    }

    // A scriplet that notes every callback as "<letter>:<name>".
    void noting(const std::string& name, const std::string& extra = "") {
        write(name + ".as", "void init() { note(\"i:" + name + "\"); }\n" +
                                "void begin() { note(\"b:" + name + "\"); }\n" +
                                "void preRender(float t) { note(\"p:" + name + "\"); }\n" +
                                "void postRender(float t) { note(\"q:" + name + "\"); }\n" +
                                "void end() { note(\"e:" + name + "\"); }\n" + extra +
                                (extra.find("render(") == std::string::npos
                                     ? "void render(float t) { note(\"r:" + name + "\"); }\n"
                                     : ""));
    }

    std::string frameAt(float t) {
        events.clear();
        callsSeen = recording->calls().size();
        services_.clock.seconds = t;
        demo_.frame();
        catchUpDeviceCalls();
        return joined(events);
    }

    TestDevice device_;
};

const std::string kFixedCamera = "1 0 0 1 5 0 0 0 0 0 0 1 0 1 100\n";

TEST_F(ScheduleTest, PassesRunInOrderAcrossLayers) {
    for (const char* name : {"a", "b", "c", "off"})
        noting(name);
    ASSERT_TRUE(
        load(description(5, {sceneBlock("cam", "cam", 0, 10, {}, 1, 0, kFixedCamera) +
                                 sceneBlock("a", "a.as", 0, 2) + sceneBlock("b", "b.as", 1, -1) +
                                 sceneBlock("off", "off.as", 0, 9, {"__disabled 1"}),
                             sceneBlock("c", "c.as", 0, 1.5f)})));

    demo_.start(progress_);
    // Start initialises every compiled scene, disabled ones included.
    EXPECT_EQ(joined(events), "i:a i:off i:b i:c");
    EXPECT_EQ(progress_.drawn, (std::vector<float>{0.0f, 0.25f, 0.5f, 0.75f}));

    // Clear to the demo colour (0xff000040) after every preRender, before the first render.
    EXPECT_EQ(frameAt(0.0f), "b:a p:a b:c p:c BeginScene Clear(0,3,4278190144,1,0) r:a r:c q:a "
                             "q:c EndScene");
    // At its end time a scene is still active; c's end has passed, so it ends in pass D at its
    // own place, after the post-renders of the layer before.
    EXPECT_EQ(frameAt(2.0f), "p:a b:b p:b BeginScene Clear(0,3,4278190144,1,0) r:a r:b q:a q:b "
                             "e:c EndScene");
    EXPECT_EQ(frameAt(2.5f), "p:b BeginScene Clear(0,3,4278190144,1,0) r:b e:a q:b EndScene");
    // A scene without an end runs for ever and never ends.
    EXPECT_EQ(frameAt(1e6f), "p:b BeginScene Clear(0,3,4278190144,1,0) r:b q:b EndScene");
    // Back before a's start: it begins again (it had ended), with no end for b.
    EXPECT_EQ(frameAt(0.5f), "b:a p:a b:c p:c BeginScene Clear(0,3,4278190144,1,0) r:a r:c q:a "
                             "q:c EndScene");
}

TEST_F(ScheduleTest, ScenesNotStartedAreInitialisedInTheFirstFrameAndSeekTargetIsTheFrameTime) {
    write("s.as", "void init() { noteSeek(\"i\"); }\n"
                  "void render(float t) { noteSeek(\"r\"); note(\"\" + getSceneProgress() + \",\" "
                  "+ getSceneStart() + \",\" + getSceneEnd()); }\n");
    ASSERT_TRUE(load(description(5, {sceneBlock("s", "s.as", 2, 6)})));
    runState().seekTarget = 99.0f;
    EXPECT_EQ(frameAt(3.0f),
              "i seek=3 BeginScene Clear(0,3,4278190144,1,0) r seek=3 0.25,2,6 EndScene");
    EXPECT_EQ(frameAt(9.0f), "BeginScene Clear(0,3,4278190144,1,0) EndScene");
}

TEST_F(ScheduleTest, ScenesArePlacedByTheirParametersAndRestored) {
    write("plain.as", "void render(float t) { noteWorld(\"plain\"); }\n");
    write("moved.as", "void render(float t) { noteWorld(\"moved\"); note(\"\" + getScenePos().x + "
                      "\",\" + getSceneScale().y); }\n");
    write("inner.as", "void render(float t) { noteWorld(\"inner\"); }\n");
    write("part.demo",
          description(5, {sceneBlock("inner", "inner.as", 0, 10, {"script_pos_y 5"})}));
    ASSERT_TRUE(load(description(
        5, {sceneBlock("moved", "moved.as", 0, 10, {"script_pos_x 3", "script_scal_y 2"}) +
            sceneBlock("part.demo", "INCLUDE:part.demo", 0, 10, {"script_pos_x 100"}) +
            sceneBlock("plain", "plain.as", 0, 10)})));
    tavik::script::types::setWorldMatrix(device_.get(), matrixTranslation(0, 0, 7));
    const std::string frame = frameAt(1.0f);
    // Scale, then the world that was set, then the position; the included scene gets its
    // include's placement first; the next top-level scene does not.
    EXPECT_EQ(frame, "BeginScene Clear(0,3,4278190144,1,0) moved world(3,0,7|1) 3,2 inner "
                     "world(100,5,14|1) plain world(0,0,7|1) EndScene");
    const Matrix4 after = tavik::script::types::worldMatrix(device_.get());
    EXPECT_EQ(after.m[3][2], 7.0f);
    EXPECT_EQ(after.m[3][0], 0.0f);
}

TEST_F(ScheduleTest, CameraScenesDriveTheScenesDrawnAfterThem) {
    write("s1.as", "void render(float t) { noteCamera(\"s1\"); }\n");
    write("s2.as", "void render(float t) { noteCamera(\"s2\"); }\n");
    const std::string second = "1 0 0 1 2 0 0 0 0 0 0 1 0 1 100\n";
    ASSERT_TRUE(load(description(5, {sceneBlock("cam1", "cam", 0, 10, {}, 1, 0, kFixedCamera) +
                                     sceneBlock("s1", "s1.as", 0, 10) +
                                     sceneBlock("cam2", "cam", 0, 10, {}, 1, 0, second) +
                                     sceneBlock("s2", "s2.as", 0, 10)})));
    EXPECT_EQ(frameAt(1.0f), "BeginScene Clear(0,3,4278190144,1,0) s1 eye.x=5 s2 eye.x=2 EndScene");
    // The interactive camera keeps the view where it was.
    renderStates_.camera().interactive = true;
    renderStates_.camera().position.x = -1.0f;
    EXPECT_EQ(frameAt(1.0f),
              "BeginScene Clear(0,3,4278190144,1,0) s1 eye.x=-1 s2 eye.x=-1 EndScene");
}

TEST_F(ScheduleTest, RenderStatesLastForTheFrameOtherCallbacksAreUndone) {
    write("a.as", "void preRender(float t) { blendOp_additiveBlending(); noteBlend(\"pa\"); }\n"
                  "void render(float t) { noteBlend(\"ra\"); blendOp_additiveBlending(); }\n"
                  "void postRender(float t) { noteBlend(\"qa\"); }\n");
    write("b.as", "void render(float t) { noteBlend(\"rb\"); }\n"
                  "void postRender(float t) { noteBlend(\"qb\"); }\n");
    ASSERT_TRUE(
        load(description(5, {sceneBlock("a", "a.as", 0, 10) + sceneBlock("b", "b.as", 0, 10)})));
    EXPECT_EQ(frameAt(1.0f), "pa blend=1 BeginScene Clear(0,3,4278190144,1,0) ra blend=0 rb "
                             "blend=1 qa blend=1 qb blend=1 EndScene");
    EXPECT_EQ(renderStates_.loggedRenderState(D3DRS_ALPHABLENDENABLE), 0u);
}

TEST_F(ScheduleTest, TagsCurvesAndPathsAreWhatScriptsSee) {
    write("s.as",
          "void render(float t) { note(getTimeTag(\"go\") + \" \" + getTimeTag(\"none\") "
          "+ \" \" + getCurveData(\"ramp\") + \" \" + getPathData(\"walk\").x + \" \" + "
          "getPathDataValue(\"walk\", 1).x + \" \" + getCurveDataValue(\"ramp\", 0.25)); }\n");
    for (const char* silent : {"late.as", "short.as", "blind.as"})
        scriplet(silent);
    ASSERT_TRUE(load(description(
        5,
        {sceneBlock("s", "s.as", 0, 100) +
         sceneBlock("ramp", "x", 0, 4, {}, 0, 1, "2 0 2 0 0 1 1 8 1\n") +
         sceneBlock("walk", "x", 0, 10, {}, 0, 2,
                    "2 0 0 1 0 0 0 0 0 0 0 1 0 1 100 0 10 1 10 0 0 0 0 0 0 1 0 1 100\n") +
         sceneBlock("late", "late.as", 0, 1, {"script_tag_start go", "script_tag_end stop"}) +
         sceneBlock("short", "short.as", 0, 1, {"script_tag_start go", "script_tag_end near"}) +
         sceneBlock("blind", "blind.as", 0, 1, {"script_tag_end unknown"})},
        "go 20\nstop 30\nnear 20.05\n")));
    EXPECT_EQ(frameAt(1.0f), "BeginScene Clear(0,3,4278190144,1,0) 20 -1 2 1 10 2 EndScene");
    // Tags move a scene when they give a span of more than 0.1 s, a missing tag counts as 0.
    EXPECT_EQ(demo_.findScene("late").start, 20.0f);
    EXPECT_EQ(demo_.findScene("late").end, 30.0f);
    EXPECT_EQ(demo_.findScene("short").start, 0.0f);
    EXPECT_EQ(demo_.findScene("short").end, 1.0f);
    EXPECT_EQ(demo_.findScene("blind").end, 1.0f);
    EXPECT_EQ(timelineValues().globalTimeTags.at("near"), 20.05f);
}

// The device keeps its identity projection until something sets one: a scene drawing in 3D
// through it is named once; screen-space drawing, and drawing after a projection was set, not.
TEST_F(ScheduleTest, DrawingThroughTheIdentityProjectionIsNamedOnce) {
    services_.services.log->setDiagnostics(true);
    write("flat.as", "void render(float t) { drawTriangle(true); }\n");
    write("solid.as", "void render(float t) { drawTriangle(false); }\n");
    // From 2 s on a script sets the identity itself: clip-space drawing, as intended.
    write("lens.as", "void render(float t) { matrix4 m; m.identity(); "
                     "if (t > 2) setProjectionMatrix(m); }\n");
    ASSERT_TRUE(load(description(5, {sceneBlock("flat", "flat.as", 0, 10)})));
    frameAt(1.0f);
    EXPECT_EQ(takeLog(), "");

    ASSERT_TRUE(load(description(5, {sceneBlock("lens", "lens.as", 0, 10) +
                                     sceneBlock("flat", "flat.as", 0, 10) +
                                     sceneBlock("solid", "solid.as", 0, 10)})));
    frameAt(1.0f);
    frameAt(1.5f);
    EXPECT_EQ(takeLog(), "diagnostics: scene \"solid\" draws in 3D with the identity projection: "
                         "nothing has set one (no camera scene is active and no script called "
                         "setCameraPerspective or setProjectionMatrix), so nothing is seen in "
                         "perspective\n");
    // A log that has said nothing yet: once a projection is set, even the identity, drawing is
    // not named.
    tavik::core::Log fresh;
    std::ostringstream freshText;
    fresh.setSink(&freshText);
    fresh.setDiagnostics(true);
    services_.services.log = &fresh;
    frameAt(3.0f);
    frameAt(3.5f);
    services_.services.log = &services_.log;
    EXPECT_EQ(freshText.str(), "");
}

TEST_F(ScheduleTest, APoolEntryWhoseMeshCannotLoadLeavesTheDemoBusy) {
    noting("a");
    ASSERT_TRUE(load(description(5, {sceneBlock("a", "a.as", 0, 10)}, "",
                                 "{PRTPOOL\nrock\nrock.x\n\n\n64 1 0 2 3 0\n0 0\n}PRTPOOL\n")));
    FailingPreparation preparation;
    testing::internal::CaptureStderr();
    demo_.start(progress_, &preparation);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("Error loading mesh"), std::string::npos) << said;
    // The entry's mesh is named on line 11 of the description.
    EXPECT_NE(said.find("main.demo line 11: PRT pool entry \"rock\" names mesh rock.x, which did "
                        "not load\n"),
              std::string::npos)
        << said;
    EXPECT_EQ(preparation.prepared, (std::vector<std::string>{"rock.x"}));
    EXPECT_EQ(progress_.drawn, (std::vector<float>{0.0f, 1.0f / 3.0f}));
    EXPECT_TRUE(demo_.busy());
    EXPECT_EQ(frameAt(1.0f), "");
}

} // namespace
