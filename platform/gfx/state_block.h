// Saved sets of device state (Direct3D 9 state blocks), applied through the device's setters.
#pragma once

#include <bitset>
#include <vector>

#include "platform/gfx/device_base.h"

namespace tavik::gfx {

// Which states a block holds.
struct StateMask {
    std::bitset<kRenderStateCount> renderStates;
    std::array<std::bitset<kTextureStageStateCount>, kMaxTextureStages> stages;
    std::array<std::bitset<kSamplerStateCount>, kSamplerSlots> samplers;
    std::bitset<kSamplerSlots> textures;
    bool view = false, projection = false;
    std::bitset<kMaxTextureStages> textureMatrices;
    std::bitset<kWorldMatrixCount> world;
    std::vector<DWORD> lights; // light indices whose definition and enable flag are held
    bool material = false, viewport = false, scissor = false, vertexFormat = false;
    bool indices = false, program = false;
    std::bitset<6> clipPlanes;
    std::bitset<kMaxStreams> streams;
};

// Every state of the kind (ALL, PIXELSTATE or VERTEXSTATE) in a device's current state.
StateMask maskForType(D3DSTATEBLOCKTYPE type, const DeviceState& state);
// The states that differ between two snapshots.
StateMask maskOfChanges(const DeviceState& before, const DeviceState& after);

class StateBlock final : public RefCounted<IDirect3DStateBlock9> {
public:
    // Captures the masked values from `values` (the device's state when null).
    StateBlock(DeviceBase* device, StateMask mask, const DeviceState* values = nullptr);
    ~StateBlock() override;

    HRESULT GetDevice(IDirect3DDevice9** device) override;
    HRESULT Capture() override;
    HRESULT Apply() override;

private:
    void take(const DeviceState& from);
    void releaseObjects();

    DeviceBase* device_;
    StateMask mask_;
    DeviceState values_;
};

} // namespace tavik::gfx
