// Procedural textures through scripts: fill, noise and blur on a texture, and texture shaders.
#include "effect_script_support.h"

#include "textures/procedural.h"

#include <cmath>

namespace {

// Fixture adding a reader that copies a shared texture's top level out as packed 32-bit texels.
class ProceduralScriptTest : public EffectScriptTest {
protected:
    // An unknown shared name records a failure and yields an empty vector.
    std::vector<uint32_t> texels(const char* shared) {
        TextureHandle t = textures->getSharedTexture(shared);
        EXPECT_TRUE(t);
        if (!t)
            return {};
        D3DSURFACE_DESC desc{};
        t->GetLevelDesc(0, &desc);
        D3DLOCKED_RECT r{};
        EXPECT_EQ(t->LockRect(0, &r, nullptr, D3DLOCK_READONLY), D3D_OK);
        // Rows are copied one by one using the lock's Pitch, which can be larger than width times
        // 4, so the output is tightly packed at four bytes per texel.
        std::vector<uint32_t> out(static_cast<size_t>(desc.Width) * desc.Height);
        for (UINT y = 0; y < desc.Height; ++y)
            std::memcpy(&out[y * desc.Width], static_cast<uint8_t*>(r.pBits) + y * r.Pitch,
                        desc.Width * 4);
        t->UnlockRect(0);
        return out;
    }
};

TEST_F(ProceduralScriptTest, FillRunsTheScenesFunctionOverTheTexels) {
    // The painter receives the width, the height and a vectorN of four floats per texel, in texel
    // order.
    scene("painter", R"(
        void paint(int w, int h, vectorN v) {
            for (int i = 0; i < w * h; i++) {
                v.set(i * 4 + 0, 1.5f);
                v.set(i * 4 + 1, 0.0f);
                v.set(i * 4 + 2, i == 0 ? -0.5f : 0.5f);
                v.set(i * 4 + 3, 1.0f);
            }
        })");
    // Filling from a scene that does not exist leaves u at zero, and filling an empty texture
    // handle has no effect the test can see.
    scene("main", R"(
        void go() {
            texture t = createTexture(4, 2);
            t.fill("painter", "paint");
            setSharedTexture("filled", t);
            texture u = createTexture(2, 2);
            u.fill("nobody", "paint");
            setSharedTexture("unfilled", u);
            texture none;
            none.fill("painter", "paint");
        })");
    run("main", "go");
    // 1.5 overflows into the next channel: 382 = 0x17E; 0.5 and -0.5 both give 127.
    const std::vector<uint32_t> filled = texels("filled");
    ASSERT_EQ(filled.size(), 8u);
    for (uint32_t t : filled)
        EXPECT_EQ(t, 0xFF7F017Eu);
    EXPECT_EQ(texels("unfilled"), std::vector<uint32_t>(4, 0u));
}

TEST_F(ProceduralScriptTest, NoiseAndBlurWorkOnTheTexels) {
    // i / (w * 4) is the row index, so on a 1 by 5 texture only row 2 gets 1.0 in every channel,
    // giving the column 0, 0, 255, 0, 0.
    scene("column", R"(
        void paint(int w, int h, vectorN v) {
            for (int i = 0; i < w * h * 4; i++) v.set(i, (i / (w * 4)) == 2 ? 1.0f : 0.0f);
        })");
    scene("main", R"(
        void go() {
            texture n = createTexture(16, 8);
            n.noise(4.0f, 3.9f);
            setSharedTexture("noise", n);
            texture b = createTexture(1, 5);
            b.fill("column", "paint");
            b.blur(0.0f, 0.5f, 0);
            setSharedTexture("blurred", b);
        })");
    run("main", "go");
    // The reference uses 3.0 where the script passed 3.9, and the test expects identical texels
    // from both.
    const std::vector<float> values = tavik::textures::noiseValues(16, 8, 4.0f, 3.0f);
    const std::vector<uint32_t> noise = texels("noise");
    ASSERT_EQ(noise.size(), values.size());
    for (size_t i = 0; i < noise.size(); ++i) {
        // Each noise value fills all four channels with the same byte: its absolute value times
        // 255, truncated.
        const uint32_t b = static_cast<uint32_t>(std::fabs(values[i] * 255.0f));
        EXPECT_EQ(noise[i], b | b << 8 | b << 16 | b << 24) << i;
    }
    // Radius 0.5 down a column 0, 0, 255, 0, 0.
    const std::vector<uint32_t> blurred = texels("blurred");
    std::vector<uint32_t> expected;
    for (uint32_t b : {0u, 18u, 218u, 18u, 0u})
        expected.push_back(b | b << 8 | b << 16 | b << 24);
    EXPECT_EQ(blurred, expected);
}

} // namespace

// Texture shaders are compiled and run on the headless OpenGL backend with a 32 by 32 target.
class ProceduralShaderTest : public EffectScriptTest {
protected:
    ProceduralShaderTest() : EffectScriptTest(GraphicsBackend::OpenGLHeadless, 32, 32) {}
};

TEST_F(ProceduralShaderTest, TextureShaderFileFillsANewTextureOrLogsItsError) {
    // The ramp puts pos.x into red and 1 - pos.y into blue, and its extra size parameter is
    // allowed. The third argument, "ignored", does not stop the texture from being made.
    writeFile("ramp.txs", "float4 ramp(float2 pos : POSITION, float2 size : PSIZE) : COLOR {\n"
                          "    return float4(pos.x, 0, 1 - pos.y, 1);\n}\n");
    writeFile("bad.txs", "float4 ramp(float2 pos : POSITION) : COLOR {\n  return nothing;\n}\n");
    scene("main", R"(
        void go() {
            texture t = generateProceduralTextureFromFile("ramp.txs", "ramp", "ignored", 4, 2);
            setSharedTexture("ramp", t);
            texture bad = generateProceduralTextureFromFile("bad.txs", "ramp", "", 4, 2);
            texture missing = generateProceduralTextureFromFile("nofile.txs", "ramp", "", 4, 2);
            int w = -1, h = -1;
            bad.getSize(w, h);
            logPrint("bad " + w + " " + h + "\n");
        })");
    run("main", "go");
    const std::string text = takeLog();
    EXPECT_NE(text.find("procedural texture not made: bad.txs(2)"), std::string::npos) << text;
    EXPECT_NE(text.find("procedural texture not made: nofile.txs"), std::string::npos) << text;

    TextureHandle t = textures->getSharedTexture("ramp");
    ASSERT_TRUE(t);
    D3DLOCKED_RECT r{};
    ASSERT_EQ(t->LockRect(0, &r, nullptr, D3DLOCK_READONLY), D3D_OK);
    // Texel centres: x = (c + 0.5) / 4, y = (r + 0.5) / 2.
    const auto* row0 = static_cast<const uint32_t*>(r.pBits);
    // Row 1 starts one Pitch past row 0, not four times the width.
    const auto* row1 =
        reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(r.pBits) + r.Pitch);
    // Red and blue are compared with a tolerance of one step to allow for rounding.
    auto near = [](uint32_t actual, int red, int blue) {
        const int ar = static_cast<int>((actual >> 16) & 0xFF),
                  ab = static_cast<int>(actual & 0xFF);
        return std::abs(ar - red) <= 1 && std::abs(ab - blue) <= 1;
    };
    // At texel (0, 0), x = 0.125 gives red 31.9, about 32, and y = 0.25 gives blue 0.75 × 255 =
    // 191.25, about 191.
    EXPECT_TRUE(near(row0[0], 32, 191)) << std::hex << row0[0];
    // At column 3, x = 0.875 gives red 223.1, about 223.
    EXPECT_TRUE(near(row0[3], 223, 191)) << std::hex << row0[3];
    // At row 1, column 1, x = 0.375 gives red 95.6, about 96, and y = 0.75 gives blue 63.75, about
    // 64.
    EXPECT_TRUE(near(row1[1], 96, 64)) << std::hex << row1[1];
    t->UnlockRect(0);
}
