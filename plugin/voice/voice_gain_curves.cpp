// The voice gain curves and the per-key switch: time-varying level corrections of single
// keys and short key lists, each started by writing 0 to its frame counter. The renderer
// interpolates the gains over their fixed time points and multiplies the voice's two
// channels by the result. The key lists of one set never overlap, so the rules of a set
// may run in any order.
//
// Gains are g(d) = 2^(d / 6.0206) of a level d in dB. v is the Touch-curved velocity x
// 127; the 40-point curves read V, the raw velocity x 127.
#include <algorithm>
#include <cstddef>

#include "engine/dsp_math.h"
#include "voice/note_on_stages.h"
#include "voice/voice_gain_curve_tables.h"

namespace kiro {
namespace {

float gainOf(double db) { return static_cast<float>(gainFromDbCoarse(db)); }

// Value `column` of a table of six velocity rows (48 to 127) with `columns` values a row.
template <typename T>
double sixRowValue(const T* rows, std::size_t columns, double v, std::size_t column) {
    return rowLerp(rows, columns, sixRowPosition(v), column);
}

// Three columns at v = 8, 32, 48. The strict variant takes the upper pair only above
// 32, the inclusive variant from 32 on; both give the middle column at 32.
double softColumns(const double (&c)[3], double v, bool inclusive) {
    const bool upper = inclusive ? v >= 32.0 : v > 32.0;
    if (upper) return lerp(c[1], c[2], clamp01((v - 32.0) / 16.0));
    return lerp(c[0], c[1], clamp01((v - 8.0) / 24.0));
}

// Four rows at v = 8, 32, 48, 64.
RowPosition lowRowPosition(double v) {
    constexpr double kRows[4] = {8, 32, 48, 64};
    const int32_t h = v < 32.0 ? 0 : v < 48.0 ? 1 : 2;
    return {h, clamp01((v - kRows[h]) / (kRows[h + 1] - kRows[h]))};
}

// Key 26: a dip and a short pulse in the first 20 ms.
void setKey26Pulse(Voice& voice, double v) {
    constexpr double kDb[6] = {11.32, 10.55, 5.56, 4.98, 3.6, 2.69};
    voice.onsetPulseDb = rowLerp(kDb, sixRowPosition(v));
    voice.onsetPulseWeight = rampAbove(v, 40.0, 8.0);
    voice.onsetPulseCounter = 0;
}

// Keys 36 and 37 at soft velocities: an onset shape of the given depth.
void setOnsetShape(Voice& voice, int32_t key, double v) {
    constexpr double kKey36[4] = {-5.259, -3.354, -0.331, 0};
    constexpr double kKey37[4] = {-4.131, -4.511, -0.236, 0};
    voice.onsetShapeDepthDb = rowLerp(key == 36 ? kKey36 : kKey37, lowRowPosition(v));
    voice.onsetShapeOffsetDb = key == 36 ? 0.0 : -clamp01((56.0 - v) / 40.0);
    voice.onsetShapeCounter = 0;
}

void setGainCurve9(Voice& voice, int32_t row, double v) {
    const double weight = rampAbove(v, 40.0, 8.0);
    const float* rows = kGainCurve9Db[row][0].data();
    voice.gainCurve9[0] = 1.0f;
    for (int i = 0; i < 7; ++i) voice.gainCurve9[i + 1] = gainOf(sixRowValue(rows, 7, v, i) * weight);
    voice.gainCurve9[8] = 1.0f;
    voice.gainCurve9Counter = 0;
}

void setKey55Curve6(Voice& voice, double v) {
    constexpr double kDb[6][6] = {
        {0, 0, -0.23318, -0.49705, -0.50526, -0.29017}, {0, 0, -0.39728, -0.79514, -0.79463, -0.56264},
        {0, 0, -0.97649, -1.33924, -1.29612, -0.76381}, {0, 0, -0.38348, -0.50118, -0.49806, 0},
        {0, 0, -0.31651, -0.48545, -0.44221, 0},        {0, 0, -0.32355, -0.39364, -0.4385, 0},
    };
    const double weight = rampAbove(v, 40.0, 8.0);
    for (int i = 0; i < 6; ++i) voice.gainCurve6[i] = gainOf(sixRowValue(&kDb[0][0], 6, v, i) * weight);
    voice.gainCurve6Counter = 0;
}

void setKey56Curve6(Voice& voice, double v) {
    constexpr double kDb[6][3] = {{0, 0, 0}, {1.12, 0.44, 0}, {3, 2.59, 0.31}, {3, 1.95, 0.5}, {1.58, 0.76, 0.14},
                                  {2.88, 0.89, 0.24}};
    const double u = clamp01((56.0 - v) / 8.0);
    for (int i = 0; i < 6; ++i) voice.gainCurve6[i] = gainOf(softColumns(kDb[i], v, false) * u);
    voice.gainCurve6Counter = 0;
}

void setKey59Curve10(Voice& voice, double v) {
    constexpr double kDb[10][3] = {
        {1.34341, 1.66004, 0.07866},   {0.46653, 0.01877, -0.15514},  {0.50194, 0.36472, -0.0511},
        {0.45004, 0.37568, 0.22658},   {-1.66749, -1.22132, -0.28109}, {-2.56834, -2.13746, -0.00468},
        {-2.92584, -2.35375, 0.14318}, {-3.34987, -2.5757, -0.01655},  {-3.35222, -2.63374, -0.97724},
        {-3.07506, -2.3442, -0.98127},
    };
    const double u = clamp01((56.0 - v) / 8.0);
    for (int i = 0; i < 10; ++i) {
        const double k = i == 4 ? 0.35 : i == 5 ? 0.75 : 1.0;
        voice.gainCurve10[i] = gainOf(k * softColumns(kDb[i], v, false) * u * 0.8);
    }
    voice.gainCurve10Counter = 0;
}

void setKey64SideBoost(Voice& voice, double v) {
    constexpr double kDb[6] = {7.53, 6.99, 7.63, 4.94, 6.41, 4.49};
    voice.sideBoostDb = rowLerp(kDb, sixRowPosition(v)) * rampAbove(v, 40.0, 8.0);
    voice.sideBoostCounter = 0;
}

void setStaticGain(Voice& voice, int32_t key, double v) {
    constexpr double kKey26[6] = {0.022504, 0.349796, 2.284223, 1.224981, 1.293727, 0.5592};
    constexpr double kKey21[6] = {-0.903054, -1.446325, -1.742834, -0.842875, -0.842549, -0.917139};
    voice.voiceGain = gainOf(rowLerp(key == 26 ? kKey26 : kKey21, sixRowPosition(v)) * rampAbove(v, 40.0, 8.0));
}

void setCurve7(Voice& voice, int32_t key, double v) {
    constexpr double kKey66[6][3] = {{-2.0049, -1.59174, 0},  {-1.54159, -1.98616, 0}, {-1.84701, -2.42416, 0},
                                     {-1.85645, -1.07325, 0}, {-1.16374, 0.49825, 0},  {-1.94787, 0.11261, 0}};
    constexpr double kKey36[6][3] = {{-0.57924, -0.57995, 0}, {-1.7705, -0.909, 0},    {-1.44663, -0.5808, 0},
                                     {-1.75756, -0.90008, 0}, {-2.65489, -0.95221, 0}, {-2.9497, -0.7549, 0}};
    const auto& db = key == 66 ? kKey66 : kKey36;
    voice.gainCurve7[0] = 1.0f;
    for (int i = 0; i < 6; ++i) voice.gainCurve7[i + 1] = gainOf(softColumns(db[i], v, true));
    voice.gainCurve7Counter = 0;
}

void setOnsetLevel(Voice& voice, double db, double duration) {
    voice.onsetLevelDb = db;
    voice.onsetLevelTime = duration;
    voice.onsetLevelCounter = 0;
}

// Key 56 at soft velocities: a short onset level and a static gain.
void setKey56OnsetLevel(Voice& voice, double v) {
    constexpr double kLevel[3] = {-3.64, 0.08, 0};
    constexpr double kGain[3] = {2.087, 0.13, 0};
    setOnsetLevel(voice, softColumns(kLevel, v, true), 0.005);
    voice.voiceGain = gainOf(softColumns(kGain, v, true));
}

void setKey22Or43OnsetLevel(Voice& voice, int32_t key, double v) {
    constexpr double kKey22[6] = {4.48, 4.85, 5.47, 3.94, 3.03, 2.18};
    constexpr double kKey43[6] = {2.56, 2.65, 2.48, 1.52, 1.31, 1.89};
    setOnsetLevel(voice, rowLerp(key == 22 ? kKey22 : kKey43, sixRowPosition(v)) * rampAbove(v, 40.0, 8.0), 0.015);
}

void setCurve12(Voice& voice, const SixRowTable<12>& table, double v) {
    const double weight = rampAbove(v, 40.0, 8.0);
    for (int i = 0; i < 12; ++i) voice.gainCurve12[i] = gainOf(sixRowValue(table[0].data(), 12, v, i) * weight);
    voice.gainCurve12Counter = 0;
}

void setKey101Curves(Voice& voice, double v) {
    constexpr double kLevel[6] = {-2.76615, -4.41426, -3.87987, -2.4018, -1.07168, 0.63481};
    setCurve12(voice, kKey101GainCurve12Db, v);
    voice.onsetLevel2Db = rowLerp(kLevel, sixRowPosition(v)) * rampAbove(v, 40.0, 8.0);
    voice.onsetLevel2Counter = 0;
}

void setSoftCurve12(Voice& voice, int32_t key, double v) {
    const LowRowTable12& table = kSoftGainCurve12Db[key - 64];
    const RowPosition at = lowRowPosition(v);
    for (int i = 0; i < 12; ++i) voice.gainCurve12[i] = gainOf(rowLerp(table[0].data(), 12, at, i));
    voice.gainCurve12Counter = 0;
}

// The per-key switch: the onset level of the listed keys above v = 40.
void setSwitchedOnsetLevel(Voice& voice, int32_t key, double v) {
    const int32_t* end = kSwitchKeys + kSwitchKeyCount;
    const int32_t* found = std::find(kSwitchKeys, end, key);
    if (found == end) return;
    const double db = rowLerp(kOnsetLevelDb[found - kSwitchKeys], sixRowPosition(v)) * rampAbove(v, 40.0, 8.0);
    setOnsetLevel(voice, db, key < 97 ? 0.015 : 0.001);
}

// Key 75, 40 < V < 104: rows at V = 48, 64, 80, 96, faded in and out over 8 steps of V.
void setKey75LongCurve(Voice& voice, double rawV) {
    const double x = clamp((rawV - 48.0) / 16.0, 0.0, 3.0);
    const int r = std::min(truncToInt(x), 2);
    const double f = x - r;
    const double w = clamp01(std::min(rawV - 40.0, 104.0 - rawV) / 8.0);
    for (int i = 0; i < 40; ++i) {
        const double db = lerp<double>(kKey75LongCurveDb[r][i], kKey75LongCurveDb[r + 1][i], f);
        voice.longCurve[i] = gainOf(db * w);
    }
    voice.longCurveCounter = 0;
}

// Key 36, 24 < V < 120: rows at V = 32 to 112 of 30 gains; the last gain holds.
void setKey36LongCurve(Voice& voice, double rawV) {
    const double x = clamp((rawV - 32.0) / 16.0, 0.0, 5.0);
    const int r = std::min(truncToInt(x), 4);
    const double f = x - r;
    const double w = clamp01((rawV - 24.0) / 32.0) * clamp01((120.0 - rawV) / 8.0);
    for (int i = 0; i < 40; ++i) {
        const int c = std::min(i, 29);
        const double db = lerp<double>(kKey36LongCurveDb[r][c], kKey36LongCurveDb[r + 1][c], f);
        voice.longCurve[i] = gainOf(db * w);
    }
    voice.longCurveCounter = 0;
}

} // namespace

void setVoiceGainCurves(NoteOnContext& ctx) {
    Voice& voice = ctx.voice;
    const int32_t key = ctx.key;
    const double v = ctx.curvedVelocity127;
    const double rawV = static_cast<double>(ctx.velocity) * 127.0;
    const bool loud = v > 40.0;

    if (key == 26 && loud) setKey26Pulse(voice, v);
    if ((key == 36 || key == 37) && v < 64.0) setOnsetShape(voice, key, v);
    if (loud && kGainCurve9Rows[key] >= 0) setGainCurve9(voice, kGainCurve9Rows[key], v);
    if (key == 55 && loud) setKey55Curve6(voice, v);
    if (key == 56 && v < 56.0) setKey56Curve6(voice, v);
    if (key == 59 && v < 56.0) setKey59Curve10(voice, v);
    if (key == 64 && loud) setKey64SideBoost(voice, v);
    if ((key == 26 || key == 21) && loud) setStaticGain(voice, key, v);
    if ((key == 66 || key == 36) && v < 48.0) setCurve7(voice, key, v);
    if (key == 56 && v < 48.0) setKey56OnsetLevel(voice, v);
    if ((key == 22 || key == 43) && loud) setKey22Or43OnsetLevel(voice, key, v);
    if (key == 101 && loud) setKey101Curves(voice, v);
    if ((key == 64 || key == 65) && v < 64.0) setSoftCurve12(voice, key, v);
    if (loud) setSwitchedOnsetLevel(voice, key, v);
    if (loud) {
        if (key == 98) setCurve12(voice, kTrebleGainCurve12Db[0], v);
        if (key == 105) setCurve12(voice, kTrebleGainCurve12Db[1], v);
        if (key == 107) setCurve12(voice, kTrebleGainCurve12Db[2], v);
    }
    if (key == 75 && rawV > 40.0 && rawV < 104.0) setKey75LongCurve(voice, rawV);
    if (key == 36 && rawV > 24.0 && rawV < 120.0) setKey36LongCurve(voice, rawV);
}

} // namespace kiro
