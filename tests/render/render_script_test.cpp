// The render-state script interface through the real host: every declaration in its place, and
// scriplets that drive the recording device.
#include "render/render_script.h"
#include "render_test_support.h"
#include "script/script_host.h"
#include "script/script_registry.h"

#include <angelscript.h>

#include <sstream>
#include <vector>

namespace {

// In registration order.
const std::vector<const char*> kTransformDeclarations = {
    "matrix4 getViewMatrix()",
    "matrix4 getProjectionMatrix()",
    "void setViewMatrix(matrix4 &in)",
    "void setProjectionMatrix(matrix4 &in)",
};

// Each declaration must exist and must get a higher function id than the one before it, counting
// on from the transform list. The two getViewMatrix forms differ in their parameters: one returns
// the matrix and the other fills an out reference.
const std::vector<const char*> kRenderStateDeclarations = {
    "void getWorldMatrix(matrix4 &out)",
    "void getViewMatrix(matrix4 &out)",
    "void getProjectionMatrix(matrix4 &out)",
    "void setWorldMatrix(matrix4 &in)",
    "void setTextureMatrix(int,matrix4 &in)",
    "void enableTextureMatrix(int,int)",
    "void setClearColor(color &in)",
    "void clearZBuffer()",
    "void clearColorBuffer(color &in)",
    "void clearAllBuffers(color &in)",
    "void DXbeginScene()",
    "void DXendScene()",
    "void enableLight(int,int)",
    "void setGlobalAmbient(color &in)",
    "void setSpecularEnabled(int)",
    "void setLightSchemePos(string& in,int,vector3& in)",
    "void textureOp_null()",
    "void textureOp_stdLighting()",
    "void textureOp_modulate(int,float)",
    "void textureOp_customColorStage(int,int,int,int,int)",
    "void textureOp_customAlphaStage(int,int,int,int)",
    "void blendOp_colorBurn()",
    "void blendOp_2stageModulateAlpha()",
    "void blendOp_null()",
    "void blendOp_additiveBlending()",
    "void blendOp_additiveBlendingNoSaturate()",
    "void blendOp_additiveBlendingFactor(float)",
    "void blendOp_blend(float)",
    "void blendOp_alphaDecal(float)",
    "void blendOp_writeAlphaValue(float)",
    "void blendOp_decalTargetAlpha()",
    "void blendOp_decalNoTargetAlpha()",
    "void drawOp_enableZ(int)",
    "void drawOp_enableZwrite(int)",
    "void drawOp_CCWCull()",
    "void drawOp_CWCull()",
    "void drawOp_noCull()",
    "void drawOp_setWireframe(int)",
    "void drawOp_clipPlane(int,int,float,float,float,float)",
    "void enableFog(color &in,float &in,float &in)",
    "void disableFog()",
    "vector3 getCameraPos()",
    "vector3 getCameraTarget()",
    "vector3 getCameraUp()",
    "matrix4 getCameraViewMatrix()",
    "matrix4 getCameraProjMatrix()",
    "int getScreenWidth()",
    "int getScreenHeight()",
    "void setCameraPerspective(float,float,float,float)",
    "void setCameraPos(vector3 &in)",
    "void setCameraTarget(vector3 &in)",
    "void setCameraUp(vector3 &in)",
    "void startCameraOverride()",
    "void endCameraOverride()",
    "int isInteractiveCamera()",
    "void pushRenderState()",
    "void popRenderState()",
    "void pushTextureStageState(int)",
    "void popTextureStageState(int)",
};

class RenderScriptTest : public RecordingFixture {
protected:
    // Both slots are filled before the base SetUp runs. Each lambda captures this, so the
    // registered functions act on this fixture's states_.
    void SetUp() override {
        interface_.add(tavik::script::Slot::Transforms, [this](tavik::script::types::Registrar& r) {
            registerTransformScriptInterface(r, states_);
        });
        interface_.add(tavik::script::Slot::RenderStates,
                       [this](tavik::script::types::Registrar& r) {
                           registerRenderStateScriptInterface(r, states_);
                       });
        RecordingFixture::SetUp();
        // Output logged by scripts goes to log_, which run reads back.
        services_.log.setSink(&log_);
    }

    // Runs body as a scriplet function; returns what it logged.
    std::string run(const std::string& body) {
        // The body becomes run(), placed beside an empty render(float) and compiled as the
        // scriplet named probe.
        const std::string source = "void render(float t) {}\nvoid run() {\n" + body + "\n}\n";
        std::string error;
        if (!host_.compileScriplet("probe", source, error)) {
            // A compile error counts as a non-fatal failure, and the returned sentinel also fails
            // any comparison against empty output.
            ADD_FAILURE() << error;
            return "<compile error>";
        }
        // Clearing here keeps only what this run logs.
        log_.str("");
        host_.execSceneFunc("probe", "run");
        return log_.str();
    }

    // Declared before host_, which takes it in its constructor.
    tavik::script::ScriptInterface interface_;
    ScriptHost host_{services_.services, interface_};
    std::ostringstream log_;
};

// previous starts at -1 and must grow with every declaration. This checks both that each function
// is present and the order of registration across the two lists.
TEST_F(RenderScriptTest, EveryDeclarationIsRegisteredInOrder) {
    asIScriptEngine* engine = host_.createEngine();
    int previous = -1;
    for (const auto* list : {&kTransformDeclarations, &kRenderStateDeclarations}) {
        for (const char* decl : *list) {
            asIScriptFunction* f = engine->GetGlobalFunctionByDecl(decl);
            ASSERT_NE(f, nullptr) << decl;
            EXPECT_GT(f->GetId(), previous) << decl;
            previous = f->GetId();
        }
    }
    // setLightSchemePos sits between the two types.
    asITypeInfo* light = engine->GetTypeInfoByName("light");
    asITypeInfo* material = engine->GetTypeInfoByName("material");
    ASSERT_NE(light, nullptr);
    ASSERT_NE(material, nullptr);
    // The property counts fix the script view of each type: 13 for light, 5 for material.
    EXPECT_EQ(light->GetPropertyCount(), 13u);
    EXPECT_EQ(material->GetPropertyCount(), 5u);
    EXPECT_NE(light->GetMethodByDecl("void bind(int)"), nullptr);
    EXPECT_NE(light->GetMethodByDecl("void enable(int)"), nullptr);
    EXPECT_NE(light->GetMethodByDecl("void loadLightScheme(string& in)"), nullptr);
    EXPECT_NE(material->GetMethodByDecl("void setCurrent(int)"), nullptr);
    // The lower type id shows that light was registered before material.
    EXPECT_LT(light->GetTypeId(), material->GetTypeId());
    // The engine from createEngine is released by the test itself.
    engine->ShutDownAndRelease();
}

TEST_F(RenderScriptTest, ScripletLightsAndMaterials) {
    // Gives the scheme warm one entry. After loadLightScheme, light 0 is expected to hold that
    // entry's diffuse green 0.5 and Theta 0.3. setLightSchemePos at index 2 is expected to grow
    // the scheme to three entries.
    states_.lightSchemes()["warm"].entries = {{1, {1, 0.5f, 0, 1}, {0, 0, 1}, 0.3f}};
    // Each script check logs only on a mismatch, so empty output means every check passed. A fresh
    // light is type 1 with attenuation0 0. Binding a directional light leaves it unattenuated,
    // binding a point light sets attenuation0 to 1, and p.enable(0) turns light 2 off.
    EXPECT_EQ(run(R"(
        light l;
        if (l.type != 1 || l.attenuation0 != 0) logPrint("bad default light;");
        l.type = 3;
        l.diffuse = color(1, 0, 0, 1);
        l.direction = vector3(0, 0, 1);
        l.bind(1);
        if (l.attenuation0 != 0) logPrint("directional attenuated;");
        light p;
        p.position = vector3(1, 2, 3);
        p.bind(2);
        if (p.attenuation0 != 1) logPrint("point not attenuated;");
        p.enable(0);
        light s;
        s.loadLightScheme("warm");
        setLightSchemePos("warm", 2, vector3(0, 1, 0));
        material m;
        m.diffuse = color(0, 1, 0, 1);
        m.power = 4;
        m.setCurrent(1);
        setGlobalAmbient(color(0.5, 0.25, 1, 1));
    )"),
              "");
    D3DLIGHT9 l{};
    ASSERT_EQ(device_->GetLight(1, &l), D3D_OK);
    EXPECT_EQ(l.Type, D3DLIGHT_DIRECTIONAL);
    EXPECT_EQ(l.Diffuse.r, 1.0f);
    ASSERT_EQ(device_->GetLight(2, &l), D3D_OK);
    EXPECT_EQ(l.Position.y, 2.0f);
    EXPECT_FALSE(lightEnabled(2));
    ASSERT_EQ(device_->GetLight(0, &l), D3D_OK);
    EXPECT_EQ(l.Diffuse.g, 0.5f);
    EXPECT_EQ(l.Theta, 0.3f);
    EXPECT_EQ(states_.lightSchemes()["warm"].entries.size(), 3u);
    D3DMATERIAL9 m{};
    device_->GetMaterial(&m);
    EXPECT_EQ(m.Diffuse.g, 1.0f);
    EXPECT_EQ(m.Power, 4.0f);
    // color(0.5, 0.25, 1, 1) is stored as 0xFF7F3FFF: 0.5 * 255 = 127.5 gives 7F and 0.25 * 255 =
    // 63.75 gives 3F, both truncated.
    EXPECT_EQ(renderState(D3DRS_AMBIENT), 0xFF7F3FFFu);
}

TEST_F(RenderScriptTest, ScripletPresetsCameraAndTransforms) {
    // The pushes and pops bracket their changes, so culling and the stage 1 alpha op are expected
    // back at their earlier values. The view checks expect 5 in _43 from all three ways of reading
    // the view, and the screen size is the fixture's 800x600.
    EXPECT_EQ(run(R"(
        blendOp_blend(0.5);
        pushRenderState();
        drawOp_noCull();
        popRenderState();
        pushTextureStageState(1);
        textureOp_customAlphaStage(1, 4, 2, 0);
        popTextureStageState(1);
        setCameraPos(vector3(0, 0, -5));
        vector3 p = getCameraPos();
        if (p.z != -5) logPrint("camera position;");
        matrix4 v;
        getViewMatrix(v);
        matrix4 c = getCameraViewMatrix();
        matrix4 w = getViewMatrix();
        if (v._43 != 5 || c._43 != 5 || w._43 != 5) logPrint("view;");
        if (getScreenWidth() != 800 || getScreenHeight() != 600) logPrint("screen;");
        if (isInteractiveCamera() != 0) logPrint("interactive;");
        setClearColor(color(1, 0.5, 0, 1));
        enableFog(color(1, 1, 1, 1), 1.0f, 10.0f);
        matrix4 t;
        t.translation(vector3(2, 0, 0));
        setWorldMatrix(t);
        setProjectionMatrix(t);
        enableTextureMatrix(0, 1);
    )"),
              "");
    // blendOp_blend(0.5) puts alpha trunc(127.5) = 0x7F in the top byte of the factor.
    EXPECT_EQ(renderState(D3DRS_TEXTUREFACTOR), 0x7F000000u);
    // CCW is the value from before pushRenderState, because popRenderState undid drawOp_noCull.
    EXPECT_EQ(renderState(D3DRS_CULLMODE), DWORD{D3DCULL_CCW});
    EXPECT_EQ(stageState(1, D3DTSS_ALPHAOP), DWORD{D3DTOP_DISABLE});
    // enableTextureMatrix(0, 1) is expected to select three-component texture coordinate
    // transforms on stage 0.
    EXPECT_EQ(stageState(0, D3DTSS_TEXTURETRANSFORMFLAGS), DWORD{D3DTTFF_COUNT3});
    // Green 0.5 of the clear colour is stored as the byte 127.
    EXPECT_EQ(states_.clearColor().g, 127);
    EXPECT_EQ(renderState(D3DRS_FOGENABLE), DWORD{TRUE});
    // translation puts x = 2 in _41, the translation slot for row vectors, and both matrices set
    // from t carry it.
    EXPECT_EQ(transform(D3DTS_WORLD)._41, 2.0f);
    EXPECT_EQ(transform(D3DTS_PROJECTION)._41, 2.0f);
}

} // namespace
