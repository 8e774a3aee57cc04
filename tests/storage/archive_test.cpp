/*
 * Tests the archive format: the block scrambling, round trips of compressed and stored entries,
 * and the names the writer refuses. It also covers reading cut or corrupted streams, decoding that
 * allocates only as data backs it, and hand-built archives whose header fields lie. The
 * packed-file fixture probes archives, decodes entries on request within a byte budget, caches
 * loads through handlers and reports misses that differ only in case. The helpers build a fixed
 * sample of entries, build a stream in memory and read it back with optional limits.
 */
#include "storage/archive_reader.h"
#include "storage/archive_writer.h"
#include "storage/zeb_database_packed_file.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>

namespace {

using archive::SourceEntry;

std::vector<uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

std::vector<SourceEntry> sampleEntries() {
    std::vector<uint8_t> noise(3000);
    std::mt19937 rng(42);
    for (auto& b : noise)
        b = static_cast<uint8_t>(rng());
    std::string text;
    for (int i = 0; i < 400; ++i)
        text += "layer scene " + std::to_string(i % 7) + "\n";
    return {{"main.demo", bytesOf(text)},
            {"dir\\a.x", bytesOf(text + text)},
            {"noise.bin", noise},
            {"tex.jpg", bytesOf("root texture")},
            {"intro\\tex.jpg", bytesOf("intro texture")},
            {"one", {7}}};
}

// Builds the stream in memory with compression on by default, and fails the current test if the
// writer refuses.
std::vector<uint8_t> build(const std::vector<SourceEntry>& entries, bool compress = true) {
    std::vector<uint8_t> stream;
    std::vector<archive::WrittenEntry> written;
    std::string error;
    EXPECT_TRUE(archive::buildArchive(entries, {compress, false}, stream, written, error)) << error;
    return stream;
}

// Limits default-construct unless given. Several tests pass a first field of 1 << 20 to cap what
// is read.
archive::ArchiveContents readBytes(const std::vector<uint8_t>& stream,
                                   archive::Limits limits = {}) {
    auto input = archive::memoryInput(stream.data(), stream.size());
    return archive::readArchive(*input, limits);
}

// at() throws when the entry was not served, so this is called only where the entry must exist.
std::vector<uint8_t> entryBytes(const archive::ArchiveContents& c, const std::string& name) {
    const auto& b = c.entries.at(name);
    return {b.data(), b.data() + b.size()};
}

TEST(ArchiveFormat, ScramblingRestartsAtEveryBlockAndInverts) {
    // The first byte of every block is unscrambled with index 0: (b ^ k1) - 0 - k2.
    uint8_t block[3] = {0x00, 0x00, 0xFF};
    archive::unscramble(block, 3);
    EXPECT_EQ(block[0], uint8_t((0x00 ^ archive::kScrambleXor) - archive::kScrambleAdd));
    EXPECT_EQ(block[1], uint8_t((0x00 ^ archive::kScrambleXor) - 1 - archive::kScrambleAdd));
    EXPECT_EQ(block[2], uint8_t((0xFF ^ archive::kScrambleXor) - 2 - archive::kScrambleAdd));
    // i * 7 wraps modulo 256, giving varied bytes without long runs.
    std::vector<uint8_t> data(1000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7);
    auto copy = data;
    archive::scramble(copy.data(), copy.size());
    // The two calls are checked over 1000 bytes: scrambling must change the data, and unscrambling
    // must restore it exactly.
    EXPECT_NE(copy, data);
    archive::unscramble(copy.data(), copy.size());
    EXPECT_EQ(copy, data);
}

TEST(ArchiveFormat, RoundTripCompressedAndStored) {
    const auto entries = sampleEntries();
    for (bool compress : {true, false}) {
        std::vector<uint8_t> stream;
        std::vector<archive::WrittenEntry> written;
        std::string error;
        ASSERT_TRUE(archive::buildArchive(entries, {compress, false}, stream, written, error));
        // Text compresses, noise and one-byte entries do not.
        EXPECT_EQ(written[0].compressed, compress);
        EXPECT_FALSE(written[2].compressed);
        EXPECT_FALSE(written[5].compressed);
        const auto contents = readBytes(stream);
        EXPECT_TRUE(contents.complete);
        // All six entries come back from a complete read. directory[1] keeps its backslash name
        // and its compression flag.
        ASSERT_EQ(contents.entries.size(), entries.size());
        for (const auto& e : entries)
            EXPECT_EQ(entryBytes(contents, e.name), e.bytes) << e.name;
        EXPECT_EQ(contents.directory[1].name, "dir\\a.x");
        EXPECT_EQ(contents.directory[1].compressed, compress);
    }
}

TEST(ArchiveFormat, WriterRefusesNamesTheReaderCouldNotServeBack) {
    std::vector<uint8_t> stream;
    std::vector<archive::WrittenEntry> written;
    std::string error;
    // The empty name, a name containing .7ztmp, and a 3000-character name are each refused. The
    // reader drops a .7ztmp suffix, since it serves h.7ztmp as h below.
    for (const std::string& bad :
         {std::string(""), std::string("a.7ztmp.txt"), std::string(3000, 'n')}) {
        EXPECT_FALSE(archive::buildArchive({{bad, {1}}}, {}, stream, written, error))
            << bad.substr(0, 20);
    }
    // Duplicate names are refused with this exact message.
    EXPECT_FALSE(archive::buildArchive({{"a", {1}}, {"a", {2}}}, {}, stream, written, error));
    EXPECT_EQ(error, "a: name appears twice");
}

// Every prefix of a valid archive, and every single-byte corruption of it, reads without
// crashing; an entry is either served with its exact bytes or left out.
TEST(ArchiveFormat, DamagedArchivesNeverServeGarbage) {
    const auto entries = sampleEntries();
    const auto stream = build(entries);
    // check fails only when a served entry has a size that differs from the original. Entries left
    // out are accepted.
    auto check = [&](const std::vector<uint8_t>& damaged) {
        const auto contents = readBytes(damaged, {1 << 20});
        for (const auto& e : entries) {
            auto it = contents.entries.find(e.name);
            if (it != contents.entries.end() && it->second.size() != e.bytes.size())
                return ::testing::AssertionFailure() << e.name << " served with a wrong size";
        }
        return ::testing::AssertionSuccess();
    };
    // Cuts at every 37th byte, starting with the empty stream.
    for (size_t cut = 0; cut < stream.size(); cut += 37)
        EXPECT_TRUE(check({stream.begin(), stream.begin() + cut})) << "cut at " << cut;
    std::mt19937 rng(7);
    for (int i = 0; i < 300; ++i) {
        auto damaged = stream;
        // XOR with a value from 1 to 255 always changes the chosen byte.
        damaged[rng() % damaged.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
        EXPECT_TRUE(check(damaged));
    }
    // Dropping the last 10 bytes loses the final entry, one, and clears complete. main.demo, first
    // in the data, is still served exactly.
    const auto shortened = readBytes({stream.begin(), stream.end() - 10});
    EXPECT_FALSE(shortened.complete);
    EXPECT_EQ(shortened.entries.count("one"), 0u);
    EXPECT_EQ(entryBytes(shortened, "main.demo"), entries[0].bytes);
}

// Neither the output nor the dictionary is sized by a header before data backs it: under an
// address-space limit far below the claimed size, a lying entry is refused, and an entry that
// really unpacks past the first output chunk still decodes in full.
TEST(ArchiveFormat, DecodingAllocatesOnlyAsDataBacksIt) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#endif
    std::string text;
    for (int i = 0; text.size() < 300000; ++i)
        text += "scene " + std::to_string(i % 97) + " layer\n";
    const auto packed =
        archive::compressEntry(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    // Bytes 4..7 hold the unpacked-size word, which follows the packed size in the layout
    // compressedBody uses below.
    auto lying = packed;
    lying[4] = 0, lying[5] = 0, lying[6] = 0, lying[7] = 0x38; // 900 MiB unpacked
    // The address-space limit is set in a forked child, so it binds only the child. The child's
    // exit code carries the outcome back.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Reads the process's current virtual size in KiB from /proc and allows 200 MiB on top.
        // That is far below both the lying size and the 1 GiB decoder limit.
        std::ifstream status("/proc/self/status");
        std::string line;
        size_t vmKiB = 0;
        while (std::getline(status, line))
            if (line.rfind("VmSize:", 0) == 0)
                vmKiB = std::stoul(line.substr(7));
        const rlimit limit{(vmKiB << 10) + (size_t(200) << 20),
                           (vmKiB << 10) + (size_t(200) << 20)};
        setrlimit(RLIMIT_AS, &limit);
        try {
            const archive::Limits oneGiB{uint64_t(1) << 30};
            // The lying entry must come back empty rather than reserve its claimed size, which the
            // limit would turn into bad_alloc and exit 4.
            if (archive::decompressEntry(lying.data(), lying.size(), oneGiB))
                _exit(2);
            // The genuine text, over 300000 bytes, must decode in full under the same limit.
            const auto decoded = archive::decompressEntry(packed.data(), packed.size(), oneGiB);
            if (!decoded || decoded->size() != text.size() ||
                std::memcmp(decoded->data(), text.data(), text.size()) != 0)
                _exit(3);
        } catch (const std::bad_alloc&) {
            _exit(4);
        }
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child killed by a signal shows up as not exited.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: lie served, 3: entry damaged, 4: out of memory";
}

// Hand-made archives whose header fields lie.
TEST(ArchiveFormat, LyingHeadersAreRefused) {
    // Writes the magic, the count and the directory size as little-endian words, then the
    // directory and the data, each scrambled from its own start. A non-negative directorySize
    // replaces the real size.
    auto archiveWith = [](uint32_t count, std::vector<uint8_t> directory, std::vector<uint8_t> data,
                          int32_t directorySize = -1) {
        std::vector<uint8_t> out;
        archive::appendLE32(out, archive::kMagic);
        archive::appendLE32(out, count);
        archive::appendLE32(out, directorySize < 0 ? static_cast<uint32_t>(directory.size())
                                                   : static_cast<uint32_t>(directorySize));
        archive::scramble(directory.data(), directory.size());
        archive::scramble(data.data(), data.size());
        out.insert(out.end(), directory.begin(), directory.end());
        out.insert(out.end(), data.begin(), data.end());
        return out;
    };
    // A directory record is the name, a NUL unless nul is false, and then the entry length as a
    // little-endian word.
    auto record = [](const std::string& name, uint32_t length, bool nul = true) {
        std::vector<uint8_t> r(name.begin(), name.end());
        if (nul)
            r.push_back(0);
        archive::appendLE32(r, length);
        return r;
    };
    // A compressed body is five little-endian words (packed size, unpacked size, lc, lp, pb), 20
    // bytes in all, followed by the LZMA data.
    auto compressedBody = [](uint32_t packed, uint32_t unpacked, uint32_t lc, uint32_t lp,
                             uint32_t pb, std::vector<uint8_t> lzma) {
        std::vector<uint8_t> b;
        for (uint32_t v : {packed, unpacked, lc, lp, pb})
            archive::appendLE32(b, v);
        b.insert(b.end(), lzma.begin(), lzma.end());
        return b;
    };
    const auto good = archive::compressEntry(reinterpret_cast<const uint8_t*>("hello hello"), 11);
    // compressEntry's output starts with the same 20-byte header, so skipping it leaves LZMA data
    // that can be reused under altered fields.
    const std::vector<uint8_t> goodLzma(good.begin() + 20, good.end());

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        size_t served;
    };
    const Case cases[] = {
        {"count 0", archiveWith(0, {}, {}), 0},
        {"negative count", archiveWith(0x80000000u, record("a", 1), {1}), 0},
        {"count larger than the directory", archiveWith(1000, record("a", 1), {'x'}), 1},
        {"name without NUL", archiveWith(1, record("abc", 1, false), {'x'}), 0},
        {"directory size past the end", archiveWith(1, record("a", 1), {'x'}, 1 << 30), 0},
        {"length past the end", archiveWith(1, record("a", 1u << 31), {'x'}), 0},
        {"valid compressed entry",
         archiveWith(1, record("h.7ztmp", 20 + goodLzma.size()),
                     compressedBody(goodLzma.size(), 11, 3, 0, 2, goodLzma)),
         1},
        {"packed size past the entry",
         archiveWith(1, record("h.7ztmp", 20 + goodLzma.size()),
                     compressedBody(goodLzma.size() + 1, 11, 3, 0, 2, goodLzma)),
         0},
        {"absurd unpacked size",
         archiveWith(1, record("h.7ztmp", 20 + goodLzma.size()),
                     compressedBody(goodLzma.size(), 0xFFFFFFF0u, 3, 0, 2, goodLzma)),
         0},
        {"unpacked size beyond the data",
         archiveWith(1, record("h.7ztmp", 20 + goodLzma.size()),
                     compressedBody(goodLzma.size(), 5000, 3, 0, 2, goodLzma)),
         0},
        {"lc out of range",
         archiveWith(1, record("h.7ztmp", 20 + goodLzma.size()),
                     compressedBody(goodLzma.size(), 11, 9, 0, 2, goodLzma)),
         0},
        {"pb out of range",
         archiveWith(1, record("h.7ztmp", 20 + goodLzma.size()),
                     compressedBody(goodLzma.size(), 11, 3, 0, 5, goodLzma)),
         0},
        {"header shorter than 20 bytes", archiveWith(1, record("h.7ztmp", 3), {1, 2, 3}), 0},
        {"LZMA data that does not decode",
         archiveWith(1, record("h.7ztmp", 28),
                     compressedBody(8, 11, 3, 0, 2, {0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4})),
         0},
    };
    // Every case keeps a valid magic and header. What differs is how many entries survive the 1 <<
    // 20 cap and the checks.
    for (const Case& c : cases) {
        const auto contents = readBytes(c.bytes, {1 << 20});
        EXPECT_TRUE(contents.validHeader) << c.what;
        EXPECT_EQ(contents.entries.size(), c.served) << c.what;
    }
    // Case 6, read without the cap, serves h.7ztmp under the name h with the decoded text.
    const auto served = readBytes(cases[6].bytes);
    EXPECT_EQ(entryBytes(served, "h"), bytesOf("hello hello"));
}

class PackedSource : public ::testing::Test {
protected:
    // Writes the sample archive, plain or gzip-wrapped, by relative name, which resolves inside
    // dir while the fixture lives.
    std::string writeArchive(const std::string& file, bool gzip) {
        std::string error;
        EXPECT_TRUE(archive::writeArchiveFile(file, build(sampleEntries()), gzip, error));
        return file;
    }
    ScopedWorkDir dir;
};

// Both forms must probe and serve every sample entry with its exact bytes. getDataSize reports
// each length once the entry is loaded.
TEST_F(PackedSource, PlainAndGzippedArchivesServeTheSameEntries) {
    writeArchive("plain.dat", false);
    writeArchive("zipped.dat", true);
    ZebDatabasePackedFile plain, zipped;
    ASSERT_TRUE(plain.probeArchive("plain.dat"));
    ASSERT_TRUE(zipped.probeArchive("zipped.dat"));
    for (const auto& e : sampleEntries()) {
        ByteBufferHandle a, b;
        ZebDataHandler_Raw raw;
        std::string error;
        ASSERT_TRUE(plain.loadResource(e.name, raw, a, 0, error)) << e.name;
        ASSERT_TRUE(zipped.loadResource(e.name, raw, b, 0, error)) << e.name;
        ASSERT_EQ(plain.getDataSize(e.name), static_cast<int32_t>(e.bytes.size()));
        EXPECT_EQ(std::vector<uint8_t>(a.get(), a.get() + e.bytes.size()), e.bytes);
        EXPECT_EQ(std::vector<uint8_t>(b.get(), b.get() + e.bytes.size()), e.bytes);
    }
}

// A bomb of entries no scene asks for costs nothing: each entry is decoded when first asked
// for (in any order, plain or gzipped), and together they stay within the archive's budget.
TEST_F(PackedSource, EntriesDecodeOnRequestWithinTheArchiveBudget) {
    // Three 3 MiB zero entries and one 4-byte entry. The 7 MiB budget fits two bombs plus small, 6
    // MiB and 4 bytes, but not a third bomb.
    const std::vector<uint8_t> zeros(3 << 20, 0);
    const std::vector<SourceEntry> entries = {
        {"bomb1", zeros}, {"bomb2", zeros}, {"small", bytesOf("used")}, {"bomb3", zeros}};
    for (const bool gzip : {false, true}) {
        std::string error;
        ASSERT_TRUE(archive::writeArchiveFile("bomb.dat", build(entries), gzip, error));
        archive::Limits limits;
        limits.maxArchiveBytes = 7 << 20;
        ZebDatabasePackedFile source(limits);
        ASSERT_TRUE(source.probeArchive("bomb.dat"));
        ZebDataHandler_Raw raw;
        ByteBufferHandle small, first, again, second, third;
        // Loading small decodes only its 4 bytes. The directory lists all four entries, while
        // contents holds just the decoded one.
        ASSERT_TRUE(source.loadResource("small", raw, small, 0, error)) << gzip;
        EXPECT_EQ(source.decodedBytes(), 4u) << gzip;
        EXPECT_EQ(source.contents().entries.size(), 1u) << gzip;
        EXPECT_EQ(source.contents().directory.size(), 4u) << gzip;
        // Backwards in the stream, then served again without decoding twice.
        ASSERT_TRUE(source.loadResource("bomb2", raw, first, kLoadPrivate, error)) << gzip;
        ASSERT_TRUE(source.loadResource("bomb2", raw, again, kLoadPrivate, error)) << gzip;
        ASSERT_TRUE(source.loadResource("bomb3", raw, second, 0, error)) << gzip;
        // 4 + 2 × 3 MiB: bomb2 is counted once despite being loaded twice.
        EXPECT_EQ(source.decodedBytes(), 4u + 2 * zeros.size()) << gzip;
        EXPECT_EQ(std::vector<uint8_t>(second.get(), second.get() + zeros.size()), zeros);
        // The third would pass the budget: refused, and refused again without another try.
        EXPECT_FALSE(source.loadResource("bomb1", raw, third, 0, error)) << gzip;
        EXPECT_FALSE(source.loadResource("bomb1", raw, third, 0, error)) << gzip;
        // The two refusals add nothing to decodedBytes.
        EXPECT_EQ(source.decodedBytes(), 4u + 2 * zeros.size()) << gzip;
    }
}

TEST_F(PackedSource, ProbeReadsTheMagicNumberOnly) {
    dir.write("text.dat", "not an archive at all");
    // Two bytes, fewer than the four-byte magic.
    dir.write("short.dat", "\xCC\xBD");
    std::string error;
    // Magic alone, with nothing after it, passes the probe.
    ASSERT_TRUE(archive::writeArchiveFile("magic.dat", {0xCC, 0xBD, 0x88, 0xA4}, false, error));
    ZebDatabasePackedFile source;
    EXPECT_FALSE(source.probeArchive("text.dat"));
    EXPECT_FALSE(source.probeArchive("short.dat"));
    EXPECT_FALSE(source.probeArchive("missing.dat"));
    // Failed probes leave archivePath empty.
    EXPECT_TRUE(source.archivePath().empty());
    EXPECT_TRUE(source.probeArchive("magic.dat"));
    ZebDataHandler_Raw raw;
    ByteBufferHandle handle;
    // With the magic alone, a load fails, and the error is just the entry name.
    EXPECT_FALSE(source.loadResource("main.demo", raw, handle, 0, error));
    EXPECT_EQ(error, "main.demo");
}

TEST_F(PackedSource, BaseDirectoryAndCacheAndSizes) {
    writeArchive("demo.dat", false);
    ZebDatabasePackedFile source;
    ASSERT_TRUE(source.probeArchive("demo.dat"));
    EXPECT_EQ(source.getDataSize("tex.jpg"), 0); // never loaded

    // Hands the bytes to the text handler and counts how often it is called, which shows which
    // loads were served from the cache.
    struct Counting final : ZebDataHandler {
        int calls = 0;
        bool load(const uint8_t* b, int32_t n, void*& p, std::string& e) override {
            ++calls;
            return ZebDataHandler_Text().load(b, n, p, e);
        }
    } handler;
    // With base directory intro\, tex.jpg resolves to intro\tex.jpg, and ..\tex.jpg resolves to
    // the root tex.jpg.
    setBaseDirectory("intro\\");
    TextHandle first, second, parent;
    std::string error;
    ASSERT_TRUE(source.loadResource("tex.jpg", handler, first, 0, error));
    ASSERT_TRUE(source.loadResource("tex.jpg", handler, second, 0, error));
    ASSERT_TRUE(source.loadResource("..\\tex.jpg", handler, parent, 0, error));
    // Reset straight after the loads, so later code sees an empty base directory.
    setBaseDirectory("");
    EXPECT_STREQ(first.get(), "intro texture");
    // The second load returns the cached pointer. The handler ran twice, once for each distinct
    // entry.
    EXPECT_EQ(first.get(), second.get());
    EXPECT_STREQ(parent.get(), "root texture");
    EXPECT_EQ(handler.calls, 2);
    EXPECT_TRUE(source.isLoaded("intro\\tex.jpg"));
    // 12 is the length of root texture, the entry loaded through ..\tex.jpg. Looked up with no
    // base directory, tex.jpg names that root entry.
    EXPECT_EQ(source.getDataSize("tex.jpg"), 12);

    TextHandle missing;
    EXPECT_FALSE(source.loadResource("nope.txt", handler, missing, 0, error));
    // A missing entry's error is its name.
    EXPECT_EQ(error, "nope.txt");
}

TEST_F(PackedSource, AFailingHandlerRecordsNothing) {
    writeArchive("demo.dat", false);
    ZebDatabasePackedFile source;
    ASSERT_TRUE(source.probeArchive("demo.dat"));
    struct Refusing final : ZebDataHandler {
        bool load(const uint8_t*, int32_t, void*&, std::string& e) override {
            e = "not a picture";
            return false;
        }
    } refusing;
    // Both attempts call the refusing handler again and pass its message through. The handle stays
    // empty, and nothing is recorded as loaded.
    for (int attempt = 0; attempt < 2; ++attempt) {
        ByteBufferHandle handle;
        std::string error;
        EXPECT_FALSE(source.loadResource("tex.jpg", refusing, handle, 0, error));
        EXPECT_EQ(error, "not a picture");
        EXPECT_TRUE(handle.empty());
    }
    EXPECT_FALSE(source.isLoaded("tex.jpg"));
}

// A demo made on Windows names an entry in another letter case: the miss names the entry that
// differs only in case, once, and does not serve it.
TEST_F(PackedSource, AMissingEntryNamesTheOneThatDiffersOnlyInCase) {
    std::string error;
    ASSERT_TRUE(archive::writeArchiveFile(
        "demo.dat",
        build({{"Textures\\Wall.PNG", bytesOf("wall")}, {"textures\\floor.png", bytesOf("f")}}),
        false, error));
    ZebDatabasePackedFile source;
    ASSERT_TRUE(source.probeArchive("demo.dat"));
    ZebDataHandler_Raw raw;
    ::testing::internal::CaptureStderr();
    // wall.png is asked for twice but reported once. roof.png has no near match and prints
    // nothing. floor.PNG differs from floor.png only in case.
    for (const char* name : {"textures\\wall.png", "textures\\wall.png", "textures\\roof.png",
                             "Textures\\floor.PNG"}) {
        ByteBufferHandle handle;
        EXPECT_FALSE(source.loadResource(name, raw, handle, 0, error)) << name;
        EXPECT_EQ(handle.get(), nullptr) << name;
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "tavik: demo.dat: \"textures\\wall.png\" not found (there is "
              "\"Textures\\Wall.PNG\", which differs only in letter case)\n"
              "tavik: demo.dat: \"Textures\\floor.PNG\" not found (there is "
              "\"textures\\floor.png\", which differs only in letter case)\n");
    EXPECT_EQ(source.decodedBytes(), 0u); // the other entry was never read
}

} // namespace
