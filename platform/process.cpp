/*
 * Wrappers over std::filesystem and exit: the directory calls report failure as false or an empty
 * string instead of throwing, and the exit flushes both standard streams first.
 */
#include "platform/process.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace platform {
bool changeDirectory(const std::string& path) {
    std::error_code ec;
    std::filesystem::current_path(path, ec);
    return !ec;
}

std::string currentDirectory() {
    std::error_code ec;
    auto path = std::filesystem::current_path(ec);
    return ec ? std::string() : path.string();
}

void exitProcess(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(code);
}
} // namespace platform
