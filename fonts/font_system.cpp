#include "fonts/font_system.h"

#include "core/log.h"
#include "geometry/sprite_system.h"
#include "storage/zeb_database.h"
#include "storage/zeb_database_filesystem.h"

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
    sources_.push_back(
        {ZebDatabaseFilesystem::resolveName(name + ".mini"), name, baseDirectory(), handle});
    return handle;
}

storage::Reload FontSystem::reload(const std::string& file, std::string& error) {
    bool used = false;
    for (Source& source : sources_) {
        if (!storage::sameFile(source.table, file))
            continue;
        used = true;
        std::vector<uint8_t> bytes;
        if (!storage::readAgain(file, bytes, error))
            return storage::Reload::failed;
        GlyphTable table;
        if (!readGlyphTable(
                std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                table)) {
            error = file + ": not a glyph table";
            return storage::Reload::failed;
        }
        // The texture name is read against the folder of the scene that loaded the font; a
        // missing file must not stop the player as a scene's load would.
        const std::string previousBase = baseDirectory();
        setBaseDirectory(source.base);
        std::vector<uint8_t> picture;
        const std::string texturePath =
            toDiskPath(ZebDatabaseFilesystem::resolveName(table.textureName));
        TextureHandle texture;
        if (storage::readAgain(texturePath, picture, error))
            texture = textures_.createTextureFromFile(table.textureName);
        setBaseDirectory(previousBase);
        if (!texture.get()) {
            if (!picture.empty())
                error = texturePath + ": holds no picture";
            error = file + ": its texture " + error;
            return storage::Reload::failed;
        }
        TextureFont& font = *source.font.get();
        font.table = std::move(table);
        font.texture = texture;
        font.loaded = true;
    }
    return used ? storage::Reload::reloaded : storage::Reload::notUsed;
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
