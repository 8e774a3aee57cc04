/*
 * Reads the default volume of each instrument from module bytes of type mod, s3m, xm or it. Every
 * instrument gets a table: a single entry used for all notes, or 120 entries indexed by note.
 * Bytes performs bounds-checked little-endian reads that answer nullopt past the end, and -1 marks
 * a volume that could not be read. Each reader stops at truncated data and keeps the instruments
 * read so far; volume() picks the entry for an instrument and note.
 */
#include "audio/module_volumes.h"

#include <algorithm>
#include <optional>

namespace {

constexpr int kNotes = 120;

// Bounds-checked little-endian reads over the file.
class Bytes {
public:
    explicit Bytes(const std::vector<uint8_t>& b) : b_(b) {}
    std::optional<uint32_t> u8(size_t at) const {
        if (at >= b_.size())
            return std::nullopt;
        return b_[at];
    }
    std::optional<uint32_t> u16(size_t at) const {
        // Checks at against the size first so the subtraction cannot wrap around.
        if (at > b_.size() || b_.size() - at < 2)
            return std::nullopt;
        return static_cast<uint32_t>(b_[at] | (b_[at + 1] << 8));
    }
    std::optional<uint32_t> u32(size_t at) const {
        if (at > b_.size() || b_.size() - at < 4)
            return std::nullopt;
        return static_cast<uint32_t>(b_[at] | (b_[at + 1] << 8) | (b_[at + 2] << 16)) |
               (static_cast<uint32_t>(b_[at + 3]) << 24);
    }
    size_t size() const { return b_.size(); }

private:
    const std::vector<uint8_t>& b_;
};

// Missing bytes give -1; values above 64 are capped, e.g. 200 gives 64.
int8_t clampVolume(std::optional<uint32_t> v) {
    if (!v)
        return -1;
    return static_cast<int8_t>(std::min<uint32_t>(*v, 64));
}

std::vector<std::vector<int8_t>> readMod(const Bytes& b) {
    // 31 sample headers of 30 bytes after the 20-byte title (15 in the oldest files, which
    // end before the format tag at 1080); the volume is byte 25 of a header.
    const int samples = b.size() >= 1084 ? 31 : 15;
    std::vector<std::vector<int8_t>> out;
    for (int s = 0; s < samples; ++s)
        out.push_back({clampVolume(b.u8(20 + 30 * static_cast<size_t>(s) + 25))});
    return out;
}

std::vector<std::vector<int8_t>> readS3m(const Bytes& b) {
    std::vector<std::vector<int8_t>> out;
    const auto orders = b.u16(0x20);
    const auto instruments = b.u16(0x22);
    if (!orders || !instruments)
        return out;
    // Reads at most 256 instruments; a pointer past the end of the file gives -1.
    for (uint32_t i = 0; i < std::min<uint32_t>(*instruments, 256); ++i) {
        const auto pointer = b.u16(0x60 + *orders + 2 * static_cast<size_t>(i));
        // The pointer counts 16-byte units.
        out.push_back(
            {pointer ? clampVolume(b.u8(static_cast<size_t>(*pointer) * 16 + 0x1C)) : int8_t(-1)});
    }
    return out;
}

std::vector<std::vector<int8_t>> readXm(const Bytes& b) {
    std::vector<std::vector<int8_t>> out;
    const auto headerSize = b.u32(60);
    const auto patterns = b.u16(70);
    const auto instruments = b.u16(72);
    if (!headerSize || !patterns || !instruments)
        return out;
    // Patterns are skipped by adding each one's header length and packed data size.
    size_t at = 60 + static_cast<size_t>(*headerSize);
    for (uint32_t p = 0; p < *patterns; ++p) {
        const auto length = b.u32(at);
        const auto packed = b.u16(at + 7);
        if (!length || !packed)
            return out;
        at += static_cast<size_t>(*length) + *packed;
    }
    for (uint32_t i = 0; i < std::min<uint32_t>(*instruments, 256); ++i) {
        const auto size = b.u32(at);
        const auto samples = b.u16(at + 27);
        // A truncated header or a size of 0 stops reading here.
        if (!size || !samples || *size == 0)
            return out;
        // Notes whose sample cannot be read stay -1.
        std::vector<int8_t> byNote(kNotes, -1);
        size_t next = at + *size;
        if (*samples > 0) {
            const auto sampleHeader = b.u32(at + 29);
            if (!sampleHeader)
                return out;
            std::vector<int8_t> sampleVolume;
            uint64_t dataBytes = 0;
            for (uint32_t s = 0; s < std::min<uint32_t>(*samples, 256); ++s) {
                // The sample headers follow the instrument header, sampleHeader bytes apiece.
                const size_t h = next + static_cast<size_t>(s) * *sampleHeader;
                sampleVolume.push_back(clampVolume(b.u8(h + 12)));
                // An unreadable sample length counts as 0.
                dataBytes += b.u32(h).value_or(0);
            }
            // FastTracker's notes sit an octave below libopenmpt's numbering.
            for (int note = 12; note < 12 + 96; ++note) {
                const auto sample = b.u8(at + 33 + static_cast<size_t>(note - 12));
                if (sample && *sample < sampleVolume.size())
                    byNote[static_cast<size_t>(note)] = sampleVolume[*sample];
            }
            next += static_cast<size_t>(*samples) * *sampleHeader;
            // Data larger than the whole file stops reading.
            if (dataBytes > b.size())
                return out;
            next += static_cast<size_t>(dataBytes);
        }
        out.push_back(std::move(byNote));
        at = next;
    }
    return out;
}

std::vector<std::vector<int8_t>> readIt(const Bytes& b) {
    std::vector<std::vector<int8_t>> out;
    const auto orders = b.u16(0x20);
    const auto instruments = b.u16(0x22);
    const auto samples = b.u16(0x24);
    const auto flags = b.u16(0x2C);
    if (!orders || !instruments || !samples || !flags)
        return out;
    // Instrument offsets follow the order list; sample offsets follow them at 4 bytes per
    // instrument.
    const size_t instrumentTable = 0xC0 + *orders;
    const size_t sampleTable = instrumentTable + 4 * static_cast<size_t>(*instruments);
    std::vector<int8_t> sampleVolume;
    for (uint32_t s = 0; s < std::min<uint32_t>(*samples, 256); ++s) {
        const auto offset = b.u32(sampleTable + 4 * static_cast<size_t>(s));
        sampleVolume.push_back(offset ? clampVolume(b.u8(static_cast<size_t>(*offset) + 0x13))
                                      : int8_t(-1));
    }
    if ((*flags & 0x04) == 0) { // sample mode: instruments are the samples
        for (int8_t v : sampleVolume)
            out.push_back({v});
        return out;
    }
    for (uint32_t i = 0; i < std::min<uint32_t>(*instruments, 256); ++i) {
        std::vector<int8_t> byNote(kNotes, -1);
        if (const auto offset = b.u32(instrumentTable + 4 * static_cast<size_t>(i))) {
            // The keyboard: 120 pairs of (note played, sample number from 1).
            for (int note = 0; note < kNotes; ++note) {
                const auto sample =
                    b.u8(static_cast<size_t>(*offset) + 0x40 + 2 * static_cast<size_t>(note) + 1);
                // Sample numbers count from 1; 0 and numbers past the table leave the note at -1.
                if (sample && *sample >= 1 && *sample <= sampleVolume.size())
                    byNote[static_cast<size_t>(note)] = sampleVolume[*sample - 1];
            }
        }
        out.push_back(std::move(byNote));
    }
    return out;
}

} // namespace

// An unknown type gives an empty table, so every volume answer is -1.
ModuleVolumes ModuleVolumes::read(const std::vector<uint8_t>& bytes, const std::string& type) {
    ModuleVolumes result;
    const Bytes b(bytes);
    if (type == "mod")
        result.volumes_ = readMod(b);
    else if (type == "s3m")
        result.volumes_ = readS3m(b);
    else if (type == "xm")
        result.volumes_ = readXm(b);
    else if (type == "it")
        result.volumes_ = readIt(b);
    return result;
}

// Instruments count from 1; e.g. instrument 3 with a 120-entry table and note 60 answers entry 60,
// while note 130 answers -1.
int ModuleVolumes::volume(int instrument, int note) const {
    if (instrument < 1 || static_cast<size_t>(instrument) > volumes_.size())
        return -1;
    const std::vector<int8_t>& table = volumes_[static_cast<size_t>(instrument) - 1];
    // A single-entry table applies to every note.
    if (table.size() == 1)
        return table[0];
    if (note < 0 || static_cast<size_t>(note) >= table.size())
        return -1;
    return table[static_cast<size_t>(note)];
}
