// Runs arbitrary script text against the script containers (vectorN, strings, matrix stacks)
// under a small memory budget and a short time limit: as a function of its own and as a scene
// function lent a view of native storage between two guards. Any outcome but a crash, a hang
// or a write past the lent storage is fine.

#include "core/fatal_errors.h"
#include "core/services.h"
#include "script/script_host.h"
#include "script/script_registry.h"
#include "script/types/script_containers.h"
#include "script/types/script_memory.h"

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct FatalStop {};

class ThrowingFatalErrors final : public tavik::core::FatalErrors {
public:
    [[noreturn]] void fatal(const std::string&) override { throw FatalStop{}; }
    [[noreturn]] void engineFatal(const std::string&) override { throw FatalStop{}; }
};

constexpr float kGuard = -12345.0f;
constexpr size_t kLent = 64;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tavik::script::types;
    static auto* services = [] {
        auto* s = new tavik::core::RunServices;
        s->services.fatal = new ThrowingFatalErrors;
        s->log.setSink(new std::ostream(nullptr)); // what scripts log is dropped
        return s;
    }();
    static auto* interface = new tavik::script::ScriptInterface;
    static auto* host = [] {
        auto* h = new ScriptHost(services->services, *interface);
        h->setCallbackTimeLimit(0.5);
        return h;
    }();
    static const bool budgeted = [] {
        setScriptMemoryBudget(size_t{64} << 20);
        return true;
    }();
    (void)budgeted;

    const std::string body(reinterpret_cast<const char*>(data), size);
    const std::string source = "void render(float t) {}\n"
                               "void run() {\n" +
                               body +
                               "\n}\n"
                               "void lent(int w, int h, vectorN v) {\n" +
                               body + "\n}\n";
    std::string error;
    try {
        if (!host->compileScriplet("fuzz", source, error))
            return 0;
        host->execSceneFunc("fuzz", "run");
        std::vector<float> storage(kLent + 2, kGuard);
        {
            VectorN view = VectorN::view(storage.data() + 1, kLent);
            host->execSceneFunc2Int1Object("fuzz", "lent", 8, 2, &view);
        }
        if (storage.front() != kGuard || storage.back() != kGuard) {
            std::fprintf(stderr, "a script wrote past the storage lent to it\n");
            std::abort();
        }
    } catch (const FatalStop&) {
    }
    return 0;
}
