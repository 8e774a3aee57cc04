/*
 * Turns named entries into the packed archive's byte stream and stores it on disk, optionally
 * gzipped. buildArchive checks every name, compresses each entry when that makes it smaller, and
 * scrambles each body and the directory as separate blocks. It then lays out header, directory and
 * bodies in one shared order, from which the reader derives offsets. writeArchiveFile only stores
 * a finished stream.
 */
#include "storage/archive_writer.h"

#include "storage/archive_format.h"

#include <zlib.h>

#include <cstdio>
#include <set>

namespace archive {

bool validEntryName(const std::string& name, std::string& why) {
    if (name.empty()) {
        why = "empty name";
        return false;
    }
    // The limit includes the marker so that the compressed form of the name still fits the
    // reader's name scan: a 2042-byte name plus the 6-byte marker gives 2048 and is refused.
    if (name.size() + std::string(kCompressedMarker).size() > kMaxNameLength) {
        why = "name longer than " + std::to_string(kMaxNameLength) + " bytes";
        return false;
    }
    if (name.find('\0') != std::string::npos) {
        why = "name contains a NUL byte";
        return false;
    }
    // The reader takes this marker to mean "compressed" wherever it appears.
    if (name.find(kCompressedMarker) != std::string::npos) {
        why = std::string("name contains \"") + kCompressedMarker + "\"";
        return false;
    }
    return true;
}

bool buildArchive(const std::vector<SourceEntry>& entries, const WriteOptions& options,
                  std::vector<uint8_t>& out, std::vector<WrittenEntry>& written,
                  std::string& error) {
    std::set<std::string> seen;
    std::vector<std::vector<uint8_t>> bodies;
    std::vector<uint8_t> directory;
    written.clear();
    for (const SourceEntry& entry : entries) {
        std::string why;
        if (!validEntryName(entry.name, why)) {
            error = entry.name + ": " + why;
            return false;
        }
        // The reader keys entries by name, so a repeated name could not be served as two entries.
        if (!seen.insert(entry.name).second) {
            error = entry.name + ": name appears twice";
            return false;
        }
        // Keeps every stored length within the directory's 32-bit field; a compressed body is kept
        // only when smaller than the input, so it fits too.
        if (entry.bytes.size() > 0xFFFFFFF0u) {
            error = entry.name + ": too large for an archive entry";
            return false;
        }
        std::vector<uint8_t> body;
        bool compressed = false;
        if (options.compress && !entry.store && !entry.bytes.empty()) {
            body = compressEntry(entry.bytes.data(), entry.bytes.size());
            // Compression is kept only when it gives a nonempty body strictly shorter than the
            // input; otherwise the plain bytes are stored.
            compressed = !body.empty() && body.size() < entry.bytes.size();
        }
        if (!compressed)
            body = entry.bytes;
        // Scrambled after compression, so the reader must unscramble before decoding.
        scramble(body.data(), body.size());

        const std::string storedName = compressed ? entry.name + kCompressedMarker : entry.name;
        directory.insert(directory.end(), storedName.begin(), storedName.end());
        directory.push_back(0);
        appendLE32(directory, static_cast<uint32_t>(body.size()));
        written.push_back({entry.name, static_cast<uint32_t>(body.size()), compressed});
        bodies.push_back(std::move(body));
    }
    scramble(directory.data(), directory.size());

    // out is touched only once every entry has passed its checks; on an error it keeps its earlier
    // contents while written may hold the entries accepted so far.
    out.clear();
    appendLE32(out, kMagic);
    appendLE32(out, static_cast<uint32_t>(entries.size()));
    appendLE32(out, static_cast<uint32_t>(directory.size()));
    out.insert(out.end(), directory.begin(), directory.end());
    for (const auto& body : bodies)
        out.insert(out.end(), body.begin(), body.end());
    return true;
}

bool writeArchiveFile(const std::string& path, const std::vector<uint8_t>& stream, bool gzip,
                      std::string& error) {
    if (gzip) {
        gzFile file = gzopen(path.c_str(), "wb9");
        if (!file) {
            error = "cannot write " + path;
            return false;
        }
        size_t offset = 0;
        bool ok = true;
        while (ok && offset < stream.size()) {
            const unsigned chunk =
                static_cast<unsigned>(std::min<size_t>(stream.size() - offset, 1u << 30));
            // Each call writes at most 1 GiB because gzwrite takes an unsigned count and returns
            // an int.
            ok = gzwrite(file, stream.data() + offset, chunk) == static_cast<int>(chunk);
            offset += chunk;
        }
        // gzclose runs even after a failed write, so the file is always closed, and its result
        // counts because buffered data is flushed there.
        ok = gzclose(file) == Z_OK && ok;
        if (!ok)
            error = "cannot write " + path;
        return ok;
    }
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        error = "cannot write " + path;
        return false;
    }
    bool ok = std::fwrite(stream.data(), 1, stream.size(), file) == stream.size();
    ok = std::fclose(file) == 0 && ok;
    if (!ok)
        error = "cannot write " + path;
    return ok;
}

} // namespace archive
