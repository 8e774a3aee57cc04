// Drawing meshes on the headless OpenGL device: a thousand small meshes through DrawSubset
// against the same buffers drawn by direct device calls, and an animated model of 50 bones and
// 20,000 vertices split into animation, matrix update and drawing, against its blended mesh
// drawn with fixed matrices.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/d3dx/mesh.h"
#include "platform/d3dx/skinned_mesh.h"
#include "platform/gfx/direct3d.h"

using namespace tavik::d3dx;

namespace {

// Measures the calling thread's CPU time rather than wall time, so each side counts only work done
// on this thread. The setenv below keeps rendering on this thread, which is what puts the drawing
// into the figure.
double threadSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Copies sizeof d.m bytes straight from m.m, so Matrix4's m must hold the sixteen floats in the
// same order the device expects.
D3DMATRIX toDevice(const Matrix4& m) {
    D3DMATRIX d;
    std::memcpy(d.m, m.m, sizeof d.m);
    return d;
}

IDirect3DDevice9* glDevice() {
    // The static initializer runs once. A failed creation caches null, so every later call also
    // returns null and each benchmark skips instead of retrying.
    static IDirect3DDevice9* device = [] {
        // Overwrite flag 0 keeps any value already set in the environment, so a caller can still
        // choose another platform or thread count.
        setenv("EGL_PLATFORM", "surfaceless", 0);
        setenv("LP_NUM_THREADS", "0", 0); // render on the calling thread, as both sides time it
        IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION, GraphicsBackend::OpenGLHeadless);
        if (!d3d) {
            return static_cast<IDirect3DDevice9*>(nullptr);
        }
        D3DPRESENT_PARAMETERS pp{};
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
        if (d) {
            // Camera at z = -3 looking at the origin with y up, left-handed. The field of view is
            // 0.8 radians, with aspect 1 to match the 128 by 128 back buffer and depth 0.1 to 100.
            const D3DMATRIX view = toDevice(matrixLookAtLH({0, 0, -3}, {0, 0, 0}, {0, 1, 0}));
            const D3DMATRIX proj = toDevice(matrixPerspectiveFovLH(0.8f, 1, 0.1f, 100));
            d->SetTransform(D3DTS_VIEW, &view);
            d->SetTransform(D3DTS_PROJECTION, &proj);
            D3DLIGHT9 light{};
            light.Type = D3DLIGHT_DIRECTIONAL;
            light.Diffuse = {1, 1, 1, 1};
            // The light shines along +z, the viewing direction, so faces turned toward the camera
            // are lit.
            light.Direction = {0, 0, 1};
            d->SetLight(0, &light);
            d->LightEnable(0, TRUE);
            D3DMATERIAL9 material{};
            material.Diffuse = {1, 1, 1, 1};
            d->SetMaterial(&material);
        }
        return d;
    }();
    return device;
}

// Waits for the frame by reading it back, on both sides alike.
void finishFrame(IDirect3DDevice9* device) {
    device->EndScene();
    std::vector<uint8_t> pixels;
    UINT w = 0, h = 0;
    // The pixels cannot be read before all queued drawing is done, so the measured time includes
    // the rendering itself. DoNotOptimize keeps the read from being dropped.
    readBackBuffer(device, pixels, w, h);
    benchmark::DoNotOptimize(pixels.data());
}

void BM_ThousandMeshesDrawSubsetVsDevice(benchmark::State& state) {
    IDirect3DDevice9* device = glDevice();
    if (!device) {
        state.SkipWithError("no headless OpenGL");
        return;
    }
    constexpr int kMeshes = 1000;
    std::vector<Mesh*> meshes(kMeshes);
    std::vector<IDirect3DVertexBuffer9*> vbs(kMeshes);
    std::vector<IDirect3DIndexBuffer9*> ibs(kMeshes);
    std::vector<D3DMATRIX> worlds(kMeshes);
    for (int i = 0; i < kMeshes; ++i) {
        createBox(device, 0.05f, 0.05f, 0.05f, &meshes[i]);
        meshes[i]->GetVertexBuffer(&vbs[i]);
        meshes[i]->GetIndexBuffer(&ibs[i]);
        // 40 columns 0.1 apart from x = -2.0 to 1.9, and 25 rows from y = -1.25 to 1.15. For
        // example, i = 41 lands at (-1.9, -1.15).
        worlds[i] = toDevice(matrixTranslation(static_cast<float>(i % 40) * 0.1f - 2.0f,
                                               static_cast<float>(i / 40) * 0.1f - 1.25f, 0));
    }
    auto ours = [&] {
        const double start = threadSeconds();
        device->BeginScene();
        for (int i = 0; i < kMeshes; ++i) {
            device->SetTransform(D3DTS_WORLD, &worlds[i]);
            meshes[i]->DrawSubset(0);
        }
        finishFrame(device);
        return threadSeconds() - start;
    };
    auto direct = [&] {
        const double start = threadSeconds();
        device->BeginScene();
        for (int i = 0; i < kMeshes; ++i) {
            device->SetTransform(D3DTS_WORLD, &worlds[i]);
            // A stride of 24 bytes is a position and a normal of three floats each, matching the
            // FVF set just after.
            device->SetStreamSource(0, vbs[i], 0, 24);
            device->SetIndices(ibs[i]);
            device->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL);
            // 24 vertices and 12 triangles are the counts of a box with four vertices and two
            // triangles per face; this path relies on createBox producing that layout.
            device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 24, 0, 12);
        }
        finishFrame(device);
        return threadSeconds() - start;
    };
    double a = 0, b = 0;
    bool oursFirst = true;
    for (auto _ : state) {
        double x, y;
        // Alternates which side runs first each iteration, so warm caches or leftover device work
        // favour neither side.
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
        // Only the DrawSubset side is reported as iteration time; the direct side feeds only the
        // ratio.
        state.SetIterationTime(x);
    }
    // Above 1 means the DrawSubset frames took less time. For example, a = 0.8 s and b = 1.0 s
    // over the 40 iterations give 1.25.
    state.counters["ratio_vs_device"] = b / a;
    for (int i = 0; i < kMeshes; ++i) {
        // Releases the buffer references returned by GetVertexBuffer and GetIndexBuffer before the
        // meshes that own the buffers.
        vbs[i]->Release();
        ibs[i]->Release();
        meshes[i]->Release();
    }
}
BENCHMARK(BM_ThousandMeshesDrawSubsetVsDevice)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(40);

// A tube of 400 rings of 50 vertices along a chain of 50 bones, each vertex on two bones,
// every bone turning back and forth.
XFile tentacle() {
    // 400 rings of 50 give 20,000 vertices.
    constexpr int kBones = 50, kRings = 400, kAround = 50;
    XFile f;
    XFrame* parent = &f.root;
    for (int b = 0; b < kBones; ++b) {
        XFrame bone;
        bone.name = "Bone" + std::to_string(b);
        // Bone 0 sits at y = -1 under the root, and each later bone sits 2/50 = 0.04 above its
        // parent. Bone b therefore rests at y = -1 + 0.04b, so bone 49 is at 0.96.
        bone.transform = matrixTranslation(0, b == 0 ? -1.0f : 2.0f / kBones, 0);
        parent->children.push_back(bone);
        // Records one letter per child in the order added: 'f' for each frame here, 'm' for the
        // mesh appended to the root later.
        parent->order += 'f';
        // Moves down into the child just pushed, so the next bone nests inside it. Later pushes go
        // into that child's own vector, so this pointer stays valid.
        parent = &parent->children.back();
    }
    XMesh m;
    m.name = "Tube";
    for (int r = 0; r < kRings; ++r) {
        for (int a = 0; a < kAround; ++a) {
            const float t = static_cast<float>(a) / kAround * 6.2831853f;
            // Ring r sits at y = -1 + 2r/400, running from -1 to 0.995, with radius 0.1.
            m.positions.push_back(
                {0.1f * std::cos(t), -1.0f + 2.0f * r / kRings, 0.1f * std::sin(t)});
        }
    }
    for (int r = 0; r + 1 < kRings; ++r) {
        for (int a = 0; a < kAround; ++a) {
            // q wraps around the ring: a = 49 gives q = r*50, which closes the tube.
            const uint32_t p = r * kAround + a, q = r * kAround + (a + 1) % kAround;
            // Two triangles join ring r to ring r+1. For r = 0 and a = 0 they are (0,50,51) and
            // (0,51,1).
            for (uint32_t v : {p, p + kAround, q + kAround, p, q + kAround, q}) {
                m.faceIndices.push_back(v);
            }
            // Pushes the index-list offsets just after the first and the second triangle, for
            // example 3 and 6 for the first quad.
            m.faceStart.push_back(static_cast<uint32_t>(m.faceIndices.size() - 3));
            m.faceStart.push_back(static_cast<uint32_t>(m.faceIndices.size()));
        }
    }
    for (int b = 0; b < kBones; ++b) {
        XSkinWeights w;
        w.boneName = "Bone" + std::to_string(b);
        // Bone b's rest height, equal to the summed translations of the chain, so the offset moves
        // vertices into the bone's local space.
        const float y = -1.0f + 2.0f * b / kBones;
        w.offset = matrixTranslation(0, -y, 0);
        for (int r = 0; r < kRings; ++r) {
            // Ring r lies r/8 bones along the chain. r = 12 gives along = 1.5, so bones 1 and 2
            // get 0.5 each. r = 8 gives frac = 0, so bone 1 gets 1 and bone 2 is skipped by the
            // weight test.
            const float along = static_cast<float>(r) * kBones / kRings;
            const int first = static_cast<int>(along);
            const float frac = along - static_cast<float>(first);
            const float weight = b == first ? 1 - frac : b == first + 1 ? frac : 0;
            if (weight > 0) {
                for (int a = 0; a < kAround; ++a) {
                    w.vertexIndices.push_back(r * kAround + a);
                    w.weights.push_back(weight);
                }
            }
        }
        m.skinWeights.push_back(std::move(w));
    }
    f.root.meshes.push_back(std::move(m));
    f.root.order += 'm';
    // At 24 ticks per second, keys at 0, 24 and 48 fall at 0, 1 and 2 seconds.
    f.ticksPerSecond = 24;
    XAnimationSet set;
    for (int b = 0; b < kBones; ++b) {
        XAnimation anim;
        anim.frameName = "Bone" + std::to_string(b);
        XAnimationKey key;
        key.type = XKeyType::Rotation;
        key.valuesPerKey = 4;
        key.times = {0, 24, 48};
        const float half = 0.05f * static_cast<float>(b % 3 + 1);
        // Three quaternion keys stored w, x, y, z: identity, a rotation about z by 2*half, then
        // identity again. half is 0.05, 0.10 or 0.15, so the swing peaks at 0.1, 0.2 or 0.3
        // radians at one second.
        key.values = {1, 0, 0, 0, std::cos(half), 0, 0, std::sin(half), 1, 0, 0, 0};
        anim.keys.push_back(key);
        anim.open = false;
        set.animations.push_back(std::move(anim));
    }
    f.animationSets.push_back(std::move(set));
    return f;
}

void BM_SkinnedModelDraw(benchmark::State& state) {
    IDirect3DDevice9* device = glDevice();
    if (!device) {
        state.SkipWithError("no headless OpenGL");
        return;
    }
    std::vector<std::string> problems;
    auto model = SkinnedMesh::create(tentacle(), device, nullptr, problems);
    if (!model) {
        state.SkipWithError("model not built");
        return;
    }
    const D3DMATRIX identity = toDevice(matrixIdentity());
    double animate = 0, update = 0, total = 0, fixed = 0;
    float t = 0;
    for (auto _ : state) {
        // Advances by one 60 Hz frame step; the value goes to draw.
        t += 1.0f / 60;
        double start = threadSeconds();
        model->advanceTime(0); // re-evaluates the pose at the current time
        animate += threadSeconds() - start;
        start = threadSeconds();
        model->updateFrames(matrixIdentity());
        update += threadSeconds() - start;

        // The identity world matrix is set outside the timed region, so neither side pays for it.
        device->SetTransform(D3DTS_WORLD, &identity);
        start = threadSeconds();
        device->BeginScene();
        model->draw(t);
        finishFrame(device);
        const double ours = threadSeconds() - start;
        total += ours;

        // The same blended mesh with fixed matrices through the device.
        const SkinContainer& c = model->containers().at(0);
        start = threadSeconds();
        device->BeginScene();
        // Blend matrices 0 to 3 are all identity, so blended vertices stay at their stored
        // positions; these are the fixed matrices.
        for (int k = 0; k < 4; ++k) {
            device->SetTransform(D3DTS_WORLDMATRIX(static_cast<UINT>(k)), &identity);
        }
        for (size_t ci = 0; ci < c.combinations.size(); ++ci) {
            // D3DRS_VERTEXBLEND counts blend weights, one fewer than matrices, hence
            // blendInfluences - 1. Each combination is then drawn as its own subset.
            device->SetRenderState(D3DRS_VERTEXBLEND, c.blendInfluences - 1);
            c.mesh->DrawSubset(static_cast<DWORD>(ci));
        }
        // Turning blending off again keeps later draws on the shared device from being blended.
        device->SetRenderState(D3DRS_VERTEXBLEND, 0);
        finishFrame(device);
        fixed += threadSeconds() - start;
        state.SetIterationTime(ours);
    }
    // Each counter divides a total by the iteration count and scales it to milliseconds per
    // iteration.
    const double n = static_cast<double>(state.iterations());
    const double drawing = total - animate - update;
    state.counters["animation_ms"] = animate / n * 1e3;
    state.counters["matrix_update_ms"] = update / n * 1e3;
    state.counters["drawing_ms"] = drawing / n * 1e3;
    state.counters["fixed_matrices_ms"] = fixed / n * 1e3;
    state.counters["ratio_drawing_vs_fixed"] = fixed / drawing;
    state.counters["animation_and_update_over_drawing"] = (animate + update) / drawing;
}
BENCHMARK(BM_SkinnedModelDraw)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(60);

} // namespace

BENCHMARK_MAIN();
