/*
 * Builds, caches and draws precomputed radiance-transfer objects. prepare and newInstanceForMesh
 * both go through precompute, which clones the source mesh into a fixed vertex layout and runs the
 * precomputation with a disk cache. It then writes each vertex's cluster offset and weights into
 * that copy and sizes the shader constants. At draw time render refreshes the constants from the
 * object's light scheme, sets transform, technique and material, and draws each subset per pass.
 * Instances and mesh copies live in two name-keyed tables bounded by keep, which share the uses_
 * counter.
 */
#include "effects/prt_system.h"

#include "geometry/mesh_system.h"
#include "platform/d3dx/prt_cache.h"
#include "platform/stop_request.h"
#include "render/light_schemes.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace tavik::effects {

using d3dx::Mesh;
using geometry::MeshHandle;

namespace {

// Byte offsets in kPrtDeclaration of the single cluster-offset float (32) and of the first
// four-float weight element (36).
constexpr unsigned kClusterOffsetByte = 32;
constexpr unsigned kWeightsByte = 36;

constexpr D3DVERTEXELEMENT9 element(WORD offset, BYTE type, BYTE usage, BYTE index) {
    return {0, offset, type, D3DDECLMETHOD_DEFAULT, usage, index};
}

// One stream: 12-byte position and normal, 8-byte texture coordinate, one float, then six
// four-float weight blocks ending at 116 + 16 = 132 bytes, which is kPrtVertexStride.
const D3DVERTEXELEMENT9 kPrtDeclaration[] = {
    element(0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0),
    element(12, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0),
    element(24, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 0),
    element(32, D3DDECLTYPE_FLOAT1, D3DDECLUSAGE_BLENDWEIGHT, 0),
    element(36, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_BLENDWEIGHT, 1),
    element(52, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_BLENDWEIGHT, 2),
    element(68, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_BLENDWEIGHT, 3),
    element(84, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_BLENDWEIGHT, 4),
    element(100, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_BLENDWEIGHT, 5),
    element(116, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_BLENDWEIGHT, 6),
    D3DDECL_END(),
};

// A null table asks only for the entry count; if the call writes nothing, the count stays 0.
DWORD attributeCount(Mesh* mesh) {
    DWORD count = 0;
    mesh->GetAttributeTable(nullptr, &count);
    return count;
}

// A mesh's triangles as plain arrays, copied out of its locked buffers.
struct MeshArrays {
    std::vector<Vector3> positions, normals;
    std::vector<std::uint32_t> indices;

    // Positions from the POSITION element, normals (when wanted) from NORMAL.
    bool read(Mesh* mesh, bool withNormals) {
        // Only stream 0 and usage index 0 are considered; a mesh with no position, or with no
        // normal when normals are wanted, is refused.
        int positionAt = -1, normalAt = -1;
        for (const D3DVERTEXELEMENT9& e : mesh->declaration()) {
            if (e.Stream != 0)
                continue;
            if (e.Usage == D3DDECLUSAGE_POSITION && e.UsageIndex == 0)
                positionAt = e.Offset;
            if (e.Usage == D3DDECLUSAGE_NORMAL && e.UsageIndex == 0)
                normalAt = e.Offset;
        }
        if (positionAt < 0 || (withNormals && normalAt < 0))
            return false;
        const DWORD stride = mesh->GetNumBytesPerVertex();
        const DWORD count = mesh->GetNumVertices();
        void* vertices = nullptr;
        if (FAILED(mesh->LockVertexBuffer(0, &vertices)))
            return false;
        const auto* bytes = static_cast<const std::uint8_t*>(vertices);
        positions.resize(count);
        if (withNormals)
            normals.resize(count);
        for (DWORD i = 0; i < count; ++i) {
            // Each vertex is read at i * stride plus the element offset, so any layout with
            // three-float positions and normals can be read.
            std::memcpy(&positions[i], bytes + i * stride + positionAt, sizeof(Vector3));
            if (withNormals)
                std::memcpy(&normals[i], bytes + i * stride + normalAt, sizeof(Vector3));
        }
        mesh->UnlockVertexBuffer();
        void* indexData = nullptr;
        if (FAILED(mesh->LockIndexBuffer(0, &indexData)))
            return false;
        indices.resize(std::size_t(mesh->GetNumFaces()) * 3);
        // 16-bit index buffers are widened here, so geometry() always hands out 32-bit indices.
        const bool wide = (mesh->GetOptions() & d3dx::D3DXMESH_32BIT) != 0;
        for (std::size_t i = 0; i < indices.size(); ++i)
            indices[i] = wide ? static_cast<const std::uint32_t*>(indexData)[i]
                              : static_cast<const std::uint16_t*>(indexData)[i];
        mesh->UnlockIndexBuffer();
        return true;
    }
    d3dx::PrtGeometry geometry() const {
        d3dx::PrtGeometry g;
        g.positions = positions;
        g.normals = normals;
        g.indices32 = indices;
        return g;
    }
};

Matrix4 deviceTransform(IDirect3DDevice9* device, D3DTRANSFORMSTATETYPE which) {
    Matrix4 m = matrixIdentity();
    D3DMATRIX d{};
    // Identity when there is no device or GetTransform fails.
    if (device && SUCCEEDED(device->GetTransform(which, &d)))
        std::memcpy(m.m, d.m, sizeof m.m);
    return m;
}

} // namespace

PrtSystem::PrtSystem(core::Services& services, PrtPool& pool, geometry::MeshSystem& meshes,
                     render::LightSchemes& lightSchemes)
    : services_(services), pool_(pool), meshes_(meshes), lightSchemes_(lightSchemes) {}

PrtSystem::~PrtSystem() = default;

template <typename Handle>
void PrtSystem::keep(std::map<std::string, Kept<Handle>>& table, const std::string& name,
                     const Handle& handle) {
    // Every insert or overwrite stamps the entry with the next uses_ value; eviction scans
    // linearly for the smallest stamp.
    table[name] = Kept<Handle>{handle, ++uses_};
    // The bound is at least one, so setKeptByName(0) still keeps the newest entry; with 64 kept,
    // the 65th name drops the one asked for longest ago.
    while (table.size() > std::max<std::size_t>(keptByName_, 1)) {
        auto oldest = table.begin();
        for (auto it = table.begin(); it != table.end(); ++it)
            if (it->second.used < oldest->second.used)
                oldest = it;
        table.erase(oldest);
    }
}

void PrtSystem::log(const std::string& line) {
    if (services_.log)
        services_.log->write("prt: " + line + "\n");
}

// Returns the pool's entry for the name, adding a default PRTData the first time, so repeated
// calls share one object.
PRTHandle PrtSystem::createShared(const std::string& name) {
    auto it = pool_.entries.find(name);
    if (it == pool_.entries.end())
        it = pool_.entries.emplace(name, PRTHandle::adopt(new PRTData)).first;
    return it->second;
}

// A new entry gets the scheme at creation; an existing non-empty one has its scheme overwritten,
// and the scheme table gains an empty entry if it lacks the name.
PRTHandle PrtSystem::createSharedWithLighting(const std::string& name, const std::string& scheme) {
    auto it = pool_.entries.find(name);
    if (it == pool_.entries.end()) {
        auto* object = new PRTData;
        object->lightSchemeName = scheme;
        return pool_.entries.emplace(name, PRTHandle::adopt(object)).first->second;
    }
    if (it->second)
        it->second->lightSchemeName = scheme;
    lightSchemes_.try_emplace(scheme);
    return it->second;
}

void PrtSystem::newInstanceForMesh(const PRTHandle& settings, const std::string& first,
                                   const std::string& second, const std::string& third,
                                   const MeshHandle& mesh, const MeshHandle& blocker,
                                   PRTHandle& out) {
    if (!settings)
        return;
    // The cache key is the three names joined with nothing between them.
    const std::string key = first + second + third;
    // A hit refreshes the stamp and returns the kept object without looking at mesh, blocker or
    // settings again.
    if (auto it = instances_.find(key); it != instances_.end()) {
        it->second.used = ++uses_;
        out = it->second.handle;
        return;
    }
    if (!mesh)
        return;
    const PRTData& from = *settings.get();
    auto* object = new PRTData;
    // The third name becomes the new object's light scheme, while precompute itself receives an
    // empty third name.
    object->lightSchemeName = third;
    PRTHandle made = PRTHandle::adopt(object);
    precompute(mesh, first, second, "", from.numRays, from.numBounces, from.order, from.numChannels,
               blocker, *object);
    keep(instances_, key, made);
    out = made;
}

MeshHandle PrtSystem::meshCopy(const MeshHandle& source, const std::string& name) {
    // Copies are cached by name alone, so another source asked for under the same name gets the
    // first copy back.
    if (auto it = copies_.find(name); it != copies_.end()) {
        it->second.used = ++uses_;
        return it->second.handle;
    }
    Mesh* from = source.get();
    if (!from)
        return {};
    Mesh* clone = nullptr;
    // The clone keeps the source's mesh options but takes kPrtDeclaration as its vertex layout.
    if (FAILED(from->CloneMesh(from->GetOptions(), kPrtDeclaration, services_.device, &clone)))
        return {};
    bool hasNormal = false;
    const auto& declaration = from->declaration();
    // Normals are generated on the clone only when no element of the source declaration has NORMAL
    // usage.
    for (std::size_t i = 0; i < declaration.size() && i <= MAXD3DDECLLENGTH; ++i)
        hasNormal = hasNormal || declaration[i].Usage == D3DDECLUSAGE_NORMAL;
    if (!hasNormal)
        d3dx::computeNormals(clone);
    MeshHandle copy = MeshHandle::adopt(clone);
    keep(copies_, name, copy);
    return copy;
}

void PrtSystem::precompute(const MeshHandle& source, const std::string& first,
                           const std::string& second, const std::string& third, int numRays,
                           int numBounces, int order, int numChannels, const MeshHandle& blocker,
                           PRTData& object) {
    // Cleared first so that each early return before the copy exists leaves the object with no
    // computed data.
    object.computed.reset();
    if (!source) {
        log("\"" + first + "\": no mesh to precompute");
        return;
    }
    if (numChannels != 3) {
        // The constants take exactly three channels.
        log("\"" + first + "\": " + std::to_string(numChannels) +
            " channels refused (only 3 are drawn)");
        return;
    }
    auto computed = std::make_shared<PrtComputed>();
    computed->prtMesh = meshCopy(source, first);
    // Attached before the precomputation runs, so a later failure still leaves the copy with empty
    // constants, which render draws without effect setup.
    object.computed = computed;
    Mesh* copy = computed->prtMesh.get();
    if (!copy)
        return;

    MeshArrays mesh, blockerArrays;
    if (!mesh.read(copy, true)) {
        log("\"" + first + "\": the mesh copy cannot be read");
        return;
    }
    d3dx::PrtInput input;
    input.mesh = mesh.geometry();
    if (blocker && blockerArrays.read(blocker.get(), false))
        input.blocker = blockerArrays.geometry();
    // At least one default material, even when the copy has no attribute table.
    input.materials.assign(std::max<DWORD>(1, attributeCount(copy)), d3dx::PrtMaterial{});
    d3dx::PrtSettings& s = input.settings;
    s.numRays = numRays;
    s.numBounces = numBounces;
    s.order = order;
    s.numChannels = numChannels;
    s.refine = object.refine;
    s.refineMaxSubdivisions = object.refineMaxSubdivisions;
    s.adaptiveDirect = object.adaptiveDirect;
    s.adaptiveMaxSubdivisions = object.adaptiveMaxSubdivisions;
    s.minEdgeLength = object.minEdgeLength;
    s.adaptiveThreshold = object.adaptiveThreshold;

    d3dx::PrtCacheOptions cache{d3dx::prtDefaultCacheDirectory(), diskCache_};
    if (diskCache_ && !cache.directory.empty()) {
        // The folder object is kept across calls and rebuilt only when the default directory it
        // should point at has changed.
        if (!cacheFolder_ || cacheFolder_->folder() != cache.directory)
            cacheFolder_ = std::make_unique<d3dx::CacheFolder>(
                cache.directory, "radiance-transfer", d3dx::defaultCacheLimits(),
                [this](const std::string& line) { log(line); });
        cache.folder = cacheFolder_.get();
    }
    std::optional<d3dx::PrtResult> result = d3dx::precomputePrt(
        input, cache, [&](const std::string& line) { log(first + ": " + line); });
    // Without a result the constants stay empty and the copy carries no weights.
    if (!result)
        return;
    const d3dx::PrtCompBuffer& compressed = result->compressed;
    const unsigned numPCA = compressed.numPCA();
    const std::vector<std::uint32_t> ids = compressed.extractClusterIds();
    const DWORD count = copy->GetNumVertices();
    const DWORD stride = copy->GetNumBytesPerVertex();
    // There must be one cluster id per vertex and exactly d3dx::kPrtNumPCA weights per vertex.
    if (ids.size() != count || numPCA != d3dx::kPrtNumPCA) {
        log("\"" + first + "\": the result does not fit the mesh copy");
        return;
    }
    void* vertices = nullptr;
    if (FAILED(copy->LockVertexBuffer(0, &vertices)))
        return;
    auto* bytes = static_cast<std::uint8_t*>(vertices);
    for (DWORD i = 0; i < count; ++i) {
        // The offset indexes the cluster's block of four-float constants. Each cluster takes 4 + 3
        // * numPCA floats, which is numPCA / 4 * 3 + 1 registers. With numPCA 24, cluster 2 starts
        // at 2 * 19 = 38.
        const float offset = static_cast<float>(ids[i] * (numPCA / 4 * 3 + 1));
        std::memcpy(bytes + std::size_t(i) * stride + kClusterOffsetByte, &offset, sizeof offset);
    }
    // Weights fill the bytes from 36 onward of each vertex, after the offsets written above.
    const bool extracted =
        compressed.extractToVertices(vertices, count, stride, kWeightsByte, numPCA);
    copy->UnlockVertexBuffer();
    if (!extracted)
        return;

    object.numCoeffs = result->numCoeffs;
    computed->numClusters = compressed.numClusters();
    computed->numPCA = numPCA;
    computed->clusterBasis = std::move(result->clusterBasis);
    // Sized and zero-filled here; updateLighting writes the real values at draw time.
    computed->constants.assign(std::size_t(computed->numClusters) * (4 + 3 * numPCA), 0.0f);
    // The names and counts actually used are written back, so the object records its inputs;
    // extraInt1 and extraInt2 are reset to 0.
    object.meshFile = first;
    object.blockerFile = second;
    object.auxiliaryFile = third;
    object.numRays = numRays;
    object.numChannels = numChannels;
    object.numBounces = numBounces;
    object.extraInt1 = object.extraInt2 = 0;
}

bool PrtSystem::prepare(PRTData& entry) {
    const MeshHandle mesh = meshes_.load(entry.meshFile, geometry::MeshLoad::Plain);
    if (!mesh)
        return false;
    MeshHandle blocker;
    // A blocker that fails to load fails the entry only when hasBlocker says one is named.
    if (entry.hasBlocker()) {
        blocker = meshes_.load(entry.blockerFile, geometry::MeshLoad::Plain);
        if (!blocker)
            return false;
    }
    precompute(mesh, entry.meshFile, entry.blockerFile, "", entry.numRays, entry.numBounces,
               entry.order, entry.numChannels, blocker, entry);
    // A stop request ends the precomputation early; the load must not go on as if it finished.
    return !platform::stopRequested();
}

bool PrtSystem::updateLighting(PRTData& object) {
    PrtComputed* computed = object.computed.get();
    // Nothing to update until a successful precomputation has sized the constants.
    if (!computed || computed->constants.empty())
        return false;
    std::vector<d3dx::PrtLight> lights;
    const std::vector<d3dx::PrtLight>* scheme = nullptr;
    const auto& table = lightSchemes_;
    // A scheme name missing from the table leaves `scheme` null; otherwise each entry's color,
    // vector and value are copied into a light.
    if (auto it = table.find(object.lightSchemeName); it != table.end()) {
        for (const render::LightSchemeEntry& e : it->second.entries)
            lights.push_back({e.color, e.vector, e.value});
        scheme = &lights;
    }
    // Three channels are passed, the only channel count precompute accepts.
    return d3dx::prtLightingUpdate(scheme, deviceTransform(services_.device, D3DTS_WORLD),
                                   computed->clusterBasis, computed->numClusters, computed->numPCA,
                                   object.numCoeffs, 3, computed->constants.data());
}

void PrtSystem::drawSubsets(const MeshHandle& mesh) {
    const DWORD subsets = attributeCount(mesh.get());
    for (DWORD i = 0; i < subsets; ++i)
        mesh->DrawSubset(i);
}

void PrtSystem::render(PRTData& object, PrtEffectTarget& effect, bool albedo, bool noUpdate) {
    PrtComputed* computed = object.computed.get();
    if (!computed || !computed->prtMesh)
        return;
    // An object whose precomputation failed after the copy was made is drawn plainly, with no
    // effect calls.
    if (computed->constants.empty()) {
        drawSubsets(computed->prtMesh);
        return;
    }
    // Constants reach the effect only when the update succeeds; otherwise the effect keeps what it
    // last received.
    if (!noUpdate && updateLighting(object))
        effect.setFloatArray("aPRTConstants", computed->constants.data(),
                             static_cast<UINT>(computed->constants.size()));
    IDirect3DDevice9* device = services_.device;
    // World times view times projection, each read from the device at draw time.
    const Matrix4 wvp = matrixMultiply(
        matrixMultiply(deviceTransform(device, D3DTS_WORLD), deviceTransform(device, D3DTS_VIEW)),
        deviceTransform(device, D3DTS_PROJECTION));
    D3DMATRIX m{};
    std::memcpy(m.m, wvp.m, sizeof m.m);
    effect.setMatrix("g_mWorldViewProjection", m);
    // noUpdate also skips the technique and material, so whatever the effect already has is used.
    if (!noUpdate) {
        effect.setTechnique(albedo ? "RenderWithPRTColorLights"
                                   : "RenderWithPRTColorLightsNoAlbedo");
        const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
        effect.setVector("MaterialDiffuseColor", white);
    }
    const UINT passes = effect.begin();
    // The copy's subsets are drawn once per pass reported by the target.
    for (UINT p = 0; p < passes; ++p) {
        effect.beginPass(p);
        drawSubsets(computed->prtMesh);
        effect.endPass();
    }
    effect.end();
}

} // namespace tavik::effects
