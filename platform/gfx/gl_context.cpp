/*
 * Makes the OpenGL 4.5 core context behind GlContext: headless through EGL in EglContext, or on an
 * SDL window in SdlContext, picked by createHeadless or createForWindow. Each init asks for 4.5
 * core first. When the driver refuses, it walks kOlderVersions, makes the newest context the
 * driver will give, reads version, renderer and extensions from it through currentShortfall, and
 * puts glShortfall's verdict in the error string. A headless context draws into nothing of its
 * own; useFakeDrawable gives it an offscreen frame buffer, which hasWindow, drawableSize and
 * windowFramebuffer then report as the window.
 */
#include "platform/gfx/gl_context.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <SDL2/SDL.h>

#include <utility>

#include "platform/gfx/gl_requirements.h"

#if __has_include("platform/window.h")
#include "platform/window.h"
// Defined only when the window header is present; without it, createForWindow always fails with an
// error and never touches SDL.
#define TAVIK_HAVE_WINDOW 1
#endif

namespace tavik::gfx {
namespace {

// Older versions tried, newest first, only to say what a driver short of 4.5 offers.
constexpr std::pair<int, int> kOlderVersions[] = {{4, 4}, {4, 3}, {4, 2}, {4, 1},
                                                  {4, 0}, {3, 3}, {3, 2}};

// What the current context offers against what the player needs.
std::string currentShortfall() {
    // glGetString returns null for an unknown name or when no context is current; that becomes an
    // empty string instead of a null pointer handed to std::string.
    const auto text = [](GLenum name) {
        const auto* value = reinterpret_cast<const char*>(glGetString(name));
        return std::string(value ? value : "");
    };
    // epoxy reports the version as major * 10 + minor (45 for 4.5); glShortfall gets that number,
    // the two strings and a way to ask for extensions.
    return glShortfall(epoxy_gl_version(), text(GL_VERSION), text(GL_RENDERER),
                       [](const char* extension) { return epoxy_has_gl_extension(extension); });
}

// Headless context: the display comes from Mesa's surfaceless platform when offered, else the
// default display; a 16 x 16 pbuffer is made only when contexts cannot be current without a
// surface.
class EglContext final : public GlContext {
public:
    // The fake frame buffer needs the context current to be deleted, so it goes first; the context
    // and the pbuffer are destroyed only once nothing is current.
    ~EglContext() override {
        if (display_ != EGL_NO_DISPLAY) {
            releaseFakeDrawable();
            eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            if (context_ != EGL_NO_CONTEXT) {
                eglDestroyContext(display_, context_);
            }
            if (surface_ != EGL_NO_SURFACE) {
                eglDestroySurface(display_, surface_);
            }
            // The display is shared by every context of the process: never terminated here.
        }
    }

    // Fills `error` and returns false at the first step that fails; on success the context is
    // current on the calling thread. Handles made before a failure are left for the destructor.
    bool init(std::string& error) {
        if (epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless")) {
            display_ = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY,
                                                nullptr);
        }
        // A surfaceless display that is missing or will not initialize falls back to the default
        // display; if that fails too, display_ is reset so the destructor does nothing.
        if (display_ == EGL_NO_DISPLAY || !eglInitialize(display_, nullptr, nullptr)) {
            display_ = eglGetDisplay(EGL_DEFAULT_DISPLAY);
            if (display_ == EGL_NO_DISPLAY || !eglInitialize(display_, nullptr, nullptr)) {
                error = "no EGL display";
                display_ = EGL_NO_DISPLAY;
                return false;
            }
        }
        // Desktop OpenGL, not OpenGL ES, must be the bound API before configs and contexts are
        // asked for.
        if (!eglBindAPI(EGL_OPENGL_API)) {
            error = "EGL has no desktop OpenGL";
            return false;
        }
        const bool surfaceless = epoxy_has_egl_extension(display_, "EGL_KHR_surfaceless_context");
        // With surfaceless contexts, surface type 0 asks nothing of surfaces; without them the
        // config must support the pbuffer made below.
        const EGLint attributes[] = {EGL_SURFACE_TYPE, surfaceless ? 0 : EGL_PBUFFER_BIT,
                                     EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
        EGLConfig config = nullptr;
        EGLint count = 0;
        if (!eglChooseConfig(display_, attributes, &config, 1, &count) || count == 0) {
            error = "no EGL configuration for OpenGL";
            return false;
        }
        if (!surfaceless) {
            const EGLint pbuffer[] = {EGL_WIDTH, 16, EGL_HEIGHT, 16, EGL_NONE};
            surface_ = eglCreatePbufferSurface(display_, config, pbuffer);
        }
        context_ = createContext(config, 4, 5);
        if (context_ == EGL_NO_CONTEXT) {
            error = olderContextShortfall(config);
            return false;
        }
        // surface_ is EGL_NO_SURFACE on the surfaceless path, which that extension allows.
        if (!eglMakeCurrent(display_, surface_, surface_, context_)) {
            error = "cannot make the EGL context current";
            return false;
        }
        return true;
    }

    void makeCurrent() override { eglMakeCurrent(display_, surface_, surface_, context_); }
    void swap() override {}

    EGLContext createContext(EGLConfig config, int major, int minor) {
        const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                     major,
                                     EGL_CONTEXT_MINOR_VERSION,
                                     minor,
                                     EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                     EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                     EGL_NONE};
        return eglCreateContext(display_, config, EGL_NO_CONTEXT, attributes);
    }

    // The newest context the driver does make tells what it lacks.
    std::string olderContextShortfall(EGLConfig config) {
        // Newest first: the first version the driver makes is current just long enough to read its
        // strings, then unbound and destroyed. If it cannot be made current, the generic line
        // stands.
        for (const auto& [major, minor] : kOlderVersions) {
            EGLContext older = createContext(config, major, minor);
            if (older == EGL_NO_CONTEXT)
                continue;
            std::string line = "no OpenGL 4.5 core context";
            if (eglMakeCurrent(display_, surface_, surface_, older)) {
                line = currentShortfall();
                eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            }
            eglDestroyContext(display_, older);
            return line;
        }
        // No listed version could be made: glShortfall gets version 0, empty strings and no
        // extensions.
        return glShortfall(0, "", "", [](const char*) { return false; });
    }

    void setSwapInterval(int) override {}
    // A headless context counts as having a window only after useFakeDrawable has made a frame
    // buffer.
    bool hasWindow() const override { return fakeFramebuffer_ != 0; }
    void drawableSize(int& width, int& height) override {
        width = fakeWidth_;
        height = fakeHeight_;
    }
    unsigned windowFramebuffer() const override { return fakeFramebuffer_; }

    // Replaces any earlier fake drawable with an RGBA8 renderbuffer of this size on a new frame
    // buffer; non-positive sizes are refused before anything changes. The size is kept even when
    // the completeness check fails.
    bool useFakeDrawable(int width, int height) override {
        if (width <= 0 || height <= 0) {
            return false;
        }
        makeCurrent();
        releaseFakeDrawable();
        glCreateRenderbuffers(1, &fakeColor_);
        glNamedRenderbufferStorage(fakeColor_, GL_RGBA8, width, height);
        glCreateFramebuffers(1, &fakeFramebuffer_);
        glNamedFramebufferRenderbuffer(fakeFramebuffer_, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                                       fakeColor_);
        fakeWidth_ = width;
        fakeHeight_ = height;
        return glCheckNamedFramebufferStatus(fakeFramebuffer_, GL_DRAW_FRAMEBUFFER) ==
               GL_FRAMEBUFFER_COMPLETE;
    }

private:
    // Resets the names and the size even when nothing was made, so hasWindow reads false
    // afterwards.
    void releaseFakeDrawable() {
        if (fakeFramebuffer_) {
            makeCurrent();
            glDeleteFramebuffers(1, &fakeFramebuffer_);
            glDeleteRenderbuffers(1, &fakeColor_);
        }
        fakeFramebuffer_ = fakeColor_ = 0;
        fakeWidth_ = fakeHeight_ = 0;
    }

    GLuint fakeFramebuffer_ = 0, fakeColor_ = 0;
    int fakeWidth_ = 0, fakeHeight_ = 0;
    EGLDisplay display_ = EGL_NO_DISPLAY;
    EGLContext context_ = EGL_NO_CONTEXT;
    EGLSurface surface_ = EGL_NO_SURFACE;
};

// Context on an SDL window that it only borrows: the destructor deletes the context, never the
// window.
class SdlContext final : public GlContext {
public:
    explicit SdlContext(SDL_Window* window) : window_(window) {}
    ~SdlContext() override {
        if (context_) {
            SDL_GL_DeleteContext(context_);
        }
    }

    // SDL's error text is kept only when no older context can be made. A context that is made but
    // older than kGlVersionNeeded is refused as well, and the shortfall is read from it while it
    // is current.
    bool init(std::string& error) {
        context_ = SDL_GL_CreateContext(window_);
        if (!context_) {
            error = SDL_GetError();
            if (std::string older = olderContextShortfall(); !older.empty())
                error = older;
            return false;
        }
        if (epoxy_gl_version() < kGlVersionNeeded) {
            error = currentShortfall();
            return false;
        }
        return true;
    }

    // The newest context the driver does make tells what it lacks.
    std::string olderContextShortfall() {
        // Lowers SDL's requested version step by step; an empty result means no listed version
        // worked, and the caller keeps SDL's own error.
        for (const auto& [major, minor] : kOlderVersions) {
            SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, major);
            SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, minor);
            // SDL_GL_CreateContext makes the new context current, so currentShortfall reads from
            // it directly.
            if (SDL_GLContext older = SDL_GL_CreateContext(window_)) {
                std::string line = currentShortfall();
                SDL_GL_DeleteContext(older);
                return line;
            }
        }
        return {};
    }

    void makeCurrent() override { SDL_GL_MakeCurrent(window_, context_); }
    void swap() override { SDL_GL_SwapWindow(window_); }
    void setSwapInterval(int interval) override { SDL_GL_SetSwapInterval(interval); }
    bool hasWindow() const override { return true; }
    void drawableSize(int& width, int& height) override {
        SDL_GL_GetDrawableSize(window_, &width, &height);
    }

private:
    SDL_Window* window_;
    SDL_GLContext context_ = nullptr;
};

} // namespace

std::unique_ptr<GlContext> GlContext::createHeadless(std::string& error) {
    auto context = std::make_unique<EglContext>();
    if (!context->init(error)) {
        return nullptr;
    }
    return context;
}

std::unique_ptr<GlContext> GlContext::createForWindow(void* window, std::string& error) {
#ifdef TAVIK_HAVE_WINDOW
    // The void* is cast back to platform::Window; a null window, or one without an SDL window,
    // gives "no window".
    SDL_Window* sdl = window ? static_cast<platform::Window*>(window)->sdlWindow() : nullptr;
    if (!sdl) {
        error = "no window";
        return nullptr;
    }
    auto context = std::make_unique<SdlContext>(sdl);
    if (!context->init(error)) {
        return nullptr;
    }
    return context;
#else
    (void)window;
    error = "this build has no window support";
    return nullptr;
#endif
}

} // namespace tavik::gfx
