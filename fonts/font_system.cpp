#include "fonts/font_system.h"

#include "core/log.h"
#include "geometry/sprite_system.h"
#include "storage/zeb_database.h"

#include <cstdio>
#include <memory>

namespace tavik::fonts {

FontHandle FontSystem::load(const std::string& name) {
    if (cache_.contains(name))
        return cache_.fetch(name);
    std::string text;
    if (!readPrivateText(name + ".mini", text))
        return {};
    auto font = std::make_unique<TextureFont>();
    if (!readGlyphTable(text, font->table))
        return {};
    font->loaded = true;
    font->texture = textures_.createTextureFromFile(font->table.textureName);
    if (!font->texture.get()) {
        tavik::core::printWarning("Failed to load font texture\n");
        return {};
    }
    FontHandle handle = FontHandle::adopt(font.release());
    cache_.store(name, handle);
    return handle;
}

FontView FontSystem::view() const {
    return {sprites_.camera(), sprites_.fudge()};
}

const TextureFont* FontSystem::drawable(const FontHandle& font) const {
    const TextureFont* f = font.get();
    return f && f->loaded && services_.device ? f : nullptr;
}

void FontSystem::drawCharacter(const FontHandle& font, const Vector3& position, float scale,
                               std::string_view text) {
    if (const TextureFont* f = drawable(font))
        renderer_.drawCharacter(*services_.device, f->table, f->texture.get(), view(), position,
                                scale, text);
}

void FontSystem::drawText(const FontHandle& font, const Vector3& position, float scale,
                          const TextLayout& layout, std::string_view text) {
    if (const TextureFont* f = drawable(font))
        renderer_.drawText(*services_.device, f->table, f->texture.get(), view(), position, scale,
                           layout, text);
}

} // namespace tavik::fonts
