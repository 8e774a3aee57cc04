#include "shell/loading_screen.h"

#include "platform/gfx/d3d9.h"
#include "platform/process.h"
#include "platform/window.h"

#include <algorithm>

namespace {

struct LoaderVertex {
    float x, y, z, rhw, u, v;
};

} // namespace

// The image on the left fraction `widthFactor` of the screen, cropped rather than squeezed.
void LoadingScreen::drawImage(const TextureHandle& image, float widthFactor) {
    if (!image.get())
        return;
    const float w = static_cast<float>(screenWidthPixels_) * widthFactor;
    const auto h = static_cast<float>(screenHeightPixels_);
    const LoaderVertex quad[4] = {{0, 0, 0, 1, 0, 0},
                                  {w, 0, 0, 1, widthFactor, 0},
                                  {0, h, 0, 1, 0, 1},
                                  {w, h, 0, 1, widthFactor, 1}};
    device_->SetTexture(0, image.get());
    device_->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    device_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device_->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
    device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(LoaderVertex));
    device_->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
}

LoadingScreen::LoadingScreen(IDirect3DDevice9* device, tavik::textures::TextureSystem& textures)
    : device_(device) {
    IDirect3DSurface9* target = nullptr;
    if (device && SUCCEEDED(device->GetRenderTarget(0, &target)) && target) {
        D3DSURFACE_DESC desc{};
        target->GetDesc(&desc);
        screenWidthPixels_ = static_cast<int>(desc.Width);
        screenHeightPixels_ = static_cast<int>(desc.Height);
        target->Release();
    }
    loaderImage_ = textures.createTextureFromFile("loader.jpg");
    loaderBarImage_ = textures.createTextureFromFile("loader_bar.jpg");
}

void LoadingScreen::draw(float p) {
    if (platform::escapeDown())
        platform::exitProcess(1);
    if (!device_)
        return;
    p = std::clamp(p, 0.0f, 1.0f);
    device_->BeginScene();
    const auto v = static_cast<DWORD>(static_cast<int>(255.0f - 255.0f * p)) & 0xFF;
    device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER,
                   0xFF000000u | v << 16 | v << 8 | v, 1.0f, 0);
    device_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    device_->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    device_->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
    drawImage(loaderImage_, 1.0f);
    drawImage(loaderBarImage_, p);
    device_->EndScene();
    device_->Present(nullptr, nullptr, nullptr, nullptr);
}
