#pragma once
// What the setup window's module gives the player: its two entry points, looked up by
// kSetupWindowModuleEntry. Module and player come from one build, so C++ types may cross.

#include "platform/setup_window.h"

namespace platform {

struct SetupWindowModule {
    bool (*available)();
    std::optional<SetupChoice> (*run)(const SetupWindowContent& content);
};

inline constexpr const char* kSetupWindowModuleEntry = "tavik_setup_window_module";

} // namespace platform
