// The head of the partial loop: the per-key sets written at chosen partials, and the
// frequency of every partial of the two strings.
//
// A partial's frequency starts from the stiff-string series of the note (fundamental and
// inharmonicity) with the second string detuned, is pulled toward the measured partials
// of the instrument (faded out toward the treble, keeping the detune) and toward the
// treble table (faded in over keys 80 to 84), takes the hand-set targets of single keys,
// and finally keeps the two strings of the upper middle a little apart so that their
// beating never becomes too slow.
#include <algorithm>
#include <cmath>

#include "engine/dsp_math.h"
#include "voice/coef_set_table.h"
#include "voice/key_range.h"
#include "voice/key_set.h"
#include "voice/measured_frequency_tables.h"
#include "voice/note_on_caches.h"
#include "voice/note_on_stages.h"
#include "voice/partial_key_sets.h"
#include "voice/string_pair_table.h"
#include "voice/treble_partial_table.h"

namespace kiro {
namespace {

// Detune of the second string's harmonics from the ninth on, in cents: key x 0.016 + 0.55,
// scaled in the bass by a curve through these points (keys up to 52).
constexpr double kBassDetuneKeys[5] = {21, 30, 36, 47, 52};
constexpr double kBassDetuneScale[5] = {1.0, 0.85, 0.3, 0.3, 1.0};

double upperDetuneCents(int32_t key) {
    double cents = key * 0.016 + 0.55;
    if (key <= 52) {
        int i = 3;
        for (int s = 0; s < 4; ++s) {
            if (key <= kBassDetuneKeys[s + 1]) {
                i = s;
                break;
            }
        }
        const double f = clamp01((key - kBassDetuneKeys[i]) / (kBassDetuneKeys[i + 1] - kBassDetuneKeys[i]));
        cents *= lerp(kBassDetuneScale[i], kBassDetuneScale[i + 1], f);
    }
    return cents;
}

// Detune of the partial in cents: none on the first string; harmonics 1 to 8 of the
// second string are detuned by the tabulated number of hertz, the higher ones by a
// number of cents that grows with the key.
double detuneCents(int32_t key, bool firstString, int32_t n, double fundamental) {
    if (firstString) return 0.0;
    if (n >= 9) return upperDetuneCents(key);
    const double hz = detuneAt(key, n, kSecondStringDetuneHz);
    // The table's detunes are never negative, so the ratio is at least 1.
    return hz == 0.0 ? 0.0 : 1200.0 * std::log2(hz / (n * fundamental) + 1.0);
}

// A hand-set target of one harmonic of one key: the partial is pulled toward the target
// by s(rampStart, rampWidth) of the velocity, or set to it when rampWidth is 0.
struct SingleKeyTarget {
    int32_t key;
    int32_t harmonic;
    bool secondStringOnly;
    double firstString;   // target on the first string, Hz
    double secondString;  // target on the second string, Hz
    double rampStart;
    double rampWidth;
};
constexpr SingleKeyTarget kSingleKeyTargets[] = {
    {45, 15, false, 1665.63, 1665.63, 64, 16},
    {44, 14, false, 1465.1, 1465.1, 64, 16},
    {50, 9, true, 1329.0, 1329.0, 16, 16},
    {51, 9, true, 1408.07, 1408.07, 16, 16},
    {57, 9, true, 2001.0, 2001.0, 32, 16},
    {98, 3, false, 7415.0, 7415.0, 64, 16},
    {100, 2, false, 5355.0, 5478.0, 0, 0},
    {101, 3, false, 8914.0, 8914.0, 48, 16},
    {100, 3, false, 8392.0, 8404.0, 0, 0},
    {102, 2, false, 5965.0, 6176.0, 0, 0},
    {107, 3, false, 12924.0, 12931.0, 0, 0},
    {103, 3, false, 10197.0, 10197.0, 80, 16},
    {104, 3, false, 10770.0, 10770.0, 32, 16},
};

// The keys with a target: those of the table and those of the rules below it.
constexpr KeySet targetKeys() {
    KeySet set = keys({54, 89, 97, 93, 92});
    for (const SingleKeyTarget& t : kSingleKeyTargets) set.insert(t.key);
    return set;
}
constexpr KeySet kTargetKeys = targetKeys();

// The single-key targets; no key and harmonic has more than one, so their order does not
// matter. Also leaves the velocity weights of the key-93 fundamental and the key-97
// second harmonic, which later rules read again.
double applySingleKeyTargets(NoteOnContext& ctx, double f) {
    const int32_t key = ctx.key;
    if (!kTargetKeys.contains(key)) return f;
    const int32_t n = ctx.harmonicNumber;
    const bool first = ctx.firstString;
    const double v = ctx.curvedVelocity127;

    for (const SingleKeyTarget& t : kSingleKeyTargets) {
        if (t.key != key || t.harmonic != n || (t.secondStringOnly && first)) continue;
        const double target = first ? t.firstString : t.secondString;
        if (t.rampWidth == 0.0) return target;
        return f + (target - f) * rampAbove(v, t.rampStart, t.rampWidth);
    }
    if (key == 54 && n == 8 && v > 80.0) {
        const double target = (first ? 1481.35 : 1488.1) + 0.45 * rampAbove(v, 96, 24);
        return f + (target - f) * rampAbove(v, 80, 16);
    }
    if (key == 89 && n == 1) return first ? 1402.5 : 1404.7 - 1.1 * rampAbove(v, 80, 8);
    if (key == 97 && n == 2) {
        ctx.key97Weight = triangle(v, 48, 8);
        return f + ((first ? 4530.0 : 4538.0) - f) * ctx.key97Weight;
    }
    if (key == 93 && n == 1) {
        ctx.key93Weight = clamp01((12.0 - std::min(std::fabs(v - 92.0), std::fabs(v - 52.0))) / 8.0);
        return first ? f : f + ctx.key93Weight;
    }
    if (key == 92 && n == 1) return first ? 1671.9 : 1671.9 + 1.18 - 0.15 * clamp01((80.0 - v) / 32.0);
    return f;
}

// Keys 74 to 90: the second string's partial keeps at least g n 0.4 Hz from the first
// string's partial of the same harmonic, g rising from 0 at the ends of the range to 1.
double separateStrings(const NoteOnContext& ctx, double f) {
    const int32_t n = ctx.harmonicNumber;
    if (ctx.firstString || n >= kVoicePartials || ctx.key < 74 || ctx.key > 90) return f;
    const double other = ctx.firstStringFrequencies[n];
    if (!(other > 0.0)) return f;
    const double gap = clamp01(std::min(ctx.key - 74, 90 - ctx.key) * 0.25) * n * 0.4;
    if (std::fabs(f - other) < gap) return f >= other ? other + gap : other - gap;
    return f;
}

} // namespace

bool firstPartialSetsActOn(int32_t key) {
    // The low-key bank; the single-key sets; keys 62 and 93; the coefficient sets.
    KeySet set = keyRange(21, 24) | keys({27, 63, 36, 56, 72, 64, 77}) | keys({62, 93}) | keys({76});
    for (int32_t k : kCoefSetKeys) set.insert(k);
    return set.contains(key);
}

// Each set writes only its own fields and reads none that another writes, so their order
// among each other does not change the voice.
void setFirstPartialSets(NoteOnContext& ctx) {
    setSingleKeyFirstPartialSets(ctx);
    setLowKeyBank(ctx);
    setCoefSets(ctx);
    setKey62SeventhPartialSet(ctx);
    setKey93FirstPartialSet(ctx);
}

PartialPitch basePartialPitch(int32_t key, bool firstString, int32_t n, const KeyPitch& values) {
    const double b = values.inharmonicity;
    const double cents = detuneCents(key, firstString, n, values.fundamental);
    const double detune = std::exp2(cents / 1200.0);
    const double stiff = n * values.fundamental * std::sqrt((n * n * b + 1.0) / (1.0 + b));
    double f = stiff * detune;

    // The measured partial replaces the stiff-string one, faded out over keys 80 to 84;
    // the detune is kept on top of it.
    const double measured = measuredFrequency(key, n);
    if (measured > 0.0) f += (1.0 - values.trebleBlend) * (measured - stiff);

    if (const TreblePartial* e = activeTreblePartial(key, n, values.trebleBlend)) {
        const double target = e->frequency + (firstString ? 0.0 : e->secondStringOffset);
        f += (target - f) * values.trebleBlend;
    }
    return {f, cents};
}

void computePartialFrequency(NoteOnContext& ctx) {
    const int32_t key = ctx.key;
    const int32_t n = ctx.harmonicNumber;
    const KeyPitch values{ctx.fundamental, ctx.inharmonicity, ctx.trebleBlend};

    // The cached pitch of the partial when the key values are those it was formed from.
    const NoteOnCaches& caches = ctx.engine.noteOnCaches;
    const int row = keyRow(key);
    const KeyPitch& cachedValues = caches.keyPitch[row];
    const bool cached = n >= 1 && n <= kCachedHarmonics && cachedValues.fundamental == values.fundamental &&
                        cachedValues.inharmonicity == values.inharmonicity &&
                        cachedValues.trebleBlend == values.trebleBlend && isPianoKey(key);
    const PartialPitch pitch =
        cached ? caches.pitch[row][ctx.firstString ? 0 : 1][n - 1] : basePartialPitch(key, ctx.firstString, n, values);
    ctx.detuneCents = pitch.detuneCents;

    const double f = applySingleKeyTargets(ctx, pitch.frequency);
    if (ctx.firstString && n < kVoicePartials) ctx.firstStringFrequencies[n] = f;
    ctx.partialFrequency = separateStrings(ctx, f);
}

} // namespace kiro
