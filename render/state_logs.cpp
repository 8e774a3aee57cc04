#include "render/state_logs.h"

#include "platform/gfx/d3d9.h"
#include "script/types/script_device.h"

#include <array>
#include <cstddef>
#include <vector>

namespace {

constexpr int kLoggedStages = 4;
constexpr int kLoggedLights = 8;

// One log over a table of numbered states; the owner applies values to the device.
class StateLog {
public:
    explicit StateLog(std::size_t count) : current_(count, 0), saved_(count) { marks_.push_back(0); }

    std::size_t size() const { return current_.size(); }
    uint32_t current(uint32_t state) const { return current_[state]; }
    void capture(uint32_t state, uint32_t value) { current_[state] = value; }

    void set(uint32_t state, uint32_t value) {
        saved_[state].push_back(current_[state]);
        current_[state] = value;
        changes_.push_back(state);
    }

    void mark() { marks_.push_back(changes_.size()); }

    // Undoes every change since the last mark, newest first, handing each restored value to
    // apply. Without a mark there is nothing to restore to.
    template <class Apply> void unwind(Apply&& apply) {
        if (marks_.empty())
            return;
        const std::size_t mark = marks_.back();
        marks_.pop_back();
        while (changes_.size() > mark) {
            const uint32_t state = changes_.back();
            changes_.pop_back();
            std::vector<uint32_t>& saved = saved_[state];
            current_[state] = saved.back();
            saved.pop_back();
            apply(state, current_[state]);
        }
    }

private:
    std::vector<uint32_t> current_;
    std::vector<std::vector<uint32_t>> saved_;
    std::vector<uint32_t> changes_;
    std::vector<std::size_t> marks_;
};

struct Logs {
    StateLog renderStates{kRenderStateCount};
    std::array<StateLog, kLoggedStages> stages{
        StateLog(kTextureStageStateCount), StateLog(kTextureStageStateCount),
        StateLog(kTextureStageStateCount), StateLog(kTextureStageStateCount)};
    uint8_t lightBits = 0;
    std::vector<uint8_t> lightStack;
    bool created = false;
};

Logs& logs() {
    static Logs instance;
    return instance;
}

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

void applyRenderState(uint32_t state, uint32_t value) {
    if (IDirect3DDevice9* device = scriptDevice())
        device->SetRenderState(static_cast<D3DRENDERSTATETYPE>(state), value);
}

void applyStageState(int stage, uint32_t state, uint32_t value) {
    if (IDirect3DDevice9* device = scriptDevice())
        device->SetTextureStageState(static_cast<DWORD>(stage),
                                     static_cast<D3DTEXTURESTAGESTATETYPE>(state), value);
}

void applyLightBits(uint8_t bits) {
    Logs& l = logs();
    IDirect3DDevice9* device = scriptDevice();
    for (int i = 0; i < kLoggedLights; ++i) {
        if (device)
            device->LightEnable(static_cast<DWORD>(i), (bits >> i) & 1);
    }
    l.lightBits = bits;
}

void pushLights() {
    logs().lightStack.push_back(logs().lightBits);
}

// The stack keeps one entry below the marks: popping restores the set that entry holds.
void popLights() {
    Logs& l = logs();
    if (l.lightStack.empty())
        return;
    l.lightStack.pop_back();
    applyLightBits(l.lightStack.empty() ? 0 : l.lightStack.back());
}

} // namespace

void createRenderStateLogs() {
    logs().created = true;
}

void initRenderStateStacks() {
    Logs& l = logs();
    if (!l.created)
        return;
    if (IDirect3DDevice9* device = scriptDevice()) {
        for (const auto& [first, last] : kCapturedRenderStates) {
            for (uint32_t s = first; s <= last; ++s) {
                DWORD value = 0;
                device->GetRenderState(static_cast<D3DRENDERSTATETYPE>(s), &value);
                l.renderStates.capture(s, value);
            }
        }
        for (int k = 0; k < kLoggedStages; ++k) {
            for (uint32_t s : kCapturedStageStates) {
                DWORD value = 0;
                device->GetTextureStageState(static_cast<DWORD>(k),
                                             static_cast<D3DTEXTURESTAGESTATETYPE>(s), &value);
                l.stages[k].capture(s, value);
            }
        }
    }
    applyLightBits(0);
    l.lightStack.clear();
    pushLights();
}

void renderStateMark() {
    markRenderStateLog();
    for (int k = 0; k < kLoggedStages; ++k)
        markTextureStageLog(k);
    pushLights();
}

void renderStateUnwind() {
    unwindRenderStateLog();
    for (int k = 0; k < kLoggedStages; ++k)
        unwindTextureStageLog(k);
    popLights();
}

void loggedSetRenderState(uint32_t state, uint32_t value) {
    if (state >= kRenderStateCount)
        return;
    logs().renderStates.set(state, value);
    applyRenderState(state, value);
}

void loggedSetTextureStageState(int stage, uint32_t state, uint32_t value) {
    if (!validStage(stage) || state >= kTextureStageStateCount)
        return;
    logs().stages[stage].set(state, value);
    applyStageState(stage, state, value);
}

void loggedLightEnable(int index, bool enable) {
    if (index < 0 || index >= kLoggedLights)
        return;
    if (IDirect3DDevice9* device = scriptDevice())
        device->LightEnable(static_cast<DWORD>(index), enable ? TRUE : FALSE);
    Logs& l = logs();
    const uint8_t bit = static_cast<uint8_t>(1u << index);
    l.lightBits = enable ? (l.lightBits | bit) : (l.lightBits & ~bit);
}

void markRenderStateLog() {
    logs().renderStates.mark();
}

void unwindRenderStateLog() {
    logs().renderStates.unwind(applyRenderState);
}

void markTextureStageLog(int stage) {
    if (validStage(stage))
        logs().stages[stage].mark();
}

void unwindTextureStageLog(int stage) {
    if (!validStage(stage))
        return;
    logs().stages[stage].unwind(
        [stage](uint32_t state, uint32_t value) { applyStageState(stage, state, value); });
}

uint32_t loggedRenderState(uint32_t state) {
    return state < kRenderStateCount ? logs().renderStates.current(state) : 0;
}

uint32_t loggedTextureStageState(int stage, uint32_t state) {
    if (!validStage(stage) || state >= kTextureStageStateCount)
        return 0;
    return logs().stages[stage].current(state);
}

uint8_t enabledLightBits() {
    return logs().lightBits;
}
