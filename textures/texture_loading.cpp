#include "textures/texture_loading.h"

#include "core/fatal_errors.h"
#include "core/services.h"
#include "storage/zeb_database.h"
#include "textures/texture_factory.h"
#include "textures/texture_system.h"

namespace {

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
    if (!source || !source->loadResource(name, handler, loaded, 0, error))
        fatal.engineFatal(std::string("Error loading ") + what + " (" + name + ") - Abort");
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
    payload =
        tavik::textures::createTextureFromFileInMemory(device, bytes, byteSize(byteCount), options);
    return true;
}

bool ZebDataHandler_CubeTexture::load(const uint8_t* bytes, int32_t byteCount, void*& payload,
                                      std::string&) {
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
    return loadShared<TextureHandle>(*services_.fatal, name, handler, "texture");
}

CubeTextureHandle TextureSystem::createCubeTextureFromFile(const std::string& name) {
    ZebDataHandler_CubeTexture handler;
    handler.name = name;
    handler.device = device();
    return loadShared<CubeTextureHandle>(*services_.fatal, name, handler, "texture");
}

VolumeTextureHandle TextureSystem::createVolumeTextureFromFile(const std::string& name) {
    ZebDataHandler_VolumeTexture handler;
    handler.name = name;
    handler.device = device();
    return loadShared<VolumeTextureHandle>(*services_.fatal, name, handler, "volume texture");
}

} // namespace tavik::textures
