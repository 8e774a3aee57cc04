/*
 * Keeps a saved copy of device state together with a mask of which parts count, and writes those
 * parts back through the device's own setters. The mask comes from maskForType for a whole kind of
 * state or from maskOfChanges for the difference between two snapshots. StateBlock copies every
 * plain value and holds a reference only on the objects its mask covers. Capture refreshes the
 * copy from the device's current state, and Apply replays only the masked entries.
 */
#include "platform/gfx/state_block.h"

#include <cstring>

namespace tavik::gfx {

namespace {

// Adds the new reference before dropping the old one, so storing the object a slot already holds
// never lets its count reach zero in between; passing null only releases.
template <class T> void hold(T*& slot, T* object) {
    if (object) {
        object->AddRef();
    }
    if (slot) {
        slot->Release();
    }
    slot = object;
}

// Matrices are compared byte for byte, so 0.0f and -0.0f count as different.
bool sameMatrix(const D3DMATRIX& a, const D3DMATRIX& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace

// Every render state is included whichever of the three types is asked for.
StateMask maskForType(D3DSTATEBLOCKTYPE type, const DeviceState& state) {
    StateMask m;
    const bool all = type == D3DSBT_ALL;
    const bool pixel = all || type == D3DSBT_PIXELSTATE;
    const bool vertex = all || type == D3DSBT_VERTEXSTATE;
    m.renderStates.set();
    if (pixel) {
        for (auto& s : m.stages) {
            s.set();
        }
        for (auto& s : m.samplers) {
            s.set();
        }
    } else {
        // Types without pixel state still carry each stage's texture-coordinate index and
        // transform flags.
        for (auto& s : m.stages) {
            s.set(D3DTSS_TEXCOORDINDEX);
            s.set(D3DTSS_TEXTURETRANSFORMFLAGS);
        }
    }
    if (vertex) {
        // Only lights that are defined in the given state at this moment are listed, so lights
        // defined later are not held by a vertex or ALL block.
        for (DWORD i = 0; i < state.lights.size(); ++i) {
            if (state.lights[i].defined) {
                m.lights.push_back(i);
            }
        }
        m.vertexFormat = true;
    }
    if (all) {
        m.textures.set();
        m.view = m.projection = true;
        m.textureMatrices.set();
        m.world.set();
        m.material = m.viewport = m.scissor = m.indices = m.program = true;
        m.clipPlanes.set();
        m.streams.set();
    }
    return m;
}

// Each flag is set where the two snapshots differ, and the result can be used as the mask of a
// block that records only those changes.
StateMask maskOfChanges(const DeviceState& a, const DeviceState& b) {
    StateMask m;
    for (UINT i = 0; i < kRenderStateCount; ++i) {
        m.renderStates[i] = a.renderStates[i] != b.renderStates[i];
    }
    for (UINT s = 0; s < kMaxTextureStages; ++s) {
        for (UINT i = 0; i < kTextureStageStateCount; ++i) {
            m.stages[s][i] = a.stageStates[s][i] != b.stageStates[s][i];
        }
    }
    for (UINT s = 0; s < kSamplerSlots; ++s) {
        for (UINT i = 0; i < kSamplerStateCount; ++i) {
            m.samplers[s][i] = a.samplerStates[s][i] != b.samplerStates[s][i];
        }
        m.textures[s] = a.textures[s] != b.textures[s];
    }
    m.view = !sameMatrix(a.view, b.view);
    m.projection = !sameMatrix(a.projection, b.projection);
    for (UINT i = 0; i < kMaxTextureStages; ++i) {
        m.textureMatrices[i] = !sameMatrix(a.textureMatrices[i], b.textureMatrices[i]);
    }
    for (UINT i = 0; i < kWorldMatrixCount; ++i) {
        m.world[i] = !sameMatrix(a.world[i], b.world[i]);
    }
    // Walks the longer of the two light lists and treats a missing entry as an undefined slot.
    const size_t lights = std::max(a.lights.size(), b.lights.size());
    for (DWORD i = 0; i < lights; ++i) {
        const LightSlot none{};
        const LightSlot& x = i < a.lights.size() ? a.lights[i] : none;
        const LightSlot& y = i < b.lights.size() ? b.lights[i] : none;
        // Only lights defined in b are listed. For example, if a has three lights and b has two,
        // index 2 compares against an undefined slot and is skipped.
        if (y.defined && (x.defined != y.defined || x.enabled != y.enabled ||
                          std::memcmp(&x.light, &y.light, sizeof x.light) != 0)) {
            m.lights.push_back(i);
        }
    }
    m.material = std::memcmp(&a.material, &b.material, sizeof a.material) != 0;
    m.viewport = std::memcmp(&a.viewport, &b.viewport, sizeof a.viewport) != 0;
    m.scissor = std::memcmp(&a.scissor, &b.scissor, sizeof a.scissor) != 0;
    m.vertexFormat = a.fvf != b.fvf || a.declaration != b.declaration;
    m.indices = a.indices != b.indices;
    m.program = a.program != b.program;
    for (UINT i = 0; i < 6; ++i) {
        m.clipPlanes[i] = a.clipPlanes[i] != b.clipPlanes[i];
    }
    for (UINT i = 0; i < kMaxStreams; ++i) {
        m.streams[i] = a.streams[i].buffer != b.streams[i].buffer ||
                       a.streams[i].offset != b.streams[i].offset ||
                       a.streams[i].stride != b.streams[i].stride;
    }
    return m;
}

StateBlock::StateBlock(DeviceBase* device, StateMask mask, const DeviceState* values)
    : device_(device), mask_(std::move(mask)) {
    // mask_ is already set by the initializer list, which take needs in order to decide which
    // objects to reference.
    take(values ? *values : device_->state());
}

StateBlock::~StateBlock() {
    releaseObjects();
}

HRESULT StateBlock::GetDevice(IDirect3DDevice9** device) {
    if (!device) {
        return D3DERR_INVALIDCALL;
    }
    // The caller receives its own reference, as COM getters do.
    device_->AddRef();
    *device = device_;
    return D3D_OK;
}

// Drops every held object reference; the other fields are left as they are.
void StateBlock::releaseObjects() {
    for (auto& t : values_.textures) {
        hold<IDirect3DBaseTexture9>(t, nullptr);
    }
    for (auto& s : values_.streams) {
        hold<VertexBuffer>(s.buffer, nullptr);
    }
    hold<IndexBuffer>(values_.indices, nullptr);
    hold<VertexDeclaration>(values_.declaration, nullptr);
    hold<ITavikProgram>(values_.program, nullptr);
}

void StateBlock::take(const DeviceState& from) {
    // Plain values are copied whole; held objects are counted only where the mask says.
    DeviceState copy = from;
    copy.textures.fill(nullptr);
    for (auto& s : copy.streams) {
        s.buffer = nullptr;
    }
    copy.indices = nullptr;
    copy.declaration = nullptr;
    copy.program = nullptr;
    copy.renderTargets.fill(nullptr);
    copy.depthStencil = nullptr;
    // Putting the previous pointers back into values_ lets hold release them below while adding
    // references to the new ones. Render targets and the depth-stencil surface stay null, so a
    // block never holds them.
    DeviceState previous = values_;
    values_ = copy;
    values_.textures = previous.textures;
    values_.streams = previous.streams;
    values_.indices = previous.indices;
    values_.declaration = previous.declaration;
    values_.program = previous.program;
    for (UINT i = 0; i < kSamplerSlots; ++i) {
        hold(values_.textures[i], mask_.textures[i] ? from.textures[i] : nullptr);
    }
    for (UINT i = 0; i < kMaxStreams; ++i) {
        hold(values_.streams[i].buffer, mask_.streams[i] ? from.streams[i].buffer : nullptr);
    }
    hold(values_.indices, mask_.indices ? from.indices : nullptr);
    hold(values_.declaration, mask_.vertexFormat ? from.declaration : nullptr);
    hold(values_.program, mask_.program ? from.program : nullptr);
}

HRESULT StateBlock::Capture() {
    take(device_->state());
    return D3D_OK;
}

HRESULT StateBlock::Apply() {
    DeviceBase& d = *device_;
    for (UINT i = 0; i < kRenderStateCount; ++i) {
        // D3D9 render-state numbers below D3DRS_ZENABLE name no state, so those bits are never
        // replayed.
        if (mask_.renderStates[i] && i >= D3DRS_ZENABLE) {
            d.SetRenderState(static_cast<D3DRENDERSTATETYPE>(i), values_.renderStates[i]);
        }
    }
    for (UINT s = 0; s < kMaxTextureStages; ++s) {
        // Starts at 1 because no D3D9 texture-stage or sampler state type is numbered 0.
        for (UINT i = 1; i < kTextureStageStateCount; ++i) {
            if (mask_.stages[s][i]) {
                d.SetTextureStageState(s, static_cast<D3DTEXTURESTAGESTATETYPE>(i),
                                       values_.stageStates[s][i]);
            }
        }
    }
    for (UINT slot = 0; slot < kSamplerSlots; ++slot) {
        // Slots past the ordinary samplers map onto the displacement-map samplers: slot
        // kMaxSamplers becomes D3DDMAPSAMPLER, and the next slot becomes D3DDMAPSAMPLER + 1.
        const DWORD sampler = slot < kMaxSamplers ? slot : D3DDMAPSAMPLER + (slot - kMaxSamplers);
        for (UINT i = 1; i < kSamplerStateCount; ++i) {
            if (mask_.samplers[slot][i]) {
                d.SetSamplerState(sampler, static_cast<D3DSAMPLERSTATETYPE>(i),
                                  values_.samplerStates[slot][i]);
            }
        }
        if (mask_.textures[slot]) {
            d.SetTexture(sampler, values_.textures[slot]);
        }
    }
    if (mask_.view) {
        d.SetTransform(D3DTS_VIEW, &values_.view);
    }
    if (mask_.projection) {
        d.SetTransform(D3DTS_PROJECTION, &values_.projection);
    }
    for (UINT i = 0; i < kMaxTextureStages; ++i) {
        if (mask_.textureMatrices[i]) {
            d.SetTransform(static_cast<D3DTRANSFORMSTATETYPE>(D3DTS_TEXTURE0 + i),
                           &values_.textureMatrices[i]);
        }
    }
    for (UINT i = 0; i < kWorldMatrixCount; ++i) {
        if (mask_.world[i]) {
            d.SetTransform(D3DTS_WORLDMATRIX(i), &values_.world[i]);
        }
    }
    // The index check also skips lights that were listed in the mask but have no definition in the
    // saved values.
    for (DWORD index : mask_.lights) {
        if (index < values_.lights.size() && values_.lights[index].defined) {
            d.SetLight(index, &values_.lights[index].light);
            d.LightEnable(index, values_.lights[index].enabled ? TRUE : FALSE);
        }
    }
    if (mask_.material) {
        d.SetMaterial(&values_.material);
    }
    for (UINT i = 0; i < 6; ++i) {
        if (mask_.clipPlanes[i]) {
            d.SetClipPlane(i, values_.clipPlanes[i].data());
        }
    }
    if (mask_.viewport) {
        d.SetViewport(&values_.viewport);
    }
    if (mask_.scissor) {
        d.SetScissorRect(&values_.scissor);
    }
    if (mask_.vertexFormat) {
        // A held vertex declaration takes precedence, and the saved FVF is used only when no
        // declaration is held.
        if (values_.declaration) {
            d.SetVertexDeclaration(values_.declaration);
        } else {
            d.SetFVF(values_.fvf);
        }
    }
    for (UINT i = 0; i < kMaxStreams; ++i) {
        if (mask_.streams[i]) {
            d.SetStreamSource(i, values_.streams[i].buffer, values_.streams[i].offset,
                              values_.streams[i].stride);
        }
    }
    if (mask_.indices) {
        d.SetIndices(values_.indices);
    }
    if (mask_.program) {
        d.SetProgram(values_.program);
    }
    return D3D_OK;
}

} // namespace tavik::gfx
