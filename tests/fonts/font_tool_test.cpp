// tavik-font run on DejaVu Sans (Debian's fonts-dejavu-core): its table reads back, its
// texture holds the glyphs where the table says, and text laid out with it sits on a line.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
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
const char kBoldFont[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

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

    // Laid out, a character never advances less than its advance at 32 pixels (1298/2048 em
    // for 'n' in DejaVu Sans, 1401/2048 em for 'A'), give or take the rounding of its cell.
    const auto step = [&](const char* text) {
        std::vector<FontVertex> v;
        tavik::fonts::layoutText(t, tavik::fonts::TextLayout::line(), text, v);
        EXPECT_EQ(v.size(), 8u);
        return v.size() == 8 ? (v[4].x + v[5].x) / 2 - (v[0].x + v[1].x) / 2 : 0.0f;
    };
    EXPECT_GE(step("nn"), 1298.0f / 2048 * 32 * texel - 0.6f * texel);
    EXPECT_GE(step("AA"), 1401.0f / 2048 * 32 * texel - 0.6f * texel);
}

struct Box {
    FontVertex corner[4];
};

std::vector<Box> boxes(const GlyphTable& t, const tavik::fonts::TextLayout& layout,
                       const std::string& text) {
    std::vector<FontVertex> v;
    tavik::fonts::layoutText(t, layout, text, v);
    std::vector<Box> out(v.size() / 4);
    for (size_t i = 0; i < out.size(); ++i)
        std::copy_n(&v[4 * i], 4, out[i].corner);
    return out;
}

// Separating axes of two rectangles (turned alike or not): apart when the projections on one
// of their edge directions do not overlap beyond a rounding error.
bool overlap(const Box& a, const Box& b) {
    for (const Box* box : {&a, &b})
        for (const int edge : {1, 2}) {
            const float ax = box->corner[edge].x - box->corner[0].x;
            const float ay = box->corner[edge].y - box->corner[0].y;
            float minA = 1e30f, maxA = -1e30f, minB = 1e30f, maxB = -1e30f;
            for (const FontVertex& p : a.corner) {
                minA = std::min(minA, p.x * ax + p.y * ay);
                maxA = std::max(maxA, p.x * ax + p.y * ay);
            }
            for (const FontVertex& p : b.corner) {
                minB = std::min(minB, p.x * ax + p.y * ay);
                maxB = std::max(maxB, p.x * ax + p.y * ay);
            }
            const float slack = 1e-4f * std::sqrt(ax * ax + ay * ay);
            if (maxA <= minB + slack || maxB <= minA + slack)
                return false;
        }
    return true;
}

// The layouts centre each glyph on the cursor and move it on by 1.2 times that glyph's width:
// a table of a proportional font made for them never puts a glyph on its neighbour, on a line
// or on a circle (a narrow I used to sit on the stem of the wide K after it).
TEST_F(FontToolTest, ProportionalGlyphsNeverOverlapTheirNeighbours) {
    ASSERT_EQ(run(std::string("--size 32 ") + kBoldFont + " " + (dir / "bold").string()), 0)
        << read(dir / "out.txt");
    GlyphTable t;
    ASSERT_TRUE(tavik::fonts::readGlyphTable(read(dir / "bold.mini"), t));
    ASSERT_LT(t.find('I')->width * 2, t.find('W')->width * 2 + 1) << "a proportional font";

    using tavik::fonts::TextLayout;
    const TextLayout layouts[] = {TextLayout::line(), TextLayout::onCircle(0.1f, 1.0f, 0.3f)};
    for (const TextLayout& layout : layouts)
        for (const char* text : {"TAVIK", "MINI", "WIW", "Illumination"}) {
            const std::vector<Box> drawn = boxes(t, layout, text);
            ASSERT_EQ(drawn.size(), std::string(text).size()) << text;
            for (size_t i = 0; i + 1 < drawn.size(); ++i)
                EXPECT_FALSE(overlap(drawn[i], drawn[i + 1]))
                    << (layout.circle ? "circle " : "line ") << text << " at " << i;
        }

    // Every pair of the table's glyphs, on a line and on a circle of radius 12 font units.
    std::string present;
    for (int c = 33; c < 127; ++c)
        if (t.find(static_cast<char>(c)) && c != '^') // '^' starts a line
            present.push_back(static_cast<char>(c));
    ASSERT_EQ(present.size(), 93u);
    for (const TextLayout& layout : {TextLayout::line(), TextLayout::onCircle(0.1f, 1.2f, 0.3f)}) {
        std::string overlapping;
        for (const char a : present)
            for (const char b : present) {
                const std::vector<Box> drawn = boxes(t, layout, std::string{a, b});
                if (overlap(drawn[0], drawn[1]))
                    overlapping += std::string{' ', a, b};
            }
        EXPECT_EQ(overlapping, "") << (layout.circle ? "circle" : "line");
    }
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

TEST_F(FontToolTest, MakesItsOutputFolderAndSaysWhyAWriteFailed) {
    const std::string font = std::string(kFont) + " ";
    ASSERT_EQ(run("--size 8 " + font + (dir / "demo" / "fonts" / "sans").string()), 0)
        << read(dir / "out.txt");
    EXPECT_TRUE(fs::is_regular_file(dir / "demo" / "fonts" / "sans.mini"));
    EXPECT_TRUE(fs::is_regular_file(dir / "demo" / "fonts" / "sans.png"));

    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::string output, message;
    };
    const std::string blocked = (dir / "file" / "fonts").string();
    const std::string picture = (dir / "taken").string();
    const std::string full = (dir / "full").string();
    const Case cases[] = {
        {"a file where a folder must go", [&] { std::ofstream(dir / "file") << "x"; },
         blocked + "/sans", "cannot create folder " + blocked + ": " + std::strerror(ENOTDIR)},
        {"a folder where the texture must go", [&] { fs::create_directories(picture + ".png"); },
         picture, "cannot write " + picture + ".png: " + std::strerror(EISDIR)},
        {"a full disk under the table", [&] { fs::create_symlink("/dev/full", full + ".mini"); },
         full, "cannot write " + full + ".mini: " + std::strerror(ENOSPC)},
    };
    for (const Case& c : cases) {
        c.prepare();
        EXPECT_EQ(run("--size 8 " + font + c.output), 1) << c.what;
        EXPECT_EQ(read(dir / "out.txt"), "tavik-font: " + c.message + "\n") << c.what;
    }
}

} // namespace
