// tavik: plays a demo from an archive or a folder of loose files.

#include "script/script_api.h"
#include "shell/options.h"
#include "shell/player.h"
#include "shell/player_run.h"

#include <cstdio>
#include <iostream>

// Exits with 2 after printing an option error. Otherwise help, version and the script API listing
// are checked in that order, and each exits with 0 before any demo plays.
int main(int argc, char** argv) {
    const ParseResult parsed = parsePlayerOptions({argv + 1, argv + argc});
    if (!parsed.options)
        return reportOptionError(parsed.error, stderr);
    const PlayerOptions& options = *parsed.options;
    if (options.help) {
        std::fputs(playerUsage(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("tavik %s\n", TAVIK_VERSION);
        return 0;
    }
    if (options.printScriptApi) {
        PlayerRun run;
        printScriptApi(std::cout, run.host());
        return 0;
    }
    return runPlayer(options);
}
