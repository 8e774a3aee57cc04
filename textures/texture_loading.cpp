/*
 * Loads textures by name through the current data source, and rebuilds them in place when their
 * file changes. Each TextureSystem loader fills a typed handler with the name and device, keeps a
 * budget Naming label in scope, and passes the handler to loadShared. loadShared asks the data
 * source to run the handler over the file's bytes, and calls engineFatal when there is no source
 * or the load fails. The handlers build textures through the texture factory and always answer
 * true, so bytes that make no texture give a null payload rather than a failed load.
 * readTextureFile and prepareTexture split a plain load in two, so the file can be read and
 * converted before a device exists.
 */
#include "textures/texture_loading.h"
#include "core/shown_name.h"

#include "core/fatal_errors.h"
#include "core/services.h"
#include "platform/gfx/resource_budget.h"
#include "storage/resource_reload.h"
#include "storage/zeb_database.h"
#include "textures/texture_factory.h"
#include "textures/texture_system.h"

#include <optional>

namespace {

// The data source's signed count becomes a byte size, with negatives clamped: -1 gives 0 and 5
// gives 5. A negative int32_t therefore never wraps into a huge size_t.
size_t byteSize(int32_t count) {
    return count > 0 ? static_cast<size_t>(count) : 0;
}

// The handle is loaded into a local and copied out: the caller's slot may be a script engine's
// return value, which its stack keeps only 4-byte aligned.
template <class Handle>
Handle loadShared(tavik::core::FatalErrors& fatal, const std::string& name, ZebDataHandler& handler,
                  const char* what) {
    Handle loaded;
    std::string error;
    ZebDatabase* source = currentDataSource();
    // A missing data source is treated like a refused load. The message names the kind of resource
    // and the file as shownName renders it.
    if (!source || !source->loadResource(name, handler, loaded, 0, error))
        fatal.engineFatal(std::string("Error loading ") + what + " (" +
                          tavik::core::shownName(name) + ") - Abort");
    return Handle(loaded);
}

// Runs the handler of the cached handle's kind over the new bytes; nothing when the cached
// handle is of another kind, false when the bytes make no texture.
template <class Handle, class Handler>
std::optional<bool> replaceIn(ZebSmartPointerAbstract* cached, Handler& handler,
                              const std::vector<uint8_t>& bytes) {
    // Only the handle's exact type matches. A mismatch gives nullopt, which is how reload tries
    // the cube and volume kinds after the 2D one.
    auto* handle = dynamic_cast<Handle*>(cached);
    if (!handle)
        return std::nullopt;
    void* payload = nullptr;
    std::string ignored;
    // The handler's bool and error text are ignored, and the payload alone tells success. This
    // matches the handlers, which answer true even when they make nothing.
    handler.load(bytes.data(), static_cast<int32_t>(bytes.size()), payload, ignored);
    if (!payload)
        return false;
    // The cached handle object itself receives the new payload. decltype of get() casts the void
    // pointer back to the handle's own pointer type.
    handle->replacePayload(static_cast<decltype(handle->get())>(payload));
    return true;
}

} // namespace

namespace {

// How createTextureFromFile makes a texture of a file.
tavik::textures::TextureFileOptions fileTextureOptions(const std::string& name, bool dynamic) {
    // Four mip levels in the default pool, with opaque black keyed to transparent.
    tavik::textures::TextureFileOptions options;
    options.mipLevels = 4;
    options.pool = D3DPOOL_DEFAULT;
    options.colorKey = 0xFF000000;
    // options.name is a string_view onto name, so the options must not outlive the string they
    // were built from.
    options.name = name;
    // Dynamic loads get dynamic usage and a fixed A8R8G8B8 format, so their texels can be locked
    // and read back.
    if (dynamic) {
        options.usage = D3DUSAGE_DYNAMIC;
        options.format = D3DFMT_A8R8G8B8;
    }
    return options;
}

// Keeps a copy of the file's bytes; the handle it loads stays empty.
class CopyingHandler final : public ZebDataHandler {
public:
    // Holds only a reference, so the vector must outlive the handler, as file.bytes does in
    // readTextureFile.
    explicit CopyingHandler(std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    // Copies the bytes (none when the count is negative) and never sets the payload, so the handle
    // given to loadResource stays empty.
    bool load(const uint8_t* bytes, int32_t byteCount, void*&, std::string&) override {
        bytes_.assign(bytes, bytes + byteSize(byteCount));
        return true;
    }

private:
    std::vector<uint8_t>& bytes_;
};

} // namespace

bool ZebDataHandler_Texture::load(const uint8_t* bytes, int32_t byteCount, void*& payload,
                                  std::string&) {
    const tavik::textures::TextureFileOptions options = fileTextureOptions(name, dynamic);
    // A picture the budget cannot take is refused before its (costly) decoding.
    UINT width = 0, height = 0, levels = 0;
    D3DFORMAT format = D3DFMT_UNKNOWN;
    // pictureTextureShape answers false for DDS files and for bytes that are no picture. Those
    // skip the budget check and go straight to the factory.
    if (tavik::textures::pictureTextureShape(bytes, byteSize(byteCount), options, width, height,
                                             levels, format) &&
        !tavik::gfx::textureFits(device, width, height, levels, options.usage, format)) {
        // A picture the budget cannot hold still counts as a successful load, but it yields an
        // empty texture.
        payload = nullptr;
        return true;
    }
    // Any null from the factory, such as bytes that make no texture or a missing device, becomes
    // the payload unchanged.
    payload =
        tavik::textures::createTextureFromFileInMemory(device, bytes, byteSize(byteCount), options);
    return true;
}

bool ZebDataHandler_CubeTexture::load(const uint8_t* bytes, int32_t byteCount, void*& payload,
                                      std::string&) {
    // Cube and volume loads pass only the name; the factory fixes their mip chain, pool and colour
    // key.
    payload = tavik::textures::createCubeTextureFromFileInMemory(device, bytes, byteSize(byteCount),
                                                                 name);
    return true;
}

bool ZebDataHandler_VolumeTexture::load(const uint8_t* bytes, int32_t byteCount, void*& payload,
                                        std::string&) {
    payload = tavik::textures::createVolumeTextureFromFileInMemory(device, bytes,
                                                                   byteSize(byteCount), name);
    return true;
}

namespace tavik::textures {

TextureHandle TextureSystem::createTextureFromFile(const std::string& name) {
    return createTextureFromFileEx(name, false);
}

TextureHandle TextureSystem::createTextureFromFileEx(const std::string& name, bool dynamic) {
    ZebDataHandler_Texture handler(dynamic);
    handler.name = name;
    handler.device = device();
    // The Naming guard stays alive until the load returns, so the budget carries this label while
    // the texture is created.
    const gfx::ResourceBudget::Naming naming(services_.budget, "texture \"" + name + "\"");
    return loadShared<TextureHandle>(*services_.fatal, name, handler, "texture");
}

TextureSystem::FileBytes TextureSystem::readTextureFile(const std::string& name) {
    FileBytes file;
    file.name = name;
    CopyingHandler handler(file.bytes);
    TextureHandle unused;
    std::string error;
    ZebDatabase* source = currentDataSource();
    // Fails through engineFatal like the other loads, but passes kLoadPrivate where loadShared
    // passes 0.
    if (!source || !source->loadResource(name, handler, unused, kLoadPrivate, error))
        services_.fatal->engineFatal("Error loading texture (" + core::shownName(name) +
                                     ") - Abort");
    return file;
}

PreparedTexture TextureSystem::prepareTexture(const FileBytes& file) {
    // Uses the same options as a non-dynamic createTextureFromFile, so the prepared result matches
    // what that load would make from the same bytes.
    return tavik::textures::prepareTextureFromFileInMemory(file.bytes.data(), file.bytes.size(),
                                                           fileTextureOptions(file.name, false));
}

TextureHandle TextureSystem::createTextureFromPrepared(PreparedTexture& prepared) {
    // adopt takes over the reference the factory hands back; prepared is used up by the call.
    return TextureHandle::adopt(tavik::textures::createTextureFromPrepared(device(), prepared));
}

CubeTextureHandle TextureSystem::createCubeTextureFromFile(const std::string& name) {
    ZebDataHandler_CubeTexture handler;
    handler.name = name;
    handler.device = device();
    const gfx::ResourceBudget::Naming naming(services_.budget, "cube texture \"" + name + "\"");
    return loadShared<CubeTextureHandle>(*services_.fatal, name, handler, "texture");
}

VolumeTextureHandle TextureSystem::createVolumeTextureFromFile(const std::string& name) {
    ZebDataHandler_VolumeTexture handler;
    handler.name = name;
    handler.device = device();
    const gfx::ResourceBudget::Naming naming(services_.budget, "volume texture \"" + name + "\"");
    return loadShared<VolumeTextureHandle>(*services_.fatal, name, handler, "volume texture");
}

// Only cached 2D, cube and volume loads of this file count, and none of them means notUsed. The
// file is read once and every load is rebuilt from those bytes. The first load that makes no
// texture stops the loop with failed, and any loads before it stay replaced.
storage::Reload TextureSystem::reload(const std::string& file, std::string& error) {
    std::vector<ZebSmartPointerAbstract*> loads;
    for (ZebSmartPointerAbstract* cached : storage::cachedLoadsOf(file))
        if (dynamic_cast<TextureHandle*>(cached) || dynamic_cast<CubeTextureHandle*>(cached) ||
            dynamic_cast<VolumeTextureHandle*>(cached))
            loads.push_back(cached);
    if (loads.empty())
        return storage::Reload::notUsed;
    std::vector<uint8_t> bytes;
    if (!storage::readAgain(file, bytes, error))
        return storage::Reload::failed;
    for (ZebSmartPointerAbstract* cached : loads) {
        // The first load's options: dynamic textures are the ones created for read-back.
        ZebDataHandler_Texture flat;
        // A texture that is null, or whose level 0 cannot be described, is reloaded as
        // non-dynamic.
        if (auto* held = dynamic_cast<TextureHandle*>(cached); held && held->get()) {
            D3DSURFACE_DESC desc{};
            flat.dynamic = SUCCEEDED(held->get()->GetLevelDesc(0, &desc)) &&
                           (desc.Usage & D3DUSAGE_DYNAMIC) != 0;
        }
        ZebDataHandler_CubeTexture cube;
        ZebDataHandler_VolumeTexture volume;
        // All three handlers are prepared on every pass, and replaceIn runs only the one whose
        // handle kind matches.
        flat.name = cube.name = volume.name = file;
        flat.device = cube.device = volume.device = device();
        const gfx::ResourceBudget::Naming naming(services_.budget, "texture \"" + file + "\"");
        std::optional<bool> done = replaceIn<TextureHandle>(cached, flat, bytes);
        if (!done)
            done = replaceIn<CubeTextureHandle>(cached, cube, bytes);
        if (!done)
            done = replaceIn<VolumeTextureHandle>(cached, volume, bytes);
        // done always holds a value here, because loads keeps only the three kinds tried above.
        if (!*done) {
            error = file + ": not a picture or DDS file that loads as this texture";
            return storage::Reload::failed;
        }
    }
    return storage::Reload::reloaded;
}

} // namespace tavik::textures
