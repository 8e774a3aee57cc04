// Effect files as Direct3D 9 effect authors write them: parsing, bad input, drawing through
// the programmable path, matrix packing, state restore at End and the program cache.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/d3dx/effect/effect.h"
#include "platform/d3dx/effect/program_cache.h"
#include "platform/gfx/live_programs.h"
#include "platform/stop_request.h"
#include "tests/effect/device_fixture.h"

using namespace tavik::d3dx;

namespace {

const char* kTexturedLit = R"(
#define LIGHT_SCALE 1.0
float4x4 WorldViewProjection : WORLDVIEWPROJECTION;
float4 tint <string UIName = "Tint"; float UIMin = 0;> = {1, 1, 1, 1};
float3 lightDir = {0, 0, 1};
texture diffuseMap;
sampler2D diffuseSampler = sampler_state {
    Texture = <diffuseMap>;
    MinFilter = POINT; MagFilter = POINT; AddressU = CLAMP; AddressV = CLAMP;
};
struct VSOut { float4 pos : POSITION; float2 uv : TEXCOORD0; float4 light : COLOR0; };
VSOut vs(float4 pos : POSITION, float3 n : NORMAL, float2 uv : TEXCOORD0) {
    VSOut o;
    o.pos = mul(pos, WorldViewProjection);
    o.uv = uv;
    o.light = saturate(dot(n, -lightDir)) * LIGHT_SCALE;
    return o;
}
float4 ps(float2 uv : TEXCOORD0, float4 light : COLOR0) : COLOR {
    return tex2D(diffuseSampler, uv) * tint * light;
}
technique lit {
    pass p0 {
        CullMode = NONE;
        AlphaBlendEnable = FALSE;
        VertexShader = compile vs_2_0 vs();
        PixelShader = compile ps_2_0 ps();
    }
}
technique fixedOnly {
    pass p0 {
        VertexShader = NULL; PixelShader = NULL;
        AlphaBlendEnable = TRUE;
        SrcBlend = SRCALPHA; DestBlend = INVSRCALPHA;
        TextureFactor = 0x80FF0000;
        ColorOp[0] = SELECTARG1; ColorArg1[0] = TFACTOR;
        AlphaOp[0] = SELECTARG1; AlphaArg1[0] = TFACTOR;
        Texture[0] = <diffuseMap>;
    }
}
)";

// Matches kFvf: position, normal and one 2D texture coordinate, 32 bytes a vertex.
struct Vertex {
    float x, y, z;
    float nx, ny, nz;
    float u, v;
};
constexpr DWORD kFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;

D3DMATRIX identity() {
    D3DMATRIX m{};
    m._11 = m._22 = m._33 = m._44 = 1.0f;
    return m;
}

// The process id keeps two test processes running at once from sharing a cache folder.
std::string scratchFolder(const char* name) {
    return (std::filesystem::temp_directory_path() /
            (std::string("tavik-fx-") + name + "-" + std::to_string(getpid())))
        .string();
}

} // namespace

TEST(EffectSourceTest, ParsesParametersTechniquesAndStates) {
    EffectSource src;
    std::string error;
    ASSERT_TRUE(loadEffectSource(kTexturedLit, "lit.fx", nullptr, src, error)) << error;
    // In declaration order: WorldViewProjection, tint, lightDir, diffuseMap and diffuseSampler.
    ASSERT_EQ(src.parameters.size(), 5u);
    EXPECT_EQ(src.parameters[0].name, "WorldViewProjection");
    EXPECT_EQ(src.parameters[0].semantic, "WORLDVIEWPROJECTION");
    EXPECT_TRUE(src.parameters[0].type.matrix);
    // tint carries UIName and UIMin, the string one first.
    EXPECT_EQ(src.parameters[1].annotations.size(), 2u);
    EXPECT_EQ(src.parameters[1].annotations[0].stringValue, "Tint");
    EXPECT_EQ(src.parameters[3].type.base, BaseType::Texture);
    // Texture, MinFilter, MagFilter, AddressU and AddressV.
    EXPECT_EQ(src.parameters[4].samplerStates.size(), 5u);
    ASSERT_EQ(src.techniques.size(), 2u);
    EXPECT_EQ(src.techniques[1].name, "fixedOnly");
    // The eleven assignments of fixedOnly's pass in written order, so ColorOp[0] is the seventh,
    // its bracket index kept apart from its name.
    ASSERT_EQ(src.techniques[1].passes[0].states.size(), 11u);
    EXPECT_EQ(src.techniques[1].passes[0].states[6].name, "ColorOp");
    EXPECT_EQ(src.techniques[1].passes[0].states[6].index, 0);
    // The vs and ps functions.
    EXPECT_EQ(src.functions.size(), 2u);
}

TEST(EffectSourceTest, BadFilesSayWhereAndWhy) {
    struct Case {
        const char* text;
        const char* where;
        const char* message;
    } cases[] = {
        {"float4 a;\nfloat4 b\ntechnique t { }", "bad.fx(3)", "expected ';'"},
        {"technique t { pass p { VertexShader = asm { vs_1_1 }; } }", "bad.fx(1)",
         "asm { ... }) are not supported"},
        {"floot4 a;", "bad.fx(1)", "unknown type 'floot4'"},
        {"#include \"missing.fxh\"\n", "bad.fx(1)", "cannot open include file"},
        {"#if 1\nfloat a;\n", "bad.fx", "#if without #endif"},
        {"technique t { pass p { AlphaBlendEnable = TRUE } }", "bad.fx(1)", "expected ';'"},
        {"#define F(a) a\nfloat F(1, 2);", "bad.fx(2)", "takes 1 arguments"},
    };
    for (const Case& c : cases) {
        EffectSource src;
        std::string error;
        EXPECT_FALSE(loadEffectSource(c.text, "bad.fx", nullptr, src, error)) << c.text;
        EXPECT_NE(error.find(c.where), std::string::npos) << error;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

// Headers h0 .. h<levels - 1> that each include the next one twice; the last is `leaf`.
// Reads are counted per name.
struct Diamond {
    int levels;
    bool guarded;
    std::string leaf;
    std::map<std::string, int> reads;

    // A name h<k>.fxh gives k through atoi on the text after 'h', which stops at the dot. Headers
    // below levels include the next one twice; h<levels> itself holds leaf, so leaf is reached
    // 2^levels times when nothing stops the repeats.
    IncludeHandler handler() {
        return [this](const std::string& name, std::string& text) {
            ++reads[name];
            const int k = std::atoi(name.c_str() + 1);
            const std::string guard = "H" + std::to_string(k);
            const std::string next = "#include \"h" + std::to_string(k + 1) + ".fxh\"\n";
            text = k == levels ? leaf : next + next;
            if (guarded) {
                // With guarded set, each header wraps its text in #ifndef H<k> and #define H<k>,
                // so a second include of it expands to nothing.
                text = "#ifndef " + guard + "\n#define " + guard + "\n" + text + "#endif\n";
            }
            return true;
        };
    }
};

size_t occurrences(const std::string& text, const std::string& word) {
    size_t n = 0;
    // Resuming at at + 1 counts overlapping matches too.
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        ++n;
    }
    return n;
}

// Each header is read once however often it is included; without guards it is still expanded
// every time, as before, until the directives followed pass their bound.
TEST(EffectSourceTest, HeadersIncludedTwiceAreReadOnceAndBounded) {
    // Three levels without guards: h0 to h3, and the leaf expanded 2 x 2 x 2 = 8 times.
    Diamond small{3, false, "float x;\n", {}};
    PreprocessedText out;
    std::string error;
    ASSERT_TRUE(preprocess("#include \"h0.fxh\"\n", "main.fx", small.handler(), {}, out, error))
        << error;
    EXPECT_EQ(occurrences(out.text, "float x;"), 8u);
    // The main file first, then each header once, in the order it was first read.
    EXPECT_EQ(out.files,
              (std::vector<std::string>{"main.fx", "h0.fxh", "h1.fxh", "h2.fxh", "h3.fxh"}));
    for (const auto& [name, count] : small.reads) {
        EXPECT_EQ(count, 1) << name;
    }
    // Output lines still name the header they came from.
    EXPECT_EQ(out.where(1), "h3.fxh(1)");

    // 26 levels would be 2^27 includes; guards make it one pass per level and one skip.
    Diamond guarded{26, true, "float leaf;\n", {}};
    EffectSource src;
    ASSERT_TRUE(loadEffectSource("#include \"h0.fxh\"\n", "main.fx", guarded.handler(), src, error))
        << error;
    // With guards the leaf is declared once, so there is one parameter and no duplicate error; h0
    // to h26 are 27 names, each read once.
    ASSERT_EQ(src.parameters.size(), 1u);
    EXPECT_EQ(src.parameters[0].name, "leaf");
    EXPECT_EQ(guarded.reads.size(), 27u);

    Diamond open{26, false, "float leaf;\n", {}};
    // Expansion goes depth first: h0 to h26 are all read within the first 27 directives, long
    // before the 4096th, and the bound then stops the 2^26 leaf repeats.
    EXPECT_FALSE(preprocess("#include \"h0.fxh\"\n", "main.fx", open.handler(), {}, out, error));
    EXPECT_NE(error.find("): more than 4096 #include directives followed; include guards or "
                         "#pragma once keep a header to one pass"),
              std::string::npos)
        << error;
    EXPECT_EQ(open.reads.size(), 27u);
    for (const auto& [name, count] : open.reads) {
        EXPECT_EQ(count, 1) << name;
    }
}

TEST(EffectSourceTest, PreprocessingWorkIsBounded) {
    // Any name other than the two headers is refused by returning false.
    const auto includes = [](const std::string& name, std::string& text) {
        if (name == "once.fxh") {
            text = "#pragma once\nfloat shared;\n";
        } else if (name == "wide.fxh") {
            text = "// " + std::string(100000, 'x') + "\n";
        } else {
            return false;
        }
        return true;
    };
    // #pragma once keeps a header to its first include.
    EffectSource src;
    std::string error;
    ASSERT_TRUE(loadEffectSource("#include \"once.fxh\"\n#include \"once.fxh\"\n", "main.fx",
                                 includes, src, error))
        << error;
    EXPECT_EQ(src.parameters.size(), 1u);

    // A 100 KB header included 700 times is 70 MB to go through.
    std::string many;
    // Each include brings a little over 100000 bytes, so 700 of them pass the 64 MiB bound partway
    // through.
    for (int i = 0; i < 700; ++i) {
        many += "#include \"wide.fxh\"\n";
    }
    PreprocessedText out;
    EXPECT_FALSE(preprocess(many, "main.fx", includes, {}, out, error));
    EXPECT_NE(error.find("more than 64 MiB of effect text gone through (each #include counts "
                         "again)"),
              std::string::npos)
        << error;

    // Lines of directives alone still make output lines, and their number is bounded.
    const auto blank = [&](const std::string&, std::string& text) {
        // a and b each bring 600000 blank lines, 1.2 million together; a fits under the bound, so
        // it is passed inside b and the message names b's line.
        text = std::string(600000, '\n');
        return true;
    };
    EXPECT_FALSE(preprocess("#include \"a\"\n#include \"b\"\n", "main.fx", blank, {}, out, error));
    EXPECT_EQ(error, "b(448575): preprocessed text too long (more than 1048576 lines)");

    // A stop request ends preprocessing and parsing.
    platform::requestStop();
    // The stop flag is global, so it is cleared straight after the two calls; the first message is
    // copied because parseEffect overwrites error.
    const bool preprocessed = preprocess("float a;\n", "main.fx", nullptr, {}, out, error);
    const std::string stopError = error;
    const bool parsed =
        parseEffect(PreprocessedText{"float a;\n", {"main.fx"}, {{0, 1}}}, src, error);
    platform::clearStopRequest();
    EXPECT_FALSE(preprocessed);
    EXPECT_EQ(stopError, "main.fx(1): stopped: a stop was requested");
    EXPECT_FALSE(parsed);
    EXPECT_EQ(error, "main.fx(1): stopped: a stop was requested");
}

// The duplicate check looks names up instead of comparing with every earlier parameter.
TEST(EffectSourceTest, ManyParametersAndALateDuplicate) {
    std::string text;
    for (int i = 0; i < 200000; ++i) {
        text += "float p" + std::to_string(i) + ";\n";
    }
    EffectSource src;
    std::string error;
    // Comparing each name with every earlier one would take about 200000^2 / 2 = 2 x 10^10
    // comparisons.
    EXPECT_FALSE(loadEffectSource(text + "float p17;\n", "many.fx", nullptr, src, error));
    EXPECT_EQ(error, "many.fx(200001): parameter 'p17' declared twice");
    // Parameters parsed before the error stay in src.
    EXPECT_EQ(src.parameters.size(), 200000u);
}

TEST(EffectSourceTest, IncludesAndDefinesKeepTheirOwnLines) {
    const auto includes = [](const std::string& name, std::string& text) {
        if (name != "common.fxh") {
            return false;
        }
        text = "#define SIZE 3\nfloat weights[SIZE];\nfloat4 broken = ;\n";
        return true;
    };
    EffectSource src;
    std::string error;
    EXPECT_FALSE(loadEffectSource("// main\n#include \"common.fxh\"\ntechnique t {}", "main.fx",
                                  includes, src, error));
    // The message points into the header, not at main.fx's include line.
    EXPECT_NE(error.find("common.fxh(3)"), std::string::npos) << error;
    // The header ends without a newline, and main's lone ';' follows on the next line.
    ASSERT_TRUE(loadEffectSource(
        "#include \"common.fxh\"\n;", "main.fx",
        [](const std::string&, std::string& text) {
            text = "#define SIZE 3\nfloat weights[SIZE];";
            return true;
        },
        src, error))
        << error;
    ASSERT_EQ(src.parameters.size(), 1u);
    // SIZE, defined in the header, became the array size 3.
    EXPECT_EQ(src.parameters[0].type.arraySizes, std::vector<int>{3});
}

// The default fixture: headless OpenGL, 64 x 64 pixels.
class EffectPixelTest : public DeviceFixture {
protected:
    // Draws a full-target quad with `fx` (positions in clip space, normal towards the viewer,
    // texture coordinates 0..1) and answers the pixel at (x, y).
    uint32_t drawWith(Effect& fx, const char* technique, UINT x, UINT y) {
        // Opaque black and depth 1, so each draw starts from the same target.
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
        device->BeginScene();
        // Set before begin, which is where a technique may still change.
        fx.setTechnique(fx.techniqueByName(technique));
        // Before the pass: a generated vertex stage reads the format when the pass begins.
        device->SetFVF(kFvf);
        UINT passes = 0;
        // begin reports how many passes the technique has.
        EXPECT_EQ(fx.begin(&passes, 0), D3D_OK);
        for (UINT p = 0; p < passes; ++p) {
            fx.beginPass(p);
            // Clip-space corners with w 1 at depth 0.5; texture coordinate (0, 0) at the top left
            // and (1, 1) at the bottom right.
            const Vertex quad[4] = {{-1, 1, 0.5f, 0, 0, -1, 0, 0},
                                    {1, 1, 0.5f, 0, 0, -1, 1, 0},
                                    {-1, -1, 0.5f, 0, 0, -1, 0, 1},
                                    {1, -1, 0.5f, 0, 0, -1, 1, 1}};
            // Four strip vertices make two triangles covering the whole target.
            device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex));
            fx.endPass();
        }
        fx.end();
        device->EndScene();
        // Read after EndScene, as pixels() gives the back buffer.
        return pixel(x, y);
    }

    // For tests that bracket the draw with begin and beginPass themselves.
    void drawQuad() {
        // A quad over the whole target in clip space, facing the light.
        const Vertex quad[4] = {{-1, 1, 0.5f, 0, 0, -1, 0, 0},
                                {1, 1, 0.5f, 0, 0, -1, 1, 0},
                                {-1, -1, 0.5f, 0, 0, -1, 0, 1},
                                {1, -1, 0.5f, 0, 0, -1, 1, 1}};
        device->SetFVF(kFvf);
        device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex));
    }
};

TEST_F(EffectPixelTest, TexturedLitQuadDrawsTheExpectedPixels) {
    std::string error;
    ProgramCache cache;
    // A cache given no folder.
    auto fx = Effect::create(device, kTexturedLit, "lit.fx", nullptr, &cache, error);
    ASSERT_TRUE(fx) << error;
    // Left half red, right half green texels; tint halves the green channel.
    IDirect3DTexture9* tex = makeTexture(2, 1, {0xFFFF0000u, 0xFF00FF00u});
    ASSERT_EQ(fx->setTexture(fx->parameterByName("diffuseMap"), tex), D3D_OK);
    const float tint[4] = {1.0f, 0.5f, 1.0f, 1.0f};
    // lightDir (0, 0, 1) against the normal (0, 0, -1) gives saturate(dot(n, -lightDir)) = 1, so
    // only the texel and tint set the colour: green 255 x 0.5 = 127.5, 0x80 within one step.
    fx->setVector(fx->parameterByName("tint"), tint);
    // A matrix that scales x by -1 (mul(v, M) with row vectors) mirrors the picture.
    D3DMATRIX mirror = identity();
    mirror._11 = -1.0f;
    // The semantic is found in lower case though declared in capitals.
    fx->setMatrix(fx->parameterBySemantic("worldviewprojection"), mirror);

    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
    device->BeginScene();
    UINT passes = 0;
    ASSERT_EQ(fx->setTechnique(fx->techniqueByName("lit")), D3D_OK);
    ASSERT_EQ(fx->begin(&passes, 0), D3D_OK);
    ASSERT_EQ(passes, 1u);
    fx->beginPass(0);
    drawQuad();
    fx->endPass();
    fx->end();
    device->EndScene();
    // With x negated, u = 0 (red) lands at the right edge and u = 1 (green) at the left; point
    // filtering and clamping keep each half one texel.
    EXPECT_TRUE(colourNear(pixel(8, 32), 0xFF008000u)) << "green texel mirrored to the left";
    EXPECT_TRUE(colourNear(pixel(56, 32), 0xFFFF0000u)) << "red texel mirrored to the right";
    // Preset to a non-null value so the check shows GetProgram really wrote null.
    ITavikProgram* program = reinterpret_cast<ITavikProgram*>(1);
    device->GetProgram(&program);
    EXPECT_EQ(program, nullptr) << "End restores the fixed-function pipeline";
    tex->Release();
}

TEST_F(EffectPixelTest, FixedFunctionPassSetsStatesAndEndRestoresThem) {
    std::string error;
    // A null cache pointer is accepted: the effect compiles without one.
    auto fx = Effect::create(device, kTexturedLit, "lit.fx", nullptr, nullptr, error);
    ASSERT_TRUE(fx) << error;
    // Values set before Begin, so the test can see End put them back.
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    device->SetRenderState(D3DRS_TEXTUREFACTOR, 0x12345678u);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetTransform(D3DTS_WORLD, &static_cast<const D3DMATRIX&>(identity()));
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF0000FFu, 1.0f, 0);
    device->BeginScene();
    fx->setTechnique(fx->techniqueByName("fixedOnly"));
    UINT passes = 0;
    fx->begin(&passes, 0);
    fx->beginPass(0);
    // Inside the pass the effect's values are in place.
    DWORD value = 0;
    device->GetRenderState(D3DRS_SRCBLEND, &value);
    EXPECT_EQ(value, static_cast<DWORD>(D3DBLEND_SRCALPHA));
    device->GetRenderState(D3DRS_TEXTUREFACTOR, &value);
    EXPECT_EQ(value, 0x80FF0000u);
    drawQuad();
    fx->endPass();
    fx->end();
    device->EndScene();
    // Half of the red factor over blue: 128/255 of red, 127/255 of blue.
    EXPECT_TRUE(colourNear(pixel(32, 32) | 0xFF000000u, 0xFF80007Fu));
    // After End the values set before Begin are back; the pixel check above ORs in 0xFF so alpha
    // is left out of the comparison.
    device->GetRenderState(D3DRS_SRCBLEND, &value);
    EXPECT_EQ(value, static_cast<DWORD>(D3DBLEND_ONE));
    device->GetRenderState(D3DRS_TEXTUREFACTOR, &value);
    EXPECT_EQ(value, 0x12345678u);
    device->GetRenderState(D3DRS_ALPHABLENDENABLE, &value);
    // AlphaBlendEnable, which the pass turned on, is FALSE again as before Begin.
    EXPECT_EQ(value, static_cast<DWORD>(FALSE));
}

TEST_F(EffectPixelTest, CompiledProgramsComeFromTheCacheOnTheSecondLoad) {
    const std::string folder = scratchFolder("cache");
    std::string error;
    {
        ProgramCache cache(folder);
        ASSERT_TRUE(Effect::create(device, kTexturedLit, "lit.fx", nullptr, &cache, error))
            << error;
        // lit's two shader stages each miss once; fixedOnly's pass has no shaders to compile.
        EXPECT_EQ(cache.counts().misses, 2u);
        ASSERT_TRUE(Effect::create(device, kTexturedLit, "lit.fx", nullptr, &cache, error));
        // The same text in the same cache finds both stages in memory.
        EXPECT_EQ(cache.counts().memoryHits, 2u);
    }
    // A new cache on the same folder, as a later run would make, finds both stages on disk.
    ProgramCache nextRun(folder);
    ASSERT_TRUE(Effect::create(device, kTexturedLit, "lit.fx", nullptr, &nextRun, error));
    EXPECT_EQ(nextRun.counts().diskHits, 2u);
    EXPECT_EQ(nextRun.counts().misses, 0u);

    // Damaged files are compiled again (and replaced), never trusted.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        // Every stored file is cut down to short text that is not a whole stored program.
        std::ofstream(entry.path(), std::ios::trunc) << "tavik-effect-stage 1\n7 x\n999999999";
    }
    ProgramCache damaged(folder);
    ASSERT_TRUE(Effect::create(device, kTexturedLit, "lit.fx", nullptr, &damaged, error)) << error;
    // Both files are refused and the stages compiled again.
    EXPECT_EQ(damaged.counts().misses, 2u);
    ProgramCache repaired(folder);
    ASSERT_TRUE(Effect::create(device, kTexturedLit, "lit.fx", nullptr, &repaired, error));
    // The damaged load wrote good files back, so the next cache finds both on disk.
    EXPECT_EQ(repaired.counts().diskHits, 2u);
    std::filesystem::remove_all(folder);
}

// An effect replaced again and again (a reload while playing, a scene that re-creates it) gives
// its programs back, and the cache keeps what its caps allow, in memory and on disk.
TEST_F(EffectPixelTest, ReplacedEffectsGiveTheirProgramsBackAndTheCacheStaysCapped) {
    const std::string folder = scratchFolder("capped");
    std::string error;
    // A baseline, since the device or earlier tests in this process may still hold programs.
    const long before = platform::livePrograms();
    // One variant's two stages take a few kilobytes, in memory and as files.
    ProgramCache cache(folder, {48u << 10, 24u << 10}, 12u << 10);
    size_t mostEntries = 0;
    std::unique_ptr<Effect> current;
    for (int i = 0; i < 24; ++i) {
        std::string text = kTexturedLit;
        // Replaces LIGHT_SCALE's 1.0 with i.5, so i = 7 gives 7.5: each round is new text and both
        // stages miss.
        text.replace(text.find("1.0"), 3, std::to_string(i) + ".5");
        // Assigning to current destroys the previous round's effect once the new one exists.
        current = Effect::create(device, text, "lit.fx", nullptr, &cache, error);
        ASSERT_TRUE(current) << error;
        // Each pass with shaders holds one program: only the current effect's remain.
        EXPECT_EQ(platform::livePrograms() - before, 1) << i;
        // As the checks read the caps: the last argument bounds memory, the first of the pair the
        // folder and the second this run's writes.
        EXPECT_LE(cache.memoryBytes(), 12u << 10) << i;
        // At least 2 shows the memory cap still let both stages of a variant stay.
        mostEntries = std::max(mostEntries, cache.memoryEntries());
        EXPECT_LE(cache.disk()->folderBytes(), 48u << 10) << i;
    }
    EXPECT_GE(mostEntries, 2u);
    // The run's quota stopped the writes long before the 24 variants.
    EXPECT_LE(cache.disk()->storedThisRun(), 24u << 10);
    // 24 variants x 2 stages, none found.
    EXPECT_EQ(cache.counts().misses, 48u);
    // The most recent variant is still kept in memory.
    ASSERT_TRUE(Effect::create(
        device, std::string(kTexturedLit).replace(std::string(kTexturedLit).find("1.0"), 3, "23.5"),
        "lit.fx", nullptr, &cache, error));
    // The text comes from two temporaries of the same string, so the position found in one fits
    // the other; 23.5 matches the loop's last variant, so both stages come from memory.
    EXPECT_EQ(cache.counts().memoryHits, 2u);
    current.reset();
    // Releasing the last effect returns the count to the baseline.
    EXPECT_EQ(platform::livePrograms(), before);
    std::filesystem::remove_all(folder);
}

TEST_F(EffectPixelTest, ShaderErrorsNameTheFileAndLine) {
    std::string error;
    const std::string text =
        std::string(kTexturedLit)
            .replace(std::string(kTexturedLit).find("o.uv = uv;"), 10, "o.uv = undefinedThing;");
    EXPECT_FALSE(Effect::create(device, text, "lit.fx", nullptr, nullptr, error));
    EXPECT_NE(error.find("lit.fx(15)"), std::string::npos) << error;
    EXPECT_NE(error.find("undefinedThing"), std::string::npos) << error;
}

TEST_F(EffectPixelTest, MulOfRowVectorsGivesTheSameResultForBothPackings) {
    // The same translation through a column_major, a row_major and a 4x3 matrix, and a 3x3
    // cast of a 4x4: each moves the colour (0.25, 0.5, 0.75) by (0.25, 0.25, -0.5).
    const char* text = R"(
float4x4 cm;
row_major float4x4 rm;
float4x3 m43;
float3x3 m33;
int which;
float4 vs(float4 p : POSITION) : POSITION { return p; }
float4 ps() : COLOR {
    float4 c = float4(0.25, 0.5, 0.75, 1);
    if (which == 0) return mul(c, cm);
    if (which == 1) return mul(c, rm);
    if (which == 2) return float4(mul(c, m43), 1);
    return float4(mul(c.xyz, m33), 1);
}
technique t { pass p { VertexShader = compile vs_3_0 vs(); PixelShader = compile ps_3_0 ps(); } }
)";
    std::string error;
    auto fx = Effect::create(device, text, "packing.fx", nullptr, nullptr, error);
    ASSERT_TRUE(fx) << error;
    // Row vectors put the translation in the fourth row: (0.25, 0.5, 0.75, 1) becomes (0.5, 0.75,
    // 0.25, 1), 0x7FBF40 within two steps.
    D3DMATRIX m = identity();
    m._41 = 0.25f;
    m._42 = 0.25f;
    m._43 = -0.5f;
    // One D3DMATRIX for each packing; setMatrix must lay it out to suit each so mul gives the same
    // answer, and the 4x3 keeps the first three columns.
    for (const char* name : {"cm", "rm", "m43"}) {
        ASSERT_EQ(fx->setMatrix(fx->parameterByName(name), m), D3D_OK) << name;
    }
    // A 3x3 that swaps red and blue.
    D3DMATRIX swap{};
    // Column 1 takes blue and column 3 red: (0.25, 0.5, 0.75) becomes (0.75, 0.5, 0.25), 0xBF8040.
    swap._13 = swap._22 = swap._31 = 1.0f;
    swap._44 = 1.0f;
    fx->setMatrix(fx->parameterByName("m33"), swap);
    for (int which = 0; which < 3; ++which) {
        // which is a uniform the shader branches on, so one effect serves all four cases.
        fx->setInt(fx->parameterByName("which"), which);
        EXPECT_TRUE(colourNear(drawWith(*fx, "t", 32, 32), 0xFF7FBF40u, 2)) << which;
    }
    fx->setInt(fx->parameterByName("which"), 3);
    EXPECT_TRUE(colourNear(drawWith(*fx, "t", 32, 32), 0xFFBF8040u, 2));
}

TEST_F(EffectPixelTest, CompileArgumentsAndStateExpressionsFollowParameters) {
    // A glow as effect authors write it: a base pass coloured from a struct parameter, then an
    // additive pass whose strength is a compile argument, with its blend read from a parameter.
    const char* text = R"(
struct Colours { float4 base; float scale; };
Colours colours = { {0.125, 0, 0, 1}, 2 };
bool useGreen = true;
int destBlend = 2; // ONE
float4 vs(float4 p : POSITION) : POSITION { return p; }
float4 solid() : COLOR { return colours.base * colours.scale; }
float4 glow(uniform float strength) : COLOR {
    return useGreen ? float4(0, strength, 0, 1) : float4(0, 0, strength, 1);
}
technique glowing {
    pass base { VertexShader = compile vs_2_0 vs(); PixelShader = compile ps_2_0 solid(); }
    pass add {
        AlphaBlendEnable = TRUE; SrcBlend = ONE; DestBlend = (destBlend);
        VertexShader = compile vs_2_0 vs(); PixelShader = compile ps_2_0 glow(0.5);
    }
}
)";
    std::string error;
    auto fx = Effect::create(device, text, "glow.fx", nullptr, nullptr, error);
    ASSERT_TRUE(fx) << error;
    // Base pass: (0.125, 0, 0, 1) x 2 gives red 0x40. The add pass blends with ONE and ONE
    // (destBlend 2) and adds green 0.5, 0x80: 0xFF408000.
    EXPECT_TRUE(colourNear(drawWith(*fx, "glowing", 10, 10), 0xFF408000u));
    fx->setBool(fx->parameterByName("useGreen"), false);
    fx->setInt(fx->parameterByName("destBlend"), D3DBLEND_ZERO);
    // useGreen turns the glow blue and DestBlend ZERO drops the base pass, leaving only blue 0x80;
    // both take effect on the next draw without re-creating the effect.
    EXPECT_TRUE(colourNear(drawWith(*fx, "glowing", 10, 10), 0xFF000080u));
    DWORD blending = TRUE;
    device->GetRenderState(D3DRS_ALPHABLENDENABLE, &blending);
    // End restores the blend enable the add pass had turned on.
    EXPECT_EQ(blending, static_cast<DWORD>(FALSE));
}

TEST_F(EffectPixelTest, NormalMappedSurfaceAndBlurSampleTheirTextures) {
    // A normal map in tangent space lit from the viewer, and a three-tap horizontal blur over a
    // texture with one white column: the blur spreads it, the normal map darkens the tilted half.
    const char* text = R"(
float4x4 wvp : WorldViewProjection;
float2 texel;
texture normals;
texture picture;
sampler normalSampler = sampler_state { Texture = <normals>; MinFilter = POINT; MagFilter = POINT; };
sampler pictureSampler : register(s3) = sampler_state {
    Texture = <picture>; MinFilter = POINT; MagFilter = POINT; AddressU = CLAMP;
};
struct V { float4 pos : POSITION; float2 uv : TEXCOORD0; float3 t : TEXCOORD1;
           float3 b : TEXCOORD2; float3 n : TEXCOORD3; };
V vs(float4 pos : POSITION, float3 n : NORMAL, float2 uv : TEXCOORD0) {
    V o; o.pos = mul(pos, wvp); o.uv = uv;
    o.t = float3(1, 0, 0); o.b = float3(0, 1, 0); o.n = n; return o;
}
float4 bumped(V i) : COLOR {
    float3 tn = tex2D(normalSampler, i.uv).xyz * 2 - 1;
    float3 n = normalize(tn.x * i.t + tn.y * i.b + tn.z * i.n);
    float l = saturate(dot(n, float3(0, 0, -1)));
    return float4(l, l, l, 1);
}
float4 blur(float2 uv : TEXCOORD0) : COLOR {
    return (tex2D(pictureSampler, uv - float2(texel.x, 0)) + tex2D(pictureSampler, uv) +
            tex2D(pictureSampler, uv + float2(texel.x, 0))) / 3;
}
technique bump { pass p { VertexShader = compile vs_2_0 vs(); PixelShader = compile ps_2_0 bumped(); } }
technique blurred { pass p { VertexShader = compile vs_2_0 vs(); PixelShader = compile ps_2_0 blur(); } }
)";
    std::string error;
    auto fx = Effect::create(device, text, "surface.fx", nullptr, nullptr, error);
    ASSERT_TRUE(fx) << error;
    // An identity matrix keeps the quad over the whole target; the semantic is matched in capitals
    // though declared in mixed case.
    fx->setMatrix(fx->parameterBySemantic("WORLDVIEWPROJECTION"), identity());
    // Tangent-space normals: the left texel is the surface normal (towards the viewer), the
    // right one tilts 60 degrees towards the tangent (cos = 0.5).
    const auto encode = [](float x, float y, float z) {
        // Maps -1..1 to 0..255 with rounding: 0 gives 128, 1 gives 255 and 0.866 gives 238.
        const auto b = [](float v) {
            return static_cast<uint32_t>((v * 0.5f + 0.5f) * 255 + 0.5f);
        };
        return 0xFF000000u | b(x) << 16 | b(y) << 8 | b(z);
    };
    IDirect3DTexture9* normals = makeTexture(2, 1, {encode(0, 0, 1), encode(0.866f, 0, 0.5f)});
    fx->setTexture(fx->parameterByName("normals"), normals);
    // Pixel 8 samples the left texel: tn (0, 0, 1) gives n = i.n = (0, 0, -1) and full light.
    // Pixel 56 samples the right one: n is about (0.866, 0, -0.5), lit by 0.5, 0x80, within three
    // steps for the 8-bit encoding.
    EXPECT_TRUE(colourNear(drawWith(*fx, "bump", 8, 32), 0xFFFFFFFFu, 3));
    EXPECT_TRUE(colourNear(drawWith(*fx, "bump", 56, 32), 0xFF808080u, 3));

    // 64 texels across, one white column at texel 20: pixels 19, 20 and 21 get a third each.
    std::vector<uint32_t> row(64, 0xFF000000u);
    row[20] = 0xFFFFFFFFu;
    IDirect3DTexture9* picture = makeTexture(64, 1, row);
    fx->setTexture(fx->parameterByName("picture"), picture);
    // One texel step across; the blur never reads the second component.
    const float texel[2] = {1.0f / 64, 1.0f};
    fx->setFloatArray(fx->parameterByName("texel"), texel, 2);
    // Pixel 20's taps fall on texels 19, 20 and 21, one white of three: 255 / 3 = 85, 0x55. Pixels
    // 19 and 21 also have texel 20 among their taps; pixel 23's taps, 22 to 24, are all black.
    EXPECT_TRUE(colourNear(drawWith(*fx, "blurred", 20, 5), 0xFF555555u, 2));
    // Read from the same frame, without drawing again.
    EXPECT_TRUE(colourNear(pixel(19, 5), 0xFF555555u, 2));
    EXPECT_TRUE(colourNear(pixel(21, 5), 0xFF555555u, 2));
    EXPECT_TRUE(colourNear(pixel(23, 5), 0xFF000000u, 2));
    IDirect3DBaseTexture9* bound = nullptr;
    // register(s3) put the picture on stage 3.
    device->GetTexture(3, &bound);
    EXPECT_EQ(bound, nullptr) << "End unbinds what the pass bound to the sampler's register";
    normals->Release();
    picture->Release();
}

TEST_F(EffectPixelTest, PassesWithOneShaderGetTheOtherStageGenerated) {
    // A pixel shader over pretransformed and over transformed vertices (fixed-function
    // transform), and a vertex shader whose pixels are diffuse times the stage-0 texture.
    const char* text = R"(
texture picture;
sampler2D pictureSampler = sampler_state { Texture = <picture>; MinFilter = POINT; MagFilter = POINT; };
float4 invert(float2 uv : TEXCOORD0, float4 diffuse : COLOR0) : COLOR {
    return float4(1 - tex2D(pictureSampler, uv).rgb, 1) * diffuse;
}
struct V { float4 pos : POSITION; float4 colour : COLOR0; float2 uv : TEXCOORD0; };
V halfGreen(float4 pos : POSITION, float2 uv : TEXCOORD0) {
    V o; o.pos = pos; o.colour = float4(0, 0.5, 0, 1); o.uv = uv; return o;
}
technique pixelOnly { pass p { PixelShader = compile ps_2_0 invert(); } }
technique vertexOnly { pass p { VertexShader = compile vs_2_0 halfGreen(); } }
)";
    std::string error;
    auto fx = Effect::create(device, text, "one_stage.fx", nullptr, nullptr, error);
    ASSERT_TRUE(fx) << error;
    // Inverted, 0x20, 0x40 and 0x60 become 0xDF, 0xBF and 0x9F, times white diffuse.
    IDirect3DTexture9* picture = makeTexture(1, 1, {0xFF204060u});
    fx->setTexture(fx->parameterByName("picture"), picture);

    struct Screen {
        float x, y, z, rhw;
        D3DCOLOR diffuse;
        float u, v;
    };
    // Pretransformed corners at -0.5 and 31.5 cover pixels 0 to 31 exactly under Direct3D 9's
    // half-pixel rule, so pixel 32 stays black.
    const Screen quad[4] = {{-0.5f, -0.5f, 0.5f, 1, 0xFFFFFFFFu, 0, 0},
                            {31.5f, -0.5f, 0.5f, 1, 0xFFFFFFFFu, 1, 0},
                            {-0.5f, 31.5f, 0.5f, 1, 0xFFFFFFFFu, 0, 1},
                            {31.5f, 31.5f, 0.5f, 1, 0xFFFFFFFFu, 1, 1}};
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
    device->BeginScene();
    fx->setTechnique(fx->techniqueByName("pixelOnly"));
    UINT passes = 0;
    fx->begin(&passes, 0);
    // Pretransformed XYZRHW this time, so the quad lands in screen pixels rather than clip space.
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    fx->beginPass(0);
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Screen));
    fx->endPass();
    fx->end();
    device->EndScene();
    EXPECT_TRUE(colourNear(pixel(0, 0), 0xFFDFBF9Fu)) << "inside the pretransformed quad";
    EXPECT_TRUE(colourNear(pixel(31, 31), 0xFFDFBF9Fu));
    EXPECT_TRUE(colourNear(pixel(32, 32), 0xFF000000u)) << "outside it";

    // Transformed vertices through the device's world transform: moved into the right half.
    D3DMATRIX world = identity();
    // Moves the clip-space quad from -1..1 to 0..2 in x, so only the right half, x 32 and up, is
    // covered.
    world._41 = 1.0f;
    device->SetTransform(D3DTS_WORLD, &world);
    // Stage 0 holds the picture for the vertex-only draws below.
    device->SetTexture(0, picture);
    EXPECT_TRUE(colourNear(drawWith(*fx, "pixelOnly", 40, 32), 0xFFDFBF9Fu));
    EXPECT_TRUE(colourNear(pixel(20, 32), 0xFF000000u));
    device->SetTransform(D3DTS_WORLD, &static_cast<const D3DMATRIX&>(identity()));

    // Vertex shader only: half green times the texture on stage 0, then without a texture.
    EXPECT_TRUE(colourNear(drawWith(*fx, "vertexOnly", 32, 32), 0xFF002000u));
    // The draw above gave diffuse green 0.5 times the texel's 0x40, 0x20; with stage 0 empty the
    // diffuse 0.5 shows alone as 0x80.
    device->SetTexture(0, nullptr);
    EXPECT_TRUE(colourNear(drawWith(*fx, "vertexOnly", 32, 32), 0xFF008000u));
    picture->Release();
}

// Fixed-function state kinds on the recording backend, where every state reads back exactly.
class EffectStateTest : public DeviceFixture {
protected:
    // Recording backend: states read back exactly as set, with no pixels involved.
    EffectStateTest() : DeviceFixture(GraphicsBackend::Recording) {}
};

TEST_F(EffectStateTest, LightsMaterialTransformsAndSamplersApplyAndRestore) {
    const char* text = R"(
float4 lightColour = {1, 0.5, 0.25, 1};
float4x4 placement = {1,0,0,0, 0,1,0,0, 0,0,1,0, 5,6,7,1};
texture t;
sampler s = sampler_state { Texture = <t>; AddressU = MIRROR; MinFilter = ANISOTROPIC; };
technique ff <string author = "tests"; float version = 2;> {
    pass p {
        LightEnable[1] = TRUE; LightType[1] = POINT; LightDiffuse[1] = <lightColour>;
        LightRange[1] = 12.5; LightAttenuation0[1] = 1; MaterialPower = 4;
        WorldTransform[0] = <placement>;
        FogColor = {1, 0, 0, 1}; FogStart = 0.5;
        ColorOp[1] = ADD; ColorArg2[1] = TFACTOR;
        Sampler[2] = (s);
    }
}
)";
    std::string error;
    auto fx = Effect::create(device, text, "states.fx", nullptr, nullptr, error);
    ASSERT_TRUE(fx) << error;
    TechniqueHandle t = fx->techniqueByName("ff");
    ASSERT_NE(t, nullptr);
    // Technique annotations: a string, and a float kept in values as a double.
    ASSERT_NE(fx->annotation(t, "author"), nullptr);
    EXPECT_EQ(fx->annotation(t, "author")->stringValue, "tests");
    EXPECT_EQ(fx->annotation(t, "version")->values, std::vector<double>{2.0});
    EXPECT_EQ(fx->validateTechnique(t), D3D_OK);
    // A null technique is refused.
    EXPECT_EQ(fx->validateTechnique(nullptr), D3DERR_INVALIDCALL);
    IDirect3DTexture9* texture = makeTexture(1, 1, {0xFFFFFFFFu});
    fx->setTexture(fx->parameterByName("t"), texture);

    // Identity before Begin, so End's restore of the world transform can be seen.
    const D3DMATRIX before = identity();
    device->SetTransform(D3DTS_WORLD, &before);
    UINT passes = 0;
    ASSERT_EQ(fx->begin(&passes, 0), D3D_OK);
    ASSERT_EQ(fx->beginPass(0), D3D_OK);
    D3DLIGHT9 light{};
    device->GetLight(1, &light);
    BOOL enabled = FALSE;
    device->GetLightEnable(1, &enabled);
    EXPECT_TRUE(enabled);
    EXPECT_EQ(light.Type, D3DLIGHT_POINT);
    // LightDiffuse took lightColour's green, 0.5.
    EXPECT_FLOAT_EQ(light.Diffuse.g, 0.5f);
    EXPECT_FLOAT_EQ(light.Range, 12.5f);
    D3DMATERIAL9 material{};
    device->GetMaterial(&material);
    EXPECT_FLOAT_EQ(material.Power, 4.0f);
    D3DMATRIX world{};
    device->GetTransform(D3DTS_WORLD, &world);
    // The placement's fourth row, (5, 6, 7), is the translation; _42 is its y.
    EXPECT_FLOAT_EQ(world._42, 6.0f);
    DWORD v = 0;
    device->GetRenderState(D3DRS_FOGCOLOR, &v);
    // {1, 0, 0, 1} packed as ARGB.
    EXPECT_EQ(v, 0xFFFF0000u);
    device->GetRenderState(D3DRS_FOGSTART, &v);
    float start = 0;
    // Float render states hold their bits in the DWORD, so they are copied out, not converted.
    std::memcpy(&start, &v, 4);
    EXPECT_FLOAT_EQ(start, 0.5f);
    device->GetTextureStageState(1, D3DTSS_COLOROP, &v);
    EXPECT_EQ(v, static_cast<DWORD>(D3DTOP_ADD));
    device->GetTextureStageState(1, D3DTSS_COLORARG2, &v);
    EXPECT_EQ(v, D3DTA_TFACTOR);
    // Sampler[2] = (s) copied s's states and its texture to sampler 2.
    device->GetSamplerState(2, D3DSAMP_ADDRESSU, &v);
    EXPECT_EQ(v, static_cast<DWORD>(D3DTADDRESS_MIRROR));
    device->GetSamplerState(2, D3DSAMP_MINFILTER, &v);
    EXPECT_EQ(v, static_cast<DWORD>(D3DTEXF_ANISOTROPIC));
    IDirect3DBaseTexture9* bound = nullptr;
    device->GetTexture(2, &bound);
    EXPECT_EQ(bound, texture);
    // GetTexture adds a reference, given back here.
    if (bound) {
        bound->Release();
    }
    fx->endPass();
    ASSERT_EQ(fx->end(), D3D_OK);

    // After End: light 1 off, world back to identity, ADDRESSU back to WRAP, stage 1's colour op
    // back to DISABLE and sampler 2 empty.
    device->GetLightEnable(1, &enabled);
    EXPECT_FALSE(enabled);
    device->GetTransform(D3DTS_WORLD, &world);
    EXPECT_FLOAT_EQ(world._42, 0.0f);
    device->GetSamplerState(2, D3DSAMP_ADDRESSU, &v);
    EXPECT_EQ(v, static_cast<DWORD>(D3DTADDRESS_WRAP));
    device->GetTextureStageState(1, D3DTSS_COLOROP, &v);
    EXPECT_EQ(v, static_cast<DWORD>(D3DTOP_DISABLE));
    device->GetTexture(2, &bound);
    EXPECT_EQ(bound, nullptr);

    // Without saving, the pass's states stay after End.
    fx->begin(&passes, kDoNotSaveState);
    // Begun with kDoNotSaveState, the pass's states are not saved, so End has nothing to put back.
    fx->beginPass(0);
    fx->endPass();
    fx->end();
    device->GetTextureStageState(1, D3DTSS_COLOROP, &v);
    EXPECT_EQ(v, static_cast<DWORD>(D3DTOP_ADD));
    // Begin twice, a pass out of range, and passes outside Begin are refused.
    fx->begin(&passes, 0);
    // Begin while already inside Begin is refused, and so is pass 1 of a one-pass technique.
    EXPECT_EQ(fx->begin(&passes, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(fx->beginPass(1), D3DERR_INVALIDCALL);
    fx->end();
    // After End no pass can begin.
    EXPECT_EQ(fx->beginPass(0), D3DERR_INVALIDCALL);
    // Destroyed inside the test, so TearDown's reference count no longer sees the effect.
    fx.reset();
    texture->Release();
}

TEST_F(EffectStateTest, LookupsAndSetters) {
    const char* text = R"(
float4x4 wv : WORLDVIEW;
float4 colours[3] : DIFFUSE;
float3 dir = {1, 2, 3};
float scalars[5];
string name = "hello";
technique a { pass { } }
technique b { pass { } pass { } }
)";
    std::string error;
    auto fx = Effect::create(device, text, "lookups.fx", nullptr, nullptr, error);
    ASSERT_TRUE(fx) << error;
    // Semantics match in any letter case; names must match exactly.
    EXPECT_EQ(fx->parameterBySemantic("WorldView"), fx->parameterByName("wv"));
    EXPECT_EQ(fx->parameterByName("WV"), nullptr) << "names are case-sensitive";
    EXPECT_EQ(fx->getString(fx->parameterByName("name")), "hello");
    // technique(0) is a, current before any setTechnique.
    EXPECT_EQ(fx->currentTechnique(), fx->technique(0)) << "the first technique is current";
    UINT passes = 0;
    fx->setTechnique(fx->techniqueByName("b"));
    fx->begin(&passes, 0);
    EXPECT_EQ(passes, 2u);
    // Inside Begin the technique cannot change; end() closes it before the setters below.
    EXPECT_EQ(fx->setTechnique(fx->techniqueByName("a")), D3DERR_INVALIDCALL) << "inside Begin";
    fx->end();

    // Ten floats set as 4-vectors: two whole vectors, the remainder ignored.
    ParameterHandle colours = fx->parameterByName("colours");
    const float ten[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 0};
    // 10 / 4 is 2 in integer division, so 8 floats go in and the third vector keeps its zeros.
    fx->setVectorArray(colours, ten, 10 / 4);
    float got[12] = {};
    fx->getFloatArray(colours, got, 12);
    EXPECT_EQ(std::vector<float>(got, got + 12),
              (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0}));
    // A 4-vector into a float3 keeps three components; int and bool go in as floats.
    const float v[4] = {7, 8, 9, 10};
    fx->setVector(fx->parameterByName("dir"), v);
    fx->getFloatArray(fx->parameterByName("dir"), got, 4);
    EXPECT_EQ(std::vector<float>(got, got + 3), (std::vector<float>{7, 8, 9}));
    // Twelve floats into five elements: the first five are kept, the rest dropped.
    fx->setFloatArray(fx->parameterByName("scalars"), ten, 12);
    fx->getFloatArray(fx->parameterByName("scalars"), got, 5);
    EXPECT_EQ(std::vector<float>(got, got + 5), (std::vector<float>{1, 2, 3, 4, 5}));
    // A matrix into a float3, a null handle and a texture into a float3 are each refused.
    EXPECT_EQ(fx->setMatrix(fx->parameterByName("dir"), identity()), D3DERR_INVALIDCALL);
    EXPECT_EQ(fx->setFloat(nullptr, 1.0f), D3DERR_INVALIDCALL);
    EXPECT_EQ(fx->setTexture(fx->parameterByName("dir"), nullptr), D3DERR_INVALIDCALL);
}

TEST_F(EffectStateTest, UnknownStatesAndValuesFailTheLoad) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"technique t { pass p { AlphaBlendEnabled = TRUE; } }",
         "unknown state 'AlphaBlendEnabled'"},
        {"technique t { pass p { SrcBlend = SOURCEALPHA; } }",
         "cannot evaluate the value of 'SrcBlend'"},
        {"technique t { pass p { Texture[0] = <nothing>; } }", "'Texture' needs a parameter"},
        {"technique t { pass p { PixelShader = compile ps_4_0 f(); } }",
         "unsupported shader profile"},
        {"float4 f() : COLOR { return 1; }\n"
         "technique t { pass p { PixelShader = compile ps_2_0 g(); } }",
         "no function named 'g'"},
        {"sampler s = sampler_state { MinFilterr = LINEAR; };",
         "unknown sampler state 'MinFilterr'"},
    };
    // Each case must fail, name its reason, and begin with bad.fx( and the line.
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(Effect::create(device, c.text, "bad.fx", nullptr, nullptr, error)) << c.text;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_EQ(error.rfind("bad.fx(", 0), 0u) << error;
    }
}

TEST_F(EffectPixelTest, EffectCoversTheSamePixelsAsFixedFunction) {
    // A perspective view of a triangle with edges through awkward places, drawn once by the
    // fixed-function pipeline and once by an effect given World x View x Projection.
    const char* text = R"(
float4x4 wvp;
float4 vs(float4 p : POSITION) : POSITION { return mul(p, wvp); }
float4 ps() : COLOR { return 1; }
technique t { pass p { VertexShader = compile vs_2_0 vs(); PixelShader = compile ps_2_0 ps(); } }
)";
    std::string error;
    auto fx = Effect::create(device, text, "coverage.fx", nullptr, nullptr, error);
    ASSERT_TRUE(fx) << error;
    // World turns about z by roughly 21.7 degrees (cos 0.93, sin 0.37), view moves the triangle 3
    // units away, and projection is a left-handed perspective with a 1-radian vertical field,
    // aspect 1, near 0.5 and far 20.
    D3DMATRIX world = identity(), view = identity(), projection{};
    world._11 = 0.93f;
    world._12 = 0.37f;
    world._21 = -0.37f;
    world._22 = 0.93f;
    view._43 = 3.0f;
    const float f = 1.0f / std::tan(0.5f), zn = 0.5f, zf = 20.0f;
    projection._11 = f;
    projection._22 = f;
    projection._33 = zf / (zf - zn);
    projection._34 = 1.0f;
    projection._43 = -zn * zf / (zf - zn);
    device->SetTransform(D3DTS_WORLD, &world);
    device->SetTransform(D3DTS_VIEW, &view);
    device->SetTransform(D3DTS_PROJECTION, &projection);
    D3DMATRIX wvp{};
    // World x view x projection for row vectors, worked out by hand; row r of wv is rebuilt for
    // each column c, and only that row is read.
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            D3DMATRIX wv{};
            for (int k = 0; k < 4; ++k) {
                for (int j = 0; j < 4; ++j) {
                    wv.m[r][k] += world.m[r][j] * view.m[j][k];
                }
            }
            for (int k = 0; k < 4; ++k) {
                wvp.m[r][c] += wv.m[r][k] * projection.m[k][c];
            }
        }
    }
    fx->setMatrix(fx->parameterByName("wvp"), wvp);
    struct Plain {
        float x, y, z;
    };
    const Plain triangle[3] = {{-1.13f, -0.71f, 0.2f}, {1.29f, -0.17f, 0.9f}, {0.07f, 1.21f, 0.0f}};
    auto draw = [&](bool effect) {
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
        device->BeginScene();
        device->SetFVF(D3DFVF_XYZ);
        // The texture factor is white and stage 0 selects it, so the fixed-function run draws
        // white; the effect's ps returns 1, white as well.
        device->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFFFFFFFFu);
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
        UINT passes = 0;
        // Both runs set the same format and states first; only begin and beginPass differ.
        if (effect) {
            fx->begin(&passes, 0);
            fx->beginPass(0);
        }
        device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, triangle, sizeof(Plain));
        if (effect) {
            fx->endPass();
            fx->end();
        }
        device->EndScene();
        return pixels();
    };
    const std::vector<uint32_t> fixed = draw(false);
    const std::vector<uint32_t> programmable = draw(true);
    size_t covered = 0, different = 0;
    // Counts the pixels the fixed run covered, and every pixel where the two runs differ.
    for (size_t i = 0; i < fixed.size(); ++i) {
        covered += fixed[i] == 0xFFFFFFFFu;
        different += fixed[i] != programmable[i];
    }
    // More than 200 covered pixels keep the comparison from passing on an empty picture; none may
    // differ, so both paths cover exactly the same pixels.
    EXPECT_GT(covered, 200u);
    EXPECT_EQ(different, 0u);
}

TEST_F(EffectPixelTest, PixelPositionAndFaceInputs) {
    // VPOS is the pixel's integer position, top row 0; VFACE is positive for the front face
    // (clockwise on screen, as Direct3D culls counter-clockwise ones by default).
    const char* text = R"(
float4 vs(float4 p : POSITION) : POSITION { return p; }
float4 ps(float2 pixelPos : VPOS, float face : VFACE) : COLOR {
    return float4(pixelPos.x / 64, pixelPos.y / 64, face > 0 ? 1 : 0, 1);
}
technique t { pass p { VertexShader = compile vs_3_0 vs(); PixelShader = compile ps_3_0 ps(); } }
)";
    std::string error;
    auto fx = Effect::create(device, text, "vpos.fx", nullptr, nullptr, error);
    ASSERT_TRUE(fx) << error;
    drawWith(*fx, "t", 0, 0);
    // The quad's strip (top-left, top-right, bottom-left) runs clockwise on screen.
    EXPECT_TRUE(colourNear(pixel(10, 20), 0xFF2850FFu));
    // At (10, 20) VPOS gives 10 / 64 x 255 = 39.8, 0x28, and 20 gives 0x50; a centre at 10.5 would
    // give 0x2A, outside the tolerance. At (63, 0) red is 251, 0xFB, and the front face gives blue
    // 0xFF.
    EXPECT_TRUE(colourNear(pixel(63, 0), 0xFFFB00FFu));
}

TEST_F(EffectPixelTest, BlendWeightInputsOfTheRadianceTransferVertexReachTheShader) {
    // The 132-byte radiance-transfer vertex: position, normal, texture coordinate, a cluster
    // offset in BLENDWEIGHT0 and 24 weights in BLENDWEIGHT1..6. Each input carries a colour of
    // its own, so a shader reading the wrong location shows the wrong colour.
    struct PrtVertex {
        float x, y, z, nx, ny, nz, u, v, offset;
        float weights[6][4];
    };
    // Nine floats and 24 weights: 33 x 4 = 132 bytes, so the weights start at byte 36 and follow
    // every 16.
    static_assert(sizeof(PrtVertex) == 132);
    auto element = [](WORD offset, BYTE type, BYTE index) {
        return D3DVERTEXELEMENT9{
            0, offset, type, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_BLENDWEIGHT, index};
    };
    const D3DVERTEXELEMENT9 elements[] = {
        {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
        {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
        {0, 24, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
        element(32, D3DDECLTYPE_FLOAT1, 0),
        element(36, D3DDECLTYPE_FLOAT4, 1),
        element(52, D3DDECLTYPE_FLOAT4, 2),
        element(68, D3DDECLTYPE_FLOAT4, 3),
        element(84, D3DDECLTYPE_FLOAT4, 4),
        element(100, D3DDECLTYPE_FLOAT4, 5),
        element(116, D3DDECLTYPE_FLOAT4, 6),
        D3DDECL_END(),
    };
    IDirect3DVertexDeclaration9* declaration = nullptr;
    // One declaration serves every effect in the loop.
    ASSERT_EQ(device->CreateVertexDeclaration(elements, &declaration), D3D_OK);

    PrtVertex quad[4] = {{-1, 1, 0.5f, 0, 0, -1, 0, 0, 0.5f, {}},
                         {1, 1, 0.5f, 0, 0, -1, 1, 0, 0.5f, {}},
                         {-1, -1, 0.5f, 0, 0, -1, 0, 1, 0.5f, {}},
                         {1, -1, 0.5f, 0, 0, -1, 1, 1, 0.5f, {}}};
    for (PrtVertex& vertex : quad) {
        for (int k = 0; k < 6; ++k) {
            // Array entry k feeds BLENDWEIGHT k + 1. For BLENDWEIGHT3, entry 2: (3/8, 5/8, 0.5, 1)
            // gives 0x60, 0x9F and 0x80.
            const float step = static_cast<float>(k + 1) / 8.0f;
            vertex.weights[k][0] = step;
            vertex.weights[k][1] = 1.0f - step;
            vertex.weights[k][2] = k % 2 ? 0.0f : 0.5f;
            vertex.weights[k][3] = 1.0f;
        }
    }
    // Index 0 is a float1: (offset, 0, 0, 1). Index k > 0: (k/8, 1 - k/8, 0.5 or 0, 1).
    const struct {
        int index;
        uint32_t colour;
    } cases[] = {{0, 0xFF800000u}, {1, 0xFF20DF80u}, {2, 0xFF40BF00u}, {3, 0xFF609F80u},
                 {4, 0xFF808000u}, {5, 0xFF9F6080u}, {6, 0xFFBF4000u}};
    for (const auto& c : cases) {
        SCOPED_TRACE("BLENDWEIGHT" + std::to_string(c.index));
        const std::string text =
            "float4 vs(float4 p : POSITION, float4 w : BLENDWEIGHT" + std::to_string(c.index) +
            ", out float4 colour : COLOR0) : POSITION { colour = w; return p; }\n"
            "float4 ps(float4 colour : COLOR0) : COLOR { return colour; }\n"
            "technique t { pass p { VertexShader = compile vs_2_0 vs();"
            " PixelShader = compile ps_2_0 ps(); } }\n";
        std::string error;
        auto fx = Effect::create(device, text.c_str(), "weights.fx", nullptr, nullptr, error);
        ASSERT_TRUE(fx) << error;
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
        device->BeginScene();
        // The declaration, not an FVF, describes this vertex to the effect's shader.
        device->SetVertexDeclaration(declaration);
        UINT passes = 0;
        ASSERT_EQ(fx->begin(&passes, 0), D3D_OK);
        fx->beginPass(0);
        device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(PrtVertex));
        fx->endPass();
        fx->end();
        device->EndScene();
        // The shader copies its input straight to the colour, so the pixel shows the values at
        // that one location.
        EXPECT_TRUE(colourNear(pixel(32, 32), c.colour));
    }
    device->SetVertexDeclaration(nullptr);
    declaration->Release();

    // Blend weights 2..6 share their locations with texture coordinates 3..7: reading both of
    // a pair is a compile error that names them.
    std::string error;
    EXPECT_FALSE(Effect::create(device,
                                "float4 vs(float4 p : POSITION, float4 a : TEXCOORD3, float4 b"
                                " : BLENDWEIGHT2, out float4 c : COLOR0) : POSITION"
                                " { c = a + b; return p; }\n"
                                "technique t { pass p { VertexShader = compile vs_2_0 vs(); } }\n",
                                "pair.fx", nullptr, nullptr, error));
    // The message names both semantics.
    EXPECT_NE(error.find("'TEXCOORD3' and 'BLENDWEIGHT2' share"), std::string::npos) << error;

    // The fixed-function pipeline draws as before once the weights' locations are off again.
    device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    struct Coloured {
        float x, y, z;
        D3DCOLOR colour;
    };
    const Coloured plain[4] = {{-1, 1, 0.5f, 0xFF3366CCu},
                               {1, 1, 0.5f, 0xFF3366CCu},
                               {-1, -1, 0.5f, 0xFF3366CCu},
                               {1, -1, 0.5f, 0xFF3366CCu}};
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    device->BeginScene();
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, plain, sizeof(Coloured));
    device->EndScene();
    // Lighting is off from SetUp, so the vertex colour shows unchanged.
    EXPECT_TRUE(colourNear(pixel(32, 32), 0xFF3366CCu));
}

// Headers that ship beside their effect: a name is looked up in the including file's folder
// first, then from the top; each nested header looks from its own folder. Every name is asked
// of the handler once, however often it is included.
TEST(EffectSourceTest, IncludesResolveBesideTheIncludingFileFirst) {
    const std::map<std::string, std::string> folder = {
        {"effects/CubeMapper.fxh", "#pragma once\n#include \"parts/inner.fxh\"\nfloat beside;\n"},
        {"CubeMapper.fxh", "float top;\n"},
        {"effects/parts/inner.fxh",
         "#pragma once\n#include \"../near.fxh\"\n#include \"shared.fxh\"\n"},
        {"effects/near.fxh", "float near;\n"},
        {"shared.fxh", "float shared;\n"},
        {"effects\\win\\a.fxh", "#include \"b.fxh\"\n"},
        {"effects\\win\\b.fxh", "float windows;\n"},
        {"effects/broken.fxh", "float ok;\nfloat4 broken = ;\n"},
    };
    std::vector<std::string> asked;
    // Every name asked is logged, found or not, so the order of lookups can be checked.
    const auto handler = [&](const std::string& name, std::string& text) {
        asked.push_back(name);
        const auto it = folder.find(name);
        if (it == folder.end()) {
            return false;
        }
        text = it->second;
        return true;
    };
    EffectSource src;
    std::string error;
    ASSERT_TRUE(loadEffectSource("#include \"CubeMapper.fxh\"\n#include \"CubeMapper.fxh\"\n"
                                 "#include \"./parts/../parts/inner.fxh\"\n",
                                 "effects/CubeMap.fx", handler, src, error))
        << error;
    std::vector<std::string> names;
    for (const ParameterDecl& p : src.parameters) {
        names.push_back(p.name);
    }
    // inner's includes come before beside, which follows them in CubeMapper.fxh.
    EXPECT_EQ(names, (std::vector<std::string>{"near", "shared", "beside"}));
    // shared.fxh is looked for in inner's folder, effects/parts, before the top.
    EXPECT_EQ(asked, (std::vector<std::string>{"effects/CubeMapper.fxh", "effects/parts/inner.fxh",
                                               "effects/near.fxh", "effects/parts/shared.fxh",
                                               "shared.fxh"}));

    struct Case {
        const char* main;
        const char* text;
        std::vector<std::string> asked;
        const char* error; // "" when it loads
    } cases[] = {
        // Backslashes, as a Windows author writes them, stay the separator.
        {"effects\\Win.fx",
         "#include \"win\\a.fxh\"\n",
         {"effects\\win\\a.fxh", "effects\\win\\b.fxh"},
         ""},
        // A name that climbs above the top is only given to the handler as written (the data
        // source refuses it), and a missing header names both places.
        {"effects/x.fx",
         "#include \"../../secret.fxh\"\n",
         {"../../secret.fxh"},
         "x.fx(1): cannot open include file '../../secret.fxh'"},
        {"effects/x.fx", "#include \"../shared.fxh\"\n", {"shared.fxh"}, ""},
        {"main.fx", "#include \"effects/./parts/../near.fxh\"\n", {"effects/near.fxh"}, ""},
        {"effects/x.fx",
         "#include \"none.fxh\"\n",
         {"effects/none.fxh", "none.fxh"},
         "cannot open include file 'none.fxh' (looked for 'effects/none.fxh' and 'none.fxh')"},
        // A header's message names it by the path it was found under.
        {"effects/x.fx",
         "#include \"broken.fxh\"\n",
         {"effects/broken.fxh"},
         "effects/broken.fxh(2): "},
    };
    // src and error are reused; each case checks whether it loaded, every name asked and, on
    // failure, the message.
    for (const Case& c : cases) {
        asked.clear();
        const bool loaded = loadEffectSource(c.text, c.main, handler, src, error);
        EXPECT_EQ(loaded, std::string(c.error).empty()) << c.text << error;
        EXPECT_EQ(asked, c.asked) << c.text;
        if (!loaded) {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
}

// A value given as an integer keeps all 32 bits, through literals, expressions and int
// parameters, in render, stage and sampler states and in annotations.
TEST_F(EffectStateTest, IntegerStateValuesKeepAll32Bits) {
    struct Case {
        const char* assignment;
        DWORD expected;
    } cases[] = {
        {"TextureFactor = 0xFFFF00FF;", 0xFFFF00FFu},
        {"TextureFactor = 0xFFFFFFFF;", 0xFFFFFFFFu},
        {"StencilMask = 0x80000000;", 0x80000000u},
        {"StencilWriteMask = 0x00FF00FF;", 0x00FF00FFu},
        {"StencilRef = -1;", 0xFFFFFFFFu},
        {"StencilMask = -2147483648;", 0x80000000u},
        {"BlendFactor = 0XABCDEF01;", 0xABCDEF01u},
        {"Ambient = 0xabcdef01;", 0xABCDEF01u},
        {"MultiSampleMask = 4294967295;", 0xFFFFFFFFu},
        {"TextureFactor = ~0x10;", 0xFFFFFFEFu},
        {"StencilMask = 0xFFFF0000 | 0x0000FFFF;", 0xFFFFFFFFu},
        {"TextureFactor = (exact);", 0xFFFF00FFu},
        {"StencilRef = <negative>;", 0xFFFFFFFEu},
        {"Constant[1] = 0x7FFFFFFF;", 0x7FFFFFFFu},
        {"BorderColor[2] = 0xFEDCBA99;", 0xFEDCBA99u},
        {"Sampler[3] = (s);", 0x80000001u},
    };
    // Negative values keep their two's-complement bits: -1 gives 0xFFFFFFFF, -2147483648 gives
    // 0x80000000, and <negative>, -2, gives 0xFFFFFFFE.
    for (const Case& c : cases) {
        // Each case shares a prelude: dword exact, int negative = -2, and sampler s whose
        // BorderColor 0x80000001 is read back through Sampler[3] = (s).
        const std::string text =
            std::string("dword exact = 0xFFFF00FF;\nint negative = -2;\n"
                        "sampler s = sampler_state { BorderColor = 0x80000001; };\n"
                        "technique t { pass p { ") +
            c.assignment + " } }\n";
        std::string error;
        auto fx = Effect::create(device, text, "int.fx", nullptr, nullptr, error);
        ASSERT_TRUE(fx) << error;
        UINT passes = 0;
        fx->begin(&passes, 0);
        fx->beginPass(0);
        DWORD value = 0;
        const std::string a = c.assignment;
        // The assignment's leading name picks where to read: stage 1's constant, sampler 2's or
        // sampler 3's border colour, or a render state.
        if (a.rfind("Constant", 0) == 0) {
            device->GetTextureStageState(1, D3DTSS_CONSTANT, &value);
        } else if (a.rfind("BorderColor", 0) == 0) {
            device->GetSamplerState(2, D3DSAMP_BORDERCOLOR, &value);
        } else if (a.rfind("Sampler", 0) == 0) {
            device->GetSamplerState(3, D3DSAMP_BORDERCOLOR, &value);
        } else {
            const std::map<std::string, D3DRENDERSTATETYPE> states = {
                {"TextureFactor", D3DRS_TEXTUREFACTOR},       {"StencilMask", D3DRS_STENCILMASK},
                {"StencilWriteMask", D3DRS_STENCILWRITEMASK}, {"StencilRef", D3DRS_STENCILREF},
                {"BlendFactor", D3DRS_BLENDFACTOR},           {"Ambient", D3DRS_AMBIENT},
                {"MultiSampleMask", D3DRS_MULTISAMPLEMASK}};
            // The name up to the first space; at() throws for a name missing from the map.
            device->GetRenderState(states.at(a.substr(0, a.find(' '))), &value);
        }
        EXPECT_EQ(value, c.expected) << c.assignment;
        fx->endPass();
        fx->end();
    }

    // A script's int goes through whole as well.
    std::string error;
    auto fx = Effect::create(device,
                             "int mask;\ntechnique t <int whole = 0xFFFFFFFF; dword high = "
                             "0x80000001; int least = -2147483648; float f = 0.1;>\n"
                             "{ pass p { StencilMask = (mask); } }\n",
                             "int.fx", nullptr, nullptr, error);
    ASSERT_TRUE(fx) << error;
    // -2147483647 as 32 bits is 0x80000001.
    fx->setInt(fx->parameterByName("mask"), -2147483647);
    UINT passes = 0;
    fx->begin(&passes, 0);
    fx->beginPass(0);
    DWORD value = 0;
    device->GetRenderState(D3DRS_STENCILMASK, &value);
    EXPECT_EQ(value, 0x80000001u);
    fx->endPass();
    fx->end();
    const TechniqueHandle t = fx->technique(0);
    // Annotations keep integers as doubles: 0xFFFFFFFF stays 4294967295 rather than -1.
    EXPECT_EQ(fx->annotation(t, "whole")->values, std::vector<double>{4294967295.0});
    EXPECT_EQ(fx->annotation(t, "high")->values, std::vector<double>{2147483649.0});
    EXPECT_EQ(fx->annotation(t, "least")->values, std::vector<double>{-2147483648.0});
    // 0.1f widened is 0.100000001490116..., not 0.1, so the annotation holds the float's value.
    EXPECT_EQ(fx->annotation(t, "f")->values, std::vector<double>{0.1f}) << "floats stay floats";
}

TEST_F(EffectPixelTest, StatesOnlyPassDrawsAnIntegerTextureFactor) {
    std::string error;
    auto fx = Effect::create(device,
                             "technique magenta { pass p {\n"
                             "    VertexShader = NULL; PixelShader = NULL;\n"
                             "    TextureFactor = 0xFFFF00FF;\n"
                             "    ColorOp[0] = SELECTARG1; ColorArg1[0] = TFACTOR;\n"
                             "    AlphaOp[0] = SELECTARG1; AlphaArg1[0] = TFACTOR;\n"
                             "} }\n",
                             "magenta.fx", nullptr, nullptr, error);
    ASSERT_TRUE(fx) << error;
    device->SetTransform(D3DTS_WORLD, &static_cast<const D3DMATRIX&>(identity()));
    // Tolerance 0: the integer factor must reach the pixel unchanged.
    EXPECT_TRUE(colourNear(drawWith(*fx, "magenta", 32, 32), 0xFFFF00FFu, 0));
}

// Effects written with the later compiler's names, compiled for these profiles: SV_Position
// as the vertex output (in a struct the pixel shader reads too, or as the return value),
// SV_Target as the pixel output in any letter case, SV_Depth as the depth.
TEST_F(EffectPixelTest, SystemValueSemanticsWorkUnderTheirOlderNames) {
    const char* text = R"(
struct VSOut { float4 position : SV_Position; float4 colour : COLOR0; };
VSOut vs(float4 p : POSITION) {
    VSOut o;
    o.position = p;
    o.colour = float4(0.25, 0.5, 0.75, 1);
    return o;
}
float4 ps(VSOut i) : SV_Target { return i.colour; }
float4 plainVs(float4 p : POSITION) : sv_position { return p; }
float4 red(out float depth : SV_DEPTH) : sv_target0 { depth = 0.25; return float4(1, 0, 0, 1); }
float4 green() : SV_TARGET { return float4(0, 1, 0, 1); }
float4 where(VSOut i) : SV_Target { return float4(i.position.xy / 64, 0, 1); }
technique struct_ { pass p { VertexShader = compile vs_2_0 vs(); PixelShader = compile ps_2_0 ps(); } }
technique position { pass p { VertexShader = compile vs_3_0 vs(); PixelShader = compile ps_3_0 where(); } }
technique depth {
    pass near {
        ZEnable = TRUE; ZWriteEnable = TRUE; ZFunc = ALWAYS;
        VertexShader = compile vs_2_0 plainVs(); PixelShader = compile ps_2_0 red();
    }
    pass far {
        ZFunc = LESSEQUAL;
        VertexShader = compile vs_2_0 plainVs(); PixelShader = compile ps_2_0 green();
    }
}
)";
    std::string error;
    auto fx = Effect::create(device, text, "sv.fx", nullptr, nullptr, error);
    ASSERT_TRUE(fx) << error;
    // (0.25, 0.5, 0.75) gives 0x40, 0x80 and 0xBF. Below, pixel (10, 20) gives 0x28 and 0x50 as
    // under VPOS, and the red pass's depth 0.25 keeps the green quad at 0.5 out.
    EXPECT_TRUE(colourNear(drawWith(*fx, "struct_", 32, 32), 0xFF4080BFu));
    // As a pixel input SV_Position is the pixel's position, as VPOS is.
    EXPECT_TRUE(colourNear(drawWith(*fx, "position", 10, 20), 0xFF285000u));
    // The second pass's quad at depth 0.5 is behind the 0.25 the first one wrote.
    EXPECT_TRUE(colourNear(drawWith(*fx, "depth", 32, 32), 0xFFFF0000u));
}

TEST_F(EffectPixelTest, IdiomsOfSampleEffectsAndToolHeadersDraw) {
    // What the samples and tool headers of the platform's time write: a macro that names its
    // texture with the # operator, arrays sized by a static const, a vector cast to an array,
    // and a shader array picked by an integer parameter when the pass begins.
    const char* text = R"(
#define DECLARE_TARGET(TexName, SampName) texture TexName < string UIName = (#TexName); \
    string Path = "TexName"; >; \
    sampler2D SampName = sampler_state { texture = <TexName>; };
DECLARE_TARGET(SceneTexture, SceneSampler)
static const int COUNT = 3;
static const int LAST = COUNT - 1;
float4 palette[COUNT] = { {1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1} };
float4 weights = {0.25, 0.5, 0, 0};
float4 vs(float4 p : POSITION) : POSITION { return p; }
float4 pick(uniform int which) : COLOR {
    float w[4] = (float[4])weights;
    return palette[which] * (w[0] + w[1] + 0.25) + palette[LAST] * 0;
}
int Selected = 1;
PixelShader shaders[COUNT] = { compile ps_2_0 pick(0), compile ps_2_0 pick(1),
                               compile ps_2_0 pick(2) };
technique chosen {
    pass p { VertexShader = compile vs_2_0 vs(); PixelShader = (shaders[Selected]); }
}
technique fixedOne {
    pass p { VertexShader = compile vs_2_0 vs(); PixelShader = (shaders[2]); }
}
)";
    std::string error;
    auto fx = Effect::create(device, text, "idioms.fx", nullptr, nullptr, error);
    ASSERT_TRUE(fx) << error;
    const ParameterHandle target = fx->parameterByName("SceneTexture");
    ASSERT_TRUE(target);
    const Annotation* uiName = fx->annotation(target, "UIName");
    ASSERT_NE(uiName, nullptr);
    // #TexName turned the macro argument into the string SceneTexture.
    EXPECT_EQ(uiName->stringValue, "SceneTexture");
    const Annotation* path = fx->annotation(target, "Path");
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(path->stringValue, "TexName"); // a name inside a string is not a parameter
    // COUNT, a static const, sized the array.
    EXPECT_EQ(fx->describe(fx->parameterByName("palette")).elements, 3);

    // Selected 1 picks pick(1), green; w[0] + w[1] + 0.25 = 1, so the palette colour shows at full
    // strength.
    EXPECT_TRUE(colourNear(drawWith(*fx, "chosen", 10, 10), 0xFF00FF00u));
    fx->setInt(fx->parameterByName("Selected"), 0);
    EXPECT_TRUE(colourNear(drawWith(*fx, "chosen", 10, 10), 0xFFFF0000u));
    fx->setInt(fx->parameterByName("Selected"), 7); // clamped to the last shader
    EXPECT_TRUE(colourNear(drawWith(*fx, "chosen", 10, 10), 0xFF0000FFu));
    fx->setInt(fx->parameterByName("Selected"), -3);
    // -3 is clamped at the other end, to index 0, red.
    EXPECT_TRUE(colourNear(drawWith(*fx, "chosen", 10, 10), 0xFFFF0000u));
    // A literal index needs no parameter.
    EXPECT_TRUE(colourNear(drawWith(*fx, "fixedOne", 10, 10), 0xFF0000FFu));

    std::string computed = text;
    // 19 is the length of "(shaders[Selected])"; the new index is an expression.
    computed.replace(computed.find("(shaders[Selected])"), 19, "(shaders[Selected + 1])");
    EXPECT_FALSE(Effect::create(device, computed, "idioms.fx", nullptr, nullptr, error));
    EXPECT_NE(error.find("idioms.fx(19): a shader array's index must be a number or an integer "
                         "parameter"),
              std::string::npos)
        << error;
}

TEST(EffectSourceTest, ArraySizesAndShaderArraysThatCannotWorkSayWhy) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"float4 a[N];", "array size 'N' is not a number or a static const integer"},
        {"int N = 4;\nfloat4 a[N];", "array size 'N' is not a number or a static const"},
        {"static const int Z = 0;\nfloat4 a[4 / Z];", "division by zero in an array size"},
        {"static const int N = -2;\nfloat4 a[N];", "array size out of range"},
        {"float4 a[99999999999999];", "array size out of range"},
    };
    // A number, a static const integer or an expression of them is accepted; a plain int
    // parameter, division by zero, a negative size and 99999999999999 each fail with their own
    // reason.
    for (const auto& c : cases) {
        EffectSource src;
        std::string error;
        EXPECT_FALSE(loadEffectSource(c.text, "sizes.fx", nullptr, src, error)) << c.text;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.text << " -> " << error;
    }
}

TEST_F(EffectPixelTest, PositionsWrittenThroughOutParametersPlaceTheQuad) {
    // Post-processing effects write their outputs through `out` parameters; the quad is shrunk
    // to the left half so a position that went unused would show.
    const char* text = R"(
void QuadVS(in float4 pos : POSITION, in float2 uv : TEXCOORD0, out float4 oPos : POSITION,
            out float2 oUV : TEXCOORD0) {
    oPos = float4(pos.x * 0.5 - 0.5, pos.yzw);
    oUV = uv;
}
void ModernVS(float4 pos : POSITION, out float4 oPos : SV_Position) {
    oPos = float4(pos.x * 0.5 + 0.5, pos.yzw);
}
void UvPS(float2 uv : TEXCOORD0, out float4 colour : COLOR0) { colour = float4(0, 1 + uv.x * 0, 0, 1); }
float4 BluePS() : COLOR { return float4(0, 0, 1, 1); }
technique left { pass p { VertexShader = compile vs_1_1 QuadVS(); PixelShader = compile ps_2_0 UvPS(); } }
technique right { pass p { VertexShader = compile vs_2_0 ModernVS(); PixelShader = compile ps_2_0 BluePS(); } }
)";
    std::string error;
    auto fx = Effect::create(device, text, "post.fx", nullptr, nullptr, error);
    ASSERT_TRUE(fx) << error;
    // QuadVS maps x from -1..1 to -1..0, so the quad covers only the left half.
    EXPECT_TRUE(colourNear(drawWith(*fx, "left", 2, 32), 0xFF00FF00u, 8));
    // ModernVS maps x to 0..1, so each technique leaves the other half exactly black.
    EXPECT_EQ(drawWith(*fx, "left", 62, 32), 0xFF000000u);
    EXPECT_EQ(drawWith(*fx, "right", 2, 32), 0xFF000000u);
    EXPECT_TRUE(colourNear(drawWith(*fx, "right", 62, 32), 0xFF0000FFu));
}
