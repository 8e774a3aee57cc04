#pragma once
// Registration failures are programming errors: stop at once, loudly, in every build type.
// The engine's message callback has already printed the details.

#include <cstdio>
#include <cstdlib>

inline void requireRegistered(int result, const char* what) {
    if (result < 0) {
        std::fprintf(stderr, "script registration failed (%d): %s\n", result, what);
        std::abort();
    }
}
