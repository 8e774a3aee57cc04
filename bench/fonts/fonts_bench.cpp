// A 2,000-character text block: laying it out and drawing it through the font renderer,
// against the same quads prepared once and only copied (layout, timed on this thread's
// processor time) or only drawn (draw, timed on the wall clock up to a read-back, as the
// software rasteriser works on threads of its own).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "fonts/font_renderer.h"
#include "platform/gfx/direct3d.h"

namespace {

using Clock = std::chrono::steady_clock;

// This thread's processor time: other work on a shared machine does not count.
double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}
using tavik::fonts::FontVertex;
using tavik::fonts::GlyphTable;
using tavik::fonts::TextLayout;

// Printable ASCII in a 16-column grid of 16x16 cells on a 256x128 texture.
GlyphTable gridFont() {
    GlyphTable t;
    t.baseSize = 16;
    t.textureWidth = 256;
    t.textureHeight = 128;
    for (int c = 33; c < 127; ++c) {
        auto& g = t.glyphs[static_cast<size_t>(c)];
        g.present = true;
        g.x = (c - 32) % 16 * 16;
        g.y = (c - 32) / 16 * 16;
        g.width = 8 + c % 7;
        g.height = 16;
        g.yOffset = 12;
    }
    return t;
}

std::string blockText() {
    const std::string words = "The quick brown fox jumps over the lazy dog; 0123456789! ";
    std::string s;
    while (s.size() < 2000)
        s += words;
    s.resize(2000);
    return s;
}

const TextLayout kBlock = TextLayout::textBlock(0, 0, 80, 1e9f, 0, 0);

double seconds(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void BM_TextBlockLayoutVsCopy(benchmark::State& state) {
    const GlyphTable font = gridFont();
    const std::string text = blockText();
    std::vector<FontVertex> prepared, ours, copy;
    tavik::fonts::layoutText(font, kBlock, text, prepared);
    ours.reserve(prepared.size());
    copy.resize(prepared.size());
    double oursTime = 0, baseTime = 0;
    for (auto _ : state) {
        double t0 = threadSeconds();
        ours.clear();
        tavik::fonts::layoutText(font, kBlock, text, ours);
        benchmark::DoNotOptimize(ours.data());
        oursTime += threadSeconds() - t0;
        t0 = threadSeconds();
        std::memcpy(copy.data(), prepared.data(), prepared.size() * sizeof(FontVertex));
        benchmark::DoNotOptimize(copy.data());
        baseTime += threadSeconds() - t0;
    }
    state.counters["quads"] = static_cast<double>(prepared.size() / 4);
    state.counters["ns_per_char"] = oursTime / static_cast<double>(state.iterations()) / 2000 * 1e9;
    state.counters["ratio_vs_copy"] = oursTime / baseTime;
}
BENCHMARK(BM_TextBlockLayoutVsCopy)->Unit(benchmark::kMicrosecond);

void BM_TextBlockDrawVsPreparedDraw(benchmark::State& state) {
    setenv("EGL_PLATFORM", "surfaceless", 0);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION, GraphicsBackend::OpenGLHeadless);
    IDirect3DDevice9* device = nullptr;
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = 320;
    pp.BackBufferHeight = 240;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    if (!d3d || d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                  &pp, &device) != D3D_OK) {
        state.SkipWithError("no headless OpenGL device");
        return;
    }
    device->SetRenderState(D3DRS_LIGHTING, FALSE);

    const GlyphTable font = gridFont();
    const std::string text = blockText();
    std::vector<FontVertex> prepared;
    tavik::fonts::layoutText(font, kBlock, text, prepared);
    std::vector<uint16_t> indices;
    for (size_t q = 0; q < prepared.size() / 4; ++q)
        for (int k : {0, 1, 2, 2, 1, 3})
            indices.push_back(static_cast<uint16_t>(q * 4 + k));
    const auto quads = static_cast<UINT>(prepared.size() / 4);

    // Both sides draw the same pixels: the block fills most of the screen.
    tavik::fonts::FontRenderer renderer;
    tavik::fonts::FontView view;
    view.camera = {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}};
    const Vector3 place{-40, 60, 0.5f};
    D3DMATRIX world, projection;
    const Matrix4 w = tavik::fonts::fontWorldTransform(view, true, place, 1.0f);
    const Matrix4 p = matrixScaling(0.02f, 0.015f, 1.0f);
    std::memcpy(&world, &w, sizeof world);
    std::memcpy(&projection, &p, sizeof projection);
    device->SetTransform(D3DTS_PROJECTION, &projection);
    std::vector<uint8_t> pixels;
    UINT width, height;
    double oursTime = 0, baseTime = 0;
    for (auto _ : state) {
        // Reading back one pixel row's worth waits for the GPU, so each side pays its own draw.
        auto t0 = Clock::now();
        device->BeginScene();
        renderer.drawText(*device, font, nullptr, view, place, 1.0f, kBlock, text);
        device->EndScene();
        readBackBuffer(device, pixels, width, height);
        oursTime += seconds(t0);
        t0 = Clock::now();
        device->BeginScene();
        device->SetTransform(D3DTS_WORLD, &world);
        device->SetTexture(0, nullptr);
        device->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
        device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, quads * 4, quads * 2, indices.data(),
                                       D3DFMT_INDEX16, prepared.data(), sizeof(FontVertex));
        device->EndScene();
        readBackBuffer(device, pixels, width, height);
        baseTime += seconds(t0);
    }
    state.counters["ratio_vs_prepared"] = oursTime / baseTime;
    device->Release();
    d3d->Release();
}
BENCHMARK(BM_TextBlockDrawVsPreparedDraw)->Unit(benchmark::kMillisecond)->Iterations(200);

} // namespace

BENCHMARK_MAIN();
