/*
 * Runs each fatal-error call in a death test and checks its exit code and the exact text on
 * stderr. SetUp picks the threadsafe death-test style and sends message boxes to stderr, so the
 * child's message can be matched by the regex.
 */
#include "core/fatal_errors.h"
#include "platform/message_box.h"

#include <gtest/gtest.h>

namespace {

class FatalErrorsTest : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        platform::setMessageBoxesToStderr(true);
    }
};

TEST_F(FatalErrorsTest, FatalErrorPrintsItsTitleAndEndsWithOne) {
    EXPECT_EXIT(tavik::core::FatalErrors().fatal("Error reading demo.dat"),
                ::testing::ExitedWithCode(1),
                "^Exiting Demo \\(Failure\\): Error reading demo.dat\n$");
}

TEST_F(FatalErrorsTest, EngineFatalErrorEndsWithMinusOne) {
    // An exit of -1 reaches the parent as 255.
    EXPECT_EXIT(tavik::core::FatalErrors().engineFatal("Error loading texture (a.jpg) - Abort"),
                ::testing::ExitedWithCode(255),
                "^Tavik: Error loading texture \\(a.jpg\\) - Abort\n$");
}

TEST_F(FatalErrorsTest, LongMessagesAreCutToTheBoxBuffer) {
    // 1027 characters: the expected text ends with exactly 1023 'a's and a newline, so "TAIL" is
    // cut.
    const std::string message = std::string(1023, 'a') + "TAIL";
    EXPECT_EXIT(tavik::core::FatalErrors().fatal(message), ::testing::ExitedWithCode(1),
                "a{1023}\n$");
}

} // namespace
