#pragma once
// Reads a whole packed archive into memory in one sequential pass, as the player does on the
// first request. Damaged archives never crash it: what cannot be read or decoded is left out.

#include "storage/archive_format.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace archive {

// A sequential byte stream; read answers how many bytes it delivered (0 at the end).
class ArchiveInput {
public:
    virtual ~ArchiveInput() = default;
    virtual size_t read(uint8_t* destination, size_t count) = 0;
    // Moves to an absolute offset in the (decompressed) stream; false when it cannot.
    virtual bool seek(uint64_t offset) = 0;
};

// A file read through zlib's gzip interface: gzip-compressed or plain, either way.
std::unique_ptr<ArchiveInput> openArchiveFile(const std::string& path);
std::unique_ptr<ArchiveInput> memoryInput(const uint8_t* data, size_t size);

// Reads the magic number only.
bool probeArchiveFile(const std::string& path);

struct DirectoryEntry {
    std::string name; // without the compression marker
    uint32_t storedLength = 0;
    bool compressed = false;
    bool present = false; // read and decoded
    uint64_t finalSize = 0;
    uint64_t offset = 0; // of the stored bytes, from the start of the stream
};

struct ArchiveContents {
    bool validHeader = false;
    bool complete = false; // every entry of the directory was read and decoded
    std::vector<DirectoryEntry> directory;
    std::map<std::string, ByteBuffer> entries; // final bytes by name
    std::vector<std::string> problems;         // what went wrong, for tools and logs
};

ArchiveContents readArchive(ArchiveInput& input, const Limits& limits = {});

// Reads the header and directory only (validHeader, complete when every record was listed,
// directory, problems); input is left at the first entry.
ArchiveContents readArchiveDirectory(ArchiveInput& input);

// Reads, unscrambles and decodes one entry at the input's current position. Empty with a
// problem set when it is cut short or does not decode.
std::optional<ByteBuffer> readArchiveEntry(ArchiveInput& input, const DirectoryEntry& entry,
                                           const Limits& limits, ByteBuffer& scratch,
                                           std::string& problem);

} // namespace archive
