// Composes the showcase demo's music and writes it as a FastTracker 2 module (.xm) whose
// samples are synthesised here, so the demo's sound is ours. Usage: tavik_make_music OUT.xm
//
// Instruments (the numbers musicSyncChannel takes):
//   1 kick   2 snare   3 closed hi-hat   4 open hi-hat   5 crash
//   6 bass   7 lead    8 pad
//
// Tempo 125 BPM at speed 6: a row lasts 0.12 s (5292 frames at 44.1 kHz), a beat 4 rows
// (0.48 s), a bar 16 rows (1.92 s), a pattern 64 rows (4 bars, 7.68 s). Chords Am F C G, one a
// bar. Order by order:
//
//   order  section          bars   seconds        what plays
//   0      intro            1-4     0.00- 7.68    pad
//   1      intro            5-8     7.68-15.36    pad, long bass notes, off-beat hi-hats
//   2      build            9-12   15.36-23.04    kick on every beat, bass, snare roll in bar 12
//   3      main A          13-16   23.04-30.72    full beat, lead melody A, crash on bar 13
//   4      main B          17-20   30.72-38.40    melody B
//   5      main A          21-24   38.40-46.08    melody A
//   6      breakdown       25-28   46.08-53.76    pad and melody A, no drums, no bass
//   7      breakdown build 29-32   53.76-61.44    kick on beats 1 and 3 in bars 29-30, on every
//                                                 beat in 31-32, snare roll in bar 32
//   8      finale          33-36   61.44-69.12    full beat, melody B, crash on bars 33 and 35
//   9      end             37-39   69.12-74.88    last chord with kick and crash on bar 37,
//                                                 released at bar 38, silent from about 72 s
//
// Kick (instrument 1, channel 0, always note C-4 at full volume): every beat (pattern rows 0,
// 4, 8, ... 60) in orders 2, 3, 4, 5 and 8; rows 0, 8, 16, 24 and every beat from row 32 in
// order 7; row 0 of order 9; never in orders 0, 1 and 6. Snare on beats 2 and 4 of the main
// parts and the finale.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <tuple>
#include <vector>

namespace tavik::music {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr int kChannels = 10;
constexpr int kRowsPerBar = 16;
constexpr int kPatternRows = 64;
constexpr int kEndRows = 48;

// Instrument numbers, as documented above.
enum Instrument : uint8_t { Kick = 1, Snare, ClosedHat, OpenHat, Crash, Bass, Lead, Pad };

// Channels.
constexpr int kKickChannel = 0, kSnareChannel = 1, kHatChannel = 2, kCrashChannel = 3,
              kBassChannel = 4, kLeadChannel = 5, kPadChannel = 6, kEchoChannel = 9;

// ---------------------------------------------------------------------------------------------
// Synthesis. Drums are one-shots at 44.1 kHz; tonal instruments are loops whose base cycle is
// 256 samples at the rate that makes C-4 middle C.

constexpr double kDrumRate = 44100.0;
constexpr int kCycle = 256;
constexpr double kToneRate = 261.6256 * kCycle;

// Deterministic white noise in [-1, 1): the same module on every build.
class Noise {
public:
    double next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return static_cast<double>(state_) / 2147483648.0 - 1.0;
    }

private:
    uint32_t state_ = 0x9E3779B9u;
};

// A one-pole high-pass filter.
class HighPass {
public:
    HighPass(double cutoff, double rate) : a_(1.0 / (1.0 + 2.0 * kPi * cutoff / rate)) {}
    double operator()(double x) {
        y_ = a_ * (y_ + x - x_);
        x_ = x;
        return y_;
    }

private:
    double a_, x_ = 0.0, y_ = 0.0;
};

// A one-pole low-pass filter.
class LowPass {
public:
    LowPass(double cutoff, double rate) : a_(1.0 - std::exp(-2.0 * kPi * cutoff / rate)) {}
    double operator()(double x) { return y_ += a_ * (x - y_); }

private:
    double a_, y_ = 0.0;
};

// A one-shot faded out over its last 20 ms, so that its end does not click.
std::vector<double> faded(std::vector<double> pcm) {
    const size_t tail = std::min(pcm.size(), static_cast<size_t>(0.02 * kDrumRate));
    for (size_t i = 0; i < tail; ++i)
        pcm[pcm.size() - 1 - i] *= static_cast<double>(i) / static_cast<double>(tail);
    return pcm;
}

std::vector<double> normalised(std::vector<double> pcm, double peak) {
    double top = 0.0;
    for (double v : pcm)
        top = std::max(top, std::fabs(v));
    if (top > 0.0)
        for (double& v : pcm)
            v *= peak / top;
    return pcm;
}

// A sine falling from 160 Hz to 48 Hz with a click of noise at the start.
std::vector<double> synthKick() {
    std::vector<double> pcm(static_cast<size_t>(0.4 * kDrumRate));
    Noise noise;
    double phase = 0.0;
    for (size_t i = 0; i < pcm.size(); ++i) {
        const double t = static_cast<double>(i) / kDrumRate;
        phase += 2.0 * kPi * (48.0 + 112.0 * std::exp(-t / 0.03)) / kDrumRate;
        const double body = std::sin(phase) * std::exp(-t / 0.1);
        const double click = noise.next() * std::exp(-t / 0.003) * 0.3;
        pcm[i] = std::tanh(1.6 * (body + click));
    }
    return faded(normalised(pcm, 0.95));
}

// A short tone under high-passed noise.
std::vector<double> synthSnare() {
    std::vector<double> pcm(static_cast<size_t>(0.3 * kDrumRate));
    Noise noise;
    HighPass hp(1200.0, kDrumRate);
    LowPass lp(9000.0, kDrumRate);
    for (size_t i = 0; i < pcm.size(); ++i) {
        const double t = static_cast<double>(i) / kDrumRate;
        const double tone = std::sin(2.0 * kPi * 185.0 * t) * std::exp(-t / 0.04);
        const double rattle = lp(hp(noise.next())) * std::exp(-t / 0.09);
        pcm[i] = 0.55 * tone + rattle;
    }
    return faded(normalised(pcm, 0.9));
}

// Noise through two high-pass stages, decaying with the given time constant: hi-hats, crash.
std::vector<double> synthMetal(double seconds, double decay, double cutoff) {
    std::vector<double> pcm(static_cast<size_t>(seconds * kDrumRate));
    Noise noise;
    HighPass hp1(cutoff, kDrumRate), hp2(cutoff, kDrumRate);
    for (size_t i = 0; i < pcm.size(); ++i) {
        const double t = static_cast<double>(i) / kDrumRate;
        pcm[i] = hp2(hp1(noise.next())) * std::exp(-t / decay);
    }
    return faded(normalised(pcm, 0.8));
}

// A loop of `cycles` base cycles holding band-limited sawtooths detuned by whole cycles per
// loop (so the loop is seamless), harmonics rolled off above `brightness`.
std::vector<double> synthSaws(int cycles, const std::vector<int>& detunes, int harmonics,
                              double brightness) {
    std::vector<double> pcm(static_cast<size_t>(cycles) * kCycle, 0.0);
    for (int detune : detunes) {
        const double phasePerSample =
            2.0 * kPi * (cycles + detune) / static_cast<double>(pcm.size());
        for (int k = 1; k <= harmonics; ++k) {
            const double amplitude = 1.0 / k / (1.0 + (k / brightness) * (k / brightness));
            for (size_t i = 0; i < pcm.size(); ++i)
                pcm[i] += amplitude * std::sin(phasePerSample * k * static_cast<double>(i));
        }
    }
    return normalised(pcm, 0.9);
}

// A pulse wave of 25% duty over a sine of the same pitch: the bass. Nothing below its note, so
// the lowest octave (and the lowest spectrum bands) belongs to the kick.
std::vector<double> synthBass() {
    std::vector<double> pcm(kCycle, 0.0);
    for (int k = 1; k <= 24; ++k) {
        const double amplitude =
            std::sin(kPi * k * 0.25) / k / (1.0 + (k / 5.0) * (k / 5.0)) + (k == 1 ? 0.5 : 0.0);
        for (int i = 0; i < kCycle; ++i)
            pcm[i] += amplitude * std::cos(2.0 * kPi * k * i / kCycle);
    }
    return normalised(pcm, 0.9);
}

// ---------------------------------------------------------------------------------------------
// Instruments.

struct Envelope {
    std::vector<std::pair<uint16_t, uint16_t>> points; // (tick, volume 0..64)
    int sustain = -1;
};

struct InstrumentData {
    const char* name;
    std::vector<double> pcm;
    bool looped;
    double rate;
    int volume; // the sample's default volume
    Envelope envelope;
    uint16_t fadeout = 0;
    uint8_t vibratoSweep = 0, vibratoDepth = 0, vibratoRate = 0;
};

std::vector<InstrumentData> makeInstruments() {
    std::vector<InstrumentData> list;
    list.push_back({"kick", synthKick(), false, kDrumRate, 64, {}});
    list.push_back({"snare", synthSnare(), false, kDrumRate, 64, {}});
    list.push_back({"closed hi-hat", synthMetal(0.08, 0.025, 7000.0), false, kDrumRate, 64, {}});
    list.push_back({"open hi-hat", synthMetal(0.4, 0.14, 6500.0), false, kDrumRate, 64, {}});
    list.push_back({"crash", synthMetal(2.0, 0.6, 4000.0), false, kDrumRate, 64, {}});
    list.push_back(
        {"bass", synthBass(), true, kToneRate, 64, {{{0, 64}, {6, 44}, {24, 36}}, 2}, 4000});
    InstrumentData lead{"lead", synthSaws(100, {0, 1}, 32, 9.0),
                        true,   kToneRate,
                        64,     {{{0, 0}, {2, 64}, {12, 46}, {40, 38}}, 3},
                        1400};
    lead.vibratoSweep = 40;
    lead.vibratoDepth = 3;
    lead.vibratoRate = 12;
    list.push_back(lead);
    list.push_back({"pad",
                    synthSaws(200, {-1, 0, 1}, 20, 4.0),
                    true,
                    kToneRate,
                    64,
                    {{{0, 0}, {20, 64}, {50, 48}}, 2},
                    800});
    return list;
}

// ---------------------------------------------------------------------------------------------
// Composition.

struct Cell {
    uint8_t note = 0, instrument = 0, volume = 0, effect = 0, parameter = 0;
};
using Pattern = std::vector<std::array<Cell, kChannels>>;

constexpr uint8_t kKeyOff = 97;
constexpr int C = 0, D = 2, E = 4, F = 5, G = 7, A = 9, B = 11;

// XM numbering: 1 = C-0.
constexpr uint8_t note(int semitone, int octave) {
    return static_cast<uint8_t>(octave * 12 + semitone + 1);
}

void put(Pattern& p, int row, int channel, uint8_t key, uint8_t instrument, int volume) {
    if (row < 0 || row >= static_cast<int>(p.size()))
        return;
    Cell& c = p[row][channel];
    c.note = key;
    c.instrument = key == kKeyOff ? 0 : instrument;
    c.volume = static_cast<uint8_t>(0x10 + std::clamp(volume, 0, 64));
}

void keyOff(Pattern& p, int row, int channel) {
    if (row >= 0 && row < static_cast<int>(p.size()))
        p[row][channel] = Cell{kKeyOff, 0, 0, 0, 0};
}

struct Chord {
    std::array<uint8_t, 3> pad;
    uint8_t bass;
};
const std::array<Chord, 4> kChords = {{
    {{note(A, 3), note(C, 4), note(E, 4)}, note(A, 2)}, // Am
    {{note(A, 3), note(C, 4), note(F, 4)}, note(F, 2)}, // F
    {{note(G, 3), note(C, 4), note(E, 4)}, note(C, 3)}, // C
    {{note(G, 3), note(B, 3), note(D, 4)}, note(G, 2)}, // G
}};

// One bar of melody: (row in bar, note); a 0 note releases.
using Phrase = std::vector<std::pair<int, uint8_t>>;
const std::array<Phrase, 4> kMelodyA = {{
    {{0, note(A, 4)},
     {3, note(C, 5)},
     {6, note(E, 5)},
     {8, note(D, 5)},
     {10, note(C, 5)},
     {12, note(E, 5)}},
    {{0, note(C, 5)},
     {3, note(A, 4)},
     {6, note(C, 5)},
     {8, note(F, 5)},
     {12, note(E, 5)},
     {14, note(C, 5)}},
    {{0, note(E, 5)},
     {3, note(G, 5)},
     {6, note(E, 5)},
     {8, note(D, 5)},
     {10, note(C, 5)},
     {12, note(D, 5)}},
    {{0, note(B, 4)}, {4, note(D, 5)}, {8, note(G, 4)}, {14, 0}},
}};
const std::array<Phrase, 4> kMelodyB = {{
    {{0, note(E, 5)},
     {2, note(E, 5)},
     {4, note(A, 5)},
     {6, note(G, 5)},
     {8, note(E, 5)},
     {12, note(C, 5)}},
    {{0, note(F, 5)}, {4, note(E, 5)}, {6, note(C, 5)}, {8, note(A, 4)}, {12, note(C, 5)}},
    {{0, note(G, 5)}, {4, note(E, 5)}, {6, note(G, 5)}, {8, note(C, 6)}, {12, note(B, 5)}},
    {{0, note(B, 5)}, {2, note(A, 5)}, {4, note(G, 5)}, {8, note(D, 5)}, {12, note(B, 4)}, {14, 0}},
}};

enum class Kicks { None, EveryBeat, HalfThenFull };
enum class Hats { None, OffBeat, Full };
enum class BassLine { None, Long, Drive };

struct Section {
    int padVolume = 0;
    BassLine bass = BassLine::None;
    Kicks kicks = Kicks::None;
    Hats hats = Hats::None;
    bool backbeat = false;
    bool snareRoll = false; // in the last bar
    const std::array<Phrase, 4>* melody = nullptr;
    int leadVolume = 40;
    std::vector<int> crashRows;
};

Pattern compose(const Section& s) {
    Pattern p(kPatternRows);
    for (int bar = 0; bar < kPatternRows / kRowsPerBar; ++bar) {
        const int base = bar * kRowsPerBar;
        const Chord& chord = kChords[bar];
        const bool lastBar = bar == kPatternRows / kRowsPerBar - 1;

        if (s.padVolume > 0)
            for (int v = 0; v < 3; ++v)
                put(p, base, kPadChannel + v, chord.pad[v], Pad, s.padVolume);

        if (s.bass == BassLine::Long) {
            put(p, base, kBassChannel, chord.bass, Bass, 36);
            keyOff(p, base + 12, kBassChannel);
        } else if (s.bass == BassLine::Drive) {
            for (int beat = 0; beat < 4; ++beat) {
                const int row = base + beat * 4 + 2;
                put(p, row, kBassChannel,
                    static_cast<uint8_t>(beat == 3 ? chord.bass + 12 : chord.bass), Bass, 38);
                keyOff(p, row + 1, kBassChannel);
            }
        }

        for (int beat = 0; beat < 4; ++beat) {
            const int row = base + beat * 4;
            const bool kick = s.kicks == Kicks::EveryBeat ||
                              (s.kicks == Kicks::HalfThenFull && (bar >= 2 || beat % 2 == 0));
            if (kick)
                put(p, row, kKickChannel, note(C, 4), Kick, 64);
        }

        if (s.snareRoll && lastBar) {
            for (int r = 0; r < kRowsPerBar; r += r < 8 ? 2 : 1)
                put(p, base + r, kSnareChannel, note(C, 4), Snare, 20 + r * 3);
        } else if (s.backbeat) {
            put(p, base + 4, kSnareChannel, note(C, 4), Snare, 50);
            put(p, base + 12, kSnareChannel, note(C, 4), Snare, 50);
        }

        for (int r = 0; r < kRowsPerBar; ++r) {
            if (s.hats == Hats::OffBeat && r % 4 == 2)
                put(p, base + r, kHatChannel, note(C, 4), ClosedHat, 30);
            else if (s.hats == Hats::Full)
                put(p, base + r, kHatChannel, note(C, 4), r % 4 == 2 ? OpenHat : ClosedHat,
                    r % 4 == 2 ? 22 : (r % 2 == 0 ? 22 : 14));
        }

        if (s.melody != nullptr) {
            for (const auto& [r, key] : (*s.melody)[bar]) {
                // A dotted-eighth echo, quieter, on its own channel.
                for (const auto& [channel, delay, volume] :
                     {std::tuple{kLeadChannel, 0, s.leadVolume},
                      std::tuple{kEchoChannel, 3, s.leadVolume * 2 / 5}}) {
                    if (key == 0)
                        keyOff(p, base + r + delay, channel);
                    else
                        put(p, base + r + delay, channel, key, Lead, volume);
                }
            }
        }
    }
    for (int row : s.crashRows)
        put(p, row, kCrashChannel, note(C, 4), Crash, 48);

    // Pads spread across the stereo field, the echo to the right, hats slightly left.
    const std::array<std::pair<int, uint8_t>, 5> pans = {{{kPadChannel, 0x50},
                                                          {kPadChannel + 2, 0xB0},
                                                          {kEchoChannel, 0xC0},
                                                          {kHatChannel, 0x68},
                                                          {kLeadChannel, 0x78}}};
    for (const auto& [channel, pan] : pans) {
        p[0][channel].effect = 0x8;
        p[0][channel].parameter = pan;
    }
    return p;
}

// The last chord, released at the second bar, then silence.
Pattern composeEnd() {
    Pattern p(kEndRows);
    put(p, 0, kKickChannel, note(C, 4), Kick, 64);
    put(p, 0, kCrashChannel, note(C, 4), Crash, 56);
    for (int v = 0; v < 3; ++v)
        put(p, 0, kPadChannel + v, kChords[0].pad[v], Pad, 48);
    put(p, 0, kBassChannel, note(A, 2), Bass, 44);
    put(p, 0, kLeadChannel, note(A, 4), Lead, 40);
    put(p, 3, kEchoChannel, note(A, 4), Lead, 16);
    for (int channel :
         {kBassChannel, kLeadChannel, kEchoChannel, kPadChannel, kPadChannel + 1, kPadChannel + 2})
        keyOff(p, kRowsPerBar, channel);
    return p;
}

std::vector<Pattern> composeSong() {
    Section intro;
    intro.padVolume = 40;
    Section introB = intro;
    introB.bass = BassLine::Long;
    introB.hats = Hats::OffBeat;
    Section build;
    build.padVolume = 28;
    build.bass = BassLine::Drive;
    build.kicks = Kicks::EveryBeat;
    build.hats = Hats::OffBeat;
    build.snareRoll = true;
    Section mainA = build;
    mainA.padVolume = 20;
    mainA.hats = Hats::Full;
    mainA.backbeat = true;
    mainA.snareRoll = false;
    mainA.melody = &kMelodyA;
    Section mainAFirst = mainA;
    mainAFirst.crashRows = {0};
    Section mainB = mainA;
    mainB.melody = &kMelodyB;
    Section breakdown;
    breakdown.padVolume = 44;
    breakdown.melody = &kMelodyA;
    breakdown.leadVolume = 36;
    Section breakdownBuild = build;
    breakdownBuild.padVolume = 36;
    breakdownBuild.kicks = Kicks::HalfThenFull;
    Section finale = mainB;
    finale.crashRows = {0, 32};
    finale.leadVolume = 44;
    return {compose(intro),  compose(introB), compose(build),     compose(mainAFirst),
            compose(mainB),  compose(mainA),  compose(breakdown), compose(breakdownBuild),
            compose(finale), composeEnd()};
}

// ---------------------------------------------------------------------------------------------
// The FastTracker 2 file.

class Writer {
public:
    void u8(int v) { bytes.push_back(static_cast<uint8_t>(v)); }
    void u16(int v) {
        u8(v & 0xFF);
        u8((v >> 8) & 0xFF);
    }
    void u32(uint32_t v) {
        u16(static_cast<int>(v & 0xFFFF));
        u16(static_cast<int>(v >> 16));
    }
    void text(const std::string& s, size_t width) {
        for (size_t i = 0; i < width; ++i)
            u8(i < s.size() ? s[i] : 0);
    }
    void padTo(size_t size) { bytes.resize(size, 0); }
    std::vector<uint8_t> bytes;
};

void writePattern(Writer& w, const Pattern& p) {
    Writer packed;
    for (const auto& row : p) {
        for (const Cell& c : row) {
            // A flag byte says which of the five fields follow.
            const std::array<uint8_t, 5> fields = {c.note, c.instrument, c.volume, c.effect,
                                                   c.parameter};
            int flags = 0x80;
            for (int i = 0; i < 5; ++i)
                if (fields[i] != 0)
                    flags |= 1 << i;
            packed.u8(flags);
            for (int i = 0; i < 5; ++i)
                if (fields[i] != 0)
                    packed.u8(fields[i]);
        }
    }
    w.u32(9);
    w.u8(0);
    w.u16(static_cast<int>(p.size()));
    w.u16(static_cast<int>(packed.bytes.size()));
    w.bytes.insert(w.bytes.end(), packed.bytes.begin(), packed.bytes.end());
}

void writeInstrument(Writer& w, const InstrumentData& in) {
    const size_t start = w.bytes.size();
    w.u32(263);
    w.text(in.name, 22);
    w.u8(0);
    w.u16(1);                     // samples
    w.u32(40);                    // sample header size
    w.padTo(w.bytes.size() + 96); // every key plays the one sample
    for (int i = 0; i < 12; ++i) {
        const bool used = i < static_cast<int>(in.envelope.points.size());
        w.u16(used ? in.envelope.points[i].first : 0);
        w.u16(used ? in.envelope.points[i].second : 0);
    }
    w.padTo(w.bytes.size() + 48); // no panning envelope
    w.u8(static_cast<int>(in.envelope.points.size()));
    w.u8(0);
    w.u8(std::max(in.envelope.sustain, 0));
    w.u8(0); // volume loop start and end
    w.u8(0);
    w.u8(0); // panning sustain, loop start and end
    w.u8(0);
    w.u8(0);
    w.u8(in.envelope.points.empty() ? 0 : (1 | (in.envelope.sustain >= 0 ? 2 : 0)));
    w.u8(0);
    w.u8(0); // sine vibrato
    w.u8(in.vibratoSweep);
    w.u8(in.vibratoDepth);
    w.u8(in.vibratoRate);
    w.u16(in.fadeout);
    w.padTo(start + 263);

    // Tuned so that C-4 plays the sample at its own rate (8363 Hz with no relative note).
    const double semitones = 12.0 * std::log2(in.rate / 8363.0);
    const int relative = static_cast<int>(std::lround(semitones));
    const int finetune =
        std::clamp(static_cast<int>(std::lround((semitones - relative) * 128.0)), -128, 127);
    const auto bytes = static_cast<uint32_t>(in.pcm.size() * 2);
    w.u32(bytes);
    w.u32(0);
    w.u32(in.looped ? bytes : 0);
    w.u8(in.volume);
    w.u8(finetune & 0xFF);
    w.u8(0x10 | (in.looped ? 1 : 0)); // 16-bit, forward loop or none
    w.u8(128);
    w.u8(relative & 0xFF);
    w.u8(0);
    w.text(in.name, 22);

    // Sample data as differences from the previous sample.
    int16_t last = 0;
    for (double v : in.pcm) {
        const auto s = static_cast<int16_t>(std::lrint(std::clamp(v, -1.0, 1.0) * 32767.0));
        w.u16(static_cast<uint16_t>(s - last));
        last = s;
    }
}

std::vector<uint8_t> writeModule() {
    const std::vector<Pattern> patterns = composeSong();
    const std::vector<InstrumentData> instruments = makeInstruments();
    Writer w;
    w.text("Extended Module: ", 17);
    w.text("Tavik showcase", 20);
    w.u8(0x1A);
    w.text("tavik_make_music", 20);
    w.u16(0x0104);
    w.u32(276);
    w.u16(static_cast<int>(patterns.size())); // song length: each pattern once, in order
    w.u16(0);                                 // restart position
    w.u16(kChannels);
    w.u16(static_cast<int>(patterns.size()));
    w.u16(static_cast<int>(instruments.size()));
    w.u16(1); // linear frequencies
    w.u16(6); // speed
    w.u16(125);
    for (int i = 0; i < 256; ++i)
        w.u8(i < static_cast<int>(patterns.size()) ? i : 0);
    for (const Pattern& p : patterns)
        writePattern(w, p);
    for (const InstrumentData& in : instruments)
        writeInstrument(w, in);
    return w.bytes;
}

} // namespace
} // namespace tavik::music

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tavik_make_music OUT.xm\n");
        return 2;
    }
    const std::filesystem::path out = argv[1];
    std::error_code ec;
    if (out.has_parent_path())
        std::filesystem::create_directories(out.parent_path(), ec);
    const std::vector<uint8_t> bytes = tavik::music::writeModule();
    std::ofstream file(out, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file) {
        std::fprintf(stderr, "tavik_make_music: cannot write %s\n", out.c_str());
        return 1;
    }
    return 0;
}
