/*
 * Implements the device-independent part of a Direct3D 9 device. It validates every call, keeps
 * the full pipeline state in state_, and records which areas changed in the dirty_ bit set;
 * drawing, clearing, presenting and program compilation are left to backend* hooks. Creation
 * methods check their arguments, charge an optional ResourceBudget, then wrap images or buffers in
 * reference-counted objects. Binding goes through rebind, so each state slot owns exactly one
 * reference. Draws check that the bound layout and index range stay inside the bound buffers,
 * using per-stream extents that are recomputed whenever the declaration or FVF changes. With
 * recording on, each call becomes a text line in calls_, where objects appear as stable @N ids.
 */
#include "platform/gfx/device_base.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <type_traits>

#include "platform/gfx/formats.h"
#include "platform/gfx/live_programs.h"
#include "platform/gfx/state_block.h"
#include "platform/gfx/state_names.h"

namespace tavik::gfx {

namespace {

// Reinterprets the float's bytes as a DWORD, the form Direct3D 9 uses for float-valued render
// states such as fog start or point size. memcpy avoids the aliasing that a pointer cast would
// need.
DWORD floatBits(float f) {
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
}

// Value-initialisation zeroes all sixteen entries, so only the diagonal needs setting.
D3DMATRIX identity() {
    D3DMATRIX m{};
    m._11 = m._22 = m._33 = m._44 = 1.0f;
    return m;
}

// Row-major product r = a × b, where each entry is the dot product of row i of a and column j of
// b. Under Direct3D's row-vector convention, a point transformed by r is transformed by a first,
// then by b.
D3DMATRIX multiply(const D3DMATRIX& a, const D3DMATRIX& b) {
    D3DMATRIX r{};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k) {
                sum += a.m[i][k] * b.m[k][j];
            }
            r.m[i][j] = sum;
        }
    }
    return r;
}

// Drops one reference and nulls the slot, so a second call, or a call on an empty slot, does
// nothing.
template <class T> void release(T*& object) {
    if (object) {
        object->Release();
        object = nullptr;
    }
}

// Takes the new reference before dropping the old one, so rebinding the object already in the slot
// cannot free it on the way. A null object just empties the slot. Every state slot filled through
// here owns exactly one reference.
template <class T, class U> void rebind(T*& slot, U* object) {
    if (object) {
        object->AddRef();
    }
    if (slot) {
        slot->Release();
    }
    slot = object;
}

// Directional and spot lights need a non-zero direction. A spot also needs 0 ≤ Theta ≤ Phi ≤ about
// pi, then falls through to the point-light rules: non-negative Range, no negative attenuation
// factor, and at least one positive one. So a point light with all three attenuations zero is
// refused, as is any unknown type.
bool validLight(const D3DLIGHT9& light) {
    switch (light.Type) {
    case D3DLIGHT_DIRECTIONAL:
        return light.Direction.x != 0.0f || light.Direction.y != 0.0f || light.Direction.z != 0.0f;
    case D3DLIGHT_SPOT:
        if (light.Direction.x == 0.0f && light.Direction.y == 0.0f && light.Direction.z == 0.0f) {
            return false;
        }
        if (light.Theta < 0.0f || light.Phi < light.Theta || light.Phi > 3.14159275f) {
            return false;
        }
        // Spot lights share the point-light range and attenuation checks.
        [[fallthrough]];
    case D3DLIGHT_POINT:
        return light.Range >= 0.0f &&
               (light.Attenuation0 > 0.0f || light.Attenuation1 > 0.0f ||
                light.Attenuation2 > 0.0f) &&
               light.Attenuation0 >= 0.0f && light.Attenuation1 >= 0.0f &&
               light.Attenuation2 >= 0.0f;
    default:
        return false;
    }
}

// The light LightEnable installs at an index never passed to SetLight: white diffuse, directional
// along +z, everything else zero.
D3DLIGHT9 defaultLight() {
    D3DLIGHT9 light{};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {1.0f, 1.0f, 1.0f, 0.0f};
    light.Direction = {0.0f, 0.0f, 1.0f};
    return light;
}

} // namespace

// Maps a Direct3D sampler number to an index into the per-sampler arrays. Pixel samplers 0 to
// kMaxSamplers-1 map to themselves. The displacement-map sampler and the four vertex-texture
// samplers are packed right after them, so D3DVERTEXTEXTURESAMPLER0 becomes kMaxSamplers + 1. Any
// other number gives -1, which every caller refuses.
int samplerSlot(DWORD sampler) {
    if (sampler < kMaxSamplers) {
        return static_cast<int>(sampler);
    }
    if (sampler >= D3DDMAPSAMPLER && sampler <= D3DVERTEXTEXTURESAMPLER0 + 3) {
        return static_cast<int>(kMaxSamplers + (sampler - D3DDMAPSAMPLER));
    }
    return -1;
}

// Fills s with the state a fresh device starts in; anything not set below stays zero after the
// fill. Only the depth-test default depends on the presentation parameters.
void resetToDefaults(DeviceState& s, bool autoDepthStencil) {
    auto& rs = s.renderStates;
    rs.fill(0);
    // Depth testing starts on only when an automatic depth-stencil surface exists.
    rs[D3DRS_ZENABLE] = autoDepthStencil ? D3DZB_TRUE : D3DZB_FALSE;
    rs[D3DRS_FILLMODE] = D3DFILL_SOLID;
    rs[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
    rs[D3DRS_ZWRITEENABLE] = TRUE;
    rs[D3DRS_LASTPIXEL] = TRUE;
    rs[D3DRS_SRCBLEND] = D3DBLEND_ONE;
    rs[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
    rs[D3DRS_CULLMODE] = D3DCULL_CCW;
    rs[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
    rs[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
    // Float render states are stored as bit patterns, the same form SetRenderState receives them
    // in.
    rs[D3DRS_FOGSTART] = floatBits(0.0f);
    rs[D3DRS_FOGEND] = floatBits(1.0f);
    rs[D3DRS_FOGDENSITY] = floatBits(1.0f);
    rs[D3DRS_STENCILFAIL] = D3DSTENCILOP_KEEP;
    rs[D3DRS_STENCILZFAIL] = D3DSTENCILOP_KEEP;
    rs[D3DRS_STENCILPASS] = D3DSTENCILOP_KEEP;
    rs[D3DRS_STENCILFUNC] = D3DCMP_ALWAYS;
    rs[D3DRS_STENCILMASK] = 0xFFFFFFFFu;
    rs[D3DRS_STENCILWRITEMASK] = 0xFFFFFFFFu;
    rs[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFFu;
    rs[D3DRS_CLIPPING] = TRUE;
    rs[D3DRS_LIGHTING] = TRUE;
    rs[D3DRS_COLORVERTEX] = TRUE;
    rs[D3DRS_LOCALVIEWER] = TRUE;
    rs[D3DRS_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
    rs[D3DRS_SPECULARMATERIALSOURCE] = D3DMCS_COLOR2;
    rs[D3DRS_AMBIENTMATERIALSOURCE] = D3DMCS_MATERIAL;
    rs[D3DRS_EMISSIVEMATERIALSOURCE] = D3DMCS_MATERIAL;
    rs[D3DRS_POINTSIZE] = floatBits(1.0f);
    rs[D3DRS_POINTSIZE_MIN] = floatBits(1.0f);
    rs[D3DRS_POINTSCALE_A] = floatBits(1.0f);
    rs[D3DRS_MULTISAMPLEANTIALIAS] = TRUE;
    rs[D3DRS_MULTISAMPLEMASK] = 0xFFFFFFFFu;
    rs[D3DRS_POINTSIZE_MAX] = floatBits(64.0f);
    rs[D3DRS_COLORWRITEENABLE] = 0xF;
    rs[D3DRS_BLENDOP] = D3DBLENDOP_ADD;
    rs[D3DRS_POSITIONDEGREE] = 3;
    rs[D3DRS_NORMALDEGREE] = 1;
    rs[D3DRS_MINTESSELLATIONLEVEL] = floatBits(1.0f);
    rs[D3DRS_MAXTESSELLATIONLEVEL] = floatBits(1.0f);
    rs[D3DRS_ADAPTIVETESS_Z] = floatBits(1.0f);
    rs[D3DRS_CCW_STENCILFAIL] = D3DSTENCILOP_KEEP;
    rs[D3DRS_CCW_STENCILZFAIL] = D3DSTENCILOP_KEEP;
    rs[D3DRS_CCW_STENCILPASS] = D3DSTENCILOP_KEEP;
    rs[D3DRS_CCW_STENCILFUNC] = D3DCMP_ALWAYS;
    rs[D3DRS_COLORWRITEENABLE1] = 0xF;
    rs[D3DRS_COLORWRITEENABLE2] = 0xF;
    rs[D3DRS_COLORWRITEENABLE3] = 0xF;
    rs[D3DRS_BLENDFACTOR] = 0xFFFFFFFFu;
    rs[D3DRS_SRCBLENDALPHA] = D3DBLEND_ONE;
    rs[D3DRS_DESTBLENDALPHA] = D3DBLEND_ZERO;
    rs[D3DRS_BLENDOPALPHA] = D3DBLENDOP_ADD;

    // Stage 0 modulates the texture with the current colour and takes its alpha from the texture;
    // every later stage starts disabled. Each stage reads the texture-coordinate set with its own
    // number.
    for (UINT stage = 0; stage < kMaxTextureStages; ++stage) {
        auto& ts = s.stageStates[stage];
        ts.fill(0);
        ts[D3DTSS_COLOROP] = stage == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
        ts[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
        ts[D3DTSS_COLORARG2] = D3DTA_CURRENT;
        ts[D3DTSS_ALPHAOP] = stage == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
        ts[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
        ts[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
        ts[D3DTSS_TEXCOORDINDEX] = stage;
        ts[D3DTSS_COLORARG0] = D3DTA_CURRENT;
        ts[D3DTSS_ALPHAARG0] = D3DTA_CURRENT;
        ts[D3DTSS_RESULTARG] = D3DTA_CURRENT;
    }
    // Every sampler slot, including the packed displacement and vertex-texture ones, starts with
    // wrap addressing and point filtering without mipmaps.
    for (auto& ss : s.samplerStates) {
        ss.fill(0);
        ss[D3DSAMP_ADDRESSU] = D3DTADDRESS_WRAP;
        ss[D3DSAMP_ADDRESSV] = D3DTADDRESS_WRAP;
        ss[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
        ss[D3DSAMP_MAGFILTER] = D3DTEXF_POINT;
        ss[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
        ss[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
        ss[D3DSAMP_MAXANISOTROPY] = 1;
    }
    // Every transform, including all world and texture matrices, starts as identity. Lights are
    // cleared, so no index is defined until SetLight or LightEnable.
    s.view = s.projection = identity();
    s.textureMatrices.fill(identity());
    s.world.fill(identity());
    s.lights.clear();
    s.material = D3DMATERIAL9{};
    for (auto& plane : s.clipPlanes) {
        plane.fill(0.0f);
    }
    // ClipUnion starts at zero and ClipIntersection with all bits set.
    s.clipStatus = {0, 0xFFFFFFFFu};
}

// Number of vertices a draw of count primitives consumes. For example, a triangle strip of 10
// primitives needs 12 and a list of 10 triangles needs 30. Unknown types give 0, which the draw
// calls treat as invalid.
UINT verticesForPrimitives(D3DPRIMITIVETYPE type, UINT count) {
    switch (type) {
    case D3DPT_POINTLIST:
        return count;
    case D3DPT_LINELIST:
        return count * 2;
    case D3DPT_LINESTRIP:
        return count + 1;
    case D3DPT_TRIANGLELIST:
        return count * 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN:
        return count + 2;
    default:
        return 0;
    }
}

// Byte size of one vertex element type. Anything unlisted gives 0 and so adds nothing to offsets
// or extents.
UINT declTypeSize(BYTE type) {
    switch (type) {
    case D3DDECLTYPE_FLOAT1:
    case D3DDECLTYPE_D3DCOLOR:
    case D3DDECLTYPE_UBYTE4:
    case D3DDECLTYPE_UBYTE4N:
    case D3DDECLTYPE_SHORT2:
    case D3DDECLTYPE_SHORT2N:
    case D3DDECLTYPE_USHORT2N:
    case D3DDECLTYPE_UDEC3:
    case D3DDECLTYPE_DEC3N:
    case D3DDECLTYPE_FLOAT16_2:
        return 4;
    case D3DDECLTYPE_FLOAT2:
    case D3DDECLTYPE_SHORT4:
    case D3DDECLTYPE_SHORT4N:
    case D3DDECLTYPE_USHORT4N:
    case D3DDECLTYPE_FLOAT16_4:
        return 8;
    case D3DDECLTYPE_FLOAT3:
        return 12;
    case D3DDECLTYPE_FLOAT4:
        return 16;
    default:
        return 0;
    }
}

// Builds the vertex elements equivalent to an FVF code, all on stream 0 and packed in the fixed
// FVF order: position, blend weights, blend indices, normal, point size, diffuse, specular,
// texture coordinates. Offsets accumulate through add, so for the same code the last offset plus
// its size equals fvfStride.
std::vector<D3DVERTEXELEMENT9> elementsFromFvf(DWORD fvf) {
    std::vector<D3DVERTEXELEMENT9> out;
    WORD offset = 0;
    // Appends one element at the running offset, then advances the offset by the element's size.
    auto add = [&](BYTE type, BYTE usage, BYTE index) {
        out.push_back({0, offset, type, D3DDECLMETHOD_DEFAULT, usage, index});
        offset = static_cast<WORD>(offset + declTypeSize(type));
    };
    const DWORD position = fvf & D3DFVF_POSITION_MASK;
    // XYZRHW and XYZW are tested first because XYZRHW falls numerically inside the XYZ..XYZB5
    // range checked next.
    if (position == D3DFVF_XYZRHW) {
        add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITIONT, 0);
    } else if (position == D3DFVF_XYZW) {
        add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITION, 0);
    } else if (position >= D3DFVF_XYZ && position <= D3DFVF_XYZB5) {
        add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0);
        // Blend-beta count from the position code: XYZB1 is 6 and each further beta adds 2, so
        // (position - 4) / 2 gives 1 to 5. For example, XYZB3 (0xA) gives 3 betas.
        const int betas = position == D3DFVF_XYZ ? 0 : static_cast<int>((position - 4) / 2);
        // When a LASTBETA flag is set, the last beta holds packed blend indices instead of a
        // weight. For example, XYZB3 with LASTBETA_UBYTE4 gives FLOAT2 weights at offset 12 and
        // UBYTE4 indices at offset 20.
        const bool lastIsIndices =
            betas > 0 && (fvf & (D3DFVF_LASTBETA_UBYTE4 | D3DFVF_LASTBETA_D3DCOLOR));
        const int weights = lastIsIndices ? betas - 1 : betas;
        if (weights > 0) {
            // FLOAT1 through FLOAT4 are consecutive type codes, so adding weights - 1 picks the
            // type with that many floats.
            add(static_cast<BYTE>(D3DDECLTYPE_FLOAT1 + weights - 1), D3DDECLUSAGE_BLENDWEIGHT, 0);
        }
        if (lastIsIndices) {
            add((fvf & D3DFVF_LASTBETA_D3DCOLOR) ? D3DDECLTYPE_D3DCOLOR : D3DDECLTYPE_UBYTE4,
                D3DDECLUSAGE_BLENDINDICES, 0);
        }
    }
    if (fvf & D3DFVF_NORMAL) {
        add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0);
    }
    if (fvf & D3DFVF_PSIZE) {
        add(D3DDECLTYPE_FLOAT1, D3DDECLUSAGE_PSIZE, 0);
    }
    if (fvf & D3DFVF_DIFFUSE) {
        add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0);
    }
    if (fvf & D3DFVF_SPECULAR) {
        add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1);
    }
    // At most eight texture-coordinate sets are read from the count field.
    const UINT texCount = std::min<UINT>(8, (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT);
    for (UINT i = 0; i < texCount; ++i) {
        // Each set's size sits in two bits, starting at bit 16. The code 0, D3DFVF_TEXTUREFORMAT2,
        // falls through to the FLOAT2 default.
        const DWORD format = (fvf >> (16 + i * 2)) & 3;
        const BYTE type = format == D3DFVF_TEXTUREFORMAT1   ? D3DDECLTYPE_FLOAT1
                          : format == D3DFVF_TEXTUREFORMAT3 ? D3DDECLTYPE_FLOAT3
                          : format == D3DFVF_TEXTUREFORMAT4 ? D3DDECLTYPE_FLOAT4
                                                            : D3DDECLTYPE_FLOAT2;
        add(type, D3DDECLUSAGE_TEXCOORD, static_cast<BYTE>(i));
    }
    return out;
}

// Vertex size in bytes for an FVF code, summing the same components elementsFromFvf emits. For
// example, XYZ | NORMAL | DIFFUSE with one 2D texture set is 12 + 12 + 4 + 8 = 36, and XYZB3 alone
// is 12 + 3 × 4 = 24. A code without a position adds nothing for it.
UINT fvfStride(DWORD fvf) {
    UINT stride = 0;
    const DWORD position = fvf & D3DFVF_POSITION_MASK;
    if (position == D3DFVF_XYZRHW || position == D3DFVF_XYZW) {
        stride += 16;
    } else if (position >= D3DFVF_XYZ && position <= D3DFVF_XYZB5) {
        // Each beta takes four bytes, whether it holds a weight or packed indices.
        stride += 12 + (position == D3DFVF_XYZ ? 0 : (position - 4) / 2 * 4);
    }
    stride += (fvf & D3DFVF_NORMAL) ? 12 : 0;
    stride += (fvf & D3DFVF_PSIZE) ? 4 : 0;
    stride += (fvf & D3DFVF_DIFFUSE) ? 4 : 0;
    stride += (fvf & D3DFVF_SPECULAR) ? 4 : 0;
    const UINT texCount = std::min<UINT>(8, (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT);
    for (UINT i = 0; i < texCount; ++i) {
        const DWORD format = (fvf >> (16 + i * 2)) & 3;
        stride += format == D3DFVF_TEXTUREFORMAT1   ? 4
                  : format == D3DFVF_TEXTUREFORMAT3 ? 12
                  : format == D3DFVF_TEXTUREFORMAT4 ? 16
                                                    : 8;
    }
    return stride;
}

// Recomputes extents_, the bytes of each vertex the current layout reads per stream. With a
// declaration, each stream's extent is the largest offset plus element size among its elements;
// without one, stream 0 gets the FVF stride. streamsCover relies on this, so it must run whenever
// the declaration or FVF changes. For example, an element on stream 1 at offset 12 of type FLOAT2
// makes that stream's extent at least 20.
void DeviceBase::updateLayoutExtents() {
    extents_.fill(0);
    if (state_.declaration) {
        for (const D3DVERTEXELEMENT9& e : state_.declaration->elements) {
            extents_[e.Stream] =
                std::max<UINT>(extents_[e.Stream], e.Offset + declTypeSize(e.Type));
        }
    } else {
        extents_[0] = fvfStride(state_.fvf);
    }
}

// True when every stream the layout reads holds vertices first through last in full. Streams with
// zero extent are not read and are skipped. A read stream needs a buffer and a stride of zero or
// at least its extent, and the last vertex must end inside the buffer: with offset 0, stride 32
// and extent 32, last = 9 needs 0 + 9 × 32 + 32 = 320 bytes. With stride zero every vertex reads
// the same bytes, so only offset plus extent counts.
bool DeviceBase::streamsCover(int64_t first, int64_t last) const {
    // Refuses an empty range and a negative first vertex, which can arise after adding a negative
    // base vertex index.
    if (first < 0 || last < first) {
        return false;
    }
    for (UINT i = 0; i < kMaxStreams; ++i) {
        if (extents_[i] == 0) {
            continue;
        }
        const StreamBinding& s = state_.streams[i];
        if (!s.buffer || (s.stride != 0 && s.stride < extents_[i])) {
            return false;
        }
        // 64-bit arithmetic, so offset + last × stride cannot wrap around.
        const int64_t end = static_cast<int64_t>(s.offset) + last * s.stride + extents_[i];
        if (end > static_cast<int64_t>(s.buffer->storage.bytes.size())) {
            return false;
        }
    }
    return true;
}

// ------------------------------------------------------------------ logging

namespace {

// A state or transform number logged by its name; named only when the log is on.
struct Named {
    std::string (*text)(DWORD);
    DWORD value;
};

// Strings, such as the "rect"/"null" markers StretchRect passes, go into the log line unchanged.
void appendArg(std::string& out, const std::string& text) {
    out += text;
}

// Formats a number for the log: floats with %g, enums and unsigned values as unsigned, signed
// integers as signed. 64 bytes is enough for any of these.
template <class T> void appendValue(std::string& out, const T& value) {
    char buffer[64];
    if constexpr (std::is_floating_point_v<T>) {
        std::snprintf(buffer, sizeof buffer, "%g", static_cast<double>(value));
    } else if constexpr (std::is_enum_v<T>) {
        std::snprintf(buffer, sizeof buffer, "%llu", static_cast<unsigned long long>(value));
    } else if constexpr (std::is_signed_v<T>) {
        std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(value));
    } else {
        std::snprintf(buffer, sizeof buffer, "%llu", static_cast<unsigned long long>(value));
    }
    out += buffer;
}

// Prints the matrix's sixteen entries row by row, space-separated inside brackets, or "null" for a
// null pointer.
std::string matrixText(const D3DMATRIX* m) {
    if (!m) {
        return "null";
    }
    std::string out = "[";
    for (int i = 0; i < 16; ++i) {
        if (i) {
            out += ' ';
        }
        appendValue(out, m->m[i / 4][i % 4]);
    }
    return out + "]";
}

} // namespace

// Gives an object a stable short id for the log. The first time a pointer is seen it gets the next
// number, and later calls with the same pointer reuse it. Null is logged as "null".
std::string DeviceBase::idOf(const void* object) {
    if (!object) {
        return "null";
    }
    auto it = ids_.find(object);
    if (it == ids_.end()) {
        it = ids_.emplace(object, nextId_++).first;
    }
    // Appending rather than `"@" + std::to_string(...)`, which GCC 12 at -O3 wrongly reports
    // as an overlapping copy (-Wrestrict).
    std::string text = "@";
    text += std::to_string(it->second);
    return text;
}

// Gives a newly created object a fresh id, replacing any id an earlier object at the same address
// had, and appends it to the last logged line, as in "CreateTexture(...) -> @7". It relies on the
// creating method having called log first, so that calls_ is not empty.
void DeviceBase::name(const void* object) {
    if (record_ && object) {
        ids_[object] = nextId_++;
        calls_.back() += " -> " + idOf(object);
    }
}

// Appends one line "call(arg,arg,...)" to calls_ when recording is on. Otherwise it returns before
// any formatting, so a Named value's name function only runs while logging. Each argument is
// formatted by type: strings as they are, Named through its function, matrix pointers as their
// entries, other pointers as @N ids, numbers through appendValue.
template <class... Args> void DeviceBase::log(const char* call, const Args&... args) {
    if (!record_) {
        return;
    }
    std::string line = call;
    line += '(';
    bool first = true;
    // Writes one argument, preceded by a comma unless it is the first.
    auto one = [&](const auto& arg) {
        if (!first) {
            line += ',';
        }
        first = false;
        using T = std::decay_t<decltype(arg)>;
        if constexpr (std::is_same_v<T, std::string>) {
            appendArg(line, arg);
        } else if constexpr (std::is_same_v<T, Named>) {
            line += arg.text(arg.value);
        } else if constexpr (std::is_same_v<T, const D3DMATRIX*>) {
            line += matrixText(arg);
        } else if constexpr (std::is_pointer_v<T>) {
            line += idOf(static_cast<const void*>(arg));
        } else {
            appendValue(line, arg);
        }
    };
    (one(args), ...);
    (void)one;
    line += ')';
    calls_.push_back(std::move(line));
}

// ------------------------------------------------------------------ device

DeviceBase::DeviceBase(IDirect3D9* d3d, const D3DPRESENT_PARAMETERS& params, DWORD behaviorFlags,
                       void* focusWindow, bool recordCalls)
    : params_(params), d3d_(d3d), behaviorFlags_(behaviorFlags), focusWindow_(focusWindow),
      record_(recordCalls) {
    // The device holds its own reference to the Direct3D object and gives it back in the
    // destructor.
    if (d3d_) {
        d3d_->AddRef();
    }
    // Zero width, height, format or count in the parameters are replaced with 640 × 480, X8R8G8B8
    // and one back buffer. params_ keeps these values for later queries such as GetDisplayMode.
    if (params_.BackBufferWidth == 0) {
        params_.BackBufferWidth = 640;
    }
    if (params_.BackBufferHeight == 0) {
        params_.BackBufferHeight = 480;
    }
    if (params_.BackBufferFormat == D3DFMT_UNKNOWN) {
        params_.BackBufferFormat = D3DFMT_X8R8G8B8;
    }
    if (params_.BackBufferCount == 0) {
        params_.BackBufferCount = 1;
    }
    // Default state is set from the adjusted parameters; only the depth-test default depends on
    // them.
    resetToDefaults(state_, params_.EnableAutoDepthStencil != 0);
    state_.softwareVertexProcessing = (behaviorFlags & D3DCREATE_SOFTWARE_VERTEXPROCESSING) != 0;
}

// Creates the back buffer and, when requested, the automatic depth-stencil surface, binds them,
// and sets viewport and scissor to the full back buffer. It is separate from the constructor and
// must run before the first draw. Setting every dirty bit makes the backend push the whole state
// on its next use.
void DeviceBase::createDefaultTargets() {
    auto colour =
        makeImage(D3DRTYPE_SURFACE, params_.BackBufferWidth, params_.BackBufferHeight, 1, 1, 1,
                  D3DUSAGE_RENDERTARGET, params_.BackBufferFormat, D3DPOOL_DEFAULT, imageBackend());
    // backBuffer_ keeps a reference of its own apart from the one rebind takes for render-target
    // slot 0. The back buffer therefore survives being unbound, and GetBackBuffer and
    // GetFrontBufferData still reach it.
    backBuffer_ = new Surface(this, std::move(colour));
    rebind(state_.renderTargets[0], backBuffer_);
    if (params_.EnableAutoDepthStencil) {
        auto depth = makeImage(D3DRTYPE_SURFACE, params_.BackBufferWidth, params_.BackBufferHeight,
                               1, 1, 1, D3DUSAGE_DEPTHSTENCIL, params_.AutoDepthStencilFormat,
                               D3DPOOL_DEFAULT, imageBackend());
        // Same ownership as the back buffer: autoDepth_ holds one reference and the depth-stencil
        // slot another.
        autoDepth_ = new Surface(this, std::move(depth));
        rebind(state_.depthStencil, autoDepth_);
    }
    // Viewport covers the whole back buffer with a depth range of 0 to 1.
    state_.viewport = {0, 0, params_.BackBufferWidth, params_.BackBufferHeight, 0.0f, 1.0f};
    state_.scissor = {0, 0, static_cast<LONG>(params_.BackBufferWidth),
                      static_cast<LONG>(params_.BackBufferHeight)};
    dirty_ = kDirtyAll;
}

// Gives back the reference each bound slot owns, then the device's own back-buffer, depth and
// Direct3D references. release nulls each slot, so nothing is given back twice.
DeviceBase::~DeviceBase() {
    // Backends tear down their own bindings first; this releases what is still bound.
    for (auto& t : state_.textures) {
        release(t);
    }
    for (auto& s : state_.streams) {
        release(s.buffer);
    }
    release(state_.indices);
    release(state_.declaration);
    for (auto& rt : state_.renderTargets) {
        release(rt);
    }
    release(state_.depthStencil);
    release(state_.program);
    release(backBuffer_);
    release(autoDepth_);
    if (d3d_) {
        d3d_->Release();
    }
}

ULONG DeviceBase::AddRef() {
    return ++refs_;
}

// Deletes the device when the last reference goes. The returned count comes from the local copy,
// since the members are gone by then.
ULONG DeviceBase::Release() {
    const ULONG left = --refs_;
    if (left == 0) {
        delete this;
    }
    return left;
}

HRESULT DeviceBase::TestCooperativeLevel() {
    return D3D_OK;
}
// Reports a fixed 512 MiB (512 × 2^20 bytes).
UINT DeviceBase::GetAvailableTextureMem() {
    return 512u << 20;
}
HRESULT DeviceBase::EvictManagedResources() {
    return D3D_OK;
}

// Hands out an extra reference, which the caller must release. If no Direct3D object was given,
// *d3d is null and the call still succeeds.
HRESULT DeviceBase::GetDirect3D(IDirect3D9** d3d) {
    if (!d3d) {
        return D3DERR_INVALIDCALL;
    }
    *d3d = d3d_;
    if (d3d_) {
        d3d_->AddRef();
    }
    return D3D_OK;
}

// Fills a fixed set of capabilities; every field not set below stays zero. Limits the device
// enforces elsewhere come from the same constants, such as MaxTextureBlendStages, MaxActiveLights
// and MaxStreams.
HRESULT DeviceBase::GetDeviceCaps(D3DCAPS9* caps) {
    if (!caps) {
        return D3DERR_INVALIDCALL;
    }
    *caps = D3DCAPS9{};
    caps->DeviceType = D3DDEVTYPE_HAL;
    caps->PresentationIntervals = D3DPRESENT_INTERVAL_CAPS;
    caps->Caps2 = D3DCAPS2_CANAUTOGENMIPMAP;
    caps->DevCaps = D3DDEVCAPS_HWTRANSFORMANDLIGHT;
    caps->PrimitiveMiscCaps = D3DPMISCCAPS_CULLNONE | D3DPMISCCAPS_CULLCW | D3DPMISCCAPS_CULLCCW |
                              D3DPMISCCAPS_COLORWRITEENABLE | D3DPMISCCAPS_BLENDOP |
                              D3DPMISCCAPS_TSSARGTEMP | D3DPMISCCAPS_SEPARATEALPHABLEND;
    caps->ZCmpCaps = caps->AlphaCmpCaps = 0xFF;
    caps->SrcBlendCaps = caps->DestBlendCaps = 0x3FFF;
    caps->TextureCaps = D3DPTEXTURECAPS_ALPHA | D3DPTEXTURECAPS_MIPMAP |
                        D3DPTEXTURECAPS_MIPVOLUMEMAP | D3DPTEXTURECAPS_MIPCUBEMAP |
                        D3DPTEXTURECAPS_CUBEMAP | D3DPTEXTURECAPS_VOLUMEMAP;
    caps->TextureFilterCaps = caps->CubeTextureFilterCaps = caps->VolumeTextureFilterCaps =
        0x03030300;
    caps->TextureAddressCaps = caps->VolumeTextureAddressCaps = 0x3F;
    // 8192 is also the size limit CreateTexture, CreateCubeTexture and the surface creators
    // enforce.
    caps->MaxTextureWidth = caps->MaxTextureHeight = 8192;
    caps->MaxVolumeExtent = 2048;
    caps->MaxTextureRepeat = 8192;
    caps->MaxTextureAspectRatio = 8192;
    caps->MaxAnisotropy = 16;
    caps->MaxVertexW = 1e10f;
    caps->StencilCaps = 0x1FF;
    caps->FVFCaps = 8;
    caps->TextureOpCaps = 0x03FFFFFF;
    caps->MaxTextureBlendStages = kMaxTextureStages;
    caps->MaxSimultaneousTextures = kMaxTextureStages;
    caps->VertexProcessingCaps = D3DVTXPCAPS_TEXGEN | D3DVTXPCAPS_MATERIALSOURCE7 |
                                 D3DVTXPCAPS_DIRECTIONALLIGHTS | D3DVTXPCAPS_POSITIONALLIGHTS |
                                 D3DVTXPCAPS_LOCALVIEWER;
    caps->MaxActiveLights = kMaxActiveLights;
    // Matches the six clip-plane slots SetClipPlane accepts.
    caps->MaxUserClipPlanes = 6;
    caps->MaxVertexBlendMatrices = 4;
    caps->MaxVertexBlendMatrixIndex = 0;
    caps->MaxPointSize = 64.0f;
    caps->MaxPrimitiveCount = 0xFFFFFF;
    caps->MaxVertexIndex = 0xFFFFFF;
    caps->MaxStreams = kMaxStreams;
    caps->MaxStreamStride = 255;
    caps->VertexShaderVersion = D3DVS_VERSION(3, 0);
    caps->MaxVertexShaderConst = 256;
    caps->PixelShaderVersion = D3DPS_VERSION(3, 0);
    caps->PixelShader1xMaxValue = 8.0f;
    caps->NumSimultaneousRTs = kMaxRenderTargets;
    caps->StretchRectFilterCaps = 0x03000300;
    caps->DeclTypes = 0x3FF;
    return D3D_OK;
}

// The display mode mirrors the back buffer's size and format at a fixed refresh of 60.
HRESULT DeviceBase::GetDisplayMode(UINT, D3DDISPLAYMODE* mode) {
    if (!mode) {
        return D3DERR_INVALIDCALL;
    }
    *mode = {params_.BackBufferWidth, params_.BackBufferHeight, 60, params_.BackBufferFormat};
    return D3D_OK;
}

HRESULT DeviceBase::GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* params) {
    if (!params) {
        return D3DERR_INVALIDCALL;
    }
    *params = {0, D3DDEVTYPE_HAL, focusWindow_, behaviorFlags_};
    return D3D_OK;
}

HRESULT DeviceBase::Reset(D3DPRESENT_PARAMETERS*) {
    log("Reset");
    // The player never resets its device; a reset cannot be honoured without recreating
    // every default-pool object, so it reports failure rather than pretending.
    return D3DERR_INVALIDCALL;
}

HRESULT DeviceBase::Present(const RECT*, const RECT*, void*, const void*) {
    log("Present");
    // A frame whose scene is still open is presented all the same.
    return backendPresent();
}

// Only swap chain 0 and buffer 0 exist; the returned surface carries a new reference for the
// caller.
HRESULT DeviceBase::GetBackBuffer(UINT swapChain, UINT index, DWORD, IDirect3DSurface9** surface) {
    if (!surface || swapChain != 0 || index != 0 || !backBuffer_) {
        return D3DERR_INVALIDCALL;
    }
    backBuffer_->AddRef();
    *surface = backBuffer_;
    return D3D_OK;
}

HRESULT DeviceBase::SetDialogBoxMode(BOOL) {
    return D3D_OK;
}
BOOL DeviceBase::GetSoftwareVertexProcessing() {
    return state_.softwareVertexProcessing;
}

// Any non-zero value is stored as TRUE.
HRESULT DeviceBase::SetSoftwareVertexProcessing(BOOL software) {
    log("SetSoftwareVertexProcessing", software);
    state_.softwareVertexProcessing = software ? TRUE : FALSE;
    return D3D_OK;
}

// ------------------------------------------------------------------ creation

namespace {

// A texture format must be known, not a depth format, and convertible by the pixel codec. The CPU
// paths such as StretchRect and ColorFill decode and encode through that codec.
bool textureFormatSupported(D3DFORMAT format) {
    const FormatInfo info = formatInfo(format);
    return info.known && !info.depth && canConvert(format);
}

} // namespace

namespace {
// A render-target texture must be uncompressed and live in the default pool.
bool textureRequestValid(DWORD usage, D3DFORMAT format, D3DPOOL pool) {
    return textureFormatSupported(format) &&
           (!(usage & D3DUSAGE_RENDERTARGET) || (!isCompressed(format) && pool == D3DPOOL_DEFAULT));
}
} // namespace

// Validates size and format, charges the budget and allocates a one-face 2D image. *texture is
// nulled before any later failure, so the caller never sees a stale pointer. On a budget or
// allocation failure, the HRESULT set by makeBudgetedImage is returned.
HRESULT DeviceBase::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage,
                                  D3DFORMAT format, D3DPOOL pool, IDirect3DTexture9** texture,
                                  void*) {
    log("CreateTexture", width, height, levels, usage, format, pool);
    if (!texture || width == 0 || height == 0 || width > 8192 || height > 8192) {
        return D3DERR_INVALIDCALL;
    }
    *texture = nullptr;
    if (!textureRequestValid(usage, format, pool)) {
        return D3DERR_INVALIDCALL;
    }
    HRESULT hr = D3D_OK;
    auto image =
        makeBudgetedImage((usage & D3DUSAGE_RENDERTARGET) ? "render target" : "texture",
                          D3DRTYPE_TEXTURE, width, height, 1, levels, 1, usage, format, pool, hr);
    if (!image) {
        return hr;
    }
    *texture = new Texture2D(this, std::move(image));
    name(*texture);
    return D3D_OK;
}

// Volume textures are limited to 2048 per side, as MaxVolumeExtent reports, and can never be
// render targets.
HRESULT DeviceBase::CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels,
                                        DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                        IDirect3DVolumeTexture9** texture, void*) {
    log("CreateVolumeTexture", width, height, depth, levels, usage, format, pool);
    if (!texture || width == 0 || height == 0 || depth == 0 || width > 2048 || height > 2048 ||
        depth > 2048) {
        return D3DERR_INVALIDCALL;
    }
    *texture = nullptr;
    if (!textureFormatSupported(format) || (usage & D3DUSAGE_RENDERTARGET)) {
        return D3DERR_INVALIDCALL;
    }
    HRESULT hr = D3D_OK;
    auto image = makeBudgetedImage("volume texture", D3DRTYPE_VOLUMETEXTURE, width, height, depth,
                                   levels, 1, usage, format, pool, hr);
    if (!image) {
        return hr;
    }
    *texture = new VolumeTexture(this, std::move(image));
    name(*texture);
    return D3D_OK;
}

// A cube texture is one image with six faces of edge × edge. Render-target cubes follow the same
// format and pool rule as 2D render targets.
HRESULT DeviceBase::CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format,
                                      D3DPOOL pool, IDirect3DCubeTexture9** texture, void*) {
    log("CreateCubeTexture", edge, levels, usage, format, pool);
    if (!texture || edge == 0 || edge > 8192) {
        return D3DERR_INVALIDCALL;
    }
    *texture = nullptr;
    if (!textureRequestValid(usage, format, pool)) {
        return D3DERR_INVALIDCALL;
    }
    HRESULT hr = D3D_OK;
    auto image =
        makeBudgetedImage((usage & D3DUSAGE_RENDERTARGET) ? "cube render target" : "cube texture",
                          D3DRTYPE_CUBETEXTURE, edge, edge, 1, levels, 6, usage, format, pool, hr);
    if (!image) {
        return hr;
    }
    *texture = new CubeTexture(this, std::move(image));
    name(*texture);
    return D3D_OK;
}

// The budget is charged before allocation, so a refused charge allocates nothing. If construction
// throws, the charge never moved into the buffer and stays with the local object.
HRESULT DeviceBase::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                       IDirect3DVertexBuffer9** buffer, void*) {
    log("CreateVertexBuffer", length, usage, fvf, pool);
    if (!buffer || length == 0) {
        return D3DERR_INVALIDCALL;
    }
    *buffer = nullptr;
    BudgetCharge charge;
    if (!chargeBuffer("vertex buffer", "vertices", length, charge)) {
        return E_OUTOFMEMORY;
    }
    try {
        auto* made = new VertexBuffer(this, length, usage, fvf, pool, bufferBackend());
        made->storage.charge = std::move(charge);
        *buffer = made;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    name(*buffer);
    return D3D_OK;
}

HRESULT DeviceBase::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                      IDirect3DIndexBuffer9** buffer, void*) {
    log("CreateIndexBuffer", length, usage, format, pool);
    // Index buffers accept only 16- and 32-bit index formats; the indexed draw derives its index
    // size from this.
    if (!buffer || length == 0 || (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32)) {
        return D3DERR_INVALIDCALL;
    }
    *buffer = nullptr;
    BudgetCharge charge;
    if (!chargeBuffer("index buffer", "indices", length, charge)) {
        return E_OUTOFMEMORY;
    }
    try {
        auto* made = new IndexBuffer(this, length, usage, format, pool, bufferBackend());
        made->storage.charge = std::move(charge);
        *buffer = made;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    name(*buffer);
    return D3D_OK;
}

// Charges the budget when one is attached, then allocates. Either failure sets hr to
// D3DERR_OUTOFVIDEOMEMORY and returns null. On success the charge moves into the image, so it
// lives exactly as long as the image does.
std::shared_ptr<Image> DeviceBase::makeBudgetedImage(const char* what, D3DRESOURCETYPE type,
                                                     UINT width, UINT height, UINT depth,
                                                     UINT levels, UINT faces, DWORD usage,
                                                     D3DFORMAT format, D3DPOOL pool, HRESULT& hr) {
    BudgetCharge charge;
    if (budget_ && !chargeImage(*budget_, what, type, width, height, depth, levels, faces, usage,
                                format, charge)) {
        hr = D3DERR_OUTOFVIDEOMEMORY;
        return nullptr;
    }
    auto image =
        makeImage(type, width, height, depth, levels, faces, usage, format, pool, imageBackend());
    if (!image) {
        hr = D3DERR_OUTOFVIDEOMEMORY;
        return nullptr;
    }
    image->charge = std::move(charge);
    return image;
}

// With no budget every buffer fits. Otherwise the length is charged to the mesh pool with a
// description such as "4096 bytes of vertices".
bool DeviceBase::chargeBuffer(const char* what, const char* of, UINT length, BudgetCharge& charge) {
    return !budget_ || budget_->charge(BudgetPool::Mesh, length, what,
                                       std::to_string(length) + " bytes of " + of, charge);
}

// Wraps the image in a Surface and gives it a log id; the string argument is not read.
HRESULT DeviceBase::finishCreateSurface(std::shared_ptr<Image> image, IDirect3DSurface9** out,
                                        const char*) {
    *out = new Surface(this, std::move(image));
    name(*out);
    return D3D_OK;
}

// Render targets must use an uncompressed texture format and always go in the default pool; the
// lockable flag is recorded on the image.
HRESULT DeviceBase::CreateRenderTarget(UINT width, UINT height, D3DFORMAT format,
                                       D3DMULTISAMPLE_TYPE multiSample, DWORD quality,
                                       BOOL lockable, IDirect3DSurface9** surface, void*) {
    log("CreateRenderTarget", width, height, format, multiSample, quality, lockable);
    if (!surface || width == 0 || height == 0 || width > 8192 || height > 8192 ||
        !textureFormatSupported(format) || isCompressed(format)) {
        return D3DERR_INVALIDCALL;
    }
    HRESULT hr = D3D_OK;
    auto image = makeBudgetedImage("render target", D3DRTYPE_SURFACE, width, height, 1, 1, 1,
                                   D3DUSAGE_RENDERTARGET, format, D3DPOOL_DEFAULT, hr);
    if (!image) {
        return hr;
    }
    image->lockable = lockable != 0;
    return finishCreateSurface(std::move(image), surface, "CreateRenderTarget");
}

// Only depth formats are accepted.
HRESULT DeviceBase::CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
                                              D3DMULTISAMPLE_TYPE multiSample, DWORD quality,
                                              BOOL discard, IDirect3DSurface9** surface, void*) {
    log("CreateDepthStencilSurface", width, height, format, multiSample, quality, discard);
    if (!surface || width == 0 || height == 0 || width > 8192 || height > 8192 ||
        !formatInfo(format).depth) {
        return D3DERR_INVALIDCALL;
    }
    HRESULT hr = D3D_OK;
    auto image = makeBudgetedImage("depth surface", D3DRTYPE_SURFACE, width, height, 1, 1, 1,
                                   D3DUSAGE_DEPTHSTENCIL, format, D3DPOOL_DEFAULT, hr);
    if (!image) {
        return hr;
    }
    return finishCreateSurface(std::move(image), surface, "CreateDepthStencilSurface");
}

// Plain surfaces use the caller's pool and no usage flags.
HRESULT DeviceBase::CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format,
                                                D3DPOOL pool, IDirect3DSurface9** surface, void*) {
    log("CreateOffscreenPlainSurface", width, height, format, pool);
    if (!surface || width == 0 || height == 0 || width > 8192 || height > 8192 ||
        !textureFormatSupported(format)) {
        return D3DERR_INVALIDCALL;
    }
    HRESULT hr = D3D_OK;
    auto image =
        makeBudgetedImage("surface", D3DRTYPE_SURFACE, width, height, 1, 1, 1, 0, format, pool, hr);
    if (!image) {
        return hr;
    }
    return finishCreateSurface(std::move(image), surface, "CreateOffscreenPlainSurface");
}

// ------------------------------------------------------------------ copies

namespace {

// Rectangle covering the whole surface.
RECT fullRect(Surface& s) {
    return {0, 0, static_cast<LONG>(s.width()), static_cast<LONG>(s.height())};
}

// True when r is non-empty and lies wholly within s.
bool rectInside(const RECT& r, Surface& s) {
    return r.left >= 0 && r.top >= 0 && r.right <= static_cast<LONG>(s.width()) &&
           r.bottom <= static_cast<LONG>(s.height()) && r.left < r.right && r.top < r.bottom;
}

} // namespace

// CPU stretch copy. Both surfaces are brought to CPU memory and decoded in full to four bytes per
// pixel, and the destination rectangle is filled by sampling the source rectangle. The whole
// destination is then re-encoded, so pixels outside dr keep their values, and its CPU copy is
// marked newer.
HRESULT DeviceBase::backendStretch(Surface& source, const RECT& sr, Surface& dest, const RECT& dr,
                                   D3DTEXTUREFILTERTYPE filter) {
    if (!canConvert(source.format()) || !canConvert(dest.format())) {
        return D3DERR_INVALIDCALL;
    }
    source.image().syncToCpu(source.index());
    dest.image().syncToCpu(dest.index());
    const UINT sw = source.width(), sh = source.height();
    std::vector<uint8_t> src(static_cast<size_t>(sw) * sh * 4);
    decodeImage(source.format(), source.level().bytes.data(), source.level().pitch, sw, sh,
                src.data());
    const UINT dw = dest.width(), dh = dest.height();
    std::vector<uint8_t> dst(static_cast<size_t>(dw) * dh * 4);
    decodeImage(dest.format(), dest.level().bytes.data(), dest.level().pitch, dw, dh, dst.data());
    // Source pixels per destination pixel. For example, a 4-wide source rectangle into an 8-wide
    // destination gives 0.5.
    const float scaleX = static_cast<float>(sr.right - sr.left) / (dr.right - dr.left);
    const float scaleY = static_cast<float>(sr.bottom - sr.top) / (dr.bottom - dr.top);
    for (LONG y = dr.top; y < dr.bottom; ++y) {
        for (LONG x = dr.left; x < dr.right; ++x) {
            // Source position of the destination pixel's centre: with scale 0.5, x = 3 gives 0 +
            // 3.5 × 0.5 = 1.75.
            const float fx = sr.left + (x - dr.left + 0.5f) * scaleX;
            const float fy = sr.top + (y - dr.top + 0.5f) * scaleY;
            uint8_t* out = &dst[(static_cast<size_t>(y) * dw + x) * 4];
            if (filter == D3DTEXF_LINEAR) {
                // Linear filtering samples between texel centres, so half a texel is subtracted
                // and the result clamped inside the source rectangle. 1.75 becomes 1.25, blending
                // texels 1 and 2 with weights 0.75 and 0.25.
                const float gx = std::clamp(fx - 0.5f, static_cast<float>(sr.left),
                                            static_cast<float>(sr.right - 1));
                const float gy = std::clamp(fy - 0.5f, static_cast<float>(sr.top),
                                            static_cast<float>(sr.bottom - 1));
                const LONG x0 = static_cast<LONG>(gx), y0 = static_cast<LONG>(gy);
                // At the rectangle's right or bottom edge, both taps fall on the same texel.
                const LONG x1 = std::min(x0 + 1, sr.right - 1),
                           y1 = std::min(y0 + 1, sr.bottom - 1);
                const float tx = gx - x0, ty = gy - y0;
                for (int c = 0; c < 4; ++c) {
                    auto at = [&](LONG px, LONG py) {
                        return static_cast<float>(src[(static_cast<size_t>(py) * sw + px) * 4 + c]);
                    };
                    const float top = at(x0, y0) * (1 - tx) + at(x1, y0) * tx;
                    const float bottom = at(x0, y1) * (1 - tx) + at(x1, y1) * tx;
                    out[c] = static_cast<uint8_t>(std::lround(top * (1 - ty) + bottom * ty));
                }
            } else {
                // Point filtering takes the texel under the centre, so 1.75 picks texel 1, clamped
                // to the rectangle's last texel.
                const LONG px = std::min(static_cast<LONG>(fx), sr.right - 1);
                const LONG py = std::min(static_cast<LONG>(fy), sr.bottom - 1);
                std::memcpy(out, &src[(static_cast<size_t>(py) * sw + px) * 4], 4);
            }
        }
    }
    encodeImage(dest.format(), dst.data(), dw, dh, dest.level().bytes.data(), dest.level().pitch);
    dest.image().cpuDirty = true;
    return D3D_OK;
}

// Fills a rectangle on the CPU: the colour is encoded once into a single texel of the surface
// format, then copied to every pixel. Compressed formats are refused, since a single texel cannot
// be written to them.
HRESULT DeviceBase::backendColorFill(Surface& surface, const RECT& rect, D3DCOLOR color) {
    if (!canConvert(surface.format()) || isCompressed(surface.format())) {
        return D3DERR_INVALIDCALL;
    }
    surface.image().syncToCpu(surface.index());
    // D3DCOLOR packs ARGB into 32 bits, so its bytes from lowest to highest are blue, green, red,
    // alpha.
    const uint8_t bgra[4] = {static_cast<uint8_t>(color), static_cast<uint8_t>(color >> 8),
                             static_cast<uint8_t>(color >> 16), static_cast<uint8_t>(color >> 24)};
    const UINT bpp = formatInfo(surface.format()).bytesPerPixel;
    std::vector<uint8_t> texel(bpp);
    encodeRow(surface.format(), bgra, 1, texel.data());
    for (LONG y = rect.top; y < rect.bottom; ++y) {
        uint8_t* row =
            surface.level().bytes.data() + static_cast<size_t>(y) * surface.level().pitch;
        for (LONG x = rect.left; x < rect.right; ++x) {
            std::memcpy(row + static_cast<size_t>(x) * bpp, texel.data(), bpp);
        }
    }
    surface.image().cpuDirty = true;
    return D3D_OK;
}

// Copies a rectangle between two surfaces of the same format with no conversion. The destination
// rectangle has the source rectangle's size placed at destPoint, and both must fit inside their
// surfaces. Compressed data is copied in whole 4×4 blocks.
HRESULT DeviceBase::UpdateSurface(IDirect3DSurface9* source, const RECT* sourceRect,
                                  IDirect3DSurface9* dest, const POINT* destPoint) {
    log("UpdateSurface", source, dest);
    auto* src = dynamic_cast<Surface*>(source);
    auto* dst = dynamic_cast<Surface*>(dest);
    if (!src || !dst || src->format() != dst->format()) {
        return D3DERR_INVALIDCALL;
    }
    const RECT sr = sourceRect ? *sourceRect : fullRect(*src);
    const POINT dp = destPoint ? *destPoint : POINT{0, 0};
    const RECT dr = {dp.x, dp.y, dp.x + (sr.right - sr.left), dp.y + (sr.bottom - sr.top)};
    if (!rectInside(sr, *src) || !rectInside(dr, *dst)) {
        return D3DERR_INVALIDCALL;
    }
    src->image().syncToCpu(src->index());
    dst->image().syncToCpu(dst->index());
    const D3DFORMAT format = src->format();
    const bool compressed = isCompressed(format);
    // Block formats need every rectangle origin on a multiple of 4.
    if (compressed && ((sr.left | sr.top | dr.left | dr.top) & 3)) {
        return D3DERR_INVALIDCALL;
    }
    const UINT unit = compressed ? 4 : 1;
    const UINT bytesPerUnit =
        compressed ? formatInfo(format).blockBytes : formatInfo(format).bytesPerPixel;
    // Rows and row bytes are rounded up to whole blocks. For example, a 10 × 6 rectangle in a
    // format with 8-byte blocks copies 2 block rows of 3 × 8 = 24 bytes each. For uncompressed
    // formats unit is 1, so this counts plain pixels.
    const UINT rows = (static_cast<UINT>(sr.bottom - sr.top) + unit - 1) / unit;
    const UINT rowBytes = (static_cast<UINT>(sr.right - sr.left) + unit - 1) / unit * bytesPerUnit;
    for (UINT row = 0; row < rows; ++row) {
        const uint8_t* from = src->level().bytes.data() +
                              static_cast<size_t>(sr.top / unit + row) * src->level().pitch +
                              static_cast<size_t>(sr.left / unit) * bytesPerUnit;
        uint8_t* to = dst->level().bytes.data() +
                      static_cast<size_t>(dr.top / unit + row) * dst->level().pitch +
                      static_cast<size_t>(dr.left / unit) * bytesPerUnit;
        std::memcpy(to, from, rowBytes);
    }
    dst->image().cpuDirty = true;
    if (dst->image().usage & D3DUSAGE_AUTOGENMIPMAP) {
        dst->image().mipsDirty = true;
    }
    return D3D_OK;
}

// Copies each face and each level the two textures share, whole level by whole level, from source
// to destination. They must match in type, format and top-level size; level counts may differ, and
// only the smaller count is copied.
HRESULT DeviceBase::UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* dest) {
    log("UpdateTexture", source, dest);
    TextureObject* src = source ? textureObject(source) : nullptr;
    TextureObject* dst = dest ? textureObject(dest) : nullptr;
    if (!src || !dst || src->image().format != dst->image().format ||
        src->image().type != dst->image().type || src->image().width != dst->image().width ||
        src->image().height != dst->image().height || src->image().depth != dst->image().depth) {
        return D3DERR_INVALIDCALL;
    }
    Image& a = src->image();
    Image& b = dst->image();
    for (UINT face = 0; face < b.faceCount; ++face) {
        for (UINT mip = 0; mip < std::min(a.levelCount, b.levelCount); ++mip) {
            // The source level is addressed by one index, face × level count + mip.
            a.syncToCpu(face * a.levelCount + mip);
            b.level(face, mip).bytes = a.level(face, mip).bytes;
            // The destination level's CPU bytes now take precedence over whatever its GPU copy
            // held.
            b.level(face, mip).gpuNewer = false;
        }
    }
    b.cpuDirty = true;
    b.mipsDirty = (b.usage & D3DUSAGE_AUTOGENMIPMAP) != 0;
    return D3D_OK;
}

// Whole-level byte copy from a render target to a surface of the same size and format, after the
// render target's data is brought to the CPU.
HRESULT DeviceBase::GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* dest) {
    log("GetRenderTargetData", renderTarget, dest);
    auto* src = dynamic_cast<Surface*>(renderTarget);
    auto* dst = dynamic_cast<Surface*>(dest);
    if (!src || !dst || src->format() != dst->format() || src->width() != dst->width() ||
        src->height() != dst->height()) {
        return D3DERR_INVALIDCALL;
    }
    src->image().syncToCpu(src->index());
    dst->level().bytes = src->level().bytes;
    dst->level().gpuNewer = false;
    dst->image().cpuDirty = true;
    return D3D_OK;
}

// Reads the back buffer itself, copying it 1:1 with point sampling into the top-left of dest. dest
// must be at least as large as the back buffer.
HRESULT DeviceBase::GetFrontBufferData(UINT, IDirect3DSurface9* dest) {
    log("GetFrontBufferData", dest);
    auto* dst = dynamic_cast<Surface*>(dest);
    if (!dst || !backBuffer_) {
        return D3DERR_INVALIDCALL;
    }
    const RECT full = fullRect(*backBuffer_);
    if (!rectInside(full, *dst)) {
        return D3DERR_INVALIDCALL;
    }
    return backendStretch(*backBuffer_, full, *dst, full, D3DTEXF_POINT);
}

// Logs only whether each rectangle was given. Copying a surface onto itself is refused, and so is
// copying between a depth-stencil surface and a colour one. A null rectangle means the whole
// surface.
HRESULT DeviceBase::StretchRect(IDirect3DSurface9* source, const RECT* sourceRect,
                                IDirect3DSurface9* dest, const RECT* destRect,
                                D3DTEXTUREFILTERTYPE filter) {
    log("StretchRect", source, sourceRect ? std::string("rect") : std::string("null"), dest,
        destRect ? std::string("rect") : std::string("null"), filter);
    auto* src = dynamic_cast<Surface*>(source);
    auto* dst = dynamic_cast<Surface*>(dest);
    if (!src || !dst || src == dst) {
        return D3DERR_INVALIDCALL;
    }
    const RECT sr = sourceRect ? *sourceRect : fullRect(*src);
    const RECT dr = destRect ? *destRect : fullRect(*dst);
    if (!rectInside(sr, *src) || !rectInside(dr, *dst) ||
        src->image().isDepthStencil() != dst->image().isDepthStencil()) {
        return D3DERR_INVALIDCALL;
    }
    return backendStretch(*src, sr, *dst, dr, filter);
}

// A null rectangle fills the whole surface.
HRESULT DeviceBase::ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color) {
    log("ColorFill", surface, color);
    auto* s = dynamic_cast<Surface*>(surface);
    if (!s) {
        return D3DERR_INVALIDCALL;
    }
    const RECT r = rect ? *rect : fullRect(*s);
    if (!rectInside(r, *s)) {
        return D3DERR_INVALIDCALL;
    }
    return backendColorFill(*s, r, color);
}

// ------------------------------------------------------------------ targets

HRESULT DeviceBase::SetRenderTarget(DWORD index, IDirect3DSurface9* target) {
    log("SetRenderTarget", index, target);
    // Slot 0 can never be emptied; other slots accept null to unbind.
    if (index >= kMaxRenderTargets || (index == 0 && !target)) {
        return D3DERR_INVALIDCALL;
    }
    auto* surface = dynamic_cast<Surface*>(target);
    if (target && (!surface || !surface->image().isRenderTarget())) {
        return D3DERR_INVALIDCALL;
    }
    rebind(state_.renderTargets[index], surface);
    // Binding slot 0 resets viewport and scissor to the new target's full size, and later
    // SetViewport calls are checked against this target.
    if (index == 0) {
        state_.viewport = {0, 0, surface->width(), surface->height(), 0.0f, 1.0f};
        state_.scissor = {0, 0, static_cast<LONG>(surface->width()),
                          static_cast<LONG>(surface->height())};
        dirty_ |= kDirtyViewport | kDirtyScissor;
    }
    dirty_ |= kDirtyTargets;
    return D3D_OK;
}

// An empty slot reports D3DERR_NOTFOUND with *target null; otherwise the caller gets a new
// reference.
HRESULT DeviceBase::GetRenderTarget(DWORD index, IDirect3DSurface9** target) {
    if (!target || index >= kMaxRenderTargets) {
        return D3DERR_INVALIDCALL;
    }
    *target = state_.renderTargets[index];
    if (!*target) {
        return D3DERR_NOTFOUND;
    }
    (*target)->AddRef();
    return D3D_OK;
}

// Null unbinds the depth-stencil surface, after which Clear refuses depth and stencil clears.
HRESULT DeviceBase::SetDepthStencilSurface(IDirect3DSurface9* surface) {
    log("SetDepthStencilSurface", surface);
    auto* s = dynamic_cast<Surface*>(surface);
    if (surface && (!s || !s->image().isDepthStencil())) {
        return D3DERR_INVALIDCALL;
    }
    rebind(state_.depthStencil, s);
    dirty_ |= kDirtyTargets;
    return D3D_OK;
}

HRESULT DeviceBase::GetDepthStencilSurface(IDirect3DSurface9** surface) {
    if (!surface) {
        return D3DERR_INVALIDCALL;
    }
    *surface = state_.depthStencil;
    if (!*surface) {
        return D3DERR_NOTFOUND;
    }
    (*surface)->AddRef();
    return D3D_OK;
}

// ------------------------------------------------------------------ frame

HRESULT DeviceBase::BeginScene() {
    // BeginScene and EndScene must alternate. A second BeginScene, or an EndScene without one,
    // fails and leaves inScene as it was. The draw calls do not check it.
    log("BeginScene");
    if (state_.inScene) {
        return D3DERR_INVALIDCALL;
    }
    state_.inScene = true;
    return D3D_OK;
}

HRESULT DeviceBase::EndScene() {
    log("EndScene");
    if (!state_.inScene) {
        return D3DERR_INVALIDCALL;
    }
    state_.inScene = false;
    return D3D_OK;
}

HRESULT DeviceBase::Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z,
                          DWORD stencil) {
    log("Clear", count, flags, color, z, stencil);
    // Only the target, z-buffer and stencil bits (1, 2, 4) may be set, and at least one must be. A
    // non-zero count needs a rectangle array.
    if ((count != 0 && !rects) || flags == 0 || (flags & ~7u)) {
        return D3DERR_INVALIDCALL;
    }
    if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !state_.depthStencil) {
        return D3DERR_INVALIDCALL;
    }
    // A stencil clear also needs a depth format that has stencil bits.
    if ((flags & D3DCLEAR_STENCIL) && !formatInfo(state_.depthStencil->format()).stencil) {
        return D3DERR_INVALIDCALL;
    }
    // Depth values outside 0..1 are clamped, not refused.
    return backendClear(count, rects, flags, color, std::clamp(z, 0.0f, 1.0f), stencil);
}

// ------------------------------------------------------------------ fixed-function state

HRESULT DeviceBase::SetTransform(D3DTRANSFORMSTATETYPE type, const D3DMATRIX* matrix) {
    // Only these transforms exist: view, projection, eight texture matrices, and kWorldMatrixCount
    // world matrices starting at D3DTS_WORLD. Each kind sets its own dirty bit so the backend can
    // update just that group.
    log("SetTransform", Named{transformText, type}, matrix);
    if (!matrix) {
        return D3DERR_INVALIDCALL;
    }
    if (type == D3DTS_VIEW) {
        state_.view = *matrix;
        dirty_ |= kDirtyTransforms;
    } else if (type == D3DTS_PROJECTION) {
        state_.projection = *matrix;
        dirty_ |= kDirtyTransforms;
    } else if (type >= D3DTS_TEXTURE0 && type <= D3DTS_TEXTURE7) {
        state_.textureMatrices[type - D3DTS_TEXTURE0] = *matrix;
        dirty_ |= kDirtyTextureTransforms;
    } else if (type >= D3DTS_WORLD && type < D3DTS_WORLD + kWorldMatrixCount) {
        state_.world[type - D3DTS_WORLD] = *matrix;
        dirty_ |= kDirtyWorld;
    } else {
        return D3DERR_INVALIDCALL;
    }
    return D3D_OK;
}

HRESULT DeviceBase::GetTransform(D3DTRANSFORMSTATETYPE type, D3DMATRIX* matrix) {
    if (!matrix) {
        return D3DERR_INVALIDCALL;
    }
    if (type == D3DTS_VIEW) {
        *matrix = state_.view;
    } else if (type == D3DTS_PROJECTION) {
        *matrix = state_.projection;
    } else if (type >= D3DTS_TEXTURE0 && type <= D3DTS_TEXTURE7) {
        *matrix = state_.textureMatrices[type - D3DTS_TEXTURE0];
    } else if (type >= D3DTS_WORLD && type < D3DTS_WORLD + kWorldMatrixCount) {
        *matrix = state_.world[type - D3DTS_WORLD];
    } else {
        return D3DERR_INVALIDCALL;
    }
    return D3D_OK;
}

// Places the given matrix on the left: new = matrix × current. Unknown types fail as in
// GetTransform. The result goes through SetTransform, so it is logged and sets the same dirty bit.
HRESULT DeviceBase::MultiplyTransform(D3DTRANSFORMSTATETYPE type, const D3DMATRIX* matrix) {
    D3DMATRIX current;
    if (!matrix || FAILED(GetTransform(type, &current))) {
        return D3DERR_INVALIDCALL;
    }
    const D3DMATRIX product = multiply(*matrix, current);
    return SetTransform(type, &product);
}

HRESULT DeviceBase::SetViewport(const D3DVIEWPORT9* viewport) {
    if (!viewport) {
        return D3DERR_INVALIDCALL;
    }
    log("SetViewport", viewport->X, viewport->Y, viewport->Width, viewport->Height, viewport->MinZ,
        viewport->MaxZ);
    Surface* target = state_.renderTargets[0];
    // The viewport must be non-empty, lie inside render target 0 when one is bound, and satisfy 0
    // ≤ MinZ ≤ MaxZ ≤ 1. For example, X = 600 with Width = 50 on a 640-wide target is refused.
    if (viewport->Width == 0 || viewport->Height == 0 ||
        (target && (viewport->X + viewport->Width > target->width() ||
                    viewport->Y + viewport->Height > target->height())) ||
        viewport->MinZ < 0.0f || viewport->MaxZ > 1.0f || viewport->MinZ > viewport->MaxZ) {
        return D3DERR_INVALIDCALL;
    }
    state_.viewport = *viewport;
    dirty_ |= kDirtyViewport;
    return D3D_OK;
}

HRESULT DeviceBase::GetViewport(D3DVIEWPORT9* viewport) {
    if (!viewport) {
        return D3DERR_INVALIDCALL;
    }
    *viewport = state_.viewport;
    return D3D_OK;
}

HRESULT DeviceBase::SetMaterial(const D3DMATERIAL9* material) {
    log("SetMaterial");
    if (!material) {
        return D3DERR_INVALIDCALL;
    }
    state_.material = *material;
    dirty_ |= kDirtyMaterial;
    return D3D_OK;
}

HRESULT DeviceBase::GetMaterial(D3DMATERIAL9* material) {
    if (!material) {
        return D3DERR_INVALIDCALL;
    }
    *material = state_.material;
    return D3D_OK;
}

HRESULT DeviceBase::SetLight(DWORD index, const D3DLIGHT9* light) {
    log("SetLight", index, light ? static_cast<DWORD>(light->Type) : 0u);
    // The index is capped at 0xFFFF, so the light array never grows past 65536 slots. Gaps created
    // by a resize are undefined slots, which GetLight and GetLightEnable refuse.
    if (!light || !validLight(*light) || index > 0xFFFF) {
        return D3DERR_INVALIDCALL;
    }
    if (index >= state_.lights.size()) {
        state_.lights.resize(index + 1);
    }
    state_.lights[index].light = *light;
    state_.lights[index].defined = true;
    dirty_ |= kDirtyLights;
    return D3D_OK;
}

HRESULT DeviceBase::GetLight(DWORD index, D3DLIGHT9* light) {
    if (!light || index >= state_.lights.size() || !state_.lights[index].defined) {
        return D3DERR_INVALIDCALL;
    }
    *light = state_.lights[index].light;
    return D3D_OK;
}

// Enabling or disabling an index that was never set first gives it the default light, so GetLight
// succeeds for it afterwards.
HRESULT DeviceBase::LightEnable(DWORD index, BOOL enable) {
    log("LightEnable", index, enable);
    if (index > 0xFFFF) {
        return D3DERR_INVALIDCALL;
    }
    if (index >= state_.lights.size()) {
        state_.lights.resize(index + 1);
    }
    LightSlot& slot = state_.lights[index];
    if (!slot.defined) {
        slot.light = defaultLight();
        slot.defined = true;
    }
    slot.enabled = enable != 0;
    dirty_ |= kDirtyLights;
    return D3D_OK;
}

HRESULT DeviceBase::GetLightEnable(DWORD index, BOOL* enable) {
    if (!enable || index >= state_.lights.size() || !state_.lights[index].defined) {
        return D3DERR_INVALIDCALL;
    }
    *enable = state_.lights[index].enabled ? TRUE : FALSE;
    return D3D_OK;
}

// Six user clip planes of four coefficients each.
HRESULT DeviceBase::SetClipPlane(DWORD index, const float* plane) {
    if (!plane || index >= 6) {
        return D3DERR_INVALIDCALL;
    }
    log("SetClipPlane", index, plane[0], plane[1], plane[2], plane[3]);
    std::copy(plane, plane + 4, state_.clipPlanes[index].begin());
    dirty_ |= kDirtyClipPlanes;
    return D3D_OK;
}

HRESULT DeviceBase::GetClipPlane(DWORD index, float* plane) {
    if (!plane || index >= 6) {
        return D3DERR_INVALIDCALL;
    }
    std::copy(state_.clipPlanes[index].begin(), state_.clipPlanes[index].end(), plane);
    return D3D_OK;
}

// Only an actual change sets the dirty bit, so repeating a value costs the backend nothing; the
// call is logged either way.
HRESULT DeviceBase::SetRenderState(D3DRENDERSTATETYPE type, DWORD value) {
    log("SetRenderState", Named{renderStateText, type}, value);
    if (type >= kRenderStateCount) {
        return D3DERR_INVALIDCALL;
    }
    if (state_.renderStates[type] != value) {
        state_.renderStates[type] = value;
        dirty_ |= kDirtyRenderStates;
    }
    return D3D_OK;
}

HRESULT DeviceBase::GetRenderState(D3DRENDERSTATETYPE type, DWORD* value) {
    if (!value || type >= kRenderStateCount) {
        return D3DERR_INVALIDCALL;
    }
    *value = state_.renderStates[type];
    return D3D_OK;
}

HRESULT DeviceBase::SetClipStatus(const D3DCLIPSTATUS9* status) {
    if (!status) {
        return D3DERR_INVALIDCALL;
    }
    state_.clipStatus = *status;
    return D3D_OK;
}

HRESULT DeviceBase::GetClipStatus(D3DCLIPSTATUS9* status) {
    if (!status) {
        return D3DERR_INVALIDCALL;
    }
    *status = state_.clipStatus;
    return D3D_OK;
}

// Accepts the same sampler numbers as SetTexture. An empty slot gives null with D3D_OK, unlike
// GetRenderTarget.
HRESULT DeviceBase::GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) {
    const int slot = samplerSlot(stage);
    if (!texture || slot < 0) {
        return D3DERR_INVALIDCALL;
    }
    *texture = state_.textures[slot];
    if (*texture) {
        (*texture)->AddRef();
    }
    return D3D_OK;
}

// Only objects textureObject recognises may be bound. The reference is swapped, and the dirty bit
// set, only when the slot's object changes.
HRESULT DeviceBase::SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) {
    log("SetTexture", stage, texture);
    const int slot = samplerSlot(stage);
    if (slot < 0 || (texture && !textureObject(texture))) {
        return D3DERR_INVALIDCALL;
    }
    if (state_.textures[slot] != texture) {
        rebind(state_.textures[slot], texture);
        dirty_ |= kDirtyTextures;
    }
    return D3D_OK;
}

HRESULT DeviceBase::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) {
    if (!value || stage >= kMaxTextureStages || type >= kTextureStageStateCount) {
        return D3DERR_INVALIDCALL;
    }
    *value = state_.stageStates[stage][type];
    return D3D_OK;
}

// As with render states, only a change sets the dirty bit.
HRESULT DeviceBase::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
    log("SetTextureStageState", stage, Named{textureStageStateText, type}, value);
    if (stage >= kMaxTextureStages || type >= kTextureStageStateCount) {
        return D3DERR_INVALIDCALL;
    }
    if (state_.stageStates[stage][type] != value) {
        state_.stageStates[stage][type] = value;
        dirty_ |= kDirtyStages;
    }
    return D3D_OK;
}

HRESULT DeviceBase::GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) {
    const int slot = samplerSlot(sampler);
    if (!value || slot < 0 || type >= kSamplerStateCount) {
        return D3DERR_INVALIDCALL;
    }
    *value = state_.samplerStates[slot][type];
    return D3D_OK;
}

// Sampler numbers go through samplerSlot, so the displacement and vertex-texture samplers are set
// here as well.
HRESULT DeviceBase::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) {
    log("SetSamplerState", sampler, Named{samplerStateText, type}, value);
    const int slot = samplerSlot(sampler);
    if (slot < 0 || type >= kSamplerStateCount) {
        return D3DERR_INVALIDCALL;
    }
    if (state_.samplerStates[slot][type] != value) {
        state_.samplerStates[slot][type] = value;
        dirty_ |= kDirtySamplers;
    }
    return D3D_OK;
}

// Always reports a single pass.
HRESULT DeviceBase::ValidateDevice(DWORD* passes) {
    if (!passes) {
        return D3DERR_INVALIDCALL;
    }
    *passes = 1;
    return D3D_OK;
}

// Stored as given; unlike the viewport, the rectangle is not checked against the target.
HRESULT DeviceBase::SetScissorRect(const RECT* rect) {
    if (!rect) {
        return D3DERR_INVALIDCALL;
    }
    log("SetScissorRect", rect->left, rect->top, rect->right, rect->bottom);
    state_.scissor = *rect;
    dirty_ |= kDirtyScissor;
    return D3D_OK;
}

HRESULT DeviceBase::GetScissorRect(RECT* rect) {
    if (!rect) {
        return D3DERR_INVALIDCALL;
    }
    *rect = state_.scissor;
    return D3D_OK;
}

// The value is only stored and returned.
HRESULT DeviceBase::SetNPatchMode(float segments) {
    nPatchSegments_ = segments;
    return D3D_OK;
}
float DeviceBase::GetNPatchMode() {
    return nPatchSegments_;
}

// ------------------------------------------------------------------ drawing

HRESULT DeviceBase::validateDraw() const {
    // A draw needs a vertex layout: either a declaration or a non-zero FVF.
    if (!state_.declaration && state_.fvf == 0) {
        return D3DERR_INVALIDCALL;
    }
    return D3D_OK;
}

// Runs the backend draw, then counts it in transformedDraws_ when it succeeded with no program
// bound and no pre-transformed positions; GetTransformedDrawCount reports that count. With a
// declaration, any POSITIONT element makes the draw pre-transformed; without one, an XYZRHW
// position does.
HRESULT DeviceBase::countedDraw(const DrawRequest& request) {
    const HRESULT result = backendDraw(request);
    if (SUCCEEDED(result) && !state_.program) {
        bool pretransformed = (state_.fvf & D3DFVF_POSITION_MASK) == D3DFVF_XYZRHW;
        if (state_.declaration) {
            pretransformed = false;
            for (const D3DVERTEXELEMENT9& e : state_.declaration->elements)
                pretransformed = pretransformed || e.Usage == D3DDECLUSAGE_POSITIONT;
        }
        if (!pretransformed)
            ++transformedDraws_;
    }
    return result;
}

UINT DeviceBase::GetTransformedDrawCount() {
    return transformedDraws_;
}

HRESULT DeviceBase::DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT count) {
    log("DrawPrimitive", type, startVertex, count);
    DrawRequest request;
    request.type = type;
    request.primitiveCount = count;
    // For example, 10 triangles give 30 vertices, so with startVertex 5 vertices 5 through 34 must
    // fit in every read stream.
    request.vertexCount = verticesForPrimitives(type, count);
    request.startVertex = startVertex;
    // When a precondition fails, a zero-count draw still reports success and any other count is
    // invalid. Unknown primitive types give zero vertices and also end here.
    if (FAILED(validateDraw()) || request.vertexCount == 0 || !state_.streams[0].buffer) {
        return count == 0 ? D3D_OK : D3DERR_INVALIDCALL;
    }
    // The GPU must never read past a buffer: every stream the layout uses must hold the range.
    if (!streamsCover(startVertex, static_cast<int64_t>(startVertex) + request.vertexCount - 1)) {
        return D3DERR_INVALIDCALL;
    }
    return countedDraw(request);
}

HRESULT DeviceBase::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertexIndex,
                                         UINT minVertexIndex, UINT numVertices, UINT startIndex,
                                         UINT count) {
    log("DrawIndexedPrimitive", type, baseVertexIndex, minVertexIndex, numVertices, startIndex,
        count);
    DrawRequest request;
    request.type = type;
    request.primitiveCount = count;
    request.vertexCount = verticesForPrimitives(type, count);
    request.indexed = true;
    request.baseVertex = baseVertexIndex;
    request.minIndex = minVertexIndex;
    request.numVertices = numVertices;
    request.startIndex = startIndex;
    if (FAILED(validateDraw()) || request.vertexCount == 0 || !state_.indices ||
        !state_.streams[0].buffer) {
        return count == 0 ? D3D_OK : D3DERR_INVALIDCALL;
    }
    IndexBuffer& ib = *state_.indices;
    // Index size follows the buffer's format, and the index range must fit. For example, INDEX16
    // with startIndex 6 and 12 triangles reads 36 indices and needs (6 + 36) × 2 = 84 bytes.
    const UINT indexSize = ib.format == D3DFMT_INDEX32 ? 4 : 2;
    if ((static_cast<size_t>(startIndex) + request.vertexCount) * indexSize >
        ib.storage.bytes.size()) {
        return D3DERR_INVALIDCALL;
    }
    // Every index must land inside stream 0: the GPU must never read past a buffer.
    BufferStorage::IndexRange& range = ib.storage.indexRange;
    // The lowest and highest index of the range are cached on the buffer. They are rescanned only
    // when the contents version, start or count differs from the last scan, so repeated draws of
    // unchanged data skip the scan.
    if (range.version != ib.storage.version || range.start != startIndex ||
        range.count != request.vertexCount) {
        indexBounds(ib.storage.bytes.data(), ib.format, startIndex, request.vertexCount,
                    range.lowest, range.highest);
        range.version = ib.storage.version;
        range.start = startIndex;
        range.count = request.vertexCount;
    }
    // The vertices actually referenced, base vertex plus lowest through highest index, must lie
    // inside every read stream. A negative base that pushes the lowest below zero is refused by
    // streamsCover.
    if (!streamsCover(static_cast<int64_t>(baseVertexIndex) + range.lowest,
                      static_cast<int64_t>(baseVertexIndex) + range.highest)) {
        return D3DERR_INVALIDCALL;
    }
    return countedDraw(request);
}

// Draws from caller memory, so the streams are not checked: the vertices do not come from a bound
// buffer.
HRESULT DeviceBase::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void* vertexData,
                                    UINT vertexStride) {
    log("DrawPrimitiveUP", type, count, vertexStride);
    DrawRequest request;
    request.type = type;
    request.primitiveCount = count;
    request.vertexCount = verticesForPrimitives(type, count);
    request.userVertices = vertexData;
    request.userStride = vertexStride;
    if (FAILED(validateDraw()) || !vertexData || vertexStride == 0 || request.vertexCount == 0) {
        return count == 0 ? D3D_OK : D3DERR_INVALIDCALL;
    }
    // Drawing from memory leaves stream 0 unset, as Direct3D 9 does.
    if (state_.streams[0].buffer) {
        release(state_.streams[0].buffer);
        // Offset and stride return to zero along with the buffer, and the layout is marked dirty
        // so the backend rebinds it.
        state_.streams[0].offset = state_.streams[0].stride = 0;
        dirty_ |= kDirtyVertexFormat;
    }
    return countedDraw(request);
}

HRESULT DeviceBase::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minVertexIndex,
                                           UINT numVertices, UINT count, const void* indexData,
                                           D3DFORMAT indexFormat, const void* vertexData,
                                           UINT vertexStride) {
    log("DrawIndexedPrimitiveUP", type, minVertexIndex, numVertices, count, indexFormat,
        vertexStride);
    DrawRequest request;
    request.type = type;
    request.primitiveCount = count;
    request.vertexCount = verticesForPrimitives(type, count);
    request.indexed = true;
    request.minIndex = minVertexIndex;
    request.numVertices = numVertices;
    request.userVertices = vertexData;
    request.userStride = vertexStride;
    request.userIndices = indexData;
    request.userIndexFormat = indexFormat;
    if (FAILED(validateDraw()) || !vertexData || !indexData || vertexStride == 0 ||
        request.vertexCount == 0 || numVertices == 0 ||
        (indexFormat != D3DFMT_INDEX16 && indexFormat != D3DFMT_INDEX32)) {
        return count == 0 ? D3D_OK : D3DERR_INVALIDCALL;
    }
    // Only the vertices the caller vouches for are copied; an index outside them is refused.
    UINT lowest = 0, highest = 0;
    // Scans every index the draw uses; the highest must fall below minVertexIndex + numVertices.
    // For example, with minVertexIndex 0 and 100 vertices, an index of 100 is refused. The sum is
    // compared in 64 bits so it cannot wrap.
    indexBounds(indexData, indexFormat, 0, request.vertexCount, lowest, highest);
    if (highest >= static_cast<uint64_t>(minVertexIndex) + numVertices) {
        return D3DERR_INVALIDCALL;
    }
    if (state_.streams[0].buffer) {
        release(state_.streams[0].buffer);
        state_.streams[0].offset = state_.streams[0].stride = 0;
    }
    // The bound index buffer is released too, so a later DrawIndexedPrimitive needs SetIndices
    // again.
    release(state_.indices);
    dirty_ |= kDirtyVertexFormat;
    return countedDraw(request);
}

// Copies elements up to the end marker (Stream 0xFF) into a new declaration. It refuses unknown
// types and stream numbers past kMaxStreams; offsets and usages are not checked.
HRESULT DeviceBase::CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                            IDirect3DVertexDeclaration9** decl) {
    log("CreateVertexDeclaration");
    if (!elements || !decl) {
        return D3DERR_INVALIDCALL;
    }
    std::vector<D3DVERTEXELEMENT9> list;
    for (UINT i = 0;; ++i) {
        if (i >= MAXD3DDECLLENGTH) {
            return D3DERR_INVALIDCALL; // no end marker within the longest declaration
        }
        if (elements[i].Stream == 0xFF) {
            break;
        }
        if (elements[i].Type >= D3DDECLTYPE_UNUSED || elements[i].Stream >= kMaxStreams) {
            return D3DERR_INVALIDCALL;
        }
        list.push_back(elements[i]);
    }
    *decl = new VertexDeclaration(this, std::move(list));
    name(*decl);
    return D3D_OK;
}

// Binding a declaration sets the FVF to 0, so GetFVF then reports no FVF. Unbinding leaves fvf as
// it was. Extents are recomputed in both cases.
HRESULT DeviceBase::SetVertexDeclaration(IDirect3DVertexDeclaration9* decl) {
    log("SetVertexDeclaration", decl);
    auto* d = dynamic_cast<VertexDeclaration*>(decl);
    if (decl && !d) {
        return D3DERR_INVALIDCALL;
    }
    rebind(state_.declaration, d);
    if (d) {
        state_.fvf = 0;
    }
    updateLayoutExtents();
    dirty_ |= kDirtyVertexFormat;
    return D3D_OK;
}

HRESULT DeviceBase::GetVertexDeclaration(IDirect3DVertexDeclaration9** decl) {
    if (!decl) {
        return D3DERR_INVALIDCALL;
    }
    *decl = state_.declaration;
    if (*decl) {
        (*decl)->AddRef();
    }
    return D3D_OK;
}

// Setting an FVF drops any bound declaration. Setting the same FVF again with no declaration bound
// leaves the state untouched apart from the log line.
HRESULT DeviceBase::SetFVF(DWORD fvf) {
    log("SetFVF", fvf);
    if (state_.fvf != fvf || state_.declaration) {
        state_.fvf = fvf;
        release(state_.declaration);
        updateLayoutExtents();
        dirty_ |= kDirtyVertexFormat;
    }
    return D3D_OK;
}

HRESULT DeviceBase::GetFVF(DWORD* fvf) {
    if (!fvf) {
        return D3DERR_INVALIDCALL;
    }
    *fvf = state_.fvf;
    return D3D_OK;
}

// A stride of zero is allowed and makes every vertex read the same bytes. The layout is marked
// dirty on every call, even when nothing changed.
HRESULT DeviceBase::SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset,
                                    UINT stride) {
    log("SetStreamSource", stream, buffer, offset, stride);
    auto* vb = dynamic_cast<VertexBuffer*>(buffer);
    if (stream >= kMaxStreams || (buffer && !vb)) {
        return D3DERR_INVALIDCALL;
    }
    rebind(state_.streams[stream].buffer, vb);
    state_.streams[stream].offset = offset;
    state_.streams[stream].stride = stride;
    dirty_ |= kDirtyVertexFormat;
    return D3D_OK;
}

HRESULT DeviceBase::GetStreamSource(UINT stream, IDirect3DVertexBuffer9** buffer, UINT* offset,
                                    UINT* stride) {
    if (stream >= kMaxStreams || !buffer || !offset || !stride) {
        return D3DERR_INVALIDCALL;
    }
    *buffer = state_.streams[stream].buffer;
    if (*buffer) {
        (*buffer)->AddRef();
    }
    *offset = state_.streams[stream].offset;
    *stride = state_.streams[stream].stride;
    return D3D_OK;
}

// The frequency is only stored; no draw here reads it.
HRESULT DeviceBase::SetStreamSourceFreq(UINT stream, UINT setting) {
    if (stream >= kMaxStreams) {
        return D3DERR_INVALIDCALL;
    }
    state_.streams[stream].frequency = setting;
    return D3D_OK;
}

HRESULT DeviceBase::GetStreamSourceFreq(UINT stream, UINT* setting) {
    if (stream >= kMaxStreams || !setting) {
        return D3DERR_INVALIDCALL;
    }
    *setting = state_.streams[stream].frequency;
    return D3D_OK;
}

// The index buffer's contents are not checked until an indexed draw uses it.
HRESULT DeviceBase::SetIndices(IDirect3DIndexBuffer9* indices) {
    log("SetIndices", indices);
    auto* ib = dynamic_cast<IndexBuffer*>(indices);
    if (indices && !ib) {
        return D3DERR_INVALIDCALL;
    }
    rebind(state_.indices, ib);
    return D3D_OK;
}

HRESULT DeviceBase::GetIndices(IDirect3DIndexBuffer9** indices) {
    if (!indices) {
        return D3DERR_INVALIDCALL;
    }
    *indices = state_.indices;
    if (*indices) {
        (*indices)->AddRef();
    }
    return D3D_OK;
}

// ------------------------------------------------------------------ programs

namespace {

// Program stand-in for the recording backend: keeps uniform values by name.
class RecordedProgram final : public RefCounted<ITavikProgram> {
public:
    // Each new name is appended, and its position in names_ is its location, so the same name
    // always returns the same location. Null gives -1.
    int GetUniformLocation(const char* uniform) override {
        if (!uniform) {
            return -1;
        }
        auto it = std::find(names_.begin(), names_.end(), uniform);
        if (it != names_.end()) {
            return static_cast<int>(it - names_.begin());
        }
        names_.emplace_back(uniform);
        return static_cast<int>(names_.size()) - 1;
    }
    // The setters only check that the location was handed out and that the data pointer is
    // non-null; the values themselves are not kept.
    HRESULT SetFloats(int location, const float* values, UINT) override {
        return check(location, values);
    }
    HRESULT SetVec4s(int location, const float* values, UINT) override {
        return check(location, values);
    }
    HRESULT SetMatrices(int location, const D3DMATRIX* values, UINT) override {
        return check(location, values);
    }
    HRESULT SetInts(int location, const int* values, UINT) override {
        return check(location, values);
    }
    HRESULT SetSamplerStage(int location, UINT stage) override {
        // this is passed as the data pointer only to pass the non-null check; the stage must be a
        // pixel sampler.
        return stage < kMaxSamplers ? check(location, this) : D3DERR_INVALIDCALL;
    }
    const char* GetInfoLog() override { return ""; }

private:
    HRESULT check(int location, const void* values) const {
        return location >= 0 && location < static_cast<int>(names_.size()) && values
                   ? D3D_OK
                   : D3DERR_INVALIDCALL;
    }
    std::vector<std::string> names_;
    platform::LiveProgramCount counted_;
};

} // namespace

// Default program creation ignores both sources and always succeeds.
HRESULT DeviceBase::backendCreateProgram(const char*, const char*, ITavikProgram** program) {
    *program = new RecordedProgram();
    return D3D_OK;
}

// *program is nulled before the backend runs, so a failure leaves no stale pointer. Only a
// successful program gets a log id.
HRESULT DeviceBase::CreateProgram(const char* vertexGlsl, const char* fragmentGlsl,
                                  ITavikProgram** program) {
    log("CreateProgram");
    if (!vertexGlsl || !fragmentGlsl || !program) {
        return D3DERR_INVALIDCALL;
    }
    *program = nullptr;
    const HRESULT hr = backendCreateProgram(vertexGlsl, fragmentGlsl, program);
    if (SUCCEEDED(hr)) {
        name(*program);
    }
    return hr;
}

// Passing null unbinds the program, after which countedDraw counts fixed-function draws again.
HRESULT DeviceBase::SetProgram(ITavikProgram* program) {
    log("SetProgram", program);
    if (state_.program != program) {
        rebind(state_.program, program);
        dirty_ |= kDirtyProgram;
    }
    return D3D_OK;
}

HRESULT DeviceBase::GetProgram(ITavikProgram** program) {
    if (!program) {
        return D3DERR_INVALIDCALL;
    }
    *program = state_.program;
    if (*program) {
        (*program)->AddRef();
    }
    return D3D_OK;
}

// ------------------------------------------------------------------ state blocks

HRESULT DeviceBase::CreateStateBlock(D3DSTATEBLOCKTYPE type, IDirect3DStateBlock9** block) {
    log("CreateStateBlock", type);
    // Valid types are D3DSBT_ALL through D3DSBT_VERTEXSTATE. No block can be created while a
    // recording is open.
    if (!block || type < D3DSBT_ALL || type > D3DSBT_VERTEXSTATE || recordingSnapshot_) {
        return D3DERR_INVALIDCALL;
    }
    *block = new StateBlock(this, maskForType(type, state_));
    name(*block);
    return D3D_OK;
}

// Starts a recording. Later state changes apply to the live device and are compared, at
// EndStateBlock, with the copy of state_ taken here. Only one recording can be open at a time.
HRESULT DeviceBase::BeginStateBlock() {
    log("BeginStateBlock");
    if (recordingSnapshot_) {
        return D3DERR_INVALIDCALL;
    }
    // The objects bound now are held so that restoring them at the end is safe.
    recordingStart_ = std::make_unique<StateBlock>(this, maskForType(D3DSBT_ALL, state_));
    recordingSnapshot_ = std::make_unique<DeviceState>(state_);
    return D3D_OK;
}

HRESULT DeviceBase::EndStateBlock(IDirect3DStateBlock9** block) {
    log("EndStateBlock");
    if (!block || !recordingSnapshot_) {
        return D3DERR_INVALIDCALL;
    }
    // The new block covers exactly the parts of the state that differ between the snapshot and
    // now.
    StateMask changes = maskOfChanges(*recordingSnapshot_, state_);
    *block = new StateBlock(this, changes);
    // The device keeps the state it had before recording began.
    StateBlock restore(this, std::move(changes), recordingSnapshot_.get());
    recordingSnapshot_.reset();
    restore.Apply();
    // recordingStart_ holds references to the objects bound when recording began. It is dropped
    // only after the restore has rebound them.
    recordingStart_.reset();
    name(*block);
    return D3D_OK;
}

} // namespace tavik::gfx

namespace tavik::gfx {

// Attaches the budget only to devices derived from DeviceBase; any other device is left as it is.
void attachResourceBudget(IDirect3DDevice9* device, ResourceBudget* budget) {
    if (auto* base = dynamic_cast<DeviceBase*>(device))
        base->setResourceBudget(budget);
}

// Asks whether a 2D texture would fit the attached budget by making a trial charge with the same
// labels CreateTexture uses. A device that is not a DeviceBase, or that has no budget, always
// fits.
bool textureFits(IDirect3DDevice9* device, UINT width, UINT height, UINT levels, DWORD usage,
                 D3DFORMAT format) {
    auto* base = dynamic_cast<DeviceBase*>(device);
    BudgetCharge trial; // given back at once
    return !base || !base->resourceBudget() ||
           chargeImage(*base->resourceBudget(),
                       (usage & D3DUSAGE_RENDERTARGET) ? "render target" : "texture",
                       D3DRTYPE_TEXTURE, width, height, 1, levels, 1, usage, format, trial);
}

} // namespace tavik::gfx
