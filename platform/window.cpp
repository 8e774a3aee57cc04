/*
 * Owns the player's SDL window and polls its input. Window::create and desktopSize start SDL's
 * video subsystem on demand. escapeDown is the only function here that drains SDL's event queue:
 * it latches a close request and records navigation key presses in a buffer, which takePressedKeys
 * then hands over and empties. Keys therefore reach takePressedKeys only if escapeDown is called
 * regularly.
 */
#include "platform/window.h"

#include <SDL2/SDL.h>

namespace platform {
namespace {
// Once set by a quit event it stays set, so escapeDown keeps returning true from then on.
bool g_closeRequested = false;
std::vector<Key> g_pressed;

// Space and Home count only their first press. The arrow and page keys also count the keyboard's
// auto-repeats, so holding one of them keeps stepping.
void notePressed(const SDL_KeyboardEvent& key) {
    switch (key.keysym.sym) {
    case SDLK_SPACE:
        if (!key.repeat)
            g_pressed.push_back(Key::Space);
        break;
    case SDLK_LEFT:
        g_pressed.push_back(Key::Left);
        break;
    case SDLK_RIGHT:
        g_pressed.push_back(Key::Right);
        break;
    case SDLK_PAGEUP:
        g_pressed.push_back(Key::PageUp);
        break;
    case SDLK_PAGEDOWN:
        g_pressed.push_back(Key::PageDown);
        break;
    case SDLK_HOME:
        if (!key.repeat)
            g_pressed.push_back(Key::Home);
        break;
    default:
        break;
    }
}
} // namespace

std::unique_ptr<Window> Window::create(int width, int height, bool fullscreen) {
    if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        return nullptr;
    // Asks for a double-buffered OpenGL 4.5 core context.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    // A HiDPI screen then gives a drawable larger than the window; Present scales into it.
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN | SDL_WINDOW_ALLOW_HIGHDPI;
    if (fullscreen)
        flags |= SDL_WINDOW_FULLSCREEN;
    // The window is placed at 0, 0 with an empty title until setTitle is called.
    SDL_Window* window = SDL_CreateWindow("", 0, 0, width, height, flags);
    if (!window)
        return nullptr;
    return std::unique_ptr<Window>(new Window(window));
}

bool desktopSize(int& width, int& height) {
    // Can return false when there is no display, either because video will not start or because
    // display 0 reports no usable mode.
    if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        return false;
    SDL_DisplayMode mode;
    if (SDL_GetDesktopDisplayMode(0, &mode) != 0 || mode.w <= 0 || mode.h <= 0)
        return false;
    width = mode.w;
    height = mode.h;
    return true;
}

Window::~Window() {
    SDL_DestroyWindow(window_);
}

void Window::setTitle(const std::string& title) {
    SDL_SetWindowTitle(window_, title.c_str());
}

bool escapeDown() {
    if (!SDL_WasInit(SDL_INIT_VIDEO))
        return false;
    SDL_Event event;
    // Every pending event is consumed here, so other event types are dropped.
    while (SDL_PollEvent(&event)) {
        if (event.type == SDL_QUIT)
            g_closeRequested = true;
        else if (event.type == SDL_KEYDOWN)
            notePressed(event.key);
    }
    const Uint8* keys = SDL_GetKeyboardState(nullptr);
    // Escape is read from the live key state after the queue has been pumped, so it reports the
    // key as held now, not as pressed earlier.
    return g_closeRequested || (keys && keys[SDL_SCANCODE_ESCAPE]);
}

std::vector<Key> takePressedKeys() {
    std::vector<Key> keys;
    // The swap hands over the gathered keys and leaves the buffer empty for the next round of
    // polling.
    keys.swap(g_pressed);
    return keys;
}

void showCursor(bool show) {
    if (SDL_WasInit(SDL_INIT_VIDEO))
        SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE);
}

std::string lastWindowError() {
    return SDL_GetError();
}

} // namespace platform
