// The late per-partial level and decay rules, treble level tables included.
//
// The first rules offset the partial's decay rate (lowering offsets keep a floor) and scale
// some amplitudes; then the treble level tables are blended in; the rest are level
// corrections. Each rule tests its key, harmonic and velocity gate first (late_partial_rules.h
// lists them in order).
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>

#include "voice/late_level_tables.h"
#include "voice/key_range.h"
#include "voice/key_set.h"
#include "voice/late_partial_rules.h"
#include "voice/note_on_caches.h"
#include "voice/partial_corrections.h"
#include "voice/rule_reach.h"

namespace kiro {
namespace {

struct Partial {
    NoteOnContext& ctx;
    int key;
    int h;
    double v;
    double f;

    double s(double a, double w) const { return rampAbove(v, a, w); }
    double& rate() const { return ctx.partialDecayRate; }
    void gainDb(double db) const { scaleAmplitude(ctx, gainFromDb(db)); }
    void floorRate(double floor, double offset) const { rate() = std::max(floor, rate() + offset); }
    bool upperBand() const { return inUpperBand(f); }
};

template <std::size_t N>
double curve(double v, const double (&b)[N], const double (&y)[N]) {
    return breakpointCurve(v, b, y, static_cast<int>(N) - 2);
}

// Segment and fraction of v on break points b (the rule of breakpointCurve).
template <std::size_t N>
void segmentOf(double v, const double (&b)[N], int& i, double& t) {
    i = 0;
    while (i < static_cast<int>(N) - 2 && v > b[i + 1]) ++i;
    t = clamp01((v - b[i]) / (b[i + 1] - b[i]));
}

void middleKeyDecayRules(const Partial& p, LateRule rule) {
    const int key = p.key, h = p.h;
    const double v = p.v;
    switch (rule) {
    case LateRule::kLoudKey54TenthHarmonicDecaysFaster:
        if (key == 54 && h == 10 && v > 80) p.rate() += 1.4 * p.s(80, 8);
        break;
    case LateRule::kLoudKey74FifthHarmonicRate:
        if (key == 74 && h == 5 && v > 80) p.floorRate(0.25, std::clamp(0.054 * (101 - v), -1.45, 0.72) * p.s(80, 8));
        break;
    case LateRule::kLoudKey73SixthHarmonicDecaysSlower:
        if (key == 73 && h == 6 && v > 96) p.floorRate(0.25, -1.3 * p.s(96, 24));
        break;
    case LateRule::kLoudKey56FundamentalLouderAndSlower:
        if (key == 56 && h == 1 && v > 64) {
            p.gainDb(4.2 * p.s(64, 16));
            p.floorRate(0.25, -0.4 * p.s(64, 16));
        }
        break;
    case LateRule::kKey57MiddleVelocityRates:
        if (key == 57 && v > 40 && v < 104) {
            const double w = p.s(40, 16) * p.s(104, -32);
            if (h == 7) p.floorRate(0.25, -0.55 * w);
            if (h == 8) p.rate() += 0.6 * w;
            if (h == 3) p.rate() += 0.45 * w;
            if (h == 1) p.rate() += 0.2 * w;
        }
        break;
    case LateRule::kKey57EighthHarmonicLouderAndFaster:
        if (key == 57 && h == 8 && v > 32 && v < 96) {
            const double w = p.s(32, 16) * p.s(96, -24);
            p.gainDb(21 * w);
            p.rate() += 1.22 * w;
        }
        break;
    case LateRule::kKey72FifthHarmonicLouder:
        if (key == 72 && h == 5 && v > 48) p.gainDb(5 * p.s(48, 24));
        break;
    default: break;
    }
}

void upperHarmonicDecayRules(const Partial& p, LateRule rule) {
    const int key = p.key, h = p.h;
    const double v = p.v;
    switch (rule) {
    case LateRule::kKey55UpperHarmonicsAtMiddleVelocity:
        if (key == 55 && (h == 6 || h == 8 || h == 9) && v > 24 && v < 96) {
            const double w = p.s(24, 24) * p.s(96, -16), u = p.s(64, 16);
            p.gainDb((h == 6 ? -6.0 : h == 8 ? 18 - 7 * u : 11 - 3 * u) * w);
            if (h == 6) p.floorRate(0.1, 0.5 * w);
            if (h == 8) p.floorRate(0.1, -1.15 * w);
        }
        break;
    case LateRule::kKey61SeventhAndEighthHarmonicsAtMiddleVelocity:
        if (key == 61 && (h == 7 || h == 8) && v > 16 && v < 96) {
            const double w = p.s(16, 16) * p.s(96, -16), u = p.s(64, 16);
            p.gainDb((h == 7 ? 2 * u - 5.5 : 20 - 8 * u) * w);
            p.floorRate(0.1, (h == 7 ? 1.8 : 1.1 - 2.5 * u) * w);
        }
        break;
    case LateRule::kLoudKeys61And64HarmonicLevelsAndRates: {
        if (v <= 80) break;
        double d = 0, c = 0;
        if (key == 61 && h == 4) d = 2, c = -0.85;
        else if (key == 61 && h == 7) d = -2.6, c = 1.4;
        else if (key == 61 && h == 8) d = 5, c = -2.4;
        else if (key == 64 && h == 4) d = 0.5, c = 1.2;
        else break;
        p.gainDb(d * p.s(80, 16));
        p.floorRate(0.1, c * p.s(80, 16));
        break;
    }
    case LateRule::kKey65EighthHarmonicSwell:
        if (key == 65 && h == 8 && v > 32 && v < 96) {
            constexpr double b[] = {32, 48, 64, 80, 96};
            p.gainDb(curve(v, b, {0, 27, 32, 20, 0}));
            p.rate() += curve(v, b, {0, 2.8, 3.2, 2.1, 0});
        }
        break;
    case LateRule::kLoudKeys65To67HarmonicLevelsAndRates: {
        if (v <= 80) break;
        double d = 0, c = 0;
        if (key == 65 && h == 8) d = 4, c = 1.45;
        else if (key == 66 && h == 6) d = -4, c = -1.4;
        else if (key == 67 && h == 7) d = 3.5, c = -0.55;
        else break;
        p.gainDb(d * p.s(80, 16));
        p.floorRate(0.1, c * p.s(80, 16));
        break;
    }
    case LateRule::kLoudKey58EighthHarmonicDecaysFaster:
        if (key == 58 && h == 8 && v > 64) p.rate() += 0.86 * p.s(64, 32);
        break;
    case LateRule::kKey82FirstTwoHarmonicsDecaySlower:
        if (key == 82 && (h == 1 || h == 2) && v > 24) {
            const double k = h == 1 ? 1.02 : 0.65 + 0.18 * p.s(72, 32);
            p.floorRate(0.1, -k * p.s(24, 24));
        }
        break;
    case LateRule::kKey52UpperHarmonicRatesFromTable:
        if (key == 52 && (h == 7 || h == 12 || h == 13) && v > 32) {
            const int column = h == 7 ? 0 : h == 12 ? 1 : 2;
            const int r = std::clamp(static_cast<int>(std::trunc((v - 48) / 16)), 0, 4);
            const double t = clamp01((v - 48 - 16.0 * r) / (r == 4 ? 15.0 : 16.0));
            const double x = kKey52DecayDb[r][column] + (kKey52DecayDb[r + 1][column] - kKey52DecayDb[r][column]) * t;
            p.floorRate(0.1, x * p.s(32, 16) / 8.68589);
        }
        break;
    default: break;
    }
}

// The coarse and the fine treble level tables, blended in with trebleBlend.
void trebleLevels(const Partial& p) {
    if (!(p.ctx.trebleBlend > 0.0) || p.h < 1 || p.h > 16 || p.key < 80) return;
    const int keyIndex = std::clamp(p.key - 80, 0, 28);
    const double blend = p.ctx.trebleBlend;
    int i = 0;
    double t = 0;
    constexpr double kCoarseRows[] = {16, 32, 64, 96, 127};
    segmentOf(p.v, kCoarseRows, i, t);
    double x = (1 - t) * trebleLevelCoarse(keyIndex, i, p.h - 1) + t * trebleLevelCoarse(keyIndex, i + 1, p.h - 1);
    scaleAmplitude(p.ctx, (x - 1) * blend + 1);
    constexpr double kFineRows[] = {8, 16, 32, 40, 56, 64, 72, 88, 96, 104, 120, 127};
    segmentOf(p.v, kFineRows, i, t);
    x = (1 - t) * trebleLevelFine(keyIndex, i, p.h - 1) + t * trebleLevelFine(keyIndex, i + 1, p.h - 1);
    scaleAmplitude(p.ctx, (x - 1) * blend + 1);
}

void trebleKeyLevelRules(const Partial& p, LateRule rule) {
    const int key = p.key, h = p.h;
    const double v = p.v;
    switch (rule) {
    case LateRule::kLoudKey96Near14kHzQuieter:
        if (key == 96 && p.f > 14000 && p.f < 15300) {
            scaleAmplitude(p.ctx, amplitudeFromDb(curve(v, {8.0, 32, 64, 96, 127}, {0, 0, 0, -41.41398, -43.33722})));
        }
        break;
    case LateRule::kKey99SecondHarmonicLevelCurve:
        if (key == 99 && h == 2) {
            scaleAmplitude(p.ctx, amplitudeFromDb(curve(v, {32.0, 48, 64, 80, 96, 112, 127}, {0, -3.4, 7.8, 14.7, 12.3, 11, 9})));
        }
        break;
    case LateRule::kKey100ThirdHarmonicLevelCurve:
        if (key == 100 && h == 3) {
            const double x = curve(v, {32.0, 48, 64, 80, 96, 112}, {20.0, 17, 12, 18, 17, 3});
            const double u = p.s(32, 16);
            scaleAmplitude(p.ctx, 8 * gainFromDb(x - 64.8 * u * (1 - u)));
        }
        break;
    case LateRule::kKey96SecondHarmonicPeakNearV48:
        if (key == 96 && h == 2 && std::abs(v - 48) < 8) {
            const double q = 1 - std::abs(v - 48) / 8;
            p.gainDb(18 * q * q * q * q);
        }
        break;
    case LateRule::kKey97SecondHarmonicLouder:
        if (key == 97 && h == 2 && p.ctx.key97Weight > 0) p.gainDb((p.ctx.firstString ? 14.0 : 22.0) * p.ctx.key97Weight);
        break;
    case LateRule::kKey108FundamentalDip:
        if (key == 108 && h == 1 && v > 32 && v < 80) p.gainDb(-8 * p.s(32, 8) * (80 - v) / 40);
        break;
    case LateRule::kKey108SecondHarmonicLevels:
        if (key == 108 && h == 2 && v < 96) {
            p.gainDb(8.5 * p.s(96, -16) - p.s(40, 8) * p.s(72, -8) * (12 + 10 * p.s(56, -8)));
        }
        break;
    default: break;
    }
}

void loudHarmonicAndBandLevelRules(const Partial& p, LateRule rule) {
    const int key = p.key, h = p.h;
    const double v = p.v;
    switch (rule) {
    case LateRule::kUpperMiddleFactorFrom2kHz:
        if (p.f >= 2000) p.ctx.voice.amplitude[p.ctx.partialIndex] *= p.ctx.upperMidFactor;
        break;
    case LateRule::kLoudKey51TenthHarmonicLouder:
        if (key == 51 && h == 10 && v > 80) p.gainDb((8 + 2 * p.s(96, 31)) * p.s(80, 8));
        break;
    case LateRule::kLoudKey53TenthHarmonicLouder:
        if (key == 53 && h == 10 && v > 80) p.gainDb((14 + 3 * p.s(96, 31)) * p.s(80, 8));
        break;
    case LateRule::kKey54NinthAndTenthHarmonicsLouder:
        if (key == 54 && h == 9) p.gainDb(15 * p.s(16, 32));
        if (key == 54 && h == 10) p.gainDb(14.3 * p.s(80, 8));
        break;
    case LateRule::kLoudKey74FifthHarmonicLouder:
        if (key == 74 && h == 5 && v > 80) p.gainDb((6 + 7 * p.s(96, 24)) * p.s(80, 8));
        break;
    case LateRule::kLoudKey73HarmonicsFiveToSevenLouder:
        if (key == 73 && h >= 5 && h <= 7 && v > 80) p.gainDb((h == 5 ? 8.0 : h == 6 ? 12.0 : 14.0) * p.s(80, 16));
        break;
    case LateRule::kLoudKey23FifteenthHarmonicQuieter:
        if (key == 23 && h == 15 && v > 80) p.gainDb(-4 * p.s(80, 8));
        break;
    case LateRule::kLoudKey25FirstTwoHarmonicLevels:
        if (key == 25 && v > 88) {
            if (h == 1) p.gainDb(1.25 * p.s(104, 8) * p.s(127, -7) + 4.5 * triangle(v, 96, 8));
            if (h == 2) p.gainDb(-1.25 * p.s(96, 8));
        }
        break;
    case LateRule::kLoudKeys26And28FundamentalLouder:
        if ((key == 26 || key == 28) && h == 1 && v > 88) {
            constexpr double b[] = {88, 96, 104, 112, 120, 127};
            p.gainDb(key == 26 ? curve(v, b, {0, 2.7, 3.2, 2.8, 4.56, 6.1}) : curve(v, b, {0, 0, 4.2, 4.3, 4.1, 7.3}));
        }
        break;
    case LateRule::kKey49UpperBandLouder:
        if (key == 49 && p.upperBand() && v > 48) p.gainDb(curve(v, {48.0, 64, 80, 96, 112, 127}, {0, 5.6, 5.4, 2.6, 1.9, 0}));
        break;
    case LateRule::kKey59UpperBandLouder:
        if (key == 59 && p.upperBand() && v > 64) p.gainDb(curve(v, {64.0, 80, 96, 112, 127}, {0, 16.8, 10.9, 6.1, 0}));
        break;
    case LateRule::kKeys60To72UpperBandLevels:
        if (key >= 60 && key <= 72 && h >= 2 && p.upperBand()) {
            constexpr double kK[13] = {16.04, 8.51, 1.58, 5.11, -2.03, 0.11, 4.39, 1.04, 0.63, -0.05, -0.2, 4.17, 0.41};
            p.gainDb(kK[key - 60] * p.s(80, 40));
            if (key == 60 && v > 64 && v < 120) p.gainDb(8.4 * std::min(1.0, (v - 64) / 16) * std::min(1.0, (120 - v) / 40));
        }
        break;
    default: break;
    }
}

void upperHarmonicLevelRules(const Partial& p, LateRule rule) {
    const int key = p.key, h = p.h;
    const double v = p.v;
    switch (rule) {
    case LateRule::kLoudKey44FourteenthHarmonicLouder:
        if (key == 44 && h == 14 && v > 64) p.gainDb((6.9 - 4.4 * p.s(80, 47)) * p.s(64, 16));
        break;
    case LateRule::kLoudKey45FifteenthHarmonicLouder:
        if (key == 45 && h == 15 && v > 64) p.gainDb(3.5 * p.s(64, 16));
        break;
    case LateRule::kKeys44And45NinthHarmonicLouder:
        if ((key == 44 || key == 45) && h == 9 && v > 8) {
            constexpr double b[] = {8, 16, 32, 48, 64, 80, 96};
            p.gainDb(key == 44 ? curve(v, b, {0, 14, 28, 27, 25, 24, 24}) : curve(v, b, {0, 10, 18, 16, 12, 13, 14}));
        }
        break;
    case LateRule::kKeys50To52NinthHarmonicLouder:
        if (key >= 50 && key <= 52 && h == 9 && v > 16) {
            const double a = key == 50 ? 13 : key == 51 ? 11 : 10;
            const double b = key == 50 ? 11 : 10;
            p.gainDb(curve(v, {16.0, 32, 48, 64, 80, 96}, {0, 6, a, b, 11, 10.5}));
        }
        break;
    case LateRule::kKey57NinthHarmonicLouder:
        if (key == 57 && h == 9 && v > 32 && v < 96) p.gainDb(5.1 * p.s(32, 16) * p.s(96, -16));
        break;
    case LateRule::kLoudKeys55To66EighthAndNinthHarmonicsLouder:
        if ((key == 55 || key == 57 || key == 66) && (h == 8 || h == 9) && v > 64) {
            double d = 0;
            if (h == 8) d = key == 55 ? 15 : key == 57 ? 22 : 32;
            if (h == 9) d = key == 55 ? 11 : key == 57 ? 8 - 9.2 * p.s(96, 31) : 22;
            p.gainDb(d * p.s(64, 32));
        }
        break;
    case LateRule::kLoudKeys54To69EighthHarmonicLouder:
        if ((key == 54 || key == 58 || key == 69) && h == 8 && v > 64) {
            p.gainDb((key == 54 ? 18.0 : key == 58 ? 31.0 : 38.0) * p.s(64, 32));
        }
        break;
    case LateRule::kLoudKey65EighthAndNinthHarmonicsLouder:
        if (key == 65 && (h == 8 || h == 9) && v > 64) p.gainDb((h == 8 ? 39 : 25 + 5 * p.s(96, 16)) * p.s(64, 32));
        break;
    case LateRule::kKey65FifthHarmonicQuieter:
        if (key == 65 && h == 5 && v > 32) p.gainDb(-curve(v, {32.0, 64, 80, 96, 112, 127}, {0, 11.5, 8, 3.3, 1.4, 1.6}));
        break;
    case LateRule::kLoudSecondAndThirdHarmonicBoosts:
        if ((h == 2 || h == 3) && v > 64) {
            const int k = std::clamp(key - 21, 0, 87);
            const double u = p.s(88, 16);
            const double x = (1 - u) * harmonicBoostDb(k, h - 2) + u * harmonicBoostDb(k, h);
            p.gainDb(x * std::min(1.0, (v - 64) / 24));
        }
        break;
    case LateRule::kKey63UpperBandQuieter:
        if (key == 63 && p.upperBand()) {
            const double a = 8 * p.s(64, 20) * p.s(120, -24);
            const double b = h == 7 ? 4 * p.s(64, 24) : 0.0;
            const double c = 19.3 * p.s(24, 16) * p.s(88, -24) - 7.4 * p.s(40, 8) * p.s(64, -16);
            p.gainDb(-(a + b + c));
        }
        break;
    default: break;
    }
}

// The keys and harmonics each rule can act on, in the order of LateRule.
constexpr KeySet kEveryKey = keyRange(kLowestKey, kHighestKey);
constexpr RuleReach kLateRuleReach[] = {
    {keys({54}), harmonics({10})},
    {keys({74}), harmonics({5})},
    {keys({73}), harmonics({6})},
    {keys({56}), harmonics({1})},
    {keys({57}), harmonics({1, 3, 7, 8})},
    {keys({57}), harmonics({8})},
    {keys({72}), harmonics({5})},
    {keys({55}), harmonics({6, 8, 9})},
    {keys({61}), harmonics({7, 8})},
    {keys({61, 64}), harmonics({4, 7, 8})},
    {keys({65}), harmonics({8})},
    {keys({65, 66, 67}), harmonics({6, 7, 8})},
    {keys({58}), harmonics({8})},
    {keys({82}), harmonics({1, 2})},
    {keys({52}), harmonics({7, 12, 13})},
    {keyRange(80, kHighestKey), harmonicRange(1, 16)},  // treble level tables
    {keys({96}), kEveryHarmonic},                        // near 14 kHz
    {keys({99}), harmonics({2})},
    {keys({100}), harmonics({3})},
    {keys({96}), harmonics({2})},
    {keys({97}), harmonics({2})},
    {keys({108}), harmonics({1})},
    {keys({108}), harmonics({2})},
    {kEveryKey, kEveryHarmonic},  // from 2 kHz
    {keys({51}), harmonics({10})},
    {keys({53}), harmonics({10})},
    {keys({54}), harmonics({9, 10})},
    {keys({74}), harmonics({5})},
    {keys({73}), harmonicRange(5, 7)},
    {keys({23}), harmonics({15})},
    {keys({25}), harmonics({1, 2})},
    {keys({26, 28}), harmonics({1})},
    {keys({49}), kEveryHarmonic},  // upper band
    {keys({59}), kEveryHarmonic},  // upper band
    {keyRange(60, 72), harmonicRange(2, kVoicePartials)},  // upper band
    {keys({44}), harmonics({14})},
    {keys({45}), harmonics({15})},
    {keys({44, 45}), harmonics({9})},
    {keyRange(50, 52), harmonics({9})},
    {keys({57}), harmonics({9})},
    {keys({55, 57, 66}), harmonics({8, 9})},
    {keys({54, 58, 69}), harmonics({8})},
    {keys({65}), harmonics({8, 9})},
    {keys({65}), harmonics({5})},
    {kEveryKey, harmonics({2, 3})},
    {keys({63}), kEveryHarmonic},  // upper band
};
static_assert(std::size(kLateRuleReach) == static_cast<std::size_t>(LateRule::kKey63UpperBandQuieter) + 1,
              "one reach per late rule");

void applyLateRule(const Partial& p, LateRule rule) {
    if (rule <= LateRule::kKey72FifthHarmonicLouder) middleKeyDecayRules(p, rule);
    else if (rule <= LateRule::kKey52UpperHarmonicRatesFromTable) upperHarmonicDecayRules(p, rule);
    else if (rule == LateRule::kTrebleLevelTables) trebleLevels(p);
    else if (rule <= LateRule::kKey108SecondHarmonicLevels) trebleKeyLevelRules(p, rule);
    else if (rule <= LateRule::kKeys60To72UpperBandLevels) loudHarmonicAndBandLevelRules(p, rule);
    else upperHarmonicLevelRules(p, rule);
}

// The rules at the positions in `rules`, in order. Kept out of line: most partials have
// none, and their calls return without setting up this loop.
[[gnu::noinline]] void applyLateRules(NoteOnContext& ctx, uint64_t rules) {
    const Partial p{ctx, ctx.key, ctx.harmonicNumber, ctx.curvedVelocity127, ctx.partialFrequency};
    for (; rules != 0; rules &= rules - 1) applyLateRule(p, static_cast<LateRule>(std::countr_zero(rules)));
}

} // namespace

uint64_t lateRulesOf(int32_t key) { return rulesOnKey(kLateRuleReach, key); }
uint64_t lateRulesOfHarmonic(int32_t h) { return rulesOnHarmonic(kLateRuleReach, h); }

void applyLatePartialRules(NoteOnContext& ctx, LateRule first, LateRule last) {
    // The rules from first to last that can act on the partial, in order.
    const NoteOnCaches& caches = ctx.engine.noteOnCaches;
    const uint64_t rules = partialRules(caches.lateRules, caches.lateRulesOfHarmonic, ctx, first, last);
    if (rules != 0) applyLateRules(ctx, rules);
}

} // namespace kiro
