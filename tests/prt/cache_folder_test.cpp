// The capped cache folders: least recently used files go first, a run stores at most its
// quota, and players sharing a folder never trip over each other's removals.

#include "platform/d3dx/cache_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

using namespace tavik::d3dx;
namespace fs = std::filesystem;

namespace {

class CacheFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tavik-cache-XXXXXX").string();
        root = mkdtemp(pattern.data());
        folder = root / "tavik" / "prt";
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    CacheFolder::Log sink() {
        return [this](const std::string& line) { said.push_back(line); };
    }
    std::set<std::string> names() const {
        std::set<std::string> out;
        std::error_code error;
        for (const auto& e : fs::directory_iterator(folder, error))
            out.insert(e.path().filename().string());
        return out;
    }
    // Used `age` hours ago, so the order does not rest on the clock's resolution.
    void age(const std::string& name, int hours) {
        fs::last_write_time(folder / name,
                            fs::file_time_type::clock::now() - std::chrono::hours(hours));
    }

    fs::path root, folder;
    std::vector<std::string> said;
};

TEST_F(CacheFolderTest, TheLeastRecentlyUsedFilesGoFirstOnceTheCapIsPassed) {
    CacheFolder cache(folder, "test", {1000, 1u << 20}, sink());
    for (const char* name : {"a", "b", "c"})
        ASSERT_TRUE(cache.write(name, std::string(300, *name)));
    age("a", 3);
    age("b", 2);
    age("c", 1);
    // Reading marks a file as used: b is now the oldest.
    EXPECT_EQ(cache.read("a"), std::string(300, 'a'));
    ASSERT_TRUE(cache.write("d", std::string(300, 'd')));
    EXPECT_EQ(names(), (std::set<std::string>{"a", "c", "d"}));
    EXPECT_LE(cache.folderBytes(), 1000u);
    EXPECT_FALSE(cache.read("b"));
    // Written over the cap in one go: never stored.
    EXPECT_FALSE(cache.write("huge", std::string(1001, 'h')));
    EXPECT_FALSE(names().count("huge"));
    EXPECT_TRUE(said.empty());
}

TEST_F(CacheFolderTest, ARunStoresUpToItsQuotaAndSaysSoOnce) {
    CacheFolder cache(folder, "radiance-transfer", {1u << 20, 500}, sink());
    EXPECT_TRUE(cache.write("one", std::string(300, '1')));
    EXPECT_FALSE(cache.write("two", std::string(300, '2')));
    EXPECT_TRUE(cache.write("three", std::string(200, '3')));
    EXPECT_FALSE(cache.write("four", std::string(1, '4')));
    EXPECT_EQ(names(), (std::set<std::string>{"one", "three"}));
    EXPECT_EQ(cache.storedThisRun(), 500u);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0], "the radiance-transfer cache stores nothing more in this run: its quota of "
                       "1 KB a run is reached (--cache-size)");
    // The next run has a quota of its own; reads never count.
    CacheFolder next(folder, "radiance-transfer", {1u << 20, 500}, sink());
    EXPECT_EQ(next.read("one"), std::string(300, '1'));
    EXPECT_TRUE(next.write("two", std::string(300, '2')));
}

TEST_F(CacheFolderTest, PlayersSharingTheFolderStayUnderTheCapWhateverVanishes) {
    CacheFolder first(folder, "test", {2000, 1u << 20}, sink());
    CacheFolder second(folder, "test", {2000, 1u << 20}, sink());
    for (int i = 0; i < 40; ++i) {
        CacheFolder& writer = i % 2 ? first : second;
        ASSERT_TRUE(writer.write("entry" + std::to_string(i), std::string(150 + i, 'x'))) << i;
        EXPECT_LE(writer.folderBytes(), 2000u) << i;
        if (i % 7 == 3) // another player's eviction, or the user, removed everything
            fs::remove_all(folder);
    }
    // Files that are not regular are neither counted nor removed; no private file stays behind.
    fs::create_directories(folder / "sub");
    fs::create_symlink(root / "elsewhere", folder / "link");
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(first.write("late" + std::to_string(i), std::string(400, 'y')));
    EXPECT_LE(first.folderBytes(), 2000u);
    EXPECT_TRUE(fs::is_directory(folder / "sub"));
    EXPECT_TRUE(fs::is_symlink(folder / "link"));
    for (const std::string& name : names())
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    EXPECT_TRUE(said.empty());
}

TEST_F(CacheFolderTest, AFileOverTheCapIsNotReadAndTheSizeOptionSetsNewFolders) {
    fs::create_directories(folder);
    std::ofstream(folder / "planted") << std::string(5000, 'p');
    CacheFolder cache(folder, "test", {4096, 1024}, sink());
    EXPECT_FALSE(cache.read("planted"));
    EXPECT_FALSE(cache.read("absent"));

    const CacheLimits before = defaultCacheLimits();
    EXPECT_EQ(before.capBytes, kDefaultCacheSizeMiB << 20);
    setCacheSizeMiB(8);
    EXPECT_EQ(defaultCacheLimits().capBytes, 8u << 20);
    EXPECT_EQ(defaultCacheLimits().runQuotaBytes, 2u << 20);
    setCacheSizeMiB(0); // nothing stored at all
    CacheFolder none(folder / "none", "test", defaultCacheLimits(), sink());
    EXPECT_FALSE(none.write("x", "y"));
    setCacheSizeMiB(kDefaultCacheSizeMiB);
}

} // namespace
