// Drawing through the device against a hand-written OpenGL loop doing the same work, and the
// number of fixed-function programs a typical frame needs.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/gfx/direct3d.h"
#include "platform/gfx/gl_device.h"

#include "bench_scene.h"
#include "gl_reference.h"

namespace {

using namespace tavik::gfxbench;

// Vertex formats matching ScreenVertex, ColourVertex and LitVertex in that order; each pattern
// sets one before drawing.
constexpr DWORD kScreenFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;
constexpr DWORD kColourFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;
constexpr DWORD kLitFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;

// Owns the device and everything the patterns share: textures, vertex buffers, the two programs
// and the screen quads. Everything is created once in open and reused by every frame.
struct Headless {
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
    // Two single-level textures, white and greenish, plus one 7-level mipmapped texture.
    IDirect3DTexture9* textures[2] = {};
    IDirect3DTexture9* mipmapped = nullptr;
    IDirect3DVertexBuffer9* unit = nullptr;
    IDirect3DVertexBuffer9* placed = nullptr;
    IDirect3DVertexBuffer9* lit = nullptr;
    ITavikProgram* programs[2] = {};
    // The "world" uniform location of each program, looked up once in open so the per-draw upload
    // skips the name lookup.
    int worldLocations[2] = {};
    // Built at construction: kDraws × 4 = 40,000 vertices, four per quad.
    std::vector<ScreenVertex> quads = screenQuads();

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
        // The 16-bit depth buffer is used only by the programs-per-frame benchmark, which clears
        // depth and turns depth testing on.
        pp.EnableAutoDepthStencil = TRUE;
        pp.AutoDepthStencilFormat = D3DFMT_D16;
        pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        if (FAILED(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr,
                                     D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device))) {
            return false;
        }
        textures[0] = texture(kWhite, 1);
        textures[1] = texture(kGreenish, 1);
        mipmapped = texture(kMipColour, 7);
        unit = buffer(unitQuad());
        placed = buffer(placedQuads());
        lit = buffer(litQuads());
        // The vertex source gets a #define that maps FIXUP to tavik_fixup. The fragment sources
        // are passed unchanged.
        const std::string vertex =
            std::string("#define FIXUP(p) tavik_fixup(p)\n") + kProgramVertex;
        const char* fragments[2] = {kProgramTextured, kProgramTinted};
        for (int i = 0; i < 2; ++i) {
            if (FAILED(device->CreateProgram(vertex.c_str(), fragments[i], &programs[i]))) {
                return false;
            }
            worldLocations[i] = programs[i]->GetUniformLocation("world");
        }
        // Program 1's tint is set once here and is never changed afterwards.
        programs[1]->SetVec4s(programs[1]->GetUniformLocation("tint"), kTint, 1);
        // All eight point lights are placed at their frame-0 positions. Which of them are enabled
        // is decided by each lit pattern.
        for (int k = 0; k < kLights; ++k) {
            const D3DLIGHT9 light = pointLight(k, 0);
            device->SetLight(k, &light);
        }
        // The state every pattern starts from; the lit patterns switch lighting back off when they
        // finish.
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        device->SetRenderState(D3DRS_LIGHTING, FALSE);
        device->SetRenderState(D3DRS_ZENABLE, FALSE);
        return true;
    }

    // Fills every level of a 64 × 64 texture with one colour. The side halves per level, so 7
    // levels give 64, 32, 16, 8, 4, 2 and 1. Rows are found through Pitch because a row may take
    // more bytes than side × 4.
    IDirect3DTexture9* texture(uint32_t colour, UINT levels) {
        IDirect3DTexture9* t = nullptr;
        device->CreateTexture(64, 64, levels, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr);
        for (UINT l = 0; l < levels; ++l) {
            D3DLOCKED_RECT locked;
            t->LockRect(l, &locked, nullptr, 0);
            const UINT side = 64u >> l;
            for (UINT y = 0; y < side; ++y) {
                auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.pBits) +
                                                        static_cast<size_t>(y) * locked.Pitch);
                std::fill(row, row + side, colour);
            }
            t->UnlockRect(l);
        }
        return t;
    }

    // Copies a whole vector into a managed, write-only buffer. For example, litQuads' 40,000
    // vertices of 32 bytes make 1,280,000 bytes. The format is left 0 here because each pattern
    // calls SetFVF itself.
    template <class T> IDirect3DVertexBuffer9* buffer(const std::vector<T>& data) {
        IDirect3DVertexBuffer9* b = nullptr;
        const UINT bytes = static_cast<UINT>(data.size() * sizeof(T));
        device->CreateVertexBuffer(bytes, D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &b, nullptr);
        void* memory = nullptr;
        b->Lock(0, 0, &memory, 0);
        std::memcpy(memory, data.data(), bytes);
        b->Unlock();
        return b;
    }

    // Resources are released first, then the device, then the interface; null entries left by an
    // early failure in open are skipped.
    ~Headless() {
        for (IUnknownLike* o :
             std::initializer_list<IUnknownLike*>{textures[0], textures[1], mipmapped, unit, placed,
                                                  lit, programs[0], programs[1], device, d3d}) {
            if (o) {
                o->Release();
            }
        }
    }
};

// Serves three patterns. MipAlternation swaps the mipmapped and white textures, TextureChange
// swaps white and greenish, and BlendChange keeps white and toggles blending.
void drawScreenQuads(Headless& h, Pattern pattern) {
    IDirect3DDevice9* d = h.device;
    const bool mips = pattern == Pattern::MipAlternation;
    IDirect3DTexture9* pair[2] = {mips ? h.mipmapped : h.textures[0],
                                  mips ? h.textures[0] : h.textures[1]};
    d->SetFVF(kScreenFvf);
    d->SetTexture(0, pair[0]);
    if (mips) {
        // Linear filtering, including the mip filter, so the mip levels are actually sampled. The
        // end of the function restores point sampling with no mip filter.
        for (D3DSAMPLERSTATETYPE s : {D3DSAMP_MINFILTER, D3DSAMP_MAGFILTER, D3DSAMP_MIPFILTER}) {
            d->SetSamplerState(0, s, D3DTEXF_LINEAR);
        }
    }
    // Blend factors are set once, so BlendChange only toggles the enable flag.
    d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    for (int q = 0; q < kDraws; ++q) {
        if (q % kSwitchEvery == 0) {
            // Alternates every ten draws: draws 0–9 give 0, 10–19 give 1, 20–29 give 0 again,
            // which is 1,000 switches over 10,000 draws.
            const int odd = (q / kSwitchEvery) & 1;
            if (pattern != Pattern::BlendChange) {
                d->SetTexture(0, pair[odd]);
            } else {
                d->SetRenderState(D3DRS_ALPHABLENDENABLE, odd);
            }
        }
        // Four vertices per quad drawn as a strip make two triangles; quad q starts at vertex q ×
        // 4.
        d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, &h.quads[static_cast<size_t>(q) * 4],
                           sizeof(ScreenVertex));
    }
    if (mips) {
        d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
        d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
        d->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    }
}

// With view and projection set to identity, the world matrix alone places the quad in clip space:
// scaled to 0.06 and moved to a spread position in [-0.9, 0.9].
void worldPerDraw(Headless& h) {
    IDirect3DDevice9* d = h.device;
    const D3DMATRIX id = identity();
    d->SetTransform(D3DTS_VIEW, &id);
    d->SetTransform(D3DTS_PROJECTION, &id);
    d->SetFVF(kColourFvf);
    d->SetStreamSource(0, h.unit, 0, sizeof(ColourVertex));
    d->SetTexture(0, h.textures[0]);
    for (int i = 0; i < kDraws; ++i) {
        const D3DMATRIX w = worldFor(i);
        d->SetTransform(D3DTS_WORLD, &w);
        d->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
    }
}

// Shared start of the two lit patterns: identity transforms, lighting on, and the lit buffer
// bound.
void litSetup(Headless& h) {
    IDirect3DDevice9* d = h.device;
    const D3DMATRIX id = identity();
    for (D3DTRANSFORMSTATETYPE t : {D3DTS_WORLD, D3DTS_VIEW, D3DTS_PROJECTION}) {
        d->SetTransform(t, &id);
    }
    d->SetRenderState(D3DRS_LIGHTING, TRUE);
    d->SetFVF(kLitFvf);
    d->SetStreamSource(0, h.lit, 0, sizeof(LitVertex));
    d->SetTexture(0, h.textures[0]);
}

void materialPerDraw(Headless& h) {
    IDirect3DDevice9* d = h.device;
    litSetup(h);
    d->SetRenderState(D3DRS_AMBIENT, kGlobalAmbient);
    const D3DLIGHT9 light = directionalLight();
    // The directional light takes index kLights (8), the slot after the eight point lights. The
    // loop enables only that light and disables lights 0–7.
    d->SetLight(kLights, &light);
    for (int k = 0; k <= kLights; ++k) {
        d->LightEnable(k, k == kLights);
    }
    for (int i = 0; i < kDraws; ++i) {
        const D3DMATERIAL9 m = materialFor(i);
        d->SetMaterial(&m);
        // Draw i uses vertices 4i to 4i+3. 10,000 draws cover all 40,000 lit vertices.
        d->DrawPrimitive(D3DPT_TRIANGLESTRIP, static_cast<UINT>(i) * 4, 2);
    }
    d->SetRenderState(D3DRS_AMBIENT, 0);
    d->SetRenderState(D3DRS_LIGHTING, FALSE);
}

// The opposite selection: lights 0–7 on and light 8 off. Light 0 is moved to this frame's angle,
// and only the first 2,000 quads are drawn.
void movingLight(Headless& h, int frame) {
    IDirect3DDevice9* d = h.device;
    litSetup(h);
    const D3DMATERIAL9 m = whiteMaterial();
    d->SetMaterial(&m);
    for (int k = 0; k <= kLights; ++k) {
        d->LightEnable(k, k < kLights);
    }
    const D3DLIGHT9 light = pointLight(0, frame);
    d->SetLight(0, &light);
    for (int i = 0; i < kLitDraws; ++i) {
        d->DrawPrimitive(D3DPT_TRIANGLESTRIP, static_cast<UINT>(i) * 4, 2);
    }
    d->SetRenderState(D3DRS_LIGHTING, FALSE);
}

// Fog colour, range and texture matrix change every ten quads. For example, i = 30 gives change 3,
// with fog from 0.15 to 1.0.
void fogAndTextureTransform(Headless& h) {
    IDirect3DDevice9* d = h.device;
    const D3DMATRIX id = identity();
    d->SetTransform(D3DTS_VIEW, &id);
    d->SetTransform(D3DTS_PROJECTION, &id);
    d->SetTransform(D3DTS_WORLD, &id);
    d->SetFVF(kColourFvf);
    d->SetStreamSource(0, h.placed, 0, sizeof(ColourVertex));
    d->SetTexture(0, h.textures[1]);
    d->SetRenderState(D3DRS_FOGENABLE, TRUE);
    d->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
    // Makes the device apply the texture matrix to two texture coordinates. It is disabled again
    // at the end.
    d->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
    for (int i = 0; i < kDraws; ++i) {
        if (i % kSwitchEvery == 0) {
            const int change = i / kSwitchEvery;
            const Fog fog = fogFor(change);
            d->SetRenderState(D3DRS_FOGCOLOR, fog.colour);
            DWORD bits;
            // The fog start and end render states take a float's bit pattern in a DWORD, so the
            // four bytes are copied rather than converted.
            std::memcpy(&bits, &fog.start, 4);
            d->SetRenderState(D3DRS_FOGSTART, bits);
            std::memcpy(&bits, &fog.end, 4);
            d->SetRenderState(D3DRS_FOGEND, bits);
            const D3DMATRIX t = textureMatrixFor(change);
            d->SetTransform(D3DTS_TEXTURE0, &t);
        }
        d->DrawPrimitive(D3DPT_TRIANGLESTRIP, static_cast<UINT>(i) * 4, 2);
    }
    d->SetRenderState(D3DRS_FOGENABLE, FALSE);
    d->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
}

// The program switches every ten draws, and each draw uploads its world matrix through the current
// program's cached location. The null program at the end returns to fixed function.
void programSwitch(Headless& h) {
    IDirect3DDevice9* d = h.device;
    d->SetFVF(kColourFvf);
    d->SetStreamSource(0, h.unit, 0, sizeof(ColourVertex));
    d->SetTexture(0, h.textures[0]);
    int current = 0;
    for (int i = 0; i < kDraws; ++i) {
        if (i % kSwitchEvery == 0) {
            current = (i / kSwitchEvery) & 1;
            d->SetProgram(h.programs[current]);
        }
        const D3DMATRIX w = worldFor(i);
        h.programs[current]->SetMatrices(h.worldLocations[current], &w, 1);
        d->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
    }
    d->SetProgram(nullptr);
}

// The read-back at the end makes the timed frame include the rasteriser finishing, and it leaves
// the picture in pixels for the comparison.
void deviceFrame(Headless& h, Pattern pattern, int frame, std::vector<uint8_t>& pixels) {
    IDirect3DDevice9* d = h.device;
    d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    d->BeginScene();
    switch (pattern) {
    case Pattern::TextureChange:
    case Pattern::BlendChange:
    case Pattern::MipAlternation:
        drawScreenQuads(h, pattern);
        break;
    case Pattern::WorldPerDraw:
        worldPerDraw(h);
        break;
    case Pattern::MaterialPerDraw:
        materialPerDraw(h);
        break;
    case Pattern::MovingLight:
        movingLight(h, frame);
        break;
    case Pattern::FogAndTextureTransform:
        fogAndTextureTransform(h);
        break;
    case Pattern::ProgramSwitch:
        programSwitch(h);
        break;
    }
    d->EndScene();
    // Named h2 because h is already the Headless parameter.
    UINT w, h2;
    readBackBuffer(d, pixels, w, h2);
}

// The calling thread's processor time: both sides rasterise on this thread, and other
// processes sharing the machine do not count against either.
double threadSeconds() {
    // Counts only processor time spent by this thread.
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Share of pixels whose colour differs by more than a few steps between the two pictures.
double differingShare(const std::vector<uint8_t>& device, const std::vector<uint32_t>& reference) {
    size_t differing = 0;
    for (size_t i = 0; i < reference.size(); ++i) {
        for (int c = 0; c < 3; ++c) {
            const int a = device[i * 4 + c];
            const int b = static_cast<int>((reference[i] >> (8 * c)) & 0xFF);
            if (std::abs(a - b) > 6) {
                ++differing;
                break;
            }
        }
    }
    return static_cast<double>(differing) / static_cast<double>(reference.size());
}

// Per frame both sides clear, draw the pattern and read the picture back; the ratio is the
// median frame's device time over the hand-written OpenGL time (processor time of the thread).
void BM_DeviceAgainstHandWrittenOpenGL(benchmark::State& state) {
    // The argument comes from DenseRange and is one Pattern value, from 0 to 7.
    const auto pattern = static_cast<Pattern>(state.range(0));
    state.SetLabel(patternName(pattern));
    Headless h;
    if (!h.open()) {
        state.SkipWithError("no headless OpenGL");
        return;
    }
    auto reference = GlReference::create();
    if (!reference) {
        state.SkipWithError("no reference context");
        return;
    }
    std::vector<uint8_t> pixels;
    double deviceSeconds = 0, referenceSeconds = 0;
    std::vector<double> ratios;
    // Starts false, so the reference draws first on frame 0 and the two sides alternate after
    // that.
    bool deviceFirst = false;
    int frame = 0;
    for (auto _ : state) {
        // Alternate the order so that drift in the machine's load hits both sides alike.
        double deviceTime = 0, referenceTime = 0;
        for (int side = 0; side < 2; ++side) {
            // Side 0 runs the device when deviceFirst is true and the reference otherwise, so each
            // side runs exactly once per iteration.
            const bool runDevice = (side == 0) == deviceFirst;
            const double t0 = threadSeconds();
            if (runDevice) {
                // Both sides share this thread, so the device's context is made current again
                // before each device frame.
                tavik::gfx::makeDeviceCurrent(h.device);
                deviceFrame(h, pattern, frame, pixels);
                deviceTime = threadSeconds() - t0;
            } else {
                reference->frame(pattern, frame);
                referenceTime = threadSeconds() - t0;
            }
        }
        ++frame;
        deviceFirst = !deviceFirst;
        deviceSeconds += deviceTime;
        referenceSeconds += referenceTime;
        // Above 1 means the device frame took more thread time than the hand-written one.
        ratios.push_back(deviceTime / referenceTime);
    }
    std::sort(ratios.begin(), ratios.end());
    const double frames = static_cast<double>(state.iterations());
    state.counters["device_ms"] = deviceSeconds / frames * 1e3;
    state.counters["opengl_ms"] = referenceSeconds / frames * 1e3;
    state.counters["ratio"] = ratios[ratios.size() / 2]; // median frame
    // Both pictures must agree, or the comparison means nothing.
    const double share = differingShare(pixels, reference->pixels());
    state.counters["differing_pixels"] = share;
    // Both checks use the last frame only. Over 2% of 65,536 pixels, about 1,311, must not differ,
    // and at least 6,553 reference pixels, a tenth, must be non-black.
    const auto& picture = reference->pixels();
    const auto drawn = std::count_if(picture.begin(), picture.end(),
                                     [](uint32_t p) { return (p & 0xFFFFFF) != 0; });
    if (share > 0.02 || drawn < static_cast<long>(picture.size() / 10)) {
        state.SkipWithError("device and reference pictures differ, or nothing was drawn");
    }
}
// Registers one run for each Pattern, from 0 through ProgramSwitch.
BENCHMARK(BM_DeviceAgainstHandWrittenOpenGL)
    ->DenseRange(0, static_cast<int>(Pattern::ProgramSwitch))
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
    const std::vector<ScreenVertex>& quads = h.quads;
    // The same layout as LitVertex and the same format bits, declared locally for the one mesh.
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
    // The frame changes state from section to section; the counter below shows whether the same
    // frame on later calls needs any fixed-function programs beyond those the first call
    // generated.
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
            d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, &quads[q * 4], sizeof(ScreenVertex));
        }
        // Alpha-tested text modulated by a colour.
        d->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
        d->SetRenderState(D3DRS_ALPHAREF, 0x40);
        d->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
        d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        d->SetTexture(0, h.textures[1]);
        d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, &quads[400], sizeof(ScreenVertex));
        d->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
        d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        // Post-process pass: texture times factor.
        d->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        d->SetRenderState(D3DRS_TEXTUREFACTOR, 0x80FFFFFF);
        d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
        d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, &quads[800], sizeof(ScreenVertex));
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
        // A count of zero before the frame marks the first frame, whose total is recorded. Any
        // later frame adds only its growth.
        if (before == 0) {
            first = after;
        } else {
            added += after - before;
        }
    }
    state.counters["programs_first_frame"] = static_cast<double>(first);
    state.counters["programs_added_later"] = static_cast<double>(added);
}
// Five iterations: one first frame and four later ones whose additions are summed.
BENCHMARK(BM_FixedFunctionProgramsPerFrame)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
