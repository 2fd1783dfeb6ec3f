// The timed level curve of listed keys: levels in dB at fixed time points after the
// note-on, which the renderer interpolates in time and applies to both channels.
//
// Treble keys 82, 88, 89 and 99 struck above v = 40 read per-key velocity rows; the keys
// of four soft lists struck with 1 < v < 48 combine three shaped components: an onset
// level B (full to 0.02 s, gone at 0.05 s), a bump A (rising from 0.2 s, full from 0.75
// to 0.95 s, gone at 1.2 s) and a sustained level C (held to 1.6 s, gone at 1.9 s). The
// rules run in order, so a key in two lists ends with the later rule's values.
#include <algorithm>

#include "engine/dsp_math.h"
#include "voice/key_range.h"
#include "voice/note_on_stages.h"
#include "voice/timed_level_curve_tables.h"

namespace kiro {
namespace {

// Time points (seconds) of the curve of every key but 82.
constexpr int kCurvePoints = 18;
constexpr double kPointTimes[kCurvePoints] = {0,    0.01, 0.035, 0.075, 0.15, 0.25, 0.35, 0.45, 0.55,
                                              0.65, 0.75, 0.85,  0.95,  1.05, 1.2,  1.4,  1.6,  1.9};

// Which soft list a key belongs to.
enum class SoftList { None, BumpOnly, Own, Low, High };

SoftList softListOf(int32_t key) {
    switch (key) {
    case 55: case 56: case 57:
        return SoftList::BumpOnly;
    case 54: case 58: case 60: case 62:
        return SoftList::Own;
    case 22: case 23: case 25: case 27: case 28: case 29: case 30: case 31: case 32: case 33: case 34:
    case 35: case 39: case 40: case 42: case 43: case 44: case 45: case 47: case 50: case 51: case 52:
        return SoftList::Low;
    case 66: case 70: case 71: case 72: case 73: case 74: case 75: case 76: case 78: case 79: case 80:
    case 85: case 86: case 87: case 88: case 89: case 90:
        return SoftList::High;
    default:
        return SoftList::None;
    }
}

// Shapes of the three soft components over time.
double bumpShape(double t) { return clamp01((t - 0.2) / 0.55) * clamp01((1.2 - t) * 4.0); }
double onsetShape(double t) { return clamp01((0.05 - t) / 0.03); }
double sustainShape(double t) { return clamp01((1.9 - t) / 0.3); }

void setKey82Curve(Voice& voice, double v) {
    const RowPosition at = sixRowPosition(v);
    const double weight = rampAbove(v, 40.0, 8.0);
    for (int i = 0; i < kKey82CurveValues; ++i)
        voice.levelCurveDb[i + 2] = static_cast<float>(rowLerp(kKey82LevelCurveDb[0].data(), kKey82CurveValues, at, i) * weight);
    voice.levelCurveReleaseCounter = 0;
    voice.levelCurveCounter = 0;
}

void setTrebleCurve(Voice& voice, int block, double v) {
    const RowPosition at = l8RowPosition(v);
    const double weight = rampAbove(v, 40.0, 8.0);
    const float* rows = kTrebleLevelCurveDb[block][0].data();
    for (int i = 0; i < kTrebleCurveValues; ++i)
        voice.levelCurveDb[i + 1] = static_cast<float>(rowLerp(rows, kTrebleCurveValues, at, i) * weight);
    voice.levelCurveDb[0] = voice.levelCurveDb[1];
    voice.levelCurveCounter = 0;
}

// Key 57's extra onset level: columns at v = 8, 32, 48, the upper column from v = 32 on.
double key57OnsetDb(double v) {
    constexpr double kColumns[3] = {0.735632, 1.582706, 0.131175};
    if (v >= 32.0) return lerp(kColumns[1], kColumns[2], clamp01((v - 32.0) / 16.0));
    return lerp(kColumns[0], kColumns[1], clamp01((v - 8.0) / 24.0));
}

void setSoftCurve(Voice& voice, int32_t key, SoftList list, double v) {
    // Soft window: 0 at v = 1, full from 8 to 40, 0 again at 48.
    const double q = rampAbove(v, 1.0, 7.0) * clamp01((48.0 - v) / 8.0);
    const RowPosition at = s8RowPosition(v);
    const SoftLevelRows& rows = kSoftLevelCurveDb[keyRow(key)];
    const double a = rowLerp(rows.bump.data(), at) * q;

    if (list == SoftList::BumpOnly) {
        double level[kCurvePoints];
        for (int i = 0; i < kCurvePoints; ++i) level[i] = a * bumpShape(kPointTimes[i]);
        if (key == 57) {
            const double b = q * key57OnsetDb(v);
            level[0] += b;
            level[1] += b;
            level[2] += 0.65 * b;
        }
        for (int i = 0; i < kCurvePoints; ++i) voice.levelCurveDb[i] = static_cast<float>(level[i]);
    } else {
        const double b = rowLerp(rows.onset.data(), at) * q;
        const double c = rowLerp(rows.sustain.data(), at) * q;
        for (int i = 0; i < kCurvePoints; ++i) {
            const double t = kPointTimes[i];
            const double level =
                key == 58 ? b * onsetShape(t) : c * sustainShape(t) + b * onsetShape(t) + a * bumpShape(t);
            voice.levelCurveDb[i] = static_cast<float>(level);
        }
    }
    voice.levelCurveCounter = 0;
}

} // namespace

void setTimedLevelCurve(NoteOnContext& ctx) {
    Voice& voice = ctx.voice;
    const double v = ctx.curvedVelocity127;
    const int32_t key = ctx.key;

    if (v > 40.0) {
        if (key == 82) setKey82Curve(voice, v);
        if (key == 88) setTrebleCurve(voice, 0, v);
        if (key == 89) setTrebleCurve(voice, 1, v);
        if (key == 99) setTrebleCurve(voice, 2, v);
    }
    const SoftList list = softListOf(key);
    if (list != SoftList::None && v > 1.0 && v < 48.0) setSoftCurve(voice, key, list, v);
}

} // namespace kiro
