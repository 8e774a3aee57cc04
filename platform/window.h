#pragma once
// The player's one window: plain, no decorations of its own, polled rather than driven by
// messages.

#include <memory>
#include <string>
#include <vector>

struct SDL_Window;

namespace platform {

class Window {
public:
    // An OpenGL-capable window of the given size; full screen takes the display's mode.
    static std::unique_ptr<Window> create(int width, int height, bool fullscreen);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    SDL_Window* sdlWindow() const { return window_; }
    void setTitle(const std::string& title);

private:
    explicit Window(SDL_Window* window) : window_(window) {}
    SDL_Window* window_;
};

// The desktop's resolution (the first display's current mode); false when there is no display.
bool desktopSize(int& width, int& height);

// True while Escape is held, or once the user asked the window to close.
bool escapeDown();

// The keys that move through a demo while it plays.
enum class Key { Space, Left, Right, PageUp, PageDown, Home };
// Those pressed since the last call, in order; gathered while escapeDown polls the window.
std::vector<Key> takePressedKeys();
void showCursor(bool show);
// Why the last window creation failed.
std::string lastWindowError();

} // namespace platform
