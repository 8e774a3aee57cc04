// Plays the example demo's radiance-transfer window (15 s to 18 s) headless: the floor
// precomputed at start is darker under the roof (its x < 0 half) than in the open, whichever
// way the scheme's light leans.
#include "../storage/temp_dir.h"

#include <gtest/gtest.h>

#define STB_IMAGE_IMPLEMENTATION
#include "example_picture.h"

#include <cstdlib>
#include <sys/wait.h>

namespace {

// The green channel of a pixel; -1 when the picture or the pixel is missing.
int green(const std::string& png, int x, int y) {
    return Picture(png).at(x, y).g;
}

TEST(PrtExample, TheFloorIsDarkerUnderTheRoof) {
    ScopedWorkDir dir;
    const std::string command =
        std::string(TAVIK_PLAYER) +
        " --headless --no-prt-cache --mode 320x240 --start 15 --fps 30 --frames 31"
        " --capture cap --log log.txt --audio none " TAVIK_EXAMPLE_ARCHIVE
        " >stdout.txt 2>stderr.txt </dev/null";
    const int status = std::system(command.c_str());
    ASSERT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << readFile("stderr.txt");
    // Seen from 6 units above with a 45 degree field: x = -1.2 and x = 1.2 on the floor's
    // middle row (z = 0) land on pixels (102, 120) and (218, 120).
    for (const char* frame : {"cap/frame_00450.png", "cap/frame_00480.png"}) {
        const int shadowed = green(frame, 102, 120), open = green(frame, 218, 120);
        EXPECT_GT(open, 120) << frame << "\n" << readFile("log.txt");
        EXPECT_GE(shadowed, 0) << frame;
        EXPECT_LT(shadowed, open / 2) << frame;
    }
}

} // namespace
