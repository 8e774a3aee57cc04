/*
 * Checks the setup dialog's starting display settings, and its table that maps a video mode index
 * to width, height and label text, including indexes outside the table.
 */
#include "shell/setup_dialog.h"

#include "core/run_state.h"
#include <gtest/gtest.h>

using tavik::core::DisplaySettings;

namespace {

TEST(SetupDialog, StartingAtOnceGivesTheDefaults) {
    const DisplaySettings s = setupDialogDefaults();
    EXPECT_EQ(s.width, 640);
    EXPECT_EQ(s.height, 480);
    EXPECT_EQ(s.bitsPerPixel, 32);
    EXPECT_TRUE(s.fullscreen);
    EXPECT_TRUE(s.vsync);
    EXPECT_TRUE(s.fullDetail);
    EXPECT_TRUE(s.pixShaders);
}

TEST(SetupDialog, ModeTable) {
    struct Case {
        int index;
        bool ok;
        int width, height;
        const char* text;
    };
    const Case cases[] = {
        {0, true, 320, 200, "320x200"},
        {2, true, 640, 480, "640x480"},
        {5, true, 1280, 720, "1280x720"},
        {11, true, 1920, 1080, "1920x1080"},
        {-1, false, 0, 0, ""},
        {12, false, 0, 0, ""},
    };
    // Each index goes through both functions. Indexes outside 0..11 must report failure, leave w
    // and h at the 0 they start with, and give an empty label.
    for (const Case& c : cases) {
        int w = 0, h = 0;
        EXPECT_EQ(translateVideoMode(c.index, w, h), c.ok) << c.index;
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        EXPECT_STREQ(videoModeText(c.index), c.text);
    }
}

} // namespace
