#pragma once
// The setup dialog: screen mode, windowed and VSync, chosen before the window exists.

#include "core/run_state.h"
#include "shell/splash.h"

// The settings the dialog starts with (and those "Start Demo" gives at once).
tavik::core::DisplaySettings setupDialogDefaults();

// The dialog's screen modes, in list order; false for an index outside the list.
bool translateVideoMode(int index, int& width, int& height);
const char* videoModeText(int index);
constexpr int kVideoModeCount = 12;

// Shows the dialog modally and fills settings; ends the process with exit code 0 on "Exit"
// or the close box. Answers false, leaving settings alone, when no dialog can be shown here
// (no display).
bool runSetupDialog(const SplashPicture* splash, tavik::core::DisplaySettings& settings);
