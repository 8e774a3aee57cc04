#pragma once
// The setup dialog: screen mode, windowed and VSync, chosen before the window exists.

#include "shell/run_state.h"
#include "shell/splash.h"

// The settings the dialog starts with (and those "Start Demo" gives at once).
DisplaySettings setupDialogDefaults();

// Shows the dialog modally and fills settings; ends the process with exit code 0 on "Exit"
// or the close box. Answers false when no dialog can be shown here, leaving the defaults.
bool runSetupDialog(const SplashPicture* splash, DisplaySettings& settings);
