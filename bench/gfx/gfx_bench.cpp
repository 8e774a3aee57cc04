// Drawing through the device against a hand-written OpenGL loop doing the same work, and the
// number of fixed-function programs a typical frame needs.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/gfx/direct3d.h"
#include "platform/gfx/gl_device.h"
#include "platform/gfx/gl_reference.h"

namespace {

constexpr int kWidth = 256;
constexpr int kHeight = 256;
constexpr int kQuads = 10000;
constexpr int kSwitchEvery = 10;

struct Vertex {
    float x, y, z, rhw;
    D3DCOLOR colour;
    float u, v;
};

std::vector<Vertex> makeQuads() {
    std::vector<Vertex> v;
    v.reserve(kQuads * 4);
    for (int q = 0; q < kQuads; ++q) {
        const float x = static_cast<float>((q * 37) % (kWidth - 8));
        const float y = static_cast<float>((q * 53) % (kHeight - 8));
        const D3DCOLOR c = 0xFF000000u | static_cast<D3DCOLOR>(q * 2654435761u >> 8);
        v.push_back({x, y, 0.5f, 1.0f, c, 0, 0});
        v.push_back({x + 8, y, 0.5f, 1.0f, c, 1, 0});
        v.push_back({x, y + 8, 0.5f, 1.0f, c, 0, 1});
        v.push_back({x + 8, y + 8, 0.5f, 1.0f, c, 1, 1});
    }
    return v;
}

struct Headless {
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
    IDirect3DTexture9* textures[2] = {};

    bool open() {
        setenv("EGL_PLATFORM", "surfaceless", 0);
        // The software rasteriser's worker threads make timings depend on the machine's
        // load; both sides render on the calling thread instead.
        setenv("LP_NUM_THREADS", "0", 0);
        d3d = Direct3DCreate9(D3D_SDK_VERSION, GraphicsBackend::OpenGLHeadless);
        if (!d3d) {
            return false;
        }
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = kWidth;
        pp.BackBufferHeight = kHeight;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        pp.EnableAutoDepthStencil = TRUE;
        pp.AutoDepthStencilFormat = D3DFMT_D16;
        pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        if (FAILED(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr,
                                     D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device))) {
            return false;
        }
        for (int t = 0; t < 2; ++t) {
            device->CreateTexture(64, 64, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &textures[t],
                                  nullptr);
            D3DLOCKED_RECT locked;
            textures[t]->LockRect(0, &locked, nullptr, 0);
            auto* texels = static_cast<uint32_t*>(locked.pBits);
            for (int i = 0; i < 64 * 64; ++i) {
                texels[i] = t ? 0xFF80FF80u : 0xFFFFFFFFu;
            }
            textures[t]->UnlockRect(0);
        }
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        device->SetRenderState(D3DRS_LIGHTING, FALSE);
        device->SetRenderState(D3DRS_ZENABLE, FALSE);
        return true;
    }

    ~Headless() {
        for (auto* t : textures) {
            if (t) {
                t->Release();
            }
        }
        if (device) {
            device->Release();
        }
        if (d3d) {
            d3d->Release();
        }
    }
};

using Change = tavik::gfx::GlReferenceQuads::Change;

void deviceFrame(Headless& h, const std::vector<Vertex>& quads, std::vector<uint8_t>& pixels,
                 Change change) {
    IDirect3DDevice9* d = h.device;
    d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    d->BeginScene();
    d->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    d->SetTexture(0, h.textures[0]);
    d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    for (int q = 0; q < kQuads; ++q) {
        if (q % kSwitchEvery == 0) {
            const int odd = (q / kSwitchEvery) & 1;
            if (change == Change::Texture) {
                d->SetTexture(0, h.textures[odd]);
            } else {
                d->SetRenderState(D3DRS_ALPHABLENDENABLE, odd);
            }
        }
        d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, &quads[static_cast<size_t>(q) * 4],
                           sizeof(Vertex));
    }
    d->EndScene();
    UINT w, h2;
    readBackBuffer(d, pixels, w, h2);
}

// Per frame: both sides clear, draw 10,000 textured quads from memory with a texture change
// (argument 0) or a blending change (argument 1) every 10 quads, and read the picture back.
void BM_DeviceAgainstHandWrittenOpenGL(benchmark::State& state) {
    const Change change = state.range(0) == 0 ? Change::Texture : Change::Blending;
    Headless h;
    if (!h.open()) {
        state.SkipWithError("no headless OpenGL");
        return;
    }
    auto reference = tavik::gfx::GlReferenceQuads::create(kWidth, kHeight);
    if (!reference) {
        state.SkipWithError("no reference context");
        return;
    }
    const std::vector<Vertex> quads = makeQuads();
    std::vector<uint8_t> pixels;
    using Clock = std::chrono::steady_clock;
    double deviceSeconds = 0, referenceSeconds = 0;
    std::vector<double> ratios;
    bool deviceFirst = false;
    for (auto _ : state) {
        // Alternate the order so that drift in the machine's load hits both sides alike.
        double deviceTime = 0, referenceTime = 0;
        for (int side = 0; side < 2; ++side) {
            const bool runDevice = (side == 0) == deviceFirst;
            const auto t0 = Clock::now();
            if (runDevice) {
                tavik::gfx::makeDeviceCurrent(h.device);
                deviceFrame(h, quads, pixels, change);
                deviceTime = std::chrono::duration<double>(Clock::now() - t0).count();
            } else {
                reference->frame(quads.data(), kQuads, kSwitchEvery, change);
                referenceTime = std::chrono::duration<double>(Clock::now() - t0).count();
            }
        }
        deviceFirst = !deviceFirst;
        deviceSeconds += deviceTime;
        referenceSeconds += referenceTime;
        ratios.push_back(deviceTime / referenceTime);
    }
    std::sort(ratios.begin(), ratios.end());
    const double frames = static_cast<double>(state.iterations());
    state.counters["device_ms"] = deviceSeconds / frames * 1e3;
    state.counters["opengl_ms"] = referenceSeconds / frames * 1e3;
    state.counters["ratio"] = ratios[ratios.size() / 2]; // median frame
    // Both pictures must agree, or the comparison means nothing.
    uint32_t devicePixel;
    std::memcpy(&devicePixel, &pixels[(100 * kWidth + 100) * 4], 4);
    if ((devicePixel & 0xFFFFFF) != (reference->pixel(100, 100) & 0xFFFFFF)) {
        state.SkipWithError("device and reference pictures differ");
    }
}
BENCHMARK(BM_DeviceAgainstHandWrittenOpenGL)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

// A typical demo frame: textured overlays, a lit mesh, fog, additive particles, alpha-tested
// text and a blurred post-process pass. Reports the programs the first frame generated and
// how many any later frame added (the goal is none).
void BM_FixedFunctionProgramsPerFrame(benchmark::State& state) {
    Headless h;
    if (!h.open()) {
        state.SkipWithError("no headless OpenGL");
        return;
    }
    IDirect3DDevice9* d = h.device;
    const std::vector<Vertex> quads = makeQuads();
    struct Lit {
        float x, y, z, nx, ny, nz, u, v;
    };
    const Lit mesh[4] = {{-1, 1, 0.5f, 0, 0, -1, 0, 0},
                         {1, 1, 0.5f, 0, 0, -1, 1, 0},
                         {-1, -1, 0.5f, 0, 0, -1, 0, 1},
                         {1, -1, 0.5f, 0, 0, -1, 1, 1}};
    D3DLIGHT9 light{};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {1, 1, 1, 1};
    light.Direction = {0, 0, 1};
    D3DMATERIAL9 material{};
    material.Diffuse = {1, 1, 1, 1};
    auto frame = [&] {
        d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        d->BeginScene();
        // Lit, fogged mesh.
        d->SetRenderState(D3DRS_ZENABLE, TRUE);
        d->SetRenderState(D3DRS_LIGHTING, TRUE);
        d->SetLight(0, &light);
        d->LightEnable(0, TRUE);
        d->SetMaterial(&material);
        d->SetRenderState(D3DRS_FOGENABLE, TRUE);
        d->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_LINEAR);
        d->SetTexture(0, h.textures[0]);
        d->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
        d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, mesh, sizeof(Lit));
        d->SetRenderState(D3DRS_FOGENABLE, FALSE);
        d->SetRenderState(D3DRS_LIGHTING, FALSE);
        // Additive particles.
        d->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
        d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
        d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
        d->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
        for (int q = 0; q < 100; ++q) {
            d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, &quads[q * 4], sizeof(Vertex));
        }
        // Alpha-tested text modulated by a colour.
        d->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
        d->SetRenderState(D3DRS_ALPHAREF, 0x40);
        d->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
        d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        d->SetTexture(0, h.textures[1]);
        d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, &quads[400], sizeof(Vertex));
        d->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
        d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        // Post-process pass: texture times factor.
        d->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        d->SetRenderState(D3DRS_TEXTUREFACTOR, 0x80FFFFFF);
        d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
        d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, &quads[800], sizeof(Vertex));
        d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_CURRENT);
        d->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
        d->EndScene();
        d->Present(nullptr, nullptr, nullptr, nullptr);
    };
    size_t first = 0, added = 0;
    for (auto _ : state) {
        const size_t before = tavik::gfx::fixedFunctionProgramCount(d);
        frame();
        const size_t after = tavik::gfx::fixedFunctionProgramCount(d);
        if (before == 0) {
            first = after;
        } else {
            added += after - before;
        }
    }
    state.counters["programs_first_frame"] = static_cast<double>(first);
    state.counters["programs_added_later"] = static_cast<double>(added);
}
BENCHMARK(BM_FixedFunctionProgramsPerFrame)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
