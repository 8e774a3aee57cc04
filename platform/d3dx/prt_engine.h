#pragma once
// Precomputed radiance transfer for diffuse surfaces, shaped like the platform library's PRT
// engine: an engine built on a mesh (and an optional blocker), transfer buffers it fills with
// per-vertex spherical-harmonic transfer vectors, and a compressed buffer (clustered PCA) that
// yields per-vertex weights and the cluster basis. Inputs are plain arrays; nothing here knows
// the mesh object. A transfer vector T of a vertex is scaled so that the dot product of T with
// the coefficients of a light (sh.h) is the vertex's exit radiance.

#include "platform/d3dx/math3d.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tavik::d3dx {

// Receives one line per clamped setting, skipped input or failure.
using PrtLog = std::function<void(const std::string&)>;

// Work limits: settings beyond them are clamped and logged, never run.
constexpr int kPrtMaxRays = 65536;
constexpr int kPrtMaxBounces = 16;
constexpr std::uint64_t kPrtMaxRaysPerPass = 400'000'000; // vertices x rays of one pass

// Transfer coefficients, one sample per vertex: sample-major, then channel, then coefficient.
class PrtBuffer {
public:
    PrtBuffer() = default;
    PrtBuffer(std::uint32_t numSamples, std::uint32_t numCoeffs, std::uint32_t numChannels);

    std::uint32_t numSamples() const { return numSamples_; }
    std::uint32_t numCoeffs() const { return numCoeffs_; }
    std::uint32_t numChannels() const { return numChannels_; }
    std::uint32_t sampleSize() const { return numCoeffs_ * numChannels_; }
    float* sample(std::uint32_t i) { return data_.data() + std::size_t(i) * sampleSize(); }
    const float* sample(std::uint32_t i) const {
        return data_.data() + std::size_t(i) * sampleSize();
    }
    std::vector<float>& data() { return data_; }
    const std::vector<float>& data() const { return data_; }
    // Adds other element by element; false (nothing added) when the shapes differ.
    bool addBuffer(const PrtBuffer& other);
    bool sameShape(const PrtBuffer& other) const;

private:
    std::uint32_t numSamples_ = 0, numCoeffs_ = 0, numChannels_ = 0;
    std::vector<float> data_;
};

// A surface material. Only the diffuse colour is modelled (as albedo); the subsurface fields
// are accepted and kept so that callers can pass what the platform library takes.
struct PrtMaterial {
    ColorValue diffuse{1.0f, 1.0f, 1.0f, 0.0f};
    bool mirror = false;
    bool subsurface = false;
    float relativeIndexOfRefraction = 1.3f;
    ColorValue absorption{0.003f, 0.003f, 0.046f, 0.0f};
    ColorValue reducedScattering{2.0f, 2.0f, 2.0f, 0.0f};
};

// Triangle geometry: positions, optional normals (computed, area-weighted, when empty), one of
// the two index lists (three per triangle), and an optional subset id per triangle.
struct PrtGeometry {
    std::span<const Vector3> positions;
    std::span<const Vector3> normals;
    std::span<const std::uint16_t> indices16;
    std::span<const std::uint32_t> indices32;
    std::span<const std::uint32_t> attributes;
};

struct PrtSamplingInfo {
    int numRays = 1024;
    bool useSphere = false; // accepted; the hemisphere above the normal is always sampled
    bool useCosine = true;  // accepted; sampling is always cosine-weighted
    bool adaptive = false;  // accepted and ignored
    float adaptiveThreshold = 0.0f;
};

class PrtEngine {
public:
    // Builds the ray-tracing scene of mesh and blocker. Triangles with an index out of range
    // or a non-finite corner are skipped and logged. Null when the ray tracer cannot start or
    // the mesh has no vertices.
    static std::unique_ptr<PrtEngine> create(const PrtGeometry& mesh, const PrtGeometry* blocker,
                                             PrtLog log = {});
    ~PrtEngine();
    PrtEngine(const PrtEngine&) = delete;
    PrtEngine& operator=(const PrtEngine&) = delete;

    std::uint32_t numVerts() const;
    // The normals the engine traces with (the given ones, normalised, or computed).
    const std::vector<Vector3>& normals() const;

    // One material per subset id; albedoFromMaterials off makes the albedo 1 (the draw then
    // multiplies by its own albedo). numChannels must be 1 to 3. Subsurface scattering is not
    // modelled: a material asking for it is lit as a diffuse surface, and that is logged once.
    bool setMeshMaterials(std::span<const PrtMaterial> materials, int numChannels,
                          bool albedoFromMaterials, float lengthScale);
    // Albedo per vertex, overriding the materials.
    bool setPerVertexAlbedo(std::span<const ColorValue> albedo, int numChannels);
    // numRays is clamped to 1..kPrtMaxRays (0 or less takes the default 1024), logged.
    bool setSamplingInfo(const PrtSamplingInfo& info);
    int numRays() const;
    // Accepted and ignored (logged): the vertex order of the mesh copy must stay the file's.
    bool robustMeshRefine(float minEdgeLength, int maxSubdivisions);

    // Direct light with self-shadowing (and the blocker's shadow). out is reshaped to
    // (numVerts, order^2, numChannels). False for an order outside 2 to 6, or when a stop
    // request (platform/stop_request.h) ended the tracing, logged "PRT: stopped".
    bool computeDirectLightingSH(int order, PrtBuffer& out);
    // Runs the plain direct computation (adaptive subdivision is not modelled), logged.
    bool computeDirectLightingSHAdaptive(int order, float adaptiveThreshold, float minEdgeLength,
                                         int maxSubdivisions, PrtBuffer& out);
    // One interreflection bounce: out = light reflected once more from the mesh lit by in; the
    // blocker only shadows. total, if given, receives out added. False as above.
    bool computeBounce(const PrtBuffer& in, PrtBuffer& out, PrtBuffer* total);

    // Rays cast since creation (for throughput measurements).
    std::uint64_t raysCast() const;
    // Worker threads; 0 (the default) uses every core.
    void setThreadCount(unsigned threads);

    struct Impl;

private:
    explicit PrtEngine(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The cosine-weighted, stratified directions the engine traces from vertex `vertex` with
// normal `normal` (unit): a jittered sqrt(n) x sqrt(n) grid, the rest uniformly random, turned
// by a per-vertex random rotation about the normal. Deterministic for a vertex index.
void prtSampleDirections(const Vector3& normal, std::uint32_t vertex, int numRays,
                         std::vector<Vector3>& out);

// Clustered PCA of a transfer buffer. One cluster is supported (more are clamped to one,
// logged); PCA vectors beyond the sample size are zero.
class PrtCompBuffer {
public:
    static std::optional<PrtCompBuffer> create(const PrtBuffer& transfer, int numClusters,
                                               int numPCA, PrtLog log = {});
    // Rebuilds a buffer from extracted data (as a cache stores it); nullopt when sizes clash.
    static std::optional<PrtCompBuffer>
    fromParts(std::uint32_t numSamples, std::uint32_t numCoeffs, std::uint32_t numChannels,
              std::uint32_t numClusters, std::uint32_t numPCA, std::vector<std::uint32_t> ids,
              std::vector<float> weights, std::vector<float> basis);

    std::uint32_t numSamples() const { return numSamples_; }
    std::uint32_t numCoeffs() const { return numCoeffs_; }
    std::uint32_t numChannels() const { return numChannels_; }
    std::uint32_t numClusters() const { return numClusters_; }
    std::uint32_t numPCA() const { return numPCA_; }

    // Scales each PCA vector so that its weights span -1..1; reconstruction is unchanged.
    void normalizeData();
    std::vector<std::uint32_t> extractClusterIds() const { return clusterIds_; }
    // numSamples x numPCA weights, sample-major.
    const std::vector<float>& pcaWeights() const { return weights_; }
    // The first numPCA weights of every sample as floats at byte offset `offset` of each
    // vertex of a vertex array with `stride` bytes per vertex. False when numPCA is too large
    // or the vertex count differs from the sample count.
    bool extractToVertices(void* vertices, std::size_t vertexCount, std::size_t stride,
                           std::size_t offset, std::uint32_t numPCA) const;
    // The basis of one cluster: the mean, then the numPCA vectors, each numChannels runs of
    // numCoeffs floats. out holds (numPCA + 1) * numChannels * numCoeffs floats.
    bool extractBasis(std::uint32_t cluster, float* out) const;
    std::size_t basisSize() const { return std::size_t(numPCA_ + 1) * numChannels_ * numCoeffs_; }
    // The transfer vector that the compressed data gives for a sample.
    void reconstruct(std::uint32_t sample, float* out) const;

private:
    PrtCompBuffer() = default;
    std::uint32_t numSamples_ = 0, numCoeffs_ = 0, numChannels_ = 0, numClusters_ = 1, numPCA_ = 0;
    std::vector<std::uint32_t> clusterIds_;
    std::vector<float> weights_;
    std::vector<float> basis_; // per cluster, as extractBasis lays it out
};

// The shader constant block for one light: per cluster, the mean of channels 0..2 dotted with
// the red, green and blue light, a 0, then numPCA dot products per channel. Light arrays have
// shOrder^2 coefficients (shOrder 1..6, at most the basis's order); out receives
// numClusters * (4 + 3 * numPCA) floats. False when the basis has fewer than 3 channels.
bool prtLightConstants(std::span<const float> clusterBasis, std::uint32_t numClusters,
                       std::uint32_t numPCA, std::uint32_t numCoeffs, std::uint32_t numChannels,
                       unsigned shOrder, const float* red, const float* green, const float* blue,
                       float* out);

// One light of a light scheme as the lighting update reads it: colour (alpha unused), vector
// (the direction towards the light, in world space) and value (the cone radius in radians).
struct PrtLight {
    ColorValue colour;
    Vector3 vector;
    float value;
};

// The lights a draw projects at most; further lights of a scheme are ignored.
constexpr std::size_t kPrtMaxLights = 10;

// The per-draw lighting update: each light's vector is turned into object space by the inverse
// of `world` (keeping its length), evaluated as a cone light at the order that numCoeffs
// implies, the lights are summed and the constant block is written as prtLightConstants does.
// lights == nullptr stands for a missing scheme and gives one white light along +x of radius
// 1.57; an empty scheme gives zero constants. A light whose vector is zero adds nothing. False,
// with `out` untouched, when world is singular or the basis does not fit.
bool prtLightingUpdate(const std::vector<PrtLight>* lights, const Matrix4& world,
                       std::span<const float> clusterBasis, std::uint32_t numClusters,
                       std::uint32_t numPCA, std::uint32_t numCoeffs, std::uint32_t numChannels,
                       float* out);

} // namespace tavik::d3dx
