#include "shell/loading_screen.h"

#include "platform/gfx/d3d9.h"
#include "platform/process.h"
#include "platform/window.h"
#include "textures/texture_loading.h"

#include <algorithm>

namespace {

struct LoadingScreen {
    IDirect3DDevice9* device = nullptr;
    int screenWidthPixels = 0;
    int screenHeightPixels = 0;
    // Process-wide and never released: the textures outlive every frame of the run.
    TextureHandle* loaderImage = nullptr;
    TextureHandle* loaderBarImage = nullptr;
};

LoadingScreen& screen() {
    static LoadingScreen s;
    return s;
}

struct LoaderVertex {
    float x, y, z, rhw, u, v;
};

// The image on the left fraction `widthFactor` of the screen, cropped rather than squeezed.
void drawImage(const TextureHandle* image, float widthFactor) {
    LoadingScreen& s = screen();
    if (!image || !image->get())
        return;
    const float w = static_cast<float>(s.screenWidthPixels) * widthFactor;
    const auto h = static_cast<float>(s.screenHeightPixels);
    const LoaderVertex quad[4] = {{0, 0, 0, 1, 0, 0},
                                  {w, 0, 0, 1, widthFactor, 0},
                                  {0, h, 0, 1, 0, 1},
                                  {w, h, 0, 1, widthFactor, 1}};
    s.device->SetTexture(0, image->get());
    s.device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    s.device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    s.device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    s.device->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
    s.device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(LoaderVertex));
    s.device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
}

} // namespace

void initLoadingScreen(IDirect3DDevice9* device) {
    LoadingScreen& s = screen();
    s.device = device;
    IDirect3DSurface9* target = nullptr;
    if (device && SUCCEEDED(device->GetRenderTarget(0, &target)) && target) {
        D3DSURFACE_DESC desc{};
        target->GetDesc(&desc);
        s.screenWidthPixels = static_cast<int>(desc.Width);
        s.screenHeightPixels = static_cast<int>(desc.Height);
        target->Release();
    }
    if (!s.loaderImage) {
        s.loaderImage = new TextureHandle;
        s.loaderBarImage = new TextureHandle;
    }
    *s.loaderImage = createTextureFromFile("loader.jpg");
    *s.loaderBarImage = createTextureFromFile("loader_bar.jpg");
}

void drawLoadingProgress(float p) {
    if (platform::escapeDown())
        platform::exitProcess(1);
    LoadingScreen& s = screen();
    if (!s.device)
        return;
    p = std::clamp(p, 0.0f, 1.0f);
    s.device->BeginScene();
    const auto v = static_cast<DWORD>(static_cast<int>(255.0f - 255.0f * p)) & 0xFF;
    s.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER,
                    0xFF000000u | v << 16 | v << 8 | v, 1.0f, 0);
    s.device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    s.device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    s.device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
    drawImage(s.loaderImage, 1.0f);
    drawImage(s.loaderBarImage, p);
    s.device->EndScene();
    s.device->Present(nullptr, nullptr, nullptr, nullptr);
}

void releaseLoadingScreen() {
    LoadingScreen& s = screen();
    if (s.loaderImage) {
        s.loaderImage->reset();
        s.loaderBarImage->reset();
    }
    s.device = nullptr;
}
