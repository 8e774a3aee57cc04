#pragma once
#include <string>

namespace platform {
bool changeDirectory(const std::string& path);
std::string currentDirectory();
// Ends the process with the code (static destructors run, as with exit()).
[[noreturn]] void exitProcess(int code);
} // namespace platform
