#include "shell/setup_dialog.h"

#include "core/fatal_errors.h"
#include "core/run_state.h"
#include "platform/process.h"
#include "platform/setup_window.h"

using tavik::core::DisplaySettings;

namespace {
struct VideoMode {
    const char* text;
    int width, height;
};
constexpr VideoMode kModes[kVideoModeCount] = {
    {"320x200", 320, 200},     {"320x240", 320, 240},     {"640x480", 640, 480},
    {"800x600", 800, 600},     {"1024x768", 1024, 768},   {"1280x720", 1280, 720},
    {"1280x960", 1280, 960},   {"1280x1024", 1280, 1024}, {"1440x900", 1440, 900},
    {"1600x1200", 1600, 1200}, {"1680x1050", 1680, 1050}, {"1920x1080", 1920, 1080},
};
constexpr int kDefaultMode = 2;
} // namespace

DisplaySettings setupDialogDefaults() {
    DisplaySettings settings;
    translateVideoMode(kDefaultMode, settings.width, settings.height);
    settings.bitsPerPixel = 32;
    settings.fullscreen = true;
    settings.vsync = true;
    settings.fullDetail = true;
    settings.pixShaders = true;
    return settings;
}

bool translateVideoMode(int index, int& width, int& height) {
    if (index < 0 || index >= kVideoModeCount)
        return false;
    width = kModes[index].width;
    height = kModes[index].height;
    return true;
}

const char* videoModeText(int index) {
    return index >= 0 && index < kVideoModeCount ? kModes[index].text : "";
}

bool runSetupDialog(const SplashPicture* splash, DisplaySettings& settings) {
    if (!platform::setupWindowAvailable())
        return false;
    if (!splash)
        tavik::core::FatalErrors().fatal("Error loading demo.dat (no splash)");
    platform::SetupWindowContent content;
    content.title = "Setup";
    content.picture = splash;
    for (int i = 0; i < kVideoModeCount; ++i)
        content.modes.push_back(kModes[i].text);
    const DisplaySettings defaults = setupDialogDefaults();
    content.initial = {kDefaultMode, !defaults.fullscreen, defaults.vsync};
    const auto choice = platform::runSetupWindow(content);
    if (!choice)
        platform::exitProcess(0);
    settings = defaults;
    if (!translateVideoMode(choice->modeIndex, settings.width, settings.height))
        tavik::core::FatalErrors().fatal("Unable to translate video mode selection.");
    settings.fullscreen = !choice->windowed;
    settings.vsync = choice->vsync;
    return true;
}
