#include "textures/texture_loading.h"

#include "core/fatal_errors.h"
#include "script/types/script_device.h"
#include "storage/zeb_database.h"
#include "textures/texture_factory.h"

namespace {

size_t byteSize(int32_t count) {
    return count > 0 ? static_cast<size_t>(count) : 0;
}

// The handle is loaded into a local and copied out: the caller's slot may be a script engine's
// return value, which its stack keeps only 4-byte aligned.
template <class Handle>
Handle loadShared(const std::string& name, ZebDataHandler& handler, const char* what) {
    Handle loaded;
    std::string error;
    ZebDatabase* source = currentDataSource();
    if (!source || !source->loadResource(name, handler, loaded, 0, error))
        tavik::core::FatalErrors().engineFatal(std::string("Error loading ") + what + " (" + name +
                                               ") - Abort");
    return Handle(loaded);
}

} // namespace

bool ZebDataHandler_Texture::load(const uint8_t* bytes, int32_t byteCount, void*& payload,
                                  std::string&) {
    tavik::textures::TextureFileOptions options;
    options.mipLevels = 4;
    options.pool = D3DPOOL_DEFAULT;
    options.colorKey = 0xFF000000;
    options.name = name;
    if (dynamic) {
        options.usage = D3DUSAGE_DYNAMIC;
        options.format = D3DFMT_A8R8G8B8;
    }
    payload = tavik::textures::createTextureFromFileInMemory(scriptDevice(), bytes,
                                                             byteSize(byteCount), options);
    return true;
}

bool ZebDataHandler_CubeTexture::load(const uint8_t* bytes, int32_t byteCount, void*& payload,
                                      std::string&) {
    payload = tavik::textures::createCubeTextureFromFileInMemory(scriptDevice(), bytes,
                                                                 byteSize(byteCount), name);
    return true;
}

bool ZebDataHandler_VolumeTexture::load(const uint8_t* bytes, int32_t byteCount, void*& payload,
                                        std::string&) {
    payload = tavik::textures::createVolumeTextureFromFileInMemory(scriptDevice(), bytes,
                                                                   byteSize(byteCount), name);
    return true;
}

TextureHandle createTextureFromFile(const std::string& name) {
    return createTextureFromFileEx(name, false);
}

TextureHandle createTextureFromFileEx(const std::string& name, bool dynamic) {
    ZebDataHandler_Texture handler(dynamic);
    handler.name = name;
    return loadShared<TextureHandle>(name, handler, "texture");
}

CubeTextureHandle createCubeTextureFromFile(const std::string& name) {
    ZebDataHandler_CubeTexture handler;
    handler.name = name;
    return loadShared<CubeTextureHandle>(name, handler, "texture");
}

VolumeTextureHandle createVolumeTextureFromFile(const std::string& name) {
    ZebDataHandler_VolumeTexture handler;
    handler.name = name;
    return loadShared<VolumeTextureHandle>(name, handler, "volume texture");
}
