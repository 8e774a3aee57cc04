/*
 * Writes log text to the current sink, or to stderr when there is none, flushing after every
 * write. It also opens the --log file and reports a write failure on it once. printWarning always
 * prints to stdout, and copies the text into the registered log only when that log's sink is its
 * own file. Diagnostics depend on a flag, with a set of keys so that each note is said once.
 */
#include "core/log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace tavik::core {

namespace {
Log* warningCopy = nullptr;
}

bool Log::openFile(const std::string& path, std::string& error) {
    // Cleared so the reason given comes from this open, not from an earlier failure.
    errno = 0;
    auto file = std::make_unique<std::ofstream>(path, std::ios::binary | std::ios::trunc);
    // On failure the previous sink and file stay as they were.
    if (!*file) {
        error = errno ? std::strerror(errno) : "cannot be opened";
        return false;
    }
    file_ = std::move(file);
    fileName_ = path;
    writeFailed_ = false;
    sink_ = file_.get();
    return true;
}

void Log::write(const std::string& text) {
    std::ostream& out = sink_ ? *sink_ : std::cerr;
    errno = 0;
    out << text;
    // A crash or an exit from a fatal error must not lose what was logged before it.
    out.flush();
    // Reported only for the file from openFile, and only on its first failed write.
    if (!out && sink_ == file_.get() && file_ && !writeFailed_) {
        writeFailed_ = true;
        std::fprintf(stderr, "tavik: cannot write the log %s: %s\n", fileName_.c_str(),
                     errno ? std::strerror(errno) : "write failed");
    }
}

void Log::writeToFile(const std::string& text) {
    if (file_ && sink_ == file_.get())
        write(text);
}

void printWarning(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    if (warningCopy)
        warningCopy->writeToFile(text);
}

void setWarningCopy(Log* log) {
    warningCopy = log;
}

void Log::diagnose(const std::string& text) {
    if (diagnostics_)
        write("diagnostics: " + text + "\n");
}

void Log::diagnoseOnce(const std::string& key, const std::string& text) {
    // Short-circuiting means keys met while diagnostics are off are not recorded, so turning
    // diagnostics on later still says each note once.
    if (diagnostics_ && said_.insert(key).second)
        write("diagnostics: " + text + "\n");
}

} // namespace tavik::core
