/*
 * Checks that the filesystem source hands the same payload to every shared load of a file, reading
 * the file once and keeping a clone in a record under the resolved key. Private loads get their
 * own payloads under numbered keys. Names resolve against the base directory into backslash keys,
 * and a failed load leaves the handle and the record table unchanged. Each fixture test gets a new
 * source and a fresh scratch working directory with a few small files. A counting handler wraps
 * the text handler so a test can see how often bytes reach a handler, and can make the handler
 * fail.
 */
#include "storage/named_cache.h"
#include "storage/zeb_database_filesystem.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

namespace {

// Counts calls and can be told to fail.
class CountingTextHandler final : public ZebDataHandler {
public:
    // The call is counted before the failure check, so a refused load still counts as one call;
    // the failure test relies on this to expect exactly 1.
    bool load(const uint8_t* bytes, int32_t size, void*& payload, std::string& error) override {
        ++calls;
        if (fail) {
            error = "handler refused";
            return false;
        }
        return ZebDataHandler_Text().load(bytes, size, payload, error);
    }
    int calls = 0;
    bool fail = false;
};

// Sets the process-wide base directory and sets it back to the empty string on exit, so a failed
// expectation inside the scope cannot carry its base into later cases.
struct BaseDirectoryScope {
    explicit BaseDirectoryScope(const std::string& dir) { setBaseDirectory(dir); }
    ~BaseDirectoryScope() { setBaseDirectory(""); }
};

class FilesystemSource : public ::testing::Test {
protected:
    // The scratch directory is also the working directory, so the bare names the tests load find
    // these files. empty.txt exists but has zero bytes.
    void SetUp() override {
        dir.write("a.txt", "alpha");
        dir.write("tex/wood.jpg", "wood");
        dir.write("intro/wood.jpg", "intro wood");
        dir.write("common/wood.jpg", "common wood");
        dir.write("empty.txt", "");
    }
    ScopedWorkDir dir;
    ZebDatabaseFilesystem source;
};

TEST_F(FilesystemSource, SharedLoadsShareOnePayloadWithTheCachedClone) {
    CountingTextHandler handler;
    TextHandle first, second;
    std::string error;
    ASSERT_TRUE(source.loadResource("a.txt", handler, first, 0, error));
    ASSERT_TRUE(source.loadResource("a.txt", handler, second, 0, error));
    // One handler call for two loads means the second load was served from the cached record.
    EXPECT_EQ(handler.calls, 1);
    EXPECT_EQ(first.get(), second.get());
    EXPECT_STREQ(first.get(), "alpha");
    // Three holders: the two handles plus the clone kept in the shared record.
    EXPECT_EQ(first.useCount(), 3);
    // 5 is the length of "alpha".
    EXPECT_EQ(source.records().at("a.txt").byteSize, 5);
    EXPECT_TRUE(error.empty());
}

TEST_F(FilesystemSource, PrivateLoadsGetNumberedRecordsUnlessTheNameIsShared) {
    CountingTextHandler handler;
    TextHandle p1, p2, shared, privateOfShared;
    std::string error;
    ASSERT_TRUE(source.loadResource("a.txt", handler, p1, kLoadPrivate, error));
    ASSERT_TRUE(source.loadResource("a.txt", handler, p2, kLoadPrivate, error));
    EXPECT_NE(p1.get(), p2.get());
    // A count of 1 shows that no cached clone holds a private payload.
    EXPECT_EQ(p1.useCount(), 1);
    // The counter is process-wide for the source kind, so only the step between them is fixed.
    std::vector<int> numbers;
    for (const auto& [key, record] : source.records()) {
        EXPECT_EQ(key.rfind("a.txt_", 0), 0u) << key;
        EXPECT_EQ(record.cachedHandle, nullptr);
        // substr(6) skips the six characters of "a.txt_" and leaves only the number.
        numbers.push_back(std::stoi(key.substr(6)));
    }
    ASSERT_EQ(numbers.size(), 2u);
    EXPECT_EQ(numbers[1] - numbers[0], 1);

    // When a shared record already exists, a private request returns the shared payload and adds
    // no record. That leaves 3 records: two numbered ones and the one shared.
    ASSERT_TRUE(source.loadResource("tex\\wood.jpg", handler, shared, 0, error));
    ASSERT_TRUE(
        source.loadResource("tex\\wood.jpg", handler, privateOfShared, kLoadPrivate, error));
    EXPECT_EQ(shared.get(), privateOfShared.get());
    EXPECT_EQ(source.records().size(), 3u);

    // A private payload goes with its last handle; its record stays behind with count 0.
    const std::string firstKey = "a.txt_" + std::to_string(numbers[0]);
    p1 = TextHandle();
    EXPECT_EQ(source.records().at(firstKey).useCount, 0);
}

TEST_F(FilesystemSource, NameResolutionWithBaseDirectory) {
    struct Case {
        std::string base, name, key;
    };
    // The working directory is written with backslashes so that absolute names under it can be
    // built in the same form as keys.
    const std::string cwd = toBackslashes(dir.path().string());
    // Example: with base "intro\\", "..\\common\\wood.jpg" joins to intro\..\common\wood.jpg, and
    // the ".." removes intro, giving common\wood.jpg. A name that already begins with the base is
    // not prefixed again. An absolute name under the working directory loses that prefix before
    // the base is applied. "." segments and doubled separators collapse, and a leading double
    // backslash becomes one.
    const Case cases[] = {
        {"", "tex\\wood.jpg", "tex\\wood.jpg"},
        {"", "tex/wood.jpg", "tex\\wood.jpg"},
        {"intro\\", "wood.jpg", "intro\\wood.jpg"},
        {"intro\\", "intro\\wood.jpg", "intro\\wood.jpg"},
        {"intro\\", "..\\common\\wood.jpg", "common\\wood.jpg"},
        {"", cwd + "\\tex\\wood.jpg", "tex\\wood.jpg"},
        {"intro\\", cwd + "\\wood.jpg", "intro\\wood.jpg"},
        {"", "./tex//./wood.jpg", "tex\\wood.jpg"},
        {"intro\\", ".\\.\\wood.jpg", "intro\\wood.jpg"},
        {"", "\\\\abs\\.\\wood.jpg", "\\abs\\wood.jpg"},
    };
    for (const Case& c : cases) {
        // A new scope per case, so each resolveName sees only that case's base.
        BaseDirectoryScope scope(c.base);
        EXPECT_EQ(ZebDatabaseFilesystem::resolveName(c.name), c.key) << c.base << c.name;
    }
    BaseDirectoryScope scope("intro\\");
    CountingTextHandler handler;
    TextHandle fromCommon, fromIntro;
    std::string error;
    // The load uses the resolved key, so it reads the file in common and not the one in intro.
    ASSERT_TRUE(source.loadResource("..\\common\\wood.jpg", handler, fromCommon, 0, error));
    EXPECT_STREQ(fromCommon.get(), "common wood");
    ASSERT_TRUE(source.loadResource("intro\\wood.jpg", handler, fromIntro, 0, error));
    EXPECT_STREQ(fromIntro.get(), "intro wood");
}

// Shared records are kept for the run: spellings of one file must not each keep a payload.
TEST_F(FilesystemSource, SpellingsOfOneFileShareOneRecord) {
    CountingTextHandler handler;
    std::vector<TextHandle> handles(4);
    std::string error;
    const char* names[] = {"a.txt", "./a.txt", ".//./a.txt", "././././a.txt"};
    for (size_t i = 0; i < handles.size(); ++i)
        ASSERT_TRUE(source.loadResource(names[i], handler, handles[i], 0, error)) << names[i];
    // All four spellings resolve to "a.txt" before the lookup, so the file is read once.
    EXPECT_EQ(handler.calls, 1);
    EXPECT_EQ(source.records().size(), 1u);
    EXPECT_EQ(handles[3].get(), handles[0].get());
}

TEST_F(FilesystemSource, FailuresLeaveTheHandleAndTableAlone) {
    CountingTextHandler handler;
    TextHandle handle;
    std::string error;

    // A missing file fails with its name as the message, and so does an empty file. An empty name
    // fails with no message.
    EXPECT_FALSE(source.loadResource("missing.txt", handler, handle, 0, error));
    EXPECT_EQ(error, "missing.txt");

    error.clear();
    EXPECT_FALSE(source.loadResource("empty.txt", handler, handle, 0, error));
    EXPECT_EQ(error, "empty.txt");

    error.clear();
    EXPECT_FALSE(source.loadResource("", handler, handle, 0, error));
    EXPECT_TRUE(error.empty());

    handler.fail = true;
    // The handler's own message comes back. Only this attempt reached the handler, so the call
    // count is 1, the handle stays empty and no record is left.
    EXPECT_FALSE(source.loadResource("a.txt", handler, handle, 0, error));
    EXPECT_EQ(error, "handler refused");
    EXPECT_EQ(handle.get(), nullptr);
    EXPECT_TRUE(source.records().empty());
    EXPECT_EQ(handler.calls, 1);
}

// A demo made on Windows names a file in another letter case: the miss names the file that
// differs only in case, folder by folder, once, and does not read it; links are not followed.
TEST_F(FilesystemSource, AMissingFileNamesTheOneThatDiffersOnlyInCase) {
    dir.write("Textures/Wall.PNG", "wall");
    dir.write("Textures/Stone/Grey.png", "grey");
    dir.write("outside/Secret.txt", "secret");
    // Linked points at a directory outside the tree, and Alias.png points at a.txt. Neither may be
    // followed during the case search.
    std::filesystem::create_symlink(dir.path() / "outside", dir.path() / "Linked");
    std::filesystem::create_symlink(dir.path() / "a.txt", dir.path() / "Textures/Alias.png");
    std::string lines;
    source.setReporter([&lines](const std::string& line) { lines += line; });
    CountingTextHandler handler;
    // The repeated wall name is reported only once. grey is matched across two folders of
    // differing case. roof has no match, and the two linked names lead nowhere, so none of these
    // three adds a line.
    for (const char* name : {"textures\\wall.png", "textures\\wall.png", "TEXTURES/stone/grey.PNG",
                             "textures\\roof.png", "linked\\secret.txt", "textures\\alias.png"}) {
        TextHandle handle;
        std::string error;
        EXPECT_FALSE(source.loadResource(name, handler, handle, 0, error)) << name;
        EXPECT_EQ(handle.get(), nullptr) << name;
    }
    // Zero calls: files that differ only in case are named in the report but never read.
    EXPECT_EQ(handler.calls, 0);
    // Reported names use backslashes even when the request used '/'.
    EXPECT_EQ(lines, "\"textures\\wall.png\" not found (there is \"Textures\\Wall.PNG\", which "
                     "differs only in letter case)\n"
                     "\"TEXTURES\\stone\\grey.PNG\" not found (there is "
                     "\"Textures\\Stone\\Grey.png\", which differs only in letter case)\n");
}

TEST_F(FilesystemSource, AKeyCachedAsAnotherTypeIsLoadedPrivatelyForThatType) {
    CountingTextHandler text;
    ZebDataHandler_Raw raw;
    TextHandle asText;
    ByteBufferHandle asBytes, again;
    std::string error;
    ASSERT_TRUE(source.loadResource("a.txt", text, asText, 0, error));
    // The key is cached as text, so a raw request gets a private buffer that is read afresh.
    ASSERT_TRUE(source.loadResource("a.txt", raw, asBytes, 0, error));
    ASSERT_TRUE(source.loadResource("a.txt", raw, again, 0, error));
    ASSERT_NE(asBytes.get(), nullptr);
    // The raw buffer is not terminated, so only its 5 bytes are compared.
    EXPECT_EQ(std::string(asBytes.get(), 5), "alpha");
    EXPECT_FALSE(asBytes.sharesWith(again)); // private: each request reads afresh
    EXPECT_EQ(asText.useCount(), 2);         // the shared record is untouched
    EXPECT_EQ(std::string(asText.get()), "alpha");
}

TEST_F(FilesystemSource, SizeAndLoadedQueriesDoNotResolve) {
    BaseDirectoryScope scope("intro\\");
    // getDataSize takes the name as given: "a.txt" is found without the intro prefix, and a
    // missing file gives 0.
    EXPECT_EQ(source.getDataSize("a.txt"), 5); // the base directory is not applied
    EXPECT_EQ(source.getDataSize("nothing"), 0);
    CountingTextHandler handler;
    TextHandle handle;
    std::string error;
    ASSERT_TRUE(source.loadResource("wood.jpg", handler, handle, 0, error));
    // isLoaded checks only the exact key, so it answers for the resolved name but not for the bare
    // one.
    EXPECT_TRUE(source.isLoaded("intro\\wood.jpg"));
    EXPECT_FALSE(source.isLoaded("wood.jpg"));
}

TEST(NamedCacheTest, StoredEntriesHoldAReference) {
    int32_t cell = 0;
    ZebSmartPointer<int, DeleteDestruct<int>> handle;
    handle.bind(new int(5), &cell, true);
    NamedCache<ZebSmartPointer<int, DeleteDestruct<int>>> cache;
    cache.store("five", handle);
    // bind set the cell to 1, and storing in the cache added the second reference.
    EXPECT_EQ(cell, 2);
    handle.reset();
    EXPECT_EQ(cell, 1);
    EXPECT_EQ(*cache.fetch("five").get(), 5);
    // An unknown name gives an empty handle.
    EXPECT_TRUE(cache.fetch("six").empty());
}

} // namespace
