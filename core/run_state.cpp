#include "core/run_state.h"

namespace tavik::core {

// A function-local static gives one RunState, built on the first call.
RunState& runState() {
    static RunState state;
    return state;
}

} // namespace tavik::core
