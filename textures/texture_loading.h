#pragma once
// Textures loaded by name through the current data source, and the script interface of the
// texture family.

#include "storage/zeb_data_handler.h"
#include "textures/texture_handles.h"

#include <string>

namespace tavik::script::types {
class Registrar;
}

// The typed loaders the data source runs on a file's bytes. Each answers true whatever the
// bytes hold: a picture that does not decode gives a null payload, not a failed load.
class ZebDataHandler_Texture final : public ZebDataHandler {
public:
    explicit ZebDataHandler_Texture(bool dynamic = false) : dynamic(dynamic) {}
    bool load(const uint8_t* bytes, int32_t byteCount, void*& payload, std::string& error) override;

    bool dynamic = false; // lockable A8R8G8B8 texels for read-back
    std::string name;     // for the line that names a layout the reader does not take
};
class ZebDataHandler_CubeTexture final : public ZebDataHandler {
public:
    bool load(const uint8_t* bytes, int32_t byteCount, void*& payload, std::string& error) override;

    std::string name;
};
class ZebDataHandler_VolumeTexture final : public ZebDataHandler {
public:
    bool load(const uint8_t* bytes, int32_t byteCount, void*& payload, std::string& error) override;

    std::string name;
};

// Shared (cached) loads. A file that cannot be read stops the player with
// "Error loading texture (%s) - Abort"; one that does not decode gives a handle without a
// texture.
TextureHandle createTextureFromFile(const std::string& name);
TextureHandle createTextureFromFileEx(const std::string& name, bool dynamic);
CubeTextureHandle createCubeTextureFromFile(const std::string& name);
// Fatal message: "Error loading volume texture (%s) - Abort".
VolumeTextureHandle createVolumeTextureFromFile(const std::string& name);

// Registers texture, cubeTexture, volumeTexture and surface with every function of the family
// (slot Textures).
void registerTextureScriptInterface(tavik::script::types::Registrar& reg);
