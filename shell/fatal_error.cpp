/*
 * Both exits show the message, cut to its first 1023 bytes, in a message box with an exclamation
 * icon, then end the process with the exit code that tells them apart.
 */
#include "shell/fatal_error.h"

#include "platform/message_box.h"
#include "platform/process.h"

namespace {
// The original widened messages into a buffer of 1024 characters, NUL included.
std::string cutForBox(const std::string& message) {
    return message.substr(0, 1023);
}
} // namespace

void fatalError(const std::string& message) {
    platform::showMessageBox("Exiting Demo (Failure)", cutForBox(message),
                             platform::MessageIcon::Exclamation);
    platform::exitProcess(1);
}

void engineFatalError(const std::string& message) {
    platform::showMessageBox("Tavik", cutForBox(message), platform::MessageIcon::Exclamation);
    platform::exitProcess(255);
}
