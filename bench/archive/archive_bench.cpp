// Decoding a packed archive through the player's reader (gzip interface, descrambling,
// LZMA) against liblzma decoding the same entries straight from memory.

#include "storage/archive_reader.h"
#include "storage/archive_writer.h"

#include <benchmark/benchmark.h>
#include <lzma.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <random>
#include <sstream>

namespace {

// About 56 MB of what demos hold: description and script text, mesh-like vertex tables,
// and incompressible noise (pictures, music).
std::vector<archive::SourceEntry> mixedEntries() {
    // The fixed seed gives the same content on every run. Each text and mesh entry grows until it
    // reaches 1 << 20 = 1,048,576 bytes, so it ends slightly past that; each noise entry is
    // exactly that size.
    std::vector<archive::SourceEntry> entries;
    std::mt19937 rng(1234);
    for (int i = 0; i < 20; ++i) {
        std::ostringstream text;
        while (text.tellp() < 1 << 20)
            text << "void render(float t) { vector3 p = vector3(" << rng() % 1000 << ", "
                 << rng() % 100 << ", t); drawMesh(m" << rng() % 50 << ", p); }\n";
        const std::string s = text.str();
        entries.push_back({"scripts\\scene" + std::to_string(i) + ".as", {s.begin(), s.end()}});
    }
    for (int i = 0; i < 20; ++i) {
        std::ostringstream mesh;
        std::uniform_real_distribution<float> coord(-10.0f, 10.0f);
        mesh << "xof 0303txt 0032\nMesh {\n";
        while (mesh.tellp() < 1 << 20)
            mesh << coord(rng) << ";" << coord(rng) << ";" << coord(rng) << ";,\n";
        const std::string s = mesh.str();
        entries.push_back({"meshes\\m" + std::to_string(i) + ".x", {s.begin(), s.end()}});
    }
    for (int i = 0; i < 16; ++i) {
        std::vector<uint8_t> noise(1 << 20);
        for (auto& b : noise)
            b = static_cast<uint8_t>(rng());
        entries.push_back({"tex\\noise" + std::to_string(i) + ".jpg", std::move(noise)});
    }
    return entries;
}

// The path is computed once per process. The archive is built only when no file of that name is in
// the temp directory, so later runs reuse it, and changing the content here takes effect only
// under a new file name.
const std::string& archivePath() {
    static const std::string path = [] {
        const std::string p =
            (std::filesystem::temp_directory_path() / "tavik-bench-archive-v1.dat").string();
        if (!std::filesystem::exists(p)) {
            std::fprintf(stderr, "building the benchmark archive (once)...\n");
            std::vector<uint8_t> stream;
            std::vector<archive::WrittenEntry> written;
            std::string error;
            archive::buildArchive(mixedEntries(), {true, false}, stream, written, error);
            archive::writeArchiveFile(p, stream, false, error);
        }
        return p;
    }();
    return path;
}

// The compressed bodies of the archive, unscrambled, ready for a plain liblzma decode.
struct Baseline {
    // finalBytes is the total size every entry has once decoded, which both sides produce per
    // pass; it drives the MB/s counters.
    std::vector<std::vector<uint8_t>> compressed;
    std::vector<std::vector<uint8_t>> plain;
    uint64_t finalBytes = 0;
};

// Layout as read here: bytes 4 to 7 hold the entry count and bytes 8 to 11 the directory size. The
// scrambled directory starts at offset 12, and the entry bodies follow it back to back in
// directory order. Each directory record is a NUL-terminated name followed by a 4-byte
// little-endian length.
Baseline loadBaseline() {
    // Read the stored bodies once with our reader's format helpers, without decoding.
    Baseline b;
    FILE* f = std::fopen(archivePath().c_str(), "rb");
    std::vector<uint8_t> all;
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        all.insert(all.end(), chunk, chunk + n);
    std::fclose(f);
    const uint32_t count = archive::readLE32(&all[4]);
    const uint32_t dirSize = archive::readLE32(&all[8]);
    std::vector<uint8_t> dir(all.begin() + 12, all.begin() + 12 + dirSize);
    archive::unscramble(dir.data(), dir.size());
    size_t at = 0, data = 12 + dirSize;
    for (uint32_t i = 0; i < count; ++i) {
        const std::string name(reinterpret_cast<const char*>(&dir[at]));
        at += name.size() + 1;
        const uint32_t len = archive::readLE32(&dir[at]);
        at += 4;
        std::vector<uint8_t> body(all.begin() + data, all.begin() + data + len);
        data += len;
        archive::unscramble(body.data(), body.size());
        // Only names carrying kCompressedMarker hold compressed bodies; for those the decoded size
        // is read from body offset 4, and other bodies count at their stored size.
        if (name.find(archive::kCompressedMarker) != std::string::npos) {
            b.finalBytes += archive::readLE32(&body[4]);
            b.compressed.push_back(std::move(body));
        } else {
            b.finalBytes += body.size();
            b.plain.push_back(std::move(body));
        }
    }
    return b;
}

// A raw LZMA1 decode using the parameters from the entry's own header. The dictionary is set to
// the decoded size, and ext_size_low gives the LZMA1EXT filter the exact output length. The
// compressed bytes start at body offset 20.
void decodeWithLiblzma(const std::vector<uint8_t>& body, std::vector<uint8_t>& out) {
    const auto h = *archive::parseCompressedHeader(body.data(), body.size());
    out.resize(h.unpackedSize);
    lzma_options_lzma o{};
    o.dict_size = h.unpackedSize;
    o.lc = h.lc;
    o.lp = h.lp;
    o.pb = h.pb;
    o.ext_size_low = h.unpackedSize;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&s, filters) != LZMA_OK)
        return;
    s.next_in = body.data() + 20;
    s.avail_in = h.packedSize;
    s.next_out = out.data();
    s.avail_out = out.size();
    // LZMA_FINISH because all input is supplied at once; the loop ends when the output is full or
    // lzma_code returns anything but LZMA_OK, such as LZMA_STREAM_END.
    while (s.avail_out > 0 && lzma_code(&s, LZMA_FINISH) == LZMA_OK) {
    }
    lzma_end(&s);
}

// CPU time of this thread: the machine may be busy with other work, which wall time would
// charge to whichever side happened to be preempted.
double threadSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void BM_ArchiveDecodeVsLiblzma(benchmark::State& state) {
    // Loaded once, before the timed loop, so reading and unscrambling the baseline costs the
    // liblzma side nothing.
    const Baseline baseline = loadBaseline();
    // Each side keeps every decoded entry, as the player does, and frees it after its clock
    // stops; the sides take turns going first so neither inherits the other's freed memory.
    auto tavik = [] {
        // This side's time includes opening and reading the archive file, while the liblzma side
        // starts from bodies already in memory and unscrambled.
        const double start = threadSeconds();
        auto input = archive::openArchiveFile(archivePath());
        auto contents = archive::readArchive(*input);
        benchmark::DoNotOptimize(contents.entries.size());
        // seconds is taken before the lambda returns, so destroying contents falls outside the
        // measured span.
        const double seconds = threadSeconds() - start;
        return seconds;
    };
    auto liblzma = [&baseline] {
        const double start = threadSeconds();
        std::vector<std::vector<uint8_t>> kept;
        kept.reserve(baseline.compressed.size() + baseline.plain.size());
        for (const auto& body : baseline.compressed) {
            kept.emplace_back();
            decodeWithLiblzma(body, kept.back());
            benchmark::DoNotOptimize(kept.back().data());
        }
        for (const auto& body : baseline.plain) {
            // Stored entries are copied, as the reader also has to hand them out.
            kept.emplace_back(body.begin(), body.end());
            benchmark::DoNotOptimize(kept.back().data());
        }
        const double seconds = threadSeconds() - start;
        return seconds;
    };
    double tavikSeconds = 0, lzmaSeconds = 0;
    bool tavikFirst = true;
    // With Iterations(6), each side goes first in three of the six passes.
    for (auto _ : state) {
        double ours = 0, theirs = 0;
        if (tavikFirst) {
            ours = tavik();
            theirs = liblzma();
        } else {
            theirs = liblzma();
            ours = tavik();
        }
        tavikFirst = !tavikFirst;
        tavikSeconds += ours;
        lzmaSeconds += theirs;
        // The reported iteration time is this reader's time alone; liblzma appears only in the
        // counters.
        state.SetIterationTime(ours);
    }
    // Megabytes decoded over all passes: just over 58.7 MB per pass, so just over 352 MB after
    // six.
    const double mb = static_cast<double>(baseline.finalBytes) / 1e6 * state.iterations();
    state.counters["archive_MB"] = static_cast<double>(baseline.finalBytes) / 1e6;
    state.counters["tavik_MBps"] = mb / tavikSeconds;
    state.counters["liblzma_MBps"] = mb / lzmaSeconds;
    // Above 1 means the reader decoded faster than liblzma.
    state.counters["ratio_vs_liblzma"] = lzmaSeconds / tavikSeconds;
}
BENCHMARK(BM_ArchiveDecodeVsLiblzma)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

} // namespace

BENCHMARK_MAIN();
