#include "shell/setup_dialog.h"

DisplaySettings setupDialogDefaults() {
    DisplaySettings settings;
    settings.width = 640;
    settings.height = 480;
    settings.bitsPerPixel = 32;
    settings.fullscreen = true;
    settings.vsync = true;
    settings.fullDetail = true;
    settings.pixShaders = true;
    return settings;
}

bool runSetupDialog(const SplashPicture*, DisplaySettings& settings) {
    // The dialog window itself is not part of this build yet; the player plays with the
    // dialog's defaults and the command line's choices.
    settings = setupDialogDefaults();
    return false;
}
