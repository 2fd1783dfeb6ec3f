// The partial boost sets and the key-specific scalar weights.
//
// A boost set scales up to three partials of the first string, and the same partials
// of the second string (offset by the first string's partial count), through four time
// points; key 57 has its own set of two partials through nine time points. The gains
// come from per-key velocity-row tables, faded in and out at the edges of each key's
// velocity window, and are stored as gain minus one (0 = no change). Keys 61, 64, 69
// and 56 also receive the scalar weights of their own renderer stages.
//
// The partial counts of the note are counted just before this stage; the boost sets
// read the first string's count.
#include <algorithm>
#include <cmath>

#include "engine/dsp_math.h"
#include "voice/note_on_stages.h"
#include "voice/partial_boost_tables.h"

namespace kiro {
namespace {

// Gain minus one of d dB, with the coarse dB constant of the boost tables.
float gainMinusOne(double db) { return static_cast<float>(gainFromDbCoarse(db) - 1.0); }

// The rows h and h + 1 of a boost table around a velocity, and the fraction between.
template <typename Row>
struct RowPair {
    const Row& lo;
    const Row& hi;
    double fraction;

    // T[h][i][j] + (T[h+1][i][j] - T[h][i][j]) f.
    double at(int i, int j) const { return lo[i][j] + (double(hi[i][j]) - lo[i][j]) * fraction; }
};
template <typename Table>
auto rowsAt(const Table& table, RowPosition at) {
    return RowPair<typename Table::value_type>{table[at.row], table[at.row + 1], at.fraction};
}

// Five rows 16 apart from `first` on the raw velocity: x = clamp((V - first) / 16, 0, 4),
// row min(int(x), 3), fraction x - row.
RowPosition fiveRowPosition(double rawVelocity127, double first) {
    const double x = std::clamp((rawVelocity127 - first) / 16.0, 0.0, 4.0);
    const int32_t row = std::min(truncToInt(x), 3);
    return {row, x - row};
}

// Starts the boost set with the gains of `rows`, each multiplied by `weight`, minus
// `drop`[i] x dropWeight dB at time point i (before the weight).
template <typename Row>
void startBoostSet(NoteOnContext& ctx, const RowPair<Row>& rows, double weight, int slots,
                   const double* drop = nullptr, double dropWeight = 0.0) {
    Voice& voice = ctx.voice;
    for (int i = 0; i < 4; ++i) {
        const double dropDb = drop ? drop[i] * dropWeight : 0.0;
        for (int j = 0; j < slots; ++j) voice.boostGains[i][j] = gainMinusOne((rows.at(i, j) - dropDb) * weight);
    }
    voice.boostCounter = 0;
    voice.secondStringOffset = ctx.partialCount1;
}

// Keys 26 and 33 above curvedVelocity127 40: three fixed slots, six velocity rows.
void setBassBoost(NoteOnContext& ctx, double v) {
    if (v <= 40.0) return;
    const bool key26 = ctx.key == 26;
    const int32_t slots26[3] = {3, 2, 1};
    const int32_t slots33[3] = {1, 2, 3};
    std::copy_n(key26 ? slots26 : slots33, 3, ctx.voice.boostPartials);
    startBoostSet(ctx, rowsAt(key26 ? kKey26BoostTable : kKey33BoostTable, sixRowPosition(v)), rampAbove(v, 40.0, 8.0), 3);
}

// Keys 75 and 76 with 40 < V < 120: two slots, faded in from 40 and out towards 120
// (key 75) or 88 (key 76).
void setUpperBoost(NoteOnContext& ctx, double rawV) {
    if (!(rawV > 40.0 && rawV < 120.0)) return;
    const bool key75 = ctx.key == 75;
    const double upper = key75 ? 120.0 : 88.0;
    const double weight = clamp01(std::min(rawV - 40.0, upper - rawV) / 8.0);
    startBoostSet(ctx, rowsAt(key75 ? kKey75BoostTable : kKey76BoostTable, fiveRowPosition(rawV, 48.0)), weight, 2);
}

// Key 57 with 40 < V < 120: the pair set of partials 0 and 3 (the boost set stays off).
void setKey57PairBoost(NoteOnContext& ctx, double rawV) {
    if (!(rawV > 40.0 && rawV < 120.0)) return;
    Voice& voice = ctx.voice;
    const auto rows = rowsAt(kKey57PairBoostTable, fiveRowPosition(rawV, 48.0));
    const double weight = clamp01(std::min(rawV - 40.0, 120.0 - rawV) / 8.0);
    for (int i = 0; i < 9; ++i)
        for (int j = 0; j < 2; ++j) voice.pairBoostGains[i][j] = gainMinusOne(rows.at(i, j) * weight);
    voice.pairBoostCounter = 0;
    voice.pairBoostSmoothing = std::exp(-1.0 / (ctx.engine.sampleRate * 0.05));
    voice.secondStringOffset = ctx.partialCount1;
}

// Keys 36 and 56 above V 40: six velocity rows on V; key 56 fades out from 88 to 104.
void setKey36And56Boost(NoteOnContext& ctx, double rawV) {
    if (rawV <= 40.0) return;
    const bool key36 = ctx.key == 36;
    const double weight = rampAbove(rawV, 40.0, 8.0) * (key36 ? 1.0 : clamp01((104.0 - rawV) / 16.0));
    startBoostSet(ctx, rowsAt(key36 ? kKey36BoostTable : kKey56BoostTable, sixRowPosition(rawV)), weight, 3);
}

// Key 53 with 24 < V < 104; the softest strikes (up to V 48) lose some of the late boost.
void setKey53Boost(NoteOnContext& ctx, double rawV) {
    if (!(rawV > 24.0 && rawV < 104.0)) return;
    constexpr double kLateDrop[4] = {0.0, 0.0, 0.8, 1.8};
    const double weight = clamp01(std::min(rawV - 24.0, 104.0 - rawV) / 8.0);
    const double soft = clamp01(std::min((rawV - 24.0) / 8.0, (48.0 - rawV) / 8.0));
    startBoostSet(ctx, rowsAt(kKey53BoostTable, fiveRowPosition(rawV, 32.0)), weight, 3, kLateDrop, soft);
}

// Key 69 above curvedVelocity127 48: the two rows of the release curve.
void setKey69ReleaseGains(Voice& voice, double v) {
    if (v <= 48.0) return;
    const double* bp = kKey69ReleasePoints;
    int h = 0;
    while (h < 3 && bp[h + 1] < v) ++h;
    const double f = clamp01((v - bp[h]) / (bp[h + 1] - bp[h]));
    const double u = rampAbove(v, 48.0, 16.0);
    float* rows[2] = {voice.key69ReleaseGainsA, voice.key69ReleaseGainsB};
    for (int r = 0; r < 2; ++r) {
        for (int k = 0; k < 5; ++k) {
            const double lo = kKey69ReleaseDb[r][h][k];
            const double hi = kKey69ReleaseDb[r][h + 1][k];
            rows[r][k] = static_cast<float>(amplitudeFromDb(std::clamp((lo + (hi - lo) * f) * u, -6.0, 14.0)));
        }
    }
}

} // namespace

void setPartialBoostSets(NoteOnContext& ctx) {
    Voice& voice = ctx.voice;
    const double v = ctx.curvedVelocity127;
    const double rawV = static_cast<double>(ctx.velocity) * 127.0;

    switch (ctx.key) {
    case 26:
    case 33: setBassBoost(ctx, v); break;
    case 75:
    case 76: setUpperBoost(ctx, rawV); break;
    case 57: setKey57PairBoost(ctx, rawV); break;
    case 36:
    case 56: setKey36And56Boost(ctx, rawV); break;
    case 53: setKey53Boost(ctx, rawV); break;
    default: break;
    }

    if (ctx.key == 61 || ctx.key == 64 || ctx.key == 69) voice.fundamentalCurveOffset = ctx.partialCount1;
    if (ctx.key == 69) voice.key69SwellWeight = static_cast<float>(rampAbove(v, 80.0, 32.0));
    if (ctx.key == 64) voice.key64RampWeight = static_cast<float>(rampAbove(v, 40.0, 16.0));
    if (ctx.key == 56) {
        const double a = rampAbove(v, 32.0, 16.0);
        const double b = rampAbove(v, 80.0, 40.0);
        const double depthDb = 4.8 - 0.9 * b;
        voice.key56SideDepth = static_cast<float>((1.0 - gainFromDbCoarse(-depthDb)) * a);
        voice.key56LevelBoost = static_cast<float>(0.026 * a);
    }
    if (ctx.key == 69) setKey69ReleaseGains(voice, v);
}

} // namespace kiro
