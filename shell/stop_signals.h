#pragma once
// SIGINT and SIGTERM end the run like Escape: the frame loop stops after the frame it is on,
// so captures, sound files and videos are finished properly. A second signal ends the process
// at once.

namespace tavik::shell {

void installStopSignals();
bool stopRequested();

} // namespace tavik::shell
