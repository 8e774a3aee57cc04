#pragma once
// The logs behind RenderStates: one per table of numbered states, each remembering the value a
// set replaced so that an unwind can restore it.

#include "platform/gfx/d3d9.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavik::render {

class StateLog {
public:
    explicit StateLog(std::size_t count) : current_(count, 0), saved_(count) {
        marks_.push_back(0);
    }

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

constexpr int kLoggedStages = 4;
constexpr int kLoggedLights = 8;

struct StateLogs {
    StateLog renderStates{kRenderStateCount};
    std::array<StateLog, kLoggedStages> stages{
        StateLog(kTextureStageStateCount), StateLog(kTextureStageStateCount),
        StateLog(kTextureStageStateCount), StateLog(kTextureStageStateCount)};
    uint8_t lightBits = 0;
    std::vector<uint8_t> lightStack;
    bool created = false;
};

} // namespace tavik::render
