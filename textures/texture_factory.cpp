/*
 * Turns file bytes into Direct3D 9 textures and writes cube textures out as DDS. A file becomes a
 * dds::Image: a DDS as stored, or any other picture as one A8R8G8B8 level. For a 2D texture, a
 * plan then picks either the file's levels unchanged or a converted B, G, R, A chain, resampled to
 * power-of-two edges, colour-keyed and box-filtered level by level. A converted chain is written
 * straight into the locked texture when its rows are tightly packed. Otherwise it is built in
 * memory and uploaded, through a system-memory copy when the texture will not lock. Cube and
 * volume files make the same stored-or-converted choice.
 */
#include "textures/texture_factory.h"

#include "core/log.h"
#include "core/shown_name.h"
#include "platform/image.h"
#include "textures/dds.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The resampling and mip filters on raw texel memory (tightly packed B, G, R, A rows), so that
// levels can be made straight into a locked texture.
void resampleInto(const uint8_t* bgra, UINT width, UINT height, UINT newWidth, UINT newHeight,
                  uint8_t* out);
void halveInto(const uint8_t* bgra, UINT width, UINT height, UINT depth, uint8_t* out);

// Swaps bytes 0 and 2 of each texel, turning R, G, B, A into B, G, R, A; a trailing partial texel
// is left alone.
void rgbaToBgra(std::vector<uint8_t>& texels) {
    for (size_t i = 0; i + 3 < texels.size(); i += 4)
        std::swap(texels[i], texels[i + 2]);
}

// Sets byte 3, the alpha of a B, G, R, A texel, to 255 in every texel.
void forceOpaque(std::vector<uint8_t>& bgra) {
    for (size_t i = 3; i < bgra.size(); i += 4)
        bgra[i] = 255;
}

uint32_t texelAt(const uint8_t* p) {
    // memcpy reads four possibly unaligned bytes. On a little-endian machine, B, G, R, A bytes
    // read as the D3DCOLOR value 0xAARRGGBB, which is how keys are compared.
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Copies tightly packed rows into a locked level.
void copyRows(const D3DLOCKED_RECT& locked, const uint8_t* src, size_t rowBytes, UINT rows) {
    auto* dst = static_cast<uint8_t*>(locked.pBits);
    // An equal pitch means the locked rows are contiguous, so one copy does; otherwise each row is
    // placed at its pitch. Callers take row bytes and row counts from dds, so block-compressed
    // levels are copied in block rows.
    if (static_cast<size_t>(locked.Pitch) == rowBytes) {
        std::memcpy(dst, src, rowBytes * rows);
        return;
    }
    for (UINT r = 0; r < rows; ++r)
        std::memcpy(dst + size_t(r) * static_cast<size_t>(locked.Pitch), src + r * rowBytes,
                    rowBytes);
}

bool fillTexture(IDirect3DTexture9* texture, D3DFORMAT format,
                 const std::vector<LevelData>& levels) {
    for (UINT i = 0; i < levels.size(); ++i) {
        D3DLOCKED_RECT locked{};
        // Stops at the first level that will not lock and leaves earlier levels written; false
        // tells the caller to try another way.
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
    // The staging texture mirrors the top level's size and the level count, so `levels` must hold
    // at least one entry. UpdateTexture then copies every level to the device texture.
    IDirect3DTexture9* staging = nullptr;
    if (FAILED(device->CreateTexture(levels[0].width, levels[0].height,
                                     static_cast<UINT>(levels.size()), 0, format, D3DPOOL_SYSTEMMEM,
                                     &staging, nullptr)) ||
        !staging)
        return false;
    const bool ok =
        fillTexture(staging, format, levels) && SUCCEEDED(device->UpdateTexture(staging, texture));
    // The staging copy is released on every path; the target texture stays the caller's.
    staging->Release();
    return ok;
}

bool fillCube(IDirect3DCubeTexture9* texture, D3DFORMAT format,
              const std::vector<LevelData>& surfaces, UINT levelCount) {
    for (UINT face = 0; face < 6; ++face) {
        for (UINT level = 0; level < levelCount; ++level) {
            // Surfaces are laid out face-major, all levels of face 0 and then face 1, so face 2
            // level 1 of a 9-level cube is entry 19.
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
        // In the lock, each slice starts at SlicePitch and each row at RowPitch, while the source
        // holds its rows and then its slices back to back.
        for (UINT z = 0; z < l.depth; ++z)
            for (UINT r = 0; r < rows; ++r)
                std::memcpy(dst + size_t(z) * static_cast<size_t>(locked.SlicePitch) +
                                size_t(r) * static_cast<size_t>(locked.RowPitch),
                            l.bytes.data() + (size_t(z) * rows + r) * rowBytes, rowBytes);
        texture->UnlockBox(i);
    }
    return true;
}

void refuseDds(std::string_view name, const std::string& why) {
    core::printWarning("Texture " +
                       (name.empty() ? std::string("(unnamed)") : core::shownName(name)) + ": " +
                       why + "\n");
}

// A file a demo calls a DDS, whatever its bytes hold.
bool namedDds(std::string_view name) {
    // Compares the last four characters case-insensitively, so "Sky.DDS" counts. It only decides
    // whether a failed picture decode earns a DDS line.
    if (name.size() < 4)
        return false;
    std::string end(name.substr(name.size() - 4));
    for (char& c : end)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return end == ".dds";
}

// A DDS read but not made into a texture (a budget, the device) still gets its line.
template <class Texture>
Texture* madeOrSaid(Texture* made, bool dds, std::string_view name, UINT width, UINT height) {
    // A failure with `dds` false stays silent here, as does any success.
    if (!made && dds)
        refuseDds(name, "DDS file not read: the device made no texture of " +
                            std::to_string(width) + " x " + std::to_string(height));
    return made;
}

// The image behind a file: a DDS as stored, or a decoded picture as one A8R8G8B8 level. A DDS
// that is not read gets one line naming the file and the reason.
bool readSource(const uint8_t* bytes, size_t size, dds::Image& image, std::string_view name) {
    // The "DDS " signature decides the path, not the file name; unsupported and malformed files
    // get different wording.
    if (dds::looksLikeDds(bytes, size)) {
        std::string error;
        const dds::ReadStatus status = dds::readFile(bytes, size, image, error);
        if (status == dds::ReadStatus::Unsupported)
            refuseDds(name, error + " is not read");
        else if (status == dds::ReadStatus::Malformed)
            refuseDds(name, "DDS file not read: " + error);
        return status == dds::ReadStatus::Ok;
    }
    auto picture = platform::decodeImage(bytes, size);
    // A picture over kMaxEdge on either side is refused without a line; only a file named .dds
    // that does not decode at all gets one.
    if (!picture || picture->width <= 0 || picture->height <= 0 ||
        picture->width > static_cast<int>(kMaxEdge) ||
        picture->height > static_cast<int>(kMaxEdge)) {
        if (namedDds(name) && !picture)
            refuseDds(name, "DDS file not read: it does not start with \"DDS \" and is no picture");
        return false;
    }
    // Resetting the image first drops any earlier contents. The decoded RGBA buffer becomes the
    // single surface after its bytes are put in B, G, R, A order.
    image = dds::Image{};
    image.format = D3DFMT_A8R8G8B8;
    image.width = static_cast<UINT>(picture->width);
    image.height = static_cast<UINT>(picture->height);
    rgbaToBgra(picture->rgba);
    image.surfaces.push_back(std::move(picture->rgba));
    return true;
}

// Level `level` of one face as B, G, R, A texels (every slice of a volume level). A8R8G8B8
// texels are taken from the image rather than copied.
std::vector<uint8_t> decodeLevel(dds::Image& image, UINT face, UINT level) {
    std::vector<uint8_t>& src = image.surface(face, level);
    // Moving out leaves that surface of the image empty, so each A8R8G8B8 level can be decoded
    // only once; each caller asks for each level a single time.
    if (image.format == D3DFMT_A8R8G8B8)
        return std::move(src);
    const UINT w = dds::levelEdge(image.width, level), h = dds::levelEdge(image.height, level);
    const UINT d = image.kind == dds::Kind::Volume ? dds::levelEdge(image.depth, level) : 1;
    const size_t slice = dds::sliceBytes(image.format, w, h);
    // Other formats are decoded slice by slice: each slice is `slice` bytes of the stored level
    // and becomes w x h x 4 bytes at its place in `out`.
    std::vector<uint8_t> out(size_t(w) * h * d * 4), part;
    for (UINT z = 0; z < d; ++z) {
        dds::decodeToBgra(image.format, src.data() + z * slice, w, h, part);
        std::memcpy(out.data() + size_t(z) * w * h * 4, part.data(), part.size());
    }
    return out;
}

// `count` A8R8G8B8 levels of one face: the file's own where it has them, box-filtered below.
std::vector<LevelData> bgraChain(dds::Image& image, UINT face, UINT count, D3DCOLOR key, UINT width,
                                 UINT height) {
    std::vector<LevelData> levels;
    levels.reserve(count);
    // Resizing changes every level's size, so only level 0 is then read from the file and the rest
    // are halved from it. An image of 300 x 200 planned as 512 x 256 gets a resampled level 0 and
    // halved levels below.
    const bool resized = width != image.width || height != image.height;
    const UINT depth = image.kind == dds::Kind::Volume ? image.depth : 1;
    for (UINT i = 0; i < count; ++i) {
        LevelData l;
        l.width = dds::levelEdge(width, i);
        l.height = dds::levelEdge(height, i);
        l.depth = dds::levelEdge(depth, i);
        // Levels the file holds at the right size are decoded and keyed. The key is applied before
        // resampling, so keyed texels are already zero when their neighbours blend with them.
        if (i == 0 || (!resized && i < image.levelCount)) {
            l.bytes = decodeLevel(image, face, i);
            if (key)
                applyColorKey(l.bytes, key);
            if (resized)
                l.bytes = resampleBgra(l.bytes, image.width, image.height, width, height);
        } else {
            // A level the file lacks is the box-filtered half of the one just made, so the chain
            // must be built from the top down.
            const LevelData& above = levels.back();
            l.bytes = halveBgra(above.bytes, above.width, above.height, above.depth);
        }
        levels.push_back(std::move(l));
    }
    return levels;
}

// What bgraChain() makes, made straight into the locked levels of an A8R8G8B8 texture: no
// copy of each level to allocate and upload. False, with nothing written, when the device does
// not lock every level with tightly packed rows.
bool fillChainInPlace(IDirect3DTexture9* texture, dds::Image& image, UINT count, D3DCOLOR key,
                      UINT width, UINT height, bool opaque) {
    // All levels are locked before anything is written. Halving reads level i-1 straight from its
    // locked memory, which needs rows of exactly width x 4 bytes.
    std::vector<uint8_t*> bits(count, nullptr);
    UINT locked = 0;
    for (; locked < count; ++locked) {
        D3DLOCKED_RECT rect{};
        if (FAILED(texture->LockRect(locked, &rect, nullptr, 0)) ||
            static_cast<size_t>(rect.Pitch) != size_t(dds::levelEdge(width, locked)) * 4) {
            // A failed or wrongly pitched lock is undone here; the levels locked before it are
            // unlocked by the final loop.
            if (rect.pBits)
                texture->UnlockRect(locked);
            break;
        }
        bits[locked] = static_cast<uint8_t*>(rect.pBits);
    }
    // Decoding happens only once every lock has succeeded, so on failure the image is still whole
    // for the caller's fallback.
    const bool ok = locked == count;
    const bool resized = width != image.width || height != image.height;
    for (UINT i = 0; ok && i < count; ++i) {
        const UINT w = dds::levelEdge(width, i), h = dds::levelEdge(height, i);
        if (i == 0 || (!resized && i < image.levelCount)) {
            std::vector<uint8_t> level = decodeLevel(image, 0, i);
            if (key)
                applyColorKey(level, key);
            if (resized)
                resampleInto(level.data(), image.width, image.height, w, h, bits[i]);
            else
                std::memcpy(bits[i], level.data(), size_t(w) * h * 4);
        } else {
            // Levels are written in order, so level i-1 is complete when level i is halved from
            // it.
            halveInto(bits[i - 1], dds::levelEdge(width, i - 1), dds::levelEdge(height, i - 1), 1,
                      bits[i]);
        }
    }
    // For X8R8G8B8, alpha is set to 255 only after all levels exist, so halving reads the file's
    // own alpha.
    if (ok && opaque)
        for (UINT i = 0; i < count; ++i)
            for (size_t k = 3; k < size_t(dds::levelEdge(width, i)) * dds::levelEdge(height, i) * 4;
                 k += 4)
                bits[i][k] = 255;
    for (UINT i = 0; i < locked; ++i)
        texture->UnlockRect(i);
    return ok;
}

// Moves each stored level out of the image unchanged; the image's surfaces for this face are empty
// afterwards.
std::vector<LevelData> rawLevels(dds::Image& image, UINT face, UINT count) {
    std::vector<LevelData> levels;
    for (UINT i = 0; i < count; ++i) {
        LevelData l;
        l.width = dds::levelEdge(image.width, i);
        l.height = dds::levelEdge(image.height, i);
        l.depth = image.kind == dds::Kind::Volume ? dds::levelEdge(image.depth, i) : 1;
        l.bytes = std::move(image.surface(face, i));
        levels.push_back(std::move(l));
    }
    return levels;
}

UINT chainLength(UINT requested, UINT full) {
    // 0 asks for the full chain, and a larger request is cut down to the full chain.
    return requested == 0 ? full : std::min(requested, full);
}

// The key a file's texels are compared with: none for alpha-only files, whose every opaque
// texel would otherwise read as opaque black and vanish.
D3DCOLOR keyFor(D3DFORMAT format, D3DCOLOR key) {
    return format == D3DFMT_A8 ? 0 : key;
}

// Texels that decode to the key, made transparent black where they are stored (all-zero bits
// are transparent black in every format with alpha). With `change` false, only looks.
bool keyTexels(D3DFORMAT format, uint8_t* texels, size_t count, D3DCOLOR key, bool change) {
    bool found = false;
    if (format == D3DFMT_A8R8G8B8) {
        // For A8R8G8B8 the whole 32-bit texel is compared, alpha included, so a key with alpha 0
        // never matches an opaque texel.
        for (size_t i = 0; i < count; ++i) {
            if (texelAt(texels + 4 * i) == key) {
                // With `change` false, the first match ends the search.
                if (!change)
                    return true;
                std::memset(texels + 4 * i, 0, 4);
                found = true;
            }
        }
        return found;
    }
    const UINT bpp = dds::bytesPerTexel(format);
    // Other formats are decoded 256 texels at a time into this buffer and compared there. A match
    // zeroes the stored texel's bytesPerTexel bytes, not the decoded copy.
    uint8_t bgra[4 * 256];
    for (size_t first = 0; first < count; first += 256) {
        const size_t n = std::min<size_t>(256, count - first);
        dds::decodeTexels(format, texels + first * bpp, n, bgra);
        for (size_t i = 0; i < n; ++i) {
            if (texelAt(bgra + 4 * i) == key) {
                if (!change)
                    return true;
                std::memset(texels + (first + i) * bpp, 0, bpp);
                found = true;
            }
        }
    }
    return found;
}

// Whether a block-compressed level holds a texel that decodes to the key. An opaque black
// texel needs a black end point, so blocks without one are passed over undecoded.
bool blocksHoldKey(D3DFORMAT format, const std::vector<uint8_t>& blocks, D3DCOLOR key) {
    // DXT1 blocks are 8 bytes with the colour end points first; the 16-byte formats keep alpha in
    // their first 8 bytes and colour after it.
    const size_t blockBytes = format == D3DFMT_DXT1 ? 8 : 16;
    const size_t colourAt = format == D3DFMT_DXT1 ? 0 : 8;
    const bool black = (key & 0xFFFFFF) == 0;
    uint8_t texels[64];
    for (size_t at = 0; at + blockBytes <= blocks.size(); at += blockBytes) {
        const uint8_t* c = &blocks[at + colourAt];
        // The two 16-bit end points are c[0..1] and c[2..3]. When the key's colour is black and
        // neither end point is zero, the block is skipped undecoded.
        if (black && (c[0] | c[1]) != 0 && (c[2] | c[3]) != 0)
            continue;
        dds::decodeBlock(format, &blocks[at], texels);
        for (int i = 0; i < 16; ++i)
            if (texelAt(texels + 4 * i) == key)
                return true;
    }
    return false;
}

bool levelHoldsKey(D3DFORMAT format, std::vector<uint8_t>& bytes, D3DCOLOR key) {
    if (dds::isBlockCompressed(format))
        return blocksHoldKey(format, bytes, key);
    // Uncompressed levels are only searched here, never changed.
    return keyTexels(format, bytes.data(), bytes.size() / dds::bytesPerTexel(format), key, false);
}

} // namespace

UINT nextPowerOfTwo(UINT value) {
    // The smallest power of two at or above the value, capped at 0x80000000: 300 gives 512, 512
    // stays 512, and 0 and 1 give 1.
    UINT p = 1;
    while (p < value && p < 0x80000000u)
        p <<= 1;
    return p;
}

void applyColorKey(std::vector<uint8_t>& bgra, D3DCOLOR key) {
    // Keyed texels become all-zero bytes, which is transparent black.
    keyTexels(D3DFMT_A8R8G8B8, bgra.data(), bgra.size() / 4, key, true);
}

namespace {

// Where one output texel samples along an axis: two neighbours and the weight of the second.
struct Tap {
    UINT i0, i1;
    float t;
};

// Maps each output texel centre back into the source: s = (i + 0.5) x from / to - 0.5, clamped to
// the source. For 4 texels spread over 8, output 3 gives s 1.25, so i0 1, i1 2 and t 0.25; output
// 7 gives 3.25, clamped to 3, so both taps are 3.
std::vector<Tap> taps(UINT from, UINT to) {
    std::vector<Tap> out(to);
    for (UINT i = 0; i < to; ++i) {
        float s =
            (static_cast<float>(i) + 0.5f) * static_cast<float>(from) / static_cast<float>(to) -
            0.5f;
        s = std::clamp(s, 0.0f, static_cast<float>(from - 1));
        out[i].i0 = static_cast<UINT>(s);
        out[i].i1 = std::min(out[i].i0 + 1, from - 1);
        out[i].t = s - static_cast<float>(out[i].i0);
    }
    return out;
}

// Four channels of one texel in one vector: the same arithmetic per channel as scalar code,
// one instruction for all four.
typedef float Float4 __attribute__((vector_size(16)));

Float4 loadTexel(const uint8_t* p) {
#if defined(__SSE2__)
    // SSE2 path: the four bytes are widened with zeros to 16 and then 32 bits and converted to
    // four floats in B, G, R, A order, matching the plain path.
    uint32_t bits;
    std::memcpy(&bits, p, 4);
    const __m128i zero = _mm_setzero_si128();
    const __m128i wide = _mm_unpacklo_epi16(
        _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(bits)), zero), zero);
    return reinterpret_cast<Float4>(_mm_cvtepi32_ps(wide));
#else
    return Float4{float(p[0]), float(p[1]), float(p[2]), float(p[3])};
#endif
}

// Truncates each channel, as a cast to an integer does (the values lie in 0..255.5).
void storeTexel(Float4 v, uint8_t* p) {
#if defined(__SSE2__)
    // Truncation is followed by signed 32-to-16 and unsigned-saturating 16-to-8 packing, and the
    // low four bytes are the texel: 128.1 stores 128.
    __m128i i = _mm_cvttps_epi32(reinterpret_cast<__m128>(v));
    i = _mm_packus_epi16(_mm_packs_epi32(i, i), i);
    const uint32_t bits = static_cast<uint32_t>(_mm_cvtsi128_si32(i));
    std::memcpy(p, &bits, 4);
#else
    for (int c = 0; c < 4; ++c)
        p[c] = static_cast<uint8_t>(v[c]);
#endif
}

void resampleInto(const uint8_t* bgra, UINT width, UINT height, UINT newWidth, UINT newHeight,
                  uint8_t* out) {
    // Bilinear resampling: rows are interpolated across first, then pairs of those rows are
    // blended downward.
    const std::vector<Tap> across = taps(width, newWidth), down = taps(height, newHeight);
    // Each source row is interpolated across once and kept while the output rows below use it.
    std::vector<Float4> source(width), rows(2 * size_t(newWidth));
    // ~0u marks an empty slot, since no row index reaches it.
    UINT held[2] = {~0u, ~0u};
    // The row's values, computed into the slot that does not hold `keep`.
    auto row = [&](UINT y, UINT keep) -> const Float4* {
        for (int k = 0; k < 2; ++k)
            if (held[k] == y)
                return rows.data() + k * size_t(newWidth);
        // Of the two slots, the one not holding `keep` is overwritten, so the other row of the
        // current pair survives.
        const int slot = held[0] == keep ? 1 : 0;
        held[slot] = y;
        Float4* dst = rows.data() + slot * size_t(newWidth);
        const uint8_t* texels = bgra + size_t(y) * width * 4;
        for (UINT x = 0; x < width; ++x)
            source[x] = loadTexel(texels + size_t(x) * 4);
        for (const Tap& tap : across) {
            const Float4 a = source[tap.i0];
            *dst++ = a + (source[tap.i1] - a) * tap.t;
        }
        return rows.data() + slot * size_t(newWidth);
    };
    for (UINT y = 0; y < newHeight; ++y) {
        const Tap& tap = down[y];
        // Fetching top with bottom protected, then bottom with top protected, keeps both rows
        // cached together. Taps only move downward, so each source row is interpolated once while
        // consecutive output rows share it.
        const Float4* top = row(tap.i0, tap.i1);
        const Float4* bottom = row(tap.i1, tap.i0);
        uint8_t* dst = out + size_t(y) * newWidth * 4;
        for (UINT x = 0; x < newWidth; ++x)
            storeTexel(top[x] + (bottom[x] - top[x]) * tap.t + 0.5f, dst + size_t(x) * 4);
    }
}

void halveInto(const uint8_t* bgra, UINT width, UINT height, UINT depth, uint8_t* out) {
    const UINT w = std::max(1u, width / 2), h = std::max(1u, height / 2);
    const UINT d = std::max(1u, depth / 2);
    // Fast path for a 2D level of at least 2 x 2: a plain 2 x 2 mean, rounded with +2 and then >>
    // 2. An odd edge drops its last column or row, so 5 x 5 halves to 2 x 2 from the first 4 x 4.
    if (depth == 1 && width >= 2 && height >= 2) {
        // The mean of eight texels with both slices the same is the mean of four.
        for (UINT y = 0; y < h; ++y) {
            const uint8_t* a = bgra + size_t(2 * y) * width * 4;
            const uint8_t* b = a + size_t(width) * 4;
            uint8_t* o = out + size_t(y) * w * 4;
            for (UINT x = 0; x < w; ++x, a += 8, b += 8, o += 4)
                for (int c = 0; c < 4; ++c)
                    o[c] = static_cast<uint8_t>((a[c] + a[c + 4] + b[c] + b[c + 4] + 2) >> 2);
        }
        return;
    }
    // General case, for volumes and levels 1 texel wide or high: each output texel averages 8
    // taps. Bit 0 of k chooses x, bit 1 chooses y and bit 2 chooses z, and indices are clamped so
    // a 1-texel edge repeats its texel.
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
                    // (sum + 4) / 8 rounds the mean: taps summing to 1020 give 128.
                    out[((size_t(z) * h + y) * w + x) * 4 + c] =
                        static_cast<uint8_t>((sum + 4) / 8);
                }
            }
        }
    }
}

} // namespace

std::vector<uint8_t> resampleBgra(const std::vector<uint8_t>& bgra, UINT width, UINT height,
                                  UINT newWidth, UINT newHeight) {
    // The output is sized for the new edges before resampleInto writes into it.
    std::vector<uint8_t> out(size_t(newWidth) * newHeight * 4);
    resampleInto(bgra.data(), width, height, newWidth, newHeight, out.data());
    return out;
}

std::vector<uint8_t> halveBgra(const std::vector<uint8_t>& bgra, UINT width, UINT height,
                               UINT depth) {
    // Each edge halves with a floor of 1, so 5 x 1 x 1 gives 2 x 1 x 1.
    std::vector<uint8_t> out(size_t(std::max(1u, width / 2)) * std::max(1u, height / 2) *
                             std::max(1u, depth / 2) * 4);
    halveInto(bgra.data(), width, height, depth, out.data());
    return out;
}

IDirect3DTexture9* createTexture(IDirect3DDevice9* device, UINT width, UINT height, UINT levels,
                                 DWORD usage, D3DFORMAT format, D3DPOOL pool) {
    // A zero edge or a missing device gives null without calling the device.
    if (!device || width == 0 || height == 0)
        return nullptr;
    IDirect3DTexture9* texture = nullptr;
    // `levels` 0 means the whole chain for this size, and D3DFMT_UNKNOWN means kDefaultFormat.
    if (FAILED(device->CreateTexture(
            width, height, chainLength(levels, gfx::mipChainLength(width, height)), usage,
            format == D3DFMT_UNKNOWN ? kDefaultFormat : format, pool, &texture, nullptr)))
        return nullptr;
    return texture;
}

IDirect3DCubeTexture9* createCubeTexture(IDirect3DDevice9* device, UINT edge, UINT levels,
                                         DWORD usage, D3DFORMAT format, D3DPOOL pool) {
    if (!device || edge == 0)
        return nullptr;
    IDirect3DCubeTexture9* texture = nullptr;
    if (FAILED(device->CreateCubeTexture(edge, chainLength(levels, gfx::mipChainLength(edge, edge)),
                                         usage, format == D3DFMT_UNKNOWN ? kDefaultFormat : format,
                                         pool, &texture, nullptr)))
        return nullptr;
    return texture;
}

namespace {

// What a 2D texture made from a file is: its size, levels and key, and whether the file's own
// texels are used as stored (else they become an A8R8G8B8 or X8R8G8B8 chain).
struct TexturePlan {
    UINT width = 0, height = 0;
    UINT full = 0;  // levels of a converted texture
    UINT count = 0; // levels of one used as stored
    D3DCOLOR key = 0;
    // True when the file's format, size, level count and kind fit the texture, so its bytes are
    // copied unchanged.
    bool asStored = false;
    // The format stores per-texel alpha uncompressed, so a keyed texel can be zeroed where it
    // lies.
    bool keyInPlace = false;
};

// The image behind a file made into a 2D texture: within the device's size.
bool readFlatSource(const uint8_t* bytes, size_t size, dds::Image& image, std::string_view name) {
    if (!readSource(bytes, size, image, name))
        return false;
    // The device limit applies to both edges; pictures over it were already refused in readSource.
    if (image.width <= kMaxEdge && image.height <= kMaxEdge)
        return true;
    refuseDds(name, "DDS file not read: " + std::to_string(image.width) + " x " +
                        std::to_string(image.height) + " is larger than the device's " +
                        std::to_string(kMaxEdge));
    return false;
}

TexturePlan planTexture(dds::Image& source, const TextureFileOptions& options) {
    TexturePlan plan;
    // Edges round up to powers of two. A 300 x 200 file plans a 512 x 256 texture, which differs
    // from the file and so rules out using it as stored.
    plan.width = nextPowerOfTwo(source.width);
    plan.height = nextPowerOfTwo(source.height);
    plan.full = chainLength(options.mipLevels, gfx::mipChainLength(plan.width, plan.height));
    plan.key = keyFor(source.format, options.colorKey);
    // A DDS already in shape is used as stored; wide formats keep the levels they hold.
    const bool ownFormat = options.format == D3DFMT_UNKNOWN || options.format == source.format;
    // Wide formats use only the levels the file holds, up to the full count; other formats need
    // the full count.
    plan.count = dds::isWide(source.format) ? std::min(plan.full, source.levelCount) : plan.full;
    plan.asStored = ownFormat && plan.width == source.width && plan.height == source.height &&
                    source.levelCount >= plan.count && source.kind == dds::Kind::Texture2D;
    plan.keyInPlace = dds::hasAlpha(source.format) && !dds::isBlockCompressed(source.format);
    if (plan.asStored && plan.key && !plan.keyInPlace) {
        // A format that cannot show a keyed texel is kept only when no texel needs it.
        for (UINT i = 0; i < plan.count && plan.asStored; ++i)
            plan.asStored = !levelHoldsKey(source.format, source.surface(0, i), plan.key);
    }
    return plan;
}

D3DFORMAT convertedFormat(const TextureFileOptions& options) {
    // An unset format means the default converted format.
    return options.format == D3DFMT_UNKNOWN ? kDefaultFormat : options.format;
}

// A volume read as a 2D texture keeps its first slice.
void keepFirstSlice(dds::Image& source) {
    if (source.kind != dds::Kind::Volume)
        return;
    // Slices lie one after another, so cutting each level to one slice's bytes keeps slice 0.
    for (UINT i = 0; i < source.levelCount; ++i)
        source.surface(0, i).resize(dds::sliceBytes(source.format, dds::levelEdge(source.width, i),
                                                    dds::levelEdge(source.height, i)));
    source.kind = dds::Kind::Texture2D;
    source.depth = 1;
}

std::vector<LevelData> convertedChain(dds::Image& source, const TexturePlan& plan,
                                      D3DFORMAT format) {
    std::vector<LevelData> levels =
        bgraChain(source, 0, plan.full, plan.key, plan.width, plan.height);
    // X8R8G8B8 levels get alpha 255 in memory, as fillChainInPlace gives them in place.
    if (format == D3DFMT_X8R8G8B8)
        for (LevelData& l : levels)
            forceOpaque(l.bytes);
    return levels;
}

IDirect3DTexture9* uploadedOrNull(IDirect3DDevice9* device, IDirect3DTexture9* texture,
                                  D3DFORMAT format, const std::vector<LevelData>& levels) {
    // Owns `texture` from here on: on any failure it is released and null is returned.
    if (!texture || !uploadTexture(device, texture, format, levels)) {
        if (texture)
            texture->Release();
        return nullptr;
    }
    return texture;
}

IDirect3DTexture9* createTextureFromSource(IDirect3DDevice9* device, dds::Image& source,
                                           const TextureFileOptions& options) {
    const TexturePlan plan = planTexture(source, options);
    IDirect3DTexture9* texture = nullptr;
    D3DFORMAT format = source.format;
    // If the device refuses the stored format, the file falls through to conversion; a failed
    // upload after a successful creation does not.
    if (plan.asStored &&
        SUCCEEDED(device->CreateTexture(plan.width, plan.height, plan.count, options.usage, format,
                                        options.pool, &texture, nullptr))) {
        std::vector<LevelData> levels = rawLevels(source, 0, plan.count);
        // Keying zeroes matching texels in the stored format. Formats that cannot hold a keyed
        // texel were kept as stored only when no texel matched.
        if (plan.key && plan.keyInPlace)
            for (LevelData& l : levels)
                keyTexels(format, l.bytes.data(), l.bytes.size() / dds::bytesPerTexel(format),
                          plan.key, true);
        return uploadedOrNull(device, texture, format, levels);
    }
    format = convertedFormat(options);
    // Conversion writes 4-byte B, G, R, A texels, so only these two formats can take the chain;
    // any other gives null.
    if (format != D3DFMT_A8R8G8B8 && format != D3DFMT_X8R8G8B8)
        return nullptr;
    if (FAILED(device->CreateTexture(plan.width, plan.height, plan.full, options.usage, format,
                                     options.pool, &texture, nullptr)))
        return nullptr;
    keepFirstSlice(source);
    // The in-place path comes first. When it declines, the image is still whole, and the chain is
    // built in memory and uploaded instead.
    if (fillChainInPlace(texture, source, plan.full, plan.key, plan.width, plan.height,
                         format == D3DFMT_X8R8G8B8))
        return texture;
    return uploadedOrNull(device, texture, format, convertedChain(source, plan, format));
}

} // namespace

struct PreparedTexture::Data {
    TextureFileOptions options;
    std::string name; // what options.name views
    // The read image; it is dropped once a converted chain has been made from it.
    dds::Image source;
    // A converted chain made ahead; empty when the device decides (a file used as stored).
    std::vector<LevelData> levels;
    TexturePlan plan;
    // The converted format, decided at preparation.
    D3DFORMAT format = D3DFMT_UNKNOWN;
    bool isDds = false;
    UINT fileWidth = 0, fileHeight = 0; // for the line of a texture not made
};

PreparedTexture::PreparedTexture() = default;
PreparedTexture::~PreparedTexture() = default;
PreparedTexture::PreparedTexture(PreparedTexture&&) noexcept = default;
PreparedTexture& PreparedTexture::operator=(PreparedTexture&&) noexcept = default;

PreparedTexture prepareTextureFromFileInMemory(const uint8_t* bytes, size_t size,
                                               const TextureFileOptions& options) {
    PreparedTexture prepared;
    auto data = std::make_unique<PreparedTexture::Data>();
    // An unreadable file leaves `prepared` without data, so creating from it later answers null
    // with no further line.
    if (!readFlatSource(bytes, size, data->source, options.name))
        return prepared;
    data->options = options;
    data->name = std::string(options.name);
    // options.name must view the copy held in `data`, not the caller's string, which may be gone
    // by the time the texture is created.
    data->options.name = data->name;
    data->isDds = dds::looksLikeDds(bytes, size);
    data->fileWidth = data->source.width;
    data->fileHeight = data->source.height;
    data->plan = planTexture(data->source, data->options);
    data->format = convertedFormat(data->options);
    // A converted chain in a 4-byte format is built now, with no device needed, and the image is
    // dropped; otherwise creation works from the image.
    if (!data->plan.asStored &&
        (data->format == D3DFMT_A8R8G8B8 || data->format == D3DFMT_X8R8G8B8)) {
        keepFirstSlice(data->source);
        data->levels = convertedChain(data->source, data->plan, data->format);
        data->source = dds::Image{};
    }
    prepared.data_ = std::move(data);
    return prepared;
}

IDirect3DTexture9* createTextureFromPrepared(IDirect3DDevice9* device, PreparedTexture& prepared) {
    PreparedTexture::Data* data = prepared.data_.get();
    if (!device || !data)
        return nullptr;
    // Without a prepared chain, this takes the same path as a direct load, from the kept image.
    if (data->levels.empty())
        return madeOrSaid(createTextureFromSource(device, data->source, data->options), data->isDds,
                          data->name, data->fileWidth, data->fileHeight);
    const TexturePlan& plan = data->plan;
    IDirect3DTexture9* texture = nullptr;
    // The chain was planned with plan.full levels, so the texture is made with that count in the
    // prepared format.
    if (FAILED(device->CreateTexture(plan.width, plan.height, plan.full, data->options.usage,
                                     data->format, data->options.pool, &texture, nullptr)))
        texture = nullptr;
    else
        texture = uploadedOrNull(device, texture, data->format, data->levels);
    return madeOrSaid(texture, data->isDds, data->name, data->fileWidth, data->fileHeight);
}

bool pictureTextureShape(const uint8_t* bytes, size_t size, const TextureFileOptions& options,
                         UINT& width, UINT& height, UINT& levels, D3DFORMAT& format) {
    int w = 0, h = 0;
    // Predicts, from the header size alone and without decoding, the texture a picture would
    // become. DDS files and sizes outside 1..kMaxEdge answer false.
    if (dds::looksLikeDds(bytes, size) || !platform::pictureSize(bytes, size, w, h) || w <= 0 ||
        h <= 0 || w > static_cast<int>(kMaxEdge) || h > static_cast<int>(kMaxEdge))
        return false;
    // As planTexture makes it: a picture decodes to one A8R8G8B8 level, so its texture is the
    // converted chain (or that one level, which is the same size).
    width = nextPowerOfTwo(static_cast<UINT>(w));
    height = nextPowerOfTwo(static_cast<UINT>(h));
    levels = chainLength(options.mipLevels, gfx::mipChainLength(width, height));
    format = convertedFormat(options);
    return true;
}

// Reads and creates in one step: the image is decoded and converted at the moment the device makes
// the texture.
IDirect3DTexture9* createTextureFromFileInMemory(IDirect3DDevice9* device, const uint8_t* bytes,
                                                 size_t size, const TextureFileOptions& options) {
    dds::Image source;
    if (!device || !readFlatSource(bytes, size, source, options.name))
        return nullptr;
    // The line for a texture not made reports the file's own size, before rounding up.
    return madeOrSaid(createTextureFromSource(device, source, options),
                      dds::looksLikeDds(bytes, size), options.name, source.width, source.height);
}

namespace {

IDirect3DCubeTexture9* cubeFromSource(IDirect3DDevice9* device, dds::Image& source) {
    // Cube faces are square, so the width sets both edges and the full chain length.
    const UINT count = gfx::mipChainLength(source.width, source.width);
    D3DFORMAT format = source.format;
    IDirect3DCubeTexture9* texture = nullptr;
    std::vector<LevelData> surfaces;
    // The file is used as stored only when it has every level and the device takes its format.
    // Otherwise each face is decoded to B, G, R, A and filtered down, unkeyed, in kDefaultFormat.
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
    // The texture is released on a failed fill, so no half-filled cube is returned.
    if (!texture || !fillCube(texture, format, surfaces, count)) {
        if (texture)
            texture->Release();
        return nullptr;
    }
    return texture;
}

IDirect3DVolumeTexture9* volumeFromSource(IDirect3DDevice9* device, dds::Image& source) {
    // A flat image is treated as a volume one slice deep, so a 2D file can make a volume texture.
    if (source.kind == dds::Kind::Texture2D) {
        source.kind = dds::Kind::Volume;
        source.depth = 1;
    }
    // The full chain counts the halvings of all three edges.
    const UINT count = gfx::mipChainLength(source.width, source.height, source.depth);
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

} // namespace

IDirect3DCubeTexture9* createCubeTextureFromFileInMemory(IDirect3DDevice9* device,
                                                         const uint8_t* bytes, size_t size,
                                                         std::string_view name) {
    dds::Image source;
    if (!device || !readSource(bytes, size, source, name))
        return nullptr;
    // Only a cube image is accepted, and its faces must fit the device limit.
    if (source.kind != dds::Kind::Cube || source.width > kMaxEdge) {
        refuseDds(name, source.kind != dds::Kind::Cube
                            ? "not a cube map (a cube DDS with all six faces is needed)"
                            : "cube faces of " + std::to_string(source.width) +
                                  " are larger than the device's " + std::to_string(kMaxEdge));
        return nullptr;
    }
    // With `dds` true, a failure here always gets its line.
    return madeOrSaid(cubeFromSource(device, source), true, name, source.width, source.height);
}

IDirect3DVolumeTexture9* createVolumeTextureFromFileInMemory(IDirect3DDevice9* device,
                                                             const uint8_t* bytes, size_t size,
                                                             std::string_view name) {
    dds::Image source;
    if (!device || !readSource(bytes, size, source, name))
        return nullptr;
    if (source.kind == dds::Kind::Cube) {
        refuseDds(name, "a cube map, not a volume");
        return nullptr;
    }
    return madeOrSaid(volumeFromSource(device, source), dds::looksLikeDds(bytes, size), name,
                      source.width, source.height);
}

bool cubeTextureToDds(IDirect3DDevice9* device, IDirect3DCubeTexture9* texture,
                      std::vector<uint8_t>& file) {
    if (!device || !texture)
        return false;
    D3DSURFACE_DESC desc{};
    // Only formats the DDS writer supports are saved; levels, faces and sizes come from the
    // texture itself.
    if (FAILED(texture->GetLevelDesc(0, &desc)) || !dds::formatSupported(desc.Format))
        return false;
    dds::Image image;
    image.kind = dds::Kind::Cube;
    image.format = desc.Format;
    image.width = desc.Width;
    image.height = desc.Height;
    image.faceCount = 6;
    // At least one level is written even if the count reads 0.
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
            // Surfaces that lock are read directly. A surface that will not lock is read through a
            // system-memory copy filled by GetRenderTargetData.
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
                // Rows are stored tightly packed, dropping the lock's pitch padding.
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
            // Any face or level that cannot be read fails the whole save and leaves `file`
            // unchanged.
            if (!ok)
                return false;
        }
    }
    // `file` is replaced only once every surface has been read.
    file = dds::write(image);
    return true;
}

} // namespace tavik::textures
