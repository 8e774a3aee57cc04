#include "shell/stop_signals.h"

#include <csignal>

namespace tavik::shell {

namespace {

volatile std::sig_atomic_t stopSignals = 0;

extern "C" void onStopSignal(int signal) {
    if (stopSignals) {
        // The user insists: die of the signal, as the shell expects.
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
    }
    stopSignals = 1;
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
    return stopSignals != 0;
}

} // namespace tavik::shell
