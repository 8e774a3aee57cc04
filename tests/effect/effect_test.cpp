// Effect files as Direct3D 9 effect authors write them: parsing, bad input, drawing through
// the programmable path, matrix packing, state restore at End and the program cache.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/d3dx/effect/effect.h"
#include "platform/d3dx/effect/program_cache.h"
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
    ASSERT_EQ(src.parameters.size(), 5u);
    EXPECT_EQ(src.parameters[0].name, "WorldViewProjection");
    EXPECT_EQ(src.parameters[0].semantic, "WORLDVIEWPROJECTION");
    EXPECT_TRUE(src.parameters[0].type.matrix);
    EXPECT_EQ(src.parameters[1].annotations.size(), 2u);
    EXPECT_EQ(src.parameters[1].annotations[0].stringValue, "Tint");
    EXPECT_EQ(src.parameters[3].type.base, BaseType::Texture);
    EXPECT_EQ(src.parameters[4].samplerStates.size(), 5u);
    ASSERT_EQ(src.techniques.size(), 2u);
    EXPECT_EQ(src.techniques[1].name, "fixedOnly");
    ASSERT_EQ(src.techniques[1].passes[0].states.size(), 11u);
    EXPECT_EQ(src.techniques[1].passes[0].states[6].name, "ColorOp");
    EXPECT_EQ(src.techniques[1].passes[0].states[6].index, 0);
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
    EXPECT_NE(error.find("common.fxh(3)"), std::string::npos) << error;
    ASSERT_TRUE(loadEffectSource(
        "#include \"common.fxh\"\n;", "main.fx",
        [](const std::string&, std::string& text) {
            text = "#define SIZE 3\nfloat weights[SIZE];";
            return true;
        },
        src, error))
        << error;
    ASSERT_EQ(src.parameters.size(), 1u);
    EXPECT_EQ(src.parameters[0].type.arraySizes, std::vector<int>{3});
}

class EffectPixelTest : public DeviceFixture {
protected:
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
    auto fx = Effect::create(device, kTexturedLit, "lit.fx", nullptr, &cache, error);
    ASSERT_TRUE(fx) << error;
    // Left half red, right half green texels; tint halves the green channel.
    IDirect3DTexture9* tex = makeTexture(2, 1, {0xFFFF0000u, 0xFF00FF00u});
    ASSERT_EQ(fx->setTexture(fx->parameterByName("diffuseMap"), tex), D3D_OK);
    const float tint[4] = {1.0f, 0.5f, 1.0f, 1.0f};
    fx->setVector(fx->parameterByName("tint"), tint);
    // A matrix that scales x by -1 (mul(v, M) with row vectors) mirrors the picture.
    D3DMATRIX mirror = identity();
    mirror._11 = -1.0f;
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
    EXPECT_TRUE(colourNear(pixel(8, 32), 0xFF008000u)) << "green texel mirrored to the left";
    EXPECT_TRUE(colourNear(pixel(56, 32), 0xFFFF0000u)) << "red texel mirrored to the right";
    ITavikProgram* program = reinterpret_cast<ITavikProgram*>(1);
    device->GetProgram(&program);
    EXPECT_EQ(program, nullptr) << "End restores the fixed-function pipeline";
    tex->Release();
}

TEST_F(EffectPixelTest, FixedFunctionPassSetsStatesAndEndRestoresThem) {
    std::string error;
    auto fx = Effect::create(device, kTexturedLit, "lit.fx", nullptr, nullptr, error);
    ASSERT_TRUE(fx) << error;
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
    device->GetRenderState(D3DRS_SRCBLEND, &value);
    EXPECT_EQ(value, static_cast<DWORD>(D3DBLEND_ONE));
    device->GetRenderState(D3DRS_TEXTUREFACTOR, &value);
    EXPECT_EQ(value, 0x12345678u);
    device->GetRenderState(D3DRS_ALPHABLENDENABLE, &value);
    EXPECT_EQ(value, static_cast<DWORD>(FALSE));
}

TEST_F(EffectPixelTest, CompiledProgramsComeFromTheCacheOnTheSecondLoad) {
    const std::string folder = scratchFolder("cache");
    std::string error;
    {
        ProgramCache cache(folder);
        ASSERT_TRUE(Effect::create(device, kTexturedLit, "lit.fx", nullptr, &cache, error))
            << error;
        EXPECT_EQ(cache.counts().misses, 2u);
        ASSERT_TRUE(Effect::create(device, kTexturedLit, "lit.fx", nullptr, &cache, error));
        EXPECT_EQ(cache.counts().memoryHits, 2u);
    }
    ProgramCache nextRun(folder);
    ASSERT_TRUE(Effect::create(device, kTexturedLit, "lit.fx", nullptr, &nextRun, error));
    EXPECT_EQ(nextRun.counts().diskHits, 2u);
    EXPECT_EQ(nextRun.counts().misses, 0u);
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
