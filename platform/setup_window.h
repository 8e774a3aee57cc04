#pragma once
// The modal setup window (GTK): a picture, a list of screen modes and two check boxes.

#include "platform/image.h"

#include <optional>
#include <string>
#include <vector>

namespace platform {

struct SetupChoice {
    int modeIndex = -1; // -1: nothing selected
    bool windowed = false;
    bool vsync = true;
};

struct SetupWindowContent {
    std::string title;
    const Image* picture = nullptr;
    std::vector<std::string> modes;
    SetupChoice initial;
};

// False when no window can be shown here (no display).
bool setupWindowAvailable();
// Runs the window modally. Empty when the user chose "Exit" or closed the window.
std::optional<SetupChoice> runSetupWindow(const SetupWindowContent& content);

} // namespace platform
