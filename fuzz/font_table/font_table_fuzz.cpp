// Feeds arbitrary bytes to the glyph-table reader, then lays out every byte value with each
// layout, as a demo's font files and texts would arrive.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fonts/glyph_table.h"
#include "fonts/text_layout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tavik::fonts::GlyphTable table;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!tavik::fonts::readGlyphTable(text, table))
        return 0;
    if (table.textureName.size() > tavik::fonts::kMaxTextureNameLength ||
        (!table.textureName.empty() && table.textureName.back() == '\r'))
        std::abort();

    static const std::string allBytes = [] {
        std::string s;
        for (int i = 0; i < 256; ++i)
            s.push_back(static_cast<char>(i));
        return s + s;
    }();
    using tavik::fonts::TextLayout;
    const TextLayout layouts[] = {TextLayout::line(), TextLayout::fixed(0.5f, 3.0f),
                                  TextLayout::textBlock(-1, -1, 8, 6, 0, 0),
                                  TextLayout::onCircle(1.0f, 3.0f, 0.5f)};
    std::vector<tavik::fonts::FontVertex> vertices;
    for (const TextLayout& layout : layouts) {
        vertices.clear();
        tavik::fonts::layoutText(table, layout, allBytes, vertices);
        // At most one quad per character.
        if (vertices.size() % 4 != 0 || vertices.size() > allBytes.size() * 4)
            std::abort();
    }
    return 0;
}
