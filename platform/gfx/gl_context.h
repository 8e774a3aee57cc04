// An OpenGL 4.5 core context: on an SDL window, or headless through EGL (Mesa surfaceless,
// falling back to a small pbuffer).
#pragma once

#include <memory>
#include <string>

namespace tavik::gfx {

class GlContext {
public:
    virtual ~GlContext() = default;
    virtual void makeCurrent() = 0;
    // Shows the default frame buffer (no-op headless).
    virtual void swap() = 0;
    virtual void setSwapInterval(int interval) = 0;
    virtual bool hasWindow() const = 0;
    // Size of the window's drawable in pixels (0 headless).
    virtual void drawableSize(int& width, int& height) = 0;
    // The frame buffer standing for the window: 0 on a real one.
    virtual unsigned windowFramebuffer() const { return 0; }
    // Headless only: an offscreen stand-in for a window whose drawable has this size, so the
    // present path can be tested; false when this context cannot have one.
    virtual bool useFakeDrawable(int /*width*/, int /*height*/) { return false; }

    static std::unique_ptr<GlContext> createHeadless(std::string& error);
    // `window` is a platform::Window*.
    static std::unique_ptr<GlContext> createForWindow(void* window, std::string& error);
};

} // namespace tavik::gfx
