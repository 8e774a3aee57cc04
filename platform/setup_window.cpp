#include "platform/setup_window.h"

#include "platform/setup_window_module.h"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace platform {
namespace {

// Beside the program first (a player copied with its module), then where the build put it,
// then by name alone: the program's run path finds it in a bundle, whose launcher starts the
// player through a loader, so that /proc/self/exe names the loader, not the player.
const SetupWindowModule* loadModule() {
    std::error_code ignored;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ignored);
    const std::string fileName = std::filesystem::path(TAVIK_SETUP_WINDOW_MODULE).filename();
    const std::string besideProgram = (program.parent_path() / fileName).string();
    std::string failure;
    for (const std::string& path :
         {besideProgram, std::string(TAVIK_SETUP_WINDOW_MODULE), fileName}) {
        if (void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
            using Entry = const SetupWindowModule* (*)();
            if (auto entry = reinterpret_cast<Entry>(dlsym(handle, kSetupWindowModuleEntry)))
                return entry();
            dlclose(handle);
        }
        // A module that exists but does not load says more than one that is not there.
        const char* why = dlerror();
        if (why && (failure.empty() || std::filesystem::exists(path, ignored)))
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
