#pragma once
// The volume a module's note starts at when its cell gives none: the default volume of the
// sample it plays, read from the file itself (libopenmpt does not tell). Knows ProTracker MOD,
// Scream Tracker 3, FastTracker 2 and Impulse Tracker files; other formats answer "unknown".

#include <cstdint>
#include <string>
#include <vector>

class ModuleVolumes {
public:
    // type: libopenmpt's "type" metadata ("mod", "s3m", "xm", "it"). Damaged or truncated
    // tables leave the affected instruments unknown.
    static ModuleVolumes read(const std::vector<uint8_t>& bytes, const std::string& type);

    // 0..64, or -1 when unknown. instrument: 1 = first; note: 0 = C-0 as libopenmpt numbers it.
    int volume(int instrument, int note) const;

private:
    // Per instrument: the sample volume for each of 120 notes (or one entry for all notes).
    std::vector<std::vector<int8_t>> volumes_;
};
