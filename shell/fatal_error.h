#pragma once
// The two ways the player stops on an unrecoverable error: a message box, then exit.

#include <string>

// Title "Exiting Demo (Failure)", exit code 1.
[[noreturn]] void fatalError(const std::string& message);
// Title "Tavik", exit code 255 (the original's -1).
[[noreturn]] void engineFatalError(const std::string& message);
