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

    // A line for stderr after the next box: the real path and the reason, which the fixed
    // message texts do not name. Process-wide, since the stops are made from many places.
    static void setDetail(const std::string& line);
    static const std::string& detail();

protected:
    // Writes the pending detail line to stderr, if any.
    static void printDetail();
};

} // namespace tavik::core
