// Damper decay factors of a partial.
//
// When the damper engages, the engine multiplies each partial's rotation by factor A at
// once and by factor B once the felt has settled (engine/dampers.cpp). Both factors come
// from a tabulated damping rate per key and harmonic, a per-key damper time, register
// factors with a dip between their rows and a bump around keys 36, 48 and 55. The damper
// works on keys up to 92 only, weakened on keys 91 and 92; from key 93 up the strings
// have no damper and both factors are exactly 1.
//
// A few keys get hand-set changes afterwards: different rates in a velocity window, a
// separate decay pair for one partial on a key release, or an extra decay factor that
// the engine applies with set B.
#include <algorithm>
#include <cmath>

#include "engine/dsp_math.h"
#include "voice/key_range.h"
#include "voice/key_set.h"
#include "voice/lookup_routines.h"
#include "voice/note_on_caches.h"
#include "voice/partial_damper_decays.h"
#include "voice/partial_output_tables.h"

namespace kiro {
namespace {

// Share of the damping rate the damper applies on a key.
double damperScale(int32_t key) {
    if (key < 91) return 1.0;
    if (key == 91) return 0.65;
    if (key == 92) return 0.15;
    return 0.0;
}

PartialDamping partialDamping(int32_t key, int32_t harmonic) {
    const int row = keyRow(key);
    const DamperPair& table = kDamperDecayRates[row][std::min(harmonic, kOutputHarmonics) - 1];
    const double damperRate = 1.0 / kKeyDamperTime[row];

    // Register factors every twelve keys from key 28, pulled toward 1 between two rows.
    const double q = clamp((key - kDamperRegisterFirstKey) / double(kDamperRegisterKeySpacing), 0.0,
                           double(kDamperRegisterRows - 1));
    const int i = std::min(truncToInt(q), kDamperRegisterRows - 2);
    const double x = q - i;
    const double dip = 1.0 - 1.6 * std::min(x, 1.0 - x);
    const DamperPair& lo = kDamperRegisterFactors[i];
    const DamperPair& hi = kDamperRegisterFactors[i + 1];
    const double factorA = dip * ((1.0 - x) * lo.a + x * hi.a - 1.0) + 1.0;
    const double factorB = dip * ((1.0 - x) * lo.b + x * hi.b - 1.0) + 1.0;

    const double bump = 1.0 + 1.3 * keyProximity(key, 36) + 0.65 * keyProximity(key, 48) + 0.65 * keyProximity(key, 55);

    return {
        (0.85 * table.a + 0.15 * damperRate) * factorA,
        bump * factorB * (0.85 * table.b + 0.15 * damperRate),
        damperScale(key),
        key == 67 ? 4.1 : 0.0,
    };
}

float factorOf(double rate, double fs) { return static_cast<float>(decayFactor(rate, fs)); }
// factorOf, with the cached exponential when it was formed from the same argument.
float factorOf(double rate, double fs, const CachedValue* cached) {
    return static_cast<float>(cachedOr(cached, -rate / fs, [](double x) { return std::exp(x); }));
}

// min((v - a) / b, (c - v) / d, 1): a window that rises after a and falls before c.
double window(double v, double a, double b, double c, double d) {
    return std::min({(v - a) / b, (c - v) / d, 1.0});
}
// A lowered damping rate never falls below 0.1 nepers per second.
double atLeastMinimum(double rate) { return std::max(0.1, rate); }

// The keys of the hand-set damper changes below.
constexpr KeySet kKeyDamperRuleKeys = keys({57, 64, 66, 79, 34, 36, 67});

// Hand-set damper changes of single keys, in this order.
void applyKeyDamperRules(NoteOnContext& ctx, const PartialDamping& d) {
    Voice& voice = ctx.voice;
    const int32_t p = ctx.partialIndex;
    const int32_t n = ctx.harmonicNumber;
    const int string = ctx.firstString ? 0 : 1;
    const double v = ctx.curvedVelocity127;
    const double fs = ctx.engine.sampleRate;

    switch (ctx.key) {
    case 57:
        if (v > 32.0 && v < 88.0) voice.damperDecayA[p] = factorOf(0.26 * window(v, 32, 16, 88, 8) + d.rateA, fs);
        if (n == 2 && v > 32.0 && v < 112.0) {
            const double q = clamp01(std::min((v - 32.0) / 16.0, (112.0 - v) / 16.0));
            voice.damperDecayA[p] = static_cast<float>(voice.damperDecayA[p] * decayFactor(5.281848387 * q, fs));
            voice.damperDecayB[p] = static_cast<float>(voice.damperDecayB[p] * decayFactor(5.626801403 * q, fs));
        }
        break;
    case 64:
        // extraDecay is a factor above 1: it takes back part of damper factor B when the
        // pedal engages the damper.
        if (v > 32.0 && v < 96.0)
            voice.extraDecay = static_cast<float>(
                std::exp((0.55 * rampAbove(v, 64.0, 16.0) + 0.52) * window(v, 32, 16, 96, 16) / fs));
        if (v > 32.0 && v < 80.0) {
            const double q = window(v, 32, 16, 80, 16);
            voice.damperDecayA[p] = factorOf(atLeastMinimum(d.rateA - 0.85 * q), fs);
            voice.damperDecayB[p] = factorOf(atLeastMinimum(d.rateB - 0.3 * q), fs);
        }
        break;
    case 66:
        if (v > 32.0 && v < 88.0) {
            const double q = window(v, 32, 16, 88, 12);
            voice.lateDecayRate = static_cast<float>(0.48 * q);
            const double slope = v >= 64.0 ? 0.03 : 0.018;
            const double g = q * clamp((v - 48.0) * slope + 0.34, 0.15, 1.35);
            voice.damperDecayA[p] = factorOf(atLeastMinimum(d.rateA - 0.55 * g), fs);
            voice.damperDecayB[p] = factorOf(atLeastMinimum(d.rateB - 0.16 * g), fs);
        }
        break;
    case 79:
        if (n == 1 && v > 80.0) {
            const double a = clamp01((v - 80.0) / 8.0);
            const double b = clamp01((v - 104.0) / 8.0) * clamp01((127.0 - v) / 7.0);
            voice.pairPartialIndex = ctx.partialCount1;
            voice.pairDecayA[string] = factorOf((4.5 * b + 2.5) * a, fs) * voice.damperDecayA[p];
            voice.extraDecay = static_cast<float>(std::exp(1.25 * a / fs));
            voice.pairDecayB[string] = voice.damperDecayB[p];
        }
        break;
    case 34:
        if (n == 2 && v > 64.0) {
            const double q = 4.5 * std::min(1.0, (v - 64.0) / 24.0);
            voice.pairPartialIndex = ctx.partialCount1 + 1;
            voice.pairDecayA[string] = factorOf(atLeastMinimum(d.rateA - q), fs);
            voice.pairDecayB[string] = factorOf(atLeastMinimum(d.rateB - q), fs);
            voice.damperDecayA[p] += (voice.pairDecayA[string] - voice.damperDecayA[p]) * 0.25f;
            voice.damperDecayB[p] += (voice.pairDecayB[string] - voice.damperDecayB[p]) * 0.5f;
        }
        break;
    case 36:
    case 67:
        if (n == 1) {
            double offsetA = 0.0;
            double offsetB = 0.0;
            if (ctx.key == 67) {
                const Segment s = findClampedSegment(kKey67DamperOffsetPoints, v);
                const DamperPair& lo = kKey67DamperOffsets[s.index];
                const DamperPair& hi = kKey67DamperOffsets[s.index + 1];
                offsetA = lo.a + (double(hi.a) - lo.a) * s.fraction;
                offsetB = lo.b + (double(hi.b) - lo.b) * s.fraction;
            } else {
                offsetB = -0.52 * d.rateB;
            }
            voice.pairPartialIndex = ctx.partialCount1;
            voice.pairDecayA[string] = factorOf(d.scale * atLeastMinimum(d.rateA + offsetA), fs);
            voice.pairDecayB[string] = factorOf(d.scale * atLeastMinimum(d.rateB + d.offsetB + offsetB), fs);
        }
        break;
    default:
        break;
    }
}

// The factors worked out from the damping rates, each taken from the caches when formed
// from the same argument, then the hand-set changes. Kept out of line: a note at the
// caches' rate never comes here.
[[gnu::noinline]] void setFactorsFromRates(NoteOnContext& ctx, int32_t row, bool cached) {
    Voice& voice = ctx.voice;
    const int32_t p = ctx.partialIndex;
    const double fs = ctx.engine.sampleRate;
    const NoteOnCaches& caches = ctx.engine.noteOnCaches;
    const int32_t keyIndex = keyRow(ctx.key);
    const PartialDamping* cachedDamping = cached ? &caches.damping[keyIndex][row] : nullptr;
    const PartialDamping d = cachedDamping != nullptr && !std::isnan(cachedDamping->rateA)
                                 ? *cachedDamping
                                 : partialDamping(ctx.key, ctx.harmonicNumber);
    const double rateA = d.appliedA();
    const double rateB = d.appliedB();
    voice.damperDecayA[p] = factorOf(rateA, fs, cached ? &caches.damperFactorA[keyIndex][row] : nullptr);
    voice.damperDecayB[p] = factorOf(rateB, fs, cached ? &caches.damperFactorB[keyIndex][row] : nullptr);
    applyKeyDamperRules(ctx, d);
}

} // namespace

static_assert(kCachedDamperRows == kOutputHarmonics, "one cached damper factor per table row");

PartialDamping partialDampingOf(int32_t key, int32_t n) { return partialDamping(key, n); }

void setPartialDamperDecays(NoteOnContext& ctx) {
    Voice& voice = ctx.voice;
    const int32_t p = ctx.partialIndex;
    const NoteOnCaches& caches = ctx.engine.noteOnCaches;
    const int32_t row = std::min(ctx.harmonicNumber, kOutputHarmonics) - 1;
    const bool cached = isPianoKey(ctx.key) && row >= 0;
    const int32_t keyIndex = keyRow(ctx.key);
    if (!cached || caches.preparedRate != ctx.engine.sampleRate) {
        setFactorsFromRates(ctx, row, cached);
        return;
    }
    // Formed from the cached rates at this rate: the factors setFactorsFromRates would form.
    voice.damperDecayA[p] = static_cast<float>(caches.damperFactorA[keyIndex][row].value);
    voice.damperDecayB[p] = static_cast<float>(caches.damperFactorB[keyIndex][row].value);
    if (kKeyDamperRuleKeys.contains(ctx.key)) applyKeyDamperRules(ctx, caches.damping[keyIndex][row]);
}

} // namespace kiro
