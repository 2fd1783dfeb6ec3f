// Second-group rules for coefficient sets and paired partials.
//
// For listed keys these rules store the index of one partial per string together with the
// gains, depths or angles the renderer's per-voice stages apply to it. Gains from
// upper-row tables are interpolated between the velocity rows 96, 112 and 127 and faded
// in above v = 80. A stage whose stored index is still -1 stays off.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "engine/dsp_math.h"
#include "voice/note_on_stages.h"
#include "voice/numbered_rules.h"
#include "voice/partial_corrections.h"

namespace kiro {
namespace {

using Rule = void (*)(NoteOnContext&);

double velocity(const NoteOnContext& ctx) { return ctx.curvedVelocity127; }
bool isPartial(const NoteOnContext& ctx, int32_t key, int32_t h) { return ctx.key == key && ctx.harmonicNumber == h; }
// Column of the per-string index arrays: 0 for the first string, 1 for the other. Each rule runs
// once per partial, so a pair is complete only after both strings have passed through it.
std::size_t stringSlot(const NoteOnContext& ctx) { return ctx.firstString ? 0 : 1; }
float asGain(double g) { return static_cast<float>(g); }

// Rule 2 cuts in dB by key, velocity row (96, 112, 127) and set j (columns 5j to 5j + 4).
constexpr double kGroupCutsKey40[3][15] = {
    {0, 0.2, 1.765, 3.466, 7.546, 0, 3.059, 4.349, 7.708, 15.598, 0, 4.151, 6.746, 9.118, 18.004},
    {0, -0.151, 1.74, 3.421, 7.012, 0, 3.098, 4.538, 8.094, 17.278, 0, 4.505, 6.838, 9.03, 16.187},
    {0, -0.218, 1.766, 3.542, 7.261, 0, 3.882, 5.574, 9.44, 21.218, 0, 4.763, 7.236, 9.539, 15.67},
};
// Only ten values per row are given and the language zeroes the other five. Rule 2 uses just sets
// 0 and 1 for this key, so columns 10 to 14 are not read.
constexpr double kGroupCutsKey71[3][15] = {
    {0, 0.881, 2.038, 3.908, 9.661, 0, 1.382, 3.125, 8.93, 10.355},
    {0, 0.75, 1.943, 3.999, 9.749, 0, 1.174, 2.655, 8.687, 12.368},
    {0, 0.644, 1.859, 4.069, 9.646, 0, 1.451, 3.281, 9.361, 13.302},
};
constexpr double kGroupCutsKey73[3][15] = {
    {0, 1.389, 5.978, 4.637, 8.388, 0, 0.985, 4.583, 9.354, 9.385},
    {0, 1.085, 5.984, 4.506, 6.945, 0, 1.031, 5.417, 9.776, 10.038},
    {0, 1.017, 6.096, 4.771, 5.794, 0, -0.004, 5.222, 9.344, 9.683},
};
// As for key 71, the last five columns stay zero: harmonics 1 and 2 select sets 0 and 1.
constexpr double kGroupCutsKey76[3][15] = {
    {0, 1.27, 3.09, 6.31, 6.91, 0, 0.62, 5.75, 13.67, 9.61},
    {0, 1.42, 2.91, 6.62, 7.59, 0, 0.49, 4.87, 13.53, 9.5},
    {0, 1.66, 2.53, 6.46, 4.34, 0, 0.42, 3.67, 9.75, 16.54},
};
// Key 71's thirteen second-array cuts in dB by velocity row.
constexpr double kKey71Cuts[3][13] = {
    {0, 0, 0, 0.195, 0.13, 0.659, 1.806, 1.539, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0.139, 1.612, 4.223, 5.746, 3.875, 1.252, 0, 0, 0},
    {0, 0, 0, 0, 0.095, 1.675, 4.501, 6.254, 4.128, 1.34, 0, 0, 0},
};

// Rule 2: group gains for harmonics of loud keys 40, 71, 73 and 76.
void rule2(NoteOnContext& ctx) {
    const int32_t key = ctx.key;
    const int32_t h = ctx.harmonicNumber;
    const double v = velocity(ctx);
    // Written as a negated comparison so that a NaN velocity also leaves the rule.
    if (!(v > 80.0)) return;
    const double(*cuts)[15] = nullptr;
    int32_t set = 0;
    if (key == 40 && (h == 2 || h == 4 || h == 5)) {
        cuts = kGroupCutsKey40;
        // Harmonics 2, 4 and 5 become sets 0, 1 and 2.
        set = h == 2 ? 0 : h - 3;
    } else if ((key == 71 || key == 73) && (h == 1 || h == 3)) {
        cuts = key == 71 ? kGroupCutsKey71 : kGroupCutsKey73;
        // Integer division: harmonic 1 gives set 0 and harmonic 3 gives set 1.
        set = h / 2;
    } else if (key == 76 && (h == 1 || h == 2)) {
        cuts = kGroupCutsKey76;
        set = h - 1;
    } else {
        return;
    }
    Voice& voice = ctx.voice;
    // The index is kept per string, while the gains below depend only on key, harmonic and
    // velocity. The second string therefore computes the same gains again.
    voice.groupGainPartials[set][stringSlot(ctx)] = ctx.partialIndex;
    const double w = rampAbove(v, 80.0, 16.0);
    // Only key 71's fundamental fills the second array. Its 15 entries are the 13 table cuts
    // between two end entries held at gain 1.
    if (key == 71 && h == 1) {
        voice.groupGainsB[0] = 1.0f;
        voice.groupGainsB[14] = 1.0f;
        for (std::size_t i = 0; i < 13; ++i) {
            // The table holds cuts, hence the minus sign. The fade multiplies the decibels before
            // conversion, so a weight of 0 gives exactly 0 dB, which is no change.
            voice.groupGainsB[i + 1] = asGain(gainFromDb(-upperRowLerp(&kKey71Cuts[0][0], 13, v, i) * w));
        }
    }
    for (std::size_t i = 0; i < 5; ++i) {
        // The same column addresses the table and the voice's flat array: set 2 with i = 3 is
        // column 13 in both. A negative table entry, such as key 40's -0.151, comes out as a
        // slight boost.
        const std::size_t column = static_cast<std::size_t>(5 * set) + i;
        voice.groupGainsA[column] = asGain(gainFromDb(-upperRowLerp(&cuts[0][0], 15, v, column) * w));
    }
}

// Rule 3: three gains for the second harmonic of loud key 104, which also decays slower.
void rule3(NoteOnContext& ctx) {
    const double v = velocity(ctx);
    if (!isPartial(ctx, 104, 2) || !(v > 80.0)) return;
    constexpr double kDb[3][3] = {{1.02, -7.92, -1.26}, {2.4, -7.12, 2.9}, {4.4, -5.75, 3.81}};
    const double w = rampAbove(v, 80.0, 16.0);
    // Here the table values are gains rather than cuts, so they are not negated: -7.92 lowers the
    // level and 4.4 raises it.
    for (std::size_t i = 0; i < 3; ++i) ctx.voice.key104Gains[i] = asGain(gainFromDb(upperRowLerp(&kDb[0][0], 3, v, i) * w));
    // A wider fade than w, for the decay and level change: v = 92 gives 12 / 24 = 0.5, and from v
    // = 104 it stays at 1.
    const double m = std::min(1.0, (v - 80.0) / 24.0);
    // The old rate must be saved before the next line overwrites it, because the level correction
    // needs the difference between the two.
    const double rate0 = ctx.partialDecayRate;
    // At v = 104 the reduction is 0.55, so a rate of 2 becomes 1.45; louder notes take off more.
    // The lower bound of 0.05 keeps the rate positive.
    ctx.partialDecayRate = std::max(0.05, rate0 - (rampAbove(v, 104.0, 23.0) + 0.55) * m);
    // Besides the cut of up to 5.9 dB, the exponential offsets the slower decay: for a level
    // falling as e^(-rate t), the old and new curves would meet at t = 0.04. With a rate going
    // from 2 to 1.45 the factor is e^(-0.022), about 0.978.
    scaleAmplitude(ctx, gainFromDb(-5.9 * m) * std::exp(0.04 * (ctx.partialDecayRate - rate0)));
}

// Rule 71: the key-85 second-harmonic pair.
void rule71(NoteOnContext& ctx) {
    const double v = velocity(ctx);
    if (!isPartial(ctx, 85, 2) || !(v > 80.0)) return;
    ctx.voice.key85Partials[stringSlot(ctx)] = ctx.partialIndex;
    ctx.voice.key85DepthA = static_cast<float>(0.58 * rampAbove(v, 80.0, 16.0));
    // Depth B has its own, later fade that starts at v = 104, whereas depth A starts at v = 80.
    ctx.voice.key85DepthB = static_cast<float>(0.07 * rampAbove(v, 104.0, 8.0));
}

// Rule 72: the key-60 second-harmonic pair.
void rule72(NoteOnContext& ctx) {
    const double v = velocity(ctx);
    if (!isPartial(ctx, 60, 2) || !(v > 80.0)) return;
    ctx.voice.key60Partials[stringSlot(ctx)] = ctx.partialIndex;
    // The pair has no table of its own: the depth is simply the fade above v = 80.
    ctx.voice.key60Depth = static_cast<float>(rampAbove(v, 80.0, 16.0));
}

// Rule 73: the key-61 pairs; linear gains in three columns by velocity row.
constexpr double kKey61Gains[3][13][3] = {
    {{0.92613, 1.35238, 1.3307}, {0.99712, 1.03052, 1.01151}, {1.02123, 0.9873, 0.8041}, {1.02412, 1.09377, 0.72211},
     {1.03196, 1.02842, 0.68399}, {1.04129, 0.90071, 0.66527}, {1.04937, 0.85791, 0.64501}, {1.05712, 0.90639, 0.58188},
     {1.0675, 0.9189, 0.52862}, {1.07905, 1.1219, 0.52037}, {1.12132, 1.00775, 0.52323}, {1.20122, 1.24572, 0.54555},
     {1.31724, 1.54261, 0.60265}},
    {{0.91017, 1.2954, 1.35611}, {0.99505, 1.09266, 0.98874}, {1.01766, 1.04761, 0.81182}, {1.01835, 1.13613, 0.74086},
     {1.02983, 1.0424, 0.69119}, {1.03941, 0.92402, 0.68692}, {1.04964, 0.85136, 0.66332}, {1.0576, 0.85203, 0.60832},
     {1.0707, 0.84304, 0.52333}, {1.08538, 0.94829, 0.5078}, {1.12422, 0.91699, 0.51659}, {1.2273, 0.88625, 0.54111},
     {1.34816, 1.2533, 0.59913}},
    {{0.91855, 1.21466, 1.31898}, {1.00402, 1.02518, 0.95779}, {1.02658, 0.98281, 0.78396}, {1.02712, 1.06466, 0.71552},
     {1.03858, 0.97783, 0.66864}, {1.04882, 0.86534, 0.66421}, {1.0595, 0.79697, 0.64267}, {1.06755, 0.79643, 0.5902},
     {1.08096, 0.78745, 0.50827}, {1.09722, 0.8864, 0.49431}, {1.13967, 0.85865, 0.50459}, {1.25279, 0.83437, 0.53142},
     {1.38995, 1.18962, 0.59203}},
};
// Stores four indices, for two harmonics on two strings, but fills the shared gain table only
// once, from the first string's fundamental.
void rule73(NoteOnContext& ctx) {
    const int32_t h = ctx.harmonicNumber;
    const double v = velocity(ctx);
    if (ctx.key != 61 || (h != 1 && h != 2) || !(v > 80.0)) return;
    Voice& voice = ctx.voice;
    voice.key61Partials[h - 1][stringSlot(ctx)] = ctx.partialIndex;
    // The gains depend on velocity alone, so the other three partials need only their index.
    // Moving this return above the index store would leave those partials unpaired.
    if (h != 1 || !ctx.firstString) return;
    const double m = rampAbove(v, 80.0, 16.0);
    for (std::size_t c = 0; c < 3; ++c) {
        // The first and last rows are held at gain 1, so the 13 table rows sit at indices 1 to 13.
        voice.key61Gains[0][c] = 1.0f;
        voice.key61Gains[14][c] = 1.0f;
        for (std::size_t i = 0; i < 13; ++i) {
            // One velocity row is 13 x 3 = 39 values in a line, so the stride is 39 and the column
            // is 3i + c. For example i = 4 and c = 2 reach column 14, which is 0.68399 in the v =
            // 96 row.
            const double g = upperRowLerp(&kKey61Gains[0][0][0], 39, v, 3 * i + c);
            // These are linear gains, so the fade runs towards 1 instead of scaling decibels: a
            // gain of 0.5 at half fade becomes 0.75.
            voice.key61Gains[i + 1][c] = asGain(1.0 + (g - 1.0) * m);
        }
    }
}

// Rule 74: the key-62 pairs of the first two harmonics.
void rule74(NoteOnContext& ctx) {
    const int32_t h = ctx.harmonicNumber;
    const double v = velocity(ctx);
    if (ctx.key != 62 || (h != 1 && h != 2) || !(v > 80.0)) return;
    constexpr double kDepth[3][2] = {{2.05045, 0.75688}, {1.73314, 0.81847}, {1.83266, 0.87067}};
    const double w = rampAbove(v, 80.0, 16.0);
    Voice& voice = ctx.voice;
    voice.key62Partials[h - 1][stringSlot(ctx)] = ctx.partialIndex;
    voice.key62Weight = static_cast<float>(w);
    const auto column = static_cast<std::size_t>(h - 1);
    // A table value of 1 would mean no effect, so the stored depth is the signed distance from 1.
    // At v = 96 with full weight, harmonic 1 gets 1.05045 and harmonic 2 gets -0.24312.
    voice.key62Depths[column] = static_cast<float>(w * (upperRowLerp(&kDepth[0][0], 2, v, column) - 1.0));
}

// Rule 75: the key-84 fundamental pair and its 25 gains (dB, coarse conversion).
constexpr double kKey84Db[3][25] = {
    {0, 0, 0, 0, 0.313, 0.991, 5.677, 8.205, 10.551, 12.488, 13.462, 14.022, 14.093,
     14.622, 14.418, 15.28, 16.254, 17.853, 20.106, 21.589, 22.914, 23.952, 24.192, 24.023, 23.379},
    {0, 0, 0, 0, 1.188, 1.59, 6.129, 8.823, 11.116, 12.711, 13.743, 14.182, 14.329,
     15.577, 16.226, 17.485, 18.715, 20.215, 21.879, 22.94, 24.054, 24.731, 24.83, 25.141, 25.104},
    {1.063, 0.165, 0, 0, 2.049, 2.462, 5.344, 8.554, 11.209, 12.724, 14.233, 14.645, 15.041,
     16.345, 17.376, 18.554, 19.701, 21.046, 22.43, 23.301, 24.532, 24.891, 25.213, 25.977, 26.311},
};
void rule75(NoteOnContext& ctx) {
    const double v = velocity(ctx);
    if (!isPartial(ctx, 84, 1) || !(v > 80.0)) return;
    Voice& voice = ctx.voice;
    voice.key84Partials[stringSlot(ctx)] = ctx.partialIndex;
    const double m = rampAbove(v, 80.0, 16.0);
    // Entry 0 stays at gain 1 and the 25 table gains follow at indices 1 to 25, so the array needs
    // room for 26.
    voice.key84Gains[0] = 1.0f;
    for (std::size_t i = 0; i < 25; ++i) {
        // The values are boosts and are not negated; the last one of the v = 112 row, 25.104 dB,
        // is a gain of about 18.
        voice.key84Gains[i + 1] = asGain(gainFromDbCoarse(upperRowLerp(&kKey84Db[0][0], 25, v, i) * m));
    }
}

// Rules 94 to 103: the paired partial. Stores the index per string; on the first string
// the eight gains minus one G(w d[i]) - 1.
void storePairedPartial(NoteOnContext& ctx, double w, const double (&d)[8]) {
    // A voice has room for one paired partial. The rules that call this function cover different
    // keys, so none overwrites another's result; a new rule for a key already listed would break
    // that.
    Voice& voice = ctx.voice;
    // The second string contributes its index only; the gains come from the first string's call.
    if (!ctx.firstString) {
        voice.pairedPartialSecond = ctx.partialIndex;
        return;
    }
    voice.pairedPartialFirst = ctx.partialIndex;
    // Storing the gain minus one makes 0 the neutral value, which is what a weight or an offset of
    // 0 dB gives.
    for (std::size_t i = 0; i < 8; ++i) voice.pairedPartialGains[i] = asGain(gainFromDb(w * d[i]) - 1.0);
}

// The velocity limits in the guard match the ends of the window, so the effect is meant for soft
// and middle notes between 32 and 96.
void rule94(NoteOnContext& ctx) {
    const double v = velocity(ctx);
    if (!isPartial(ctx, 40, 1) || !(v > 32.0 && v < 96.0)) return;
    storePairedPartial(ctx, velocityWindow(v, 32.0, 16.0, 96.0, 16.0), {4, 4, 3.5, 1.3, 1.8, 3.8, 6.5, 0});
}
// The sign depends on the key: as c goes from 0 to 1, key 68 is cut by 1 to 2 dB, while key 69 is
// raised by 1.4 falling to 0.7 dB. The later entries are shrinking fractions of the same amount.
void rule95(NoteOnContext& ctx) {
    const double v = velocity(ctx);
    if ((ctx.key != 68 && ctx.key != 69) || ctx.harmonicNumber != 1 || !(v > 32.0)) return;
    const double c = rampAbove(v, 64.0, 48.0);
    const double a = ctx.key == 68 ? -c - 1.0 : 1.4 - 0.7 * c;
    storePairedPartial(ctx, rampAbove(v, 32.0, 16.0),
                       {a, a, 0.85 * a, 0.22 * a, 0.12 * a, 0.04 * a, 0.0, 0.0});
}
void rule96(NoteOnContext& ctx) {
    const double v = velocity(ctx);
    if (!isPartial(ctx, 61, 1) || !(v > 32.0)) return;
    const double n = rampAbove(v, 80.0, 16.0);
    // The triangle deepens the cut around v = 80: there u is -3 - 4 = -7 dB, while at v = 96 it is
    // 1.75 - 4 = -2.25 dB.
    const double u = (1.75 + 0.55 * rampAbove(v, 96.0, 24.0)) * n - 3.0 * triangle(v, 80.0, 16.0) - 4.0;
    storePairedPartial(ctx, rampAbove(v, 32.0, 16.0), {u, u, 0.9 * u, 1.6 * n - 1.6, 0, 0, 0, 0});
}
void rule97(NoteOnContext& ctx) {
    const double v = velocity(ctx);
    if ((ctx.key != 65 && ctx.key != 67) || ctx.harmonicNumber != 1 || !(v > 32.0)) return;
    const double c = rampAbove(v, 80.0, 24.0);
    const bool key65 = ctx.key == 65;
    // With rising velocity the cut deepens from 4 to 6.2 dB on key 65, but only from 2 to 2.7 dB
    // on key 67.
    const double u = key65 ? -2.2 * c - 4.0 : -0.7 * c - 2.0;
    const double b = key65 ? 1.2 : -0.5;
    storePairedPartial(ctx, rampAbove(v, 32.0, 16.0), {u, u, 0.8 * u, b, 0, 0, 0, 0});
}
// Rule 98: key 66 pairs its first harmonic below v = 88 and its second from 88 on.
void rule98(NoteOnContext& ctx) {
    const double v = velocity(ctx);
    if (ctx.key != 66 || !(v > 32.0)) return;
    // For a given velocity only one harmonic passes the next test, so the single pair slot is not
    // contested. The first weight fades out towards v = 88 and the second starts from there, which
    // keeps the change of harmonic free of a jump.
    const bool low = v < 88.0;
    if (ctx.harmonicNumber != (low ? 1 : 2)) return;
    if (low) {
        storePairedPartial(ctx, velocityWindow(v, 32.0, 16.0, 88.0, 8.0), {6, 7.5, 6, 1.9, 1.1, 0.9, 0.5, 0});
    } else {
        storePairedPartial(ctx, rampAbove(v, 88.0, 8.0), {-4, -4, -3, 1.4, 1.3, 0.8, 0.3, 0});
    }
}
void rule99(NoteOnContext& ctx) {
    const double v = velocity(ctx);
    if (!isPartial(ctx, 64, 2) || !(v > 32.0)) return;
    const double u = 2.0 * rampAbove(v, 64.0, 16.0) - 3.5;
    const double a[8] = {u, u, u, -1.5, -0.3, 2, 4.2, 0};
    constexpr double b[8] = {-5, -5, -5, -3, -1, 0.4, 0.4, 0};
    const double t = rampAbove(v, 80.0, 16.0);
    double d[8];
    // Blends from the soft set a to the loud set b over v = 80 to 96. At v = 88, u is -1.5 and t
    // is 0.5, so the first offset is -3.25 dB and the seventh is 2.3 dB.
    for (std::size_t i = 0; i < 8; ++i) d[i] = a[i] + (b[i] - a[i]) * t;
    storePairedPartial(ctx, rampAbove(v, 32.0, 16.0), d);
}
// Rule 100: key 57's third harmonic also takes a second gain set and two phase angles.
void rule100(NoteOnContext& ctx) {
    const double v = velocity(ctx);
    if (!isPartial(ctx, 57, 3) || !(v > 32.0 && v < 96.0)) return;
    const double w = velocityWindow(v, 32.0, 16.0, 96.0, 16.0);
    storePairedPartial(ctx, w, {0, 2, 2, 0, 0, 0, 0, 0});
    // The angles and second gains are shared by both strings, so they are computed once, with the
    // first string.
    if (!ctx.firstString) return;
    constexpr double kRadiansPerDegree = 0.01745329252;
    const double z = rampAbove(v, 48.0, 32.0);
    Voice& voice = ctx.voice;
    // The angle shrinks as velocity rises and is scaled by the same window as the gains. At v =
    // 64, z is 0.5 and w is 1, giving -73.5 degrees, or about -1.283 radians.
    voice.pairedPartialAngle1 = static_cast<float>(-w * (91.0 - 35.0 * z) * kRadiansPerDegree);
    voice.pairedPartialAngle2 = static_cast<float>(-w * (113.0 - 26.0 * z) * kRadiansPerDegree);
    constexpr double e[8] = {0, -0.6, -2, -6, -4, -2, 0, 0};
    for (std::size_t i = 0; i < 8; ++i) voice.pairedPartialGains2[i] = asGain(gainFromDb(w * e[i]) - 1.0);
}
void rule101(NoteOnContext& ctx) {
    const double v = velocity(ctx);
    if (!isPartial(ctx, 39, 1) || !(v > 32.0 && v < 96.0)) return;
    storePairedPartial(ctx, velocityWindow(v, 32.0, 16.0, 96.0, 16.0), {0, 0, 0, 2, 3, 3.8, 4.6, 0});
}
void rule102(NoteOnContext& ctx) {
    const double v = velocity(ctx);
    if (!isPartial(ctx, 49, 1) || !(v > 40.0)) return;
    // The negative width makes this a falling ramp: 1 up to v = 64 and 0 from v = 96.
    const double c = rampAbove(v, 96.0, -32.0);
    // The first two offsets rise and then fall again: 2.8 dB up to v = 64, 4.8 dB at v = 96 and
    // 3.2 dB from v = 112.
    const double f = 4.8 - 1.6 * rampAbove(v, 96.0, 16.0) - 2.0 * c;
    storePairedPartial(ctx, rampAbove(v, 40.0, 16.0),
                       {f, f, -2.6, -0.7 * c - 2.8, -1.7 * c - 2.2, -3.0 * c - 2.0, -4.0 * c - 4.5, 0});
}
// Rule 103: harmonic 4 of key 53 and harmonic 7 of key 56, with a level change on both strings.
void rule103(NoteOnContext& ctx) {
    const double v = velocity(ctx);
    const bool key53 = isPartial(ctx, 53, 4);
    if ((!key53 && !isPartial(ctx, 56, 7)) || !(v > 80.0)) return;
    const double w = rampAbove(v, 80.0, 16.0);
    // Runs before the pair is stored and for both strings, because storePairedPartial does not
    // touch the partial's own amplitude.
    scaleAmplitude(ctx, gainFromDb((key53 ? 3.5 : -2.8) * w));
    if (key53) {
        storePairedPartial(ctx, w, {0, -1.5, -2.1, 0.8, 3, 3, 1.6, 0});
    } else {
        storePairedPartial(ctx, w, {0, 1.4, 2.7, 2.6, -0.2, -5, -8, 0});
    }
}

// Rule 118: partial pairs of listed harmonics of loud keys; key 87's fundamental in slot 1.
void rule118(NoteOnContext& ctx) {
    const int32_t key = ctx.key;
    const int32_t h = ctx.harmonicNumber;
    const double v = velocity(ctx);
    // Key 87's fundamental joins only above v = 96, later than the other listed partials, which
    // join above v = 80.
    const bool f7 = key == 87 && h == 1 && v > 96.0;
    Voice& voice = ctx.voice;
    if (f7) voice.key87PairDepth = static_cast<float>(rampAbove(v, 96.0, 8.0));
    const bool listed = (key == 62 && (h == 1 || h == 3 || h == 5)) || (key == 60 && h == 3) ||
                        (key == 64 && h == 5) || ((key == 51 || key == 53) && h == 10) ||
                        ((key == 46 || key == 47 || key == 50 || key == 65 || key == 73 || key == 80 || key == 81) &&
                         h == 2) ||
                        (key == 87 && h == 9) || f7;
    if (!(v > 80.0) || !listed) return;
    // Key 62's harmonics 1, 3 and 5 take slots 0, 1 and 2. Key 87 can use two slots in one note,
    // harmonic 9 in slot 0 and the fundamental in slot 1, so they must stay apart.
    const int32_t slot = key == 62 ? h / 2 : (f7 ? 1 : 0);
    voice.partialPairs[slot][stringSlot(ctx)] = ctx.partialIndex;
    // One weight serves all slots of the voice; it depends on velocity alone, so each listed
    // partial writes the same value.
    voice.partialPairsWeight = static_cast<float>(rampAbove(v, 80.0, 8.0));
}

struct NumberedRule {
    int number;
    Rule apply;
};
// A rule takes effect only through its entry here, and its number decides which calls reach it.
constexpr NumberedRule kRules[] = {
    {2, rule2},   {3, rule3},   {71, rule71},   {72, rule72},   {73, rule73},   {74, rule74},
    {75, rule75}, {94, rule94}, {95, rule95},   {96, rule96},   {97, rule97},   {98, rule98},
    {99, rule99}, {100, rule100}, {101, rule101}, {102, rule102}, {103, rule103}, {118, rule118},
};
// Checked at compile time, so an entry inserted out of order stops the build.
static_assert(numbersAscend(kRules), "the rules run in ascending number");

} // namespace

// The numbers have gaps, such as 3 to 71 and 103 to 118; the bounds let a caller run just a part
// of the table.
void applyCoefficientSetRules(NoteOnContext& ctx, int first, int last) {
    runNumberedRules(kRules, first, last, ctx);
}

} // namespace kiro
