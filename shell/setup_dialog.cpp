/*
 * Builds the setup dialog's mode list and preselection from a fixed table plus the command line,
 * shows it through the platform setup window, and turns the user's pick back into DisplaySettings.
 * setupDialogModel is the shared step: runSetupDialog shows its result, while
 * settingsWithoutDialog passes its preselection straight to settingsFromChoice, so both paths read
 * the same list and indices.
 */
#include "shell/setup_dialog.h"

#include "core/fatal_errors.h"
#include "core/run_state.h"
#include "platform/process.h"
#include "platform/setup_window.h"

#include <algorithm>

using tavik::core::DisplaySettings;

namespace {
struct VideoMode {
    const char* text;
    int width, height;
};
// List order is the dialog's order; text and size of each entry must agree, since the text is
// shown and the numbers are used.
constexpr VideoMode kModes[kVideoModeCount] = {
    {"320x200", 320, 200},     {"320x240", 320, 240},     {"640x480", 640, 480},
    {"800x600", 800, 600},     {"1024x768", 1024, 768},   {"1280x720", 1280, 720},
    {"1280x960", 1280, 960},   {"1280x1024", 1280, 1024}, {"1440x900", 1440, 900},
    {"1600x1200", 1600, 1200}, {"1680x1050", 1680, 1050}, {"1920x1080", 1920, 1080},
};
// Index into kModes, here the 640x480 entry.
constexpr int kDefaultMode = 2;
} // namespace

DisplaySettings setupDialogDefaults() {
    DisplaySettings settings;
    // The return value is not checked; kDefaultMode lies inside the table.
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
    // Out-of-range indices give an empty string rather than null, so callers can print the result
    // directly.
    return index >= 0 && index < kVideoModeCount ? kModes[index].text : "";
}

SetupDialogModel setupDialogModel(const DisplayRequest& request) {
    SetupDialogModel model;
    for (const VideoMode& mode : kModes) {
        model.modes.emplace_back(mode.width, mode.height);
        model.modeTexts.emplace_back(mode.text);
    }
    const DisplaySettings defaults = setupDialogDefaults();
    model.initial = {kDefaultMode, !defaults.fullscreen, defaults.vsync};
    // A requested size is matched exactly against the list; a size the table lacks, such as
    // 800x450, is appended as entry 12 with text "800x450" and becomes the preselection.
    if (request.width > 0 && request.height > 0) {
        const std::pair<int, int> size{request.width, request.height};
        auto found = std::find(model.modes.begin(), model.modes.end(), size);
        if (found == model.modes.end()) {
            model.modes.push_back(size);
            model.modeTexts.push_back(std::to_string(size.first) + "x" +
                                      std::to_string(size.second));
            found = model.modes.end() - 1;
        }
        model.initial.modeIndex = static_cast<int>(found - model.modes.begin());
    }
    // The command line can only switch windowed on and vsync off; absent flags keep the defaults.
    if (request.windowed)
        model.initial.windowed = true;
    if (request.noVsync)
        model.initial.vsync = false;
    return model;
}

bool settingsFromChoice(const SetupDialogModel& model, const platform::SetupChoice& choice,
                        DisplaySettings& settings) {
    // Checked against the model's list, not kVideoModeCount, because the list may hold one
    // appended requested size.
    if (choice.modeIndex < 0 || choice.modeIndex >= static_cast<int>(model.modes.size()))
        return false;
    // Starting from the defaults keeps depth, detail and pixel-shader choices, which the dialog
    // does not offer.
    settings = setupDialogDefaults();
    settings.width = model.modes[static_cast<size_t>(choice.modeIndex)].first;
    settings.height = model.modes[static_cast<size_t>(choice.modeIndex)].second;
    settings.fullscreen = !choice.windowed;
    settings.vsync = choice.vsync;
    return true;
}

DisplaySettings settingsWithoutDialog(const DisplayRequest& request) {
    const SetupDialogModel model = setupDialogModel(request);
    DisplaySettings settings = setupDialogDefaults();
    // The result is not checked; model.initial.modeIndex is always either kDefaultMode or an index
    // found in or appended to the list.
    settingsFromChoice(model, model.initial, settings);
    return settings;
}

bool runSetupDialog(const SplashPicture* splash, const DisplayRequest& request,
                    DisplaySettings& settings) {
    // Checked before the splash, so a run without a display falls back to settingsWithoutDialog
    // even when no splash was loaded.
    if (!platform::setupWindowAvailable())
        return false;
    if (!splash)
        tavik::core::FatalErrors().fatal("Error loading demo.dat (no splash)");
    const SetupDialogModel model = setupDialogModel(request);
    platform::SetupWindowContent content;
    content.title = "Setup";
    content.picture = splash;
    content.modes = model.modeTexts;
    content.initial = model.initial;
    const auto choice = platform::runSetupWindow(content);
    // An empty choice (Exit or the close box) ends the process here; this function never returns
    // false after the window was shown.
    if (!choice)
        platform::exitProcess(0);
    if (!settingsFromChoice(model, *choice, settings))
        tavik::core::FatalErrors().fatal("Unable to translate video mode selection.");
    return true;
}
