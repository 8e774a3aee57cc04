/*
 * Loads X-file meshes through the current data source with a handler that may use system memory,
 * recompute normals and clone them into tangent or tangent-and-binormal layouts, and keeps a
 * referenced material count per shared mesh for draw(). Teapot and text meshes are built directly
 * on the device. Vertex editing shares one locked pointer: lockInto() records the pointer, its
 * byte size, the referenced mesh and a live flag, the unlocking methods clear the flag, and
 * vertexAddress() and lockedPositions() act only while it is set. The first radialDeform()
 * captures rest positions that every later one reuses. Skinned meshes are cached by name.
 */
#include "geometry/mesh_system.h"
#include "core/shown_name.h"

#include "storage/contained_folder.h"
#include "storage/zeb_database.h"
#include "textures/texture_factory.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace tavik::geometry {

using d3dx::Mesh;

namespace {

// Byte offsets in the layouts the declarations below give: a float3 position at 0, the normal at
// 12 and the first texture coordinates at 24; updateSphereEnvMap() reads and writes vertices
// assuming this layout.
constexpr size_t kNormalOffset = 12;
constexpr size_t kUvOffset = 24;

// A 44-byte vertex for the tangent variant: position, normal, one float2 texture coordinate and a
// float3 tangent at 32.
const D3DVERTEXELEMENT9 kTangentDecl[] = {
    {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
    {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
    {0, 24, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
    {0, 32, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TANGENT, 0},
    D3DDECL_END()};
// The same layout with a float3 binormal appended at 44, making 56-byte vertices.
const D3DVERTEXELEMENT9 kTangentBinormalDecl[] = {
    {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
    {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
    {0, 24, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
    {0, 32, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TANGENT, 0},
    {0, 44, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_BINORMAL, 0},
    D3DDECL_END()};

// The loader the data source runs on the file's bytes for one request.
class ZebDataHandler_Mesh final : public ZebDataHandler {
public:
    ZebDataHandler_Mesh(IDirect3DDevice9* device, std::string name, core::Log* log,
                        gfx::ResourceBudget* budget)
        : device_(device), name_(std::move(name)), log_(log), budget_(budget) {}

    // Parses the bytes as an X file and hands the resulting mesh out through payload; payload is
    // written only on success, and the error string parameter is left as it is.
    bool load(const uint8_t* bytes, int32_t byteCount, void*& payload, std::string&) override {
        // Lives to the end of load(), so whatever the parse allocates is charged to this mesh's
        // name; when the budget refused, it has already reported, so no second log line is
        // written.
        const gfx::ResourceBudget::Naming naming(budget_, "mesh \"" + name_ + "\"");
        std::vector<XMaterial> materials;
        // Passed by address to the loader; its value after a successful load becomes
        // materialCount.
        DWORD count = 1;
        Mesh* mesh = nullptr;
        std::string problem;
        // A negative byte count is treated as an empty buffer rather than converted to a huge
        // size.
        const size_t size = byteCount > 0 ? static_cast<size_t>(byteCount) : 0;
        // Editable loads pass the system-memory flag and plain loads pass none; a missing device
        // fails before any parsing.
        if (!device_ ||
            FAILED(d3dx::loadMeshFromXInMemory(bytes, size, editable ? d3dx::D3DXMESH_SYSTEMMEM : 0,
                                               device_, &materials, &count, &mesh, &problem)) ||
            !mesh) {
            // No message box, as before; the log says why (the budget has said it already).
            if (log_ && !naming.refused())
                log_->write("mesh " + name_ + ": " + (device_ ? problem : "no device") + "\n");
            return false;
        }
        // Read back by loadMesh() after the data source has run the handler.
        materialCount = count;
        // Normals are recomputed before any clone so the cloned vertices carry them.
        if (computeNormals)
            d3dx::computeNormals(mesh);
        if (addTangents || addBinormals) {
            Mesh* clone = nullptr;
            // The clone goes to the managed pool in the 44- or 56-byte layout; only whether a
            // clone came back decides what follows.
            mesh->CloneMesh(d3dx::D3DXMESH_MANAGED,
                            addBinormals ? kTangentBinormalDecl : kTangentDecl, device_, &clone);
            // If cloning fails the original mesh is kept without tangents; on success the
            // original's reference is released so only the clone survives.
            if (clone) {
                d3dx::computeTangent(clone, 0, 0, 0, 1);
                mesh->Release();
                mesh = clone;
            }
        }
        payload = mesh;
        return true;
    }

    // Set by loadMesh() per variant before the handler is passed to the data source.
    bool editable = false, computeNormals = false, addTangents = false, addBinormals = false;
    uint32_t materialCount = 1;

private:
    using XMaterial = d3dx::XMaterial;
    IDirect3DDevice9* device_;
    std::string name_;
    core::Log* log_;
    gfx::ResourceBudget* budget_;
};

// memcpy reads a position or normal from vertex bytes that need not be aligned for floats.
Vector3 readVec3(const uint8_t* p) {
    Vector3 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
void writeVec3(uint8_t* p, const Vector3& v) {
    std::memcpy(p, &v, sizeof v);
}

} // namespace

MeshSystem::MeshSystem(core::Services& services, render::RenderStates& renderStates)
    : services_(services), renderStates_(renderStates) {}

// Drops the reference each materials_ entry took when first recorded, and the one lockInto() holds
// on the last locked mesh.
MeshSystem::~MeshSystem() {
    for (auto& [mesh, count] : materials_)
        mesh->Release();
    if (lockedMesh_)
        lockedMesh_->Release();
}

void MeshSystem::log(const std::string& line) {
    if (services_.log)
        services_.log->write(line + "\n");
}

// Maps the variant to handler flags: Plain loads non-editable, Editable only editable,
// WithTangents adds the 44-byte tangent layout, and WithBinormals also recomputes normals and uses
// the 56-byte layout; all but Plain load into system memory.
MeshHandle MeshSystem::loadMesh(const std::string& name, MeshLoad variant, unsigned flags) {
    ZebDataHandler_Mesh handler(services_.device, name, services_.log, services_.budget);
    handler.editable = true;
    switch (variant) {
    case MeshLoad::Plain:
        handler.editable = false;
        break;
    case MeshLoad::Editable:
        break;
    case MeshLoad::WithTangents:
        handler.addTangents = true;
        break;
    case MeshLoad::WithBinormals:
        handler.computeNormals = handler.addTangents = handler.addBinormals = true;
        break;
    }
    // Loaded into a local: the caller's slot may be a script's return value, only 4-byte aligned.
    MeshHandle loaded;
    std::string error;
    // Without a data source the error is set to the name, so the fatal path below is taken.
    ZebDatabase* source = currentDataSource();
    if (!source)
        error = name;
    else
        source->loadResource(name, handler, loaded, flags, error);
    // Any error text reported by the source stops the player, naming the mesh as shown.
    if (!error.empty())
        services_.fatal->engineFatal("Error loading mesh (" + core::shownName(name) + ") - Abort");
    // Private loads keep no material count. A shared mesh seen for the first time gets a map entry
    // that holds its own reference; a pointer already in the map only has its count refreshed.
    if (flags != kLoadPrivate && loaded.get()) {
        auto [it, added] = materials_.emplace(loaded.get(), handler.materialCount);
        if (added)
            loaded->AddRef();
        else
            it->second = handler.materialCount;
    }
    return loaded;
}

MeshHandle MeshSystem::load(const std::string& name, MeshLoad variant) {
    return loadMesh(name, variant, 0);
}

MeshHandle MeshSystem::loadUnique(const std::string& name, bool editable) {
    return loadMesh(name, editable ? MeshLoad::Editable : MeshLoad::Plain, kLoadPrivate);
}

MeshHandle MeshSystem::createTeapot() {
    Mesh* teapot = nullptr;
    // No device or a failed creation gives an empty handle.
    if (!services_.device || FAILED(d3dx::createTeapot(services_.device, &teapot)))
        return MeshHandle();
    return MeshHandle::adopt(teapot);
}

// Builds outline geometry for the text, reports the font file a face resolved to once per face
// name, then copies vertices and indices into a new FVF mesh; every failure path gives an empty
// handle.
MeshHandle MeshSystem::meshFromText(const std::string& text, const std::string& face, float depth) {
    d3dx::TextMesh built;
    std::string error;
    if (!services_.device ||
        !d3dx::createTextMesh(text, face, d3dx::kTextMeshDeviation, depth, built, error)) {
        log("text mesh \"" + text + "\" in \"" + face +
            "\": " + (services_.device ? error : "no device"));
        return MeshHandle();
    }
    if (reportedFaces_.insert(face).second)
        log("text mesh: face \"" + face + "\" is " + built.fontFile);
    const DWORD vertices = static_cast<DWORD>(built.vertices.size());
    const DWORD faces = static_cast<DWORD>(built.indices.size() / 3);
    // 16-bit indices reach only vertex 65535: with 70000 vertices the mesh takes the 32-bit flag
    // and the indices are copied as 4-byte values.
    const bool wide = vertices > 0xFFFF;
    Mesh* mesh = nullptr;
    if (FAILED(Mesh::createFVF(faces, vertices, wide ? d3dx::D3DXMESH_32BIT : 0, d3dx::kTextMeshFvf,
                               services_.device, &mesh)))
        return MeshHandle();
    void* data = nullptr;
    if (SUCCEEDED(mesh->LockVertexBuffer(0, &data))) {
        std::memcpy(data, built.vertices.data(), built.vertices.size() * sizeof(built.vertices[0]));
        mesh->UnlockVertexBuffer();
    }
    if (SUCCEEDED(mesh->LockIndexBuffer(0, &data))) {
        if (wide) {
            std::memcpy(data, built.indices.data(), built.indices.size() * 4);
        } else {
            // Otherwise each index is narrowed one by one into the 16-bit buffer.
            auto* out = static_cast<uint16_t*>(data);
            for (size_t i = 0; i < built.indices.size(); ++i)
                out[i] = static_cast<uint16_t>(built.indices[i]);
        }
        mesh->UnlockIndexBuffer();
    }
    return MeshHandle::adopt(mesh);
}

MeshHandle MeshSystem::createText(const std::string& text, const std::string& face, float depth) {
    return meshFromText(text, face, depth);
}

// The cache builds a letter only when its key is absent, passing its own view of the letter to the
// builder; the depth is fixed at 0.1 and the face matters only for that first build.
MeshHandle MeshSystem::fontLetter(const std::string& letter, const std::string& face) {
    return letters_.get(letter, [&](std::string_view shown) {
        return meshFromText(std::string(shown), face, 0.1f);
    });
}

// Meshes not recorded by a shared load, such as private, teapot and text meshes, count as one
// subset.
uint32_t MeshSystem::materialCount(const MeshHandle& mesh) const {
    auto it = materials_.find(mesh.get());
    return it == materials_.end() ? 1 : it->second;
}

void MeshSystem::draw(const MeshHandle& mesh) {
    if (!mesh.get())
        return;
    // Normalisation keeps lighting normals unit length when the world transform scales the mesh.
    if (services_.device)
        services_.device->SetRenderState(D3DRS_NORMALIZENORMALS, TRUE);
    // Draws subsets 0 to count-1: a file with three materials draws subsets 0, 1 and 2.
    const uint32_t subsets = materialCount(mesh);
    for (uint32_t i = 0; i < subsets; ++i)
        mesh->DrawSubset(i);
}

// Locks the whole vertex buffer and records its pointer and size, e.g. 100 vertices of 32 bytes
// give 3200 bytes. A new mesh gains a reference before the previous one loses its own; the same
// mesh locked again keeps its single reference. A failed lock returns null and leaves the recorded
// state as it was.
uint8_t* MeshSystem::lockInto(const MeshHandle& mesh) {
    void* data = nullptr;
    if (FAILED(mesh->LockVertexBuffer(0, &data)) || !data)
        return nullptr;
    locked_ = static_cast<uint8_t*>(data);
    lockedBytes_ = size_t(mesh->GetNumVertices()) * mesh->GetNumBytesPerVertex();
    if (lockedMesh_ != mesh.get()) {
        mesh->AddRef();
        if (lockedMesh_)
            lockedMesh_->Release();
        lockedMesh_ = mesh.get();
    }
    lockedLive_ = true;
    return locked_;
}

void MeshSystem::lockVertex(const MeshHandle& mesh) {
    if (mesh.get())
        lockInto(mesh);
}

// Unlocks the given mesh; the live flag drops only when it is the recorded mesh, whose reference
// stays until another mesh is locked or the system is destroyed. Normals are recomputed only for
// the value 1.
void MeshSystem::releaseVertex(const MeshHandle& mesh, int recomputeNormals) {
    if (!mesh.get())
        return;
    mesh->UnlockVertexBuffer();
    if (lockedMesh_ == mesh.get())
        lockedLive_ = false;
    if (recomputeNormals == 1)
        d3dx::computeNormals(mesh.get());
}

uint8_t* MeshSystem::vertexAddress(const MeshHandle& mesh, int index, size_t offset,
                                   size_t bytes) const {
    if (!mesh.get() || !lockedLive_ || index < 0)
        return nullptr;
    const size_t stride = mesh->GetNumBytesPerVertex();
    const size_t at = size_t(index) * stride + offset;
    // The first test keeps the range inside one vertex, the second inside the locked buffer: with
    // a 32-byte stride, offset 24 and 12 bytes ends at 36 and is refused, while offset 12 of
    // vertex 2 spans bytes 76 to 88.
    if (offset + bytes > stride || at + bytes > lockedBytes_)
        return nullptr;
    return locked_ + at;
}

bool MeshSystem::readVertex(const MeshHandle& mesh, int index, size_t offset, float* out,
                            int count) const {
    const size_t bytes = sizeof(float) * static_cast<size_t>(count);
    const uint8_t* at = vertexAddress(mesh, index, offset, bytes);
    if (at)
        std::memcpy(out, at, bytes);
    // True only when the whole range lay inside the locked buffer; otherwise out is untouched.
    return at != nullptr;
}

bool MeshSystem::writeVertex(const MeshHandle& mesh, int index, size_t offset, const float* in,
                             int count) {
    const size_t bytes = sizeof(float) * static_cast<size_t>(count);
    uint8_t* at = vertexAddress(mesh, index, offset, bytes);
    if (at)
        std::memcpy(at, in, bytes);
    // Same checks as readVertex(); a refused write changes nothing.
    return at != nullptr;
}

bool MeshSystem::lockedPositions(const MeshHandle& mesh, std::vector<float>& out) const {
    if (!mesh.get() || !lockedLive_)
        return false;
    const size_t stride = mesh->GetNumBytesPerVertex();
    // The vertex count is capped by what the locked bytes hold, e.g. 3200 bytes at stride 32 give
    // 100; a zero stride gives none. Only the first 12 bytes, the position, of each vertex are
    // copied.
    const size_t n = stride ? std::min<size_t>(mesh->GetNumVertices(), lockedBytes_ / stride) : 0;
    out.resize(3 * n);
    for (size_t i = 0; i < n; ++i)
        std::memcpy(&out[3 * i], locked_ + i * stride, 12);
    return true;
}

void MeshSystem::updateSphereEnvMap(const MeshHandle& mesh, int recomputeNormals) {
    // Texture coordinates live at byte 24: a smaller vertex has none to write.
    if (!mesh.get() || mesh->GetNumBytesPerVertex() < kUvOffset + 8)
        return;
    uint8_t* data = lockInto(mesh);
    if (!data)
        return;
    // Zero-filled so that without a device the object origin is taken as 0, 0, 0.
    D3DMATRIX world{};
    if (services_.device)
        services_.device->GetTransform(D3DTS_WORLD, &world);
    const Vector3 origin{world._41, world._42, world._43};
    const Vector3 camera = renderStates_.camera().position;
    // One view direction, from the object's origin to the camera, serves every vertex.
    const Vector3 view =
        vec3Normalize({camera.x - origin.x, camera.y - origin.y, camera.z - origin.z});
    const size_t stride = mesh->GetNumBytesPerVertex();
    for (DWORD i = 0; i < mesh->GetNumVertices(); ++i) {
        uint8_t* vertex = data + size_t(i) * stride;
        const Vector3 n = readVec3(vertex + kNormalOffset);
        // Reflects the view direction about the vertex normal: r = v - 2(n·v)n.
        const float d = static_cast<float>(2.0 * vec3Dot(n, view));
        const Vector3 r = vec3Normalize({view.x - d * n.x, view.y - d * n.y, view.z - d * n.z});
        // asin maps each reflection component in -1..1 to about -pi/2..pi/2, so u and v land in
        // 0..1: r.x of 0 gives 0.5 and r.x of 1 gives 1.
        const float uv[2] = {static_cast<float>(std::asin(r.x) / 3.1416 + 0.5),
                             static_cast<float>(std::asin(r.y) / 3.1416 + 0.5)};
        std::memcpy(vertex + kUvOffset, uv, sizeof uv);
    }
    mesh->UnlockVertexBuffer();
    // The buffer is unlocked here, so readVertex() and writeVertex() stop acting until the next
    // lock.
    lockedLive_ = false;
    if (recomputeNormals == 1)
        d3dx::computeNormals(mesh.get());
}

void MeshSystem::radialDeform(const MeshHandle& mesh, float t, float radius, float amplitude,
                              float weight1, float weight2) {
    if (!mesh.get())
        return;
    uint8_t* data = lockInto(mesh);
    if (!data)
        return;
    const size_t stride = mesh->GetNumBytesPerVertex();
    const size_t count = mesh->GetNumVertices();
    // The first deformation captures this mesh's positions as the rest positions; every later
    // call, on any mesh, starts from them.
    if (rest_.empty()) {
        rest_.resize(3 * count);
        for (size_t i = 0; i < count; ++i)
            std::memcpy(&rest_[3 * i], data + i * stride, 12);
    }
    // Two amplitudes shared by every vertex in this call, varying with t and the two weights.
    const double a = 0.4 + 0.2 * (double(t) + 0.5);
    const double b = 0.5 * (double(t) + 0.5) - 0.4;
    const float s1 = static_cast<float>(0.3 * weight1 * std::sin(a));
    const float s2 = static_cast<float>(0.2 * weight1 * std::cos(b) + 0.14 * std::sin(0.2 * t) +
                                        0.2 * weight2 * std::cos(0.3 * t + 4.4));
    // Only vertices that have a rest position move.
    const size_t moved = std::min(count, rest_.size() / 3);
    for (size_t i = 0; i < moved; ++i) {
        const Vector3 p{rest_[3 * i], rest_[3 * i + 1], rest_[3 * i + 2]};
        // Distance from the origin in units of radius; vertices within 0.1 radius of the centre,
        // or giving NaN, stay put.
        const float r = vec3Length(p) / radius;
        if (!(r > 0.1f))
            continue;
        // The displacement grows with the square of that distance: r of 2, radius 1 and amplitude
        // 0.5 give k = 2.
        const double k = double(r) * r * radius * amplitude;
        const float d1 = static_cast<float>(s1 * k), d2 = static_cast<float>(s2 * k);
        const Vector3 dn = vec3Normalize(p);
        // up blends from (0,1,0) toward (0,0,1) as |dn.y| grows; the two offset directions u and w
        // come from it and dn by cross products.
        const float c = std::fabs(dn.y);
        const Vector3 up{0, 1 - c, c};
        const Vector3 tangent = vec3Cross(up, dn);
        const Vector3 u = vec3Normalize(tangent);
        const Vector3 w = vec3Normalize(vec3Cross(tangent, dn));
        uint8_t* vertex = data + i * stride;
        const Vector3 current = readVec3(vertex);
        // x averages the rest and current x before the offset, so it eases toward its target over
        // repeated calls; y and z start from the rest position alone.
        writeVec3(vertex, {(p.x + current.x) * 0.5f + u.x * d1 + w.x * d2,
                           p.y + u.y * d1 + w.y * d2, p.z + u.z * d1 + w.z * d2});
    }
    mesh->UnlockVertexBuffer();
    lockedLive_ = false;
}

// Returns true with the positions only while no deformation has captured rest positions;
// afterwards the mesh is still locked and unlocked but out is untouched.
bool MeshSystem::restFreePositions(const MeshHandle& mesh, std::vector<float>& out) {
    if (!mesh.get() || !lockInto(mesh))
        return false;
    const bool fill = rest_.empty();
    if (fill)
        lockedPositions(mesh, out);
    mesh->UnlockVertexBuffer();
    lockedLive_ = false;
    return fill;
}

// A texture a skinned mesh names is looked for in the working folder only: authors who keep it
// beside the mesh or in the archive see the part untextured and nothing else.
void MeshSystem::diagnoseMissingSkinTexture(const std::string& mesh, const std::string& texture) {
    // Says nothing unless diagnostics are enabled on the log.
    if (!services_.log || !services_.log->diagnostics())
        return;
    std::error_code error;
    // The error_code overload leaves the folder empty instead of throwing; the message then shows
    // the normalised path alone.
    const std::string folder = std::filesystem::current_path(error).string();
    const auto path = storage::ContainedFolder::normalise(texture);
    std::string text = "skinned mesh " + core::shownName(mesh) + ": texture \"" +
                       core::shownName(texture) + "\" is not in the working folder";
    // A texture name that does not normalise gets no "looked for" part.
    if (path)
        text +=
            " (looked for " + core::shownName(folder.empty() ? *path : folder + "/" + *path) + ")";
    text += "; skinned meshes open their textures there only, not from the demo's archive or "
            "beside the mesh, so that part draws untextured";
    // When the mesh name has a folder part, the texture is checked beside it with a silent report,
    // and a hint is added if it exists there.
    const size_t slash = mesh.find_last_of("\\/");
    uint64_t bytes = 0;
    if (slash != std::string::npos &&
        storage::workingFolder().size(mesh.substr(0, slash + 1) + texture, bytes,
                                      storage::kMaxResourceBytes,
                                      [](const std::string&) {}) == storage::Access::ok)
        text += " (there is one beside the mesh: name it \"" +
                core::shownName(mesh.substr(0, slash + 1) + texture) +
                "\" in the file, or copy it to the working folder)";
    // Keyed by the mesh and texture names together.
    services_.log->diagnoseOnce("skin texture\n" + mesh + "\n" + texture, text);
}

SkinnedMeshHandle MeshSystem::loadSkinned(const std::string& name) {
    // Cached handles, empty ones included, are returned as they are, so a name that gave no model
    // is not read again.
    if (skinned_.contains(name))
        return skinned_.fetch(name);
    ZebDataHandler_Raw handler;
    ByteBufferHandle bytes;
    std::string error;
    ZebDatabase* source = currentDataSource();
    if (!source)
        error = name;
    else
        source->loadResource(name, handler, bytes, 0, error);
    if (!error.empty() || !bytes.get())
        services_.fatal->engineFatal("Error loading skinned mesh (" + core::shownName(name) +
                                     ") - Abort");
    // The handler's recorded size applies only if the buffer returned is the one it last produced;
    // otherwise the size is asked of the source by name. A non-positive size is read as empty
    // below.
    const int32_t size =
        handler.lastBuffer == bytes.get() ? handler.lastSize : source->getDataSize(name);

    std::unique_ptr<d3dx::SkinnedMesh> model;
    d3dx::XFile file;
    const d3dx::XReadResult read =
        d3dx::readXFile(bytes.get(), size > 0 ? static_cast<size_t>(size) : 0, file);
    if (!read.ok) {
        log("skinned mesh " + name + ": " + read.error);
    } else if (!services_.device) {
        log("skinned mesh " + name + ": no device");
    } else {
        IDirect3DDevice9* device = services_.device;
        // Texture files are opened from the working directory, not through the data source.
        auto textures = [this, device, &name](const std::string& file) -> IDirect3DBaseTexture9* {
            std::vector<uint8_t> image;
            const auto report = [this](const std::string& line) {
                if (services_.log)
                    services_.log->write(line);
            };
            const storage::Access access =
                storage::workingFolder().read(file, image, storage::kMaxResourceBytes, report);
            if (access == storage::Access::missing)
                diagnoseMissingSkinTexture(name, file);
            if (access != storage::Access::ok)
                return nullptr;
            textures::TextureFileOptions options;
            options.mipLevels = 0;
            options.pool = D3DPOOL_MANAGED;
            options.colorKey = 0;
            options.name = file;
            const gfx::ResourceBudget::Naming naming(services_.budget, "texture \"" + file + "\"");
            return textures::createTextureFromFileInMemory(device, image.data(), image.size(),
                                                           options);
        };
        std::vector<std::string> problems;
        const gfx::ResourceBudget::Naming naming(services_.budget, "skinned mesh \"" + name + "\"");
        // Each problem the builder reports becomes a log line; a null model still reaches the
        // cache below.
        model = d3dx::SkinnedMesh::create(file, device, textures, problems);
        for (const std::string& problem : problems)
            log("skinned mesh " + name + ": " + problem);
        if (model)
            model->setRenderStateSetter([this](D3DRENDERSTATETYPE state, DWORD value) {
                renderStates_.loggedSetRenderState(state, value);
            });
    }
    // The handle takes the model, null when parsing or creation failed, and is cached under the
    // name either way.
    SkinnedMeshHandle handle = SkinnedMeshHandle::adopt(model.release());
    skinned_.store(name, handle);
    return handle;
}

} // namespace tavik::geometry
