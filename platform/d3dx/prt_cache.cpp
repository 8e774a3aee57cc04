/*
 * Computes precomputed radiance transfer for a mesh and keeps the results in a folder cache, keyed
 * by a hash of everything that shapes them. precomputePrt clamps the settings and builds the key
 * with prtCacheKey, then tries loadCached. On a miss it traces direct lighting and any bounces
 * through PrtEngine, compresses the transfer with PrtCompBuffer, gathers every cluster's basis and
 * writes the file with storeCached. The file holds a magic, the 32-character key, five counts,
 * cluster ids, PCA weights, the basis and a checksum of everything after the magic.
 */
#include "platform/d3dx/prt_cache.h"

#include "platform/d3dx/sh.h"
#include "platform/stop_request.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

namespace tavik::d3dx {
namespace {

// Bump when the traced results change, so that older cache files stop matching.
constexpr char kAlgorithmVersion[] = "tavik-prt-1";
constexpr char kFileMagic[8] = {'T', 'V', 'K', 'P', 'R', 'T', '0', '1'};

// A 128-bit hash in two independent lanes; good enough to key files, not for security.
class Hasher {
public:
    // The length goes in first, so spans that differ only by trailing zero bytes still hash apart.
    // The last partial word is zero-padded and is always fed, even when empty: a 13-byte span
    // feeds the length, one full word, then a word holding the remaining 5 bytes.
    void bytes(const void* data, std::size_t size) {
        const auto* p = static_cast<const unsigned char*>(data);
        word(size);
        std::size_t i = 0;
        for (; i + 8 <= size; i += 8) {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            word(w);
        }
        std::uint64_t tail = 0;
        if (size > i) // an empty span may carry a null pointer
            std::memcpy(&tail, p + i, size - i);
        word(tail);
    }
    template <typename T> void value(const T& v) { bytes(&v, sizeof v); }
    template <typename T> void span(std::span<const T> s) { bytes(s.data(), s.size_bytes()); }
    // Each finished lane is written as 16 hex digits, high nibble first, so a key is always 32
    // characters long.
    std::string hex() const {
        static const char digits[] = "0123456789abcdef";
        std::string out;
        for (std::uint64_t lane : {finish(a_), finish(b_ ^ a_)})
            for (int shift = 60; shift >= 0; shift -= 4)
                out += digits[(lane >> shift) & 15];
        return out;
    }
    // A single 64-bit value, mixed differently from the key lanes, used as the checksum inside
    // cache files.
    std::uint64_t check() const { return finish(a_ + b_); }

private:
    static std::uint64_t rotl(std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }
    static std::uint64_t finish(std::uint64_t x) {
        x ^= x >> 33;
        x *= 0xFF51AFD7ED558CCDull;
        x ^= x >> 33;
        x *= 0xC4CEB9FE1A85EC53ull;
        return x ^ (x >> 33);
    }
    // The b lane folds in the freshly updated a, so every word changes both lanes.
    void word(std::uint64_t w) {
        a_ = rotl(a_ ^ (w * 0x87C37B91114253D5ull), 31) * 0x4CF5AD432745937Full;
        b_ = rotl(b_ + (w * 0x9E3779B97F4A7C15ull), 27) * 0xD6E8FEB86659FD93ull ^ a_;
    }
    std::uint64_t a_ = 0x243F6A8885A308D3ull, b_ = 0x13198A2E03707344ull;
};

// The width byte goes before the indices, so the same bytes read as 16-bit or as 32-bit indices
// give different keys. An empty indices32 selects the 16-bit indices.
void hashGeometry(Hasher& h, const PrtGeometry& g) {
    h.span(g.positions);
    h.span(g.normals);
    h.value(std::uint8_t(g.indices32.empty() ? 16 : 32));
    if (g.indices32.empty())
        h.span(g.indices16);
    else
        h.span(g.indices32);
    h.span(g.attributes);
}

// The order of these values is part of the key, so reordering or adding a field changes every key.
// Flags are hashed as ints.
void hashSettings(Hasher& h, const PrtSettings& s) {
    for (int v :
         {s.numRays, s.numBounces, s.order, s.numChannels, int(s.refine), s.refineMaxSubdivisions,
          int(s.adaptiveDirect), s.adaptiveMaxSubdivisions, int(s.albedoFromMaterials)})
        h.value(v);
    for (float v : {s.minEdgeLength, s.adaptiveThreshold, s.lengthScale})
        h.value(v);
}

void hashMaterial(Hasher& h, const PrtMaterial& m) {
    for (const ColorValue& c : {m.diffuse, m.absorption, m.reducedScattering})
        h.value(c);
    h.value(m.relativeIndexOfRefraction);
    // Both flags are packed into one byte: mirror in bit 0 and subsurface in bit 1.
    h.value(std::uint8_t(m.mirror | (m.subsurface << 1)));
}

template <typename T> void put(std::string& out, const T* data, std::size_t count) {
    out.append(reinterpret_cast<const char*>(data), count * sizeof(T));
}

class Reader {
public:
    explicit Reader(const std::string& bytes) : bytes_(bytes) {}
    // Rejecting a count larger than the whole buffer keeps count * sizeof(T) from wrapping. A
    // failed read copies nothing and leaves the position unchanged.
    template <typename T> bool get(T* out, std::size_t count) {
        const std::size_t size = count * sizeof(T);
        if (count > bytes_.size() || size > bytes_.size() - pos_)
            return false;
        std::memcpy(static_cast<void*>(out), bytes_.data() + pos_, size);
        pos_ += size;
        return true;
    }
    std::size_t position() const { return pos_; }
    std::size_t remaining() const { return bytes_.size() - pos_; }

private:
    const std::string& bytes_;
    std::size_t pos_ = 0;
};

std::string cacheFile(const std::string& key) {
    return key + ".prt";
}

// Every mismatch returns nullopt, which precomputePrt treats as a miss and answers by recomputing.
// The counts are bounded before they size anything: channels from 1 to 3, PCA vectors from 1 to
// 64.
std::optional<PrtResult> loadCached(CacheFolder& folder, const std::string& key) {
    const std::optional<std::string> text = folder.read(cacheFile(key));
    if (!text)
        return std::nullopt;
    const std::string& bytes = *text;
    Reader r(bytes);
    char magic[8];
    char storedKey[32];
    std::uint32_t header[5]; // samples, coeffs, channels, clusters, PCA vectors
    if (!r.get(magic, 8) || std::memcmp(magic, kFileMagic, 8) != 0 || !r.get(storedKey, 32) ||
        key.compare(0, 32, storedKey, 32) != 0 || !r.get(header, 5))
        return std::nullopt;
    const auto [samples, coeffs, channels, clusters, pca] = header;
    if (coeffs == 0 || coeffs > kShMaxCoeffs || channels == 0 || channels > 3 || clusters == 0 ||
        pca == 0 || pca > 64 || samples == 0)
        return std::nullopt;
    // Sizes must fit the file before anything is allocated.
    const std::size_t basisFloats = std::size_t(pca + 1) * channels * coeffs * clusters;
    // Each sample takes a 4-byte id plus 4 bytes per weight, then 4 bytes per basis float, then 8
    // for the checksum. For example, 100 samples, 4 PCA vectors, 3 channels, 16 coeffs and 2
    // clusters give 480 basis floats and 2000 + 1920 + 8 = 3928 bytes.
    const std::size_t expected =
        std::size_t(samples) * (4 + 4 * std::size_t(pca)) + basisFloats * 4 + 8;
    if (r.remaining() != expected)
        return std::nullopt;
    std::vector<std::uint32_t> ids(samples);
    std::vector<float> weights(std::size_t(samples) * pca), basis(basisFloats);
    std::uint64_t stored = 0;
    // These reads go unchecked because the remaining size has already been matched to exactly
    // these amounts.
    r.get(ids.data(), ids.size());
    r.get(weights.data(), weights.size());
    r.get(basis.data(), basis.size());
    // The checksum covers everything from offset 8 up to here: key, header and data, but not the
    // magic, as storeCached computes it.
    const std::size_t checked = r.position();
    r.get(&stored, 1);
    Hasher h;
    h.bytes(bytes.data() + 8, checked - 8);
    if (stored != h.check())
        return std::nullopt;
    auto compressed = PrtCompBuffer::fromParts(samples, coeffs, channels, clusters, pca,
                                               std::move(ids), std::move(weights), basis);
    if (!compressed)
        return std::nullopt;
    // A loaded result passes true and 0 where a fresh one in precomputePrt passes false and the
    // engine's ray count.
    return PrtResult{std::move(*compressed), coeffs, std::move(basis), true, 0};
}

// The folder writes a private file first and renames it, so a reader never sees half a file.
bool storeCached(CacheFolder& folder, const std::string& key, const PrtResult& result) {
    // The layout matches loadCached's reads in order. Only the first 32 characters of the key are
    // written.
    const PrtCompBuffer& c = result.compressed;
    std::string bytes(kFileMagic, 8);
    bytes.append(key, 0, 32);
    const std::uint32_t header[5] = {c.numSamples(), c.numCoeffs(), c.numChannels(),
                                     c.numClusters(), c.numPCA()};
    put(bytes, header, 5);
    const std::vector<std::uint32_t> ids = c.extractClusterIds();
    put(bytes, ids.data(), ids.size());
    put(bytes, c.pcaWeights().data(), c.pcaWeights().size());
    put(bytes, result.clusterBasis.data(), result.clusterBasis.size());
    Hasher h;
    h.bytes(bytes.data() + 8, bytes.size() - 8);
    const std::uint64_t check = h.check();
    put(bytes, &check, 1);

    return folder.write(cacheFile(key), bytes);
}

} // namespace

// With neither variable usable the result is an empty path. precomputePrt treats an empty
// directory as caching disabled.
std::filesystem::path prtDefaultCacheDirectory() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    // A relative XDG_CACHE_HOME is ignored, as the XDG base-directory rules say.
    if (xdg != nullptr && xdg[0] == '/')
        return std::filesystem::path(xdg) / "tavik" / "prt";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0')
        return std::filesystem::path(home) / ".cache" / "tavik" / "prt";
    return {};
}

// A value below the range takes the given replacement and one above takes the upper bound. A ray
// count of 0 becomes 1024, and any channel count becomes 3.
PrtSettings prtEffectiveSettings(const PrtSettings& settings, PrtLog log) {
    PrtSettings s = settings;
    auto clamp = [&](int& value, int low, int high, int replacement, const char* what) {
        if (value >= low && value <= high)
            return;
        const int chosen = value < low ? replacement : high;
        if (log)
            log("PRT: " + std::string(what) + " " + std::to_string(value) + " replaced by " +
                std::to_string(chosen));
        value = chosen;
    };
    clamp(s.numRays, 1, kPrtMaxRays, 1024, "ray count");
    clamp(s.numBounces, 1, kPrtMaxBounces, 1, "bounce count");
    clamp(s.order, int(kShMinOrder), int(kShMaxOrder), int(kShMinOrder), "SH order");
    clamp(s.numChannels, 3, 3, 3, "channel count");
    return s;
}

// sizeof includes the version string's terminating null. The blocker flag and the material count
// are hashed so that a missing blocker or a shorter material list cannot line up with other data.
std::string prtCacheKey(const PrtInput& input) {
    Hasher h;
    h.bytes(kAlgorithmVersion, sizeof kAlgorithmVersion);
    hashGeometry(h, input.mesh);
    h.value(std::uint8_t(input.blocker.has_value()));
    if (input.blocker)
        hashGeometry(h, *input.blocker);
    h.value(input.materials.size());
    for (const PrtMaterial& m : input.materials)
        hashMaterial(h, m);
    hashSettings(h, prtEffectiveSettings(input.settings));
    return h.hex();
}

std::optional<PrtResult> precomputePrt(const PrtInput& input, const PrtCacheOptions& cache,
                                       PrtLog log) {
    // Passing the log here reports each replacement once. prtCacheKey clamps again silently, so
    // clamped and replacement values give the same key.
    const PrtSettings s = prtEffectiveSettings(input.settings, log);
    const bool useCache = cache.enabled && !cache.directory.empty();
    const std::string key = prtCacheKey(input);
    std::optional<CacheFolder> local;
    CacheFolder* folder = cache.folder;
    // A folder is opened here only when the caller supplied none; it lives until this function
    // returns.
    if (useCache && !folder)
        folder = &local.emplace(cache.directory, "radiance-transfer", defaultCacheLimits(), log);
    if (useCache) {
        if (auto cached = loadCached(*folder, key))
            return cached;
    }

    // The stop request is checked after the cache lookup, so a cached result is still returned
    // while stopping.
    if (platform::stopRequested()) {
        if (log)
            log("PRT: stopped");
        return std::nullopt;
    }
    const PrtGeometry* blocker = input.blocker ? &*input.blocker : nullptr;
    auto engine = PrtEngine::create(input.mesh, blocker, log);
    if (!engine)
        return std::nullopt;
    // An empty material list fails rather than tracing with no albedo.
    if (input.materials.empty() || !engine->setMeshMaterials(input.materials, s.numChannels,
                                                             s.albedoFromMaterials, s.lengthScale))
        return std::nullopt;
    // Every pass traces the same number of rays, so the work limit covers them all.
    int rays = s.numRays;
    // With 10,000 vertices and 2 bounces, the work is 20,000 and the ray count becomes the
    // per-pass limit divided by 20,000, rounded down, but never below 1.
    const std::uint64_t work = std::uint64_t(engine->numVerts()) * std::uint64_t(s.numBounces);
    if (work * std::uint64_t(rays) > kPrtMaxRaysPerPass) {
        rays = int(std::max<std::uint64_t>(kPrtMaxRaysPerPass / work, 1));
        if (log)
            log("PRT: the work limit allows " + std::to_string(rays) + " rays per vertex");
    }
    engine->setSamplingInfo({rays, false, true, false, 0.0f});
    if (s.refine)
        engine->robustMeshRefine(s.minEdgeLength, s.refineMaxSubdivisions);

    PrtBuffer transfer;
    const bool lit =
        s.adaptiveDirect
            ? engine->computeDirectLightingSHAdaptive(s.order, s.adaptiveThreshold, s.minEdgeLength,
                                                      s.adaptiveMaxSubdivisions, transfer)
            : engine->computeDirectLightingSH(s.order, transfer);
    if (!lit)
        return std::nullopt;
    // a starts as a copy of the direct transfer. Each of the numBounces - 1 passes reads a and
    // writes b, and the swap lets the next pass read the latest bounce.
    if (s.numBounces > 1) {
        PrtBuffer a(transfer.numSamples(), transfer.numCoeffs(), transfer.numChannels());
        PrtBuffer b = a;
        a.addBuffer(transfer);
        for (int i = 1; i < s.numBounces; ++i) {
            if (!engine->computeBounce(a, b, &transfer))
                return std::nullopt;
            std::swap(a, b);
        }
    }

    auto compressed = PrtCompBuffer::create(transfer, kPrtNumClusters, kPrtNumPCA, log);
    if (!compressed)
        return std::nullopt;
    compressed->normalizeData();
    // The bases are stored cluster after cluster, basisSize floats each. The same vector is
    // written to the file and returned.
    std::vector<float> basis(compressed->basisSize() * compressed->numClusters());
    for (std::uint32_t c = 0; c < compressed->numClusters(); ++c)
        compressed->extractBasis(c, basis.data() + c * compressed->basisSize());
    PrtResult result{std::move(*compressed), transfer.numCoeffs(), std::move(basis), false,
                     engine->raysCast()};
    if (useCache)
        storeCached(*folder, key, result); // a refusal is said by the folder, once

    return result;
}

} // namespace tavik::d3dx
