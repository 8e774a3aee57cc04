/*
 * Tests glyphQuad, which builds one four-vertex textured quad for a glyph from the table's base
 * size, padding and texture size, and layoutText, which walks a string and fills a vertex vector
 * with one quad per drawn glyph. layoutText moves a cursor according to the TextLayout mode: a
 * line, fixed spacing, a wrapping block, or a circle. Positions are compared by averaging each
 * group of four vertices into a quad centre.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fonts/text_layout.h"

namespace {

using tavik::fonts::FontVertex;
using tavik::fonts::Glyph;
using tavik::fonts::glyphQuad;
using tavik::fonts::GlyphTable;
using tavik::fonts::layoutText;
using tavik::fonts::TextLayout;

struct Point {
    float x, y;
};

// 'A', '^' and byte 200: two units wide and high, centred on the cursor's line.
GlyphTable squareFont() {
    GlyphTable t;
    t.baseSize = 10;
    t.textureWidth = t.textureHeight = 100;
    // A width and height of 10 at base size 10 give quads two units across. A base size minus
    // yOffset of 0 puts each quad's centre on the cursor's line, as the y 0 centres below show.
    for (const unsigned c : {unsigned{'A'}, unsigned{'^'}, 200u}) {
        Glyph& g = t.glyphs[c];
        g.present = true;
        g.width = g.height = 10;
        g.yOffset = 10;
    }
    return t;
}

// Lays the text out and averages every run of four vertices. The size check fails the test if a
// partial quad is ever emitted.
std::vector<Point> centres(const GlyphTable& t, const TextLayout& layout, const std::string& text) {
    std::vector<FontVertex> v;
    layoutText(t, layout, text, v);
    EXPECT_EQ(v.size() % 4, 0u);
    std::vector<Point> out;
    for (size_t i = 0; i + 3 < v.size(); i += 4)
        out.push_back({(v[i].x + v[i + 1].x + v[i + 2].x + v[i + 3].x) / 4,
                       (v[i].y + v[i + 1].y + v[i + 2].y + v[i + 3].y) / 4});
    return out;
}

void expectCentres(const std::vector<Point>& got, const std::vector<Point>& want,
                   const char* what) {
    // Comparing counts first keeps the loop from reading past the end of got.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_NEAR(got[i].x, want[i].x, 1e-5) << what << " quad " << i;
        EXPECT_NEAR(got[i].y, want[i].y, 1e-5) << what << " quad " << i;
    }
}

TEST(GlyphQuad, PaddingOffsetRotationAndTextureRectangle) {
    GlyphTable t;
    t.baseSize = 8;
    t.padX = 2;
    t.padY = 1;
    t.textureWidth = 64;
    t.textureHeight = 32;
    Glyph g;
    g.x = 8;
    g.y = 4;
    g.width = 10;  // 8 after padding: half width 1
    g.height = 9;  // 8 after padding: half height 1
    g.yOffset = 3; // 8 - 3 - 1 = 4: centre at -0.5

    FontVertex q[4];
    // The return equals the quad's width. Width 10 minus padX 2 is 8, and 8 over base size 8,
    // doubled, gives 2.
    EXPECT_FLOAT_EQ(glyphQuad(t, g, false, 0.0f, 0.0f, 0.0f, q), 2.0f);
    // The unrotated quad starts at x 0 and spans y -1.5 to 0.5. Texture u runs 8/64 = 0.125 to
    // 16/64 = 0.25, and v runs 4/32 = 0.125 to 12/32 = 0.375.
    const FontVertex plain[4] = {{0, -1.5f, 0, 0.125f, 0.125f},
                                 {2, -1.5f, 0, 0.25f, 0.125f},
                                 {0, 0.5f, 0, 0.125f, 0.375f},
                                 {2, 0.5f, 0, 0.25f, 0.375f}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(q[i].x, plain[i].x) << i;
        EXPECT_FLOAT_EQ(q[i].y, plain[i].y) << i;
        EXPECT_FLOAT_EQ(q[i].z, 0.0f) << i;
        EXPECT_FLOAT_EQ(q[i].u, plain[i].u) << i;
        EXPECT_FLOAT_EQ(q[i].v, plain[i].v) << i;
    }

    // Centred, a quarter turn, then moved: (x, y) -> (-y, x) + offset.
    glyphQuad(t, g, true, static_cast<float>(M_PI / 2), 10.0f, 20.0f, q);
    // The centred corner (-1, -1.5) turns to (1.5, -1), and adding (10, 20) gives the first
    // expected point (11.5, 19).
    const Point turned[4] = {{11.5f, 19.0f}, {11.5f, 21.0f}, {9.5f, 19.0f}, {9.5f, 21.0f}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(q[i].x, turned[i].x, 1e-5) << i;
        EXPECT_NEAR(q[i].y, turned[i].y, 1e-5) << i;
    }
}

TEST(TextLayout, LinesAdvancesAndAbsentCharacters) {
    const GlyphTable t = squareFont();
    // Byte 201 has no glyph and byte 200 has one. Both exceed 127, so a signed char would be
    // negative unless taken as unsigned.
    const char high[] = {'A', static_cast<char>(201), static_cast<char>(200), 0};
    struct Case {
        const char* what;
        TextLayout layout;
        std::string text;
        std::vector<Point> want;
    };
    // After a drawn glyph the cursor moves its width times 1.2 (2 becomes 2.4). An absent
    // character moves 0.3 times 1.2 = 0.36, so in "A A" the second A lands at 2.4 + 0.36 = 2.76,
    // and a fixed advance of 0.5 moves 0.6.
    const Case cases[] = {
        {"caret starts a line two units lower", TextLayout::line(), "A^A", {{0, 0}, {0, 2}}},
        {"line feed without a glyph too", TextLayout::line(), "A\nA", {{0, 0}, {0, 2}}},
        {"own width times 1.2", TextLayout::line(), "AA", {{0, 0}, {2.4f, 0}}},
        {"fixed advance 0.5 moves 0.6",
         TextLayout::fixed(0.5f, 0),
         "AAA",
         {{0, 0}, {0.6f, 0}, {1.2f, 0}}},
        {"fixed line spacing", TextLayout::fixed(0, 3), "A^A", {{0, 0}, {0, 3}}},
        {"absent glyph is a 0.3 space", TextLayout::line(), "A A", {{0, 0}, {2.76f, 0}}},
        {"fixed advance spaces too", TextLayout::fixed(1, 0), "A A", {{0, 0}, {2.4f, 0}}},
        {"bytes above 127 index unsigned", TextLayout::line(), high, {{0, 0}, {2.76f, 0}}},
    };
    for (const Case& c : cases)
        expectCentres(centres(t, c.layout, c.text), c.want, c.what);

    // Without a '^' glyph the caret is only a space.
    GlyphTable noCaret = t;
    // Without its glyph, '^' is handled like any absent character: a 0.36 space with no line
    // break.
    noCaret.glyphs['^'].present = false;
    expectCentres(centres(noCaret, TextLayout::line(), "A^A"), {{0, 0}, {2.76f, 0}}, "caret");
    // A present '^' never draws.
    std::vector<FontVertex> v;
    // Two carets only move the cursor, so no vertex is produced.
    layoutText(t, TextLayout::line(), "^^", v);
    EXPECT_TRUE(v.empty());
}

// With an advance of 2.4, the third A would start at 5.8, past 1 + 4, so it starts a row two units
// lower at y 3. The row after that ends the block, so ten characters give four quads.
TEST(TextLayout, BlockStartsAtOriginWrapsAndStops) {
    // Origin (1, 1), size (4, 3): wrap once x passes 5, stop once y passes 3.
    expectCentres(centres(squareFont(), TextLayout::textBlock(1, 1, 4, 3, 0, 0), "AAAAAAAAAA"),
                  {{1, 1}, {3.4f, 1}, {1, 3}, {3.4f, 3}}, "block");
    // A new line inside a block returns to the origin's x.
    expectCentres(centres(squareFont(), TextLayout::textBlock(1, 1, 40, 30, 0, 0), "AA^A"),
                  {{1, 1}, {3.4f, 1}, {1, 3}}, "block caret");
}

TEST(TextLayout, CircleStopsAfterAFullTurn) {
    // Radius 4.8 at scale 2 is 2.4 font units: each glyph turns atan2(2.4, 2.4) = 45 degrees,
    // so the ninth character would start at 2 pi > 6.2 and is not drawn.
    const float r = 2.4f;
    const std::vector<Point> got =
        centres(squareFont(), TextLayout::onCircle(2.0f, 4.8f, 0.0f), std::string(20, 'A'));
    // Eight quads sit 45 degrees apart. Angle 0 puts the first centre at (0, -2.4), and the angle
    // grows toward +x.
    ASSERT_EQ(got.size(), 8u);
    for (size_t i = 0; i < got.size(); ++i) {
        const double phi = M_PI / 4 * static_cast<double>(i);
        EXPECT_NEAR(got[i].x, r * std::sin(phi), 1e-4) << i;
        EXPECT_NEAR(got[i].y, -r * std::cos(phi), 1e-4) << i;
    }
    // Starting angle moves the first character; spaces turn by atan2(2 * 0.36, radius).
    const std::vector<Point> spaced =
        centres(squareFont(), TextLayout::onCircle(1.0f, 2.4f, 1.0f), " A");
    ASSERT_EQ(spaced.size(), 1u);
    const double phi = 1.0 + std::atan2(2 * 0.3 * 1.2, 2.4);
    EXPECT_NEAR(spaced[0].x, 2.4 * std::sin(phi), 1e-4);
    EXPECT_NEAR(spaced[0].y, -2.4 * std::cos(phi), 1e-4);
}

// Zero base size or zero texture width yields no vertices, yet the text still lays out. The
// extreme values show the padded width is computed without int overflow, since INT_MAX minus
// INT_MIN gives an x past 1e8.
TEST(TextLayout, DegenerateTablesDrawNothingButStillAdvance) {
    GlyphTable t = squareFont();
    t.baseSize = 0; // every quad divides by zero
    std::vector<FontVertex> v;
    layoutText(t, TextLayout::line(), "AAAA", v);
    EXPECT_TRUE(v.empty());

    t = squareFont();
    t.textureWidth = 0;
    layoutText(t, TextLayout::line(), "A", v);
    EXPECT_TRUE(v.empty());

    // Extreme table values stay finite and do not overflow.
    t = squareFont();
    t.padX = -2147483647 - 1;
    t.glyphs['A'].width = 2147483647;
    layoutText(t, TextLayout::line(), "A", v);
    ASSERT_EQ(v.size(), 4u);
    EXPECT_GT(v[1].x, 1e8f);
}

} // namespace
