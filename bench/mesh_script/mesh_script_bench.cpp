// A scriplet drawing a thousand small meshes per frame with draw() (placing each with
// setWorldMatrix) on the headless OpenGL device, against the same buffers drawn by direct
// device calls in C++; both frames end by reading the back buffer back.
#include "geometry/mesh_script.h"
#include "geometry/mesh_system.h"
#include "platform/gfx/direct3d.h"
#include "render/render_script.h"
#include "render/render_states.h"
#include "script/script_host.h"
#include "script/script_registry.h"
#include "storage/zeb_database_filesystem.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

// This reads the CPU time of the calling thread only, so time the thread spends blocked does not
// count.
double threadSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

IDirect3DDevice9* glDevice() {
    // An overwrite flag of 0 keeps any value the caller already set in the environment.
    setenv("EGL_PLATFORM", "surfaceless", 0);
    setenv("LP_NUM_THREADS", "0", 0); // render on the calling thread, as both sides time it
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION, GraphicsBackend::OpenGLHeadless);
    if (!d3d)
        return nullptr;
    D3DPRESENT_PARAMETERS pp{};
    // The back buffer is 128 x 128 with a 16-bit depth buffer, presented without waiting for
    // vertical sync.
    pp.BackBufferWidth = pp.BackBufferHeight = 128;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D16;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    IDirect3DDevice9* d = nullptr;
    d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &d);
    d3d->Release();
    return d;
}

// Twelve triangles, positions and normals: a small box.
const char* const kBox = R"(xof 0303txt 0032
Mesh { 8; -0.02;-0.02;-0.02;, -0.02;0.02;-0.02;, 0.02;0.02;-0.02;, 0.02;-0.02;-0.02;,
  -0.02;-0.02;0.02;, -0.02;0.02;0.02;, 0.02;0.02;0.02;, 0.02;-0.02;0.02;;
  6; 4;0,1,2,3;, 4;7,6,5,4;, 4;4,5,1,0;, 4;3,2,6,7;, 4;1,5,6,2;, 4;4,0,3,7;;
  MeshNormals { 6; 0.0;0.0;-1.0;, 0.0;0.0;1.0;, -1.0;0.0;0.0;, 1.0;0.0;0.0;, 0.0;1.0;0.0;,
   0.0;-1.0;0.0;; 6; 4;0,0,0,0;, 4;1,1,1,1;, 4;2,2,2,2;, 4;3,3,3,3;, 4;4,4,4,4;, 4;5,5,5,5;; } }
)";

// Reading the back buffer inside the timed region makes each frame's drawing finish before the
// clock stops. DoNotOptimize keeps the read from being dropped.
void finishFrame(IDirect3DDevice9* device) {
    device->EndScene();
    std::vector<uint8_t> pixels;
    UINT w = 0, h = 0;
    readBackBuffer(device, pixels, w, h);
    benchmark::DoNotOptimize(pixels.data());
}

void BM_ScriptDrawsThousandMeshesVsDevice(benchmark::State& state) {
    IDirect3DDevice9* device = glDevice();
    if (!device) {
        state.SkipWithError("no headless OpenGL");
        return;
    }
    // Each process gets its own scratch directory. The working directory is moved there so that
    // the relative "box.x" opened by the script resolves, and it is restored before the directory
    // is removed.
    const auto scratch =
        std::filesystem::temp_directory_path() / ("tavik-mesh-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(scratch);
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(scratch);
    std::ofstream("box.x") << kBox;
    ZebDatabaseFilesystem source;
    setCurrentDataSource(&source);
    {
        tavik::core::RunServices services;
        services.services.device = device;
        tavik::render::RenderStates states(services.services);
        tavik::geometry::MeshSystem meshes(services.services, states);
        tavik::script::ScriptInterface interface;
        using tavik::script::Slot;
        using tavik::script::types::Registrar;
        interface.add(Slot::Transforms, [&](Registrar& r) {
            tavik::render::registerTransformScriptInterface(r, states);
        });
        interface.add(Slot::RenderStates, [&](Registrar& r) {
            tavik::render::registerRenderStateScriptInterface(r, states);
        });
        interface.add(Slot::Geometry, [&](tavik::script::types::Registrar& r) {
            tavik::geometry::registerMeshScriptInterface(r, meshes);
        });
        ScriptHost host(services.services, interface);
        std::string error;
        // The script places the 1000 boxes as the direct loop does, 40 per row, 0.1 apart. For
        // example, i = 999 lands at x = 39 * 0.1 - 2 = 1.9 and y = 24 * 0.1 - 1.25 = 1.15.
        const bool compiled = host.compileScriplet("bench", R"(
            mesh box;
            void init() { box = createMeshFromFile("box.x"); }
            void frame() {
                matrix4 w;
                for (int i = 0; i < 1000; i++) {
                    w.translation(vector3((i % 40) * 0.1f - 2.0f, (i / 40) * 0.1f - 1.25f, 0));
                    setWorldMatrix(w);
                    box.draw();
                }
            }
            void render(float t) {}
        )",
                                                   error);
        if (!compiled) {
            state.SkipWithError(error.c_str());
        } else {
            host.execSceneFunc("bench", "init");
            // The same file is loaded through C++, to get the vertex and index buffers and the
            // counts the direct path draws with.
            tavik::geometry::MeshHandle box =
                meshes.load("box.x", tavik::geometry::MeshLoad::Plain);
            IDirect3DVertexBuffer9* vb = nullptr;
            IDirect3DIndexBuffer9* ib = nullptr;
            box->GetVertexBuffer(&vb);
            box->GetIndexBuffer(&ib);
            const DWORD stride = box->GetNumBytesPerVertex(), fvf = box->GetFVF();
            const UINT vertices = box->GetNumVertices(), faces = box->GetNumFaces();
            auto ours = [&] {
                const double start = threadSeconds();
                device->BeginScene();
                host.execSceneFunc("bench", "frame");
                finishFrame(device);
                return threadSeconds() - start;
            };
            // The direct path sets transform, stream, indices and FVF before each of the 1000
            // indexed draws, then ends the frame the same way as the script path.
            auto direct = [&] {
                const double start = threadSeconds();
                device->BeginScene();
                for (int i = 0; i < 1000; ++i) {
                    const Matrix4 m =
                        matrixTranslation(static_cast<float>(i % 40) * 0.1f - 2.0f,
                                          static_cast<float>(i / 40) * 0.1f - 1.25f, 0);
                    device->SetTransform(D3DTS_WORLD, reinterpret_cast<const D3DMATRIX*>(&m));
                    device->SetStreamSource(0, vb, 0, stride);
                    device->SetIndices(ib);
                    device->SetFVF(fvf);
                    device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, vertices, 0, faces);
                }
                finishFrame(device);
                return threadSeconds() - start;
            };
            double a = 0, b = 0;
            // The order alternates each iteration, so neither side always runs right after the
            // other.
            bool oursFirst = true;
            for (auto _ : state) {
                double x, y;
                if (oursFirst) {
                    x = ours();
                    y = direct();
                } else {
                    y = direct();
                    x = ours();
                }
                oursFirst = !oursFirst;
                a += x;
                b += y;
                // Only the script frame's time is reported as iteration time; the direct times
                // feed the ratio alone.
                state.SetIterationTime(x);
            }
            // The ratio is direct time over script time, so 2 ms for the script against 1 ms
            // direct gives 0.5.
            state.counters["ratio_vs_device"] = b / a;
            // These Release calls drop the references taken by GetVertexBuffer and GetIndexBuffer.
            vb->Release();
            ib->Release();
        }
    }
    setCurrentDataSource(nullptr);
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(scratch);
    device->Release();
}
BENCHMARK(BM_ScriptDrawsThousandMeshesVsDevice)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(60);

} // namespace

BENCHMARK_MAIN();
