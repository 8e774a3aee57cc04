#pragma once
// The run's bitmap fonts: the cache of fonts loaded by name and the one renderer that draws
// them, facing the player's camera and tilted by the sprites' two angles.

#include "core/services.h"
#include "fonts/font_renderer.h"
#include "fonts/glyph_table.h"
#include "storage/named_cache.h"
#include "storage/resource_reload.h"
#include "storage/zeb_smart_pointer.h"
#include "textures/texture_handles.h"
#include "textures/texture_system.h"

#include <string>
#include <string_view>
#include <vector>

namespace tavik::geometry {
class SpriteSystem;
}

namespace tavik::fonts {

struct TextureFont {
    bool loaded = false;
    GlyphTable table;
    TextureHandle texture;
};

using FontHandle = ZebSmartPointer<TextureFont, DeleteDestruct<TextureFont>, TypeNameFunctor>;

class FontSystem {
public:
    FontSystem(core::Services& services, const geometry::SpriteSystem& sprites,
               textures::TextureSystem& textures)
        : services_(services), sprites_(sprites), textures_(textures) {}
    FontSystem(const FontSystem&) = delete;
    FontSystem& operator=(const FontSystem&) = delete;

    // The cached font of that name, or name + ".mini" read with its texture. Empty when the
    // table cannot be read (tried again next time) or its texture holds no image ("Failed to
    // load font texture" on standard output).
    FontHandle load(const std::string& name);
    size_t cachedFonts() const { return cache_.size(); }
    // Reads a changed glyph table (relative to the demo's folder) into the fonts loaded from
    // it, with the texture it names: handles stay valid. A table that does not read or whose
    // texture does not load keeps the old font.
    storage::Reload reload(const std::string& file, std::string& error);

    void drawCharacter(const FontHandle& font, const Vector3& position, float scale,
                       std::string_view text);
    void drawText(const FontHandle& font, const Vector3& position, float scale,
                  const TextLayout& layout, std::string_view text);

private:
    // The name to load a table's texture by: against the folder of the scene that loads the
    // font, or else the demo's top folder.
    std::string textureName(const std::string& font, const std::string& name) const;
    FontView view() const;
    const TextureFont* drawable(const FontHandle& font) const;

    core::Services& services_;
    const geometry::SpriteSystem& sprites_;
    textures::TextureSystem& textures_; // the font pictures
    NamedCache<FontHandle> cache_;
    // Where each font came from: its table as the data source resolved it, and the name and
    // scene folder its texture name was read against.
    struct Source {
        std::string table, name, base;
        FontHandle font;
    };
    std::vector<Source> sources_;
    FontRenderer renderer_;
};

} // namespace tavik::fonts
