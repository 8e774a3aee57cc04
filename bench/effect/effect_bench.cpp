// Effect loading cold and from the program cache, quads through an effect pass against the
// same quads through the fixed-function pipeline, and the processor's blur and noise. Every
// figure comes with a ratio against a plain baseline measured in the same run.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/d3dx/effect/effect.h"
#include "platform/d3dx/effect/program_cache.h"
#include "platform/gfx/direct3d.h"
#include "textures/procedural.h"

namespace {

// Processor time of this thread: the software rasteriser draws on the calling thread here
// (LP_NUM_THREADS=0), so the figures hold on a machine busy with other work.
struct Clock {
    using time_point = double;
    // Converts the timespec to seconds as a double, which is also Clock's time_point type.
    static double now() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    }
};
using tavik::d3dx::Effect;
using tavik::d3dx::ProgramCache;

constexpr UINT kWidth = 256, kHeight = 256;
constexpr int kQuads = 10000;

// A typical effect: two techniques, a vertex and a pixel shader each.
const char* kTypical = R"(
float4x4 WorldViewProjection : WORLDVIEWPROJECTION;
float4x4 world : WORLD;
float3 lightDir = {0.3, -0.5, 0.8};
float4 diffuse = {1, 1, 1, 1};
texture diffuseMap;
sampler2D diffuseSampler = sampler_state { Texture = <diffuseMap>; MinFilter = LINEAR; MagFilter = LINEAR; };
struct VSOut { float4 pos : POSITION; float2 uv : TEXCOORD0; float3 n : TEXCOORD1; };
VSOut litVS(float4 pos : POSITION, float3 n : NORMAL, float2 uv : TEXCOORD0) {
    VSOut o; o.pos = mul(pos, WorldViewProjection); o.uv = uv; o.n = mul(n, (float3x3)world); return o;
}
float4 litPS(float2 uv : TEXCOORD0, float3 n : TEXCOORD1) : COLOR {
    float l = saturate(dot(normalize(n), -lightDir));
    return tex2D(diffuseSampler, uv) * diffuse * (0.2 + 0.8 * l);
}
VSOut flatVS(float4 pos : POSITION, float2 uv : TEXCOORD0) {
    VSOut o; o.pos = mul(pos, WorldViewProjection); o.uv = uv; o.n = float3(0, 0, 1); return o;
}
float4 flatPS(float2 uv : TEXCOORD0) : COLOR { return tex2D(diffuseSampler, uv) * diffuse; }
technique lit { pass p0 { VertexShader = compile vs_2_0 litVS(); PixelShader = compile ps_2_0 litPS(); } }
technique flat { pass p0 { VertexShader = compile vs_2_0 flatVS(); PixelShader = compile ps_2_0 flatPS(); } }
)";

// Owns three COM objects and releases each one that was set, in reverse order of creation, so a
// failed open leaves nothing behind.
struct Device {
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
    IDirect3DTexture9* texture = nullptr;

    bool open() {
        // The last argument 0 keeps any value already set in the environment.
        setenv("EGL_PLATFORM", "surfaceless", 0);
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
        pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        if (FAILED(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr,
                                     D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device))) {
            return false;
        }
        // Every byte is 0xC0; the fill covers Pitch * 4 bytes, which is the texture's four rows.
        device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr);
        D3DLOCKED_RECT r{};
        texture->LockRect(0, &r, nullptr, 0);
        std::memset(r.pBits, 0xC0, static_cast<size_t>(r.Pitch) * 4);
        texture->UnlockRect(0);
        return true;
    }
    ~Device() {
        if (texture) {
            texture->Release();
        }
        if (device) {
            device->Release();
        }
        if (d3d) {
            d3d->Release();
        }
    }
};

// Seconds elapsed on Clock since the given point.
double seconds(Clock::time_point since) {
    return Clock::now() - since;
}

// Cold (no cache), from the cache in memory, and from the cache folder as the next run finds it,
// against parsing alone as the plain baseline.
void BM_EffectLoad(benchmark::State& state) {
    Device d;
    if (!d.open()) {
        state.SkipWithError("no headless OpenGL");
        return;
    }
    // The process id in the name keeps runs going on at the same time from sharing one cache
    // folder.
    const std::string folder =
        (std::filesystem::temp_directory_path() / ("tavik-fx-bench-" + std::to_string(getpid())))
            .string();
    std::string error;
    std::vector<double> cold, memory, disk, parse;
    for (auto _ : state) {
        // Emptying the folder at the start of each iteration makes the first create a cold one.
        std::filesystem::remove_all(folder);
        auto t0 = Clock::now();
        ProgramCache cache(folder);
        auto a = Effect::create(d.device, kTypical, "typical.fx", nullptr, &cache, error);
        cold.push_back(seconds(t0));
        t0 = Clock::now();
        // The same cache object as a, so this load can use whatever a left in memory.
        auto b = Effect::create(d.device, kTypical, "typical.fx", nullptr, &cache, error);
        memory.push_back(seconds(t0));
        t0 = Clock::now();
        // A fresh ProgramCache on the same folder starts with empty memory, so this load gets only
        // what the folder supplies.
        ProgramCache nextRun(folder);
        auto c = Effect::create(d.device, kTypical, "typical.fx", nullptr, &nextRun, error);
        disk.push_back(seconds(t0));
        t0 = Clock::now();
        tavik::d3dx::EffectSource source;
        tavik::d3dx::loadEffectSource(kTypical, "typical.fx", nullptr, source, error);
        parse.push_back(seconds(t0));
        // Checked after all four timings; error is shared by all the calls, so the message
        // reported is whatever text it holds at this point.
        if (!a || !b || !c) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
    std::filesystem::remove_all(folder);
    // Takes a copy and sorts it; with 5 values it returns index 2, and with an even count the
    // upper of the two middle values.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    state.counters["cold_ms"] = median(cold) * 1e3;
    state.counters["memory_cached_ms"] = median(memory) * 1e3;
    state.counters["disk_cached_ms"] = median(disk) * 1e3;
    state.counters["parse_only_ms"] = median(parse) * 1e3;
    // The 1e-9 floor keeps the division finite when the parse median is 0.
    state.counters["cached_vs_parse_ratio"] = median(disk) / std::max(median(parse), 1e-9);
}
// No manual time, so the reported time covers the whole iteration including setup; the counters
// carry the thread-time medians.
BENCHMARK(BM_EffectLoad)->Unit(benchmark::kMillisecond)->Iterations(5);

// Matches D3DFVF_XYZ | D3DFVF_TEX1: position then one texture coordinate pair, 20 bytes per
// vertex.
struct QuadVertex {
    float x, y, z;
    float u, v;
};

// Per frame both sides clear, draw 10,000 small textured quads one draw each and read one
// pixel back; the ratio is the median of alternating frames.
void BM_QuadsEffectAgainstFixedFunction(benchmark::State& state) {
    Device d;
    if (!d.open()) {
        state.SkipWithError("no headless OpenGL");
        return;
    }
    std::string error;
    auto fx = Effect::create(d.device, kTypical, "typical.fx", nullptr, nullptr, error);
    if (!fx) {
        state.SkipWithError(error.c_str());
        return;
    }
    // With an identity WorldViewProjection the vertex positions are used directly in clip space.
    D3DMATRIX identity{};
    identity._11 = identity._22 = identity._33 = identity._44 = 1.0f;
    fx->setMatrix(fx->parameterByName("WorldViewProjection"), identity);
    fx->setTexture(fx->parameterByName("diffuseMap"), d.texture);
    fx->setTechnique(fx->techniqueByName("flat"));
    std::vector<QuadVertex> quads;
    // A 100 by 100 grid of 0.02-wide squares from -1 to 1 fills the screen: quad 0 sits at (-1,
    // -1) and quad 9999 at (0.98, 0.98), each about 2.56 pixels on the 256-pixel target.
    for (int i = 0; i < kQuads; ++i) {
        const float x = -1.0f + 0.02f * static_cast<float>(i % 100);
        const float y = -1.0f + 0.02f * static_cast<float>((i / 100) % 100);
        // Strip order bottom-left, bottom-right, top-left, top-right makes the two triangles cover
        // the square; culling is off, so their winding does not matter.
        quads.push_back({x, y, 0.5f, 0, 0});
        quads.push_back({x + 0.02f, y, 0.5f, 1, 0});
        quads.push_back({x, y + 0.02f, 0.5f, 0, 1});
        quads.push_back({x + 0.02f, y + 0.02f, 0.5f, 1, 1});
    }
    IDirect3DDevice9* dev = d.device;
    // With lighting off, the fixed-function path draws texture colour without lights.
    dev->SetRenderState(D3DRS_LIGHTING, FALSE);
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    auto frame = [&](bool effect) {
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        dev->BeginScene();
        dev->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
        UINT passes = 0;
        if (effect) {
            // Only pass 0 is drawn, and the pass count returned by begin is not used.
            fx->begin(&passes, 0);
            fx->beginPass(0);
        } else {
            dev->SetTexture(0, d.texture);
        }
        for (int i = 0; i < kQuads; ++i) {
            dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, &quads[4 * i], sizeof(QuadVertex));
        }
        if (effect) {
            fx->endPass();
            fx->end();
        }
        dev->EndScene();
        std::vector<uint8_t> pixels;
        UINT w = 0, h = 0;
        // The read-back makes the rasteriser finish, so each frame's time includes its own
        // drawing.
        readBackBuffer(dev, pixels, w, h);
    };
    // One untimed frame of each kind first, so costs paid only on first use stay out of the
    // ratios.
    frame(true);
    frame(false);
    std::vector<double> ratios;
    for (auto _ : state) {
        auto t0 = Clock::now();
        frame(true);
        const double effectTime = seconds(t0);
        t0 = Clock::now();
        frame(false);
        const double fixedTime = seconds(t0);
        // Above 1 means the effect pass is slower than fixed function. The median is taken so one
        // slow frame cannot move the result.
        ratios.push_back(effectTime / fixedTime);
    }
    std::sort(ratios.begin(), ratios.end());
    // With Iterations(15), index 7 is the middle of the sorted ratios.
    state.counters["ratio"] = ratios[ratios.size() / 2];
}
BENCHMARK(BM_QuadsEffectAgainstFixedFunction)->Unit(benchmark::kMillisecond)->Iterations(15);

// Blur 1024 x 1024 with radius 8 against a plain pass over the same bytes (one add per byte).
void BM_Blur1024Radius8(benchmark::State& state) {
    const int size = 1024;
    // 1024 * 1024 texels of four bytes each: 4 MiB, filled from a multiply of each byte's index.
    std::vector<uint8_t> bits(static_cast<size_t>(size) * size * 4);
    for (size_t i = 0; i < bits.size(); ++i) {
        bits[i] = static_cast<uint8_t>((i * 2654435761u) >> 24);
    }
    double blur = 0, plain = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        // The blur works in place, so each iteration blurs the output of the previous blur plus
        // the add pass.
        tavik::textures::blurTexels(bits.data(), size, size, 8.0f, 8.0f, false);
        blur += seconds(t0);
        t0 = Clock::now();
        for (uint8_t& b : bits) {
            b = static_cast<uint8_t>(b + 1);
        }
        // Keeps the add loop from being removed, since nothing else reads bits afterwards.
        benchmark::DoNotOptimize(bits.data());
        plain += seconds(t0);
    }
    const double n = static_cast<double>(state.iterations());
    // blur_ms is the mean time per iteration, in milliseconds.
    state.counters["blur_ms"] = blur / n * 1e3;
    state.counters["ratio_to_one_pass"] = blur / plain;
}
BENCHMARK(BM_Blur1024Radius8)->Unit(benchmark::kMillisecond)->Iterations(5);

// Noise 512 x 512 with 6 octaves against one octave of the same size.
void BM_Noise512Octaves6(benchmark::State& state) {
    double six = 0, one = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        // DoNotOptimize on each result keeps the call from being dropped; the ratio shows what the
        // five extra octaves cost.
        benchmark::DoNotOptimize(tavik::textures::noiseValues(512, 512, 4.0f, 6.0f));
        six += seconds(t0);
        t0 = Clock::now();
        benchmark::DoNotOptimize(tavik::textures::noiseValues(512, 512, 4.0f, 1.0f));
        one += seconds(t0);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["noise_ms"] = six / n * 1e3;
    state.counters["ratio_to_one_octave"] = six / one;
}
BENCHMARK(BM_Noise512Octaves6)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

// Supplies main, which runs every benchmark registered in this file.
BENCHMARK_MAIN();
