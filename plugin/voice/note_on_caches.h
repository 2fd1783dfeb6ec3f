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
    // For tests: every rule group calls each rule that tests its own keys for every key,
    // and no cached value is taken, as note-on did before it had these caches. prepare()
    // undoes it.
    void bypass() noexcept;

    // Per key row (key - 21): the rules that can act on the key, as positions in their group.
    BitSet128 secondGroupRules[kCachedKeys];
    uint64_t lateRules[kCachedKeys];
    uint32_t pairRules[kCachedKeys];
    uint32_t markFamilies[kCachedKeys];

    // Per key row, string (0 first, 1 second) and harmonic - 1.
    KeyPitch keyPitch[kCachedKeys];
    PartialPitch pitch[kCachedKeys][2][kCachedHarmonics];
    CachedTurn turn[kCachedKeys][2][kCachedHarmonics];
    // sin(pi n strikePosition) per key row and harmonic - 1.
    CachedValue combSine[kCachedKeys][kCachedHarmonics];
    // The damping rates per key row and damper row - 1 (rateA NaN: not cached), and
    // exp(-rate / fs) of the two applied rates.
    PartialDamping damping[kCachedKeys][kCachedDamperRows];
    CachedValue damperFactorA[kCachedKeys][kCachedDamperRows];
    CachedValue damperFactorB[kCachedKeys][kCachedDamperRows];

    // Key-only and harmonic-only factors of the partial amplitude (always in use).
    double combLevelScale[kCachedKeys];                // 0.021 x 2^((key - 52) / 65)
    double harmonicRollOff[kVoicePartials + 1];      // n^0.61
    double decayTimeShortening[kVoicePartials + 1];  // (n - 1)^1.32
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
uint64_t lateRulesOf(int32_t key);      // late_partial_rules.cpp
uint32_t pairRulesOf(int32_t key);      // paired_partial_curves.cpp
uint32_t markFamiliesOf(int32_t key);   // marked_partials.cpp
// partial_frequency.cpp: the frequency of harmonic n of a string before the targets.
PartialPitch basePartialPitch(int32_t key, bool firstString, int32_t n, const KeyPitch& values);
// partial_damper_decays.cpp: the damping rates of harmonic n (row min(n, 16)) before the
// per-key rules.
PartialDamping partialDampingOf(int32_t key, int32_t n);

} // namespace kiro
