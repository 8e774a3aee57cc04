#pragma once
// A name from a demo as messages show it: a hostile name of 100,000 characters must neither
// flood a log line nor push the end of a fixed message ("... - Abort") out of a message box.

#include <string>
#include <string_view>

namespace tavik::core {

inline constexpr size_t kShownNameLength = 120;

// The name itself when it is short; otherwise its start and its length.
inline std::string shownName(std::string_view name) {
    if (name.size() <= kShownNameLength)
        return std::string(name);
    return std::string(name.substr(0, kShownNameLength)) + "... (" + std::to_string(name.size()) +
           " characters)";
}

} // namespace tavik::core
