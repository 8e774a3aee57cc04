// Compression of transfer vectors, the arrays extracted for the mesh copy and the shader
// constants, and the cache of precomputed results.

#include "prt_scenes.h"

#include "platform/d3dx/prt_cache.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <set>

using namespace tavik::d3dx;
using namespace prt_test;
namespace fs = std::filesystem;

namespace {

// Samples = mean + sum of `rank` random directions with random weights.
PrtBuffer lowRank(std::uint32_t samples, std::uint32_t coeffs, int rank) {
    // The fixed seed gives the same buffer on every run, so the tolerances below are checked
    // against the same numbers each time.
    std::mt19937 rng(7);
    std::normal_distribution<float> normal;
    // Each sample holds `coeffs` values for each of three channels, so 16 coefficients give 48
    // floats, the size of the reconstruction arrays in the first test.
    const std::uint32_t dim = coeffs * 3;
    // Vector 0 is the mean shared by every sample and vectors 1 to `rank` are the directions, so
    // the samples less their mean span at most `rank` dimensions and 24 principal vectors can hold
    // them exactly.
    std::vector<std::vector<float>> basis(std::size_t(rank) + 1, std::vector<float>(dim));
    for (auto& v : basis)
        for (float& x : v)
            x = normal(rng);
    PrtBuffer out(samples, coeffs, 3);
    for (std::uint32_t i = 0; i < samples; ++i) {
        float* s = out.sample(i);
        std::copy(basis[0].begin(), basis[0].end(), s);
        for (int r = 1; r <= rank; ++r) {
            // One weight is drawn for each direction of each sample, from the same generator, so
            // the weights also repeat from run to run.
            const float w = normal(rng);
            for (std::uint32_t d = 0; d < dim; ++d)
                s[d] += w * basis[std::size_t(r)][d];
        }
    }
    return out;
}

// The plane receives the transfer and the cover blocks it; only the ray count is set and every
// other setting keeps its default.
PrtInput plateUnderRoof(const Mesh& plane, const Mesh& cover) {
    PrtInput input;
    input.mesh = plane.geometry();
    input.blocker = cover.geometry();
    input.settings.numRays = 256;
    return input;
}

// mkdtemp fills in the XXXXXX with a unique suffix and creates the directory; the destructor
// passes an error_code so that a failed cleanup does not throw.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "tavik-prt-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

// A folder that does not exist gives an empty list instead of an exception from
// directory_iterator.
std::vector<fs::path> files(const fs::path& dir) {
    std::vector<fs::path> out;
    if (fs::exists(dir))
        for (const auto& e : fs::directory_iterator(dir))
            out.push_back(e.path());
    return out;
}

} // namespace

TEST(PrtCompressionTest, OneClusterOfPrincipalComponentsReconstructsTheTransfer) {
    // Data of rank 10 fits in 24 vectors exactly; the weights normalise to -1..1 without
    // changing what they reconstruct.
    const PrtBuffer data = lowRank(300, 16, 10);
    // One cluster of 24 vectors, so every sample gets cluster id 0 and 24 weights.
    auto comp = PrtCompBuffer::create(data, 1, 24);
    ASSERT_TRUE(comp);
    EXPECT_EQ(comp->numPCA(), 24u);
    EXPECT_EQ(comp->extractClusterIds(), std::vector<std::uint32_t>(300, 0));
    std::vector<float> before(48), after(48);
    comp->reconstruct(17, before.data());
    for (std::uint32_t d = 0; d < 48; ++d)
        EXPECT_NEAR(before[d], data.sample(17)[d], 1e-3f);
    // The checks below expect each used weight column to reach a largest magnitude of exactly 1
    // while the reconstruction stays within 1e-4.
    comp->normalizeData();
    comp->reconstruct(17, after.data());
    for (std::uint32_t d = 0; d < 48; ++d)
        EXPECT_NEAR(after[d], before[d], 1e-4f);
    // Only the first 10 columns are checked: rank-10 data leaves the later columns without
    // variance to scale up to 1.
    for (std::uint32_t j = 0; j < 10; ++j) {
        float largest = 0.0f;
        for (std::uint32_t i = 0; i < 300; ++i)
            largest = std::max(largest, std::fabs(comp->pcaWeights()[i * 24 + j]));
        EXPECT_NEAR(largest, 1.0f, 1e-6f);
    }

    // More vectors than dimensions: the extra ones are zero.
    auto narrow = PrtCompBuffer::create(lowRank(50, 4, 3), 1, 24);
    ASSERT_TRUE(narrow);
    std::vector<float> basis(narrow->basisSize());
    ASSERT_TRUE(narrow->extractBasis(0, basis.data()));
    // With 4 coefficients the dimension is 12; the check skips 13 blocks of 12 floats, one more
    // than the number of dimensions, and expects every later float to be 0.
    for (std::size_t k = 13 * 12; k < basis.size(); ++k)
        EXPECT_EQ(basis[k], 0.0f);
    // There is no cluster 1 when only one cluster was asked for.
    EXPECT_FALSE(narrow->extractBasis(1, basis.data()));
}

TEST(PrtCompressionTest, ShaderConstantsAndWeightsGiveTheTracedExitRadiance) {
    // What the vertex shader computes: constant[c] + sum_j weight_j * constant[4 + c * 24 + j].
    const Mesh plane = floor(), cover = roof(0.5f, 0.3f);
    const PrtInput input = plateUnderRoof(plane, cover);
    auto result = precomputePrt(input, {}, {});
    ASSERT_TRUE(result);
    // 25 vectors (24 plus one more) for each of 3 channels, with 36 coefficients each, the count
    // for order 6 used below.
    ASSERT_EQ(result->clusterBasis.size(), 25u * 3 * 36);

    // The uncompressed transfer, traced the same way.
    auto engine = PrtEngine::create(input.mesh, &*input.blocker);
    engine->setMeshMaterials(input.materials, 3, true, 25.0f);
    // The same 256 rays as the precomputation, so both traces can be compared within a small
    // tolerance.
    engine->setSamplingInfo({256});
    PrtBuffer transfer;
    engine->computeDirectLightingSH(6, transfer);

    float r[36], g[36], b[36];
    shEvalConeLight(6, {0.3f, 1.0f, 0.2f}, 0.4f, 1.0f, 0.6f, 0.2f, r, g, b);
    // The layout is 4 leading floats, one for each channel with the fourth expected to be 0, then
    // 24 weights' constants for each channel.
    float constants[4 + 3 * 24];
    ASSERT_TRUE(prtLightConstants(result->clusterBasis, 1, 24, 36, 3, 6, r, g, b, constants));
    EXPECT_EQ(constants[3], 0.0f);
    const float* light[3] = {r, g, b};
    for (std::uint32_t c = 0; c < 3; ++c) {
        const auto traced = exitRadiance(transfer, light[c], c);
        for (std::uint32_t i = 0; i < transfer.numSamples(); ++i) {
            float shaded = constants[c];
            for (std::uint32_t j = 0; j < 24; ++j)
                shaded += result->compressed.pcaWeights()[i * 24 + j] * constants[4 + c * 24 + j];
            // The 0.02 tolerance absorbs the compression error between the weighted constants and
            // the uncompressed trace.
            EXPECT_NEAR(shaded, traced[i], 0.02f) << "channel " << c << " vertex " << i;
        }
    }
    // Order 7 needs 49 coefficients but the basis holds 36, so the call is refused.
    EXPECT_FALSE(prtLightConstants(result->clusterBasis, 1, 24, 36, 3, 7, r, g, b, constants));
}

TEST(PrtCompressionTest, WeightsAreWrittenIntoTheVertexLayout) {
    auto comp = PrtCompBuffer::create(lowRank(5, 9, 2), 1, 24);
    ASSERT_TRUE(comp);
    // 36 + 24 * 4 = 132, so the weights fill each vertex to its end.
    constexpr std::size_t stride = 132, offset = 36;
    std::vector<unsigned char> vertices(5 * stride, 0xAB);
    ASSERT_TRUE(comp->extractToVertices(vertices.data(), 5, stride, offset, 24));
    for (std::size_t i = 0; i < 5; ++i) {
        const unsigned char* v = vertices.data() + i * stride;
        // Bytes before the offset keep the 0xAB fill, which shows that only the weight slots are
        // written.
        EXPECT_TRUE(std::all_of(v, v + offset, [](unsigned char x) { return x == 0xAB; }));
        float weights[24];
        std::memcpy(weights, v + offset, sizeof weights);
        for (std::size_t j = 0; j < 24; ++j)
            EXPECT_EQ(weights[j], comp->pcaWeights()[i * 24 + j]);
    }
    // Refused in turn: fewer vertices than samples, 100 + 96 bytes past a 132-byte stride, and 25
    // weights from 24 vectors.
    EXPECT_FALSE(comp->extractToVertices(vertices.data(), 4, stride, offset, 24));
    EXPECT_FALSE(comp->extractToVertices(vertices.data(), 5, stride, 100, 24));
    EXPECT_FALSE(comp->extractToVertices(vertices.data(), 5, stride, offset, 25));
}

TEST(PrtCacheTest, ASecondPrecomputationReadsTheCacheUnlessBypassed) {
    TempDir dir;
    const Mesh plane = floor(9), cover = roof(0.5f, 0.3f);
    const PrtInput input = plateUnderRoof(plane, cover);
    const PrtCacheOptions cache{dir.path, true};

    const auto cold = precomputePrt(input, cache);
    ASSERT_TRUE(cold);
    EXPECT_FALSE(cold->fromCache);
    const auto written = files(dir.path);
    ASSERT_EQ(written.size(), 1u);
    // The file is named by the key, so a second run with equal input finds it.
    EXPECT_EQ(written[0].filename().string(), prtCacheKey(input) + ".prt");

    const auto warm = precomputePrt(input, cache);
    ASSERT_TRUE(warm);
    EXPECT_TRUE(warm->fromCache);
    // No rays on a hit shows that the result was read, not traced.
    EXPECT_EQ(warm->raysCast, 0u);
    EXPECT_EQ(warm->numCoeffs, cold->numCoeffs);
    EXPECT_EQ(warm->clusterBasis, cold->clusterBasis);
    EXPECT_EQ(warm->compressed.pcaWeights(), cold->compressed.pcaWeights());
    EXPECT_EQ(warm->compressed.extractClusterIds(), cold->compressed.extractClusterIds());

    const auto bypassed = precomputePrt(input, {dir.path, false});
    EXPECT_FALSE(bypassed->fromCache);
    EXPECT_GT(bypassed->raysCast, 0u);

    // A damaged file is traced again and replaced.
    for (std::size_t at : {std::size_t(100), fs::file_size(written[0]) - 1}) {
        {
            std::fstream f(written[0], std::ios::in | std::ios::out | std::ios::binary);
            f.seekg(std::streamoff(at));
            const char was = char(f.get());
            f.seekp(std::streamoff(at));
            f.put(char(~was));
        }
        EXPECT_FALSE(precomputePrt(input, cache)->fromCache) << at;
        EXPECT_TRUE(precomputePrt(input, cache)->fromCache) << at;
    }
    // A file cut to 64 bytes is also treated as a miss.
    fs::resize_file(written[0], 64);
    EXPECT_FALSE(precomputePrt(input, cache)->fromCache);
}

TEST(PrtCacheTest, TheKeyCoversTheGeometryBytesAndEverySetting) {
    const Mesh plane = floor(5), cover = roof(0.5f, 0.3f);
    const PrtInput base = plateUnderRoof(plane, cover);
    Mesh nudged = plane, rewound = plane;
    // Changing a coordinate by the smallest positive float must still change the key.
    nudged.positions[3].y = std::nextafter(0.0f, 1.0f);
    std::swap(rewound.indices[0], rewound.indices[1]);
    // The same index values held as 16-bit must give a key of their own.
    const std::vector<std::uint16_t> small(plane.indices.begin(), plane.indices.end());

    // Each of the 13 variants differs from the base in one thing; 14 distinct keys show that every
    // one of them reaches the key.
    std::vector<PrtInput> variants(13, base);
    variants[0].mesh = nudged.geometry();
    variants[1].mesh = rewound.geometry();
    variants[2].mesh = plane.geometry(false);
    variants[3].mesh.indices32 = {};
    variants[3].mesh.indices16 = small;
    variants[4].blocker.reset();
    variants[5].settings.numRays = 257;
    variants[6].settings.numBounces = 2;
    variants[7].settings.order = 5;
    variants[8].materials[0].diffuse.g = 0.5f;
    variants[9].settings.albedoFromMaterials = false;
    variants[10].settings.refine = true;
    variants[11].settings.adaptiveThreshold = 0.001f;
    variants[12].materials.push_back(PrtMaterial{});
    std::set<std::string> keys{prtCacheKey(base)};
    for (const PrtInput& v : variants)
        keys.insert(prtCacheKey(v));
    EXPECT_EQ(keys.size(), variants.size() + 1);

    // Settings that clamp to the same values trace the same rays and share a file.
    PrtInput same = base, clamped = base;
    // Both ray counts are outside the accepted range and clamp to equal values, so they trace the
    // same rays.
    same.settings.numRays = 1024;
    clamped.settings.numRays = 0;
    EXPECT_EQ(prtCacheKey(same), prtCacheKey(clamped));
    EXPECT_EQ(prtCacheKey(base).size(), 32u);
}

TEST(PrtCacheTest, TheCacheLivesInTheUsersCacheDirectory) {
    const char* savedXdg = std::getenv("XDG_CACHE_HOME");
    const char* savedHome = std::getenv("HOME");
    // The values are copied because setenv may invalidate the pointers getenv returned.
    const std::string xdg = savedXdg ? savedXdg : "", home = savedHome ? savedHome : "";
    setenv("HOME", "/home/someone", 1);
    setenv("XDG_CACHE_HOME", "/var/cache/me", 1);
    EXPECT_EQ(prtDefaultCacheDirectory(), fs::path("/var/cache/me/tavik/prt"));
    setenv("XDG_CACHE_HOME", "relative", 1); // not absolute: ignored
    EXPECT_EQ(prtDefaultCacheDirectory(), fs::path("/home/someone/.cache/tavik/prt"));
    unsetenv("XDG_CACHE_HOME");
    unsetenv("HOME");
    // Without HOME or an absolute XDG_CACHE_HOME there is no cache directory, shown as an empty
    // path.
    EXPECT_EQ(prtDefaultCacheDirectory(), fs::path());
    // Restored so later tests see the caller's environment.
    savedXdg ? setenv("XDG_CACHE_HOME", xdg.c_str(), 1) : unsetenv("XDG_CACHE_HOME");
    savedHome ? setenv("HOME", home.c_str(), 1) : unsetenv("HOME");
}

TEST(PrtCompressionTest, TheLightingUpdateProjectsSchemeLightsInObjectSpace) {
    // 9 coefficients is order 3; the sine fill gives a basis with no zeros and no repeats.
    std::vector<float> basis(25 * 3 * 9);
    for (std::size_t i = 0; i < basis.size(); ++i)
        basis[i] = std::sin(0.37f * float(i));
    auto update = [&](const std::vector<PrtLight>* lights, const Matrix4& world) {
        // 76 = 4 + 3 * 24; the -7 fill shows which slots the update writes.
        std::vector<float> out(76, -7.0f);
        EXPECT_TRUE(prtLightingUpdate(lights, world, basis, 1, 24, 9, 3, out.data()));
        return out;
    };
    auto single = [&](Vector3 dir, float radius, ColorValue colour) {
        float r[9], g[9], b[9];
        shEvalConeLight(3, dir, radius, colour.r, colour.g, colour.b, r, g, b);
        std::vector<float> out(76);
        prtLightConstants(basis, 1, 24, 9, 3, 3, r, g, b, out.data());
        return out;
    };
    auto near = [](const std::vector<float>& a, const std::vector<float>& b) {
        for (std::size_t i = 0; i < a.size(); ++i)
            EXPECT_NEAR(a[i], b[i], 1e-4f) << i;
    };
    const ColorValue warm{1.0f, 0.5f, 0.25f, 0.0f};
    const Matrix4 identity = matrixIdentity();

    // The object turned a quarter about z: world +y is its own +x. The vector's length and the
    // light's alpha play no part.
    const std::vector<PrtLight> fromAbove{{warm, {0, 3, 0}, 0.4f}};
    // A quarter turn about z carries object +x to world +y, so a light along world +y is along the
    // object's +x.
    near(update(&fromAbove, matrixRotationZ(std::numbers::pi_v<float> / 2)),
         single({1, 0, 0}, 0.4f, warm));

    // A missing scheme is one white light along +x; an empty one is darkness.
    near(update(nullptr, identity), single({1, 0, 0}, 1.57f, {1, 1, 1, 0}));
    const std::vector<PrtLight> none;
    near(update(&none, identity), std::vector<float>(76, 0.0f));

    // Lights add up; a zero vector adds nothing; lights past the tenth are ignored.
    std::vector<PrtLight> many(kPrtMaxLights, {warm, {0, 0, 1}, 0.2f});
    many[3].vector = {0, 0, 0};
    many.push_back({{50, 50, 50, 0}, {1, 0, 0}, 0.2f});
    const auto expected = single({0, 0, 1}, 0.2f, {9 * warm.r, 9 * warm.g, 9 * warm.b, 0});
    near(update(&many, identity), expected);

    // A singular world or a basis of another size leaves the constants alone.
    std::vector<float> untouched(76, -7.0f);
    // Zero scale on x makes the world matrix singular, so the lights cannot be taken into object
    // space.
    EXPECT_FALSE(prtLightingUpdate(&fromAbove, matrixScaling(0, 1, 1), basis, 1, 24, 9, 3,
                                   untouched.data()));
    // A basis sized for 9 coefficients does not match a claimed 36.
    EXPECT_FALSE(prtLightingUpdate(&fromAbove, identity, basis, 1, 24, 36, 3, untouched.data()));
    EXPECT_EQ(untouched, std::vector<float>(76, -7.0f));
}
