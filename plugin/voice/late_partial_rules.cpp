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
#include "voice/note_level_tables.h"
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

// --- Decay offsets of the middle keys; lowering offsets keep a floor.

void loudKey54TenthHarmonicDecaysFaster(const Partial& p) {
    const int key = p.key, h = p.h;
    const double v = p.v;
    if (key == 54 && h == 10 && v > 80) p.rate() += 1.4 * p.s(80, 8);
}

void loudKey74FifthHarmonicRate(const Partial& p) {
    const int key = p.key, h = p.h;
    const double v = p.v;
    if (key == 74 && h == 5 && v > 80) p.floorRate(0.25, std::clamp(0.054 * (101 - v), -1.45, 0.72) * p.s(80, 8));
}

void loudKey73SixthHarmonicDecaysSlower(const Partial& p) {
    const int key = p.key, h = p.h;
    const double v = p.v;
    if (key == 73 && h == 6 && v > 96) p.floorRate(0.25, -1.3 * p.s(96, 24));
}

void loudKey56FundamentalLouderAndSlower(const Partial& p) {
    const int key = p.key, h = p.h;
    const double v = p.v;
    if (key == 56 && h == 1 && v > 64) {
        p.gainDb(4.2 * p.s(64, 16));
        p.floorRate(0.25, -0.4 * p.s(64, 16));
    }
}

void key57MiddleVelocityRates(const Partial& p) {
    const int key = p.key, h = p.h;
    const double v = p.v;
    if (key == 57 && v > 40 && v < 104) {
        const double w = p.s(40, 16) * p.s(104, -32);
        if (h == 7) p.floorRate(0.25, -0.55 * w);
        if (h == 8) p.rate() += 0.6 * w;
        if (h == 3) p.rate() += 0.45 * w;
        if (h == 1) p.rate() += 0.2 * w;
    }
}

void key57EighthHarmonicLouderAndFaster(const Partial& p) {
    const int key = p.key, h = p.h;
    const double v = p.v;
    if (key == 57 && h == 8 && v > 32 && v < 96) {
        const double w = p.s(32, 16) * p.s(96, -24);
        p.gainDb(21 * w);
        p.rate() += 1.22 * w;
    }
}

void key72FifthHarmonicLouder(const Partial& p) {
    const int key = p.key, h = p.h;
    const double v = p.v;
    if (key == 72 && h == 5 && v > 48) p.gainDb(5 * p.s(48, 24));
}

// --- Decay offsets of single harmonics, some with level changes.

void key55UpperHarmonicsAtMiddleVelocity(const Partial& p) {
    const int key = p.key, h = p.h;
    const double v = p.v;
    if (key == 55 && (h == 6 || h == 8 || h == 9) && v > 24 && v < 96) {
        const double w = p.s(24, 24) * p.s(96, -16), u = p.s(64, 16);
        p.gainDb((h == 6 ? -6.0 : h == 8 ? 18 - 7 * u : 11 - 3 * u) * w);
        if (h == 6) p.floorRate(0.1, 0.5 * w);
        if (h == 8) p.floorRate(0.1, -1.15 * w);
    }
}

void key61SeventhAndEighthHarmonicsAtMiddleVelocity(const Partial& p) {
    const int key = p.key, h = p.h;
    const double v = p.v;
    if (key == 61 && (h == 7 || h == 8) && v > 16 && v < 96) {
        const double w = p.s(16, 16) * p.s(96, -16), u = p.s(64, 16);
        p.gainDb((h == 7 ? 2 * u - 5.5 : 20 - 8 * u) * w);
        p.floorRate(0.1, (h == 7 ? 1.8 : 1.1 - 2.5 * u) * w);
    }
}

void loudKeys61And64HarmonicLevelsAndRates(const Partial& p) {
    const int key = p.key, h = p.h;
    const double v = p.v;
    if (v <= 80) return;
    double d = 0, c = 0;
    if (key == 61 && h == 4) d = 2, c = -0.85;
    else if (key == 61 && h == 7) d = -2.6, c = 1.4;
    else if (key == 61 && h == 8) d = 5, c = -2.4;
    else if (key == 64 && h == 4) d = 0.5, c = 1.2;
    else return;
    p.gainDb(d * p.s(80, 16));
    p.floorRate(0.1, c * p.s(80, 16));
}

void key65EighthHarmonicSwell(const Partial& p) {
    const int key = p.key, h = p.h;
    const double v = p.v;
    if (key == 65 && h == 8 && v > 32 && v < 96) {
        constexpr double b[] = {32, 48, 64, 80, 96};
        p.gainDb(curve(v, b, {0, 27, 32, 20, 0}));
        p.rate() += curve(v, b, {0, 2.8, 3.2, 2.1, 0});
    }
}

void loudKeys65To67HarmonicLevelsAndRates(const Partial& p) {
    const int key = p.key, h = p.h;
    const double v = p.v;
    if (v <= 80) return;
    double d = 0, c = 0;
    if (key == 65 && h == 8) d = 4, c = 1.45;
    else if (key == 66 && h == 6) d = -4, c = -1.4;
    else if (key == 67 && h == 7) d = 3.5, c = -0.55;
    else return;
    p.gainDb(d * p.s(80, 16));
    p.floorRate(0.1, c * p.s(80, 16));
}

void loudKey58EighthHarmonicDecaysFaster(const Partial& p) {
    const int key = p.key, h = p.h;
    const double v = p.v;
    if (key == 58 && h == 8 && v > 64) p.rate() += 0.86 * p.s(64, 32);
}

void key82FirstTwoHarmonicsDecaySlower(const Partial& p) {
    const int key = p.key, h = p.h;
    const double v = p.v;
    if (key == 82 && (h == 1 || h == 2) && v > 24) {
        const double k = h == 1 ? 1.02 : 0.65 + 0.18 * p.s(72, 32);
        p.floorRate(0.1, -k * p.s(24, 24));
    }
}

void key52UpperHarmonicRatesFromTable(const Partial& p) {
    const int key = p.key, h = p.h;
    const double v = p.v;
    if (key == 52 && (h == 7 || h == 12 || h == 13) && v > 32) {
        const int column = h == 7 ? 0 : h == 12 ? 1 : 2;
        const int r = std::clamp(static_cast<int>(std::trunc((v - 48) / 16)), 0, 4);
        const double t = clamp01((v - 48 - 16.0 * r) / (r == 4 ? 15.0 : 16.0));
        const double x = kKey52DecayDb[r][column] + (kKey52DecayDb[r + 1][column] - kKey52DecayDb[r][column]) * t;
        p.floorRate(0.1, x * p.s(32, 16) / 8.68589);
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

// --- Level corrections of treble keys.

void loudKey96Near14kHzQuieter(const Partial& p) {
    const int key = p.key;
    const double v = p.v;
    if (key == 96 && p.f > 14000 && p.f < 15300) {
        scaleAmplitude(p.ctx, amplitudeFromDb(curve(v, {8.0, 32, 64, 96, 127}, {0, 0, 0, -41.41398, -43.33722})));
    }
}

void key99SecondHarmonicLevelCurve(const Partial& p) {
    const int key = p.key, h = p.h;
    const double v = p.v;
    if (key == 99 && h == 2) {
        scaleAmplitude(p.ctx, amplitudeFromDb(curve(v, {32.0, 48, 64, 80, 96, 112, 127}, {0, -3.4, 7.8, 14.7, 12.3, 11, 9})));
    }
}

void key100ThirdHarmonicLevelCurve(const Partial& p) {
    const int key = p.key, h = p.h;
    const double v = p.v;
    if (key == 100 && h == 3) {
        const double x = curve(v, {32.0, 48, 64, 80, 96, 112}, {20.0, 17, 12, 18, 17, 3});
        const double u = p.s(32, 16);
        scaleAmplitude(p.ctx, 8 * gainFromDb(x - 64.8 * u * (1 - u)));
    }
}

void key96SecondHarmonicPeakNearV48(const Partial& p) {
    const int key = p.key, h = p.h;
    const double v = p.v;
    if (key == 96 && h == 2 && std::abs(v - 48) < 8) {
        const double q = 1 - std::abs(v - 48) / 8;
        p.gainDb(18 * q * q * q * q);
    }
}

void key97SecondHarmonicLouder(const Partial& p) {
    const int key = p.key, h = p.h;
    if (key == 97 && h == 2 && p.ctx.key97Weight > 0) p.gainDb((p.ctx.firstString ? 14.0 : 22.0) * p.ctx.key97Weight);
}

void key108FundamentalDip(const Partial& p) {
    const int key = p.key, h = p.h;
    const double v = p.v;
    if (key == 108 && h == 1 && v > 32 && v < 80) p.gainDb(-8 * p.s(32, 8) * (80 - v) / 40);
}

void key108SecondHarmonicLevels(const Partial& p) {
    const int key = p.key, h = p.h;
    const double v = p.v;
    if (key == 108 && h == 2 && v < 96) {
        p.gainDb(8.5 * p.s(96, -16) - p.s(40, 8) * p.s(72, -8) * (12 + 10 * p.s(56, -8)));
    }
}

// --- The upper-middle factor, loud harmonics and the upper band.

void upperMiddleFactorFrom2kHz(const Partial& p) {
    if (p.f >= 2000) p.ctx.voice.amplitude[p.ctx.partialIndex] *= p.ctx.upperMidFactor;
}

void loudKey51TenthHarmonicLouder(const Partial& p) {
    const int key = p.key, h = p.h;
    const double v = p.v;
    if (key == 51 && h == 10 && v > 80) p.gainDb((8 + 2 * p.s(96, 31)) * p.s(80, 8));
}

void loudKey53TenthHarmonicLouder(const Partial& p) {
    const int key = p.key, h = p.h;
    const double v = p.v;
    if (key == 53 && h == 10 && v > 80) p.gainDb((14 + 3 * p.s(96, 31)) * p.s(80, 8));
}

void key54NinthAndTenthHarmonicsLouder(const Partial& p) {
    const int key = p.key, h = p.h;
    if (key == 54 && h == 9) p.gainDb(15 * p.s(16, 32));
    if (key == 54 && h == 10) p.gainDb(14.3 * p.s(80, 8));
}

void loudKey74FifthHarmonicLouder(const Partial& p) {
    const int key = p.key, h = p.h;
    const double v = p.v;
    if (key == 74 && h == 5 && v > 80) p.gainDb((6 + 7 * p.s(96, 24)) * p.s(80, 8));
}

void loudKey73HarmonicsFiveToSevenLouder(const Partial& p) {
    const int key = p.key, h = p.h;
    const double v = p.v;
    if (key == 73 && h >= 5 && h <= 7 && v > 80) p.gainDb((h == 5 ? 8.0 : h == 6 ? 12.0 : 14.0) * p.s(80, 16));
}

void loudKey23FifteenthHarmonicQuieter(const Partial& p) {
    const int key = p.key, h = p.h;
    const double v = p.v;
    if (key == 23 && h == 15 && v > 80) p.gainDb(-4 * p.s(80, 8));
}

void loudKey25FirstTwoHarmonicLevels(const Partial& p) {
    const int key = p.key, h = p.h;
    const double v = p.v;
    if (key == 25 && v > 88) {
        if (h == 1) p.gainDb(1.25 * p.s(104, 8) * p.s(127, -7) + 4.5 * triangle(v, 96, 8));
        if (h == 2) p.gainDb(-1.25 * p.s(96, 8));
    }
}

void loudKeys26And28FundamentalLouder(const Partial& p) {
    const int key = p.key, h = p.h;
    const double v = p.v;
    if ((key == 26 || key == 28) && h == 1 && v > 88) {
        constexpr double b[] = {88, 96, 104, 112, 120, 127};
        p.gainDb(key == 26 ? curve(v, b, {0, 2.7, 3.2, 2.8, 4.56, 6.1}) : curve(v, b, {0, 0, 4.2, 4.3, 4.1, 7.3}));
    }
}

void key49UpperBandLouder(const Partial& p) {
    const int key = p.key;
    const double v = p.v;
    if (key == 49 && p.upperBand() && v > 48) p.gainDb(curve(v, {48.0, 64, 80, 96, 112, 127}, {0, 5.6, 5.4, 2.6, 1.9, 0}));
}

void key59UpperBandLouder(const Partial& p) {
    const int key = p.key;
    const double v = p.v;
    if (key == 59 && p.upperBand() && v > 64) p.gainDb(curve(v, {64.0, 80, 96, 112, 127}, {0, 16.8, 10.9, 6.1, 0}));
}

void keys60To72UpperBandLevels(const Partial& p) {
    const int key = p.key, h = p.h;
    const double v = p.v;
    if (key >= 60 && key <= 72 && h >= 2 && p.upperBand()) {
        constexpr double kK[13] = {16.04, 8.51, 1.58, 5.11, -2.03, 0.11, 4.39, 1.04, 0.63, -0.05, -0.2, 4.17, 0.41};
        p.gainDb(kK[key - 60] * p.s(80, 40));
        if (key == 60 && v > 64 && v < 120) p.gainDb(8.4 * std::min(1.0, (v - 64) / 16) * std::min(1.0, (120 - v) / 40));
    }
}

// --- Levels of upper harmonics and the loud second and third harmonics.

void loudKey44FourteenthHarmonicLouder(const Partial& p) {
    const int key = p.key, h = p.h;
    const double v = p.v;
    if (key == 44 && h == 14 && v > 64) p.gainDb((6.9 - 4.4 * p.s(80, 47)) * p.s(64, 16));
}

void loudKey45FifteenthHarmonicLouder(const Partial& p) {
    const int key = p.key, h = p.h;
    const double v = p.v;
    if (key == 45 && h == 15 && v > 64) p.gainDb(3.5 * p.s(64, 16));
}

void keys44And45NinthHarmonicLouder(const Partial& p) {
    const int key = p.key, h = p.h;
    const double v = p.v;
    if ((key == 44 || key == 45) && h == 9 && v > 8) {
        constexpr double b[] = {8, 16, 32, 48, 64, 80, 96};
        p.gainDb(key == 44 ? curve(v, b, {0, 14, 28, 27, 25, 24, 24}) : curve(v, b, {0, 10, 18, 16, 12, 13, 14}));
    }
}

void keys50To52NinthHarmonicLouder(const Partial& p) {
    const int key = p.key, h = p.h;
    const double v = p.v;
    if (key >= 50 && key <= 52 && h == 9 && v > 16) {
        const double a = key == 50 ? 13 : key == 51 ? 11 : 10;
        const double b = key == 50 ? 11 : 10;
        p.gainDb(curve(v, {16.0, 32, 48, 64, 80, 96}, {0, 6, a, b, 11, 10.5}));
    }
}

void key57NinthHarmonicLouder(const Partial& p) {
    const int key = p.key, h = p.h;
    const double v = p.v;
    if (key == 57 && h == 9 && v > 32 && v < 96) p.gainDb(5.1 * p.s(32, 16) * p.s(96, -16));
}

void loudKeys55To66EighthAndNinthHarmonicsLouder(const Partial& p) {
    const int key = p.key, h = p.h;
    const double v = p.v;
    if ((key == 55 || key == 57 || key == 66) && (h == 8 || h == 9) && v > 64) {
        double d = 0;
        if (h == 8) d = key == 55 ? 15 : key == 57 ? 22 : 32;
        if (h == 9) d = key == 55 ? 11 : key == 57 ? 8 - 9.2 * p.s(96, 31) : 22;
        p.gainDb(d * p.s(64, 32));
    }
}

void loudKeys54To69EighthHarmonicLouder(const Partial& p) {
    const int key = p.key, h = p.h;
    const double v = p.v;
    if ((key == 54 || key == 58 || key == 69) && h == 8 && v > 64) {
        p.gainDb((key == 54 ? 18.0 : key == 58 ? 31.0 : 38.0) * p.s(64, 32));
    }
}

void loudKey65EighthAndNinthHarmonicsLouder(const Partial& p) {
    const int key = p.key, h = p.h;
    const double v = p.v;
    if (key == 65 && (h == 8 || h == 9) && v > 64) p.gainDb((h == 8 ? 39 : 25 + 5 * p.s(96, 16)) * p.s(64, 32));
}

void key65FifthHarmonicQuieter(const Partial& p) {
    const int key = p.key, h = p.h;
    const double v = p.v;
    if (key == 65 && h == 5 && v > 32) p.gainDb(-curve(v, {32.0, 64, 80, 96, 112, 127}, {0, 11.5, 8, 3.3, 1.4, 1.6}));
}

void loudSecondAndThirdHarmonicBoosts(const Partial& p) {
    const int key = p.key, h = p.h;
    const double v = p.v;
    if ((h == 2 || h == 3) && v > 64) {
        const int k = std::clamp(key - 21, 0, 87);
        const double u = p.s(88, 16);
        const double x = (1 - u) * harmonicBoostDb(k, h - 2) + u * harmonicBoostDb(k, h);
        p.gainDb(x * std::min(1.0, (v - 64) / 24));
    }
}

void key63UpperBandQuieter(const Partial& p) {
    const int key = p.key, h = p.h;
    if (key == 63 && p.upperBand()) {
        const double a = 8 * p.s(64, 20) * p.s(120, -24);
        const double b = h == 7 ? 4 * p.s(64, 24) : 0.0;
        const double c = 19.3 * p.s(24, 16) * p.s(88, -24) - 7.4 * p.s(40, 8) * p.s(64, -16);
        p.gainDb(-(a + b + c));
    }
}

// The rules in the order of LateRule, each with the keys and harmonics it can act on.
struct LateRuleEntry {
    KeySet keys;
    HarmonicSet harmonics;
    void (*apply)(const Partial&);
};
constexpr KeySet kEveryKey = keyRange(kLowestKey, kHighestKey);
constexpr LateRuleEntry kLateRules[] = {
    {keys({54}), harmonics({10}), loudKey54TenthHarmonicDecaysFaster},
    {keys({74}), harmonics({5}), loudKey74FifthHarmonicRate},
    {keys({73}), harmonics({6}), loudKey73SixthHarmonicDecaysSlower},
    {keys({56}), harmonics({1}), loudKey56FundamentalLouderAndSlower},
    {keys({57}), harmonics({1, 3, 7, 8}), key57MiddleVelocityRates},
    {keys({57}), harmonics({8}), key57EighthHarmonicLouderAndFaster},
    {keys({72}), harmonics({5}), key72FifthHarmonicLouder},
    {keys({55}), harmonics({6, 8, 9}), key55UpperHarmonicsAtMiddleVelocity},
    {keys({61}), harmonics({7, 8}), key61SeventhAndEighthHarmonicsAtMiddleVelocity},
    {keys({61, 64}), harmonics({4, 7, 8}), loudKeys61And64HarmonicLevelsAndRates},
    {keys({65}), harmonics({8}), key65EighthHarmonicSwell},
    {keys({65, 66, 67}), harmonics({6, 7, 8}), loudKeys65To67HarmonicLevelsAndRates},
    {keys({58}), harmonics({8}), loudKey58EighthHarmonicDecaysFaster},
    {keys({82}), harmonics({1, 2}), key82FirstTwoHarmonicsDecaySlower},
    {keys({52}), harmonics({7, 12, 13}), key52UpperHarmonicRatesFromTable},
    {keyRange(80, kHighestKey), harmonicRange(1, 16), trebleLevels},
    {keys({96}), kEveryHarmonic, loudKey96Near14kHzQuieter},
    {keys({99}), harmonics({2}), key99SecondHarmonicLevelCurve},
    {keys({100}), harmonics({3}), key100ThirdHarmonicLevelCurve},
    {keys({96}), harmonics({2}), key96SecondHarmonicPeakNearV48},
    {keys({97}), harmonics({2}), key97SecondHarmonicLouder},
    {keys({108}), harmonics({1}), key108FundamentalDip},
    {keys({108}), harmonics({2}), key108SecondHarmonicLevels},
    // The factor is 1 on the keys without a row of the upper-middle table.
    {keyRange(kUpperMidFirstKey, kUpperMidLastKey), kEveryHarmonic, upperMiddleFactorFrom2kHz},
    {keys({51}), harmonics({10}), loudKey51TenthHarmonicLouder},
    {keys({53}), harmonics({10}), loudKey53TenthHarmonicLouder},
    {keys({54}), harmonics({9, 10}), key54NinthAndTenthHarmonicsLouder},
    {keys({74}), harmonics({5}), loudKey74FifthHarmonicLouder},
    {keys({73}), harmonicRange(5, 7), loudKey73HarmonicsFiveToSevenLouder},
    {keys({23}), harmonics({15}), loudKey23FifteenthHarmonicQuieter},
    {keys({25}), harmonics({1, 2}), loudKey25FirstTwoHarmonicLevels},
    {keys({26, 28}), harmonics({1}), loudKeys26And28FundamentalLouder},
    {keys({49}), kEveryHarmonic, key49UpperBandLouder},
    {keys({59}), kEveryHarmonic, key59UpperBandLouder},
    {keyRange(60, 72), harmonicRange(2, kVoicePartials), keys60To72UpperBandLevels},
    {keys({44}), harmonics({14}), loudKey44FourteenthHarmonicLouder},
    {keys({45}), harmonics({15}), loudKey45FifteenthHarmonicLouder},
    {keys({44, 45}), harmonics({9}), keys44And45NinthHarmonicLouder},
    {keyRange(50, 52), harmonics({9}), keys50To52NinthHarmonicLouder},
    {keys({57}), harmonics({9}), key57NinthHarmonicLouder},
    {keys({55, 57, 66}), harmonics({8, 9}), loudKeys55To66EighthAndNinthHarmonicsLouder},
    {keys({54, 58, 69}), harmonics({8}), loudKeys54To69EighthHarmonicLouder},
    {keys({65}), harmonics({8, 9}), loudKey65EighthAndNinthHarmonicsLouder},
    {keys({65}), harmonics({5}), key65FifthHarmonicQuieter},
    {kEveryKey, harmonics({2, 3}), loudSecondAndThirdHarmonicBoosts},
    {keys({63}), kEveryHarmonic, key63UpperBandQuieter},
};
static_assert(std::size(kLateRules) == static_cast<std::size_t>(LateRule::kKey63UpperBandQuieter) + 1,
              "one entry per late rule");

} // namespace

uint64_t lateRulesOf(int32_t key) { return rulesOnKey(kLateRules, key); }
uint64_t lateRulesOfHarmonic(int32_t h) { return rulesOnHarmonic(kLateRules, h); }

void applyLateRules(NoteOnContext& ctx, uint64_t rules) {
    const Partial p{ctx, ctx.key, ctx.harmonicNumber, ctx.curvedVelocity127, ctx.partialFrequency};
    for (; rules != 0; rules &= rules - 1) kLateRules[std::countr_zero(rules)].apply(p);
}

} // namespace kiro
