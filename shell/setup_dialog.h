#pragma once
// The setup dialog: screen mode, windowed and VSync, chosen before the window exists.

#include "core/run_state.h"
#include "platform/setup_window.h"
#include "shell/splash.h"

#include <string>
#include <utility>
#include <vector>

// The settings the dialog starts with (and those "Start Demo" gives at once).
tavik::core::DisplaySettings setupDialogDefaults();

// The dialog's screen modes, in list order; false for an index outside the list.
bool translateVideoMode(int index, int& width, int& height);
const char* videoModeText(int index);
constexpr int kVideoModeCount = 12;

// What the command line asks of the display: --mode (0: none), --windowed, --no-vsync.
struct DisplayRequest {
    int width = 0, height = 0;
    bool windowed = false;
    bool noVsync = false;
};

// The dialog's controls: the mode list (the table, then a requested size the table lacks) and
// what they show when the dialog opens, preselected from the command line.
struct SetupDialogModel {
    std::vector<std::pair<int, int>> modes;
    std::vector<std::string> modeTexts;
    platform::SetupChoice initial;
};
SetupDialogModel setupDialogModel(const DisplayRequest& request);
// The settings for what the user picked; false when no listed mode is selected.
bool settingsFromChoice(const SetupDialogModel& model, const platform::SetupChoice& choice,
                        tavik::core::DisplaySettings& settings);
// The settings when no dialog is shown: the defaults changed by the command line.
tavik::core::DisplaySettings settingsWithoutDialog(const DisplayRequest& request);

// Shows the dialog modally, preselected from the request, and fills settings with the user's
// choice; ends the process with exit code 0 on "Exit" or the close box. Answers false, leaving
// settings alone, when no dialog can be shown here (no display).
bool runSetupDialog(const SplashPicture* splash, const DisplayRequest& request,
                    tavik::core::DisplaySettings& settings);
