#pragma once
// The two ways the player stops on an unrecoverable error: a message box, then exit. Harnesses
// that must survive a stop (fuzz targets) derive and throw instead.

#include <string>

namespace tavik::core {

// What fatal and engineFatal throw while a script runs (FatalErrors::setInScriptCheck).
struct FatalExit {
    int code;
};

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

    // While inScript answers true (a script callback is running), fatal and engineFatal throw
    // FatalExit after the box instead of exiting, and the code is kept as pending: the script
    // engine turns the throw into a script exception, and the script host exits once the
    // callback's values are destroyed (exitPending). Otherwise they would outlive the process
    // end and read as leaks. Null: always exit at once.
    static void setInScriptCheck(bool (*inScript)());
    // The exit code of a stop waiting for the scripts to unwind; -1 when none.
    static int pendingExit();
    // Ends the process with the pending exit code, if there is one.
    static void exitPending();

protected:
    // Writes the pending detail line to stderr, if any.
    static void printDetail();
    // Exits with code, or throws FatalExit while a script runs.
    [[noreturn]] static void stop(int code);
};

} // namespace tavik::core
