#pragma once
// The run's meshes: loading X files through the data source in their four shared variants and
// the private one, the teapot, text meshes and the letter cache, vertex editing through the one
// locked vertex pointer, the rest positions of the radial deformation, and skinned meshes
// cached by exact name.

#include "core/services.h"
#include "geometry/mesh_handle.h"
#include "platform/d3dx/text_mesh.h"
#include "render/render_states.h"
#include "storage/named_cache.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tavik::geometry {

enum class MeshLoad { Plain, Editable, WithTangents, WithBinormals };

class MeshSystem {
public:
    // The render states give the camera (text-mesh letter order) and the logged states.
    MeshSystem(core::Services& services, render::RenderStates& renderStates);
    ~MeshSystem();
    MeshSystem(const MeshSystem&) = delete;
    MeshSystem& operator=(const MeshSystem&) = delete;

    // Shared loads; an unreadable name stops the player ("Error loading mesh (%s) - Abort"),
    // unparsable bytes give an empty handle and a log line naming the file and the problem.
    MeshHandle load(const std::string& name, MeshLoad variant);
    // A private instance; it keeps no material count.
    MeshHandle loadUnique(const std::string& name, bool editable);
    MeshHandle createTeapot();
    // Empty handle when no font matches or the text has no outline.
    MeshHandle createText(const std::string& text, const std::string& face, float depth);
    // Cached by the letter's first byte, whatever the face.
    MeshHandle fontLetter(const std::string& letter, const std::string& face);

    // Subsets draw() draws: the file's material count for the shared loaders, else 1.
    uint32_t materialCount(const MeshHandle& mesh) const;
    void draw(const MeshHandle& mesh);

    // Vertex access through the one locked pointer. Reads and writes act only while a buffer
    // locked by lockVertex() is still locked, and only on vertices inside it.
    void lockVertex(const MeshHandle& mesh);
    void releaseVertex(const MeshHandle& mesh, int recomputeNormals);
    bool readVertex(const MeshHandle& mesh, int index, size_t offset, float* out, int count) const;
    bool writeVertex(const MeshHandle& mesh, int index, size_t offset, const float* in, int count);
    // x, y, z of every locked vertex (resizing `out`); false when nothing is locked.
    bool lockedPositions(const MeshHandle& mesh, std::vector<float>& out) const;

    void updateSphereEnvMap(const MeshHandle& mesh, int recomputeNormals);
    void radialDeform(const MeshHandle& mesh, float t, float radius, float amplitude, float weight1,
                      float weight2);
    // x, y, z of every vertex while no mesh has been deformed; false (vector untouched) after.
    bool restFreePositions(const MeshHandle& mesh, std::vector<float>& out);
    const std::vector<float>& restPositions() const { return rest_; }

    // Skinned meshes by exact name; an unreadable name stops the player ("Error loading skinned
    // mesh (%s) - Abort"); a file that gives no model is an empty payload, with a log line.
    SkinnedMeshHandle loadSkinned(const std::string& name);

    core::Services& services() { return services_; }

private:
    MeshHandle loadMesh(const std::string& name, MeshLoad variant, unsigned flags);
    MeshHandle meshFromText(const std::string& text, const std::string& face, float depth);
    void log(const std::string& line);
    void diagnoseMissingSkinTexture(const std::string& mesh, const std::string& texture);
    // Locks mesh's vertices into the locked pointer (for the methods that lock by themselves).
    uint8_t* lockInto(const MeshHandle& mesh);
    // Where `bytes` at `offset` of vertex `index` lie in the locked buffer; null when the
    // buffer is not locked or they fall outside the vertex or the buffer.
    uint8_t* vertexAddress(const MeshHandle& mesh, int index, size_t offset, size_t bytes) const;

    core::Services& services_;
    render::RenderStates& renderStates_;
    // Material counts by mesh; each entry holds a reference so that no other mesh can take the
    // address while the count is kept.
    std::map<tavik::d3dx::Mesh*, uint32_t> materials_;
    uint8_t* locked_ = nullptr;
    size_t lockedBytes_ = 0; // of the buffer the pointer addresses
    bool lockedLive_ = false;
    tavik::d3dx::Mesh* lockedMesh_ = nullptr; // referenced while the pointer addresses it
    std::vector<float> rest_;
    tavik::d3dx::LetterCache<MeshHandle> letters_;
    NamedCache<SkinnedMeshHandle> skinned_;
    std::set<std::string> reportedFaces_;
};

} // namespace tavik::geometry
