#pragma once
// Builds packed archives: the inverse of the reader, used by tavik-pack and by tests.

#include <cstdint>
#include <string>
#include <vector>

namespace archive {

struct SourceEntry {
    std::string name; // backslash-separated, relative to the demo's root
    std::vector<uint8_t> bytes;
    bool store = false; // kept plain whatever the options say
};

struct WriteOptions {
    bool compress = true; // LZMA-compress each entry that gets smaller
    bool gzip = false;    // gzip the whole archive
};

struct WrittenEntry {
    std::string name;
    uint32_t storedLength = 0;
    bool compressed = false;
};

// Checks a name the reader could serve back unchanged: not empty, not too long, no marker.
bool validEntryName(const std::string& name, std::string& why);

// The archive's byte stream before any gzip. Fails on an invalid or repeated name, or on an
// entry too large for the format's 32-bit lengths.
bool buildArchive(const std::vector<SourceEntry>& entries, const WriteOptions& options,
                  std::vector<uint8_t>& out, std::vector<WrittenEntry>& written,
                  std::string& error);

bool writeArchiveFile(const std::string& path, const std::vector<uint8_t>& stream, bool gzip,
                      std::string& error);

} // namespace archive
