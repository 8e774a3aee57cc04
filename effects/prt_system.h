#pragma once
// The run's radiance-transfer objects: the pool entries scripts reach by name, the instances made
// for a mesh and cached by their names, the mesh copies that carry each object's per-vertex
// weights, the precomputation, and the per-draw lighting from a light scheme.

#include "core/services.h"
#include "effects/prt_pool.h"
#include "geometry/mesh_handle.h"
#include "platform/gfx/d3d9.h"
#include "render/light_schemes.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tavik::geometry {
class MeshSystem;
}
namespace tavik::d3dx {
class CacheFolder;
}

// What the precomputation adds to a PRTData (kept through its `computed` member).
struct PrtComputed {
    tavik::geometry::MeshHandle prtMesh; // the copy that carries the weights and is drawn
    std::vector<float> clusterBasis;
    std::vector<float> constants; // the object counts as precomputed while this is not empty
    unsigned numClusters = 0, numPCA = 0;
};

namespace tavik::effects {

// Stride of the mesh copy: position, normal, texture coordinate, cluster offset, 24 weights.
constexpr unsigned kPrtVertexStride = 132;
constexpr unsigned kPrtConstantCount = 4 + 3 * 24;

// What a draw needs of an effect; the effect subsystem's effect is adapted to it.
class PrtEffectTarget {
public:
    virtual ~PrtEffectTarget() = default;
    virtual void setMatrix(const char* name, const D3DMATRIX& m) = 0;
    virtual void setTechnique(const char* name) = 0;
    virtual void setVector(const char* name, const float v[4]) = 0;
    virtual void setFloatArray(const char* name, const float* v, UINT count) = 0;
    // Binds the conventional transforms and begins with flags 0; the pass count.
    virtual UINT begin() = 0;
    virtual void beginPass(UINT pass) = 0;
    virtual void endPass() = 0;
    virtual void end() = 0;
};

class PrtSystem {
public:
    // The light schemes are the description's (the run's render states hold them).
    PrtSystem(core::Services& services, PrtPool& pool, geometry::MeshSystem& meshes,
              render::LightSchemes& lightSchemes);
    PrtSystem(const PrtSystem&) = delete;
    PrtSystem& operator=(const PrtSystem&) = delete;
    ~PrtSystem();

    // Instances and mesh copies kept by name (each table); past it the least recently asked
    // for is let go (a script that holds it keeps it alive).
    static constexpr std::size_t kDefaultKeptByName = 64;
    void setKeptByName(std::size_t count) { keptByName_ = count; }
    std::size_t keptInstances() const { return instances_.size(); }
    std::size_t keptCopies() const { return copies_.size(); }

    PRTHandle createShared(const std::string& name);
    PRTHandle createSharedWithLighting(const std::string& name, const std::string& scheme);
    // A precomputed object for a mesh with `settings`' ray count, bounces, order and channels,
    // cached by the three names; `out` is left alone for empty settings or an empty mesh.
    void newInstanceForMesh(const PRTHandle& settings, const std::string& first,
                            const std::string& second, const std::string& third,
                            const geometry::MeshHandle& mesh, const geometry::MeshHandle& blocker,
                            PRTHandle& out);

    // Fills `object` from the source mesh (and blocker). Failures leave it without constants,
    // logged.
    void precompute(const geometry::MeshHandle& source, const std::string& first,
                    const std::string& second, const std::string& third, int numRays,
                    int numBounces, int order, int numChannels, const geometry::MeshHandle& blocker,
                    PRTData& object);
    // A pool entry at demo start: loads its meshes and precomputes it; false when the mesh
    // cannot be loaded or a stop request ended the precomputation.
    bool prepare(PRTData& entry);

    // The shader constants from the object's light scheme under the device's world transform;
    // false (constants untouched) when the lights cannot be projected.
    bool updateLighting(PRTData& object);
    // The three render methods: (albedo, noUpdate) = (off, off), (on, off), (off, on).
    void render(PRTData& object, PrtEffectTarget& effect, bool albedo, bool noUpdate);

    // The copy of `source` in the radiance-transfer layout, cached by name.
    geometry::MeshHandle meshCopy(const geometry::MeshHandle& source, const std::string& name);

    // Off: results are neither read from nor written to the disk cache.
    void setDiskCache(bool enabled) { diskCache_ = enabled; }

private:
    template <typename Handle> struct Kept {
        Handle handle;
        std::uint64_t used = 0;
    };
    template <typename Handle>
    void keep(std::map<std::string, Kept<Handle>>& table, const std::string& name,
              const Handle& handle);

    void log(const std::string& line);
    void drawSubsets(const geometry::MeshHandle& mesh);

    core::Services& services_;
    PrtPool& pool_;
    geometry::MeshSystem& meshes_;
    render::LightSchemes& lightSchemes_;
    std::map<std::string, Kept<PRTHandle>> instances_;
    std::map<std::string, Kept<geometry::MeshHandle>> copies_;
    std::size_t keptByName_ = kDefaultKeptByName;
    std::uint64_t uses_ = 0;
    bool diskCache_ = true;
    // The run's folder of results, made on first use: its quota counts the whole run.
    std::unique_ptr<d3dx::CacheFolder> cacheFolder_;
};

} // namespace tavik::effects
