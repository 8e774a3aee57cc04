// Procedural textures on the processor against values worked out by hand from the rules.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "tests/effect/device_fixture.h"
#include "textures/procedural.h"

using namespace tavik::textures;

namespace {

uint32_t packOne(float c0, float c1, float c2, float c3) {
    const float values[4] = {c0, c1, c2, c3};
    uint32_t texel = 0xDEADBEEF;
    packFillValues(values, 1, 1, reinterpret_cast<uint8_t*>(&texel), 4);
    return texel;
}

// A width x height texel block whose every column reads `column` top to bottom in each byte.
std::vector<uint8_t> columnsOf(const std::vector<uint8_t>& column, int width) {
    std::vector<uint8_t> bits(column.size() * width * 4);
    for (size_t r = 0; r < column.size(); ++r) {
        std::fill_n(&bits[r * width * 4], width * 4, column[r]);
    }
    return bits;
}

} // namespace

TEST(ProceduralFill, ChannelBytesAreTruncatedMagnitudesWithoutMasking) {
    struct Case {
        float c0, c1, c2, c3;
        uint32_t expected;
    } cases[] = {
        {1.0f, 1.0f, 1.0f, 1.0f, 0xFFFFFFFFu},
        {0.5f, 0.5f, 0.5f, 0.5f, 0x7F7F7F7Fu},     // trunc(127.5)
        {-0.5f, -0.5f, -0.5f, -0.5f, 0x7F7F7F7Fu}, // magnitude
        {1.5f, 0.0f, 0.0f, 0.0f, 0x17Eu},          // 382 spills into channel 1
        {0.0f, 0.0f, 0.0f, 0.0f, 0u},
        {0.0f, 0.25f, 0.0f, 0.0f, 63u << 8},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(packOne(c.c0, c.c1, c.c2, c.c3), c.expected) << c.c0 << " " << c.c1;
    }
    // Huge and not-a-number values must not be undefined behaviour.
    EXPECT_EQ(packOne(NAN, 0, 0, 0), 0u);
    EXPECT_EQ(packOne(1e30f, 0, 0, 0) & 0xFFu, 0xFFu);
}

TEST(ProceduralFill, RowsFollowThePitchRoundedDownToFourBytes) {
    // Two texels a row, pitch 11 (taken as 8): row 1 starts at byte 8.
    std::vector<float> values = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::vector<uint8_t> bits(16, 0xAA);
    packFillValues(values.data(), 2, 2, bits.data(), 11);
    const std::vector<uint8_t> expected = {255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 255};
    EXPECT_EQ(bits, expected);
}

TEST(ProceduralBlur, KernelOfRadiusHalf) {
    const BlurKernel k = makeBlurKernel(0.5);
    EXPECT_EQ(k.halfWidth, 2);
    EXPECT_EQ(k.weights, (std::vector<int64_t>{0, 21, 255, 21, 0}));
    EXPECT_EQ(k.total, 297);
    // The sign of the radius does not matter; a wider radius widens the window.
    EXPECT_EQ(makeBlurKernel(-0.5).weights, k.weights);
    EXPECT_GT(makeBlurKernel(8).halfWidth, 8);
}

TEST(ProceduralBlur, VerticalPassOfASpike) {
    std::vector<uint8_t> bits = columnsOf({0, 0, 255, 0, 0}, 3);
    blurTexels(bits.data(), 3, 5, 0.0f, 0.5f, false);
    EXPECT_EQ(bits, columnsOf({0, 18, 218, 18, 0}, 3));
}

TEST(ProceduralBlur, HorizontalPassClampsOrWrapsAtTheRowEnds) {
    // One row 255, 0, 0, 0, 0: clamped ends repeat 255 on the left; wrapped ends see the row
    // continue, so the last texel takes weight from the first.
    const std::vector<uint8_t> row = {255, 0, 0, 0, 0};
    auto run = [&](bool wrap) {
        std::vector<uint8_t> bits;
        for (uint8_t v : row) {
            bits.insert(bits.end(), {v, v, v, v});
        }
        blurTexels(bits.data(), 5, 1, 0.5f, 0.0f, wrap);
        std::vector<uint8_t> out;
        for (size_t i = 0; i < bits.size(); i += 4) {
            out.push_back(bits[i]);
        }
        return out;
    };
    // Offsets -2..1 with weights 0, 21, 255, 21: x0 = (21*255 + 255*255)/297 (left of 0 is 255).
    EXPECT_EQ(run(false), (std::vector<uint8_t>{236, 18, 0, 0, 0}));
    EXPECT_EQ(run(true), (std::vector<uint8_t>{218, 18, 0, 0, 18}));
}

TEST(ProceduralBlur, RunsGiveTheDirectSum) {
    // A line with runs of every length against the plain window sum.
    const int n = 97;
    std::vector<uint8_t> line(n);
    for (int i = 0; i < n; ++i) {
        line[i] = static_cast<uint8_t>((i / 7) % 3 == 0 ? 200 : (i * 37) & 0xFF);
    }
    for (float radius : {0.5f, 3.0f, 8.0f}) {
        const BlurKernel k = makeBlurKernel(radius);
        std::vector<uint8_t> bits;
        for (uint8_t v : line) {
            bits.insert(bits.end(), {v, v, v, v});
        }
        blurTexels(bits.data(), n, 1, radius, 0.0f, false);
        for (int x = 0; x < n; ++x) {
            int64_t sum = 0;
            for (int j = -k.halfWidth; j < k.halfWidth; ++j) {
                sum += k.weights[j + k.halfWidth] * line[std::clamp(x + j, 0, n - 1)];
            }
            ASSERT_EQ(bits[4 * x], sum / k.total) << "radius " << radius << " x " << x;
        }
    }
}

TEST(ProceduralBlur, ZeroRadiiLeaveTexelsAlone) {
    std::vector<uint8_t> bits = columnsOf({1, 2, 3, 4}, 4);
    const std::vector<uint8_t> before = bits;
    blurTexels(bits.data(), 4, 4, 0.0f, 0.0f, false);
    blurTexels(bits.data(), 4, 4, -1.0f, 0.0f, false);
    EXPECT_EQ(bits, before);
}

TEST(ProceduralNoise, ReferenceNoiseValues) {
    // Lattice points have zero noise; the reference implementation's well-known sample point.
    EXPECT_EQ(improvedNoise(3.0, 7.0), 0.0);
    EXPECT_NEAR(improvedNoise(3.14, 42.0, 7.0), 0.13691995878400012, 1e-12);
}

TEST(ProceduralNoise, OctavesAreCutToWholeNumbersAndAtLeastOne) {
    EXPECT_EQ(noiseValues(16, 8, 4.0f, 0.5f), noiseValues(16, 8, 4.0f, 1.0f));
    EXPECT_EQ(noiseValues(16, 8, 4.0f, 3.9f), noiseValues(16, 8, 4.0f, 3.0f));
    // (A scale that keeps the third octave off the lattice points, where noise is 0.)
    EXPECT_NE(noiseValues(16, 8, 3.3f, 3.0f), noiseValues(16, 8, 3.3f, 2.0f));
}

TEST(ProceduralNoise, OriginIsMidGreyAndTheTextureTiles) {
    const int w = 64, h = 32;
    const std::vector<float> g = noiseValues(w, h, 4.0f, 3.0f);
    EXPECT_FLOAT_EQ(g[0], 0.5f); // every sample of texel (0, 0) lies on a lattice point
    // Across the wrap the values continue: the step there is of the size of the steps inside
    // (an untiled noise jumps by up to the whole range).
    auto at = [&](int r, int c) { return g[static_cast<size_t>(r) * w + c]; };
    float inside = 0, wrapRows = 0, wrapColumns = 0;
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c + 1 < w; ++c) {
            inside = std::max(inside, std::fabs(at(r, c + 1) - at(r, c)));
        }
        wrapColumns = std::max(wrapColumns, std::fabs(at(r, 0) - at(r, w - 1)));
    }
    for (int c = 0; c < w; ++c) {
        for (int r = 0; r + 1 < h; ++r) {
            inside = std::max(inside, std::fabs(at(r + 1, c) - at(r, c)));
        }
        wrapRows = std::max(wrapRows, std::fabs(at(0, c) - at(h - 1, c)));
    }
    EXPECT_LE(wrapColumns, 2 * inside);
    EXPECT_LE(wrapRows, 2 * inside);
    EXPECT_GT(inside, 0.0f);
}

// On device textures: the lock, the callback and the mip levels.
class ProceduralTextureTest : public DeviceFixture {
protected:
    ProceduralTextureTest() : DeviceFixture(GraphicsBackend::Recording) {}
};

TEST_F(ProceduralTextureTest, FillPassesSizesAndStoresValues) {
    IDirect3DTexture9* t = makeTexture(4, 2, std::vector<uint32_t>(8, 0x12345678u));
    int seenW = 0, seenH = 0;
    ASSERT_TRUE(fillTexture(t, [&](int w, int h, float* v) {
        seenW = w;
        seenH = h;
        EXPECT_TRUE(std::all_of(v, v + w * h * 4, [](float x) { return x == 0.0f; }));
        v[(1 * w + 3) * 4 + 2] = 1.0f; // row 1, column 3, channel 2 (red)
    }));
    EXPECT_EQ(seenW, 4);
    EXPECT_EQ(seenH, 2);
    std::vector<uint32_t> expected(8, 0u);
    expected[7] = 0x00FF0000u;
    EXPECT_EQ(texels(t), expected);
    // No function (a missing scene) leaves every texel 0.
    ASSERT_TRUE(fillTexture(t, nullptr));
    EXPECT_EQ(texels(t), std::vector<uint32_t>(8, 0u));
    t->Release();
}

TEST_F(ProceduralTextureTest, NoiseAndBlurRebuildTheMipLevels) {
    IDirect3DTexture9* t = makeTexture(8, 8, std::vector<uint32_t>(64, 0u), 4);
    ASSERT_TRUE(noiseTexture(t, 2.0f, 2.0f));
    std::vector<uint32_t> top = texels(t);
    for (uint32_t texel : top) {
        ASSERT_EQ(texel, (texel & 0xFF) * 0x01010101u) << "grey in all four channels";
    }
    uint32_t sum = 0;
    for (uint32_t texel : texels(t, 3)) {
        sum += texel & 0xFF;
    }
    uint32_t topSum = 0;
    for (uint32_t texel : top) {
        topSum += texel & 0xFF;
    }
    EXPECT_NEAR(static_cast<double>(sum), topSum / 64.0, 2.0) << "1x1 level is the average";

    // Blur with zero radii changes no texel but still refreshes the levels below.
    IDirect3DTexture9* u =
        makeTexture(2, 2, {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}, 2);
    ASSERT_TRUE(blurTexture(u, 0.0f, 0.0f, 0));
    EXPECT_EQ(texels(u), std::vector<uint32_t>(4, 0xFFFFFFFFu));
    EXPECT_EQ(texels(u, 1), std::vector<uint32_t>(1, 0xFFFFFFFFu));
    EXPECT_FALSE(noiseTexture(u, 0.0f, 1.0f)) << "a scale of 0 would divide by zero";
    EXPECT_FALSE(blurTexture(nullptr, 1.0f, 1.0f, 0));
    t->Release();
    u->Release();
}

// Texture shaders on the GPU against the same function worked out on the processor.
class TextureShaderTest : public DeviceFixture {};

TEST_F(TextureShaderTest, FunctionSeesTexelCentresAndTexelSize) {
    const char* source = "float4 gradient(float2 pos : POSITION, float2 size : PSIZE) : COLOR {\n"
                         "    return float4(pos.x, pos.y, size.x * 8, 1);\n"
                         "}\n";
    std::string error;
    IDirect3DTexture9* t =
        createTextureFromShader(device, source, "gradient.tx", "gradient", 16, 8, error);
    ASSERT_NE(t, nullptr) << error;
    D3DSURFACE_DESC desc{};
    t->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8);
    EXPECT_EQ(desc.Pool, D3DPOOL_MANAGED);
    EXPECT_EQ(t->GetLevelCount(), 1u);
    const std::vector<uint32_t> got = texels(t);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 16; ++x) {
            const auto byte = [](float v) { return static_cast<uint32_t>(v * 255.0f + 0.5f); };
            const uint32_t expected =
                0xFF000000u | byte((x + 0.5f) / 16) << 16 | byte((y + 0.5f) / 8) << 8 | byte(0.5f);
            ASSERT_TRUE(colourNear(got[y * 16 + x], expected)) << x << "," << y;
        }
    }
    t->Release();
    // The caller's render target is back.
    IDirect3DSurface9* target = nullptr;
    device->GetRenderTarget(0, &target);
    D3DSURFACE_DESC targetDesc{};
    target->GetDesc(&targetDesc);
    EXPECT_EQ(targetDesc.Width, 64u);
    target->Release();
}

TEST_F(TextureShaderTest, FunctionsThatDoNotCompileGiveNoTexture) {
    std::string error;
    EXPECT_EQ(createTextureFromShader(device,
                                      "float4 f(float2 p : POSITION) : COLOR {\n"
                                      "  return undefinedValue; }\n",
                                      "bad.tx", "f", 8, 8, error),
              nullptr);
    EXPECT_NE(error.find("bad.tx(2)"), std::string::npos) << error;
    EXPECT_EQ(createTextureFromShader(device, "float4 f(float2 p : POSITION) : COLOR { return 1; }",
                                      "bad.tx", "missing", 8, 8, error),
              nullptr);
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
}
