/*
 * Shows a message box with a fixed title for each kind of fatal error, writes any pending detail
 * line to stderr, then stops. Stopping exits the process unless the registered script check
 * answers true; in that case it records the exit code and throws FatalExit. The check, the pending
 * code and the detail line are process-wide and shared by every FatalErrors object.
 */
#include "core/fatal_errors.h"

#include "platform/message_box.h"
#include "platform/process.h"

#include <cstdio>

namespace tavik::core {

namespace {
// The original widened messages into a buffer of 1024 characters, NUL included.
std::string cutForBox(const std::string& message) {
    // Keeps at most 1023 characters: a 1500-character message keeps its first 1023, and a shorter
    // one is unchanged.
    return message.substr(0, 1023);
}
std::string& pendingDetail() {
    static std::string line;
    return line;
}
bool (*inScriptCheck)() = nullptr;
// -1 means no stop is pending; only stop sets a code.
int pendingCode = -1;
} // namespace

void FatalErrors::setInScriptCheck(bool (*inScript)()) {
    inScriptCheck = inScript;
}
int FatalErrors::pendingExit() {
    return pendingCode;
}
void FatalErrors::exitPending() {
    if (pendingCode >= 0)
        platform::exitProcess(pendingCode);
}

void FatalErrors::stop(int code) {
    if (inScriptCheck && inScriptCheck()) {
        // The code is stored before the throw, so exitPending can find it once the script unwinds.
        pendingCode = code;
        throw FatalExit{code};
    }
    platform::exitProcess(code);
}

void FatalErrors::setDetail(const std::string& line) {
    pendingDetail() = line;
}
const std::string& FatalErrors::detail() {
    return pendingDetail();
}
void FatalErrors::printDetail() {
    if (!pendingDetail().empty())
        std::fprintf(stderr, "%s\n", pendingDetail().c_str());
}

void FatalErrors::fatal(const std::string& message) {
    platform::showMessageBox("Exiting Demo (Failure)", cutForBox(message),
                             platform::MessageIcon::Exclamation);
    printDetail();
    stop(1);
}

void FatalErrors::engineFatal(const std::string& message) {
    platform::showMessageBox("Tavik", cutForBox(message), platform::MessageIcon::Exclamation);
    printDetail();
    stop(255);
}

} // namespace tavik::core
