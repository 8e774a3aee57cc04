#include "storage/archive_format.h"

#include <lzma.h>

#include <algorithm>
#include <cstring>

namespace archive {

void ByteBuffer::grow(size_t size) {
    if (size <= capacity_) {
        size_ = size;
        return;
    }
    std::unique_ptr<uint8_t[]> bigger(new uint8_t[size]);
    if (size_)
        std::memcpy(bigger.get(), data_.get(), size_);
    data_ = std::move(bigger);
    size_ = size;
    capacity_ = size;
}

void unscramble(uint8_t* data, size_t size) {
    // Written as a plain loop over a byte counter so the compiler vectorises it.
    for (size_t i = 0; i < size; ++i)
        data[i] =
            static_cast<uint8_t>((data[i] ^ kScrambleXor) - static_cast<uint8_t>(i) - kScrambleAdd);
}

void scramble(uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i)
        data[i] =
            static_cast<uint8_t>((data[i] + static_cast<uint8_t>(i) + kScrambleAdd) ^ kScrambleXor);
}

uint32_t readLE32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void appendLE32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

std::optional<CompressedHeader> parseCompressedHeader(const uint8_t* data, size_t size) {
    if (size < kCompressedHeaderSize)
        return std::nullopt;
    CompressedHeader h{readLE32(data), readLE32(data + 4), readLE32(data + 8), readLE32(data + 12),
                       readLE32(data + 16)};
    return h;
}

std::optional<ByteBuffer> decompressEntry(const uint8_t* data, size_t size, const Limits& limits) {
    const auto header = parseCompressedHeader(data, size);
    if (!header)
        return std::nullopt;
    const CompressedHeader& h = *header;
    if (h.packedSize > size - kCompressedHeaderSize || h.unpackedSize > limits.maxEntryBytes)
        return std::nullopt;
    // liblzma decodes lc + lp up to 4 only; other streams cannot be served.
    if (h.lc > 8 || h.lp > 4 || h.pb > LZMA_PB_MAX || h.lc + h.lp > LZMA_LCLP_MAX)
        return std::nullopt;
    if (h.unpackedSize == 0)
        return ByteBuffer();
    // Neither the output nor the dictionary may be sized by the header alone: an entry can
    // only unpack to what its packed bytes can encode.
    if (h.unpackedSize > maxUnpackedFrom(h.packedSize))
        return std::nullopt;
    const uint64_t reachable = h.unpackedSize;

    lzma_options_lzma options{};
    // The original decoder used the whole output as its dictionary, so any distance within
    // the entry is legal; no distance can reach past what the data can produce.
    options.dict_size = std::max<uint32_t>(static_cast<uint32_t>(reachable), LZMA_DICT_SIZE_MIN);
    options.lc = h.lc;
    options.lp = h.lp;
    options.pb = h.pb;
    options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    options.ext_size_low = h.unpackedSize;
    options.ext_size_high = 0;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&stream, filters) != LZMA_OK)
        return std::nullopt;
    // The output grows as the data decodes.
    constexpr uint64_t kFirstChunk = uint64_t(64) << 10;
    ByteBuffer out(static_cast<size_t>(std::min(reachable, kFirstChunk)));
    stream.next_in = data + kCompressedHeaderSize;
    stream.avail_in = h.packedSize;
    size_t produced = 0;
    lzma_ret ret = LZMA_OK;
    while (ret == LZMA_OK && produced < h.unpackedSize) {
        if (produced == out.size()) {
            if (out.size() >= reachable)
                break;
            out.grow(static_cast<size_t>(std::min<uint64_t>(reachable, out.size() * 2)));
        }
        stream.next_out = out.data() + produced;
        stream.avail_out = out.size() - produced;
        ret = lzma_code(&stream, LZMA_FINISH);
        produced = out.size() - stream.avail_out;
    }
    const bool complete = produced == h.unpackedSize && (ret == LZMA_OK || ret == LZMA_STREAM_END);
    lzma_end(&stream);
    if (!complete)
        return std::nullopt;
    return out;
}

uint64_t maxUnpackedFrom(uint64_t packedSize) {
    // The cheapest LZMA symbol is a repeated match of 273 bytes: 14 binary decisions, each
    // narrowing the range coder by at least 2017/2048, so one input byte (a factor of 256)
    // carries under 27 such matches, about 7,100 bytes. The range coder's 5 start bytes and
    // its last partial byte are covered by the slack.
    constexpr uint64_t kBytesPerInputByte = 8192;
    return (packedSize + 8) * kBytesPerInputByte;
}

std::vector<uint8_t> compressEntry(const uint8_t* data, size_t size) {
    lzma_options_lzma options{};
    lzma_lzma_preset(&options, 6);
    options.lc = 3;
    options.lp = 0;
    options.pb = 2;
    options.ext_flags = 0; // no end marker: the unpacked size is in the header
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    std::vector<uint8_t> out;
    appendLE32(out, 0); // packed size, filled in below
    appendLE32(out, static_cast<uint32_t>(size));
    appendLE32(out, options.lc);
    appendLE32(out, options.lp);
    appendLE32(out, options.pb);

    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&stream, filters) != LZMA_OK)
        return {};
    out.resize(kCompressedHeaderSize + size + size / 16 + 4096);
    stream.next_in = data;
    stream.avail_in = size;
    lzma_ret ret = LZMA_OK;
    size_t written = kCompressedHeaderSize;
    while (true) {
        if (written == out.size())
            out.resize(out.size() * 2);
        stream.next_out = out.data() + written;
        stream.avail_out = out.size() - written;
        ret = lzma_code(&stream, LZMA_FINISH);
        written = out.size() - stream.avail_out;
        if (ret == LZMA_STREAM_END)
            break;
        if (ret != LZMA_OK) {
            lzma_end(&stream);
            return {};
        }
    }
    lzma_end(&stream);
    out.resize(written);
    const uint32_t packed = static_cast<uint32_t>(written - kCompressedHeaderSize);
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<uint8_t>(packed >> (8 * i));
    return out;
}

} // namespace archive
