// tavik-font run on DejaVu Sans (Debian's fonts-dejavu-core): its table reads back, its
// texture holds the glyphs where the table says, and text laid out with it sits on a line.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

#include "fonts/glyph_table.h"
#include "fonts/text_layout.h"

namespace {

namespace fs = std::filesystem;
using tavik::fonts::FontVertex;
using tavik::fonts::Glyph;
using tavik::fonts::GlyphTable;

const char kFont[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

class FontToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("tavik-font-test-" +
               std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    int run(const std::string& args) {
        const std::string cmd = std::string(TAVIK_FONT_TOOL) + " " + args + " > " +
                                (dir / "out.txt").string() + " 2>&1";
        const int status = std::system(cmd.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    static std::string read(const fs::path& p) {
        std::ifstream f(p, std::ios::binary);
        std::ostringstream s;
        s << f.rdbuf();
        return s.str();
    }

    fs::path dir;
};

float bottom(const GlyphTable& t, char c) {
    FontVertex q[4];
    tavik::fonts::glyphQuad(t, *t.find(c), true, 0, 0, 0, q);
    return q[3].y;
}

float top(const GlyphTable& t, char c) {
    FontVertex q[4];
    tavik::fonts::glyphQuad(t, *t.find(c), true, 0, 0, 0, q);
    return q[0].y;
}

TEST_F(FontToolTest, TableAndTextureAgree) {
    ASSERT_EQ(run(std::string("--size 32 --chars latin1 ") + kFont + " " + (dir / "sans").string()),
              0)
        << read(dir / "out.txt");
    GlyphTable t;
    ASSERT_TRUE(tavik::fonts::readGlyphTable(read(dir / "sans.mini"), t));
    EXPECT_EQ(t.textureName, "sans.png");
    EXPECT_EQ(t.baseSize, 32);

    int w = 0, h = 0, channels = 0;
    stbi_uc* pixels = stbi_load((dir / "sans.png").c_str(), &w, &h, &channels, 4);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(w, t.textureWidth);
    EXPECT_EQ(h, t.textureHeight);

    int present = 0;
    for (int c = 0; c < 256; ++c) {
        const Glyph& g = t.glyphs[static_cast<size_t>(c)];
        if (!g.present)
            continue;
        ++present;
        EXPECT_GE(g.x, 0) << c;
        EXPECT_GE(g.y, 0) << c;
        EXPECT_LE(g.x + g.width, w) << c;
        EXPECT_LE(g.y + g.height, h) << c;
        // Every visible character has ink inside its rectangle.
        if (c > 32 && c != 160 && c != 173) {
            int ink = 0;
            for (int y = g.y; y < g.y + g.height; ++y)
                for (int x = g.x; x < g.x + g.width; ++x)
                    ink += pixels[(static_cast<size_t>(y) * w + x) * 4 + 3] > 128;
            EXPECT_GT(ink, 0) << c;
        }
    }
    stbi_image_free(pixels);
    EXPECT_EQ(present, 95 + 96); // DejaVu Sans has all of printable ASCII and Latin-1
    EXPECT_NE(t.find(static_cast<char>(0xE9)), nullptr);

    // On one baseline: x and X end on it, p goes below, X rises above x (y points down).
    const float texel = 2.0f / 32;
    EXPECT_NEAR(bottom(t, 'x'), bottom(t, 'X'), texel);
    EXPECT_GT(bottom(t, 'p'), bottom(t, 'x') + 4 * texel);
    EXPECT_LT(top(t, 'X'), top(t, 'x') - 4 * texel);
    // The line's ink is roughly centred on the cursor: from 'X' top to 'p' bottom.
    EXPECT_NEAR(top(t, 'X') + bottom(t, 'p'), 0.0f, 8 * texel);

    // Laid out, a character advances by its advance at 32 pixels (1298/2048 em for 'n' in
    // DejaVu Sans), give or take the rounding of its cell; one whose ink is wider than
    // advance / 1.2 (the 'A', 1401/2048 em) advances a little more, never less.
    const auto step = [&](const char* text) {
        std::vector<FontVertex> v;
        tavik::fonts::layoutText(t, tavik::fonts::TextLayout::line(), text, v);
        EXPECT_EQ(v.size(), 8u);
        return v.size() == 8 ? (v[4].x + v[5].x) / 2 - (v[0].x + v[1].x) / 2 : 0.0f;
    };
    EXPECT_NEAR(step("nn"), 1298.0f / 2048 * 32 * texel, 1.2f * texel);
    EXPECT_GE(step("AA"), 1401.0f / 2048 * 32 * texel - 0.6f * texel);
}

TEST_F(FontToolTest, DdsTextureAndTextureNameOption) {
    ASSERT_EQ(run(std::string("--dds --white --size 16 --texture-name fonts\\\\small.dds ") +
                  kFont + " " + (dir / "small").string()),
              0)
        << read(dir / "out.txt");
    GlyphTable t;
    ASSERT_TRUE(tavik::fonts::readGlyphTable(read(dir / "small.mini"), t));
    EXPECT_EQ(t.textureName, "fonts\\small.dds");
    const std::string dds = read(dir / "small.dds");
    ASSERT_GE(dds.size(), 128u);
    EXPECT_EQ(dds.substr(0, 4), "DDS ");
    EXPECT_EQ(dds.size(), 128u + static_cast<size_t>(t.textureWidth) * t.textureHeight * 4);
}

TEST_F(FontToolTest, BadArgumentsAndFonts) {
    EXPECT_EQ(run(""), 2);
    EXPECT_EQ(run("--size 1000 a b"), 2);
    EXPECT_EQ(run("--chars klingon a b"), 2);
    EXPECT_EQ(run((dir / "missing.ttf").string() + " " + (dir / "x").string()), 1);
    std::ofstream(dir / "junk.ttf") << "not a font";
    EXPECT_EQ(run((dir / "junk.ttf").string() + " " + (dir / "x").string()), 1);
    EXPECT_FALSE(fs::exists(dir / "x.mini"));
}

} // namespace
