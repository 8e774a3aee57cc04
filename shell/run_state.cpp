/*
 * Hands out one RunState, built on first call and shared process-wide.
 */
#include "shell/run_state.h"

RunState& runState() {
    static RunState state;
    return state;
}
