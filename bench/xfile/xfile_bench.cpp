// Parsing and building a mesh of a million triangles from a text and a binary X file, against
// Assimp's X importer reading the same bytes in the same process (no post-processing).
#include <charconv>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#include <benchmark/benchmark.h>

#include "platform/d3dx/mesh.h"
#include "platform/gfx/device_base.h"
#include "platform/gfx/direct3d.h"
#include "tests/xfile/recording_device.h"

using namespace tavik::d3dx;

namespace {

constexpr int kGrid = 710; // 710 x 710 vertices: 1,005,362 triangles

// Per-thread CPU time: both importers are timed on the calling thread only, and waiting does not
// count.
double threadSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void appendFloat(std::string& s, float f) {
    char buf[32];
    // The values written here reach at most 7.09, which prints as "7.090000", well inside 32
    // bytes.
    const int n = std::snprintf(buf, sizeof buf, "%.6f", static_cast<double>(f));
    s.append(buf, static_cast<size_t>(n));
}
void appendInt(std::string& s, unsigned v) {
    char buf[16];
    // The largest unsigned value needs 10 digits, which fits in 16.
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    s.append(buf, r.ptr);
}

// A wavy grid with texture coordinates and one material, written as exporters write meshes.
const std::string& textFile() {
    // Built once on first use and shared by both benchmarks and by binaryFile, so every run parses
    // identical bytes.
    static const std::string text = [] {
        std::string s = "xof 0303txt 0032\nFrame Grid {\n FrameTransformMatrix {\n"
                        "  1.000000,0.000000,0.000000,0.000000,0.000000,1.000000,0.000000,"
                        "0.000000,0.000000,0.000000,1.000000,0.000000,0.000000,0.000000,"
                        "0.000000,1.000000;;\n }\n Mesh {\n  ";
        const unsigned nv = kGrid * kGrid;
        appendInt(s, nv);
        s += ";\n";
        for (int y = 0; y < kGrid; ++y) {
            for (int x = 0; x < kGrid; ++x) {
                s += "  ";
                appendFloat(s, static_cast<float>(x) * 0.01f);
                s += ';';
                // Heights are (x*7 + y*13) % 17 times 0.001, between 0 and 0.016. For example, x =
                // 1 and y = 1 give 20 % 17 = 3, so 0.003.
                appendFloat(s, static_cast<float>((x * 7 + y * 13) % 17) * 0.001f);
                s += ';';
                appendFloat(s, static_cast<float>(y) * 0.01f);
                // Items are separated by ";," and the last one closes the list with ";;".
                s += (y == kGrid - 1 && x == kGrid - 1) ? ";;\n" : ";,\n";
            }
        }
        // 709 by 709 quads, two triangles each, give 1,005,362 faces.
        const unsigned nf = (kGrid - 1) * (kGrid - 1) * 2;
        s += "  ";
        appendInt(s, nf);
        s += ";\n";
        unsigned written = 0;
        for (int y = 0; y + 1 < kGrid; ++y) {
            for (int x = 0; x + 1 < kGrid; ++x) {
                // a and b are neighbours along x, and c and d are one row up. x = 0, y = 0 gives
                // triangles (0,710,711) and (0,711,1).
                const unsigned a = y * kGrid + x, b = a + 1, c = a + kGrid, d = c + 1;
                const unsigned tri[2][3] = {{a, c, d}, {a, d, b}};
                for (const auto& t : tri) {
                    s += "  3;";
                    appendInt(s, t[0]);
                    s += ',';
                    appendInt(s, t[1]);
                    s += ',';
                    appendInt(s, t[2]);
                    // written counts triangles across both loops, so only the very last one gets
                    // the closing ";;".
                    s += ++written == nf ? ";;\n" : ";,\n";
                }
            }
        }
        s += "  MeshTextureCoords {\n  ";
        appendInt(s, nv);
        s += ";\n";
        for (unsigned i = 0; i < nv; ++i) {
            s += "  ";
            // u is the column over 710 and v the row over 710, both from 0 to 709/710.
            appendFloat(s, static_cast<float>(i % kGrid) / kGrid);
            s += ';';
            appendFloat(s, static_cast<float>(i / kGrid) / kGrid);
            s += i + 1 == nv ? ";;\n" : ";,\n";
        }
        s += "  }\n  MeshMaterialList {\n   1;\n   1;\n   0;;\n   Material {\n"
             "    0.800000;0.800000;0.800000;1.000000;;\n    10.000000;\n"
             "    1.000000;1.000000;1.000000;;\n    0.000000;0.000000;0.000000;;\n   }\n  }\n"
             " }\n}\n";
        return s;
    }();
    return text;
}

const std::vector<uint8_t>& binaryFile() {
    static const std::vector<uint8_t> bin = [] {
        std::string error;
        // Converts the same text, so both benchmarks describe identical content in different
        // encodings.
        return xTextToBinary(textFile().data(), textFile().size(), error);
    }();
    return bin;
}

IDirect3DDevice9* recordingDevice() {
    // One recording device, created once, serves every load.
    static IDirect3DDevice9* device = xfixtures::createRecordingDevice();
    return device;
}

void compare(benchmark::State& state, const void* data, size_t size) {
    auto tavik = [&] {
        const double start = threadSeconds();
        Mesh* mesh = nullptr;
        std::string error;
        if (FAILED(loadMeshFromXInMemory(data, size, D3DXMESH_SYSTEMMEM, recordingDevice(), nullptr,
                                         nullptr, &mesh, &error))) {
            state.SkipWithError(error.c_str());
            return 0.0;
        }
        // The face count is read inside the timed region so the build cannot be skipped.
        benchmark::DoNotOptimize(mesh->GetNumFaces());
        const double seconds = threadSeconds() - start;
        // Release and clearCalls come after the clock stops, so only parsing and building are
        // timed.
        mesh->Release();
        // Clearing the recorded calls each iteration keeps the record from growing across
        // iterations.
        static_cast<tavik::gfx::DeviceBase*>(recordingDevice())->clearCalls();
        return seconds;
    };
    auto assimp = [&] {
        // The importer is constructed before the clock starts, and the scene is freed after it
        // stops.
        Assimp::Importer importer;
        const double start = threadSeconds();
        // Flags 0 means no post-processing; the "x" hint selects Assimp's X importer.
        const aiScene* scene = importer.ReadFileFromMemory(data, size, 0, "x");
        if (!scene) {
            state.SkipWithError(importer.GetErrorString());
            return 0.0;
        }
        benchmark::DoNotOptimize(scene->mNumMeshes);
        const double seconds = threadSeconds() - start;
        importer.FreeScene();
        return seconds;
    };
    double ours = 0, theirs = 0;
    bool oursFirst = true;
    for (auto _ : state) {
        double a = 0, b = 0;
        if (oursFirst) {
            a = tavik();
            b = assimp();
        } else {
            b = assimp();
            a = tavik();
        }
        oursFirst = !oursFirst;
        ours += a;
        theirs += b;
        state.SetIterationTime(a);
    }
    const double n = static_cast<double>(state.iterations());
    const double mb = static_cast<double>(size) / 1e6;
    const double triangles = (kGrid - 1.0) * (kGrid - 1.0) * 2.0;
    state.counters["file_MB"] = mb;
    // Throughput is bytes times iterations over total seconds. For example, 100 MB over 4
    // iterations in 2 s gives 200 MB/s.
    state.counters["tavik_MBps"] = mb * n / ours;
    state.counters["assimp_MBps"] = mb * n / theirs;
    state.counters["tavik_Mtri_per_s"] = triangles * n / ours / 1e6;
    state.counters["assimp_Mtri_per_s"] = triangles * n / theirs / 1e6;
    // Above 1 means this loader took less total time than Assimp.
    state.counters["ratio_vs_assimp"] = theirs / ours;
}

void BM_TextXFileVsAssimp(benchmark::State& state) {
    compare(state, textFile().data(), textFile().size());
}
void BM_BinaryXFileVsAssimp(benchmark::State& state) {
    compare(state, binaryFile().data(), binaryFile().size());
}
BENCHMARK(BM_TextXFileVsAssimp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_BinaryXFileVsAssimp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);

} // namespace

BENCHMARK_MAIN();
