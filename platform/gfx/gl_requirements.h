// What the player needs of an OpenGL driver, and how it reports what goes wrong there.
#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <string>

namespace tavik::gfx {

// The player draws with an OpenGL 4.5 core profile context (major * 10 + minor).
constexpr int kGlVersionNeeded = 45;

// Empty when a context of `version` (major * 10 + minor) is enough; otherwise the line that
// says what the driver offers and what the player needs: the version, and those of the
// extensions 4.5 brings together that the offered context lacks.
std::string glShortfall(int version, const std::string& versionText, const std::string& renderer,
                        const std::function<bool(const char*)>& hasExtension);

// Remembers messages so that each distinct one is said once however often it recurs.
class DistinctMessages {
public:
    // True the first time `message` is seen.
    bool first(const std::string& message) {
        std::lock_guard lock(mutex_);
        return seen_.insert(message).second;
    }

private:
    std::mutex mutex_;
    std::set<std::string> seen_;
};

} // namespace tavik::gfx
