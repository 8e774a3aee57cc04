#pragma once
// The two ways the player stops on an unrecoverable error: a message box, then exit. Harnesses
// that must survive a stop (fuzz targets) derive and throw instead.

#include <string>

namespace tavik::core {

class FatalErrors {
public:
    virtual ~FatalErrors() = default;
    // Title "Exiting Demo (Failure)", exit code 1.
    [[noreturn]] virtual void fatal(const std::string& message);
    // Title "Tavik", exit code 255 (the original's -1).
    [[noreturn]] virtual void engineFatal(const std::string& message);
};

} // namespace tavik::core
