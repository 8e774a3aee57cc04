#pragma once
// What the player needs of the utility library for textures: creating textures with a chosen
// or default format, building them from the bytes of an image file (stb_image formats or DDS),
// and writing a texture out as DDS. Every function answers null (or false) on failure.

#include "platform/gfx/d3d9.h"
#include "platform/gfx/formats.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::textures {

// The format the library picks when the caller leaves it open.
constexpr D3DFORMAT kDefaultFormat = D3DFMT_A8R8G8B8;

struct TextureFileOptions {
    UINT mipLevels = 4;                // capped at the full chain; 0 asks for the full chain
    DWORD usage = 0;                   // D3DUSAGE_DYNAMIC for dynamic textures
    D3DFORMAT format = D3DFMT_UNKNOWN; // UNKNOWN keeps the file's format where the device can
    D3DPOOL pool = D3DPOOL_DEFAULT;
    D3DCOLOR colorKey = 0xFF000000; // texels of exactly this colour become transparent black
    // Names the file in the line written to standard output when it is not read.
    std::string_view name;
};

// A full mip chain when levels is 0; format UNKNOWN becomes kDefaultFormat.
IDirect3DTexture9* createTexture(IDirect3DDevice9* device, UINT width, UINT height, UINT levels,
                                 DWORD usage, D3DFORMAT format, D3DPOOL pool);
IDirect3DCubeTexture9* createCubeTexture(IDirect3DDevice9* device, UINT edge, UINT levels,
                                         DWORD usage, D3DFORMAT format, D3DPOOL pool);

// Sizes round up to powers of two (resampled); decoded pictures and dynamic textures are
// A8R8G8B8; a DDS keeps its format and mip levels where the device takes them. The colour key
// applies to every texel of every level whatever the format (alpha-only files aside); a file
// whose format cannot show a keyed texel becomes A8R8G8B8. Floating-point and 10- or 16-bit
// files keep the levels they hold rather than lose precision.
IDirect3DTexture9* createTextureFromFileInMemory(IDirect3DDevice9* device, const uint8_t* bytes,
                                                 size_t size, const TextureFileOptions& options);
// The texture a picture file (not a DDS) makes, read from its header without decoding it;
// false when the bytes are no picture within the device's size.
bool pictureTextureShape(const uint8_t* bytes, size_t size, const TextureFileOptions& options,
                         UINT& width, UINT& height, UINT& levels, D3DFORMAT& format);
// A texture file read and converted before there is a device (which neither needs), so that the
// work can overlap the graphics driver's start; createTextureFromPrepared then makes what
// createTextureFromFileInMemory would have made from the same bytes and options.
class PreparedTexture {
public:
    PreparedTexture();
    ~PreparedTexture();
    PreparedTexture(PreparedTexture&&) noexcept;
    PreparedTexture& operator=(PreparedTexture&&) noexcept;
    // True when the file makes no texture.
    bool empty() const { return !data_; }

private:
    struct Data;
    std::unique_ptr<Data> data_;
    friend PreparedTexture prepareTextureFromFileInMemory(const uint8_t*, size_t,
                                                          const TextureFileOptions&);
    friend IDirect3DTexture9* createTextureFromPrepared(IDirect3DDevice9*, PreparedTexture&);
};
PreparedTexture prepareTextureFromFileInMemory(const uint8_t* bytes, size_t size,
                                               const TextureFileOptions& options);
// Null when the file made no texture or the device refuses it; uses `prepared` up.
IDirect3DTexture9* createTextureFromPrepared(IDirect3DDevice9* device, PreparedTexture& prepared);

// A cube DDS; full mip chain, managed pool, no colour key.
IDirect3DCubeTexture9* createCubeTextureFromFileInMemory(IDirect3DDevice9* device,
                                                         const uint8_t* bytes, size_t size,
                                                         std::string_view name = {});
// A volume DDS, or a picture as a volume one slice deep; full mip chain, managed pool.
IDirect3DVolumeTexture9* createVolumeTextureFromFileInMemory(IDirect3DDevice9* device,
                                                             const uint8_t* bytes, size_t size,
                                                             std::string_view name = {});

// Every face and level as a DDS file image (render targets are read back through the device).
bool cubeTextureToDds(IDirect3DDevice9* device, IDirect3DCubeTexture9* texture,
                      std::vector<uint8_t>& file);

// Helpers on B, G, R, A images, exposed for their tests.
void applyColorKey(std::vector<uint8_t>& bgra, D3DCOLOR key);
// Bilinear resampling with texel centres aligned.
std::vector<uint8_t> resampleBgra(const std::vector<uint8_t>& bgra, UINT width, UINT height,
                                  UINT newWidth, UINT newHeight);
// The next mip level: each texel the rounded mean of the 2x2x2 block below it (edges of 1
// repeat their texel).
std::vector<uint8_t> halveBgra(const std::vector<uint8_t>& bgra, UINT width, UINT height,
                               UINT depth = 1);
UINT nextPowerOfTwo(UINT value);
// The device's count (gfx::mipChainLength), under the name existing callers use.
inline UINT fullMipChain(UINT width, UINT height, UINT depth = 1) {
    return gfx::mipChainLength(width, height, depth);
}

} // namespace tavik::textures
