#pragma once
// The typed loaders behind TextureSystem's loads by name through the current data source.

#include "storage/zeb_data_handler.h"
#include "textures/texture_handles.h"

#include <string>

// The typed loaders the data source runs on a file's bytes. Each answers true whatever the
// bytes hold: a picture that does not decode gives a null payload, not a failed load.
class ZebDataHandler_Texture final : public ZebDataHandler {
public:
    explicit ZebDataHandler_Texture(bool dynamic = false) : dynamic(dynamic) {}
    bool load(const uint8_t* bytes, int32_t byteCount, void*& payload, std::string& error) override;

    bool dynamic = false;               // lockable A8R8G8B8 texels for read-back
    std::string name;                   // for the line that names a layout the reader does not take
    IDirect3DDevice9* device = nullptr; // none: a null payload
};
class ZebDataHandler_CubeTexture final : public ZebDataHandler {
public:
    bool load(const uint8_t* bytes, int32_t byteCount, void*& payload, std::string& error) override;

    std::string name;
    IDirect3DDevice9* device = nullptr;
};
class ZebDataHandler_VolumeTexture final : public ZebDataHandler {
public:
    bool load(const uint8_t* bytes, int32_t byteCount, void*& payload, std::string& error) override;

    std::string name;
    IDirect3DDevice9* device = nullptr;
};
