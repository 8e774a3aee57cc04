#include "shell/stop_signals.h"

#include "platform/stop_request.h"

#include <csignal>

namespace tavik::shell {

namespace {

extern "C" void onStopSignal(int signal) {
    if (platform::stopRequested()) {
        // The user insists: die of the signal, as the shell expects.
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
    }
    platform::requestStop();
}

} // namespace

void installStopSignals() {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // Blocking writes (a full pipe to the encoder) resume rather than fail with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool stopRequested() {
    return platform::stopRequested();
}

} // namespace tavik::shell
