// Texture conversion as the loader does it (DDS decoding of every layout, resampling to powers
// of two, mip generation, colour key), on the recording device, which keeps texels on the CPU,
// against a plain memcpy of the same file bytes.

#include "platform/gfx/direct3d.h"
#include "textures/dds.h"
#include "textures/texture_factory.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <ctime>
#include <random>

namespace {

using Files = std::vector<std::vector<uint8_t>>;

IDirect3DDevice9* recordingDevice() {
    static IDirect3DDevice9* device = [] {
        IDirect3DDevice9* d = nullptr;
        IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION, GraphicsBackend::Recording);
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = 64;
        pp.BackBufferHeight = 64;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        if (d3d)
            d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp,
                              &d);
        return d;
    }();
    return device;
}

void putU32(std::vector<uint8_t>& f, size_t at, uint32_t v) {
    std::memcpy(&f[at], &v, 4);
}

// An uncompressed 32-bit TGA, top row first: smooth colours with black bands, as loading
// screens and title pictures look.
std::vector<uint8_t> tga(int w, int h) {
    std::vector<uint8_t> f(18, 0);
    f[2] = 2;
    f[12] = static_cast<uint8_t>(w);
    f[13] = static_cast<uint8_t>(w >> 8);
    f[14] = static_cast<uint8_t>(h);
    f[15] = static_cast<uint8_t>(h >> 8);
    f[16] = 32;
    f[17] = 0x28;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool band = (y / 16) % 5 == 0;
            f.insert(f.end(),
                     {static_cast<uint8_t>(band ? 0 : x), static_cast<uint8_t>(band ? 0 : y),
                      static_cast<uint8_t>(band ? 0 : x + y), 255});
        }
    return f;
}

std::vector<uint8_t> dds(D3DFORMAT format, UINT w, UINT h, UINT levels, std::mt19937& rng) {
    tavik::dds::Image image;
    image.format = format;
    image.width = w;
    image.height = h;
    image.levelCount = levels;
    for (UINT l = 0; l < levels; ++l) {
        std::vector<uint8_t> bytes(tavik::dds::sliceBytes(format, tavik::dds::levelEdge(w, l),
                                                          tavik::dds::levelEdge(h, l)));
        for (uint8_t& b : bytes)
            b = static_cast<uint8_t>(rng() | 0x11); // never a black end point or texel
        image.surfaces.push_back(std::move(bytes));
    }
    return tavik::dds::write(image);
}

// The same texels behind the extended header, as current tools write them.
std::vector<uint8_t> withDx10Header(std::vector<uint8_t> file, uint32_t dxgi) {
    putU32(file, 80, 0x4);
    putU32(file, 84, 0x30315844); // "DX10"
    std::vector<uint8_t> extension(20, 0);
    putU32(extension, 0, dxgi);
    putU32(extension, 4, 3); // 2D
    putU32(extension, 12, 1);
    file.insert(file.begin() + 128, extension.begin(), extension.end());
    return file;
}

// An L8 file turned palettised: a grey ramp palette after the header.
std::vector<uint8_t> palettised(std::vector<uint8_t> file) {
    putU32(file, 80, 0x20);
    putU32(file, 88, 8);
    std::vector<uint8_t> palette;
    for (int i = 0; i < 256; ++i)
        palette.insert(palette.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i),
                                       static_cast<uint8_t>(i / 2), 255});
    file.insert(file.begin() + 128, palette.begin(), palette.end());
    return file;
}

// Pictures the size of the example's loading screen and its textures.
Files pictures() {
    return {tga(640, 480), tga(640, 480), tga(128, 128), tga(300, 200)};
}

// Layouts the reader has always taken: as stored (four levels), with levels to generate, and
// at sizes to resample.
Files legacyDds() {
    std::mt19937 rng(7);
    Files files;
    const D3DFORMAT formats[] = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_A8B8G8R8, D3DFMT_X8B8G8R8,
                                 D3DFMT_R8G8B8,   D3DFMT_R5G6B5,   D3DFMT_A1R5G5B5, D3DFMT_X1R5G5B5,
                                 D3DFMT_A4R4G4B4, D3DFMT_X4R4G4B4, D3DFMT_L8,       D3DFMT_A8L8,
                                 D3DFMT_A8,       D3DFMT_DXT1,     D3DFMT_DXT3,     D3DFMT_DXT5};
    for (D3DFORMAT f : formats) {
        files.push_back(dds(f, 256, 256, 4, rng));
        files.push_back(dds(f, 256, 256, 1, rng));
        files.push_back(dds(f, 200, 120, 1, rng));
    }
    return files;
}

// Layouts read since: the extended header, 10- and 16-bit, floating point, luminance-16,
// palettised.
Files newDds() {
    std::mt19937 rng(8);
    Files files;
    const D3DFORMAT formats[] = {D3DFMT_A2R10G10B10,  D3DFMT_A2B10G10R10, D3DFMT_G16R16,
                                 D3DFMT_A16B16G16R16, D3DFMT_L16,         D3DFMT_A4L4,
                                 D3DFMT_R16F,         D3DFMT_G16R16F,     D3DFMT_A16B16G16R16F,
                                 D3DFMT_R32F,         D3DFMT_G32R32F,     D3DFMT_A32B32G32R32F};
    for (D3DFORMAT f : formats) {
        files.push_back(dds(f, 256, 256, 4, rng));
        files.push_back(dds(f, 200, 120, 1, rng));
    }
    files.push_back(withDx10Header(dds(D3DFMT_DXT1, 256, 256, 4, rng), 71));
    files.push_back(withDx10Header(dds(D3DFMT_DXT5, 256, 256, 1, rng), 77));
    files.push_back(withDx10Header(dds(D3DFMT_A8B8G8R8, 256, 256, 1, rng), 28));
    files.push_back(palettised(dds(D3DFMT_L8, 256, 256, 1, rng)));
    return files;
}

double threadSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Loads every file as the player loads a texture (four levels, colour key, default pool),
// then copies the same bytes with memcpy; thread CPU time, so other work on the machine is not
// charged to either side.
void convertVsMemcpy(benchmark::State& state, const Files& files) {
    IDirect3DDevice9* device = recordingDevice();
    if (!device) {
        state.SkipWithError("no recording device");
        return;
    }
    size_t total = 0;
    for (const auto& f : files)
        total += f.size();
    std::vector<uint8_t> copy(total);
    tavik::textures::TextureFileOptions options;
    double convertSeconds = 0, copySeconds = 0;
    int loaded = 0;
    for (auto _ : state) {
        const double start = threadSeconds();
        loaded = 0;
        for (const auto& f : files) {
            if (IDirect3DTexture9* t = tavik::textures::createTextureFromFileInMemory(
                    device, f.data(), f.size(), options)) {
                ++loaded;
                t->Release();
            }
        }
        const double middle = threadSeconds();
        size_t at = 0;
        for (const auto& f : files) {
            std::memcpy(copy.data() + at, f.data(), f.size());
            at += f.size();
        }
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
        const double end = threadSeconds();
        convertSeconds += middle - start;
        copySeconds += end - middle;
        state.SetIterationTime(middle - start);
    }
    state.counters["files"] = static_cast<double>(files.size());
    state.counters["loaded"] = loaded;
    state.counters["MB"] = static_cast<double>(total) / 1e6;
    state.counters["ratio_vs_memcpy"] = convertSeconds / copySeconds;
}

void BM_Pictures(benchmark::State& state) {
    static const Files files = pictures();
    convertVsMemcpy(state, files);
}
void BM_DdsLegacyLayouts(benchmark::State& state) {
    static const Files files = legacyDds();
    convertVsMemcpy(state, files);
}
void BM_DdsNewLayouts(benchmark::State& state) {
    static const Files files = newDds();
    convertVsMemcpy(state, files);
}
BENCHMARK(BM_Pictures)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_DdsLegacyLayouts)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_DdsNewLayouts)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

BENCHMARK_MAIN();
