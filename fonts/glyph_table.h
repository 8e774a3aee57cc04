#pragma once
// The glyph table of a bitmap font: a ".mini" text file listing where each character's
// picture lies in the font's texture.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavik::fonts {

struct Glyph {
    bool present = false;
    int32_t x = 0, y = 0, width = 0, height = 0; // texel rectangle in the texture
    int32_t extraA = 0;
    int32_t yOffset = 0;
    int32_t extraB = 0;
};

struct GlyphTable {
    int32_t baseSize = 0; // texels per two quad units
    int32_t padX = 0, padY = 0;
    int32_t extra1 = 0, extra2 = 0;
    int32_t textureWidth = 0, textureHeight = 0;
    std::string textureName;
    std::array<Glyph, 256> glyphs{};

    // Bytes index as unsigned so 128..255 reach their own entries; null when absent.
    const Glyph* find(char c) const {
        const Glyph& g = glyphs[static_cast<unsigned char>(c)];
        return g.present ? &g : nullptr;
    }
};

// Longest texture name kept from the table's name line.
constexpr size_t kMaxTextureNameLength = 1023;

// Fills `table` from the text of a glyph table. Reading stops at the first number that does
// not parse (what was read stays), so a count larger than the entries only reads those there.
// False when not even the first number of the header could be read.
bool readGlyphTable(std::string_view text, GlyphTable& table);

} // namespace tavik::fonts
