/*
 * Tests ContainedFolder, which reads, sizes and writes files named by relative paths with either
 * slash or backslash, refusing names that leave its root, pass through symbolic links, or name
 * hard-linked or non-regular files. The parameterised fixture builds a DemoTree with a demo folder
 * and an outside folder beside it, and runs every TEST_P once per Resolution value. Refusals reach
 * a Reporter callback, which the fixture collects into `lines`, once per name and up to a bound.
 * Further tests check name normalisation on its own and a default-constructed folder that follows
 * the working directory.
 */
#include "storage/contained_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <set>
#include <sys/resource.h>

#include "containment_fixture.h"

namespace fs = std::filesystem;
using tavik::storage::Access;
using tavik::storage::ContainedFolder;

namespace {

struct ReadCase {
    const char* name;
    Access access;
    const char* content = ""; // for ok
    // The default limit is 1 << 20 = 1048576 bytes, far above any file in the tree.
    uint64_t limit = 1 << 20;
};

// Members are built in declaration order, so `tree` exists before `folder` takes its demo path.
class ContainedFolderTest : public ::testing::TestWithParam<ContainedFolder::Resolution> {
protected:
    DemoTree tree;
    std::vector<std::string> lines;
    // Collects each reported line so tests can check the exact wording and the count.
    ContainedFolder::Reporter report = [this](const std::string& line) { lines.push_back(line); };
    ContainedFolder folder{tree.demo().string(), GetParam()};
};

TEST_P(ContainedFolderTest, ReadsOnlyRegularFilesBeneathTheRoot) {
    const std::string inside = (tree.demo() / "a.txt").string();
    // The limit cases show it is inclusive: "alpha" is 5 bytes, refused with a limit of 4 and read
    // with a limit of 5.
    const ReadCase cases[] = {
        {"a.txt", Access::ok, "alpha"},
        {"sub\\b.txt", Access::ok, "beta"},
        {"sub/b.txt", Access::ok, "beta"},
        {".\\sub\\.\\\\b.txt", Access::ok, "beta"},
        {"sub\\..\\a.txt", Access::ok, "alpha"},
        {"nothing\\..\\a.txt", Access::ok, "alpha"}, // Windows drops "x\.." without looking
        {"a.txt", Access::tooLarge, "", 4},
        {"a.txt", Access::ok, "alpha", 5},
        {"missing.txt", Access::missing},
        {"a.txt\\x", Access::missing},
        {"", Access::missing},
        {"..\\outside\\secret.txt", Access::escapes},
        {"sub\\..\\..\\outside\\secret.txt", Access::escapes},
        {"C:\\a.txt", Access::escapes},
        {"c:a.txt", Access::escapes},
        {"\\a.txt", Access::escapes},
        {inside.c_str(), Access::escapes}, // absolute, even when it lies inside
        {"/dev/zero", Access::escapes},
        {"dirlink\\secret.txt", Access::symbolicLink},
        {"sub\\dirlink2\\secret.txt", Access::symbolicLink},
        {"filelink", Access::symbolicLink},
        {"linklink", Access::symbolicLink},
        {"dangling", Access::symbolicLink},
        {"nulllink", Access::symbolicLink},
        {"insidelink", Access::symbolicLink}, // even a link that stays inside
        {"fifo", Access::notRegular},
        {"sub", Access::notRegular},
        {".", Access::notRegular},
    };
    for (const ReadCase& c : cases) {
        std::vector<uint8_t> bytes;
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(folder.read(c.name, bytes, c.limit, report), c.access) << c.name;
        // Each call must answer within 2 seconds, so opening the fifo or reading /dev/zero must
        // not block or run on.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << c.name;
        if (c.access == Access::ok) {
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.content) << c.name;
        }
        uint64_t size = 0;
        // size must give the same verdict as read for every name, and the byte count of the
        // content when allowed.
        EXPECT_EQ(folder.size(c.name, size, c.limit, report), c.access) << c.name;
        if (c.access == Access::ok) {
            EXPECT_EQ(size, std::string(c.content).size()) << c.name;
        }
    }
}

struct WriteCase {
    const char* name;
    Access access;
    const char* inside = nullptr; // where the bytes land, for ok
};

TEST_P(ContainedFolderTest, WritesNothingOutsideTheRoot) {
    const std::string secret = (tree.outside() / "secret.txt").string();
    // Writes replace or create files under the root but never create folders, follow links, or
    // write a hard-linked or non-regular file.
    const WriteCase cases[] = {
        {"new.txt", Access::ok, "new.txt"},
        {"sub\\new.txt", Access::ok, "sub/new.txt"},
        {"a.txt", Access::ok, "a.txt"},
        {"sub\\..\\b.txt", Access::ok, "b.txt"},
        {"newfolder\\x.txt", Access::missing}, // folders are not created
        {"a.txt\\x", Access::missing},
        {"..\\outside\\secret.txt", Access::escapes},
        {"..\\outside\\made.txt", Access::escapes},
        {"C:\\made.txt", Access::escapes},
        {secret.c_str(), Access::escapes},
        {"dirlink\\secret.txt", Access::symbolicLink},
        {"dirlink\\made.txt", Access::symbolicLink},
        {"sub\\dirlink2\\made.txt", Access::symbolicLink},
        {"filelink", Access::symbolicLink},
        {"linklink", Access::symbolicLink},
        {"dangling", Access::symbolicLink}, // would create outside/made.txt
        {"nulllink", Access::symbolicLink},
        {"hardlink", Access::hardLinked},
        {"fifo", Access::notRegular}, // no reader: refused at once, never blocks
        {"sub", Access::notRegular},
    };
    for (const WriteCase& c : cases) {
        const std::string text = "written by the demo";
        EXPECT_EQ(folder.write(c.name, text.data(), text.size(), report), c.access) << c.name;
        if (c.inside) {
            EXPECT_EQ(readText(tree.demo() / c.inside), text) << c.name;
        }
    }
    // After all cases the outside folder holds only its original file with its original contents.
    EXPECT_EQ(readText(tree.outside() / "secret.txt"), "secret");
    EXPECT_EQ(listFolder(tree.outside()), std::set<std::string>{"secret.txt"});
    EXPECT_FALSE(fs::exists(tree.demo() / "newfolder"));
}

TEST_P(ContainedFolderTest, RefusalsAreReportedOncePerNameWithTheReason) {
    std::vector<uint8_t> bytes;
    // The same name refused twice gives one line.
    folder.read("filelink", bytes, 100, report);
    folder.read("filelink", bytes, 100, report);
    folder.read("fifo", bytes, 100, report);
    folder.read("a.txt", bytes, 4, report);
    folder.read("..\\x", bytes, 100, report);
    // A missing file is not reported.
    folder.read("missing.txt", bytes, 100, report);
    // A write to a name already refused on read is not reported again, so the memory of names is
    // shared by reads and writes.
    folder.write("filelink", "x", 1, report);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "refused \"filelink\": is a symbolic link\n",
                         "refused \"fifo\": is not a regular file\n",
                         "refused \"a.txt\": is larger than 4 bytes\n",
                         "refused \"..\\x\": escapes the demo folder\n",
                     }));

    // Made-up names in a loop stop being logged (and remembered) after a bound.
    lines.clear();
    for (int i = 0; i < 1100; ++i)
        folder.read("..\\" + std::to_string(i), bytes, 100, report);
    // Four names are already remembered, so the loop adds names up to the bound and then one
    // notice; with the bound at 1000, as the notice says, that is 996 name lines and 1 notice.
    ASSERT_EQ(lines.size(), ContainedFolder::kMaxReportedNames - 4 + 1);
    EXPECT_EQ(lines.back(), "more refused names than 1000; the rest are not logged\n");
}

TEST_P(ContainedFolderTest, MakesMissingFoldersOnlyWhenAskedAndNeverThroughALink) {
    const std::string text = "baked";
    const WriteCase cases[] = {
        {"made\\deeper\\x.baked", Access::ok, "made/deeper/x.baked"},
        {"sub\\made\\x.baked", Access::ok, "sub/made/x.baked"},
        {"dirlink\\made\\x.baked", Access::symbolicLink},
        {"sub\\dirlink2\\x.baked", Access::symbolicLink},
        {"dangling\\x.baked", Access::symbolicLink},
        {"a.txt\\x.baked", Access::missing},
        {"..\\outside\\made\\x.baked", Access::escapes},
    };
    for (const WriteCase& c : cases) {
        // The last argument asks for missing folders to be created; they are still refused when a
        // component on the way is a link or a file, or when the name leaves the root.
        EXPECT_EQ(folder.write(c.name, text.data(), text.size(), report, true), c.access) << c.name;
        if (c.inside) {
            EXPECT_EQ(readText(tree.demo() / c.inside), text) << c.name;
        }
    }
    EXPECT_EQ(listFolder(tree.outside()), std::set<std::string>{"secret.txt"});
}

// A write that breaks off (here at a file-size limit, as on a full disk) leaves the file it was
// to replace as it was, and no half-written file beside it.
TEST_P(ContainedFolderTest, AFailedWriteKeepsTheOldContentsWhole) {
    ::rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    // SIGXFSZ is ignored so exceeding the limit makes the write fail with EFBIG instead of ending
    // the test process.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    ::rlimit small = before;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string big(100000, 'x');
    const Access got = folder.write("a.txt", big.data(), big.size(), report);
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(got, Access::failed);
    EXPECT_EQ(readText(tree.demo() / "a.txt"), "alpha");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "cannot write \"a.txt\": File too large\n");
    // The demo folder still has exactly its original entries, so no partial or temporary file was
    // left.
    EXPECT_EQ(listFolder(tree.demo()),
              (std::set<std::string>{"a.txt", "sub", "dirlink", "filelink", "linklink", "dangling",
                                     "nulllink", "insidelink", "hardlink", "fifo"}));
}

TEST_P(ContainedFolderTest, LongNamesAreRefusedWithTheirLengthNotEchoedWhole) {
    std::vector<uint8_t> bytes;
    // 300 characters exceed the 255-character component limit common on file systems, while `huge`
    // is refused earlier for leaving the root.
    const std::string component(300, 'n');
    const std::string huge(100000, 'h');
    EXPECT_EQ(folder.read(component, bytes, 100, report), Access::nameTooLong);
    EXPECT_EQ(folder.read("..\\" + huge, bytes, 100, report), Access::escapes);
    EXPECT_EQ(folder.write(component, "x", 1, report), Access::nameTooLong);
    ASSERT_EQ(lines.size(), 2u);
    // Long names are echoed as their first 120 characters, then their full length: the second name
    // is 3 + 100000 = 100003 characters, "..\" plus 117 h's making the 120 shown.
    EXPECT_EQ(lines[0], "refused \"" + std::string(120, 'n') +
                            "... (300 characters)\": is longer than the file system allows\n");
    EXPECT_EQ(lines[1], "refused \"..\\" + std::string(117, 'h') +
                            "... (100003 characters)\": escapes the demo folder\n");
}

// Every TEST_P above runs once with automatic resolution and once with walk.
INSTANTIATE_TEST_SUITE_P(Resolutions, ContainedFolderTest,
                         ::testing::Values(ContainedFolder::Resolution::automatic,
                                           ContainedFolder::Resolution::walk));

TEST(ContainedFolderNames, DotDotInsideTheNameFollowsWindowsRules) {
    // Names map to slash-separated relative paths: "." and empty components vanish, ".." removes
    // the previous component without checking it exists, "a\.." becomes the root itself, and
    // drives, absolute paths, server shares and any ".." past the root give nullopt.
    const std::pair<const char*, const char*> kept[] = {
        {"a\\..\\b", "b"},
        {"a/b/../../c", "c"},
        {".\\a\\.\\b", "a/b"},
        {"a\\\\b\\", "a/b"},
        {"a..b\\...", "a..b/..."},
        {"a\\..", ""},
        {"x:\\..\\y", nullptr},
        {"..", nullptr},
        {"a\\..\\..\\b", nullptr},
        {"/a", nullptr},
        {"\\\\server\\share", nullptr},
    };
    for (const auto& [name, path] : kept) {
        const auto normalised = ContainedFolder::normalise(name);
        if (path)
            EXPECT_EQ(normalised, std::optional<std::string>(path)) << name;
        else
            EXPECT_EQ(normalised, std::nullopt) << name;
    }
}

TEST(ContainedFolderRoot, AnEmptyRootFollowsTheWorkingDirectory) {
    DemoTree tree;
    // A default-constructed folder has no fixed root and resolves names against the working
    // directory at each call.
    ContainedFolder folder;
    std::vector<uint8_t> bytes;
    {
        WorkingDirectory in(tree.demo());
        ASSERT_EQ(folder.read("a.txt", bytes, 100), Access::ok);
        EXPECT_EQ(folder.read("..\\outside\\secret.txt", bytes, 100, [](const std::string&) {}),
                  Access::escapes);
    }
    // After moving into sub, the same folder reads b.txt there, so the root was not fixed when the
    // first read ran.
    WorkingDirectory in(tree.demo() / "sub");
    EXPECT_EQ(folder.read("b.txt", bytes, 100), Access::ok);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "beta");
}

} // namespace
