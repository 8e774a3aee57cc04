#include "core/fatal_errors.h"

#include "platform/message_box.h"
#include "platform/process.h"

namespace tavik::core {

namespace {
// The original widened messages into a buffer of 1024 characters, NUL included.
std::string cutForBox(const std::string& message) {
    return message.substr(0, 1023);
}
} // namespace

void FatalErrors::fatal(const std::string& message) {
    platform::showMessageBox("Exiting Demo (Failure)", cutForBox(message),
                             platform::MessageIcon::Exclamation);
    platform::exitProcess(1);
}

void FatalErrors::engineFatal(const std::string& message) {
    platform::showMessageBox("Tavik", cutForBox(message), platform::MessageIcon::Exclamation);
    platform::exitProcess(255);
}

} // namespace tavik::core
