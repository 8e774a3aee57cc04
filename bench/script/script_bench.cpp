// Start-up cost of a scriplet (engine, registration, preprocess, build, initGlobals) and the
// cost of a native vector3 operator called from script, each against a plain baseline.
#include "script/script_host.h"
#include "platform/d3dx/math3d.h"

#include <angelscript.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The scriplet uses extern parameters, a matrixStack, smoothstep, getSceneProgress, ZEB_ASSERT and
// string-plus-float concatenation. It only builds if the host has registered that interface.
const char* const kScriplet = R"(extern float speed = 2.5f;
extern global vector3 offset;
extern enum mode = slow:0,fast:1;
extern color tint = 1 0.5 0.25;
vector3 position;
matrixStack stack;
void initGlobals() { position = vector3(0, 0, 0); }
void init() { }
void begin() { position = offset; }
void render(float t) {
    stack.push();
    stack.translate(position.x, position.y, position.z);
    stack.rotateAxis(vector3(0, 1, 0), t * speed);
    float s = smoothstep(0, 1, getSceneProgress());
    vector3 moved = position * s + offset;
    if (mode == 1) moved = moved * 2.0f;
    string label = "frame " + t;
    ZEB_ASSERT(s >= 0, "progress below zero");
    stack.pop();
}
void end() { }
)";

// The vector is taken by value, so sorting does not disturb the caller's samples. For an even
// count it returns the upper of the two middle values. The vector must not be empty.
double medianMs(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// The scriplet's text compiled by a bare engine with nothing registered but what the text
// needs to parse: the cost of AngelScript itself, without the player's interface.
const char* const kPlainScript = R"(float speed = 2.5f;
float ox, oy, oz;
int mode;
float px, py, pz;
void initGlobals() { px = 0; py = 0; pz = 0; }
void init() { }
void begin() { px = ox; py = oy; pz = oz; }
void render(float t) {
    float a = px + t * speed; float b = py; float c = pz;
    float s = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
    float mx = px * s + ox; float my = py * s + oy; float mz = pz * s + oz;
    if (mode == 1) { mx *= 2.0f; my *= 2.0f; mz *= 2.0f; }
    int label = int(t);
    if (s < 0) return;
}
void end() { }
)";

// Each iteration uses a fresh host and compiles 100 scriplets under distinct names. Each compile
// is timed separately, so three iterations give a median over 300 samples. A failed compile
// reports an error but the loop continues.
void prepareScriplets(benchmark::State& state) {
    std::vector<double> samples;
    for (auto _ : state) {
        ScriptHost host;
        for (int i = 0; i < 100; ++i) {
            std::string error;
            const auto start = std::chrono::steady_clock::now();
            const bool ok = host.compileScriplet("scene" + std::to_string(i), kScriplet, error);
            samples.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
            if (!ok)
                state.SkipWithError(error.c_str());
        }
    }
    state.counters["median_ms_per_scriplet"] = medianMs(samples);
}

// Only errors are printed; warnings and information messages are dropped.
void printMessage(const asSMessageInfo* msg, void*) {
    if (msg->type == asMSGTYPE_ERROR)
        std::fprintf(stderr, "(%d, %d): %s\n", msg->row, msg->col, msg->message);
}

// Each sample times the whole life of a bare engine: create, build, run initGlobals, then shut
// down. The host's teardown, by contrast, falls outside its timed calls.
void prepareBareEngines(benchmark::State& state) {
    std::vector<double> samples;
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) {
            const auto start = std::chrono::steady_clock::now();
            asIScriptEngine* engine = asCreateScriptEngine();
            engine->SetMessageCallback(asFUNCTION(printMessage), nullptr, asCALL_CDECL);
            asIScriptModule* module = engine->GetModule("scriplet", asGM_ALWAYS_CREATE);
            module->AddScriptSection("section", kPlainScript);
            if (module->Build() < 0)
                state.SkipWithError("plain script did not build");
            asIScriptContext* context = engine->CreateContext();
            context->Prepare(module->GetFunctionByDecl("void initGlobals()"));
            context->Execute();
            context->Release();
            engine->ShutDownAndRelease();
            samples.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
        }
    }
    state.counters["median_ms_per_scriplet"] = medianMs(samples);
}

// The scriplet is compiled once. Each iteration then runs the million-addition loop through the
// host, by scene name and function name.
void vectorOperatorFromScript(benchmark::State& state) {
    ScriptHost host;
    std::string error;
    if (!host.compileScriplet("loop",
                              "vector3 sum;\n"
                              "void run() { vector3 a(1, 2, 3); vector3 b(0, 0, 0);\n"
                              "  for (int i = 0; i < 1000000; ++i) b = b + a;\n"
                              "  sum = b; }\n"
                              "void render(float t) {}\n",
                              error))
        state.SkipWithError(error.c_str());
    for (auto _ : state)
        host.execSceneFunc("loop", "run");
}

Vector3 addVectors(const Vector3& a, const Vector3& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}

void vectorOperatorInCpp(benchmark::State& state) {
    for (auto _ : state) {
        Vector3 a{1, 2, 3}, b{0, 0, 0};
        for (int i = 0; i < 1000000; ++i) {
            // Passing a through DoNotOptimize on every pass stops the compiler from folding the
            // loop into one multiplication.
            benchmark::DoNotOptimize(a);
            b = addVectors(b, a);
        }
        benchmark::DoNotOptimize(b);
    }
}

} // namespace

BENCHMARK(prepareScriplets)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(prepareBareEngines)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(vectorOperatorFromScript)->Unit(benchmark::kMillisecond);
BENCHMARK(vectorOperatorInCpp)->Unit(benchmark::kMillisecond);

// A local reporter prints the normal console output, then adds two summary lines with ratios.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Each ratio compares our path against its plain baseline measured in this same run.
    class RatioReporter : public benchmark::ConsoleReporter {
    public:
        // rfind(prefix, 0) == 0 tests whether the name starts with the prefix. The scriplet
        // medians come from the counters. The two vector loops use adjusted real time, and both
        // report in milliseconds, so their ratio needs no unit conversion.
        void ReportRuns(const std::vector<Run>& runs) override {
            ConsoleReporter::ReportRuns(runs);
            for (const Run& run : runs) {
                const std::string name = run.benchmark_name();
                const auto median = run.counters.find("median_ms_per_scriplet");
                if (name.rfind("prepareScriplets", 0) == 0 && median != run.counters.end())
                    ours_ = median->second.value;
                else if (name.rfind("prepareBareEngines", 0) == 0 && median != run.counters.end())
                    bare_ = median->second.value;
                else if (name.rfind("vectorOperatorFromScript", 0) == 0)
                    script_ = run.GetAdjustedRealTime();
                else if (name.rfind("vectorOperatorInCpp", 0) == 0)
                    cpp_ = run.GetAdjustedRealTime();
            }
        }
        // A ratio line is printed only when both of its sides were recorded with nonzero values.
        void Finalize() override {
            ConsoleReporter::Finalize();
            if (ours_ > 0 && bare_ > 0)
                std::printf("scriplet preparation: median %.3f ms per scriplet (goal < 10 ms), "
                            "%.2fx a bare engine building the same logic\n",
                            ours_, ours_ / bare_);
            if (script_ > 0 && cpp_ > 0)
                std::printf("vector3 operator from script: %.1fx the same loop in C++\n",
                            script_ / cpp_);
        }

    private:
        // All four values start at zero. A benchmark that was filtered out or never recorded
        // therefore suppresses its line.
        double ours_ = 0, bare_ = 0, script_ = 0, cpp_ = 0;
    } reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
