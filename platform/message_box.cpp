/*
 * Shows a titled message as an SDL modal box, or as one "title: text" line on stderr when stderr
 * mode is set or the box cannot be shown.
 */
#include "platform/message_box.h"

#include <SDL2/SDL.h>

#include <cstdio>

namespace platform {
namespace {
bool g_toStderr = false;
}

void setMessageBoxesToStderr(bool toStderr) {
    g_toStderr = toStderr;
}

void showMessageBox(const std::string& title, const std::string& text, MessageIcon icon) {
    if (!g_toStderr) {
        Uint32 flags = SDL_MESSAGEBOX_WARNING;
        if (icon == MessageIcon::Error)
            flags = SDL_MESSAGEBOX_ERROR;
        else if (icon == MessageIcon::Information)
            flags = SDL_MESSAGEBOX_INFORMATION;
        // SDL returns 0 once the box has been shown and closed; any failure, such as having no
        // display, falls through to the stderr line.
        if (SDL_ShowSimpleMessageBox(flags, title.c_str(), text.c_str(), nullptr) == 0)
            return;
    }
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
    std::fflush(stderr);
}
} // namespace platform
