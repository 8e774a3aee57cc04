/*
 * Implements a triangle-list mesh object over a device vertex buffer, an index buffer and a
 * CPU-side per-face attribute array. An attribute table of contiguous face ranges is rebuilt from
 * the attributes whenever they change. create validates a single-stream declaration and derives an
 * FVF code when one exists. DrawSubset binds either that FVF or a lazily made declaration before
 * drawing each range of an attribute. Cloning, normal and tangent generation, a box builder and an
 * X-file loader sit on top. The loader walks the frame tree and merges every mesh into one
 * world-space mesh, giving each source mesh its own slice of material ids.
 */
#include "platform/d3dx/mesh.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <unordered_map>

#include "platform/gfx/device_base.h"

namespace tavik::d3dx {
namespace {

using gfx::declTypeSize;
using gfx::elementsFromFvf;

// SYSTEMMEM takes precedence over MANAGED, and if neither bit is set the pool is DEFAULT.
D3DPOOL vertexPool(DWORD options) {
    return (options & D3DXMESH_VB_SYSTEMMEM) ? D3DPOOL_SYSTEMMEM
           : (options & D3DXMESH_VB_MANAGED) ? D3DPOOL_MANAGED
                                             : D3DPOOL_DEFAULT;
}
D3DPOOL indexPool(DWORD options) {
    return (options & D3DXMESH_IB_SYSTEMMEM) ? D3DPOOL_SYSTEMMEM
           : (options & D3DXMESH_IB_MANAGED) ? D3DPOOL_MANAGED
                                             : D3DPOOL_DEFAULT;
}

// Returns the first element whose usage and usage index both match. The pointer points into decl
// and is valid only while that vector is left unchanged.
const D3DVERTEXELEMENT9* findElement(const std::vector<D3DVERTEXELEMENT9>& decl, BYTE usage,
                                     BYTE index) {
    for (const auto& e : decl) {
        if (e.Usage == usage && e.UsageIndex == index) {
            return &e;
        }
    }
    return nullptr;
}

// Any element read as four floats (colours as 0..1 in r, g, b, a order).
void readElement(const uint8_t* p, BYTE type, float out[4]) {
    // Missing components default to (0, 0, 0, 1), and a type not listed below returns them
    // unchanged.
    out[0] = out[1] = out[2] = 0;
    out[3] = 1;
    switch (type) {
    case D3DDECLTYPE_FLOAT1:
    case D3DDECLTYPE_FLOAT2:
    case D3DDECLTYPE_FLOAT3:
    case D3DDECLTYPE_FLOAT4:
        // FLOAT1 through FLOAT4 are consecutive type codes, so FLOAT3 copies 3 floats, 12 bytes.
        std::memcpy(out, p, (type - D3DDECLTYPE_FLOAT1 + 1) * 4);
        return;
    case D3DDECLTYPE_D3DCOLOR: {
        uint32_t c;
        std::memcpy(&c, p, 4);
        // A D3DCOLOR word is ARGB: red sits in bits 16-23 and alpha in the top byte.
        out[0] = static_cast<float>((c >> 16) & 255) / 255.0f;
        out[1] = static_cast<float>((c >> 8) & 255) / 255.0f;
        out[2] = static_cast<float>(c & 255) / 255.0f;
        out[3] = static_cast<float>(c >> 24) / 255.0f;
        return;
    }
    case D3DDECLTYPE_UBYTE4:
        for (int i = 0; i < 4; ++i) {
            out[i] = p[i];
        }
        return;
    default:
        return;
    }
}

void writeElement(uint8_t* p, BYTE type, const float in[4]) {
    switch (type) {
    case D3DDECLTYPE_FLOAT1:
    case D3DDECLTYPE_FLOAT2:
    case D3DDECLTYPE_FLOAT3:
    case D3DDECLTYPE_FLOAT4:
        // Only the components the type holds are written; the rest of in is ignored.
        std::memcpy(p, in, (type - D3DDECLTYPE_FLOAT1 + 1) * 4);
        return;
    case D3DDECLTYPE_D3DCOLOR: {
        // NaN (a file may hold 1.#QNAN) passes through clamp; it must not reach the cast.
        auto byte = [](float f) {
            // Values are rounded to the nearest step: 0.5 gives 0.5 * 255 + 0.5 = 128. Anything
            // above 1 gives 255, and zero, negatives and NaN give 0.
            return f > 0 ? static_cast<uint32_t>(std::min(f, 1.0f) * 255.0f + 0.5f) : 0u;
        };
        const uint32_t c = byte(in[3]) << 24 | byte(in[0]) << 16 | byte(in[1]) << 8 | byte(in[2]);
        std::memcpy(p, &c, 4);
        return;
    }
    case D3DDECLTYPE_UBYTE4:
        for (int i = 0; i < 4; ++i) {
            // Values are truncated rather than rounded, so 3.7 becomes 3; values are capped at 255
            // and negatives become 0.
            p[i] = in[i] > 0 ? static_cast<uint8_t>(std::min(in[i], 255.0f)) : 0;
        }
        return;
    default:
        // A type with no conversion is zero-filled over its declared size.
        std::memset(p, 0, declTypeSize(type));
        return;
    }
}

Vector3 sub(const Vector3& a, const Vector3& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Vector3 add(const Vector3& a, const Vector3& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
Vector3 scale(const Vector3& a, float s) {
    return {a.x * s, a.y * s, a.z * s};
}

// Locks a mesh's buffers for the helpers and unlocks them when done.
struct MeshAccess {
    // The vertex buffer is locked writable and the index buffer read-only. ok is true only when
    // both locks are held. The accessors do no range checks, so callers must check vertex indices
    // against the vertex count first.
    Mesh* mesh;
    uint8_t* vertices = nullptr;
    void* indices = nullptr;
    bool ok = false;
    explicit MeshAccess(Mesh* m) : mesh(m) {
        void* v = nullptr;
        if (FAILED(m->LockVertexBuffer(0, &v))) {
            return;
        }
        if (FAILED(m->LockIndexBuffer(D3DLOCK_READONLY, &indices))) {
            // If the second lock fails, the first is released here, because the destructor unlocks
            // only when ok is set.
            m->UnlockVertexBuffer();
            return;
        }
        vertices = static_cast<uint8_t*>(v);
        ok = true;
    }
    ~MeshAccess() {
        if (ok) {
            mesh->UnlockIndexBuffer();
            mesh->UnlockVertexBuffer();
        }
    }
    // The index width follows the mesh's D3DXMESH_32BIT option.
    DWORD index(size_t i) const {
        if (mesh->GetOptions() & D3DXMESH_32BIT) {
            return static_cast<const uint32_t*>(indices)[i];
        }
        return static_cast<const uint16_t*>(indices)[i];
    }
    Vector3 vec3(DWORD v, WORD offset) const {
        Vector3 r;
        std::memcpy(&r, vertices + static_cast<size_t>(v) * mesh->GetNumBytesPerVertex() + offset,
                    12);
        return r;
    }
    void setVec3(DWORD v, WORD offset, const Vector3& r) {
        std::memcpy(vertices + static_cast<size_t>(v) * mesh->GetNumBytesPerVertex() + offset, &r,
                    12);
    }
};

} // namespace

// Returns the FVF code equivalent to a declaration, or 0 when no FVF produces exactly the same
// layout.
DWORD fvfFromDeclaration(const D3DVERTEXELEMENT9* elements) {
    std::vector<D3DVERTEXELEMENT9> decl;
    for (const D3DVERTEXELEMENT9* e = elements; e->Stream != 0xFF; ++e) {
        // Once more than MAXD3DDECLLENGTH elements have been gathered, the walk gives up and
        // returns 0.
        if (decl.size() > MAXD3DDECLLENGTH) {
            return 0;
        }
        decl.push_back(*e);
    }
    DWORD fvf = 0;
    DWORD texCount = 0;
    DWORD betas = 0;
    bool position = false;
    for (const auto& e : decl) {
        switch (e.Usage) {
        case D3DDECLUSAGE_POSITION:
            position = true;
            break;
        case D3DDECLUSAGE_BLENDWEIGHT:
            // Blend weights add one beta per float, so FLOAT3 adds 3; types past FLOAT4 add none.
            betas += e.Type <= D3DDECLTYPE_FLOAT4 ? e.Type - D3DDECLTYPE_FLOAT1 + 1u : 0u;
            break;
        case D3DDECLUSAGE_BLENDINDICES:
            betas += 1;
            // Blend indices occupy one more beta, and their type selects the last-beta flag.
            fvf |=
                e.Type == D3DDECLTYPE_D3DCOLOR ? D3DFVF_LASTBETA_D3DCOLOR : D3DFVF_LASTBETA_UBYTE4;
            break;
        case D3DDECLUSAGE_POSITIONT:
            fvf |= D3DFVF_XYZRHW;
            break;
        case D3DDECLUSAGE_NORMAL:
            fvf |= D3DFVF_NORMAL;
            break;
        case D3DDECLUSAGE_PSIZE:
            fvf |= D3DFVF_PSIZE;
            break;
        case D3DDECLUSAGE_COLOR:
            // Colour index 0 is the diffuse colour; every other index is treated as specular.
            fvf |= e.UsageIndex == 0 ? D3DFVF_DIFFUSE : D3DFVF_SPECULAR;
            break;
        case D3DDECLUSAGE_TEXCOORD:
            // The texture count is the highest texture index plus one. FLOAT2 is the default
            // coordinate size and sets no size bits.
            texCount = std::max<DWORD>(texCount, e.UsageIndex + 1u);
            if (e.Type == D3DDECLTYPE_FLOAT1) {
                fvf |= D3DFVF_TEXCOORDSIZE1(e.UsageIndex);
            } else if (e.Type == D3DDECLTYPE_FLOAT3) {
                fvf |= D3DFVF_TEXCOORDSIZE3(e.UsageIndex);
            } else if (e.Type == D3DDECLTYPE_FLOAT4) {
                fvf |= D3DFVF_TEXCOORDSIZE4(e.UsageIndex);
            }
            break;
        default:
            return 0; // blend weights, tangents and the like have no plain FVF here
        }
    }
    // An FVF can describe at most 8 texture sets and 5 betas.
    if (texCount > 8 || betas > 5) {
        return 0;
    }
    if (position) {
        // XYZB1..XYZB5 are the codes 6, 8, 10, 12 and 14. Three weight floats give betas = 3 and 4
        // + 6 = 10, which is XYZB3.
        fvf |= betas == 0 ? D3DFVF_XYZ : 4 + 2 * betas; // XYZB1 .. XYZB5
    }
    fvf |= texCount << D3DFVF_TEXCOUNT_SHIFT;
    // The code stands for the declaration only when it lays out exactly the same elements.
    const auto back = elementsFromFvf(fvf);
    // An element in a different order, at a different offset or of another size from the FVF
    // layout fails one of these comparisons.
    if (back.size() != decl.size()) {
        return 0;
    }
    for (size_t i = 0; i < decl.size(); ++i) {
        const auto& a = back[i];
        const auto& b = decl[i];
        if (a.Stream != b.Stream || a.Offset != b.Offset || a.Type != b.Type ||
            a.Usage != b.Usage || a.UsageIndex != b.UsageIndex) {
            return 0;
        }
    }
    return fvf;
}

// Validates the arguments and the declaration, then creates both buffers. On success the mesh
// starts with every face on attribute 0.
HRESULT Mesh::create(DWORD faces, DWORD vertices, DWORD options,
                     const D3DVERTEXELEMENT9* declaration, IDirect3DDevice9* device, Mesh** out) {
    if (!out || !device || !declaration || faces == 0 || vertices == 0) {
        return D3DERR_INVALIDCALL;
    }
    *out = nullptr;
    // Without D3DXMESH_32BIT, at most 0xFFFF vertices are accepted.
    if (!(options & D3DXMESH_32BIT) && vertices > 0xFFFF) {
        return D3DERR_INVALIDCALL;
    }
    std::vector<D3DVERTEXELEMENT9> decl;
    DWORD stride = 0;
    for (const D3DVERTEXELEMENT9* e = declaration; e->Stream != 0xFF; ++e) {
        // Every element must be in stream 0 and have a type of known size, and there may be at
        // most MAXD3DDECLLENGTH elements.
        if (decl.size() >= MAXD3DDECLLENGTH || e->Stream != 0 || declTypeSize(e->Type) == 0) {
            return D3DERR_INVALIDCALL;
        }
        decl.push_back(*e);
        // The stride is the furthest element end, not the sum of the sizes. FLOAT3 elements at
        // offsets 0 and 12 give 24; a gap counts toward the stride.
        stride = std::max<DWORD>(stride, e->Offset + declTypeSize(e->Type));
    }
    if (stride == 0) {
        return D3DERR_INVALIDCALL;
    }
    // The sizes are computed in 64 bits so the products cannot wrap. Anything over 0x7FFFFFFF
    // bytes is refused before any allocation.
    const uint64_t vbBytes = static_cast<uint64_t>(vertices) * stride;
    const uint64_t ibBytes = static_cast<uint64_t>(faces) * 3 * (options & D3DXMESH_32BIT ? 4 : 2);
    if (vbBytes > 0x7FFFFFFF || ibBytes > 0x7FFFFFFF) {
        return E_OUTOFMEMORY;
    }
    auto* m = new Mesh;
    m->device_ = device;
    device->AddRef();
    m->decl_ = std::move(decl);
    m->faces_ = faces;
    m->vertices_ = vertices;
    m->options_ = options;
    m->stride_ = stride;
    // fvf_ is 0 when the declaration has no FVF equivalent. The vertex buffer is then made with
    // FVF 0, and DrawSubset binds a declaration instead.
    m->fvf_ = fvfFromDeclaration(declaration);
    HRESULT hr = device->CreateVertexBuffer(static_cast<UINT>(vbBytes), 0, m->fvf_,
                                            vertexPool(options), &m->vb_, nullptr);
    if (SUCCEEDED(hr)) {
        hr = device->CreateIndexBuffer(static_cast<UINT>(ibBytes), 0,
                                       options & D3DXMESH_32BIT ? D3DFMT_INDEX32 : D3DFMT_INDEX16,
                                       indexPool(options), &m->ib_, nullptr);
    }
    if (FAILED(hr)) {
        // Release tears down whatever was created, because the destructor checks each pointer
        // before releasing it.
        m->Release();
        return hr;
    }
    // One range covers all faces and all vertices, so DrawSubset(0) draws the whole mesh before
    // any attributes are set.
    m->attributes_.assign(faces, 0);
    m->table_.push_back({0, 0, faces, 0, vertices});
    *out = m;
    return D3D_OK;
}

HRESULT Mesh::createFVF(DWORD faces, DWORD vertices, DWORD options, DWORD fvf,
                        IDirect3DDevice9* device, Mesh** out) {
    auto decl = elementsFromFvf(fvf);
    if (decl.empty()) {
        return D3DERR_INVALIDCALL;
    }
    decl.push_back(D3DDECL_END());
    return create(faces, vertices, options, decl.data(), device, out);
}

Mesh::~Mesh() {
    // The device reference taken in create is released last, after the objects made from it.
    if (declObject_) {
        declObject_->Release();
    }
    if (vb_) {
        vb_->Release();
    }
    if (ib_) {
        ib_->Release();
    }
    if (device_) {
        device_->Release();
    }
}

ULONG Mesh::AddRef() {
    return ++refs_;
}
// When the count reaches zero the object deletes itself, so the caller must not touch the pointer
// after a return of 0.
ULONG Mesh::Release() {
    const ULONG r = --refs_;
    if (r == 0) {
        delete this;
    }
    return r;
}

// Draws every table range carrying attribId, in table order. The stream, indices and vertex format
// are bound once, before the first matching range with faces. If no range matches, the device is
// left untouched and D3D_OK is returned.
HRESULT Mesh::DrawSubset(DWORD attribId) {
    bool bound = false;
    for (const D3DXATTRIBUTERANGE& r : table_) {
        if (r.AttribId != attribId || r.FaceCount == 0) {
            continue;
        }
        if (!bound) {
            device_->SetStreamSource(0, vb_, 0, stride_);
            device_->SetIndices(ib_);
            if (fvf_) {
                device_->SetFVF(fvf_);
            } else {
                // The declaration object is created on first use and kept until the mesh is
                // destroyed; a failure returns before anything is drawn.
                if (!declObject_) {
                    std::vector<D3DVERTEXELEMENT9> d = decl_;
                    d.push_back(D3DDECL_END());
                    const HRESULT hr = device_->CreateVertexDeclaration(d.data(), &declObject_);
                    if (FAILED(hr)) {
                        return hr;
                    }
                }
                device_->SetVertexDeclaration(declObject_);
            }
            bound = true;
        }
        // Each range starts at index FaceStart * 3. Its vertex window comes from
        // rebuildAttributeTable, so the window must cover every index the faces use.
        const HRESULT hr = device_->DrawIndexedPrimitive(
            D3DPT_TRIANGLELIST, 0, r.VertexStart, r.VertexCount, r.FaceStart * 3, r.FaceCount);
        if (FAILED(hr)) {
            return hr;
        }
    }
    return D3D_OK;
}

HRESULT Mesh::GetDeclaration(D3DVERTEXELEMENT9* elements) const {
    if (!elements) {
        return D3DERR_INVALIDCALL;
    }
    // The caller's array must hold decl_.size() + 1 elements, the extra one for the end marker.
    std::copy(decl_.begin(), decl_.end(), elements);
    elements[decl_.size()] = D3DDECL_END();
    return D3D_OK;
}

HRESULT Mesh::GetDevice(IDirect3DDevice9** device) {
    if (!device) {
        return D3DERR_INVALIDCALL;
    }
    device_->AddRef();
    *device = device_;
    return D3D_OK;
}
HRESULT Mesh::GetVertexBuffer(IDirect3DVertexBuffer9** buffer) {
    if (!buffer) {
        return D3DERR_INVALIDCALL;
    }
    vb_->AddRef();
    *buffer = vb_;
    return D3D_OK;
}
HRESULT Mesh::GetIndexBuffer(IDirect3DIndexBuffer9** buffer) {
    if (!buffer) {
        return D3DERR_INVALIDCALL;
    }
    ib_->AddRef();
    *buffer = ib_;
    return D3D_OK;
}

HRESULT Mesh::LockVertexBuffer(DWORD flags, void** data) {
    return vb_->Lock(0, 0, data, flags);
}
HRESULT Mesh::UnlockVertexBuffer() {
    return vb_->Unlock();
}
HRESULT Mesh::LockIndexBuffer(DWORD flags, void** data) {
    return ib_->Lock(0, 0, data, flags);
}
HRESULT Mesh::UnlockIndexBuffer() {
    return ib_->Unlock();
}
// Hands out the attribute array itself; the flags are ignored. Writes take effect for drawing only
// once UnlockAttributeBuffer rebuilds the table.
HRESULT Mesh::LockAttributeBuffer(DWORD, DWORD** data) {
    if (!data) {
        return D3DERR_INVALIDCALL;
    }
    *data = attributes_.data();
    return D3D_OK;
}
HRESULT Mesh::UnlockAttributeBuffer() {
    rebuildAttributeTable();
    return D3D_OK;
}

HRESULT Mesh::GetAttributeTable(D3DXATTRIBUTERANGE* table, DWORD* size) const {
    if (!size) {
        return D3DERR_INVALIDCALL;
    }
    // A null table lets the caller query the range count first.
    if (table) {
        std::copy(table_.begin(), table_.end(), table);
    }
    *size = static_cast<DWORD>(table_.size());
    return D3D_OK;
}

DWORD Mesh::indexAt(const void* indices, size_t i) const {
    return options_ & D3DXMESH_32BIT ? static_cast<const uint32_t*>(indices)[i]
                                     : static_cast<const uint16_t*>(indices)[i];
}

// Splits the faces into runs of equal consecutive attributes. Attributes 0, 0, 1, 0 give three
// ranges, 0 for faces 0-1, 1 for face 2 and 0 for face 3. If the index lock fails, the table stays
// empty and DrawSubset draws nothing.
void Mesh::rebuildAttributeTable() {
    table_.clear();
    void* indices = nullptr;
    if (FAILED(ib_->Lock(0, 0, &indices, D3DLOCK_READONLY))) {
        return;
    }
    for (DWORD f = 0; f < faces_;) {
        DWORD end = f;
        DWORD lo = ~0u, hi = 0;
        // Each run's vertex window spans the lowest to the highest index its faces use.
        while (end < faces_ && attributes_[end] == attributes_[f]) {
            for (int c = 0; c < 3; ++c) {
                const DWORD v = indexAt(indices, static_cast<size_t>(end) * 3 + c);
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
            ++end;
        }
        // If vertices_ is 10 and a run uses indices 12 and 15, hi becomes 9 and lo stays 12. The
        // min below then gives start 9 and count 1, so the count never wraps.
        if (hi >= vertices_) { // indices past the vertices draw nothing
            hi = vertices_ ? vertices_ - 1 : 0;
        }
        table_.push_back({attributes_[f], f, end - f, std::min(lo, hi), hi - std::min(lo, hi) + 1});
        f = end;
    }
    ib_->Unlock();
}

// Only the ATTRSORT flag changes anything. The table is rebuilt for every flag value, so
// OptimizeInplace(0) simply refreshes the ranges.
HRESULT Mesh::OptimizeInplace(DWORD flags) {
    if (flags & D3DXMESHOPT_ATTRSORT) {
        std::vector<DWORD> order(faces_);
        std::iota(order.begin(), order.end(), 0u);
        // The stable sort keeps faces that share an attribute in their original order, and
        // afterwards each attribute forms a single range. Vertices are not moved.
        std::stable_sort(order.begin(), order.end(),
                         [&](DWORD a, DWORD b) { return attributes_[a] < attributes_[b]; });
        void* indices = nullptr;
        HRESULT hr = ib_->Lock(0, 0, &indices, 0);
        if (FAILED(hr)) {
            return hr;
        }
        const size_t width = options_ & D3DXMESH_32BIT ? 4 : 2;
        // Copies of the old indices and attributes are kept so the permuted writes never overwrite
        // a source entry before it is read.
        std::vector<uint8_t> old(static_cast<uint8_t*>(indices),
                                 static_cast<uint8_t*>(indices) + faces_ * 3 * width);
        std::vector<DWORD> oldAttr = attributes_;
        for (DWORD f = 0; f < faces_; ++f) {
            std::memcpy(static_cast<uint8_t*>(indices) + f * 3 * width,
                        old.data() + order[f] * 3 * width, 3 * width);
            attributes_[f] = oldAttr[order[f]];
        }
        ib_->Unlock();
    }
    rebuildAttributeTable();
    return D3D_OK;
}

// Creates a mesh with the same face and vertex counts under the new options and declaration, on
// device if given, otherwise on this mesh's device. The attribute array and table are copied as
// they stand.
HRESULT Mesh::CloneMesh(DWORD options, const D3DVERTEXELEMENT9* declaration,
                        IDirect3DDevice9* device, Mesh** out) {
    if (!out || !declaration) {
        return D3DERR_INVALIDCALL;
    }
    Mesh* m = nullptr;
    HRESULT hr = create(faces_, vertices_, options, declaration, device ? device : device_, &m);
    if (FAILED(hr)) {
        return hr;
    }
    void *src = nullptr, *dst = nullptr, *srcI = nullptr, *dstI = nullptr;
    if (FAILED(vb_->Lock(0, 0, &src, D3DLOCK_READONLY))) {
        m->Release();
        return D3DERR_INVALIDCALL;
    }
    m->vb_->Lock(0, 0, &dst, 0);
    // Any destination element that finds no source element keeps these zero bytes.
    std::memset(dst, 0, static_cast<size_t>(vertices_) * m->stride_);
    for (const auto& de : m->decl_) {
        // Elements are matched by usage and usage index alone, regardless of offset.
        const D3DVERTEXELEMENT9* se = findElement(decl_, de.Usage, de.UsageIndex);
        if (!se) {
            continue;
        }
        for (DWORD v = 0; v < vertices_; ++v) {
            const uint8_t* s =
                static_cast<uint8_t*>(src) + static_cast<size_t>(v) * stride_ + se->Offset;
            uint8_t* d =
                static_cast<uint8_t*>(dst) + static_cast<size_t>(v) * m->stride_ + de.Offset;
            // An identical type is copied byte for byte; otherwise the value is converted through
            // four floats, so FLOAT3 to FLOAT4 gains w = 1.
            if (se->Type == de.Type) {
                std::memcpy(d, s, declTypeSize(de.Type));
            } else {
                float f[4];
                readElement(s, se->Type, f);
                writeElement(d, de.Type, f);
            }
        }
    }
    m->vb_->Unlock();
    vb_->Unlock();
    ib_->Lock(0, 0, &srcI, D3DLOCK_READONLY);
    m->ib_->Lock(0, 0, &dstI, 0);
    for (size_t i = 0; i < static_cast<size_t>(faces_) * 3; ++i) {
        const DWORD v = indexAt(srcI, i);
        if (m->options_ & D3DXMESH_32BIT) {
            static_cast<uint32_t*>(dstI)[i] = v;
        } else {
            // create refuses more than 0xFFFF vertices without 32-bit indices, so indices that are
            // in range fit in 16 bits.
            static_cast<uint16_t*>(dstI)[i] = static_cast<uint16_t>(v);
        }
    }
    m->ib_->Unlock();
    ib_->Unlock();
    m->attributes_ = attributes_;
    m->table_ = table_;
    *out = m;
    return D3D_OK;
}

HRESULT Mesh::CloneMeshFVF(DWORD options, DWORD fvf, IDirect3DDevice9* device, Mesh** out) {
    auto decl = elementsFromFvf(fvf);
    if (decl.empty()) {
        return D3DERR_INVALIDCALL;
    }
    decl.push_back(D3DDECL_END());
    return CloneMesh(options, decl.data(), device, out);
}

// ---------------------------------------------------------------- helpers

HRESULT computeNormals(Mesh* mesh) {
    if (!mesh) {
        return D3DERR_INVALIDCALL;
    }
    // Sets each vertex normal to the normalised sum of the normals of the faces around it, each
    // weighted by the angle at that corner. At a cube corner, three right angles sum to a normal
    // along (1, 1, 1)/sqrt 3. Position and normal must both be FLOAT3 at usage index 0.
    const auto* pe = findElement(mesh->declaration(), D3DDECLUSAGE_POSITION, 0);
    const auto* ne = findElement(mesh->declaration(), D3DDECLUSAGE_NORMAL, 0);
    if (!pe || !ne || pe->Type != D3DDECLTYPE_FLOAT3 || ne->Type != D3DDECLTYPE_FLOAT3) {
        return D3DERR_INVALIDCALL;
    }
    MeshAccess a(mesh);
    if (!a.ok) {
        return D3DERR_INVALIDCALL;
    }
    const DWORD nv = mesh->GetNumVertices();
    std::vector<Vector3> sum(nv, Vector3{0, 0, 0});
    for (DWORD f = 0; f < mesh->GetNumFaces(); ++f) {
        DWORD idx[3];
        Vector3 p[3];
        bool inside = true;
        for (int c = 0; c < 3; ++c) {
            idx[c] = a.index(static_cast<size_t>(f) * 3 + c);
            inside = inside && idx[c] < nv;
        }
        // Faces with any out-of-range index are skipped. A vertex no face reaches is left with a
        // zero normal.
        if (!inside) {
            continue;
        }
        for (int c = 0; c < 3; ++c) {
            p[c] = a.vec3(idx[c], pe->Offset);
        }
        // A degenerate face has a zero cross product and so contributes nothing.
        const Vector3 n = vec3Normalize(vec3Cross(sub(p[1], p[0]), sub(p[2], p[0])));
        for (int c = 0; c < 3; ++c) {
            const Vector3 e1 = vec3Normalize(sub(p[(c + 1) % 3], p[c]));
            const Vector3 e2 = vec3Normalize(sub(p[(c + 2) % 3], p[c]));
            // The clamp keeps acos defined when rounding pushes the dot product just beyond plus
            // or minus 1.
            const float angle = std::acos(std::clamp(vec3Dot(e1, e2), -1.0f, 1.0f));
            sum[idx[c]] = add(sum[idx[c]], scale(n, angle));
        }
    }
    for (DWORD v = 0; v < nv; ++v) {
        a.setVec3(v, ne->Offset, vec3Normalize(sum[v]));
    }
    return D3D_OK;
}

// The last argument is ignored. A binormal element is optional, but the tangent element is
// required. The texture coordinates at texStage must be FLOAT2.
HRESULT computeTangent(Mesh* mesh, DWORD texStage, DWORD tangentIndex, DWORD binormalIndex, DWORD) {
    if (!mesh) {
        return D3DERR_INVALIDCALL;
    }
    const auto& decl = mesh->declaration();
    const auto* pe = findElement(decl, D3DDECLUSAGE_POSITION, 0);
    const auto* ne = findElement(decl, D3DDECLUSAGE_NORMAL, 0);
    const auto* te = findElement(decl, D3DDECLUSAGE_TEXCOORD, static_cast<BYTE>(texStage));
    const auto* ta = findElement(decl, D3DDECLUSAGE_TANGENT, static_cast<BYTE>(tangentIndex));
    const auto* bi = findElement(decl, D3DDECLUSAGE_BINORMAL, static_cast<BYTE>(binormalIndex));
    if (!pe || !ne || !te || !ta || te->Type != D3DDECLTYPE_FLOAT2 ||
        ta->Type != D3DDECLTYPE_FLOAT3 || (bi && bi->Type != D3DDECLTYPE_FLOAT3)) {
        return D3DERR_INVALIDCALL;
    }
    MeshAccess a(mesh);
    if (!a.ok) {
        return D3DERR_INVALIDCALL;
    }
    const DWORD nv = mesh->GetNumVertices();
    const DWORD stride = mesh->GetNumBytesPerVertex();
    std::vector<Vector3> tan(nv, Vector3{0, 0, 0}), bin(nv, Vector3{0, 0, 0});
    auto uv = [&](DWORD v, float out[2]) {
        std::memcpy(out, a.vertices + static_cast<size_t>(v) * stride + te->Offset, 8);
    };
    for (DWORD f = 0; f < mesh->GetNumFaces(); ++f) {
        DWORD idx[3];
        for (int c = 0; c < 3; ++c) {
            idx[c] = a.index(static_cast<size_t>(f) * 3 + c);
            // Setting idx[0] to nv marks a face with any out-of-range index so the test below
            // skips it.
            if (idx[c] >= nv) {
                idx[0] = nv;
            }
        }
        if (idx[0] >= nv) {
            continue;
        }
        const Vector3 p0 = a.vec3(idx[0], pe->Offset);
        const Vector3 e1 = sub(a.vec3(idx[1], pe->Offset), p0);
        const Vector3 e2 = sub(a.vec3(idx[2], pe->Offset), p0);
        float t0[2], t1[2], t2[2];
        uv(idx[0], t0);
        uv(idx[1], t1);
        uv(idx[2], t2);
        const float du1 = t1[0] - t0[0], dv1 = t1[1] - t0[1];
        const float du2 = t2[0] - t0[0], dv2 = t2[1] - t0[1];
        const float det = du1 * dv2 - du2 * dv1;
        // A face whose texture coordinates are collinear has no gradient to solve and is skipped.
        if (std::fabs(det) < 1e-20f) {
            continue;
        }
        const float r = 1.0f / det;
        // This solves e1 = du1 T + dv1 B and e2 = du2 T + dv2 B. For e1 = (1,0,0) with uv step
        // (1,0) and e2 = (0,1,0) with uv step (0,1), det is 1, T is (1,0,0) and B is (0,1,0).
        const Vector3 t = scale(sub(scale(e1, dv2), scale(e2, dv1)), r);
        const Vector3 b = scale(sub(scale(e2, du1), scale(e1, du2)), r);
        for (DWORD v : idx) {
            tan[v] = add(tan[v], t);
            bin[v] = add(bin[v], b);
        }
    }
    for (DWORD v = 0; v < nv; ++v) {
        const Vector3 n = vec3Normalize(a.vec3(v, ne->Offset));
        // The normal component is removed from the summed tangent so the tangent lies across the
        // normal.
        Vector3 t = vec3Normalize(sub(tan[v], scale(n, vec3Dot(n, tan[v]))));
        if (vec3LengthSq(t) == 0) {
            // No texture gradient: any direction across the normal.
            t = vec3Normalize(
                vec3Cross(std::fabs(n.x) < 0.9f ? Vector3{1, 0, 0} : Vector3{0, 1, 0}, n));
            t = vec3Normalize(vec3Cross(n, t));
        }
        a.setVec3(v, ta->Offset, t);
        if (bi) {
            Vector3 b =
                sub(bin[v], add(scale(n, vec3Dot(n, bin[v])), scale(t, vec3Dot(t, bin[v]))));
            b = vec3Normalize(b);
            if (vec3LengthSq(b) == 0) {
                b = vec3Cross(n, t);
            }
            a.setVec3(v, bi->Offset, b);
        }
    }
    return D3D_OK;
}

// Builds an axis-aligned box centred on the origin: 24 vertices, four per side so each side keeps
// its own normal, and 12 triangles with 16-bit indices in the managed pool. OptimizeInplace(0)
// only rebuilds the single attribute-0 range.
HRESULT createBox(IDirect3DDevice9* device, float width, float height, float depth, Mesh** out) {
    Mesh* m = nullptr;
    HRESULT hr = Mesh::createFVF(12, 24, D3DXMESH_MANAGED, D3DFVF_XYZ | D3DFVF_NORMAL, device, &m);
    if (FAILED(hr)) {
        return hr;
    }
    const float hx = width / 2, hy = height / 2, hz = depth / 2;
    // Per face: the outward normal and two axes across it, chosen so that the corners run
    // clockwise seen from outside (the front side with the default culling).
    struct Face {
        Vector3 n, u, v;
    };
    const Face faces[6] = {
        {{-1, 0, 0}, {0, 0, -1}, {0, 1, 0}}, {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}},
        {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}},   {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
        {{0, 0, 1}, {-1, 0, 0}, {0, 1, 0}},  {{0, 0, -1}, {1, 0, 0}, {0, 1, 0}},
    };
    void* vp = nullptr;
    void* ip = nullptr;
    m->LockVertexBuffer(0, &vp);
    m->LockIndexBuffer(0, &ip);
    auto* v = static_cast<float*>(vp);
    auto* idx = static_cast<uint16_t*>(ip);
    for (int f = 0; f < 6; ++f) {
        const Face& fc = faces[f];
        const float su[4] = {-1, -1, 1, 1}, sv[4] = {-1, 1, 1, -1};
        for (int c = 0; c < 4; ++c) {
            // Each corner is n plus u and v with the signs of su and sv, scaled by the half sizes.
            // Face 0, corner 0 is (-1,0,0) + (0,0,1) + (0,-1,0) = (-1,-1,1).
            const Vector3 p = add(add(fc.n, scale(fc.u, su[c])), scale(fc.v, sv[c]));
            *v++ = p.x * hx;
            *v++ = p.y * hy;
            *v++ = p.z * hz;
            *v++ = fc.n.x;
            *v++ = fc.n.y;
            *v++ = fc.n.z;
        }
        const uint16_t b = static_cast<uint16_t>(f * 4);
        // The four corners are split into the triangles (b, b+1, b+2) and (b, b+2, b+3).
        const uint16_t tri[6] = {b, static_cast<uint16_t>(b + 1), static_cast<uint16_t>(b + 2),
                                 b, static_cast<uint16_t>(b + 2), static_cast<uint16_t>(b + 3)};
        std::memcpy(idx + f * 6, tri, sizeof tri);
    }
    m->UnlockIndexBuffer();
    m->UnlockVertexBuffer();
    m->OptimizeInplace(0);
    *out = m;
    return D3D_OK;
}

// ---------------------------------------------------------------- loading

namespace {

struct Corner {
    uint32_t vertex;
    Vector3 normal;
};

// Gathers every mesh of the file in world space. Indices with the top bit set refer to dupOf
// entries until meshFromXFile remaps them. materialBase is the id of the next mesh's first
// material in the merged list.
struct Builder {
    std::vector<Vector3> pos, nrm;
    std::vector<float> uv;
    std::vector<ColorValue> col;
    std::vector<uint32_t> indices, attributes;
    // Duplicates of file vertices that need another normal: appended after every original.
    std::vector<uint32_t> dupOf;
    std::vector<Vector3> dupNormal;
    bool hasNormals = false, hasUv = false, hasColors = false;
    uint32_t materialBase = 0;
};

// Normals and texture coordinates a DeclData object carries per vertex.
void fromDeclData(const XMesh& m, std::vector<Vector3>& normals, std::vector<float>& uv) {
    // The DeclData layout is packed, so the stride is the sum of the element sizes. NORMAL FLOAT3
    // plus TEXCOORD FLOAT2 gives 20 bytes, 5 dwords per vertex. If the size does not match
    // exactly, both outputs stay empty.
    uint32_t stride = 0;
    for (const auto& e : m.declElements) {
        stride += declTypeSize(static_cast<BYTE>(e.type));
    }
    if (stride == 0 || stride % 4 || m.declData.size() != m.positions.size() * (stride / 4)) {
        return;
    }
    const auto* base = reinterpret_cast<const uint8_t*>(m.declData.data());
    uint32_t offset = 0;
    for (const auto& e : m.declElements) {
        const BYTE type = static_cast<BYTE>(e.type);
        if (e.usage == D3DDECLUSAGE_NORMAL && e.usageIndex == 0 && type == D3DDECLTYPE_FLOAT3) {
            normals.resize(m.positions.size());
            for (size_t v = 0; v < normals.size(); ++v) {
                std::memcpy(&normals[v], base + v * stride + offset, 12);
            }
        } else if (e.usage == D3DDECLUSAGE_TEXCOORD && e.usageIndex == 0 &&
                   type == D3DDECLTYPE_FLOAT2) {
            uv.resize(m.positions.size() * 2);
            for (size_t v = 0; v < m.positions.size(); ++v) {
                std::memcpy(&uv[v * 2], base + v * stride + offset, 8);
            }
        }
        offset += declTypeSize(type);
    }
}

// Appends one mesh under world: positions are transformed, normals go through the inverse
// transpose, polygons are fanned into triangles, and materials are appended.
void appendMesh(Builder& b, const XMesh& m, const Matrix4& world,
                std::vector<XMaterial>& materials) {
    const uint32_t base = static_cast<uint32_t>(b.pos.size());
    const size_t nv = m.positions.size();
    // Normals go through the inverse transpose of the placement.
    Matrix4 inv;
    float det = 0;
    Matrix4 normalMatrix = matrixIdentity();
    // Only the upper 3x3 of the inverse is transposed, so the translation plays no part. With
    // scaling (2, 1, 1), the normal (1, 1, 0) becomes (0.5, 1, 0) before normalising. For a
    // singular world the identity is kept.
    if (matrixInverse(world, inv, det)) {
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                normalMatrix.m[r][c] = inv.m[c][r];
            }
        }
    }
    auto placeNormal = [&](const Vector3& n) {
        return vec3Normalize(
            {n.x * normalMatrix.m[0][0] + n.y * normalMatrix.m[1][0] + n.z * normalMatrix.m[2][0],
             n.x * normalMatrix.m[0][1] + n.y * normalMatrix.m[1][1] + n.z * normalMatrix.m[2][1],
             n.x * normalMatrix.m[0][2] + n.y * normalMatrix.m[1][2] + n.z * normalMatrix.m[2][2]});
    };
    for (const Vector3& p : m.positions) {
        b.pos.push_back(vec3TransformPoint(p, world));
    }
    std::vector<Vector3> declNormals;
    std::vector<float> declUv;
    if (!m.declElements.empty()) {
        fromDeclData(m, declNormals, declUv);
    }
    // The mesh's own texture coordinates take precedence over DeclData ones.
    const std::vector<float>& uv = !m.texCoords.empty() ? m.texCoords : declUv;
    if (!uv.empty()) {
        b.hasUv = true;
    }
    b.uv.resize(b.pos.size() * 2, 0.0f);
    if (!uv.empty()) {
        std::copy(uv.begin(), uv.end(), b.uv.begin() + static_cast<long>(base) * 2);
    }
    // Vertices with no colours default to opaque white, and normals start as zero.
    b.col.resize(b.pos.size(), ColorValue{1, 1, 1, 1});
    if (!m.colors.empty()) {
        b.hasColors = true;
        std::copy(m.colors.begin(), m.colors.end(), b.col.begin() + base);
    }
    b.nrm.resize(b.pos.size(), Vector3{0, 0, 0});
    const bool cornerNormals = !m.normals.empty();
    // DeclData normals are per vertex and are used only when the mesh has no per-corner normals.
    if (!declNormals.empty() && !cornerNormals) {
        for (size_t v = 0; v < nv; ++v) {
            b.nrm[base + v] = placeNormal(declNormals[v]);
        }
        b.hasNormals = true;
    }
    // The first corner that uses a vertex gives it its normal; a corner wanting another
    // normal gets a duplicate vertex, one per (vertex, normal index).
    std::vector<uint32_t> givenBy(cornerNormals ? nv : 0, ~0u);
    std::unordered_map<uint64_t, uint32_t> dups;
    // Returns base + v for the file vertex, or a duplicate index flagged in the top bit with
    // dupOf's position in the low bits. A different normal index whose placed normal equals the
    // vertex's normal reuses the vertex.
    auto vertexFor = [&](uint32_t c) -> uint32_t {
        const uint32_t v = m.faceIndices[c];
        if (!cornerNormals) {
            return base + v;
        }
        const uint32_t ni = m.normalIndices[c];
        if (givenBy[v] == ~0u) {
            givenBy[v] = ni;
            b.nrm[base + v] = placeNormal(m.normals[ni]);
            return base + v;
        }
        if (givenBy[v] == ni) {
            return base + v;
        }
        const Vector3 want = placeNormal(m.normals[ni]);
        const Vector3& have = b.nrm[base + v];
        if (want.x == have.x && want.y == have.y && want.z == have.z) {
            return base + v;
        }
        const uint64_t key = static_cast<uint64_t>(v) << 32 | ni;
        auto it = dups.find(key);
        if (it != dups.end()) {
            return it->second;
        }
        const uint32_t d = static_cast<uint32_t>(b.dupOf.size()) | 0x80000000u;
        b.dupOf.push_back(base + v);
        b.dupNormal.push_back(want);
        dups.emplace(key, d);
        return d;
    };
    if (cornerNormals) {
        b.hasNormals = true;
    }
    // A mesh without a material list contributes one default material, so its faces still get an
    // id of their own.
    uint32_t count = 1;
    if (m.hasMaterialList && !m.materials.empty()) {
        count = static_cast<uint32_t>(m.materials.size());
        materials.insert(materials.end(), m.materials.begin(), m.materials.end());
    } else {
        materials.emplace_back();
    }
    for (size_t f = 0; f < m.faceCount(); ++f) {
        const uint32_t s = m.faceStart[f], e = m.faceStart[f + 1];
        const uint32_t attr =
            b.materialBase + (count > 1 || m.hasMaterialList ? m.faceMaterials[f] : 0);
        // A polygon of n corners gives n - 2 triangles: a quad s..s+3 gives (s, s+1, s+2) and (s,
        // s+2, s+3), both with the polygon's attribute.
        const uint32_t first = vertexFor(s);
        uint32_t prev = vertexFor(s + 1);
        for (uint32_t c = s + 2; c < e; ++c) {
            const uint32_t cur = vertexFor(c);
            b.indices.insert(b.indices.end(), {first, prev, cur});
            b.attributes.push_back(attr);
            prev = cur;
        }
    }
    b.materialBase += count;
}

void visitFrame(Builder& b, const XFrame& frame, const Matrix4& parent,
                std::vector<XMaterial>& materials, int depth) {
    // The frame's transform comes first, then the parent's, so a mesh is placed locally before the
    // ancestors apply.
    const Matrix4 world = matrixMultiply(frame.transform, parent);
    size_t mi = 0, fi = 0;
    // order interleaves meshes and child frames in file sequence. Children beyond kMaxXNesting
    // levels are not visited.
    for (char kind : frame.order) {
        if (kind == 'm' && mi < frame.meshes.size()) {
            appendMesh(b, frame.meshes[mi++], world, materials);
        } else if (kind == 'f' && fi < frame.children.size() && depth < kMaxXNesting) {
            visitFrame(b, frame.children[fi++], world, materials, depth + 1);
        }
    }
}

} // namespace

// Merges the frame tree into one mesh and fills its buffers. The vertex format carries each
// component that any mesh supplied. Faces are then sorted by attribute. sourceVertices maps each
// output vertex to the gathered vertex it copies.
HRESULT meshFromXFile(const XFile& file, DWORD options, IDirect3DDevice9* device,
                      std::vector<XMaterial>* materialsOut, Mesh** out, std::string* error,
                      std::vector<uint32_t>* sourceVertices) {
    if (!out || !device) {
        return D3DERR_INVALIDCALL;
    }
    *out = nullptr;
    Builder b;
    std::vector<XMaterial> materials;
    visitFrame(b, file.root, matrixIdentity(), materials, 0);
    if (b.indices.empty()) {
        if (error) {
            *error = "the file holds no mesh with faces";
        }
        return E_FAIL;
    }
    const uint32_t originals = static_cast<uint32_t>(b.pos.size());
    const uint64_t total = static_cast<uint64_t>(originals) + b.dupOf.size();
    if (total > 0x7FFFFFFF || b.attributes.size() > 0x0FFFFFFF) {
        if (error) {
            *error = "the mesh is too large";
        }
        return E_OUTOFMEMORY;
    }
    // Duplicates are appended after every original, copying position, coordinates and colour but
    // taking their own normal.
    for (size_t d = 0; d < b.dupOf.size(); ++d) {
        const uint32_t o = b.dupOf[d];
        b.pos.push_back(b.pos[o]);
        b.nrm.push_back(b.dupNormal[d]);
        b.uv.push_back(b.uv[o * 2]);
        b.uv.push_back(b.uv[o * 2 + 1]);
        b.col.push_back(b.col[o]);
    }
    for (uint32_t& i : b.indices) {
        if (i & 0x80000000u) {
            // With 100 originals, the flagged index 0x80000002 becomes 102.
            i = originals + (i & 0x7FFFFFFFu);
        }
    }
    DWORD fvf = D3DFVF_XYZ;
    fvf |= b.hasNormals ? D3DFVF_NORMAL : 0;
    fvf |= b.hasColors ? D3DFVF_DIFFUSE : 0;
    fvf |= b.hasUv ? D3DFVF_TEX1 : 0;
    // Index width is chosen from the final vertex count, duplicates included.
    if (total > 0xFFFF) {
        options |= D3DXMESH_32BIT;
    }
    Mesh* m = nullptr;
    const DWORD faces = static_cast<DWORD>(b.attributes.size());
    HRESULT hr = Mesh::createFVF(faces, static_cast<DWORD>(total), options, fvf, device, &m);
    if (FAILED(hr)) {
        if (error) {
            *error = "the device refused the mesh buffers";
        }
        return hr;
    }
    void* vp = nullptr;
    void* ip = nullptr;
    m->LockVertexBuffer(0, &vp);
    auto* v = static_cast<uint8_t*>(vp);
    const DWORD stride = m->GetNumBytesPerVertex();
    // Components are written in FVF order: position, normal, diffuse and one coordinate pair. A
    // vertex from a mesh that lacked a component gets the defaults set in appendMesh.
    for (size_t i = 0; i < total; ++i, v += stride) {
        uint8_t* p = v;
        std::memcpy(p, &b.pos[i], 12);
        p += 12;
        if (b.hasNormals) {
            std::memcpy(p, &b.nrm[i], 12);
            p += 12;
        }
        if (b.hasColors) {
            const float c[4] = {b.col[i].r, b.col[i].g, b.col[i].b, b.col[i].a};
            writeElement(p, D3DDECLTYPE_D3DCOLOR, c);
            p += 4;
        }
        if (b.hasUv) {
            std::memcpy(p, &b.uv[i * 2], 8);
        }
    }
    m->UnlockVertexBuffer();
    m->LockIndexBuffer(0, &ip);
    if (m->GetOptions() & D3DXMESH_32BIT) {
        std::memcpy(ip, b.indices.data(), b.indices.size() * 4);
    } else {
        auto* o = static_cast<uint16_t*>(ip);
        for (size_t i = 0; i < b.indices.size(); ++i) {
            o[i] = static_cast<uint16_t>(b.indices[i]);
        }
    }
    m->UnlockIndexBuffer();
    DWORD* attr = nullptr;
    m->LockAttributeBuffer(0, &attr);
    std::copy(b.attributes.begin(), b.attributes.end(), attr);
    // The sort also rebuilds the attribute table, as UnlockAttributeBuffer would. It moves only
    // faces, so sourceVertices stays valid.
    m->OptimizeInplace(D3DXMESHOPT_ATTRSORT);
    if (materialsOut) {
        *materialsOut = std::move(materials);
    }
    if (sourceVertices) {
        sourceVertices->resize(originals);
        std::iota(sourceVertices->begin(), sourceVertices->end(), 0u);
        sourceVertices->insert(sourceVertices->end(), b.dupOf.begin(), b.dupOf.end());
    }
    *out = m;
    return D3D_OK;
}

// Parses the bytes and builds the mesh. The material list and count are written only when the
// build succeeds, and a parse failure copies the reader's message into error.
HRESULT loadMeshFromXInMemory(const void* data, size_t size, DWORD options,
                              IDirect3DDevice9* device, std::vector<XMaterial>* materials,
                              DWORD* materialCount, Mesh** out, std::string* error) {
    if (!out) {
        return D3DERR_INVALIDCALL;
    }
    *out = nullptr;
    XFile file;
    const XReadResult r = readXFile(data, size, file);
    if (!r.ok) {
        if (error) {
            *error = r.error;
        }
        return E_FAIL;
    }
    std::vector<XMaterial> mats;
    const HRESULT hr = meshFromXFile(file, options, device, &mats, out, error);
    if (SUCCEEDED(hr)) {
        if (materialCount) {
            *materialCount = static_cast<DWORD>(mats.size());
        }
        if (materials) {
            *materials = std::move(mats);
        }
    }
    return hr;
}

} // namespace tavik::d3dx
