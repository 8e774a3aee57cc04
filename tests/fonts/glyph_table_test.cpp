/*
 * Checks that readGlyphTable turns a glyph table in text form into a GlyphTable. The form is a
 * header of numbers, with trailing words ignored, then a texture-name line, an entry count, and
 * entries made of a code followed by eight numbers; find then looks a glyph up by byte. One test
 * checks the header and entry fields. Another covers the line endings a name line can have and the
 * cut of an over-long name. The last shows that malformed or out-of-range input stops reading but
 * keeps the fields already read.
 */
#include <string>

#include <gtest/gtest.h>

#include "fonts/glyph_table.h"

namespace {

using tavik::fonts::Glyph;
using tavik::fonts::GlyphTable;
using tavik::fonts::readGlyphTable;

// As a bitmap-font tool writes it on Windows: the name line ends with two carriage returns.
const char kTable[] = "32 1 2 7 8 256 128 99 trailing words\r\n"
                      "font.tga\r\r\n"
                      "4\r\n"
                      "65 10 20 30 40 5 6 7 0\r\n"
                      "300\r\n"
                      "200 1 2 3 4 0 9 0 0\r\n"
                      "-1 66 11 12 13 14 15 16 17 18\r\n";

// The count of four covers 'A', the lone 300, the entry for 200, and the lone -1. Reading stops
// after those four, so the "66 ..." numbers on the last line are never reached.
TEST(GlyphTable, ReadsHeaderNameAndEntries) {
    GlyphTable t;
    ASSERT_TRUE(readGlyphTable(kTable, t));
    EXPECT_EQ(t.baseSize, 32);
    EXPECT_EQ(t.padX, 1);
    EXPECT_EQ(t.padY, 2);
    EXPECT_EQ(t.extra1, 7);
    EXPECT_EQ(t.extra2, 8);
    EXPECT_EQ(t.textureWidth, 256);
    EXPECT_EQ(t.textureHeight, 128);
    EXPECT_EQ(t.textureName, "font.tga");

    // find takes a char, so 'A' is 65 and matches the code of the first entry.
    const Glyph* a = t.find('A');
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->x, 10);
    EXPECT_EQ(a->y, 20);
    EXPECT_EQ(a->width, 30);
    EXPECT_EQ(a->height, 40);
    EXPECT_EQ(a->extraA, 5);
    EXPECT_EQ(a->yOffset, 6);
    EXPECT_EQ(a->extraB, 7);

    // Code 300 is a lone number; the next entry (200) then reads normally, and byte 200 finds it.
    const Glyph* high = t.find(static_cast<char>(200));
    ASSERT_NE(high, nullptr);
    EXPECT_EQ(high->yOffset, 9);

    // The fourth entry's code is -1: out of range as an unsigned code, so it is the code alone
    // and 66 ('B') is never read as a code within the count of four.
    EXPECT_EQ(t.find('B'), nullptr);
    // Summing the present flags over every glyph shows that the lone codes 300 and -1 stored
    // nothing.
    int present = 0;
    for (const Glyph& g : t.glyphs)
        present += g.present;
    EXPECT_EQ(present, 2);
}

// Each case ends the name line in its own way, and the name must come out the same whether or not
// a line feed, a CR LF or a doubled CR follows.
TEST(GlyphTable, NameLineEndsAsEachEditorSavesThem) {
    struct Case {
        const char* what;
        std::string text;
        const char* name;
    };
    // The header has eight numbers and no trailing words, and the entries are a count of one and
    // an 'A' glyph, so only the name line changes between cases.
    const std::string header = "1 0 0 0 0 8 8 0";
    const std::string entries = "1\n65 1 1 1 1 0 0 0 0\n";
    const Case cases[] = {
        {"Windows tool", header + "\r\nfonts\\sans.png\r\r\n" + entries, "fonts\\sans.png"},
        {"line feeds (git, Linux editors)", header + "\nfonts\\sans.png\n" + entries,
         "fonts\\sans.png"},
        {"CR LF", header + "\r\nfonts\\sans.png\r\n" + entries, "fonts\\sans.png"},
        {"name on the last line, no line end", header + "\nfonts\\sans.png", "fonts\\sans.png"},
        {"last line with a CR and no line feed", header + "\nsans.png\r", "sans.png"},
        {"other characters are the name's", header + "\nfont.tgaXY\n" + entries, "font.tgaXY"},
        {"a CR inside stays", header + "\na\rb\r\n" + entries, "a\rb"},
        {"short names", header + "\nab\n" + entries, "ab"},
        {"one character", header + "\na\r\r\n" + entries, "a"},
        {"empty line", header + "\n\r\n" + entries, ""},
    };
    for (const Case& c : cases) {
        GlyphTable t;
        ASSERT_TRUE(readGlyphTable(c.text, t)) << c.what;
        EXPECT_EQ(t.textureName, c.name) << c.what;
        // The entries after the name line read the same whatever the line ends.
        if (c.text.find(entries) != std::string::npos) {
            EXPECT_NE(t.find('A'), nullptr) << c.what;
        }
    }

    GlyphTable t;
    // At 2000 characters, the name is longer than the stored limit.
    const std::string longName(2000, 'n');
    ASSERT_TRUE(readGlyphTable(header + "\n" + longName + "\r\n" + entries, t));
    // The name is cut to kMaxTextureNameLength characters. The following find shows that the rest
    // of the line is read past, not taken as the count.
    EXPECT_EQ(t.textureName.size(), tavik::fonts::kMaxTextureNameLength);
    EXPECT_NE(t.find('A'), nullptr) << "the rest of an over-long line is skipped";
}

TEST(GlyphTable, BadTablesStopReadingAndKeepWhatWasRead) {
    struct Case {
        const char* name;
        std::string text;
        bool accepted;
        int baseSize;
        int glyphsPresent;
    };
    // A complete header and name line with base size 16, so each case below differs only in what
    // follows.
    const std::string header = "16 0 0 0 0 64 64 0\nf.png\n";
    const Case cases[] = {
        {"empty", "", false, 0, 0},
        {"not a number", "font\n", false, 0, 0},
        {"header cut short", "16 0 0", true, 16, 0},
        {"no count", header, true, 16, 0},
        {"count of two billion", header + "2000000000\n65 1 2 3 4 5 6 7 8\n", true, 16, 1},
        {"count larger than int", header + "99999999999\n65 1 2 3 4 5 6 7 8\n", true, 16, 0},
        {"negative count", header + "-5\n65 1 2 3 4 5 6 7 8\n", true, 16, 0},
        {"entry cut short", header + "2\n65 1 2 3\n", true, 16, 1},
        {"word in an entry", header + "3\n65 1 2 x 4 5 6 7 8\n66 1 1 1 1 1 1 1 1\n", true, 16, 1},
        {"huge and negative sizes", header + "1\n65 -2147483648 2147483647 -9 -9 0 0 0 0\n", true,
         16, 1},
    };
    // In these cases, false comes only from an empty text or a first word that is not a number. A
    // header cut short, a missing or unreadable count, or a broken entry still returns true and
    // keeps the base size and the glyphs read before it.
    for (const Case& c : cases) {
        GlyphTable t;
        EXPECT_EQ(readGlyphTable(c.text, t), c.accepted) << c.name;
        EXPECT_EQ(t.baseSize, c.baseSize) << c.name;
        int present = 0;
        for (const Glyph& g : t.glyphs)
            present += g.present;
        EXPECT_EQ(present, c.glyphsPresent) << c.name;
    }

    // A number that fails leaves its field as it was.
    GlyphTable t;
    // Height is preset to 77. The entry's fifth number, "oops", fails, so width still becomes 3
    // while height keeps 77.
    t.glyphs['A'].height = 77;
    readGlyphTable(header + "1\n65 1 2 3 oops\n", t);
    EXPECT_EQ(t.glyphs['A'].width, 3);
    EXPECT_EQ(t.glyphs['A'].height, 77);
}

} // namespace
