#pragma once
// The mesh object of the utility library: an indexed triangle mesh in device vertex and index
// buffers, with one attribute (material number) per face and the generators and helpers that
// demos call (normals, tangents, teapot, box, loading X files).

#include <cstddef>
#include <string>
#include <vector>

#include "platform/d3dx/xfile.h"
#include "platform/gfx/d3d9.h"

namespace tavik::d3dx {

// Mesh option bits, numbered as the utility library numbers them.
constexpr DWORD D3DXMESH_32BIT = 0x001;
constexpr DWORD D3DXMESH_VB_SYSTEMMEM = 0x010;
constexpr DWORD D3DXMESH_VB_MANAGED = 0x020;
constexpr DWORD D3DXMESH_IB_SYSTEMMEM = 0x100;
constexpr DWORD D3DXMESH_IB_MANAGED = 0x200;
constexpr DWORD D3DXMESH_SYSTEMMEM = 0x110;
constexpr DWORD D3DXMESH_MANAGED = 0x220;
constexpr DWORD D3DXMESHOPT_ATTRSORT = 0x02000000;
constexpr DWORD D3DXMESHOPT_VERTEXCACHE = 0x04000000;

struct D3DXATTRIBUTERANGE {
    DWORD AttribId;
    DWORD FaceStart;
    DWORD FaceCount;
    DWORD VertexStart;
    DWORD VertexCount;
};

class Mesh final : public IUnknownLike {
public:
    // A mesh with room for the faces and vertices, laid out by the declaration (ended by
    // D3DDECL_END) or the FVF code. 16-bit indices unless `options` has D3DXMESH_32BIT;
    // D3DERR_INVALIDCALL for more than 65,535 vertices with 16-bit indices.
    static HRESULT create(DWORD faces, DWORD vertices, DWORD options,
                          const D3DVERTEXELEMENT9* declaration, IDirect3DDevice9* device,
                          Mesh** out);
    static HRESULT createFVF(DWORD faces, DWORD vertices, DWORD options, DWORD fvf,
                             IDirect3DDevice9* device, Mesh** out);

    ULONG AddRef() override;
    ULONG Release() override;

    // Draws the faces whose attribute is `attribId` (nothing when there are none).
    HRESULT DrawSubset(DWORD attribId);

    DWORD GetNumFaces() const { return faces_; }
    DWORD GetNumVertices() const { return vertices_; }
    DWORD GetNumBytesPerVertex() const { return stride_; }
    DWORD GetOptions() const { return options_; }
    // 0 when the declaration has no FVF equivalent.
    DWORD GetFVF() const { return fvf_; }
    // Copies the elements and the end marker (MAXD3DDECLLENGTH + 1 entries at most).
    HRESULT GetDeclaration(D3DVERTEXELEMENT9* elements) const;
    const std::vector<D3DVERTEXELEMENT9>& declaration() const { return decl_; }
    HRESULT GetDevice(IDirect3DDevice9** device);
    HRESULT GetVertexBuffer(IDirect3DVertexBuffer9** buffer);
    HRESULT GetIndexBuffer(IDirect3DIndexBuffer9** buffer);

    HRESULT LockVertexBuffer(DWORD flags, void** data);
    HRESULT UnlockVertexBuffer();
    HRESULT LockIndexBuffer(DWORD flags, void** data);
    HRESULT UnlockIndexBuffer();
    // Unlocking the attributes rebuilds the attribute table from runs of equal attributes.
    HRESULT LockAttributeBuffer(DWORD flags, DWORD** data);
    HRESULT UnlockAttributeBuffer();
    // With null `table`, `size` receives the number of entries.
    HRESULT GetAttributeTable(D3DXATTRIBUTERANGE* table, DWORD* size) const;

    // Reorders the faces so that each attribute's faces are contiguous (stable: faces keep
    // their order within an attribute); vertices keep theirs. Other flags are accepted and
    // change nothing.
    HRESULT OptimizeInplace(DWORD flags);

    // A copy in another vertex layout: elements present in both (by usage and usage index)
    // are converted, new ones are zero.
    HRESULT CloneMesh(DWORD options, const D3DVERTEXELEMENT9* declaration, IDirect3DDevice9* device,
                      Mesh** out);
    HRESULT CloneMeshFVF(DWORD options, DWORD fvf, IDirect3DDevice9* device, Mesh** out);

private:
    Mesh() = default;
    ~Mesh() override;
    void rebuildAttributeTable();
    DWORD indexAt(const void* indices, size_t i) const;

    ULONG refs_ = 1;
    IDirect3DDevice9* device_ = nullptr;
    IDirect3DVertexBuffer9* vb_ = nullptr;
    IDirect3DIndexBuffer9* ib_ = nullptr;
    IDirect3DVertexDeclaration9* declObject_ = nullptr;
    std::vector<D3DVERTEXELEMENT9> decl_; // without the end marker
    std::vector<DWORD> attributes_;
    std::vector<D3DXATTRIBUTERANGE> table_;
    DWORD faces_ = 0, vertices_ = 0, options_ = 0, fvf_ = 0, stride_ = 0;
};

// The FVF code of a declaration, or 0 when it has none.
DWORD fvfFromDeclaration(const D3DVERTEXELEMENT9* elements);

// Vertex normals: each face's normal, weighted by the face's angle at the corner, summed over
// the faces that share the vertex by index, then normalised. Needs a NORMAL element.
HRESULT computeNormals(Mesh* mesh);

// Tangents (and binormals when `binormalIndex` names a BINORMAL element and the layout has
// it) from the positions, normals and the texture coordinates of `texStage`, per vertex
// orthogonalised against the normal. `wrap` is accepted for the caller's sake.
HRESULT computeTangent(Mesh* mesh, DWORD texStage, DWORD tangentIndex, DWORD binormalIndex,
                       DWORD wrap);

// Positions and normals (FVF XYZ | NORMAL): a box centred on the origin with 24 vertices and
// 12 faces, and the teapot tessellated from Newell's patches (see docs/x-files.md).
HRESULT createBox(IDirect3DDevice9* device, float width, float height, float depth, Mesh** out);
HRESULT createTeapot(IDirect3DDevice9* device, Mesh** out);

// Builds one mesh from every mesh of a parsed file, in file order, each placed by the combined
// transform of the frames holding it. `materials` receives one entry per subset.
// `sourceVertices`, when given, receives for each vertex of the result the file vertex it
// comes from (numbered across the file's meshes in order).
HRESULT meshFromXFile(const XFile& file, DWORD options, IDirect3DDevice9* device,
                      std::vector<XMaterial>* materials, Mesh** out, std::string* error,
                      std::vector<uint32_t>* sourceVertices = nullptr);

// Parses and builds; `materialCount` receives the number of subsets. `error` names the first
// problem when no mesh results.
HRESULT loadMeshFromXInMemory(const void* data, size_t size, DWORD options,
                              IDirect3DDevice9* device, std::vector<XMaterial>* materials,
                              DWORD* materialCount, Mesh** out, std::string* error);

} // namespace tavik::d3dx
