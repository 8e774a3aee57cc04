#pragma once
// The whole precomputation of one PRT object (engine, direct light, bounces, compression with
// one cluster and 24 PCA vectors, normalised) and a cache of its results on disk, keyed by the
// geometry bytes and every setting, so that a second start does not trace again.

#include "platform/d3dx/cache_folder.h"
#include "platform/d3dx/prt_engine.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavik::d3dx {

constexpr int kPrtNumClusters = 1;
constexpr int kPrtNumPCA = 24;

struct PrtSettings {
    int numRays = 1024;
    int numBounces = 1; // 1 = direct light only; n > 1 adds n - 1 bounces
    int order = 6;
    int numChannels = 3;
    bool refine = false;
    int refineMaxSubdivisions = 2;
    bool adaptiveDirect = false;
    int adaptiveMaxSubdivisions = 3;
    float minEdgeLength = 0.03f;
    float adaptiveThreshold = 0.00008f;
    bool albedoFromMaterials = true;
    float lengthScale = 25.0f;
};

struct PrtInput {
    PrtGeometry mesh;
    std::optional<PrtGeometry> blocker;
    std::vector<PrtMaterial> materials{PrtMaterial{}}; // by subset id
    PrtSettings settings;
};

struct PrtResult {
    PrtCompBuffer compressed; // normalised
    std::uint32_t numCoeffs = 0;
    std::vector<float> clusterBasis; // every cluster's basis, as extractBasis lays it out
    bool fromCache = false;
    std::uint64_t raysCast = 0; // 0 when read from the cache
};

struct PrtCacheOptions {
    std::filesystem::path directory; // empty: no cache
    bool enabled = true;             // false: neither read nor write
    // The run's capped folder (its quota counts across calls); null: one for this call with
    // the default limits.
    CacheFolder* folder = nullptr;
};

// $XDG_CACHE_HOME/tavik/prt, else $HOME/.cache/tavik/prt; empty when neither is set.
std::filesystem::path prtDefaultCacheDirectory();

// The settings the precomputation really uses: out-of-range values clamped, each clamp logged.
PrtSettings prtEffectiveSettings(const PrtSettings& settings, PrtLog log = {});

// 32 hex digits identifying the geometry bytes, materials and effective settings.
std::string prtCacheKey(const PrtInput& input);

// Precomputes (or reads from the cache) the object's compressed transfer. nullopt when the
// geometry gives nothing to trace or a stop was requested (reported through log).
std::optional<PrtResult> precomputePrt(const PrtInput& input, const PrtCacheOptions& cache,
                                       PrtLog log = {});

} // namespace tavik::d3dx
