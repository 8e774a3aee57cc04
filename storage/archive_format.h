#pragma once
// The packed archive's on-disk format: magic, scrambling and LZMA entries. Both the player's
// reader and tavik-pack use these definitions; docs/archive-format.md describes them for
// other writers.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace archive {

constexpr uint32_t kMagic = 0xA488BDCC;
constexpr uint8_t kScrambleXor = 0x5A; // k1
constexpr uint8_t kScrambleAdd = 0xC3; // k2
constexpr const char* kCompressedMarker = ".7ztmp";
constexpr size_t kCompressedHeaderSize = 20;
constexpr size_t kMaxNameLength = 2047;

struct Limits {
    // No entry of a real demo comes near this; it bounds what a lying header can make us
    // allocate.
    uint64_t maxEntryBytes = uint64_t(1) << 30;
    // What all entries served from one archive may unpack to together, so that many entries
    // just under the entry cap cannot add up.
    uint64_t maxArchiveBytes = uint64_t(2) << 30;
};

// An uninitialised byte buffer: pages of a large entry are only touched when written.
class ByteBuffer {
public:
    ByteBuffer() = default;
    explicit ByteBuffer(size_t size)
        : data_(size ? new uint8_t[size] : nullptr), size_(size), capacity_(size) {}
    uint8_t* data() { return data_.get(); }
    const uint8_t* data() const { return data_.get(); }
    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }
    // Keeps the first size bytes (size must not grow).
    void shrink(size_t size) { size_ = size < size_ ? size : size_; }
    // Takes any size up to the capacity, without reallocating.
    void resizeWithin(size_t size) { size_ = size < capacity_ ? size : capacity_; }
    // Grows to size, keeping the contents.
    void grow(size_t size);

private:
    std::unique_ptr<uint8_t[]> data_;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// byte i becomes ((byte XOR k1) - i - k2) mod 256, i counted from 0 in each block.
void unscramble(uint8_t* data, size_t size);
// The inverse: ((byte + i + k2) mod 256) XOR k1.
void scramble(uint8_t* data, size_t size);

struct CompressedHeader {
    uint32_t packedSize;
    uint32_t unpackedSize;
    uint32_t lc, lp, pb;
};

std::optional<CompressedHeader> parseCompressedHeader(const uint8_t* data, size_t size);

// Decodes an unscrambled compressed entry (header and raw LZMA1 data). Empty when the header
// lies, the properties are out of range, or the data does not decode to the promised size.
std::optional<ByteBuffer> decompressEntry(const uint8_t* data, size_t size, const Limits& limits);

// The most bytes LZMA1 data of packedSize bytes can decode to.
uint64_t maxUnpackedFrom(uint64_t packedSize);

// The header followed by raw LZMA1 data (lc 3, lp 0, pb 2, no end marker).
std::vector<uint8_t> compressEntry(const uint8_t* data, size_t size);

uint32_t readLE32(const uint8_t* p);
void appendLE32(std::vector<uint8_t>& out, uint32_t value);

} // namespace archive
