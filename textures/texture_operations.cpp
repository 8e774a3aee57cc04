/*
 * Carries out what scripts do with textures on the system's device: creating empty textures,
 * binding them to stages, setting sampler filters and addressing, reading level 0 back as floats,
 * copying level 0, reporting sizes, and saving cubes as DDS. readLevelZero is the one read path.
 * It locks level 0 directly, falls back to a system-memory copy for render targets, and converts
 * formats other than the two 32-bit ones to packed B, G, R, A through the DDS helpers. Most
 * methods return early when there is no device or the handle is empty.
 */
#include "core/services.h"
#include "script/types/script_containers.h"
#include "script/types/script_device.h"
#include "textures/dds.h"
#include "textures/texture_factory.h"
#include "textures/texture_system.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace tavik::textures {

namespace {

// Level 0 as packed B, G, R, A texels, read through a lock (or, for a render target the device
// will not lock, through a system-memory copy). False when nothing could be read.
bool readLevelZero(IDirect3DDevice9* device, IDirect3DTexture9* texture, UINT& width, UINT& height,
                   std::vector<uint8_t>& bgra) {
    IDirect3DSurface9* surface = nullptr;
    if (FAILED(texture->GetSurfaceLevel(0, &surface)) || !surface)
        return false;
    D3DSURFACE_DESC desc{};
    surface->GetDesc(&desc);
    width = desc.Width;
    height = desc.Height;
    IDirect3DSurface9* readable = surface;
    IDirect3DSurface9* copy = nullptr;
    D3DLOCKED_RECT locked{};
    // The direct read-only lock is tried first; the copy is tried only when that lock fails on a
    // render target.
    bool ok = SUCCEEDED(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY));
    // Each step needs the one before it: a system-memory surface of the same size and format, then
    // GetRenderTargetData into it. If any step fails, ok stays false, and copy is released below
    // if it was created.
    if (!ok && (desc.Usage & D3DUSAGE_RENDERTARGET) &&
        SUCCEEDED(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format,
                                                      D3DPOOL_SYSTEMMEM, &copy, nullptr)) &&
        copy && SUCCEEDED(device->GetRenderTargetData(surface, copy))) {
        readable = copy;
        ok = SUCCEEDED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY));
    }
    // Formats other than the 32-bit ones are converted rather than misread.
    const bool direct = desc.Format == D3DFMT_A8R8G8B8 || desc.Format == D3DFMT_X8R8G8B8;
    // An unsupported format is unlocked and reported as a failed read, leaving bgra as it was.
    if (ok && !direct && !tavik::dds::formatSupported(desc.Format)) {
        readable->UnlockRect();
        ok = false;
    } else if (ok) {
        // Rows are copied one at a time because locked.Pitch may be wider than the packed row. The
        // DDS helpers supply the row size and row count for the format.
        const size_t rowBytes = tavik::dds::rowBytes(desc.Format, desc.Width);
        const UINT rows = tavik::dds::rowsOf(desc.Format, desc.Height);
        std::vector<uint8_t> packed(rowBytes * rows);
        for (UINT r = 0; r < rows; ++r)
            std::memcpy(packed.data() + r * rowBytes,
                        static_cast<const uint8_t*>(locked.pBits) +
                            size_t(r) * static_cast<size_t>(locked.Pitch),
                        rowBytes);
        // Unlocked before decoding, so the lock covers only the copy.
        readable->UnlockRect();
        // A8R8G8B8 and X8R8G8B8 already lie in memory as B, G, R, A, so their bytes are used as
        // they are. For X8 the fourth byte is whatever the surface holds.
        if (direct)
            bgra = std::move(packed);
        else
            tavik::dds::decodeToBgra(desc.Format, packed.data(), desc.Width, desc.Height, bgra);
    }
    // Both surfaces hold references from the calls above and are released on every path once the
    // level has been reached.
    if (copy)
        copy->Release();
    surface->Release();
    return ok;
}

} // namespace

TextureHandle TextureSystem::createEmptyTexture(int width, int height) {
    // Non-positive sizes give an empty handle. Levels 0 requests the full chain, and UNKNOWN
    // becomes the library's default format.
    if (width <= 0 || height <= 0)
        return TextureHandle();
    IDirect3DTexture9* texture =
        createTexture(this->device(), static_cast<UINT>(width), static_cast<UINT>(height), 0, 0,
                      D3DFMT_UNKNOWN, D3DPOOL_MANAGED);
    return texture ? TextureHandle::adopt(texture) : TextureHandle();
}

CubeTextureHandle TextureSystem::createEmptyCubeTexture(int size) {
    // The edge is the smaller of the request and the screen width, so 2048 on a 1280-wide screen
    // gives 1280. A non-positive result gives an empty handle.
    const int edge = std::min(size, services_.run->screenWidth);
    if (edge <= 0)
        return CubeTextureHandle();
    IDirect3DCubeTexture9* texture = createCubeTexture(
        this->device(), static_cast<UINT>(edge), 0, D3DUSAGE_RENDERTARGET | D3DUSAGE_AUTOGENMIPMAP,
        D3DFMT_UNKNOWN, D3DPOOL_DEFAULT);
    return texture ? CubeTextureHandle::adopt(texture) : CubeTextureHandle();
}

void TextureSystem::setCurrentTexture(const TextureHandle& texture, int stage) {
    // An empty handle leaves the stage's current binding in place; only removeCurrentTexture
    // clears a stage.
    if (IDirect3DDevice9* device = this->device(); device && texture.get())
        device->SetTexture(static_cast<DWORD>(stage), texture.get());
}

void TextureSystem::removeCurrentTexture(int stage) {
    if (IDirect3DDevice9* device = this->device())
        device->SetTexture(static_cast<DWORD>(stage), nullptr);
}

void TextureSystem::getTextureData(const TextureHandle& texture, int channel, VectorN& values,
                                   int& width, int& height) {
    IDirect3DDevice9* device = this->device();
    if (!texture.get() || !device)
        return;
    UINT w = 0, h = 0;
    std::vector<uint8_t> bgra;
    // The size is written even when the texels cannot be read, as long as level 0 exists;
    // otherwise it stays 0.
    const bool ok = readLevelZero(device, texture.get(), w, h, bgra);
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    if (!ok)
        return;
    const size_t texels = size_t(w) * h;
    // Floats per texel are 4 for channel 4, 3 for channel 5 and above, and 1 otherwise. For
    // example, a 64x32 texture on channel 5 needs 2048 * 3 = 6144 values.
    const size_t perTexel = channel == 4 ? 4 : channel >= 5 ? 3 : 1;
    const size_t count = texels * perTexel;
    // Only an owning vectorN is sized to count; a view keeps its length.
    if (!values.isView() && !values.assignValues(nullptr, count))
        return; // past the vectorN cap or the script budget: the exception is raised
    // A view on native storage is filled as far as it reaches.
    const size_t room = std::min(count, static_cast<size_t>(std::max(values.size(), 0)));
    float* out = values.data();
    auto put = [&](size_t index, uint8_t byte) {
        if (index < room)
            out[index] = static_cast<float>(byte) / 255.0f;
    };
    for (size_t i = 0; i < texels; ++i) {
        const uint8_t b = bgra[4 * i], g = bgra[4 * i + 1], r = bgra[4 * i + 2],
                      a = bgra[4 * i + 3];
        switch (channel) {
        case 0:
            put(i, r);
            break;
        case 1:
            put(i, g);
            break;
        case 2:
            put(i, b);
            break;
        case 3:
            put(i, a);
            break;
        // Writes A, R, G, B in that order, taken from the B, G, R, A source.
        case 4:
            put(4 * i, a);
            put(4 * i + 1, r);
            put(4 * i + 2, g);
            put(4 * i + 3, b);
            break;
        case 5:
            put(3 * i, r);
            put(3 * i + 1, g);
            put(3 * i + 2, b);
            break;
        default:
            break;
        }
    }
}

void TextureSystem::copyTextureTo(const TextureHandle& source, const TextureHandle& target) {
    IDirect3DDevice9* device = this->device();
    if (!device || !source.get() || !target.get())
        return;
    IDirect3DSurface9* from = nullptr;
    IDirect3DSurface9* to = nullptr;
    // Level 0 of the source is sent to level 0 of the target with whole-surface rectangles;
    // UpdateSurface's result is not reported.
    if (SUCCEEDED(source->GetSurfaceLevel(0, &from)) && from &&
        SUCCEEDED(target->GetSurfaceLevel(0, &to)) && to)
        device->UpdateSurface(from, nullptr, to, nullptr);
    // Each surface reference taken above is released whether or not the copy ran.
    if (from)
        from->Release();
    if (to)
        to->Release();
}

void TextureSystem::getTextureSize(const TextureHandle& texture, int& width, int& height) {
    D3DSURFACE_DESC desc{};
    // On an empty handle, or when the query fails, width and height keep whatever the caller
    // passed in.
    if (!texture.get() || FAILED(texture->GetLevelDesc(0, &desc)))
        return;
    width = static_cast<int>(desc.Width);
    height = static_cast<int>(desc.Height);
}

void TextureSystem::setSamplerFilter(int stage, int mode) {
    IDirect3DDevice9* device = this->device();
    if (!device)
        return;
    const DWORD filter = mode == 2                 ? D3DTEXF_ANISOTROPIC
                         : mode == 1 || mode == -1 ? D3DTEXF_LINEAR
                                                   : D3DTEXF_POINT;
    const auto s = static_cast<DWORD>(stage);
    device->SetSamplerState(s, D3DSAMP_MAGFILTER, filter);
    device->SetSamplerState(s, D3DSAMP_MINFILTER, filter);
    device->SetSamplerState(s, D3DSAMP_MIPFILTER, filter);
    // Anisotropy is set to 7 only for mode 2; other modes leave the stage's earlier maximum in
    // place.
    if (mode == 2)
        device->SetSamplerState(s, D3DSAMP_MAXANISOTROPY, 7);
}

void TextureSystem::setSamplerRepeatStyle(int stage, int mode) {
    IDirect3DDevice9* device = this->device();
    if (!device)
        return;
    // Any mode other than 0 goes to the device as the addressing value itself: 3 is passed on as
    // 3.
    const DWORD address = mode == 0 ? D3DTADDRESS_WRAP : static_cast<DWORD>(mode);
    device->SetSamplerState(static_cast<DWORD>(stage), D3DSAMP_ADDRESSU, address);
    device->SetSamplerState(static_cast<DWORD>(stage), D3DSAMP_ADDRESSV, address);
}

bool TextureSystem::saveCubeTextureToFile(const CubeTextureHandle& texture,
                                          const std::string& name) {
    if (!texture.get())
        return false;
    // Names of 1024 characters or more are refused with a log line before any read-back is
    // attempted.
    if (name.size() > 1023) {
        tavik::script::types::scriptServices().log->write("saveToFile: refused \"" + name +
                                                          "\": longer than 1023 characters\n");
        return false;
    }
    std::vector<uint8_t> file;
    // cubeTextureToDds gathers every face and level first; writeScriptFile then writes the bytes
    // and reports through the script log.
    if (!cubeTextureToDds(this->device(), texture.get(), file))
        return false;
    return writeScriptFile(name, file.data(), file.size(),
                           *tavik::script::types::scriptServices().log);
}

} // namespace tavik::textures
