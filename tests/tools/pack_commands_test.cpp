/*
 * Tests the pack tool's commands against real files in a scratch ScopedWorkDir, using paths
 * relative to it. The checks cover how archive names map to extraction paths, pack-list-extract
 * round trips for every store and gzip setting, and extensions kept uncompressed. They also cover
 * refusing entries that would land outside the target, skipping editor and version-control
 * leftovers with warnings for missing start files, and error codes for bad inputs. servedText
 * checks packed bytes through the player's own ZebDatabasePackedFile rather than the tool.
 */
#include "storage/archive_reader.h"
#include "storage/archive_writer.h"
#include "storage/zeb_database_packed_file.h"
#include "tools/pack_commands.h"

#include "../storage/temp_dir.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// A file that cannot be opened reads back as an empty string.
std::string readAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An entry as the player's own source serves it; empty when it does not.
std::string servedText(const std::string& archive, const std::string& name) {
    ZebDatabasePackedFile source;
    TextHandle text;
    ZebDataHandler_Text handler;
    std::string error;
    // Probing must succeed before loading. Any failing step or a null text yields an empty string,
    // so an empty result cannot tell a missing entry from an empty one.
    if (!source.probeArchive(archive) || !source.loadResource(name, handler, text, 0, error) ||
        !text.get())
        return {};
    return text.get();
}

TEST(SafeRelativePath, KeepsEntriesInsideTheTarget) {
    struct Case {
        const char* name;
        const char* path;
    };
    // Backslashes become slashes and "." segments vanish. A name that climbs above the target with
    // "..", starts at a root or drive, is empty, or is only separators maps to "", meaning it is
    // refused.
    const Case cases[] = {
        {"a.txt", "a.txt"},  {"dir\\b.x", "dir/b.x"},   {"dir/.\\c", "dir/c"},
        {"..\\evil", ""},    {"dir\\..\\..\\evil", ""}, {"\\etc\\passwd", ""},
        {"/etc/passwd", ""}, {"C:\\windows\\x", ""},    {"", ""},
        {"\\\\", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pack::safeRelativePath(c.name), c.path) << c.name;
}

TEST(PackTool, PackListExtractRoundTrip) {
    ScopedWorkDir dir;
    std::string text;
    // The text repeats every five lines, so compression has something to shrink.
    for (int i = 0; i < 200; ++i)
        text += "scene " + std::to_string(i % 5) + "\n";
    dir.write("src/main.demo", text);
    // The length is given explicitly so that the 0xFF bytes and exact size survive as binary
    // content.
    dir.write("src/tex/wood.jpg", std::string("\xFF\xD8\xFF", 3));
    dir.write("src/empty.txt", "");
    for (bool gzip : {false, true}) {
        for (bool store : {false, true}) {
            std::ostringstream out, err;
            // The two loop variables fill the first two option fields, so all four store/gzip
            // combinations are packed.
            ASSERT_EQ(pack::packFolder("src", "demo.dat", {store, gzip, false, {}}, out, err), 0)
                << err.str();
            std::ostringstream listing;
            ASSERT_EQ(pack::listArchive("demo.dat", listing, err), 0) << err.str();
            // Listings name entries with backslashes even though the source folder uses slashes.
            EXPECT_NE(listing.str().find("tex\\wood.jpg"), std::string::npos);
            // This is a loose check: any "yes" in the listing counts as a compressed entry, which
            // is expected only when store is off.
            const bool compressedShown = listing.str().find("main.demo") != std::string::npos &&
                                         listing.str().find("yes") != std::string::npos;
            EXPECT_EQ(compressedShown, !store) << listing.str();
            // The player's own source serves the same bytes.
            EXPECT_EQ(servedText("demo.dat", "main.demo"), text);
            // Each pass extracts into a fresh folder, so files from an earlier pass cannot satisfy
            // the checks.
            std::filesystem::remove_all("out");
            ASSERT_EQ(pack::extractArchive("demo.dat", "out", out, err), 0) << err.str();
            EXPECT_EQ(readAll("out/main.demo"), text);
            EXPECT_EQ(readAll("out/tex/wood.jpg"), std::string("\xFF\xD8\xFF", 3));
            EXPECT_TRUE(std::filesystem::exists("out/empty.txt"));
        }
    }
}

// Entries named by --store-ext stay plain (and load as they are); the rest are compressed.
TEST(PackTool, StoredExtensionsStayPlain) {
    ScopedWorkDir dir;
    const std::string repetitive(4096, 'a');
    // Only rec.baked and tex\REC2.BAKED must stay plain. This shows the match ignores case and
    // needs the whole extension: "baked2" and a name with no extension are compressed.
    for (const char* name : {"main.demo", "rec.baked", "tex\\REC2.BAKED", "rec.baked2", "baked"})
        dir.write(std::string("src/") + name, repetitive);
    pack::PackOptions options;
    options.storedExtensions = {"baked"};
    std::ostringstream out, err;
    ASSERT_EQ(pack::packFolder("src", "demo.dat", options, out, err), 0) << err.str();
    std::ostringstream listing;
    ASSERT_EQ(pack::listArchive("demo.dat", listing, err), 0) << err.str();
    const std::string text = listing.str();
    auto compressed = [&](const std::string& entry) {
        // The trailing space keeps "rec.baked" from matching the "rec.baked2" line.
        const size_t at = text.find(entry + " ");
        EXPECT_NE(at, std::string::npos) << entry << " in\n" << text;
        const size_t end = text.find('\n', at);
        // Only the entry's own line is searched for "yes".
        return text.substr(at, end - at).find("yes") != std::string::npos;
    };
    EXPECT_TRUE(compressed("main.demo"));
    EXPECT_FALSE(compressed("rec.baked"));
    EXPECT_FALSE(compressed("tex\\REC2.BAKED"));
    EXPECT_TRUE(compressed("rec.baked2"));
    EXPECT_TRUE(compressed("baked"));
    EXPECT_EQ(servedText("demo.dat", "rec.baked"), repetitive);
}

TEST(PackTool, ExtractRefusesEntriesThatLeaveTheTarget) {
    ScopedWorkDir dir;
    std::vector<uint8_t> stream;
    std::vector<archive::WrittenEntry> written;
    std::string error;
    // The archive is built directly so it can hold names packFolder would never write.
    // "link\\through.txt" is harmless by name but reaches through the symlink made below.
    ASSERT_TRUE(archive::buildArchive({{"..\\escape.txt", {'x'}},
                                       {"\\tmp\\abs.txt", {'y'}},
                                       {"ok\\fine.txt", {'z'}},
                                       {"link\\through.txt", {'w'}}},
                                      {false, false}, stream, written, error));
    ASSERT_TRUE(archive::writeArchiveFile("evil.dat", stream, false, error));
    std::filesystem::create_directories("target");
    std::filesystem::create_directories("elsewhere");
    // target/link points outside the target, so writing through it must be refused too.
    std::filesystem::create_directory_symlink(dir.path() / "elsewhere", "target/link");
    std::ostringstream out, err;
    // Extraction returns 1 when any entry is refused, yet still writes the acceptable ones.
    EXPECT_EQ(pack::extractArchive("evil.dat", "target", out, err), 1);
    EXPECT_EQ(readAll("target/ok/fine.txt"), "z");
    EXPECT_FALSE(std::filesystem::exists("escape.txt"));
    EXPECT_FALSE(std::filesystem::exists("elsewhere/through.txt"));
    EXPECT_NE(err.str().find("refusing entry ..\\escape.txt"), std::string::npos);
}

TEST(PackTool, SkipsLeftoversUnlessAllAndWarnsAboutWhatThePlayerNeeds) {
    ScopedWorkDir dir;
    // Five of these eleven are leftovers: sub/.hidden, .git/config, notes.txt~ and the two .swp
    // files. That leaves 6 entries without all and 11 with it.
    for (const char* name :
         {"main.demo", "splash.jpg", "loader.jpg", "loader_bar.jpg", "keep.txt", "sub/ok.fx",
          "sub/.hidden", ".git/config", "notes.txt~", ".main.demo.swp", "sub/scene.as.swp"})
        dir.write(std::string("src/") + name, "x");
    const char* leftovers[] = {"hidden", ".git", "notes.txt~", ".swp"};
    for (bool all : {false, true}) {
        std::ostringstream out, err, listing;
        ASSERT_EQ(pack::packFolder("src", "demo.dat", {false, false, all, {}}, out, err), 0);
        // main.demo and all three start pictures are present, so neither mode warns.
        EXPECT_EQ(err.str(), "") << "a complete folder warns about nothing";
        ASSERT_EQ(pack::listArchive("demo.dat", listing, err), 0);
        EXPECT_NE(listing.str().find("sub\\ok.fx"), std::string::npos);
        for (const char* leftover : leftovers)
            EXPECT_EQ(listing.str().find(leftover) != std::string::npos, all) << leftover;
        EXPECT_NE(listing.str().find(all ? "11 entries" : "6 entries"), std::string::npos);
    }

    // A folder missing what the player opens first, and an output name it would not open.
    dir.write("bare/main.demo.txt", "x");
    dir.write("bare/deeper/main.demo", "x");
    std::ostringstream out, err;
    ASSERT_EQ(pack::packFolder("bare", "demo.zip", {}, out, err), 0);
    for (const char* missing : {"no main.demo", "no splash.jpg", "no loader.jpg",
                                "no loader_bar.jpg", "demo.zip has no .dat"})
        EXPECT_NE(err.str().find(missing), std::string::npos) << missing << "\n" << err.str();
    // Packing still returns 0 and writes demo.zip despite the warnings.
    EXPECT_TRUE(std::filesystem::exists("demo.zip")) << "warnings do not stop packing";
}

TEST(PackTool, BadInputsGiveMessagesNotCrashes) {
    ScopedWorkDir dir;
    dir.write("notes.txt", "plain text");
    std::ostringstream out, err;
    // A missing folder, a missing archive and a file that is not an archive each return 1. The
    // "wrong magic" message is searched for in err, which collects text from all three calls.
    EXPECT_EQ(pack::packFolder("nowhere", "x.dat", {}, out, err), 1);
    EXPECT_EQ(pack::listArchive("missing.dat", out, err), 1);
    EXPECT_EQ(pack::listArchive("notes.txt", out, err), 1);
    EXPECT_NE(err.str().find("wrong magic"), std::string::npos);
}

} // namespace
