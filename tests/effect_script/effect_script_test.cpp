// Effects through the script interface: loading, the automatic transform binding, texture
// cleanup, sharing, setters, failures, and an effect drawing with its bound transforms.
#include "effect_script_support.h"

#include "platform/d3dx/math3d.h"
#include "platform/gfx/live_programs.h"

namespace {

using tavik::d3dx::Effect;

// Fixed-function passes only: parameters exist without any shader to compile.
const char* kAutomatic = R"(
float4x4 world;
float4x4 worldSemantic : WORLD;
float4x4 WorldViewProjection;
float4x4 wvpSemantic : WORLDVIEWPROJECTION;
float4x4 wv : WorldView;
float4x4 wvInverse : WorldViewInverse;
float4x4 worldInverseTranspose;
float4x4 ViewInverse;
float4x4 viewSemantic : View;
float4x4 viewProjection : ViewProjection;
float4x4 projection : PROJECTION;
float4x4 untouched = {1,2,3,4, 5,6,7,8, 9,10,11,12, 13,14,15,16};
float4 four[3];
float scalar;
int whole;
float4 colour;
float4 position;
texture picture;
technique plain { pass p0 { ZEnable = FALSE; } }
technique other { pass p0 { ZEnable = TRUE; } }
)";

// Fixture adding helpers that read a matrix parameter back out of a loaded effect and compare it,
// element by element, with an expected matrix.
class EffectBindingTest : public EffectScriptTest {
protected:
    // The matrix starts zeroed and is filled from 16 floats, first row first, so values that are
    // never written stay zero.
    Matrix4 read(Effect& e, const char* name) {
        Matrix4 m{};
        e.getFloatArray(e.parameterByName(name), &m.m[0][0], 16);
        return m;
    }
    // Each flat index i maps to row i / 4 and column i % 4, so i = 6 checks m[1][2]. A tolerance
    // of 1e-4 absorbs rounding between the device-side products and the test's own.
    void expectMatrix(Effect& e, const char* name, const Matrix4& expected) {
        const Matrix4 actual = read(e, name);
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(actual.m[i / 4][i % 4], expected.m[i / 4][i % 4], 1e-4f)
                << name << " element " << i;
    }
};

Matrix4 transpose(const Matrix4& m) {
    Matrix4 t;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            t.m[r][c] = m.m[c][r];
    return t;
}
// A singular matrix makes matrixInverse report failure, which is recorded as a test failure. The
// returned matrix is then all zeros.
Matrix4 inverse(const Matrix4& m) {
    Matrix4 out{};
    float determinant = 0;
    EXPECT_TRUE(matrixInverse(m, out, determinant));
    return out;
}

// The device transforms are set before the script runs, so begin has to take world, view and
// projection from the device. The passes are fixed-function only, so no shader has to compile for
// the parameters to exist.
TEST_F(EffectBindingTest, BeginFillsEveryConventionalNameAndSemanticFromTheDevice) {
    writeFile("auto.fx", kAutomatic);
    // The products below follow the world, then view, then projection order, matching how
    // matrixMultiply composes world with view.
    const Matrix4 world = matrixMultiply(matrixRotationY(0.3f), matrixTranslation(1, 2, 3));
    const Matrix4 view = matrixLookAtLH({0, 1, -5}, {0, 0, 0}, {0, 1, 0});
    const Matrix4 projection = matrixPerspectiveFovLH(0.8f, 1.25f, 1.0f, 50.0f);
    const D3DMATRIX w = deviceMatrix(world), v = deviceMatrix(view), p = deviceMatrix(projection);
    device->SetTransform(D3DTS_WORLD, &w);
    device->SetTransform(D3DTS_VIEW, &v);
    device->SetTransform(D3DTS_PROJECTION, &p);
    // passes starts at 9, so the logged 1 shows that begin overwrote it with the technique's pass
    // count.
    scene("main", R"(
        void go() {
            effect fx = createEffectFromFile("auto.fx");
            uint passes = 9;
            int result = fx.begin(passes, 0);
            logPrint("valid " + fx.isValid() + " result " + result + " passes " + passes + "\n");
            fx.end();
        })");
    run("main", "go");
    EXPECT_EQ(takeLog(), "valid 1 result 0 passes 1\n");

    // Loading the same file again must yield the effect the script loaded. Otherwise the values
    // written during the script's begin would not be readable here.
    EffectHandle shared = effects->load("auto.fx");
    ASSERT_TRUE(shared);
    Effect& e = *shared->effect;
    const Matrix4 worldView = matrixMultiply(world, view);
    const Matrix4 wvp = matrixMultiply(worldView, projection);
    expectMatrix(e, "world", world);
    expectMatrix(e, "worldSemantic", world);
    expectMatrix(e, "WorldViewProjection", wvp);
    expectMatrix(e, "wvpSemantic", wvp);
    expectMatrix(e, "wv", worldView);
    // WorldViewInverse is checked against the inverse of world times view, not the product of the
    // separate inverses.
    expectMatrix(e, "wvInverse", inverse(worldView));
    // The conventional name worldInverseTranspose, which has no semantic, is bound to the
    // transpose of the inverse world matrix.
    expectMatrix(e, "worldInverseTranspose", transpose(inverse(world)));
    expectMatrix(e, "ViewInverse", inverse(view));
    expectMatrix(e, "viewSemantic", view);
    expectMatrix(e, "viewProjection", matrixMultiply(view, projection));
    expectMatrix(e, "projection", projection);
    // A parameter without a conventional name keeps its initial value.
    expectMatrix(e, "untouched",
                 Matrix4{{{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}}});
}

// Two semantics that differ only by case decide which parameter receives the world-view matrix.
TEST_F(EffectBindingTest, UpperCaseWorldViewSemanticWinsOverTheMixedCaseOne) {
    writeFile("two.fx", "float4x4 upper : WORLDVIEW; float4x4 mixed : WorldView;\n"
                        "technique t { pass p { } }\n");
    // Lookups by semantic ignore case, so both spellings name the first parameter declared.
    EffectHandle fx = effects->load("two.fx");
    ASSERT_TRUE(fx);
    // Only the world transform is set here, so the expected world-view equals the translation
    // alone: the test expects the device's view to be identity.
    const D3DMATRIX w = deviceMatrix(matrixTranslation(4, 5, 6));
    device->SetTransform(D3DTS_WORLD, &w);
    UINT passes = 0;
    // Begin goes through the effect manager, whose begin is what performs the automatic binding.
    ASSERT_EQ(effects->begin(*fx.get(), passes, 0), D3D_OK);
    expectMatrix(*fx->effect, "upper", matrixTranslation(4, 5, 6));
    // The second parameter is never matched by the semantic lookup, so it stays at its zeroed
    // initial value.
    expectMatrix(*fx->effect, "mixed", Matrix4{});
    effects->end(*fx.get());
}

// The script binds the same texture twice and once to a missing name. The script's effect and
// texture are globals, so they outlive go() for the later end calls.
TEST_F(EffectBindingTest, SettersAndTextureCleanup) {
    writeFile("auto.fx", kAutomatic);
    scene("main", R"(
        effect fx;
        texture t;
        void go() {
            fx = createEffectFromFile("auto.fx");
            t = createTexture(4, 4);
            fx.setParamTexture("picture", t);
            fx.setParamTexture("picture", t);
            fx.setParamTexture("missing", t);
            float f = 2.5f; fx.setParamFloat("scalar", f);
            int i = 7; fx.setParamInt("whole", i);
            fx.setParamColor("colour", color(0.1f, 0.2f, 0.3f, 0.4f));
            fx.setParamVector("position", vector3(1, 2, 3));
            vectorN ten(10);
            for (int k = 0; k < 10; k++) ten.set(k, k + 1);
            fx.setParamVector4Array("four", ten);
            vectorN none;
            fx.setParamVectorN("four", none);
            fx.setParamVector4Array("four", none);
        }
        void endNoCleanup() { uint n; fx.begin(n, 0); fx.endNoCleanup(); }
        void endWithCleanup() { uint n; fx.begin(n, 0); fx.end(); })");
    run("main", "go");
    EffectHandle fx = effects->load("auto.fx");
    ASSERT_TRUE(fx);
    Effect& e = *fx->effect;
    // The repeated binding is recorded once, and the unknown name "missing" is not recorded at
    // all.
    EXPECT_EQ(fx->boundTextures, std::vector<std::string>{"picture"});
    EXPECT_NE(e.getTexture(e.parameterByName("picture")), nullptr);
    float values[12] = {};
    e.getFloatArray(e.parameterByName("scalar"), values, 1);
    EXPECT_EQ(values[0], 2.5f);
    e.getFloatArray(e.parameterByName("colour"), values, 4);
    EXPECT_EQ(std::vector<float>(values, values + 4), (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}));
    e.getFloatArray(e.parameterByName("position"), values, 4);
    // A vector3 is widened with 1 as its fourth component.
    EXPECT_EQ(std::vector<float>(values, values + 4), (std::vector<float>{1, 2, 3, 1}));
    // Ten values make two vectors; the third keeps its zeros.
    e.getFloatArray(e.parameterByName("four"), values, 12);
    // The two empty vectorN calls after the ten-value set leave these values unchanged, and values
    // 9 and 10 are dropped.
    EXPECT_EQ(std::vector<float>(values, values + 12),
              (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0}));

    // endNoCleanup leaves the texture bound, while end unbinds it and empties boundTextures.
    run("main", "endNoCleanup");
    EXPECT_NE(e.getTexture(e.parameterByName("picture")), nullptr);
    run("main", "endWithCleanup");
    EXPECT_EQ(e.getTexture(e.parameterByName("picture")), nullptr);
    EXPECT_TRUE(fx->boundTextures.empty());
}

// Scene b keeps the effect in a global and scene a uses a local, so the technique chosen through
// a's handle must still be current on the shared effect afterwards.
TEST_F(EffectBindingTest, ScenesShareOneEffectAndItsTechnique) {
    writeFile("auto.fx", kAutomatic);
    scene("a", R"(void pick() { effect fx = createEffectFromFile("auto.fx");
                               logPrint("set " + fx.setTechnique("other") + " "
                                        + fx.setTechnique("nothing") + " "
                                        + fx.validateTechnique("plain") + "\n"); })");
    scene("b", R"(effect fx;
                  void load() { fx = createEffectFromFile("auto.fx"); })");
    run("b", "load");
    run("a", "pick");
    // setTechnique gives 1 for a known technique and 0 for an unknown one, and validating "plain"
    // gives 1. The failed call does not undo the earlier choice of "other".
    EXPECT_EQ(takeLog(), "set 1 0 1\n");
    EffectHandle fx = effects->load("auto.fx");
    EXPECT_EQ(fx->effect->currentTechnique(), fx->effect->techniqueByName("other"));
}

// The broken file has a syntax error on its second line. notech.fx parses but has no technique, so
// only begin can fail on it.
TEST_F(EffectBindingTest, FailuresGiveEmptyHandlesZeroPassesAndALogLine) {
    writeFile("broken.fx", "float4 a;\nfloat4 b = ;\n");
    writeFile("notech.fx", "float4 a;\n");
    scene("main", R"(
        void go() {
            effect broken = createEffectFromFile("broken.fx");
            broken = createEffectFromFile("broken.fx");
            effect missing = createEffectFromFile("missing.fx");
            uint n = 7;
            logPrint("broken " + broken.isValid() + " " + broken.begin(n, 0) + " " + n
                     + " " + broken.setTechnique("t") + " " + broken.end() + "\n");
            logPrint("missing " + missing.isValid() + "\n");
            effect plain = createEffectFromFile("notech.fx");
            n = 7;
            int result = plain.begin(n, 0);
            logPrint("notech " + (result != 0 ? "failed" : "began") + " " + n + "\n");
        })");
    run("main", "go");
    const std::string text = takeLog();
    // The load error names the file and the failing line in parentheses.
    EXPECT_NE(text.find("effect not loaded: broken.fx(2)"), std::string::npos) << text;
    // Asked twice, reported once.
    EXPECT_EQ(text.find("broken.fx(2)"), text.rfind("broken.fx(2)")) << text;
    EXPECT_NE(text.find("effect not loaded: missing.fx"), std::string::npos) << text;
    // The log expects every call on the broken effect to give 0 and n to read 7.
    EXPECT_NE(text.find("broken 0 0 7 0 0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("missing 0\n"), std::string::npos) << text;
    // For an effect without a technique, begin returns non-zero and sets the pass count to 0.
    EXPECT_NE(text.find("notech failed 0\n"), std::string::npos) << text;
}

// An effect that ships with its headers: each is found beside the file that includes it before
// the demo's top folder, with either separator, and nothing outside the demo folder is read.
TEST_F(EffectBindingTest, HeadersBesideTheIncludingFileAreFoundInsideTheDemoFolder) {
    // The effects folder holds a CubeMapper.fxh that must win over the top-folder copy, whose
    // #error would fail the load. shared.fxh exists only in the top folder, inner.fxh is named
    // with a backslash, and near.fxh is reached by ".." relative to the parts folder.
    std::filesystem::create_directories("effects/parts");
    writeFile("effects/CubeMap.fx", "#include \"CubeMapper.fxh\"\n#include \"shared.fxh\"\n"
                                    "technique t { pass p { TextureFactor = (tint); } }\n");
    writeFile("effects/CubeMapper.fxh", "#include \"parts\\inner.fxh\"\nfloat beside;\n");
    writeFile("effects/parts/inner.fxh", "#include \"../near.fxh\"\n");
    writeFile("effects/near.fxh", "dword tint = 0xFFFF00FF;\n");
    writeFile("CubeMapper.fxh", "#error the top folder's header was taken\n");
    writeFile("shared.fxh", "float shared;\n");
    // The process id keeps the name of the file outside the folder distinct between concurrent
    // runs.
    const std::string outside = "tavik-outside-" + std::to_string(getpid()) + ".fxh";
    const std::filesystem::path outsidePath =
        std::filesystem::current_path().parent_path() / outside;
    writeFile(outsidePath.string(), "float outside;\n");
    writeFile("effects/escape.fx", "#include \"../../" + outside + "\"\n");

    const EffectHandle cube = effects->load("effects/CubeMap.fx");
    const EffectHandle escape = effects->load("effects/escape.fx");
    // The outside file is removed before any assertion can end the test early.
    std::filesystem::remove(outsidePath);
    const std::string text = takeLog();
    ASSERT_TRUE(cube.get()) << text;
    Effect& e = *cube->effect;
    for (const char* name : {"tint", "beside", "shared"})
        EXPECT_NE(e.parameterByName(name), nullptr) << name;
    // The escape file has to fail because its include climbs two folders up, past the demo folder.
    EXPECT_FALSE(escape.get());
    EXPECT_NE(
        text.find("effect not loaded: effects/escape.fx(1): cannot open include file '../../" +
                  outside + "'"),
        std::string::npos)
        << text;
}

// Under --diagnostics a technique or parameter name the effect lacks is said once, naming the
// file, with the effect's name of another letter case when there is one; without it, nothing.
TEST_F(EffectBindingTest, UnknownTechniqueAndParameterNamesAreSaidOnce) {
    // The script misspells names only by case ("Glow", "Strength", "Picture") or names things that
    // are absent entirely ("shine", "missing").
    writeFile("glow.fx", "float strength;\ntexture picture;\ntechnique glow { pass p { } }\n");
    scene("main", R"(
        void go() {
            effect fx = createEffectFromFile("glow.fx");
            texture none;
            for (int i = 0; i < 3; i++) {
                fx.setTechnique("Glow");
                fx.validateTechnique("shine");
                fx.setParamFloat("Strength", 1.0f);
                fx.setParamInt("Strength", 1);
                fx.setParamVector("missing", vector3(1, 2, 3));
                fx.setParamTexture("Picture", none);
            }
            logPrint("known " + fx.setTechnique("glow") + "\n");
        })");
    run("main", "go");
    std::string text = takeLog();
    // Without diagnostics, the bad names produce no log at all, and only the known technique's
    // result is printed.
    EXPECT_EQ(text, "known 1\n");

    // The loop runs three times and both setters use "Strength", yet each name must appear in
    // exactly one line.
    setDiagnostics(true);
    run("main", "go");
    text = takeLog();
    const char* lines[] = {
        "diagnostics: effect \"glow.fx\" has no technique \"Glow\" (names are case-sensitive: "
        "did you mean \"glow\"?)\n",
        "diagnostics: effect \"glow.fx\" has no technique \"shine\"\n",
        "diagnostics: effect \"glow.fx\" has no parameter \"Strength\" (names are case-sensitive: "
        "did you mean \"strength\"?)\n",
        "diagnostics: effect \"glow.fx\" has no parameter \"missing\"\n",
        "diagnostics: effect \"glow.fx\" has no parameter \"Picture\" (names are case-sensitive: "
        "did you mean \"picture\"?)\n",
    };
    for (const char* line : lines) {
        const size_t at = text.find(line);
        EXPECT_NE(at, std::string::npos) << line << "\nin\n" << text;
        EXPECT_EQ(at, text.rfind(line)) << "said once: " << line;
    }
    // Six newlines: the five diagnostic lines plus the "known 1" line.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6) << text;
}

// Every effect file loaded is kept for the run with its programs, so different files (or one
// file spelled differently) would hold more and more: past the cap new files are refused once.
TEST_F(EffectBindingTest, NewEffectsPastTheProgramCapAreRefusedOnce) {
    // Each file compiles a vertex and a pixel shader, and the multiplier i makes the three sources
    // differ.
    for (int i = 0; i < 3; ++i)
        writeFile("e" + std::to_string(i) + ".fx",
                  "float4 vs(float4 p : POSITION) : POSITION { return p * " + std::to_string(i) +
                      "; }\nfloat4 ps() : COLOR { return 1; }\ntechnique t { pass p { VertexShader "
                      "= compile "
                      "vs_2_0 vs(); PixelShader = compile ps_2_0 ps(); } }\n");
    const long before = platform::livePrograms();
    // The cap leaves room for two more programs. After e0 and e1 are accepted the count is exactly
    // before + 2, so e2 finds no room.
    effects->setProgramCap(before + 2);
    scene("main", R"(
        effect a, b, c;
        void go() {
            for (int k = 0; k < 3; k++) {
                a = createEffectFromFile("e0.fx");
                b = createEffectFromFile("./e1.fx");
                c = createEffectFromFile("e2.fx");
                a = createEffectFromFile(".//e0.fx");
            }
            logPrint("valid " + a.isValid() + b.isValid() + c.isValid() + "\n");
        })");
    run("main", "go");
    const std::string text = takeLog();
    EXPECT_NE(text.find("valid 110\n"), std::string::npos) << text;
    EXPECT_EQ(platform::livePrograms(), before + 2);
    const std::string refusal = "effect not loaded: e2.fx: refused, the effects already hold " +
                                std::to_string(before + 2) + " programs (the most a run keeps)\n";
    EXPECT_NE(text.find(refusal), std::string::npos) << text;
    // Three loop rounds try e2 three times, but the refusal is logged only once.
    EXPECT_EQ(text.find("refused"), text.rfind("refused")) << text;
}

// The transforms reach the shader: a unit quad moved into the right half of the target.
class EffectPixelTest : public EffectScriptTest {
protected:
    // Renders on the headless OpenGL backend into a 64 by 48 target, so the drawn quad's pixels
    // can be read back.
    EffectPixelTest() : EffectScriptTest(GraphicsBackend::OpenGLHeadless, 64, 48) {}
};

TEST_F(EffectPixelTest, QuadDrawnWithTheAutomaticWorldViewProjection) {
    writeFile("solid.fx", R"(
float4x4 WorldViewProjection;
float4 tint = {0, 1, 0, 1};
float4 vs(float4 p : POSITION) : POSITION { return mul(p, WorldViewProjection); }
float4 ps() : COLOR { return tint; }
technique t { pass p { VertexShader = compile vs_2_0 vs(); PixelShader = compile ps_2_0 ps(); } }
)");
    // World: the quad -1..1 halved and moved right by a half; view and projection identity,
    // so the quad covers x 0..1, y -0.5..0.5 in clip space: pixels 32..63 x 12..35.
    const D3DMATRIX w =
        deviceMatrix(matrixMultiply(matrixScaling(0.5f, 0.5f, 1), matrixTranslation(0.5f, 0, 0)));
    const D3DMATRIX identity = deviceMatrix(matrixIdentity());
    device->SetTransform(D3DTS_WORLD, &w);
    device->SetTransform(D3DTS_VIEW, &identity);
    device->SetTransform(D3DTS_PROJECTION, &identity);
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    device->BeginScene();

    EffectHandle fx = effects->load("solid.fx");
    ASSERT_TRUE(fx);
    // Overriding the default green tint with red shows that the setter reached the shader as well
    // as the bound transform.
    const float red[4] = {1, 0, 0, 1};
    fx->effect->setVector(fx->effect->parameterByName("tint"), red);
    const float quad[4][3] = {{-1, -1, 0.5f}, {1, -1, 0.5f}, {-1, 1, 0.5f}, {1, 1, 0.5f}};
    // The draw pass's begin is where the transforms set on the device get bound to
    // WorldViewProjection before the strip is drawn.
    auto pass = effects->drawPass(fx);
    device->SetFVF(D3DFVF_XYZ);
    ASSERT_TRUE(pass->begin());
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof quad[0]);
    pass->end();
    device->EndScene();

    const std::vector<uint32_t> pixels = backBufferPixels(device);
    // Indexes the row-major pixels by y * 64 + x and masks off alpha.
    auto at = [&](int x, int y) { return pixels[static_cast<size_t>(y) * 64 + x] & 0xFFFFFF; };
    // (48, 24) is inside the covered block 32..63 by 12..35, and (33, 13) and (62, 34) sit just
    // inside two of its corners.
    EXPECT_EQ(at(48, 24), 0xFF0000u);
    EXPECT_EQ(at(33, 13), 0xFF0000u);
    EXPECT_EQ(at(62, 34), 0xFF0000u);
    EXPECT_EQ(at(16, 24), 0u); // left half
    EXPECT_EQ(at(48, 5), 0u);  // above
    EXPECT_EQ(at(48, 42), 0u); // below
}

} // namespace
