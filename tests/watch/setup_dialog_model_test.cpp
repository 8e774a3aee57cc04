// The setup dialog opens showing the command line's choices, and the user's pick is what plays.
#include "shell/setup_dialog.h"

#include <gtest/gtest.h>

using tavik::core::DisplaySettings;

namespace {

TEST(SetupDialogModel, CommandLinePreselectsTheControls) {
    struct Case {
        DisplayRequest request;
        int modeIndex;
        bool windowed, vsync;
        size_t modeCount;
    };
    const Case cases[] = {
        {{}, 2, false, true, 12},                        // the dialog's own defaults
        {{1280, 720, false, false}, 5, false, true, 12}, // a listed mode
        {{0, 0, true, false}, 2, true, true, 12},
        {{0, 0, false, true}, 2, false, false, 12},
        {{1366, 768, true, true}, 12, true, false, 13}, // an unlisted size is added and chosen
    };
    for (const Case& c : cases) {
        const SetupDialogModel model = setupDialogModel(c.request);
        EXPECT_EQ(model.initial.modeIndex, c.modeIndex) << c.request.width;
        EXPECT_EQ(model.initial.windowed, c.windowed) << c.request.width;
        EXPECT_EQ(model.initial.vsync, c.vsync) << c.request.width;
        ASSERT_EQ(model.modes.size(), c.modeCount);
        ASSERT_EQ(model.modeTexts.size(), c.modeCount);
    }
    EXPECT_EQ(setupDialogModel({1366, 768, false, false}).modeTexts.back(), "1366x768");
}

TEST(SetupDialogModel, WhatTheUserPicksIsUsed) {
    // Asked for 1366x768 windowed without vsync; the user picks 640x480 full screen with vsync.
    const SetupDialogModel model = setupDialogModel({1366, 768, true, true});
    DisplaySettings s;
    ASSERT_TRUE(settingsFromChoice(model, {2, false, true}, s));
    EXPECT_EQ(s.width, 640);
    EXPECT_EQ(s.height, 480);
    EXPECT_TRUE(s.fullscreen);
    EXPECT_TRUE(s.vsync);
    // Keeping the preselection gives the command line's choices.
    ASSERT_TRUE(settingsFromChoice(model, model.initial, s));
    EXPECT_EQ(s.width, 1366);
    EXPECT_EQ(s.height, 768);
    EXPECT_FALSE(s.fullscreen);
    EXPECT_FALSE(s.vsync);
    EXPECT_EQ(s.bitsPerPixel, 32);
    // Nothing selected, or past the list.
    EXPECT_FALSE(settingsFromChoice(model, {-1, false, true}, s));
    EXPECT_FALSE(settingsFromChoice(model, {13, false, true}, s));
}

TEST(SetupDialogModel, WithoutTheDialogTheCommandLineChangesTheDefaults) {
    const DisplaySettings plain = settingsWithoutDialog({});
    EXPECT_EQ(plain.width, 640);
    EXPECT_TRUE(plain.fullscreen);
    const DisplaySettings asked = settingsWithoutDialog({800, 600, true, true});
    EXPECT_EQ(asked.width, 800);
    EXPECT_EQ(asked.height, 600);
    EXPECT_FALSE(asked.fullscreen);
    EXPECT_FALSE(asked.vsync);
}

} // namespace
