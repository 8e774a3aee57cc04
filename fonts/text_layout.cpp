/*
 * Turns a glyph table and a layout into quads of font vertices. layoutText walks the text byte by
 * byte, keeping a cursor (x, y) for line and block layouts or an angle phi along the circle, and
 * hands each present glyph to glyphQuad. glyphQuad maps the glyph's texel rectangle to texture
 * coordinates and a quad in font units, then rotates and shifts it. The TextLayout factories only
 * fill fields that layoutText reads directly.
 */
#include "fonts/text_layout.h"

#include <cmath>

namespace tavik::fonts {
namespace {

constexpr float kSpaceAdvance = 0.3f;
constexpr float kAdvanceFactor = 1.2f;
constexpr float kDefaultLineSpacing = 2.0f;
// The circle stops once phi has moved 6.2 radians from its start, just short of a full turn of
// about 6.283, so the text never runs over its own beginning.
constexpr float kCircleLimit = 6.2f;

bool finiteQuad(const FontVertex q[4]) {
    for (int i = 0; i < 4; ++i)
        if (!std::isfinite(q[i].x) || !std::isfinite(q[i].y) || !std::isfinite(q[i].u) ||
            !std::isfinite(q[i].v))
            return false;
    return true;
}

} // namespace

TextLayout TextLayout::fixed(float advance, float lineSpacing) {
    TextLayout l;
    l.advance = advance;
    l.lineSpacing = lineSpacing;
    return l;
}

TextLayout TextLayout::textBlock(float originX, float originY, float sizeX, float sizeY,
                                 float advance, float lineSpacing) {
    TextLayout l = fixed(advance, lineSpacing);
    l.block = true;
    l.originX = originX;
    l.originY = originY;
    l.sizeX = sizeX;
    l.sizeY = sizeY;
    return l;
}

TextLayout TextLayout::onCircle(float scale, float radius, float startAngle) {
    TextLayout l;
    l.circle = true;
    l.scale = scale;
    l.radius = radius;
    l.startAngle = startAngle;
    return l;
}

float glyphQuad(const GlyphTable& t, const Glyph& g, bool centred, float angle, float offsetX,
                float offsetY, FontVertex out[4]) {
    // Differences in 64 bits: table values are arbitrary 32-bit numbers.
    const auto c = static_cast<float>(int64_t{g.width} - t.padX);
    const auto d = static_cast<float>(int64_t{g.height} - t.padY);
    const auto gv = static_cast<float>(int64_t{t.baseSize} - g.yOffset - t.padY);
    const auto base = static_cast<float>(t.baseSize);
    const auto tw = static_cast<float>(t.textureWidth);
    const auto th = static_cast<float>(t.textureHeight);

    // Texel values become texture coordinates: with g.x = 32, tw = 256 and c = 16, uLeft is 0.125
    // and uRight is 0.1875.
    const float uLeft = static_cast<float>(g.x) / tw;
    const float uRight = uLeft + c / tw;
    const float vTop = static_cast<float>(g.y) / th;
    const float vBottom = vTop + d / th;
    // w and h are half-extents in font units: c = 16 and base = 32 give w = 0.5, so a centred quad
    // spans -0.5..0.5 and an uncentred one 0..1, and the answered width is 1 either way.
    const float w = c / base, h = d / base, yc = -gv / base;
    const float left = centred ? -w : 0.0f;
    const float right = centred ? w : 2.0f * w;

    out[0] = {left, yc - h, 0.0f, uLeft, vTop};
    out[1] = {right, yc - h, 0.0f, uRight, vTop};
    out[2] = {left, yc + h, 0.0f, uLeft, vBottom};
    out[3] = {right, yc + h, 0.0f, uRight, vBottom};
    if (angle != 0.0f) {
        const float cs = std::cos(angle), sn = std::sin(angle);
        for (int i = 0; i < 4; ++i) {
            const float x = out[i].x, y = out[i].y;
            out[i].x = x * cs - y * sn;
            out[i].y = x * sn + y * cs;
        }
    }
    for (int i = 0; i < 4; ++i) {
        out[i].x += offsetX;
        out[i].y += offsetY;
    }
    return right - left;
}

void layoutText(const GlyphTable& table, const TextLayout& l, std::string_view text,
                std::vector<FontVertex>& out) {
    // A spacing of zero or below falls back to two units.
    const float lineStep = l.lineSpacing > 0.0f ? l.lineSpacing : kDefaultLineSpacing;
    // The radius is divided by the draw's scale so that it lands at the intended size once the
    // draw scales the quads: radius 3 at scale 1.5 gives 2 font units.
    const float radius = l.radius / l.scale;
    const float lineStartX = l.block ? l.originX : 0.0f;
    float x = lineStartX;
    float y = l.block ? l.originY : 0.0f;
    float phi = l.circle ? l.startAngle : 0.0f;
    const float phiEnd = phi + kCircleLimit;

    for (const char ch : text) {
        if (l.block && l.sizeY < y)
            break;
        // Written as a negation so that a NaN angle stops the circle too.
        if (l.circle && !(phi < phiEnd))
            break;
        const Glyph* g = table.find(ch);
        // A byte with no glyph advances like a space. With adv = 0.3, x moves by 0.36, while on
        // the circle the arc 2·adv·1.2 becomes an angle through atan2 against the radius.
        if (!g && ch != '\n') {
            const float adv = l.advance > 0.0f ? l.advance : kSpaceAdvance;
            if (l.circle)
                phi += std::atan2(2.0f * adv * kAdvanceFactor, radius);
            else
                x += adv * kAdvanceFactor;
            continue;
        }
        // A '^' gets here only when the font has a glyph for it. A line feed gets here whether or
        // not it has one.
        if (ch == '^' || ch == '\n') {
            x = lineStartX;
            y += lineStep;
            continue;
        }
        // On the circle, phi = 0 puts the glyph at (0, -radius), which is the top, since y points
        // down.
        if (l.circle) {
            x = std::sin(phi) * radius;
            y = -std::cos(phi) * radius;
        }
        FontVertex quad[4];
        float width = glyphQuad(table, *g, true, phi, x, y, quad);
        if (finiteQuad(quad))
            out.insert(out.end(), quad, quad + 4);
        // A fixed advance replaces the glyph's width for spacing only, not for its quad.
        if (l.advance > 0.0f)
            width = l.advance;
        if (l.circle)
            phi += std::atan2(width * kAdvanceFactor, radius);
        else
            x += width * kAdvanceFactor;
        // The wrap check runs after the glyph is placed, so the glyph that crosses the right edge
        // stays on its line.
        if (l.block && l.originX + l.sizeX < x) {
            x = l.originX;
            y += lineStep;
        }
    }
}

} // namespace tavik::fonts
