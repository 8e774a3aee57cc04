/*
 * Reads a packed archive from a stream laid out as three little-endian words (magic, entry count,
 * directory size), then a scrambled directory of name-and-length records, then each entry's
 * scrambled bytes in directory order. readArchiveDirectory parses the header and directory and
 * leaves the input at the first body. readArchiveEntry then consumes one body per call, so entries
 * must be taken in directory order for each to start where the previous one ended. Input comes
 * from zlib's gzip reader or from caller-owned memory, both behind ArchiveInput. Failures become
 * problem strings, and buffers grow only as bytes actually arrive.
 */
#include "storage/archive_reader.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace archive {
namespace {

class GzipFileInput final : public ArchiveInput {
public:
    explicit GzipFileInput(gzFile file) : file_(file) { gzbuffer(file_, 1 << 18); }
    ~GzipFileInput() override { gzclose(file_); }
    size_t read(uint8_t* destination, size_t count) override {
        size_t total = 0;
        while (total < count) {
            // gzread takes an unsigned count and returns an int, so each call asks for at most 1
            // GiB; a short or failed read ends the loop and the caller sees fewer bytes than it
            // asked for.
            const unsigned chunk = static_cast<unsigned>(std::min<size_t>(count - total, 1u << 30));
            const int got = gzread(file_, destination + total, chunk);
            if (got <= 0)
                break;
            total += static_cast<size_t>(got);
        }
        return total;
    }
    bool seek(uint64_t offset) override {
        // gzseek counts uncompressed bytes and returns the offset it reached, so success means
        // landing exactly on the requested one.
        return gzseek(file_, static_cast<z_off_t>(offset), SEEK_SET) ==
               static_cast<z_off_t>(offset);
    }

private:
    gzFile file_;
};

class MemoryInput final : public ArchiveInput {
public:
    MemoryInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    size_t read(uint8_t* destination, size_t count) override {
        // offset_ never passes size_ because seek refuses larger offsets, so this subtraction
        // cannot wrap; at the end n is 0, which the readers take as end of stream.
        const size_t n = std::min(count, size_ - offset_);
        if (n)
            std::memcpy(destination, data_ + offset_, n);
        offset_ += n;
        return n;
    }
    bool seek(uint64_t offset) override {
        if (offset > size_)
            return false;
        offset_ = static_cast<size_t>(offset);
        return true;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t offset_ = 0;
};

// Reads up to length bytes into buffer without trusting length for the allocation: the buffer
// grows only as data actually arrives. A buffer that is already big enough is reused.
void readBlockInto(ArchiveInput& input, uint64_t length, ByteBuffer& buffer) {
    // Small enough that a lying length costs little before the data runs out.
    constexpr uint64_t kFirstChunk = uint64_t(64) << 10;
    // Example: 200 KiB into an empty buffer starts at 64 KiB, then grows to 128 KiB and to 200 KiB
    // as each fill completes; a header claiming 4 GiB over ten real bytes costs one 64 KiB
    // allocation.
    if (buffer.capacity() >= length)
        buffer.resizeWithin(static_cast<size_t>(length));
    else
        buffer = ByteBuffer(static_cast<size_t>(std::min(length, kFirstChunk)));
    size_t filled = 0;
    while (filled < length) {
        if (filled == buffer.size())
            buffer.grow(static_cast<size_t>(std::min<uint64_t>(length, buffer.size() * 2)));
        const size_t got = input.read(buffer.data() + filled, buffer.size() - filled);
        if (got == 0)
            break;
        filled += got;
    }
    buffer.shrink(filled);
}

ByteBuffer readBlock(ArchiveInput& input, uint64_t length) {
    ByteBuffer buffer;
    readBlockInto(input, length, buffer);
    return buffer;
}

bool readWord(ArchiveInput& input, uint32_t& value) {
    uint8_t bytes[4];
    if (input.read(bytes, 4) != 4)
        return false;
    value = readLE32(bytes);
    return true;
}

} // namespace

std::unique_ptr<ArchiveInput> openArchiveFile(const std::string& path) {
    gzFile file = gzopen(path.c_str(), "rb");
    if (!file)
        return nullptr;
    return std::make_unique<GzipFileInput>(file);
}

std::unique_ptr<ArchiveInput> memoryInput(const uint8_t* data, size_t size) {
    return std::make_unique<MemoryInput>(data, size);
}

bool probeArchiveFile(const std::string& path) {
    auto input = openArchiveFile(path);
    uint32_t magic = 0;
    return input && readWord(*input, magic) && magic == kMagic;
}

ArchiveContents readArchiveDirectory(ArchiveInput& input) {
    ArchiveContents contents;
    uint32_t magic = 0, count = 0, directorySize = 0;
    if (!readWord(input, magic) || magic != kMagic) {
        contents.problems.push_back("not an archive (wrong magic number)");
        return contents;
    }
    if (!readWord(input, count) || !readWord(input, directorySize)) {
        contents.problems.push_back("header is cut short");
        return contents;
    }
    // From here the result counts as an archive, even if the directory below is damaged.
    contents.validHeader = true;
    const int32_t entryCount = static_cast<int32_t>(count);

    ByteBuffer directory = readBlock(input, directorySize);
    if (directory.size() < directorySize) {
        contents.problems.push_back("directory is cut short");
        // A partial directory is still parsed as far as its records go; with no bytes there is
        // nothing to list.
        if (directory.size() == 0)
            return contents;
    }
    // The directory is unscrambled as its own block with its byte index starting at 0, apart from
    // every entry body.
    unscramble(directory.data(), directory.size());

    // Each record is a NUL-ended name and a 4-byte length; a record that runs past the
    // directory ends the listing.
    size_t offset = 0;
    // Bodies follow the 12 header bytes and the directory back to back, so each offset is a
    // running sum of earlier stored lengths; with a 30-byte directory the first body starts at 42.
    uint64_t dataOffset = 12 + uint64_t(directorySize);
    contents.complete = true;
    for (int32_t i = 0; i < entryCount; ++i) {
        const uint8_t* start = directory.data() + offset;
        const size_t left = directory.size() - offset;
        // The NUL is searched for within kMaxNameLength + 1 bytes at most, so a name of 2048 or
        // more bytes counts as damage.
        const size_t scan = std::min(left, kMaxNameLength + 1);
        const void* nul = scan ? std::memchr(start, 0, scan) : nullptr;
        // Four bytes must follow the NUL for the length; for a record "a\0" plus four bytes, left
        // minus 2 must be at least 4. The NUL lies inside left, so the subtraction cannot wrap.
        if (!nul || left - (static_cast<const uint8_t*>(nul) - start) - 1 < 4) {
            contents.problems.push_back("directory record " + std::to_string(i) + " is damaged");
            contents.complete = false;
            break;
        }
        const size_t nameLength = static_cast<const uint8_t*>(nul) - start;
        DirectoryEntry entry;
        entry.name.assign(reinterpret_cast<const char*>(start), nameLength);
        entry.storedLength = readLE32(start + nameLength + 1);
        entry.offset = dataOffset;
        dataOffset += entry.storedLength;
        offset += nameLength + 1 + 4;
        // The name is cut at the marker's first occurrence wherever it sits, so "x.bmp.7ztmp" is
        // listed as the compressed entry "x.bmp".
        const size_t marker = entry.name.find(kCompressedMarker);
        if (marker != std::string::npos) {
            entry.name.resize(marker);
            entry.compressed = true;
        }
        contents.directory.push_back(std::move(entry));
    }
    return contents;
}

std::optional<ByteBuffer> readArchiveEntry(ArchiveInput& input, const DirectoryEntry& entry,
                                           const Limits& limits, ByteBuffer& scratch,
                                           std::string& problem) {
    ByteBuffer plain;
    // Compressed bodies land in the caller's scratch buffer, whose capacity is reused from entry
    // to entry; plain bodies need their own buffer because it is handed back.
    ByteBuffer& data = entry.compressed ? scratch : plain;
    // Consumes storedLength bytes, or all that remain, leaving the input at the next body.
    readBlockInto(input, entry.storedLength, data);
    if (data.size() < entry.storedLength) {
        // A cut-short entry would be served as garbage; leave it out.
        problem = "entry " + entry.name + " is cut short";
        return std::nullopt;
    }
    // Unscrambling comes before decoding because the writer scrambles the already compressed body.
    unscramble(data.data(), data.size());
    if (entry.compressed) {
        auto decoded = decompressEntry(data.data(), data.size(), limits);
        if (!decoded) {
            problem = "entry " + entry.name + " does not decode";
            return std::nullopt;
        }
        return decoded;
    }
    return plain;
}

ArchiveContents readArchive(ArchiveInput& input, const Limits& limits) {
    ArchiveContents contents = readArchiveDirectory(input);
    if (!contents.validHeader)
        return contents;
    bool allRead = contents.complete;
    // Compressed bodies are dropped once decoded, so one scratch buffer serves them all.
    ByteBuffer scratch;
    for (DirectoryEntry& entry : contents.directory) {
        std::string problem;
        // A body that does not decode has still consumed its stored bytes, so the loop can go on
        // with the next one.
        auto plain = readArchiveEntry(input, entry, limits, scratch, problem);
        if (!plain) {
            contents.problems.push_back(problem);
            allRead = false;
            continue;
        }
        entry.present = true;
        entry.finalSize = plain->size();
        // A name listed twice keeps the bytes of its last occurrence.
        contents.entries.insert_or_assign(entry.name, std::move(*plain));
    }
    contents.complete = allRead;
    return contents;
}

} // namespace archive
