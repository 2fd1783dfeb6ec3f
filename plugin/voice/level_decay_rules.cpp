// Per-partial level and decay rules of the second correction group.
//
// Each rule tests the key, the harmonic number h and mostly the curved velocity v, and
// changes only the partial's amplitude A and decay rate R (three rules also set a
// key-specific damping value of the voice). Every rule here is one function, declared in
// second_correction_rules.h; second_correction_group.cpp runs them in the group's order.
#include <algorithm>
#include <cstdint>
#include <cmath>

#include "engine/dsp_math.h"
#include "voice/partial_corrections.h"
#include "voice/second_correction_rules.h"

namespace kiro {
namespace {

// Adjusts the amplitude and decay rate of one partial while a note is being set up, with a
// separate small function for each key-specific case. A rule first compares the context's key,
// harmonic number and often velocity, and returns with nothing changed if they don't match.
// Otherwise it multiplies the amplitude or shifts, floors, blends or replaces the decay rate in
// place, so it builds on whatever earlier rules left and their order affects the result. Velocity
// ramps and windows scale many of the changes so that they fade in and out. A few rules also write
// to the voice, which its partials share.
double velocity(const NoteOnContext& ctx) { return ctx.curvedVelocity127; }
bool isPartial(const NoteOnContext& ctx, int32_t key, int32_t h) { return ctx.key == key && ctx.harmonicNumber == h; }
// R <= max(floor, y).
void setFlooredRate(NoteOnContext& ctx, double floor, double y) { ctx.partialDecayRate = std::max(floor, y); }

} // namespace

// --- Table rules ---------------------------------------------------------------------------

// Harmonics 5 to 12 of a loud key 76 from two upper-row tables (dB and rate).
void loudKey76UpperHarmonicsFromTables(NoteOnContext& ctx) {
    const int32_t h = ctx.harmonicNumber;
    const double v = velocity(ctx);
    // The range check on h also protects the tables: it keeps the column index h - 5 within 0 to
    // 7.
    if (ctx.key != 76 || h < 5 || h > 12 || !(v > 80.0)) return;
    // Columns stand for harmonics 5 to 12, and upperRowLerp works across the three rows by
    // velocity. For h = 9 the column is 4, holding -17.48848, -12.33135 and -11.26394 dB.
    constexpr double kDb[3][8] = {
        {4.99042, 6, 3.06663, 6, -17.48848, -12.08746, -11.05951, -18},
        {4.64739, 4.78817, 1.10921, 6, -12.33135, -2.5954, -0.00124, -18},
        {5.61103, 2.60802, -1.92724, 6, -11.26394, -2.79796, 6, -18},
    };
    // Rate offsets in the same layout. Harmonics 8 and 12 have zeros in all three rows, so they
    // change in level alone. No entry is negative, which is why the sum further down needs no
    // floor.
    constexpr double kRate[3][8] = {
        {3.102, 1.20078, 4.73023, 0, 0.15388, 1.77868, 2.02966, 0},
        {2.58995, 3.12309, 5.40366, 0, 1.70531, 4.27759, 5.02037, 0},
        {3.94093, 5.18173, 4.59852, 0, 1.94268, 4.47438, 6.47173, 0},
    };
    // The ramp starts at the velocity where the guard opens, so level and rate both grow from no
    // change instead of jumping just above 80.
    const double w = rampAbove(v, 80.0, 16.0);
    const auto column = static_cast<std::size_t>(h - 5);
    // The table goes in as a flat pointer with a row length of 8; that argument must change
    // together with the number of columns.
    scaleAmplitude(ctx, gainFromDb(w * upperRowLerp(&kDb[0][0], 8, v, column)));
    ctx.partialDecayRate += w * upperRowLerp(&kRate[0][0], 8, v, column);
}

// The fundamental of a soft key 101 follows a dB curve at v = 8 to 40.
void softKey101FundamentalFollowsLevelCurve(NoteOnContext& ctx) {
    const double v = velocity(ctx);
    if (!isPartial(ctx, 101, 1) || !(v < 64.0)) return;
    // One dB value per velocity unit: entry 0 belongs to v = 8 and entry 32 to v = 40.
    constexpr double kDb[33] = {-3.2, -1.6, 2.1,  9.7,  12,   8.1,  5.5,  6.1,  10.4, 12,   4.5,
                                -0.7, -3.8, -5.9, -7.1, -7.9, -8.2, -8.5, -8.5, -8.3, -7.9, -7.4,
                                -6.7, -5.6, -3.7, -3.7, -3.8, -4,   -4.2, -4.3, -4.4, -4.4, -4.4};
    // Velocities outside 8 to 40 hold the nearest end of the curve.
    const double x = clamp(v - 8.0, 0.0, 32.0);
    // Capping i at 31 keeps kDb[i + 1] inside the table. At v = 40, x is 32 and i is 31, so the
    // fraction is 1 and the result is exactly the last entry.
    const int32_t i = std::min(31, truncToInt(x));
    // Linear interpolation between neighbours: v = 10.5 gives x = 2.5 and i = 2, so d = 2.1 + 0.5
    // * (9.7 - 2.1) = 5.9 dB.
    const double d = kDb[i] + (x - i) * (kDb[i + 1] - kDb[i]);
    // The first ramp brings the curve in from v = 1. The second has a negative width and so falls
    // as v rises, fading the held last value of -4.4 dB out between 40 and 64.
    scaleAmplitude(ctx, gainFromDb(rampAbove(v, 1.0, 7.0) * rampAbove(v, 64.0, -24.0) * d));
}

// --- Gain-and-decay corrections ------------------------------------------------------------

// The fundamental of key 92 takes fixed decay rates.
void key92FundamentalTakesFixedRates(NoteOnContext& ctx) {
    if (!isPartial(ctx, 92, 1)) return;
    // This assigns the rate, so rate changes made by earlier rules are lost for this partial. The
    // velocity term belongs to the other strings alone: their rate is 2.7 with the ramp at 0 and
    // 1.75 with it at 1, which is the soft end because the width is negative.
    ctx.partialDecayRate = ctx.firstString ? 5.2 : 2.7 - 0.95 * rampAbove(velocity(ctx), 80.0, -32.0);
}
void key107ThirdHarmonicDecaysFaster(NoteOnContext& ctx) {
    if (isPartial(ctx, 107, 3)) ctx.partialDecayRate += 10.0;
}
// The strings of key 99's fundamental are set apart in level.
void key99FundamentalStringsSetApart(NoteOnContext& ctx) {
    if (!isPartial(ctx, 99, 1)) return;
    const double d = 3.6 + 8.7 * rampAbove(velocity(ctx), 48.0, 64.0);
    // Half of d goes to either side, so d is the full distance in dB between the first string and
    // the others. At d = 3.6 the first string gains 1.8 dB and the others lose 1.8 dB.
    scaleAmplitude(ctx, gainFromDb((ctx.firstString ? 0.5 : -0.5) * d));
}
void key101SecondHarmonicDipsAndDecaysFaster(NoteOnContext& ctx) {
    if (!isPartial(ctx, 101, 2)) return;
    // The dip is full for velocities 40 to 48 and gone at 32 and 56. At v = 50 the distance is 6,
    // so c = (12 - 6) / 8 = 0.75 and the level drops by 6.75 dB.
    const double c = clamp01((12.0 - std::fabs(velocity(ctx) - 44.0)) / 8.0);
    scaleAmplitude(ctx, gainFromDb(-9.0 * c));
    // Not scaled by c: the faster decay applies at every velocity, also where the level dip is 0.
    ctx.partialDecayRate += 3.2;
}
void key96FundamentalDecaysFaster(NoteOnContext& ctx) {
    if (!isPartial(ctx, 96, 1)) return;
    const double v = velocity(ctx);
    // The offset shrinks from 1.65 to 0.6 as the key is struck harder, while the second ramp takes
    // it to 0 at the very softest velocities.
    ctx.partialDecayRate += (1.65 - 1.05 * rampAbove(v, 72.0, 55.0)) * rampAbove(v, 1.0, 7.0);
}
void key98FundamentalLouderAndFaster(NoteOnContext& ctx) {
    if (!isPartial(ctx, 98, 1)) return;
    // The argument is a plain amplitude factor, not a dB value; rules that think in dB convert
    // first.
    scaleAmplitude(ctx, 1.2);
    ctx.partialDecayRate += 1.6 - 0.8 * rampAbove(velocity(ctx), 80.0, 32.0);
}
void key93SecondHarmonicDecaysSlower(NoteOnContext& ctx) {
    if (!isPartial(ctx, 93, 2)) return;
    const double v = velocity(ctx);
    // The two reductions cover separate ranges. The first is full up to v = 56 and gone at 88, the
    // second starts at 96, so between 88 and 96 just the floor of 0.5 can change the rate.
    setFlooredRate(ctx, 0.5, ctx.partialDecayRate - 2.5 * rampAbove(v, 88.0, -32.0) - 1.2 * rampAbove(v, 96.0, 16.0));
}
// Near v = 52 and v = 92 the fundamental of key 93 moves level from the first
// string to the second and decays toward 5 nepers per second.
void key93FundamentalMovesToSecondString(NoteOnContext& ctx) {
    const double w93 = ctx.key93Weight;
    if (!isPartial(ctx, 93, 1) || !(w93 > 0.0)) return;
    // At full weight the first string is scaled by 0.75 and any other string by 2.
    scaleAmplitude(ctx, 1.0 + w93 * (ctx.firstString ? -0.25 : 1.0));
    // A blend rather than an offset, so it pulls the rate toward 5 from either side: a rate of 3
    // at weight 0.5 becomes 4, and a rate of 7 becomes 6.
    ctx.partialDecayRate += (5.0 - ctx.partialDecayRate) * w93;
}
void loudKey31SecondHarmonicSlowerThirdFaster(NoteOnContext& ctx) {
    const int32_t h = ctx.harmonicNumber;
    const double v = velocity(ctx);
    if (ctx.key != 31 || (h != 2 && h != 3) || !(v > 80.0)) return;
    const double c = h == 2 ? -0.78 : 0.72;
    // setFlooredRate takes the complete new rate, not an offset. The floor keeps the rate
    // positive, so the partial still dies away; a rate that was already below 0.05 is raised to
    // it.
    setFlooredRate(ctx, 0.05, ctx.partialDecayRate + c * rampAbove(v, 80.0, 16.0));
}
void key48SecondHarmonicLouderAtMiddleVelocity(NoteOnContext& ctx) {
    const double v = velocity(ctx);
    if (!isPartial(ctx, 48, 2) || !(v > 32.0 && v < 84.0)) return;
    // The product of a rising and a falling ramp: full from v = 48 to 64 and 0 at 32 and 84,
    // matching the guard.
    const double w = rampAbove(v, 32.0, 16.0) * rampAbove(v, 84.0, -20.0);
    scaleAmplitude(ctx, gainFromDb(4.8 * w));
    setFlooredRate(ctx, 0.05, ctx.partialDecayRate - 0.055 * w);
}
// A loud key 43 decays faster (its third harmonic slower) and damps faster.
void loudKey43DecaysFaster(NoteOnContext& ctx) {
    const double v = velocity(ctx);
    if (ctx.key != 43 || !(v > 80.0)) return;
    const double s = rampAbove(v, 80.0, 8.0);
    const double c = ctx.harmonicNumber == 3 ? 0.6 * s : 0.0;
    // The slowdown of the third harmonic begins at v = 80, the general speed-up at 88. With both
    // ramps full, the third harmonic nets 0.16 - 0.6 = -0.44 and the other harmonics +0.16.
    setFlooredRate(ctx, 0.05, ctx.partialDecayRate + 0.16 * rampAbove(v, 88.0, 8.0) - c);
    // Written again for every partial of the key, which is harmless because s depends on velocity
    // alone.
    ctx.voice.damperRateB = static_cast<float>(s);
}
void key56QuieterFromMiddleVelocity(NoteOnContext& ctx) {
    const double v = velocity(ctx);
    if (ctx.key != 56 || !(v > 40.0)) return;
    // A cut in dB for all partials of the key. It is deepest at the triangle's peak, 0.24 + 0.3 =
    // 0.54 dB, and comes down to 0.14 dB at the loudest velocities.
    const double depth = 0.24 + 0.3 * triangle(v, 88.0, 12.0) - 0.1 * rampAbove(v, 104.0, 16.0);
    scaleAmplitude(ctx, gainFromDb(-depth * rampAbove(v, 40.0, 8.0)));
}
// The fundamental of key 36 decays slower with the sustain pedal down.
void key36FundamentalDecaysSlowerWithSustain(NoteOnContext& ctx) {
    if (!isPartial(ctx, 36, 1)) return;
    // Any sustain value above 0 counts as pedal down, including a partly pressed one. With the
    // pedal up the rate isn't left alone but raised, so the two cases lie 1.38 apart before the
    // floor.
    const double c = ctx.engine.sustainState > 0.0f ? -0.75 : 0.63;
    setFlooredRate(ctx, 0.05, ctx.partialDecayRate + c);
}
// The next three repeat three changes of the first correction group.
void key41SecondHarmonicQuieterAndFaster(NoteOnContext& ctx) {
    if (!isPartial(ctx, 41, 2)) return;
    scaleAmplitude(ctx, 0.74);
    ctx.partialDecayRate += 0.42;
}
void key39ThirdHarmonicQuieterAndFaster(NoteOnContext& ctx) {
    if (!isPartial(ctx, 39, 3)) return;
    scaleAmplitude(ctx, 0.8);
    ctx.partialDecayRate += 0.57;
}
void key63FourthHarmonicLouderAndFaster(NoteOnContext& ctx) {
    if (!isPartial(ctx, 63, 4)) return;
    scaleAmplitude(ctx, 1.5);
    ctx.partialDecayRate += 2.0;
}
namespace {
// c = clamp(min((v - 1) / 7, (32 - v) / 8), 0, 1): the soft-velocity window of the soft
// keys 54, 56 and 79.
double softWindow(double v) { return clamp01(std::min((v - 1.0) / 7.0, (32.0 - v) / 8.0)); }
} // namespace
void softKeys54And79HarmonicLevels(NoteOnContext& ctx) {
    const double v = velocity(ctx);
    if ((ctx.key != 54 && ctx.key != 79) || !(v > 1.0 && v < 32.0)) return;
    const int32_t h = ctx.harmonicNumber;
    // Harmonics without a case keep d = 0, which is a gain of 1.
    double d = 0.0;
    if (ctx.key == 79 && h == 2) d = -6.0;
    if (ctx.key == 79 && h == 3) d = -8.0;
    if (ctx.key == 54 && h == 6) d = 5.0;
    // The window is full from v = 8 to 24. At v = 28 it is min(27 / 7, 4 / 8) = 0.5, so harmonic 6
    // of key 54 gains 2.5 dB.
    scaleAmplitude(ctx, gainFromDb(d * softWindow(v)));
}
void key80SecondHarmonicQuieter(NoteOnContext& ctx) {
    if (isPartial(ctx, 80, 2)) scaleAmplitude(ctx, 0.8);
}
void loudKey80ThirdHarmonicDecaysSlower(NoteOnContext& ctx) {
    const double v = velocity(ctx);
    if (!isPartial(ctx, 80, 3) || !(v >= 64.0)) return;
    setFlooredRate(ctx, 0.25, ctx.partialDecayRate - 1.15 * rampAbove(v, 64.0, 16.0));
}
void key80FirstTwoHarmonicsDecaySlower(NoteOnContext& ctx) {
    if (ctx.key != 80 || ctx.harmonicNumber > 2) return;
    setFlooredRate(ctx, 0.25, ctx.partialDecayRate - (ctx.harmonicNumber == 1 ? 0.94 : 0.97));
}
void keys78And79FirstTwoHarmonicsDecayFaster(NoteOnContext& ctx) {
    const int32_t h = ctx.harmonicNumber;
    if ((ctx.key != 78 && ctx.key != 79) || h > 2) return;
    constexpr double kOffsets[2][2] = {{1.1, 1.27}, {1.82, 1.14}};  // [key 78, 79][h 1, 2]
    // Both indices come straight from the context, so this relies on harmonic numbers starting at
    // 1. Harmonic 1 of key 79 reads kOffsets[1][0] = 1.82.
    ctx.partialDecayRate += kOffsets[ctx.key - 78][h - 1];
}
void loudKey79SecondHarmonicQuieter(NoteOnContext& ctx) {
    const double v = velocity(ctx);
    if (isPartial(ctx, 79, 2) && v > 80.0) scaleAmplitude(ctx, gainFromDb(-3.0 * rampAbove(v, 80.0, 8.0)));
}
void loudKey78FirstTwoHarmonicsDecaySlower(NoteOnContext& ctx) {
    if (ctx.key != 78 || ctx.harmonicNumber > 2) return;
    // When keys78And79FirstTwoHarmonicsDecayFaster also runs, its larger offsets outweigh this
    // one: at full ramp the two add up to +0.62 for harmonic 1 and +0.93 for harmonic 2.
    ctx.partialDecayRate -= (ctx.harmonicNumber == 1 ? 0.48 : 0.34) * rampAbove(velocity(ctx), 80.0, 8.0);
}
void softKey56HarmonicsTwoToSevenQuieter(NoteOnContext& ctx) {
    const int32_t h = ctx.harmonicNumber;
    const double v = velocity(ctx);
    // No lower velocity limit is needed, because softWindow is 0 at v = 1 and below and the gain
    // is then 1.
    if (ctx.key != 56 || h < 2 || h > 7 || !(v < 32.0)) return;
    // Depths of the cut in dB, stored positive and negated below. At v = 4.5 the window is 0.5, so
    // harmonic 5 loses 4.5 dB.
    constexpr double kDb[6] = {4, 4, 3, 9, 9, 4};  // h 2 to 7
    scaleAmplitude(ctx, gainFromDb(-softWindow(v) * kDb[h - 2]));
}
void keys55And56FundamentalsDecayFaster(NoteOnContext& ctx) {
    if (ctx.harmonicNumber != 1) return;
    if (ctx.key == 55) ctx.partialDecayRate += 0.68;
    if (ctx.key == 56) ctx.partialDecayRate += 1.58;
}
void keys50And51SecondHarmonicLouder(NoteOnContext& ctx) {
    if ((ctx.key == 50 || ctx.key == 51) && ctx.harmonicNumber == 2) scaleAmplitude(ctx, 1.78);
}
void key54SecondHarmonicLouder(NoteOnContext& ctx) {
    if (isPartial(ctx, 54, 2)) scaleAmplitude(ctx, 1.36);
}
void keys50To59SecondHarmonicsDecayFaster(NoteOnContext& ctx) {
    if (ctx.key < 50 || ctx.key > 59 || ctx.harmonicNumber != 2) return;
    // Indexed by key - 50. The zeros leave keys 52, 53 and 55 to 58 unchanged.
    constexpr double kOffsets[10] = {0.67, 0.78, 0, 0, 0.45, 0, 0, 0, 0, 0.6};
    ctx.partialDecayRate += kOffsets[ctx.key - 50];
}
void keys61To72SecondHarmonicsDecayFaster(NoteOnContext& ctx) {
    if (ctx.key < 61 || ctx.key > 72 || ctx.harmonicNumber != 2) return;
    // Indexed by key - 61; keys 65, 66, 68 and 71 have zero offsets. Key 60 is in neither this
    // table nor the one for keys 50 to 59.
    constexpr double kOffsets[12] = {0.8, 1.31, 1.18, 0.54, 0, 0, 0.64, 0, 1.21, 2.1, 0, 1.18};
    ctx.partialDecayRate += kOffsets[ctx.key - 61];
}
// The fourth harmonic of a loud key 22 decays slower, and so does the damped key.
void loudKey22FourthHarmonicDecaysSlower(NoteOnContext& ctx) {
    const double v = velocity(ctx);
    if (!isPartial(ctx, 22, 4) || !(v > 76.0)) return;
    const double m = rampAbove(v, 76.0, 12.0);
    scaleAmplitude(ctx, gainFromDbCoarse(2.15 * m));
    // The reduction is limited to the room above 0.05: with a rate of 0.15 and m = 1 it is
    // min(0.10, 0.22) = 0.10. Unlike setFlooredRate, this leaves a rate that is already below 0.05
    // as it is.
    ctx.partialDecayRate -= std::min(std::max(0.0, ctx.partialDecayRate - 0.05), 0.22 * m);
    // A factor slightly above 1. Multiplied in once per sample it grows to exp(0.4 * m) over one
    // second, offsetting 0.4 * m nepers per second of decay at any sample rate.
    ctx.voice.extraDecay = static_cast<float>(std::exp(0.4 * m / ctx.engine.sampleRate));
}
void softKey37FundamentalLouder(NoteOnContext& ctx) {
    const double v = velocity(ctx);
    if (isPartial(ctx, 37, 1) && v < 48.0) scaleAmplitude(ctx, gainFromDbCoarse(6.0 * rampAbove(v, 48.0, -16.0)));
}
void key66HarmonicsFiveToTenDecayFaster(NoteOnContext& ctx) {
    if (ctx.key == 66 && ctx.harmonicNumber >= 5 && ctx.harmonicNumber <= 10) {
        ctx.partialDecayRate += 0.4 * rampAbove(velocity(ctx), 32.0, 16.0);
    }
}
void loudKey26ThirdHarmonicQuieter(NoteOnContext& ctx) {
    const double v = velocity(ctx);
    if (isPartial(ctx, 26, 3) && v > 80.0) scaleAmplitude(ctx, gainFromDb(-4.2 * rampAbove(v, 80.0, 16.0)));
}
void loudKey66FundamentalDecaysFaster(NoteOnContext& ctx) {
    const double v = velocity(ctx);
    if (isPartial(ctx, 66, 1) && v > 80.0) {
        // Rises in two stages: to 0.34 by v = 88, then slowly on to 0.48 at v = 127.
        ctx.partialDecayRate += (0.34 + 0.14 * rampAbove(v, 88.0, 39.0)) * rampAbove(v, 80.0, 8.0);
    }
}
void loudKey21ThirdHarmonicQuieterAndFaster(NoteOnContext& ctx) {
    const double v = velocity(ctx);
    if (!isPartial(ctx, 21, 3) || !(v > 60.0)) return;
    const double s = rampAbove(v, 60.0, 24.0);
    scaleAmplitude(ctx, gainFromDb(-5.7 * s));
    ctx.partialDecayRate += 0.15 * s;
}
void loudKeys50And51EighthHarmonicLouder(NoteOnContext& ctx) {
    const double v = velocity(ctx);
    if ((ctx.key != 50 && ctx.key != 51) || ctx.harmonicNumber != 8 || !(v > 80.0)) return;
    scaleAmplitude(ctx, gainFromDb((ctx.key == 50 ? 10.2 : 12.6) * rampAbove(v, 80.0, 8.0)));
}
void loudKey64FifthHarmonicLouderAndFaster(NoteOnContext& ctx) {
    const double v = velocity(ctx);
    if (!isPartial(ctx, 64, 5) || !(v > 80.0)) return;
    const double s = rampAbove(v, 80.0, 8.0);
    scaleAmplitude(ctx, gainFromDb(3.8 * s));
    ctx.partialDecayRate += 1.3 * s;
}
void loudKey56SecondHarmonicLouder(NoteOnContext& ctx) {
    const double v = velocity(ctx);
    if (isPartial(ctx, 56, 2) && v > 80.0) scaleAmplitude(ctx, amplitudeFromDb(3.6 * rampAbove(v, 80.0, 8.0)));
}

// --- Velocity-window corrections -------------------------------------------------------------

namespace {
// A window W(a, b, c, d) of the velocity, or 0 outside a < v < c where the rules do nothing.
double windowOf(const NoteOnContext& ctx, double a, double b, double c, double d) {
    // a and c are the outer edges where the effect vanishes. Callers test the result with w > 0,
    // so a velocity outside the window leaves both level and rate untouched.
    const double v = velocity(ctx);
    return v > a && v < c ? velocityWindow(v, a, b, c, d) : 0.0;
}
} // namespace
void key66MiddleVelocityLevels(NoteOnContext& ctx) {
    const double w = windowOf(ctx, 32.0, 16.0, 88.0, 12.0);
    if (ctx.key != 66 || !(w > 0.0)) return;
    const double a = ctx.harmonicNumber == 2 ? 0.44 : 0.0;
    // The exponent is a level change in nepers. At w = 1 the second harmonic gets +0.24 to +0.20,
    // a factor of about 1.27 to 1.22, and the other harmonics -0.20 to -0.24, about 0.82 to 0.79.
    scaleAmplitude(ctx, std::exp((a - 0.09 - (0.11 + 0.04 * rampAbove(velocity(ctx), 48.0, 24.0))) * w));
}
void key38MiddleVelocityLevels(NoteOnContext& ctx) {
    const double w = windowOf(ctx, 32.0, 16.0, 80.0, 16.0);
    if (ctx.key != 38 || !(w > 0.0)) return;
    // At w = 1 the fundamental is scaled by exp(0.353), about 1.42, and the other harmonics by
    // exp(-0.127), about 0.88.
    scaleAmplitude(ctx, std::exp(((ctx.harmonicNumber == 1 ? 0.48 : 0.0) - 0.127) * w));
}
void key40FourthHarmonicDecaysFasterAtMiddleVelocity(NoteOnContext& ctx) {
    const double w = windowOf(ctx, 32.0, 16.0, 96.0, 16.0);
    if (isPartial(ctx, 40, 4) && w > 0.0) ctx.partialDecayRate += (0.3 + 0.2 * rampAbove(velocity(ctx), 64.0, 16.0)) * w;
}
void key55MiddleVelocityLevels(NoteOnContext& ctx) {
    const double w = windowOf(ctx, 32.0, 16.0, 88.0, 16.0);
    if (ctx.key != 55 || !(w > 0.0)) return;
    const bool fourth = ctx.harmonicNumber == 4;
    // At w = 1 the fourth harmonic gains 2.1 dB while the rest of the key loses 0.3 dB.
    scaleAmplitude(ctx, gainFromDb(((fourth ? 2.4 : 0.0) - 0.3) * w));
    if (fourth) setFlooredRate(ctx, 0.05, ctx.partialDecayRate - 0.2 * w);
}
void key36SeventhAndKey37SixthHarmonicRates(NoteOnContext& ctx) {
    const bool key36 = isPartial(ctx, 36, 7);
    if (!key36 && !isPartial(ctx, 37, 6)) return;
    const double w = windowOf(ctx, 32.0, 16.0, 88.0, 16.0);
    // The guard has left two cases, so key36 alone picks the direction: harmonic 7 of key 36
    // decays faster, harmonic 6 of key 37 slower.
    if (w > 0.0) setFlooredRate(ctx, 0.05, ctx.partialDecayRate + (key36 ? 0.6 : -0.52) * w);
}
// Middle velocities of key 61; the window also sets the key's late damping.
void key61MiddleVelocityLevelsAndDamping(NoteOnContext& ctx) {
    const double w = windowOf(ctx, 32.0, 16.0, 96.0, 16.0);
    if (ctx.key != 61 || !(w > 0.0)) return;
    const bool fundamental = ctx.harmonicNumber == 1;
    scaleAmplitude(ctx, std::exp(((fundamental ? 0.11 : 0.0) - 0.151) * w));
    // The fundamental goes the other way from the rest: at w = 1 its rate changes by 0.232 - 0.33
    // = -0.098, that of the other harmonics by +0.232.
    setFlooredRate(ctx, 0.05, ctx.partialDecayRate + (0.232 - (fundamental ? 0.33 : 0.0)) * w);
    // Both voice values depend on velocity alone, so every partial of the key stores the same
    // numbers. Outside the window the rule has already returned and doesn't write them.
    ctx.voice.damperRateA = static_cast<float>(w);
    ctx.voice.key61DamperDepth = static_cast<float>((0.29 + 0.65 * rampAbove(velocity(ctx), 80.0, 8.0)) * w);
}
void key64MiddleVelocityLevelsAndRates(NoteOnContext& ctx) {
    const double w = windowOf(ctx, 32.0, 16.0, 80.0, 16.0);
    if (ctx.key != 64 || !(w > 0.0)) return;
    const bool fundamental = ctx.harmonicNumber == 1;
    scaleAmplitude(ctx, std::exp(((fundamental ? 0.16 : 0.0) - 0.175) * w));
    // As for key 61, the fundamental slows while the others speed up: -0.155 against +0.085 at w =
    // 1.
    setFlooredRate(ctx, 0.05, ctx.partialDecayRate + (0.085 - (fundamental ? 0.24 : 0.0)) * w);
}
void key36SecondHarmonicLouderAndFasterAtMiddleVelocity(NoteOnContext& ctx) {
    const double w = windowOf(ctx, 48.0, 8.0, 88.0, 8.0);
    if (!isPartial(ctx, 36, 2) || !(w > 0.0)) return;
    scaleAmplitude(ctx, std::exp(0.1 * w));
    // The clamp runs from -1 to 1, so the offset is centred on v = 64: 0.43 at 48 and below, 0.52
    // at 64, 0.61 at 80 and above, each times w.
    ctx.partialDecayRate += (0.52 + 0.09 * clamp((velocity(ctx) - 64.0) / 16.0, -1.0, 1.0)) * w;
}
void softKeys48And49FourthHarmonicQuieter(NoteOnContext& ctx) {
    const double w = windowOf(ctx, 8.0, 8.0, 32.0, 8.0);
    if ((ctx.key != 48 && ctx.key != 49) || ctx.harmonicNumber != 4 || !(w > 0.0)) return;
    scaleAmplitude(ctx, gainFromDb(-(ctx.key == 48 ? 4.0 : 5.0) * w));
}

// --- Pivoted decay corrections -----------------------------------------------------------------

void loudKey98ThirdHarmonicLouderAndFaster(NoteOnContext& ctx) {
    const double v = velocity(ctx);
    if (!isPartial(ctx, 98, 3) || !(v > 64.0)) return;
    const double m = rampAbove(v, 64.0, 16.0);
    // With m = 1 the rate offset is 5.5 + 3.1 = 8.6 up to v = 88, where the falling ramp is still
    // full. Around v = 112 that ramp is 0 and the triangle lifts 5.5 to 6.7.
    const double d = (1.2 * triangle(v, 112.0, 16.0) + 3.1 * rampAbove(v, 104.0, -16.0) + 5.5) * m;
    // The rate offset comes before the level change in dB, here 14.4 rising to 24.4 at full m.
    pivotedCorrection(ctx, d, m * (14.4 + 10.0 * rampAbove(v, 80.0, 32.0)), 0.04);
}
void key101ThirdHarmonicLouderAndFaster(NoteOnContext& ctx) {
    const double v = velocity(ctx);
    if (!isPartial(ctx, 101, 3) || !(v > 48.0)) return;
    constexpr double kVelocities[6] = {64, 80, 96, 104, 112, 127};
    // Paired entry by entry with kVelocities, so v = 80 has the peak of 47.1 dB. Both arrays must
    // be edited together.
    constexpr double kDb[6] = {20.9, 47.1, 34.6, 23.7, 21.9, 21.3};
    const double m = rampAbove(v, 48.0, 16.0);
    const double gainDb = m * breakpointCurve(v, kVelocities, kDb, 4);
    pivotedCorrection(ctx, (11.2 - 1.7 * rampAbove(v, 104.0, 23.0)) * m, gainDb, 0.04);
}
void loudKey67ThirdHarmonicDecaysFaster(NoteOnContext& ctx) {
    const double v = velocity(ctx);
    if (isPartial(ctx, 67, 3) && v > 76.0) pivotedCorrection(ctx, 1.48 * rampAbove(v, 76.0, 12.0), 0.0, 0.055);
}
void key31SecondHarmonicDecaysFaster(NoteOnContext& ctx) {
    const double v = velocity(ctx);
    if (!isPartial(ctx, 31, 2) || !(v > 48.0)) return;
    pivotedCorrection(ctx, (1.43 + 0.42 * rampAbove(v, 64.0, 48.0)) * rampAbove(v, 48.0, 16.0), 0.0, 0.075);
}
void loudKey34FifthHarmonicDecaysFaster(NoteOnContext& ctx) {
    const double v = velocity(ctx);
    if (isPartial(ctx, 34, 5) && v > 64.0) pivotedCorrection(ctx, 0.64 * rampAbove(v, 64.0, 16.0), 0.0, 0.14);
}
void loudKeys22To25SecondHarmonicDecaysFaster(NoteOnContext& ctx) {
    const double v = velocity(ctx);
    const int32_t key = ctx.key;
    // Key 24 is left out, although it lies between the keys handled here.
    if ((key != 22 && key != 23 && key != 25) || ctx.harmonicNumber != 2 || !(v > 64.0)) return;
    const double c = rampAbove(v, 88.0, 32.0);
    // Harder strokes raise the offset of key 22 from 0.91 to 1.42 but lower that of keys 23 and 25
    // from 1.95 to 1.58.
    const double a = key == 22 ? 0.91 + 0.51 * c : 1.95 - 0.37 * c;
    pivotedCorrection(ctx, a * rampAbove(v, 64.0, 24.0), 0.0, 0.075);
}
namespace {
// Loud keys 64 and 71: D = max(0.05 - R, m q) keeps R at 0.05 or more.
void flooredPivot(NoteOnContext& ctx, double m, double q, double gainDb) {
    // Callers pass q and gainDb at full strength, and m fades them here. With R = 0.5, m = 1 and q
    // = -1.5 the offset is max(-0.45, -1.5) = -0.45, which lands on 0.05. The level change isn't
    // reduced when the floor cuts the offset short.
    pivotedCorrection(ctx, std::max(0.05 - ctx.partialDecayRate, m * q), m * gainDb, 0.04);
}
} // namespace
void loudKey64SixthAndSeventhHarmonicRates(NoteOnContext& ctx) {
    const int32_t h = ctx.harmonicNumber;
    const double v = velocity(ctx);
    if (ctx.key != 64 || (h != 6 && h != 7) || !(v > 64.0)) return;
    const double m = rampAbove(v, 64.0, 16.0);
    const double c = rampAbove(v, 80.0, 40.0);
    // Harmonic 6 decays faster and gets quieter, by 9.2 dB easing to 3.8 dB as c grows. Harmonic 7
    // decays slower, and its level change passes from +1.7 to -0.7 dB.
    if (h == 6) flooredPivot(ctx, m, 0.44 * c + 2.65, 5.4 * c - 9.2);
    else flooredPivot(ctx, m, -1.5 * c - 0.48, 1.7 - 2.4 * c);
}
void loudKey71HarmonicsFourToSixRates(NoteOnContext& ctx) {
    const int32_t h = ctx.harmonicNumber;
    const double v = velocity(ctx);
    if (ctx.key != 71 || h < 4 || h > 6 || !(v > 64.0)) return;
    const double m = rampAbove(v, 64.0, 8.0);
    const double c = rampAbove(v, 72.0, 55.0);
    // For harmonic 4 the offset changes sign at c = 0.4375, near v = 96: softer strokes decay
    // faster, harder ones slower. The level cut of harmonic 5 fades out from v = 120 to 127, and
    // the boost of harmonic 6 falls from 16.7 dB to a cut of 1.1 dB.
    if (h == 4) flooredPivot(ctx, m, 0.35 - 0.8 * c, -3.2);
    else if (h == 5) flooredPivot(ctx, m, -0.72 * c - 0.25, -2.3 * (1.0 - rampAbove(v, 120.0, 7.0)));
    else flooredPivot(ctx, m, -1.7 * c, 16.7 - 17.8 * c);
}
void key67UpperHarmonicsDecayFasterAtMiddleVelocity(NoteOnContext& ctx) {
    const double v = velocity(ctx);
    // Harmonics have no upper limit by number; the 8 kHz bound on the partial's frequency ends the
    // range instead.
    if (ctx.key != 67 || ctx.harmonicNumber < 5 || !(v > 24.0 && v < 96.0) || !(ctx.partialFrequency < 8000.0)) return;
    // The two ramps form a plateau of 3.68 from v = 40 to 64, and the triangle takes a notch out
    // of the falling side. At v = 80 that gives 3.68 / 3 - 0.6, about 0.63.
    const double d = 3.68 * rampAbove(v, 24.0, 16.0) * rampAbove(v, 88.0, -24.0) - 0.6 * triangle(v, 80.0, 8.0);
    pivotedCorrection(ctx, d, 0.0, 0.04);
}

} // namespace kiro
