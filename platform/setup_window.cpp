#include "platform/setup_window.h"

#include "platform/setup_window_module.h"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace platform {
namespace {

// Beside the program (the build tree, a copied player), then where an install puts it relative
// to the program, so an installed tree still works after being moved, then by name alone: the
// run path finds it in a bundle, whose launcher starts the player through a loader, so that
// /proc/self/exe names the loader, not the player.
const SetupWindowModule* loadModule() {
    std::error_code ignored;
    const std::filesystem::path programDir =
        std::filesystem::read_symlink("/proc/self/exe", ignored).parent_path();
    const std::string besideProgram = (programDir / TAVIK_SETUP_WINDOW_MODULE).string();
    const std::string installed =
        (programDir / TAVIK_SETUP_WINDOW_DIR_FROM_BIN / TAVIK_SETUP_WINDOW_MODULE).string();
    std::string failure =
        std::string(TAVIK_SETUP_WINDOW_MODULE) + " is neither in " + programDir.string() +
        " nor in " + std::filesystem::path(installed).parent_path().lexically_normal().string();
    for (const std::string& path :
         {besideProgram, installed, std::string(TAVIK_SETUP_WINDOW_MODULE)}) {
        const bool byName = path.find('/') == std::string::npos;
        if (!byName && !std::filesystem::exists(path, ignored))
            continue;
        if (void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
            using Entry = const SetupWindowModule* (*)();
            if (auto entry = reinterpret_cast<Entry>(dlsym(handle, kSetupWindowModuleEntry)))
                return entry();
            dlclose(handle);
        }
        // A module that is there but does not load (a missing toolkit) says more than one that
        // is not.
        if (const char* why = dlerror(); why && !byName) {
            failure = why;
            break;
        }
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
