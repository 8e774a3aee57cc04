/*
 * Death tests run each fatal-error call in a child process with message boxes sent to stderr, then
 * match the exit code and the whole stderr text.
 */
#include "platform/message_box.h"
#include "shell/fatal_error.h"

#include <gtest/gtest.h>

namespace {

class FatalErrors : public ::testing::Test {
protected:
    void SetUp() override {
        // The threadsafe style re-runs the test binary for each death test, so the stderr routing
        // must be set in SetUp to reach the child.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        platform::setMessageBoxesToStderr(true);
    }
};

TEST_F(FatalErrors, FatalErrorPrintsItsTitleAndEndsWithOne) {
    EXPECT_EXIT(fatalError("Error reading demo.dat"), ::testing::ExitedWithCode(1),
                "^Exiting Demo \\(Failure\\): Error reading demo.dat\n$");
}

TEST_F(FatalErrors, EngineFatalErrorEndsWithMinusOne) {
    // The -1 exit appears as status 255.
    EXPECT_EXIT(engineFatalError("Error loading texture (a.jpg) - Abort"),
                ::testing::ExitedWithCode(255),
                "^Tavik: Error loading texture \\(a.jpg\\) - Abort\n$");
}

TEST_F(FatalErrors, LongMessagesAreCutToTheBoxBuffer) {
    const std::string message = std::string(1023, 'a') + "TAIL";
    EXPECT_EXIT(fatalError(message), ::testing::ExitedWithCode(1), "a{1023}\n$");
}

} // namespace
