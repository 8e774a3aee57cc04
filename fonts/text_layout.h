#pragma once
// Placing a bitmap font's glyphs: one quad per character, on a line, in a wrapping block or
// along a circle. Quads are in the font's units (two units per line; y points down the
// screen) and are turned to face the camera by the world transform of the draw.

#include <string_view>
#include <vector>

#include "fonts/glyph_table.h"

namespace tavik::fonts {

// Position and one texture coordinate: the device's XYZ | TEX1 layout, 20 bytes.
struct FontVertex {
    float x, y, z, u, v;
};
static_assert(sizeof(FontVertex) == 20);

struct TextLayout {
    float advance = 0.0f;     // fixed advance per character; 0 uses each glyph's own width
    float lineSpacing = 0.0f; // 0 means two units
    bool circle = false;
    float scale = 1.0f; // the draw's scale; the circle's radius is measured with it
    float radius = 0.0f;
    float startAngle = 0.0f;
    bool block = false;
    float originX = 0.0f, originY = 0.0f;
    float sizeX = 0.0f, sizeY = 0.0f;

    static TextLayout line() { return {}; }
    static TextLayout fixed(float advance, float lineSpacing);
    static TextLayout textBlock(float originX, float originY, float sizeX, float sizeY,
                                float advance, float lineSpacing);
    static TextLayout onCircle(float scale, float radius, float startAngle);
};

// The quad of one glyph as four strip-ordered vertices (left-top, right-top, left-bottom,
// right-bottom), turned by `angle` and moved by (offsetX, offsetY). Answers its width.
float glyphQuad(const GlyphTable& table, const Glyph& glyph, bool centred, float angle,
                float offsetX, float offsetY, FontVertex out[4]);

// Appends the quads of `text` laid out as `layout` says (four vertices per drawn glyph).
// Quads with a coordinate that is not finite are left out; the cursor moves on regardless.
void layoutText(const GlyphTable& table, const TextLayout& layout, std::string_view text,
                std::vector<FontVertex>& out);

} // namespace tavik::fonts
