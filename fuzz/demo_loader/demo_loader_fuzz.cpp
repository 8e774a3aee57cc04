// Feeds arbitrary descriptions to the demo loader, as the top-level file and as a file it may
// include: every outcome must be a load that succeeds or fails, never a crash, a hang or an
// unbounded allocation. A scene naming "s.as" compiles a real scriplet.

#include "core/services.h"
#include "effects/prt_pool.h"
#include "render/render_states.h"
#include "script/script_host.h"
#include "script/script_registry.h"
#include "storage/zeb_database.h"
#include "timeline/demo.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace {

struct FatalStop {};

class MemorySource final : public ZebDatabase {
public:
    std::map<std::string, std::string> files;

    bool isLoaded(const std::string& name) override { return records_.count(name) != 0; }
    bool loadResource(const std::string& name, ZebDataHandler& handler,
                      ZebSmartPointerAbstract& handle, unsigned flags,
                      std::string& error) override {
        auto it = files.find(name);
        if (it == files.end() || it->second.empty())
            return false;
        // Compiling the same scriplet for every scene of a long input adds no coverage and
        // costs milliseconds each: past the first, the scriplet is missing.
        if (name == "s.as" && ++scripletLoads > kScripletLoadsPerInput)
            return false;
        void* payload = nullptr;
        const auto* bytes = reinterpret_cast<const uint8_t*>(it->second.data());
        const auto size = static_cast<int32_t>(it->second.size());
        if (!handler.load(bytes, size, payload, error))
            return false;
        recordPayload(name, payload, size, flags | kLoadPrivate, counter_, handle);
        return true;
    }
    int32_t getDataSize(const std::string& name) override {
        auto it = files.find(name);
        return it == files.end() ? 0 : static_cast<int32_t>(it->second.size());
    }
    void forget() {
        records_.clear();
        scripletLoads = 0;
    }

private:
    static constexpr int kScripletLoadsPerInput = 1;
    int scripletLoads = 0;
    int counter_ = 0;
};

// A scriplet that does not compile ends the load here instead of the process.
class ThrowingFatalErrors final : public tavik::core::FatalErrors {
public:
    [[noreturn]] void fatal(const std::string&) override { throw FatalStop{}; }
    [[noreturn]] void engineFatal(const std::string&) override { throw FatalStop{}; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static MemorySource* source = [] {
        auto* s = new MemorySource;
        s->files["s.as"] = "float x = 1;\nvoid render(float t) { x += t; }\n";
        // The loader's messages are not wanted here.
        if (!std::freopen("/dev/null", "w", stdout))
            std::abort();
        return s;
    }();
    static auto* services = [] {
        auto* s = new tavik::core::RunServices;
        s->services.fatal = new ThrowingFatalErrors;
        return s;
    }();
    static auto* interface = new tavik::script::ScriptInterface;
    // A host and demo per input: scenes and compiled scriplets of earlier inputs would pile up
    // and read as a leak after a long run.
    ScriptHost host(services->services, *interface);
    PrtPool pool;
    tavik::render::RenderStates renderStates(services->services);
    Demo demo(host, pool, renderStates);
    setCurrentDataSource(source);
    const std::string text(reinterpret_cast<const char*>(data), size);
    source->files["main.demo"] = text;
    source->files["inc.demo"] = text;
    // The player lists the scenes to compile ahead from the same text before loading it.
    for (const Demo::ScriptScene& scene : Demo::scriptScenes("main.demo"))
        if (scene.name.empty() || scene.scriplet.empty())
            std::abort();
    try {
        demo.load("main.demo", "", nullptr);
    } catch (const FatalStop&) {
    }
    source->forget();
    return 0;
}
