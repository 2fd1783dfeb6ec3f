// What note-on would otherwise work out again for every note: the values of a partial
// that depend only on its key, string, harmonic and the sample rate, and for each key the
// rules of each per-partial rule group that can act on it at all.
//
// The engine owns one NoteOnCaches and builds it in its constructor and in prepare(), off
// the audio thread; note-on only reads it. A cached value of a costly function keeps the
// argument (or the key values) it was formed from, and a stage takes it only when its own
// are the same: otherwise it works the value out as before. The rule lists come from the
// key lists beside the rules; a rule that tested its own keys still does. So a cache never
// changes a voice, only what building it costs (tests/voice/note_on_caches_test.cpp
// builds every key and velocity both ways).
#pragma once

#include <cstdint>

#include "engine/voice.h"
#include "voice/key_set.h"

namespace kiro {

// Harmonics with cached values: the first string's partials (at most 48; the second
// string's at most 16) and the rows of the damper tables (harmonics above 16 share row 16).
inline constexpr int kCachedHarmonics = 48;
// Keys 21 to 108 (kKeyCount of key_range.h, which the engine's header does not include).
inline constexpr int kCachedKeys = 88;
inline constexpr int kCachedDamperRows = 16;
// The harmonics with tabulated decay rates of the two strings.
inline constexpr int kCachedPairHarmonics = 8;
// The low-key bank's keys (21 to 24) and the spans between its three velocity rows.
inline constexpr int kCachedLowBankKeys = 4;
inline constexpr int kCachedLowBankSpans = 2;

// f(argument), kept with the argument.
struct CachedValue {
    double argument;
    double value;
};
// The cached value when it was formed from x (and the entry exists), else f(x).
template <class F>
inline double cachedOr(const CachedValue* cached, double x, F f) {
    return cached != nullptr && cached->argument == x ? cached->value : f(x);
}

// The frequency of a partial before the velocity-dependent targets and its detune, and
// the key values it was formed from.
struct PartialPitch {
    double frequency;    // Hz
    double detuneCents;  // 0 on the first string
};
struct KeyPitch {
    double fundamental;
    double inharmonicity;
    double trebleBlend;
};

// cos and sin of a partial's angle per sample.
struct CachedTurn {
    double angle;
    double cosine;
    double sine;
};

// The parts of a partial's spectral envelope that depend on its frequency alone
// (partial_amplitude.cpp). The cached ones were formed from the partial's cached pitch
// (NoteOnCaches::pitch), whose frequency is their argument.
struct EnvelopeParts {
    double scaledLowCut;       // 4.8 x the low cut
    double bodyDenominator;    // of the Body-controlled resonance
    double fixedResonance;     // the resonance at 1150 Hz
    double rollOffDenominator; // n^0.61 (1 + f / 5200)
};

// cos and sin of a low-key bank component's angle per sample (single precision).
struct CachedFloatTurn {
    float angle;
    float cosine;
    float sine;
};

// One envelope value of a low-key bank component between two velocity rows c0 and c1
// (low_key_bank_setup.cpp): the phase of c0 and the shorter arc to c1, both magnitudes,
// and cos and sin of the phase the envelope takes at the lower row.
struct LowKeyBankArc {
    double startPhase;  // arg c0 (NaN: not cached)
    double arc;         // arg (c1 conj c0)
    double startMagnitude;
    double endMagnitude;
    CachedTurn atStart;
};

// The two damping rates of a partial before the per-key damper rules, and what they were
// formed with (partial_damper_decays.cpp).
struct PartialDamping {
    double rateA;    // nepers per second
    double rateB;
    double scale;    // share of the rates the damper applies on the key
    double offsetB;  // added to rate B (key 67)

    // The rates as the damper applies them.
    double appliedA() const { return scale * rateA; }
    double appliedB() const { return scale * (offsetB + rateB); }
};

struct NoteOnCaches {
    // Built for 48000 Hz.
    NoteOnCaches() noexcept;

    // Builds everything for the sample rate.
    void prepare(double sampleRate) noexcept;
    // For tests: every rule group calls each rule that tests its own keys for every key
    // and each rule for every harmonic, and no cached value is taken, as note-on did before
    // it had these caches. prepare() undoes it.
    void bypass() noexcept;

private:
    void prepareLowKeyBank(int row, double sampleRate) noexcept;
    void preparePartialStages(int row) noexcept;

public:
    // Per key row (key - 21): the rules that can act on the key, as positions in their group.
    BitSet128 secondGroupRules[kCachedKeys];
    uint32_t firstGroupRules[kCachedKeys];
    uint64_t lateRules[kCachedKeys];
    uint32_t pairRules[kCachedKeys];
    uint32_t markFamilies[kCachedKeys];

    // Per key row, string (0 first, 1 second) and harmonic - 1. The envelope parts were
    // formed from the pitch's frequency (frequency NaN: neither is cached).
    KeyPitch keyPitch[kCachedKeys];
    PartialPitch pitch[kCachedKeys][2][kCachedHarmonics];
    CachedTurn turn[kCachedKeys][2][kCachedHarmonics];
    EnvelopeParts envelope[kCachedKeys][2][kCachedHarmonics];
    // The register's gain of a partial per key row and harmonic - 1 (NaN: not cached).
    double registerGain[kCachedKeys][kCachedHarmonics];
    // sin(pi n strikePosition) per key row and harmonic - 1, and the strike position per
    // key row it was formed from (NaN: not cached).
    double combSine[kCachedKeys][kCachedHarmonics];
    double combStrikePosition[kCachedKeys];
    // The damping rates per key row and damper row - 1 (rateA NaN: not cached), and
    // exp(-rate / fs) of the two applied rates.
    PartialDamping damping[kCachedKeys][kCachedDamperRows];
    CachedValue damperFactorA[kCachedKeys][kCachedDamperRows];
    CachedValue damperFactorB[kCachedKeys][kCachedDamperRows];

    // The low-key bank per key row (key - 21), component and, for its envelope, span of
    // velocity rows, point and output.
    CachedFloatTurn lowBankRotation[kCachedLowBankKeys][LowKeyBank::kComponents];
    LowKeyBankArc lowBankArc[kCachedLowBankKeys][kCachedLowBankSpans][LowKeyBank::kPoints][LowKeyBank::kComponents]
                            [LowKeyBank::kOutputs];

    // ---- Per harmonic number h (row h - 1, rule_reach.h): the rules of each per-partial
    // rule group that can act on harmonic h, as positions in their group. A partial runs
    // the rules that are both on its key's list above and on its harmonic's list.
    BitSet128 secondGroupRulesOfHarmonic[kVoicePartials];
    uint32_t firstGroupRulesOfHarmonic[kVoicePartials];
    uint64_t lateRulesOfHarmonic[kVoicePartials];
    uint32_t pairRulesOfHarmonic[kVoicePartials];
    uint32_t markFamiliesOfHarmonic[kVoicePartials];
    // ---- (end of the per-harmonic rule lists)

    // Key-only and harmonic-only factors of the partial amplitude (always in use).
    double combLevelScale[kCachedKeys];                // 0.021 x 2^((key - 52) / 65)
    double harmonicRollOff[kVoicePartials + 1];      // n^0.61
    double decayTimeShortening[kVoicePartials + 1];  // (n - 1)^1.32

    // --- For the partial loop's amplitude, damper and first-partial stages -------------
    // The sample rate of the last prepare (NaN after bypass()): the damper factors above
    // were formed at it, so a note at this rate takes them without comparing arguments.
    double preparedRate;
    // Per key row: the key-specific steps of those stages that can act on the key
    // (PartialKeyStep bits); bypass() sets every bit.
    uint32_t partialKeySteps[kCachedKeys];
    // The base decay rate's terms per key row: the decay time they were formed from (NaN:
    // not cached), the string-length term 0.12 / tn per string and harmonic - 1, and 0.88
    // x the tabulated rate of harmonics 1 to 8 per string.
    double decayTimeOfTerms[kCachedKeys];
    double lengthDecayTerm[kCachedKeys][2][kCachedHarmonics];
    double tabulatedDecayTerm[kCachedKeys][2][kCachedPairHarmonics];
};

// The key-specific steps of the partial loop's stages, as bits of
// NoteOnCaches::partialKeySteps: a step whose bit is clear does nothing on the key.
enum PartialKeyStep : uint32_t {
    kFirstPartialSetsStep = 1u << 0,  // setFirstPartialSets
};

// The rules first .. last of a rule group, as a mask over the positions of its rule sets
// (lateRules, pairRules, markFamilies).
template <class Rule>
constexpr uint64_t ruleRange(Rule first, Rule last) {
    return (~uint64_t{0} >> (63 - static_cast<int>(last))) & (~uint64_t{0} << static_cast<int>(first));
}

// What the caches are built from, defined beside the rules and formulas they stand for.
//   second_correction_group.cpp: the rules of the key; with everyTestingRule also every
//   rule that tests its keys itself.
BitSet128 secondGroupRulesOf(int32_t key, bool everyTestingRule);
uint32_t firstGroupRulesOf(int32_t key); // first_correction_group.cpp
uint64_t lateRulesOf(int32_t key);      // late_partial_rules.cpp
uint32_t pairRulesOf(int32_t key);      // paired_partial_curves.cpp
uint32_t markFamiliesOf(int32_t key);   // marked_partials.cpp
//   and, beside each of them, the rules of the group that can act on harmonic h.
BitSet128 secondGroupRulesOfHarmonic(int32_t h);
uint32_t firstGroupRulesOfHarmonic(int32_t h);
uint64_t lateRulesOfHarmonic(int32_t h);
uint32_t pairRulesOfHarmonic(int32_t h);
uint32_t markFamiliesOfHarmonic(int32_t h);
// partial_frequency.cpp: the frequency of harmonic n of a string before the targets.
PartialPitch basePartialPitch(int32_t key, bool firstString, int32_t n, const KeyPitch& values);
// partial_damper_decays.cpp: the damping rates of harmonic n (row min(n, 16)) before the
// per-key rules.
PartialDamping partialDampingOf(int32_t key, int32_t n);
// partial_frequency.cpp: whether a first-partial set can act on the key.
bool firstPartialSetsActOn(int32_t key);
// partial_amplitude.cpp: the base decay rate's string-length term of harmonic n for the
// decay time, and 0.88 x the tabulated rate of harmonic n (1 to 8) of a string.
double lengthDecayTermOf(double decayTime, bool firstString, int32_t n, const NoteOnCaches& caches);
double tabulatedDecayTermOf(int32_t key, bool firstString, int32_t n);
// partial_amplitude.cpp: the envelope parts of harmonic n at frequency f.
EnvelopeParts envelopePartsOf(double f, double harmonicRollOff);
//   and the register's gain of harmonic n on the key.
double registerGainOf(int32_t key, int32_t n);
// low_key_bank_setup.cpp: the envelope value of component j at point m and output o
// between velocity rows span and span + 1 of key row keyRow, and the angle per sample of
// component j.
LowKeyBankArc lowKeyBankArcOf(int keyRow, int span, int m, int j, int o);
float lowKeyBankAngleOf(int keyRow, int j, double sampleRate);

} // namespace kiro
