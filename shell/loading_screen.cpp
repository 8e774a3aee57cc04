#include "shell/loading_screen.h"

#include "platform/gfx/d3d9.h"
#include "platform/process.h"
#include "platform/window.h"

#include <algorithm>

namespace {
IDirect3DDevice9* g_device = nullptr;
int g_screenWidthPixels = 0;
int g_screenHeightPixels = 0;
} // namespace

void initLoadingScreen(IDirect3DDevice9* device) {
    g_device = device;
    IDirect3DSurface9* target = nullptr;
    if (device && SUCCEEDED(device->GetRenderTarget(0, &target)) && target) {
        D3DSURFACE_DESC desc{};
        target->GetDesc(&desc);
        g_screenWidthPixels = static_cast<int>(desc.Width);
        g_screenHeightPixels = static_cast<int>(desc.Height);
        target->Release();
    }
    // "loader.jpg" and "loader_bar.jpg" are drawn once textures can be loaded from files.
}

void drawLoadingProgress(float p) {
    if (platform::escapeDown())
        platform::exitProcess(1);
    if (!g_device)
        return;
    p = std::clamp(p, 0.0f, 1.0f);
    g_device->BeginScene();
    const auto v = static_cast<DWORD>(static_cast<int>(255.0f - 255.0f * p)) & 0xFF;
    g_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER,
                    0xFF000000u | v << 16 | v << 8 | v, 1.0f, 0);
    g_device->EndScene();
    g_device->Present(nullptr, nullptr, nullptr, nullptr);
}
