// Comb term, starting amplitude and base decay rate of a partial.
//
// The hammer strikes the string at a fraction of its length (strikePosition), so each
// harmonic is excited in proportion to sin(pi n beta): a comb with notches at the
// harmonics that have a node at the strike point. The comb, scaled by the string's
// weight, sets how strongly the partial is driven into the string's strike-point value.
//
// The starting amplitude is a smooth spectral envelope (a low cut below 155 Hz, the body
// curve with its Body-controlled resonance at 275 Hz, a roll-off with harmonic number and
// frequency), shaped per register and per harmonic, then by the key's spectrum at the
// note's velocity. The decay rate mixes a string-length term with the spectrum's decay
// term; the tabulated rates of the two strings dominate the eight lowest harmonics.
#include <algorithm>
#include <cmath>

#include "engine/dsp_math.h"
#include "voice/key_pitch.h"
#include "voice/key_range.h"
#include "voice/lookup_routines.h"
#include "voice/note_on_caches.h"
#include "voice/note_on_stages.h"
#include "voice/partial_amplitude_tables.h"
#include "voice/spectrum_table.h"
#include "voice/string_pair_table.h"

namespace kiro {
namespace {

// Square of the first string's weight; the rebalanced pair keeps w1^2 + w2^2.
constexpr double kFirstStringWeight = 0.74;
constexpr double kFirstStringWeightSquared = 0.5476;
constexpr double kSecondStringWeight = 0.26;

// Where the partial's values sit in the note-on caches, worked out once per partial: the
// key's row, the string, harmonic n, and whether n has cached entries at all.
struct CacheSlot {
    int row;
    int string;
    int32_t n;
    bool cached;  // a piano key and n from 1 to kCachedHarmonics
};

CacheSlot cacheSlotOf(const NoteOnContext& ctx) {
    const int32_t n = ctx.harmonicNumber;
    return {keyRow(ctx.key), ctx.firstString ? 0 : 1, n, n >= 1 && n <= kCachedHarmonics && isPianoKey(ctx.key)};
}

// Comb term of harmonic n; the bass keys keep their high harmonics of a loud strike out
// of the deepest notches (the raw velocity decides, not the Touch-curved one).
double combTerm(const NoteOnContext& ctx, const CacheSlot& at) {
    const int32_t n = at.n;
    const NoteOnCaches& caches = ctx.engine.noteOnCaches;
    // The cached sine was formed from the same product when the strike positions match.
    double c = at.cached && caches.combStrikePosition[at.row] == ctx.strikePosition ? caches.combSine[at.row][n - 1]
                                                                                    : std::sin(kPi * n * ctx.strikePosition);
    const double rawVelocity127 = static_cast<double>(ctx.velocity) * 127.0;
    if (ctx.key >= kLowCombFloorFirstKey && ctx.key <= kLowCombFloorLastKey && n >= 13 && rawVelocity127 > 64.0) {
        const double q = clamp01((rawVelocity127 - 64.0) / 24.0) * 0.1 *
                         static_cast<double>(kLowCombFloor[ctx.key - kLowCombFloorFirstKey]);
        const double floored = std::sqrt(c * c + q * q);
        c = c < 0.0 ? -floored : floored;
    }
    return c;
}

// Weight of the first (or the second) string in the strike-point value. The soft pedal
// shifts the hammer so that it misses part of the second string (fully from key 52 up).
double stringWeight(const NoteOnContext& ctx, bool firstString) {
    const double soft = static_cast<double>(ctx.engine.softPedal) * clamp01((ctx.key - 32) / 20.0);
    double w1 = kFirstStringWeight;
    double w2 = kSecondStringWeight * (1.0 - 0.44 * soft);
    if (ctx.key >= kSecondStringRatioFirstKey && ctx.key <= kSecondStringRatioLastKey) {
        const double rho = kSecondStringRatio[ctx.key - kSecondStringRatioFirstKey];
        const double k = std::sqrt((w2 * w2 + kFirstStringWeightSquared) /
                                   (rho * rho * w2 * w2 + kFirstStringWeightSquared));
        w1 = kFirstStringWeight * k;
        w2 = w2 * rho * k;
    }
    return firstString ? w1 : w2;
}

// Spectral envelope of a partial of harmonic n at frequency f, before the register and
// velocity shaping; its frequency-only parts come from the note-on caches when they were
// formed from f (the cached pitch's frequency).
double spectralEnvelope(const NoteOnContext& ctx, const CacheSlot& at, double f, double body) {
    const NoteOnCaches& caches = ctx.engine.noteOnCaches;
    const bool cached = at.cached && caches.pitch[at.row][at.string][at.n - 1].frequency == f;
    const EnvelopeParts e =
        cached ? caches.envelope[at.row][at.string][at.n - 1] : envelopePartsOf(f, caches.harmonicRollOff[at.n]);
    const double bodyCurve = 0.65 * body / e.bodyDenominator + 0.72 + e.fixedResonance;
    return e.scaledLowCut * bodyCurve / e.rollOffDenominator;
}

// Gain of harmonic n in the key's register (rows every twelve keys from key 36).
double registerGain(int32_t key, int32_t n) {
    const double q = clamp((key - kRegisterGainFirstKey) / double(kRegisterGainKeySpacing), 0.0,
                           double(kRegisterGainRows - 1));
    const int32_t lo = truncToInt(q);
    const int32_t hi = std::min(lo + 1, kRegisterGainRows - 1);
    return rowLerp12(kRegisterHarmonicGains, lo, std::min(n, kRegisterGainHarmonics) - 1, q, hi);
}

// Base decay rate (nepers per second) of the partial; its key-only terms come from the
// note-on caches when they were formed from the note's decay time.
double baseDecayRate(NoteOnContext& ctx, const CacheSlot& at, int spectrumColumn) {
    const NoteOnCaches& caches = ctx.engine.noteOnCaches;
    const int32_t n = at.n;
    const bool first = at.string == 0;
    const bool cached = at.cached && caches.decayTimeOfTerms[at.row] == ctx.decayTime;
    const double lengthTerm =
        cached ? caches.lengthDecayTerm[at.row][at.string][n - 1] : lengthDecayTermOf(ctx.decayTime, first, n, caches);
    const double e = (first ? 1.15 : 0.65) * ctx.spectrumAtVelocity[kSpectrumDecayColumns + spectrumColumn];
    double rate = lengthTerm + 0.88 * e;
    if (n <= kStringPairHarmonics) {
        const double tabulated =
            cached ? caches.tabulatedDecayTerm[at.row][at.string][n - 1] : tabulatedDecayTermOf(ctx.key, first, n);
        rate = tabulated + 0.12 * rate;
    }

    if (first) {
        if (n < kVoicePartials) ctx.firstStringDecayRates[n] = rate;
    } else if (n <= kStringPairHarmonics && ctx.key >= kStringDecayBlendFirstKey && ctx.key <= kStringDecayBlendLastKey) {
        // The second string's rate is pulled toward the first string's.
        const double f = ctx.firstStringDecayRates[n];
        if (f > 0.0) rate = f + static_cast<double>(kStringDecayBlend[ctx.key - kStringDecayBlendFirstKey]) * (rate - f);
    }
    return rate;
}

} // namespace

EnvelopeParts envelopePartsOf(double f, double harmonicRollOff) {
    const double lowCut = 0.32 + 0.68 * std::min(f / 155.0, 1.0);
    const double bodyResonance = (f - 275.0) / 220.0;
    const double fixedResonance = (f - 1150.0) / 460.0;
    return {4.8 * lowCut, 1.0 + bodyResonance * bodyResonance, 0.3 / (1.0 + fixedResonance * fixedResonance),
            harmonicRollOff * (1.0 + f / 5200.0)};
}

double registerGainOf(int32_t key, int32_t n) { return registerGain(key, n); }

static_assert(kCachedPairHarmonics == kStringPairHarmonics, "one cached decay term per tabulated harmonic");

double lengthDecayTermOf(double decayTime, bool firstString, int32_t n, const NoteOnCaches& caches) {
    const double tn = decayTime * (firstString ? 0.72 : 1.55) / (1.0 + 0.12 * caches.decayTimeShortening[n]);
    return 0.12 / tn;
}

double tabulatedDecayTermOf(int32_t key, bool firstString, int32_t n) {
    return 0.88 * detuneAt(key, n, firstString ? kFirstStringDecayRate : kSecondStringDecayRate);
}

static_assert(kNoteSpectrumColumns == kSpectrumColumns, "the note's spectrum holds a whole row");

void setStringWeights(NoteOnContext& ctx) {
    ctx.stringWeights[0] = stringWeight(ctx, true);
    ctx.stringWeights[1] = stringWeight(ctx, false);
    const int row = keyRow(ctx.key);
    for (int column = 0; column < kSpectrumColumns; ++column)
        ctx.spectrumAtVelocity[column] = atVelocityLayer(kSpectrumTable[row], ctx, column);
    ctx.combLevelScale = isPianoKey(ctx.key) ? ctx.engine.noteOnCaches.combLevelScale[row] : keyCombLevelScale(ctx.key);
}

void computePartialAmplitude(NoteOnContext& ctx) {
    Voice& voice = ctx.voice;
    const int32_t p = ctx.partialIndex;
    const CacheSlot at = cacheSlotOf(ctx);
    const int32_t n = at.n;
    const double f = ctx.partialFrequency;
    const int spectrumColumn = std::min(n, kSpectrumHarmonics) - 1;
    const NoteOnCaches& caches = ctx.engine.noteOnCaches;

    const double c = combTerm(ctx, at);
    voice.combLevel[p] = static_cast<float>(c * ctx.combLevelScale * ctx.stringWeights[at.string]);
    voice.comb[p] = static_cast<float>(c);

    float amplitude = static_cast<float>(spectralEnvelope(ctx, at, f, ctx.engine.body));
    const double* cachedGain = at.cached ? &caches.registerGain[at.row][n - 1] : nullptr;
    const double gain = cachedGain != nullptr && !std::isnan(*cachedGain) ? *cachedGain : registerGain(ctx.key, n);
    amplitude *= static_cast<float>(gain * ctx.velocityLevel);
    amplitude *= static_cast<float>(ctx.spectrumAtVelocity[spectrumColumn] * std::min(1.0, ctx.curvedVelocity127 / 8.0));
    voice.amplitude[p] = amplitude;

    ctx.partialDecayRate = baseDecayRate(ctx, at, spectrumColumn);
}

} // namespace kiro
