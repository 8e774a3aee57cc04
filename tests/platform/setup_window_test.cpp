// The setup window's toolkit is loaded with the window, not with the player.
#include "platform/setup_window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

bool mapped(const std::string& library) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find(library) != std::string::npos)
            return true;
    return false;
}

TEST(SetupWindow, TheToolkitIsLoadedOnlyWhenTheWindowIsAsked) {
    EXPECT_FALSE(mapped("libgtk-3"));
    // No display: the window is not available, and says so instead of failing later.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    EXPECT_FALSE(platform::setupWindowAvailable());
    EXPECT_TRUE(mapped("libgtk-3"));
    EXPECT_FALSE(platform::runSetupWindow({}).has_value());
}

} // namespace
