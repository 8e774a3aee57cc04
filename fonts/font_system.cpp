/*
 * Loads bitmap fonts from a glyph table file named after the font with .mini appended, plus the
 * texture that table names. Loaded fonts are cached by name, rebuilt in place when reload is given
 * one of their table files, and drawn with the sprite system's camera. load resolves the texture
 * name against the current base folder, falling back to the demo's top folder. It records a Source
 * so that reload can later restore that folder and replace the font's table and texture. Draw
 * calls pass through drawable, which skips fonts that are not loaded or have no device, and then
 * go to the FontRenderer.
 */
#include "fonts/font_system.h"

#include "core/log.h"
#include "core/shown_name.h"
#include "geometry/sprite_system.h"
#include "storage/zeb_database.h"
#include "storage/zeb_database_filesystem.h"
#include "storage/zeb_database_packed_file.h"

#include <cstdio>
#include <memory>

namespace tavik::fonts {

namespace {

// Where the current data source looks for a name, for messages: the archive's entry or the
// file under the demo's folder.
std::string whereLooked(const std::string& name) {
    // The kind of the current data source decides whether the message speaks of an archive entry
    // or of a disk file.
    if (dynamic_cast<ZebDatabasePackedFile*>(currentDataSource()))
        return "entry " + core::shownName(ZebDatabasePackedFile::resolveName(name)) +
               " of the archive";
    return core::shownName(toDiskPath(ZebDatabaseFilesystem::resolveName(name))) +
           " in the demo's folder";
}

// A presence check: the text is read in full and then discarded.
bool sourceHas(const std::string& name) {
    std::string ignored;
    return readPrivateText(name, ignored);
}

bool namesTopFolder(const std::string& name) {
    // Slashes are turned into backslashes first, so "../a.tga" and "..\a.tga" both count as naming
    // the top folder.
    return toBackslashes(name).find("..\\") != std::string::npos;
}

} // namespace

std::string FontSystem::textureName(const std::string& font, const std::string& name) const {
    // Every name a scene gives is read against its folder, the texture's too; a font made by
    // the docs' recipe names it from the demo's top folder, where it is found when the
    // included part's folder has no such file.
    const bool included = !baseDirectory().empty() && !namesTopFolder(name);
    const bool diagnose = services_.log && services_.log->diagnostics();
    // Outside an included scene and without diagnostics, the name is returned without any lookup.
    if ((!included && !diagnose) || sourceHas(name))
        return name;
    // For an included scene naming "font.tga", the second try is "..\font.tga".
    const std::string top = "..\\" + name;
    if (included && sourceHas(top))
        return top;
    if (diagnose)
        services_.log->diagnoseOnce("font texture\n" + font,
                                    "font \"" + core::shownName(font) + "\": its texture " +
                                        core::shownName(name) + " is not " + whereLooked(name) +
                                        (included ? " nor " + whereLooked(top) : "") +
                                        "; the player stops");
    // The unresolved name is still returned, and the caller tries to load it.
    return name;
}

FontHandle FontSystem::load(const std::string& name) {
    // A cache hit returns the stored handle, so repeated loads of one name share one TextureFont.
    if (cache_.contains(name))
        return cache_.fetch(name);
    std::string text;
    if (!readPrivateText(name + ".mini", text)) {
        if (services_.log)
            services_.log->diagnoseOnce(
                "font table\n" + name,
                "font \"" + core::shownName(name) + "\": no glyph table " +
                    core::shownName(name + ".mini") + " (looked for " +
                    whereLooked(name + ".mini") +
                    (baseDirectory().empty() || namesTopFolder(name)
                         ? ")"
                         : "; an included scene names files from its folder " +
                               core::shownName(baseDirectory()) +
                               ", a name starting with ..\\ from the demo's top folder)") +
                    "; the font draws nothing");
        // Nothing is cached on failure, so a later load of the same name tries again.
        return {};
    }
    auto font = std::make_unique<TextureFont>();
    // On a parse failure the unique_ptr frees the new font.
    if (!readGlyphTable(text, font->table))
        return {};
    font->loaded = true;
    font->texture = textures_.createTextureFromFile(textureName(name, font->table.textureName));
    if (!font->texture.get()) {
        tavik::core::printWarning("Failed to load font texture\n");
        return {};
    }
    // Ownership passes to the handle only after every failure path has returned.
    FontHandle handle = FontHandle::adopt(font.release());
    cache_.store(name, handle);
    // Keeps the resolved table path for sameFile matching, plus the base folder current at load
    // time, for reload.
    sources_.push_back(
        {ZebDatabaseFilesystem::resolveName(name + ".mini"), name, baseDirectory(), handle});
    return handle;
}

// Every source with a matching table is rebuilt, so a table shared by several fonts updates each
// of them. The first failure returns, leaving fonts updated earlier in the loop as they are now.
// notUsed means that no font came from this file.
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
        // Parsing into a fresh table means a bad file leaves the font untouched.
        if (!readGlyphTable(
                std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                table)) {
            error = file + ": not a glyph table";
            return storage::Reload::failed;
        }
        // The texture name is read against the folder of the scene that loaded the font; a
        // missing file must not stop the player as a scene's load would.
        const std::string previousBase = baseDirectory();
        // The base folder is switched only for the texture lookup and is restored on the next
        // lines before any return.
        setBaseDirectory(source.base);
        std::vector<uint8_t> picture;
        const std::string name = textureName(source.name, table.textureName);
        const std::string texturePath = toDiskPath(ZebDatabaseFilesystem::resolveName(name));
        TextureHandle texture;
        if (storage::readAgain(texturePath, picture, error))
            texture = textures_.createTextureFromFile(name);
        setBaseDirectory(previousBase);
        if (!texture.get()) {
            // The message becomes "<table>: its texture <path>: holds no picture" when bytes were
            // read but gave no texture, or carries readAgain's own error when the read failed.
            if (!picture.empty())
                error = texturePath + ": holds no picture";
            error = file + ": its texture " + error;
            return storage::Reload::failed;
        }
        // The existing TextureFont is changed in place, so handles already held, such as by
        // scripts, see the new table and texture.
        TextureFont& font = *source.font.get();
        font.table = std::move(table);
        font.texture = texture;
        font.loaded = true;
    }
    return used ? storage::Reload::reloaded : storage::Reload::notUsed;
}

FontView FontSystem::view() const {
    // Fonts use the sprites' camera and tilt angles, so text turns the same way sprites do.
    return {sprites_.camera(), sprites_.fudge()};
}

const TextureFont* FontSystem::drawable(const FontHandle& font) const {
    const TextureFont* f = font.get();
    // Null when the handle is empty, the font is not loaded, or there is no device.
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
