/*
 * Draws a loading picture with Direct3D 9: a full-screen loader image over a grey background that
 * goes from white to black, and a bar image revealed from the left as progress grows. Static
 * helpers read and convert the two images, possibly away from the device thread, and the
 * constructor turns them into textures. draw clamps progress, works out the picture it would
 * produce, and presents only when that picture is new and the rate limit allows. A picture held
 * back this way is shown later by finish, which saves and restores the device state around it.
 */
#include "shell/loading_screen.h"

#include "platform/gfx/d3d9.h"
#include "platform/process.h"
#include "platform/window.h"
#include "shell/stop_signals.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

// Pretransformed vertex matching D3DFVF_XYZRHW | D3DFVF_TEX1: screen position in pixels, an rhw of
// 1, then texture coordinates.
struct LoaderVertex {
    float x, y, z, rhw, u, v;
};

} // namespace

// The image on the left fraction `widthFactor` of the screen, cropped rather than squeezed.
// Without `present` only the states are set, so what runs next finds the device as a drawn
// picture leaves it.
void LoadingScreen::drawImage(const TextureHandle& image, float widthFactor, bool present) {
    if (!image.get())
        return;
    const float w = static_cast<float>(screenWidthPixels_) * widthFactor;
    const auto h = static_cast<float>(screenHeightPixels_);
    // The texture's u runs only to widthFactor, so the left part of the image maps onto the same
    // part of the screen unstretched: at 0.25 on a 640-pixel target, pixels 0 to 160 show the left
    // quarter of the image.
    const LoaderVertex quad[4] = {{0, 0, 0, 1, 0, 0},
                                  {w, 0, 0, 1, widthFactor, 0},
                                  {0, h, 0, 1, 0, 1},
                                  {w, h, 0, 1, widthFactor, 1}};
    device_->SetTexture(0, image.get());
    // Depth writing and depth testing are turned off so the quad covers everything; only depth
    // writing is turned back on afterwards.
    device_->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    device_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device_->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
    if (present)
        device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(LoaderVertex));
    device_->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
}

LoadingScreen::Files LoadingScreen::readFiles(tavik::textures::TextureSystem& textures) {
    Files files;
    files.loader = textures.readTextureFile("loader.jpg");
    files.bar = textures.readTextureFile("loader_bar.jpg");
    return files;
}

LoadingScreen::Pictures LoadingScreen::convert(const Files& files) {
    using tavik::textures::TextureSystem;
    return {TextureSystem::prepareTexture(files.loader), TextureSystem::prepareTexture(files.bar)};
}

LoadingScreen::LoadingScreen(IDirect3DDevice9* device, tavik::textures::TextureSystem& textures,
                             Pictures pictures, Clock clock)
    : device_(device), clock_(std::move(clock)) {
    // An empty clock is replaced by steady_clock seconds, so clock_ is always callable in draw and
    // finish.
    if (!clock_)
        clock_ = [] {
            return std::chrono::duration<double>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
        };
    IDirect3DSurface9* target = nullptr;
    // If render target 0 cannot be read, the size stays 0 by 0, the quads have no area and the bar
    // is always 0 pixels.
    if (device && SUCCEEDED(device->GetRenderTarget(0, &target)) && target) {
        D3DSURFACE_DESC desc{};
        target->GetDesc(&desc);
        screenWidthPixels_ = static_cast<int>(desc.Width);
        screenHeightPixels_ = static_cast<int>(desc.Height);
        target->Release();
    }
    loaderImage_ = textures.createTextureFromPrepared(pictures.loader);
    loaderBarImage_ = textures.createTextureFromPrepared(pictures.bar);
}

// A pixel is covered when its sample point lies left of the bar's edge.
LoadingScreen::Picture LoadingScreen::pictureAt(float p) const {
    Picture picture;
    // Example on a 640-pixel target: p = 0.5 gives ceil(320) = 320 bar pixels and a shade of
    // int(127.5) = 127; without a bar texture the bar stays 0, so progress changes only the shade.
    picture.barPixels =
        loaderBarImage_.get()
            ? static_cast<int>(std::ceil(static_cast<float>(screenWidthPixels_) * p))
            : 0;
    picture.shade = static_cast<unsigned>(static_cast<int>(255.0f - 255.0f * p)) & 0xFF;
    return picture;
}

void LoadingScreen::show(float p, bool present) {
    if (present) {
        device_->BeginScene();
        const DWORD v = pictureAt(p).shade;
        // The shade goes into red, green and blue with opaque alpha: a shade of 127 gives
        // 0xFF7F7F7F.
        device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER,
                       0xFF000000u | v << 16 | v << 8 | v, 1.0f, 0);
    }
    // Sampler states are set even when nothing is drawn, so the next drawing finds the same
    // filtering either way.
    device_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    device_->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    device_->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
    drawImage(loaderImage_, 1.0f, present);
    drawImage(loaderBarImage_, p, present);
    if (present) {
        device_->EndScene();
        device_->Present(nullptr, nullptr, nullptr, nullptr);
    }
}

// Each picture costs a clear, two full-screen quads and a present, which on a software
// rasteriser add up to more than many scriplets' init functions.
void LoadingScreen::draw(float p) {
    // Checked before the device test, so Escape and stop signals end the process even without a
    // device.
    if (platform::escapeDown() || tavik::shell::stopRequested())
        platform::exitProcess(1);
    if (!device_)
        return;
    p = std::clamp(p, 0.0f, 1.0f);
    const Picture picture = pictureAt(p);
    const double now = clock_();
    // Example: a picture is shown at 0.000 s; a different picture at 0.010 s comes less than 1/60
    // s later, so it is not due and is held; a call whose picture matches the one on screen is
    // never due and clears held_.
    const bool due = !shownOnce_ || (picture != shown_ && now - shownAt_ >= kMinimumInterval);
    show(p, due);
    held_ = !due && picture != shown_;
    // Always recorded, so finish shows the latest requested progress rather than the first one
    // held back.
    heldProgress_ = p;
    if (due) {
        shownOnce_ = true;
        shown_ = picture;
        shownAt_ = now;
    }
}

void LoadingScreen::finish() {
    if (!held_ || !device_)
        return;
    held_ = false;
    // Drawn after the last init function: what that left set stays as it was.
    IDirect3DStateBlock9* before = nullptr;
    // Captures all device state before showing, and Apply then puts it back, so the extra present
    // leaves the states as the last init function set them; if creation fails, the picture is
    // still shown but nothing is restored.
    device_->CreateStateBlock(D3DSBT_ALL, &before);
    show(heldProgress_, true);
    if (before) {
        before->Apply();
        before->Release();
    }
    shown_ = pictureAt(heldProgress_);
    shownAt_ = clock_();
}
