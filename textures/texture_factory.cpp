#include "textures/texture_factory.h"

#include "platform/image.h"
#include "textures/dds.h"

#include <algorithm>
#include <cstring>

namespace tavik::textures {

namespace {

// The device refuses larger textures; refusing them here spares a pointless resample.
constexpr UINT kMaxEdge = 8192;

// Texels of one 2D level (or one volume level, slices one after the other) in `format`, rows
// tightly packed.
struct LevelData {
    UINT width = 0, height = 0, depth = 1;
    std::vector<uint8_t> bytes;
};

void rgbaToBgra(std::vector<uint8_t>& texels) {
    for (size_t i = 0; i + 3 < texels.size(); i += 4)
        std::swap(texels[i], texels[i + 2]);
}

void forceOpaque(std::vector<uint8_t>& bgra) {
    for (size_t i = 3; i < bgra.size(); i += 4)
        bgra[i] = 255;
}

// Copies tightly packed rows into a locked level.
void copyRows(const D3DLOCKED_RECT& locked, const uint8_t* src, size_t rowBytes, UINT rows) {
    auto* dst = static_cast<uint8_t*>(locked.pBits);
    for (UINT r = 0; r < rows; ++r)
        std::memcpy(dst + size_t(r) * static_cast<size_t>(locked.Pitch), src + r * rowBytes,
                    rowBytes);
}

bool fillTexture(IDirect3DTexture9* texture, D3DFORMAT format,
                 const std::vector<LevelData>& levels) {
    for (UINT i = 0; i < levels.size(); ++i) {
        D3DLOCKED_RECT locked{};
        if (FAILED(texture->LockRect(i, &locked, nullptr, 0)))
            return false;
        copyRows(locked, levels[i].bytes.data(), dds::rowBytes(format, levels[i].width),
                 dds::rowsOf(format, levels[i].height));
        texture->UnlockRect(i);
    }
    return true;
}

// Fills through a system-memory copy when the device will not lock the texture itself (as a
// default-pool texture on a strict device).
bool uploadTexture(IDirect3DDevice9* device, IDirect3DTexture9* texture, D3DFORMAT format,
                   const std::vector<LevelData>& levels) {
    if (fillTexture(texture, format, levels))
        return true;
    IDirect3DTexture9* staging = nullptr;
    if (FAILED(device->CreateTexture(levels[0].width, levels[0].height,
                                     static_cast<UINT>(levels.size()), 0, format, D3DPOOL_SYSTEMMEM,
                                     &staging, nullptr)) ||
        !staging)
        return false;
    const bool ok =
        fillTexture(staging, format, levels) && SUCCEEDED(device->UpdateTexture(staging, texture));
    staging->Release();
    return ok;
}

bool fillCube(IDirect3DCubeTexture9* texture, D3DFORMAT format,
              const std::vector<LevelData>& surfaces, UINT levelCount) {
    for (UINT face = 0; face < 6; ++face) {
        for (UINT level = 0; level < levelCount; ++level) {
            const LevelData& s = surfaces[face * levelCount + level];
            D3DLOCKED_RECT locked{};
            const auto f = static_cast<D3DCUBEMAP_FACES>(face);
            if (FAILED(texture->LockRect(f, level, &locked, nullptr, 0)))
                return false;
            copyRows(locked, s.bytes.data(), dds::rowBytes(format, s.width),
                     dds::rowsOf(format, s.height));
            texture->UnlockRect(f, level);
        }
    }
    return true;
}

bool fillVolume(IDirect3DVolumeTexture9* texture, D3DFORMAT format,
                const std::vector<LevelData>& levels) {
    for (UINT i = 0; i < levels.size(); ++i) {
        const LevelData& l = levels[i];
        D3DLOCKED_BOX locked{};
        if (FAILED(texture->LockBox(i, &locked, nullptr, 0)))
            return false;
        const size_t rowBytes = dds::rowBytes(format, l.width);
        const UINT rows = dds::rowsOf(format, l.height);
        auto* dst = static_cast<uint8_t*>(locked.pBits);
        for (UINT z = 0; z < l.depth; ++z)
            for (UINT r = 0; r < rows; ++r)
                std::memcpy(dst + size_t(z) * static_cast<size_t>(locked.SlicePitch) +
                                size_t(r) * static_cast<size_t>(locked.RowPitch),
                            l.bytes.data() + (size_t(z) * rows + r) * rowBytes, rowBytes);
        texture->UnlockBox(i);
    }
    return true;
}

// The image behind a file: a DDS as stored, or a decoded picture as one A8R8G8B8 level.
bool readSource(const uint8_t* bytes, size_t size, dds::Image& image) {
    std::string error;
    if (dds::looksLikeDds(bytes, size))
        return dds::read(bytes, size, image, error);
    auto picture = platform::decodeImage(bytes, size);
    if (!picture || picture->width <= 0 || picture->height <= 0 ||
        picture->width > static_cast<int>(kMaxEdge) || picture->height > static_cast<int>(kMaxEdge))
        return false;
    image = dds::Image{};
    image.format = D3DFMT_A8R8G8B8;
    image.width = static_cast<UINT>(picture->width);
    image.height = static_cast<UINT>(picture->height);
    rgbaToBgra(picture->rgba);
    image.surfaces.push_back(std::move(picture->rgba));
    return true;
}

// Level `level` of one face as B, G, R, A texels (every slice of a volume level).
std::vector<uint8_t> decodeLevel(const dds::Image& image, UINT face, UINT level) {
    const UINT w = dds::levelEdge(image.width, level), h = dds::levelEdge(image.height, level);
    const UINT d = image.kind == dds::Kind::Volume ? dds::levelEdge(image.depth, level) : 1;
    const std::vector<uint8_t>& src = image.surface(face, level);
    const size_t slice = dds::sliceBytes(image.format, w, h);
    std::vector<uint8_t> out, part;
    for (UINT z = 0; z < d; ++z) {
        dds::decodeToBgra(image.format, src.data() + z * slice, w, h, part);
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// `count` A8R8G8B8 levels of one face: the file's own where it has them, box-filtered below.
std::vector<LevelData> bgraChain(const dds::Image& image, UINT face, UINT count, D3DCOLOR key,
                                 UINT width, UINT height) {
    std::vector<LevelData> levels;
    const bool resized = width != image.width || height != image.height;
    const UINT depth = image.kind == dds::Kind::Volume ? image.depth : 1;
    for (UINT i = 0; i < count; ++i) {
        LevelData l;
        l.width = dds::levelEdge(width, i);
        l.height = dds::levelEdge(height, i);
        l.depth = dds::levelEdge(depth, i);
        if (i == 0 || (!resized && i < image.levelCount)) {
            l.bytes = decodeLevel(image, face, i);
            if (key)
                applyColorKey(l.bytes, key);
            if (resized)
                l.bytes = resampleBgra(l.bytes, image.width, image.height, width, height);
        } else {
            const LevelData& above = levels.back();
            l.bytes = halveBgra(above.bytes, above.width, above.height, above.depth);
        }
        levels.push_back(std::move(l));
    }
    return levels;
}

std::vector<LevelData> rawLevels(const dds::Image& image, UINT face, UINT count) {
    std::vector<LevelData> levels;
    for (UINT i = 0; i < count; ++i) {
        LevelData l;
        l.width = dds::levelEdge(image.width, i);
        l.height = dds::levelEdge(image.height, i);
        l.depth = image.kind == dds::Kind::Volume ? dds::levelEdge(image.depth, i) : 1;
        l.bytes = image.surface(face, i);
        levels.push_back(std::move(l));
    }
    return levels;
}

void finishFormat(std::vector<LevelData>& levels, D3DFORMAT format, D3DCOLOR key) {
    for (LevelData& l : levels) {
        if (format == D3DFMT_X8R8G8B8)
            forceOpaque(l.bytes);
        else if (format == D3DFMT_A8R8G8B8 && key)
            applyColorKey(l.bytes, key);
    }
}

UINT chainLength(UINT requested, UINT full) {
    return requested == 0 ? full : std::min(requested, full);
}

} // namespace

UINT nextPowerOfTwo(UINT value) {
    UINT p = 1;
    while (p < value && p < 0x80000000u)
        p <<= 1;
    return p;
}

UINT fullMipChain(UINT width, UINT height, UINT depth) {
    UINT edge = std::max({width, height, depth});
    UINT n = 1;
    while (edge > 1) {
        edge >>= 1;
        ++n;
    }
    return n;
}

void applyColorKey(std::vector<uint8_t>& bgra, D3DCOLOR key) {
    const uint8_t k[4] = {uint8_t(key), uint8_t(key >> 8), uint8_t(key >> 16), uint8_t(key >> 24)};
    for (size_t i = 0; i + 3 < bgra.size(); i += 4)
        if (std::memcmp(&bgra[i], k, 4) == 0)
            std::memset(&bgra[i], 0, 4);
}

std::vector<uint8_t> resampleBgra(const std::vector<uint8_t>& bgra, UINT width, UINT height,
                                  UINT newWidth, UINT newHeight) {
    std::vector<uint8_t> out(size_t(newWidth) * newHeight * 4);
    auto axis = [](UINT i, UINT from, UINT to, UINT& i0, UINT& i1, float& t) {
        float s =
            (static_cast<float>(i) + 0.5f) * static_cast<float>(from) / static_cast<float>(to) -
            0.5f;
        s = std::clamp(s, 0.0f, static_cast<float>(from - 1));
        i0 = static_cast<UINT>(s);
        i1 = std::min(i0 + 1, from - 1);
        t = s - static_cast<float>(i0);
    };
    for (UINT y = 0; y < newHeight; ++y) {
        UINT y0, y1;
        float ty;
        axis(y, height, newHeight, y0, y1, ty);
        for (UINT x = 0; x < newWidth; ++x) {
            UINT x0, x1;
            float tx;
            axis(x, width, newWidth, x0, x1, tx);
            for (int c = 0; c < 4; ++c) {
                auto at = [&](UINT xx, UINT yy) {
                    return static_cast<float>(bgra[(size_t(yy) * width + xx) * 4 + c]);
                };
                const float top = at(x0, y0) + (at(x1, y0) - at(x0, y0)) * tx;
                const float bottom = at(x0, y1) + (at(x1, y1) - at(x0, y1)) * tx;
                out[(size_t(y) * newWidth + x) * 4 + c] =
                    static_cast<uint8_t>(top + (bottom - top) * ty + 0.5f);
            }
        }
    }
    return out;
}

std::vector<uint8_t> halveBgra(const std::vector<uint8_t>& bgra, UINT width, UINT height,
                               UINT depth) {
    const UINT w = std::max(1u, width / 2), h = std::max(1u, height / 2);
    const UINT d = std::max(1u, depth / 2);
    std::vector<uint8_t> out(size_t(w) * h * d * 4);
    for (UINT z = 0; z < d; ++z) {
        const UINT zs[2] = {std::min(2 * z, depth - 1), std::min(2 * z + 1, depth - 1)};
        for (UINT y = 0; y < h; ++y) {
            const UINT ys[2] = {std::min(2 * y, height - 1), std::min(2 * y + 1, height - 1)};
            for (UINT x = 0; x < w; ++x) {
                const UINT xs[2] = {std::min(2 * x, width - 1), std::min(2 * x + 1, width - 1)};
                for (int c = 0; c < 4; ++c) {
                    unsigned sum = 0;
                    for (UINT k = 0; k < 8; ++k)
                        sum += bgra[((size_t(zs[k >> 2]) * height + ys[(k >> 1) & 1]) * width +
                                     xs[k & 1]) *
                                        4 +
                                    c];
                    out[((size_t(z) * h + y) * w + x) * 4 + c] =
                        static_cast<uint8_t>((sum + 4) / 8);
                }
            }
        }
    }
    return out;
}

IDirect3DTexture9* createTexture(IDirect3DDevice9* device, UINT width, UINT height, UINT levels,
                                 DWORD usage, D3DFORMAT format, D3DPOOL pool) {
    if (!device || width == 0 || height == 0)
        return nullptr;
    const UINT full = fullMipChain(width, height);
    IDirect3DTexture9* texture = nullptr;
    if (FAILED(device->CreateTexture(width, height, chainLength(levels, full), usage,
                                     format == D3DFMT_UNKNOWN ? kDefaultFormat : format, pool,
                                     &texture, nullptr)))
        return nullptr;
    return texture;
}

IDirect3DCubeTexture9* createCubeTexture(IDirect3DDevice9* device, UINT edge, UINT levels,
                                         DWORD usage, D3DFORMAT format, D3DPOOL pool) {
    if (!device || edge == 0)
        return nullptr;
    IDirect3DCubeTexture9* texture = nullptr;
    if (FAILED(device->CreateCubeTexture(edge, chainLength(levels, fullMipChain(edge, edge)), usage,
                                         format == D3DFMT_UNKNOWN ? kDefaultFormat : format, pool,
                                         &texture, nullptr)))
        return nullptr;
    return texture;
}

IDirect3DTexture9* createTextureFromFileInMemory(IDirect3DDevice9* device, const uint8_t* bytes,
                                                 size_t size, const TextureFileOptions& options) {
    dds::Image source;
    if (!device || !readSource(bytes, size, source) || source.width > kMaxEdge ||
        source.height > kMaxEdge)
        return nullptr;
    const UINT width = nextPowerOfTwo(source.width), height = nextPowerOfTwo(source.height);
    const UINT count = chainLength(options.mipLevels, fullMipChain(width, height));

    // A DDS already in shape is used as stored.
    const bool asStored = (options.format == D3DFMT_UNKNOWN || options.format == source.format) &&
                          width == source.width && height == source.height &&
                          source.levelCount >= count && source.kind == dds::Kind::Texture2D;
    IDirect3DTexture9* texture = nullptr;
    std::vector<LevelData> levels;
    D3DFORMAT format = source.format;
    if (asStored && SUCCEEDED(device->CreateTexture(width, height, count, options.usage, format,
                                                    options.pool, &texture, nullptr))) {
        levels = rawLevels(source, 0, count);
        finishFormat(levels, format, options.colorKey);
    } else {
        format = options.format == D3DFMT_UNKNOWN ? kDefaultFormat : options.format;
        if (format != D3DFMT_A8R8G8B8 && format != D3DFMT_X8R8G8B8)
            return nullptr;
        if (FAILED(device->CreateTexture(width, height, count, options.usage, format, options.pool,
                                         &texture, nullptr)))
            return nullptr;
        if (source.kind == dds::Kind::Volume) {
            // A volume read as a 2D texture keeps its first slice.
            for (UINT i = 0; i < source.levelCount; ++i)
                source.surface(0, i).resize(dds::sliceBytes(source.format,
                                                            dds::levelEdge(source.width, i),
                                                            dds::levelEdge(source.height, i)));
            source.kind = dds::Kind::Texture2D;
            source.depth = 1;
        }
        levels = bgraChain(source, 0, count, options.colorKey, width, height);
        finishFormat(levels, format, 0);
    }
    if (!texture || !uploadTexture(device, texture, format, levels)) {
        if (texture)
            texture->Release();
        return nullptr;
    }
    return texture;
}

IDirect3DCubeTexture9* createCubeTextureFromFileInMemory(IDirect3DDevice9* device,
                                                         const uint8_t* bytes, size_t size) {
    dds::Image source;
    if (!device || !readSource(bytes, size, source) || source.kind != dds::Kind::Cube ||
        source.width > kMaxEdge)
        return nullptr;
    const UINT count = fullMipChain(source.width, source.width);
    D3DFORMAT format = source.format;
    IDirect3DCubeTexture9* texture = nullptr;
    std::vector<LevelData> surfaces;
    if (source.levelCount >= count &&
        SUCCEEDED(device->CreateCubeTexture(source.width, count, 0, format, D3DPOOL_MANAGED,
                                            &texture, nullptr))) {
        for (UINT face = 0; face < 6; ++face)
            for (LevelData& l : rawLevels(source, face, count))
                surfaces.push_back(std::move(l));
    } else {
        format = kDefaultFormat;
        if (FAILED(device->CreateCubeTexture(source.width, count, 0, format, D3DPOOL_MANAGED,
                                             &texture, nullptr)))
            return nullptr;
        for (UINT face = 0; face < 6; ++face)
            for (LevelData& l : bgraChain(source, face, count, 0, source.width, source.height))
                surfaces.push_back(std::move(l));
    }
    if (!texture || !fillCube(texture, format, surfaces, count)) {
        if (texture)
            texture->Release();
        return nullptr;
    }
    return texture;
}

IDirect3DVolumeTexture9* createVolumeTextureFromFileInMemory(IDirect3DDevice9* device,
                                                             const uint8_t* bytes, size_t size) {
    dds::Image source;
    if (!device || !readSource(bytes, size, source) || source.kind == dds::Kind::Cube)
        return nullptr;
    if (source.kind == dds::Kind::Texture2D) {
        source.kind = dds::Kind::Volume;
        source.depth = 1;
    }
    const UINT count = fullMipChain(source.width, source.height, source.depth);
    D3DFORMAT format = source.format;
    IDirect3DVolumeTexture9* texture = nullptr;
    std::vector<LevelData> levels;
    if (source.levelCount >= count &&
        SUCCEEDED(device->CreateVolumeTexture(source.width, source.height, source.depth, count, 0,
                                              format, D3DPOOL_MANAGED, &texture, nullptr))) {
        levels = rawLevels(source, 0, count);
    } else {
        format = kDefaultFormat;
        if (FAILED(device->CreateVolumeTexture(source.width, source.height, source.depth, count, 0,
                                               format, D3DPOOL_MANAGED, &texture, nullptr)))
            return nullptr;
        levels = bgraChain(source, 0, count, 0, source.width, source.height);
    }
    if (!texture || !fillVolume(texture, format, levels)) {
        if (texture)
            texture->Release();
        return nullptr;
    }
    return texture;
}

bool cubeTextureToDds(IDirect3DDevice9* device, IDirect3DCubeTexture9* texture,
                      std::vector<uint8_t>& file) {
    if (!device || !texture)
        return false;
    D3DSURFACE_DESC desc{};
    if (FAILED(texture->GetLevelDesc(0, &desc)) || !dds::formatSupported(desc.Format))
        return false;
    dds::Image image;
    image.kind = dds::Kind::Cube;
    image.format = desc.Format;
    image.width = desc.Width;
    image.height = desc.Height;
    image.faceCount = 6;
    image.levelCount = std::max(1u, static_cast<UINT>(texture->GetLevelCount()));
    image.surfaces.resize(6 * size_t(image.levelCount));
    for (UINT face = 0; face < 6; ++face) {
        for (UINT level = 0; level < image.levelCount; ++level) {
            IDirect3DSurface9* surface = nullptr;
            if (FAILED(texture->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(face), level,
                                                  &surface)) ||
                !surface)
                return false;
            D3DSURFACE_DESC sd{};
            surface->GetDesc(&sd);
            // Render targets are read through a system-memory copy, as the device requires.
            IDirect3DSurface9* readable = surface;
            IDirect3DSurface9* copy = nullptr;
            D3DLOCKED_RECT locked{};
            bool ok = SUCCEEDED(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY));
            if (!ok &&
                SUCCEEDED(device->CreateOffscreenPlainSurface(sd.Width, sd.Height, sd.Format,
                                                              D3DPOOL_SYSTEMMEM, &copy, nullptr)) &&
                copy && SUCCEEDED(device->GetRenderTargetData(surface, copy))) {
                readable = copy;
                ok = SUCCEEDED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY));
            }
            if (ok) {
                const size_t rowBytes = dds::rowBytes(sd.Format, sd.Width);
                const UINT rows = dds::rowsOf(sd.Format, sd.Height);
                std::vector<uint8_t>& dst = image.surface(face, level);
                dst.resize(rowBytes * rows);
                for (UINT r = 0; r < rows; ++r)
                    std::memcpy(dst.data() + r * rowBytes,
                                static_cast<const uint8_t*>(locked.pBits) +
                                    size_t(r) * static_cast<size_t>(locked.Pitch),
                                rowBytes);
                readable->UnlockRect();
            }
            if (copy)
                copy->Release();
            surface->Release();
            if (!ok)
                return false;
        }
    }
    file = dds::write(image);
    return true;
}

} // namespace tavik::textures
