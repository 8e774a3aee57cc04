// Geometry built on the processor every call against the same triangles drawn from a buffer
// prepared once: 100,000 sorted billboards, and 1,000 trails of 64 points.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "geometry/billboards.h"
#include "geometry/device_matrix.h"
#include "geometry/trails.h"
#include "platform/gfx/direct3d.h"

using namespace tavik::geometry;

namespace {

// The back buffer is 256 by 256, a square, so the projection in open uses an aspect ratio of 1.
constexpr UINT kSize = 256;
// The camera sits at z = -10 looking at the origin with +y up, and one value feeds both the
// device's view matrix and every build, so built and prepared triangles are seen from the same
// place.
const CameraVectors kCamera{{0, 0, -10}, {0, 0, 0}, {0, 1, 0}};

// Owns the interface and the device. The destructor releases the device before the interface that
// made it, and its null checks make it safe to run after open fails part way.
struct Headless {
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;

    bool open() {
        // An overwrite flag of 0 keeps any value already set in the environment, so the caller can
        // pick a different platform or thread count.
        setenv("EGL_PLATFORM", "surfaceless", 0);
        // The software rasteriser's worker threads make timings depend on the machine's
        // load; both sides render on the calling thread instead.
        setenv("LP_NUM_THREADS", "0", 0);
        d3d = Direct3DCreate9(D3D_SDK_VERSION, GraphicsBackend::OpenGLHeadless);
        if (!d3d) {
            return false;
        }
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = kSize;
        pp.BackBufferHeight = kSize;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        if (FAILED(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr,
                                     D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device))) {
            return false;
        }
        // With the camera at z = -10, the ±3 box of billboards lies at depths 7 to 13, inside the
        // near 1 and far 100 planes. The 0.8 radian field of view with aspect 1 matches the square
        // buffer.
        const D3DMATRIX view =
            toDevice(matrixLookAtLH(kCamera.position, kCamera.target, kCamera.up));
        const D3DMATRIX projection = toDevice(matrixPerspectiveFovLH(0.8f, 1, 1, 100));
        device->SetTransform(D3DTS_VIEW, &view);
        device->SetTransform(D3DTS_PROJECTION, &projection);
        // Lighting off and no culling, so triangles are drawn whichever way they wind, with no lit
        // colour computed.
        device->SetRenderState(D3DRS_LIGHTING, FALSE);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        return true;
    }
    ~Headless() {
        if (device) {
            device->Release();
        }
        if (d3d) {
            d3d->Release();
        }
    }
};

// A buffer holding `vertices` once, drawn as a triangle list.
struct Prepared {
    IDirect3DVertexBuffer9* buffer = nullptr;
    DWORD fvf = 0;
    UINT stride = 0;
    // Integer division drops a partial triangle: 7 vertices give 2 triangles and the last vertex
    // is never drawn.
    UINT triangles = 0;

    template <class V>
    Prepared(IDirect3DDevice9* device, std::span<const V> vertices, DWORD f)
        : fvf(f), stride(sizeof(V)), triangles(static_cast<UINT>(vertices.size() / 3)) {
        // The buffer is sized to the whole span and filled by a single copy at construction. The
        // prepared side never rebuilds it, so it keeps the geometry of the build made just before.
        device->CreateVertexBuffer(static_cast<UINT>(vertices.size_bytes()), D3DUSAGE_WRITEONLY,
                                   fvf, D3DPOOL_DEFAULT, &buffer, nullptr);
        void* data = nullptr;
        buffer->Lock(0, 0, &data, 0);
        std::memcpy(data, vertices.data(), vertices.size_bytes());
        buffer->Unlock();
    }
    // Each Prepared is declared after its Headless in the benchmarks, so it is destroyed first and
    // releases its buffer while the device still exists.
    ~Prepared() { buffer->Release(); }
    // Sets its own format and stream on every call instead of relying on state left by the built
    // side's frame.
    void draw(IDirect3DDevice9* device) const {
        device->SetFVF(fvf);
        device->SetStreamSource(0, buffer, 0, stride);
        device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, triangles);
    }
};

// Times one frame of each side per iteration, taking turns at going first; the frame ends
// with the picture read back so that the rasteriser has finished.
void compare(benchmark::State& state, IDirect3DDevice9* device, const std::function<void()>& built,
             const std::function<void()>& prepared) {
    using Clock = std::chrono::steady_clock;
    std::vector<uint8_t> pixels;
    // Each frame is timed from the clear through the read-back, so the time includes the
    // rasteriser finishing.
    auto frame = [&](const std::function<void()>& draw) {
        const auto t0 = Clock::now();
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        device->BeginScene();
        draw();
        device->EndScene();
        UINT w, h;
        readBackBuffer(device, pixels, w, h);
        return std::chrono::duration<double>(Clock::now() - t0).count();
    };
    std::vector<double> ratios;
    double builtSeconds = 0, preparedSeconds = 0;
    // Flipped after every iteration: with 20 iterations, each side goes first 10 times.
    bool builtFirst = true;
    for (auto _ : state) {
        double b, p;
        if (builtFirst) {
            b = frame(built);
            p = frame(prepared);
        } else {
            p = frame(prepared);
            b = frame(built);
        }
        builtFirst = !builtFirst;
        builtSeconds += b;
        preparedSeconds += p;
        // Above 1 means the built side was slower in that iteration.
        ratios.push_back(b / p);
    }
    std::sort(ratios.begin(), ratios.end());
    const double frames = static_cast<double>(state.iterations());
    state.counters["built_ms"] = builtSeconds / frames * 1e3;
    state.counters["prepared_ms"] = preparedSeconds / frames * 1e3;
    // Median of the sorted ratios: with 20 entries, index 10 is the upper of the two middle
    // values.
    state.counters["ratio"] = ratios[ratios.size() / 2];
}

// 100,000 small billboards in a box around the origin, sorted back to front every call.
void BM_SortedBillboardsAgainstPreparedBuffer(benchmark::State& state) {
    Headless h;
    if (!h.open()) {
        state.SkipWithError("no headless OpenGL");
        return;
    }
    constexpr size_t kCount = 100000;
    // Fixed seed, so every run gets the same point cloud. Each billboard takes three coordinates
    // in [-3, 3).
    std::mt19937 random(7);
    std::uniform_real_distribution<float> coordinate(-3, 3);
    std::vector<float> points(kCount * 3);
    for (float& c : points) {
        c = coordinate(random);
    }
    const BillboardSet set{points, 0.01f, true};
    BillboardBuilder builder;
    // The first build fills builder.vertices(), which the prepared buffer then copies, so both
    // sides draw the same triangles.
    builder.build(set, kCamera, {}, matrixIdentity());
    const Prepared prepared(h.device, builder.vertices(), kPosTexFvf);

    // The build alone, on the processor.
    using Clock = std::chrono::steady_clock;
    const auto t0 = Clock::now();
    constexpr int kBuilds = 10;
    // Times ten builds with no drawing, separately from compare.
    for (int i = 0; i < kBuilds; ++i) {
        builder.build(set, kCamera, {}, matrixIdentity());
        // Keeps the build's output observable so the optimiser cannot drop the loop.
        benchmark::DoNotOptimize(builder.vertices().data());
    }
    const double buildSeconds = std::chrono::duration<double>(Clock::now() - t0).count();

    compare(
        state, h.device, [&] { drawBillboards(h.device, builder, set, kCamera, {}); },
        [&] {
            // The prepared vertices came from a build with the identity matrix, so the world
            // transform is reset to identity to place them where that build put them.
            const D3DMATRIX identity = toDevice(matrixIdentity());
            h.device->SetTransform(D3DTS_WORLD, &identity);
            prepared.draw(h.device);
        });
    // For example, 10 builds taking 0.05 s give 0.05 / 10 / 100000 × 1e9 = 50 ns per billboard.
    state.counters["build_ns_per_billboard"] = buildSeconds / kBuilds / kCount * 1e9;
}
BENCHMARK(BM_SortedBillboardsAgainstPreparedBuffer)->Unit(benchmark::kMillisecond)->Iterations(20);

// 1,000 paths of 300 recorded samples, drawn as tubes of 64 points with drift and spin.
void BM_TrailsAgainstPreparedBuffer(benchmark::State& state) {
    Headless h;
    if (!h.open()) {
        state.SkipWithError("no headless OpenGL");
        return;
    }
    constexpr int kPaths = 1000;
    constexpr int kSamples = 300;
    Trails trails;
    for (int p = 0; p < kPaths; ++p) {
        const float phase = static_cast<float>(p) * 0.37f;
        for (int s = 0; s < kSamples; ++s) {
            // 60 samples a second: sample 299 is at about 4.98 s, which is the `now` used for
            // drawing.
            const float t = static_cast<float>(s) / 60.0f;
            trails.registerTimePosition(
                p, t, {std::sin(t + phase) * 3, std::cos(t * 1.3f + phase) * 3, std::sin(phase)});
        }
    }
    trails.setMotion({0, 0.1f, 0}, 0.2f);
    const float now = static_cast<float>(kSamples - 1) / 60.0f;
    TrailRenderer renderer;
    // One untimed draw fills renderer.tubes(), copied into the prepared buffer. It uses the same
    // arguments as the timed draw.
    renderer.draw(h.device, trails, 0.02f, now, 64, 2);
    const Prepared prepared(h.device, renderer.tubes().vertices(), kLitFvf);
    compare(
        state, h.device, [&] { renderer.draw(h.device, trails, 0.02f, now, 64, 2); },
        [&] { prepared.draw(h.device); });
}
BENCHMARK(BM_TrailsAgainstPreparedBuffer)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

BENCHMARK_MAIN();
