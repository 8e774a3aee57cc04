/*
 * Checks that the loose-file data source, working in the demo folder, refuses symbolic links,
 * non-regular files and paths that leave the folder, both when asked directly and through the
 * script file functions. The fixture builds the DemoTree, enters its demo folder, makes the source
 * the current data source and collects every line the source reports into one string, so a test
 * can compare the refusals in their order. tree_ is declared before in_, so the folder exists
 * before it is entered, and in_ is destroyed before tree_, so the working folder is restored
 * before the tree is removed.
 */
#include "../script/script_test_support.h"
#include "containment_fixture.h"
#include "storage/zeb_database_filesystem.h"

#include <gtest/gtest.h>

namespace {

// The player's loose-file source, working in the demo's folder.
class DemoFiles : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        // Each report is appended as given; the expected text shows that every line ends with its
        // own newline.
        source_.setReporter([this](const std::string& line) { sourceLines_ += line; });
        setCurrentDataSource(&source_);
    }
    void TearDown() override {
        // Cleared before the base teardown, so the current data source never points at source_
        // once the test is over.
        setCurrentDataSource(nullptr);
        ScriptTest::TearDown();
    }

    DemoTree tree_;
    WorkingDirectory in_{tree_.demo()};
    ZebDatabaseFilesystem source_;
    std::string sourceLines_;
};

TEST_F(DemoFiles, RefusedResourcesFailLikeMissingOnes) {
    ZebDataHandler_Text text;
    std::string error;
    TextHandle ok;
    // A plain file inside the folder still loads, so the failures below come from refusal, not
    // from a broken source.
    ASSERT_TRUE(source_.loadResource("a.txt", text, ok, 0, error));
    EXPECT_STREQ(ok.get(), "alpha");

    // The key the source reports is the resolved name, as for a file that is not there.
    const std::pair<const char*, const char*> refused[] = {
        {"filelink", "filelink"},
        {"dirlink\\secret.txt", "dirlink\\secret.txt"},
        {"fifo", "fifo"},
        {"..\\..\\outside\\secret.txt", "..\\outside\\secret.txt"},
        {"/dev/zero", "\\dev\\zero"},
        {"missing.txt", "missing.txt"},
    };
    // A refused name fails just as a missing one does: false, a null handle and the resolved key
    // in error. Slashes come back as backslashes ("/dev/zero" gives "\dev\zero"), and
    // "..\..\outside\secret.txt" is reported as "..\outside\secret.txt".
    for (const auto& [name, key] : refused) {
        TextHandle handle;
        error.clear();
        EXPECT_FALSE(source_.loadResource(name, text, handle, 0, error)) << name;
        EXPECT_EQ(error, key) << name;
        EXPECT_EQ(handle.get(), nullptr) << name;
    }
    // getDataSize answers 0 for a refused name; unlike loadResource, it reports "/dev/zero" with
    // its slashes unchanged.
    EXPECT_EQ(source_.getDataSize("a.txt"), 5);
    EXPECT_EQ(source_.getDataSize("/dev/zero"), 0);
    EXPECT_EQ(source_.getDataSize("nulllink"), 0);
    // Six loads give five lines, because missing.txt is not there and so is not reported as
    // refused; the two getDataSize calls add the last two.
    EXPECT_EQ(sourceLines_, "refused \"filelink\": is a symbolic link\n"
                            "refused \"dirlink\\secret.txt\": is a symbolic link\n"
                            "refused \"fifo\": is not a regular file\n"
                            "refused \"..\\outside\\secret.txt\": escapes the demo folder\n"
                            "refused \"\\dev\\zero\": escapes the demo folder\n"
                            "refused \"/dev/zero\": escapes the demo folder\n"
                            "refused \"nulllink\": is a symbolic link\n");
}

TEST_F(DemoFiles, ScriptFileFunctionsStayInTheDemoFolder) {
    const std::string log =
        run("vectorN v(2); v.set(0, 1.5f);"
            "v.writeToFile('dirlink\\\\made.txt'); v.writeToFile('dangling');"
            "v.writeToFile('filelink'); v.writeToFile('sub\\\\..\\\\kept.txt');"
            "string s = 'unchanged'; loadStringFromFile('linklink', s); logPrint(s);"
            "v.readFromFile('dirlink\\\\secret.txt'); logPrint(' ' + v.get(0));");
    EXPECT_EQ(log, "refused \"dirlink\\made.txt\": is a symbolic link\n"
                   "refused \"dangling\": is a symbolic link\n"
                   "refused \"filelink\": is a symbolic link\n"
                   "unchanged 1.5");
    EXPECT_EQ(readText(tree_.demo() / "kept.txt"), "1.50000000 0.00000000 ");
    EXPECT_EQ(readText(tree_.outside() / "secret.txt"), "secret");
    EXPECT_EQ(listFolder(tree_.outside()), std::set<std::string>{"secret.txt"});
}

} // namespace
