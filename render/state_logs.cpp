/*
 * Keeps the state logs and pushes their values to the device. Each logged setter range-checks,
 * records in the log and only then writes the device, if the services hold one, so the logs stay
 * consistent with or without a device. initStacks seeds the logs from the device and resets the
 * lights. mark and unwind then bracket each callback, unwinding through the apply helpers so
 * restored values are not logged again.
 */
#include "core/services.h"
#include "render/render_states.h"

#include <array>
#include <utility>

namespace tavik::render {

namespace {

// True for 0 up to kLoggedStages - 1; each stage-taking public method here checks it first.
bool validStage(int stage) {
    return stage >= 0 && stage < kLoggedStages;
}

// Every render state Direct3D 9 defines, and every stage state.
constexpr std::array<std::pair<uint32_t, uint32_t>, 16> kCapturedRenderStates{{{7, 9},
                                                                               {14, 16},
                                                                               {19, 20},
                                                                               {22, 29},
                                                                               {34, 38},
                                                                               {48, 48},
                                                                               {52, 60},
                                                                               {128, 137},
                                                                               {139, 143},
                                                                               {145, 148},
                                                                               {151, 152},
                                                                               {154, 163},
                                                                               {165, 168},
                                                                               {170, 176},
                                                                               {178, 195},
                                                                               {198, 209}}};
constexpr std::array<uint32_t, 18> kCapturedStageStates{1,  2,  3,  4,  5,  6,  7,  8,  9,
                                                        10, 11, 22, 23, 24, 26, 27, 28, 32};

} // namespace

RenderStates::RenderStates(core::Services& services) : services_(services) {}

IDirect3DDevice9* RenderStates::device() const {
    return services_.device;
}

void RenderStates::applyRenderState(uint32_t state, uint32_t value) {
    if (IDirect3DDevice9* d = device())
        d->SetRenderState(static_cast<D3DRENDERSTATETYPE>(state), value);
}

void RenderStates::applyStageState(int stage, uint32_t state, uint32_t value) {
    if (IDirect3DDevice9* d = device())
        d->SetTextureStageState(static_cast<DWORD>(stage),
                                static_cast<D3DTEXTURESTAGESTATETYPE>(state), value);
}

// Writes every logged light, off ones too, so the device matches the bits exactly: 0x05 turns
// lights 0 and 2 on and the rest off. The bits are stored even without a device.
void RenderStates::applyLightBits(uint8_t bits) {
    IDirect3DDevice9* d = device();
    for (int i = 0; i < kLoggedLights; ++i) {
        if (d)
            d->LightEnable(static_cast<DWORD>(i), (bits >> i) & 1);
    }
    logs_.lightBits = bits;
}

void RenderStates::initStacks() {
    if (!logs_.created)
        return;
    if (IDirect3DDevice9* d = device()) {
        for (const auto& [first, last] : kCapturedRenderStates) {
            // Each pair is an inclusive range, so {7, 9} reads states 7, 8 and 9.
            for (uint32_t s = first; s <= last; ++s) {
                // A failed read leaves the value at 0 for capture.
                DWORD value = 0;
                d->GetRenderState(static_cast<D3DRENDERSTATETYPE>(s), &value);
                logs_.renderStates.capture(s, value);
            }
        }
        for (int k = 0; k < kLoggedStages; ++k) {
            for (uint32_t s : kCapturedStageStates) {
                DWORD value = 0;
                d->GetTextureStageState(static_cast<DWORD>(k),
                                        static_cast<D3DTEXTURESTAGESTATETYPE>(s), &value);
                logs_.stages[k].capture(s, value);
            }
        }
    }
    // Runs with or without a device: lights go off and the stack restarts with that single zero
    // entry.
    applyLightBits(0);
    logs_.lightStack.clear();
    logs_.lightStack.push_back(logs_.lightBits);
}

void RenderStates::mark() {
    markRenderStateLog();
    for (int k = 0; k < kLoggedStages; ++k)
        markTextureStageLog(k);
    // The light entry pushed is the current set, one entry per mark.
    logs_.lightStack.push_back(logs_.lightBits);
}

void RenderStates::unwind() {
    unwindRenderStateLog();
    for (int k = 0; k < kLoggedStages; ++k)
        unwindTextureStageLog(k);
    // The stack keeps one entry below the marks: popping restores the set that entry holds.
    if (logs_.lightStack.empty())
        return;
    // Starting from {0} after initStacks, mark gives {0, b}; unwind pops b and applies 0, the
    // entry below. An emptied stack also applies 0.
    logs_.lightStack.pop_back();
    applyLightBits(logs_.lightStack.empty() ? 0 : logs_.lightStack.back());
}

void RenderStates::loggedSetRenderState(uint32_t state, uint32_t value) {
    // Out-of-range states are dropped before the log or the device sees them.
    if (state >= kRenderStateCount)
        return;
    logs_.renderStates.set(state, value);
    applyRenderState(state, value);
}

void RenderStates::loggedSetTextureStageState(int stage, uint32_t state, uint32_t value) {
    if (!validStage(stage) || state >= kTextureStageStateCount)
        return;
    logs_.stages[stage].set(state, value);
    applyStageState(stage, state, value);
}

void RenderStates::loggedLightEnable(int index, bool enable) {
    if (index < 0 || index >= kLoggedLights)
        return;
    // Changes only the device and the current bits; the stack is touched by mark and unwind alone,
    // so the next unwind can undo this.
    if (IDirect3DDevice9* d = device())
        d->LightEnable(static_cast<DWORD>(index), enable ? TRUE : FALSE);
    // Index 3 gives bit 0x08; enabling it on bits 0x01 gives 0x09.
    const uint8_t bit = static_cast<uint8_t>(1u << index);
    logs_.lightBits = enable ? (logs_.lightBits | bit) : (logs_.lightBits & ~bit);
}

void RenderStates::unwindRenderStateLog() {
    // Restored values go through applyRenderState, not the logged setter, so unwinding adds no new
    // log entries.
    logs_.renderStates.unwind(
        [this](uint32_t state, uint32_t value) { applyRenderState(state, value); });
}

void RenderStates::markTextureStageLog(int stage) {
    if (validStage(stage))
        logs_.stages[stage].mark();
}

void RenderStates::unwindTextureStageLog(int stage) {
    if (!validStage(stage))
        return;
    logs_.stages[stage].unwind(
        [this, stage](uint32_t state, uint32_t value) { applyStageState(stage, state, value); });
}

// Reads the log, not the device; out-of-range states read as 0.
uint32_t RenderStates::loggedRenderState(uint32_t state) const {
    return state < kRenderStateCount ? logs_.renderStates.current(state) : 0;
}

uint32_t RenderStates::loggedTextureStageState(int stage, uint32_t state) const {
    if (!validStage(stage) || state >= kTextureStageStateCount)
        return 0;
    return logs_.stages[stage].current(state);
}

} // namespace tavik::render
