#pragma once
// The player's start-up sequence and run: data source, splash, setup dialog, window and
// device, script host and demo, loading, then the frame loop.

#include "shell/options.h"

// Answers the process's exit code (fatal errors end the process themselves).
int runPlayer(const PlayerOptions& options);
