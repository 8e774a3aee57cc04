#include "platform/setup_window.h"

#include "platform/setup_window_module.h"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace platform {
namespace {

// Beside the program first (a player copied with its module), then where the build put it.
const SetupWindowModule* loadModule() {
    std::error_code ignored;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ignored);
    const std::string besideProgram =
        (program.parent_path() / std::filesystem::path(TAVIK_SETUP_WINDOW_MODULE).filename())
            .string();
    std::string failure;
    for (const std::string& path : {besideProgram, std::string(TAVIK_SETUP_WINDOW_MODULE)}) {
        if (void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
            using Entry = const SetupWindowModule* (*)();
            if (auto entry = reinterpret_cast<Entry>(dlsym(handle, kSetupWindowModuleEntry)))
                return entry();
            dlclose(handle);
        }
        if (const char* why = dlerror())
            failure = why;
    }
    std::fprintf(stderr, "tavik: the setup window cannot be loaded: %s\n", failure.c_str());
    return nullptr;
}

const SetupWindowModule* module() {
    static const SetupWindowModule* loaded = loadModule();
    return loaded;
}

} // namespace

bool setupWindowAvailable() {
    return module() && module()->available();
}

std::optional<SetupChoice> runSetupWindow(const SetupWindowContent& content) {
    if (!module())
        return std::nullopt;
    return module()->run(content);
}

} // namespace platform
