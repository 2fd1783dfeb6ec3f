// Per-key scalar sets of the note: the early single-key values, the onset gain curve of
// the top keys, the four resonators and the single-key levels.
//
// Sets with a frame counter (keys 55, 53 and the mid-key gains of keys 53 to 69) are
// started by writing 0 to the counter; the renderer runs them from there. The other
// values have neutral defaults, so a key that no rule names keeps the default record.
#include <algorithm>
#include <cmath>

#include "engine/dsp_math.h"
#include "voice/key_scalar_tables.h"
#include "voice/note_on_stages.h"

namespace kiro {
namespace {

// --- Stage B1: raw velocity r = velocity x 127 ---------------------------------------

void setKey55Filter(Voice& voice, double r, double fs) {
    const double e = std::pow((r - 96.0) / 31.0, 1.55);
    voice.key55FilterCoef = static_cast<float>(std::exp(-8796.45943005142 / fs));  // one pole at 1400 Hz
    voice.key55Cut = static_cast<float>(1.0 - gainFromDbCoarse(-8.5 * e));
    voice.key55Boost = static_cast<float>(gainFromDbCoarse(0.82 * e) - 1.0);
    voice.key55Frame = 0;
}

// A quieter start that the per-frame step undoes over 0.015 fs frames.
void setKey53Ramp(Voice& voice, double r, double fs) {
    const double db = 2.6 * clamp01((32.0 - r) / 16.0) + 1.2 * clamp01((r - 64.0) / 16.0) + clamp01((r - 40.0) / 8.0);
    voice.key53StartGain = static_cast<float>(gainFromDbCoarse(-db));
    voice.key53GainStep = static_cast<float>(std::exp2(db / (0.090309 * fs)));
    voice.key53Frame = 0;
}

// --- Stage B5: the 21-point onset gain curve -------------------------------------------

// Keys 95 to 108: the key's onset table interpolated between its velocity rows.
void setTopKeyOnsetCurve(NoteOnContext& ctx) {
    Voice& voice = ctx.voice;
    constexpr double kScale95To99[5] = {0.0, 1.0, 0.5, 0.5, 0.25};

    const double x = clamp(ctx.curvedVelocity127, 8.0, 127.0);
    int s = 1;
    while (s < kOnsetCurveRows - 1 && x > kOnsetCurveVelocities[s]) ++s;
    const double f = (x - kOnsetCurveVelocities[s - 1]) / (kOnsetCurveVelocities[s] - kOnsetCurveVelocities[s - 1]);
    const auto& rows = kOnsetCurveDb[ctx.key - kOnsetCurveFirstKey];
    const double scale = ctx.key < 100 ? kScale95To99[ctx.key - 95] : 1.0;
    const double key99Depth = 9.0 + 3.0 * clamp01((48.0 - x) / 16.0);

    for (int b = 0; b < kOnsetCurvePoints; ++b) {
        const double lo = rows[s - 1][b];
        const double hi = rows[s][b];
        double db = (lo + (hi - lo) * f) * scale;
        if (ctx.key == 99) {
            // Key 99 starts lower still, the dip closing smoothly by the 20th millisecond.
            const double e = clamp01((20.0 - b) / 5.0);
            db -= key99Depth * smoothstep(e);
        }
        voice.onsetGainCurve[b] = static_cast<float>(amplitudeFromDb(db));
    }
}

// Key 89: a bump that peaks 4 ms after the onset; soft notes get a level and a deeper
// onset shape of their own.
void setKey89OnsetCurve(NoteOnContext& ctx) {
    Voice& voice = ctx.voice;
    const double v = ctx.curvedVelocity127;

    const double depth = 4.0 + 2.0 * clamp01((64.0 - v) / 16.0);
    const double c = clamp01((v - 16.0) / 8.0);
    for (int b = 0; b < kOnsetCurvePoints; ++b) {
        const double u = std::max(0.0, (b + 0.5 - 2.0) * 0.5);
        voice.onsetGainCurve[b] = static_cast<float>(amplitudeFromDb(u * depth * c * std::exp(1.0 - u)));
    }

    if (v < 24.0) {
        const double x = clamp(v - 1.0, 0.0, 23.0);
        const int i = truncToInt(x);
        const double db = kKey89SoftDb[i] + (x - i) * (kKey89SoftDb[i + 1] - kKey89SoftDb[i]);
        voice.trebleCurveGain = static_cast<float>(amplitudeFromDb(db));

        const double a = clamp01((24.0 - v) / 8.0);
        const double g = 4.0 * clamp((8.0 - v) / 3.0, -1.0, 1.0) * clamp01((13.0 - v) / 3.0);
        const double depth2 = clamp(16.0 - v, 0.0, 8.0) + 12.0 + g;
        for (int b = 0; b < kOnsetCurvePoints - 1; ++b) {
            const double o = b + 0.5;
            const double u = std::max(0.0, (o - 2.0) * 0.5);
            const double k = u * std::exp(1.0 - u) - std::exp(-o / 2.0);
            const double stored = voice.onsetGainCurve[b];
            voice.onsetGainCurve[b] = static_cast<float>(amplitudeFromDb(a * depth2 * k) * std::pow(stored, 1.0 - a));
        }
    }
    voice.onsetGainCurve[kOnsetCurvePoints - 1] = 1.0f;
}

// The curve runs over the note's first 21 ms.
int32_t onsetCurveLength(double fs) { return truncToInt(std::ceil(fs * 0.021)); }

// --- Stage B7 ------------------------------------------------------------------------------

// Depth of the resonator block of a listed key; n is v rounded to an integer.
double resonatorDepth(int32_t key, double v) {
    const double n = roundToInt(v);
    switch (key) {
    case 21:
        return clamp01((80.0 - v) / 16.0);
    case 46:
        return 0.6 * clamp01(std::min((n - 16.0) / 8.0, (56.0 - n) / 16.0));
    case 65:
    case 67:
    case 69:
    case 74:
    case 76: {
        const double lo = key == 76 ? 56.0 : key == 74 ? 64.0 : 80.0;
        const double hi = key == 76 ? 64.0 : key == 74 ? 80.0 : 96.0;
        return clamp01(std::min((n - 24.0) / 16.0, (hi - n) / (hi - lo)));
    }
    case 73:
        return clamp01(std::min((n - 32.0) / 16.0, (96.0 - n) / 16.0));
    default:  // 43, 48, 79
        return clamp01((v - 32.0) / 16.0) * clamp01((92.0 - v) / 16.0);
    }
}

// Harmonic of the fundamental that resonator i of the key listens to.
double resonatorHarmonic(int32_t key, int i) {
    constexpr double kKey48[4] = {1, 2, 3, 6};
    constexpr double kKey46[3] = {1, 2, 6};
    switch (key) {
    case 48:
        return kKey48[i];
    case 43:
    case 73:
        return i + 2.0;
    case 46:
        return kKey46[i];
    case 79:
        return 1.0;
    default:  // 65, 67, 69, 74, 76
        return 3.0;
    }
}

// The resonator block, set up for the listed keys struck with the sustain pedal fully up.
void setResonators(NoteOnContext& ctx) {
    // The slot holds the default record: resonators at rest, mode -1, count 0, depth and
    // smoothing 0, as a note without resonators keeps them. Writing them again would only
    // take the record's lines from memory.
    Voice& voice = ctx.voice;
    if (ctx.engine.sustainValue != 0.0f) return;

    int32_t mode = 0;
    int32_t count = 1;
    switch (ctx.key) {
    case 21: mode = -1; break;
    case 43: mode = 0; count = 3; break;
    case 46: mode = 8; count = 3; break;
    case 48: mode = 4; count = 4; break;
    case 73: mode = 12; count = 2; break;
    case 79: mode = 3; break;
    case 65:
    case 67:
    case 69:
    case 74:
    case 76: mode = 11; break;
    default: return;
    }
    const double fs = ctx.engine.sampleRate;
    voice.resonatorMode = mode;
    voice.resonatorCount = count;
    voice.resonatorDepth = resonatorDepth(ctx.key, ctx.curvedVelocity127);
    voice.resonatorSmoothing = smoothingCoef(106.81415022205297, fs);  // 17 Hz
    for (int i = 0; i < count; ++i) {
        const double frequency = ctx.key == 21 ? 109.55 : ctx.fundamental * resonatorHarmonic(ctx.key, i);
        const double w = kTwoPi * frequency / fs;
        voice.resonators[i].stepRe = std::cos(w);
        voice.resonators[i].stepIm = std::sin(w);
    }
}

// Keys 53 to 69 struck above v = 48: four timed gains from the key's set.
void setMidGainCurve(NoteOnContext& ctx) {
    const double v = ctx.curvedVelocity127;
    if (ctx.key < kMidGainFirstKey || ctx.key > kMidGainLastKey || !(v > 48.0)) return;
    const int32_t set = kMidGainSet[ctx.key - kMidGainFirstKey];
    if (set < 0) return;

    constexpr double kRows[kMidGainRows] = {48, 64, 80, 96, 112, 127};
    const int p = std::min(4, truncToInt((v - 48.0) / 16.0));
    const double t = clamp01((v - kRows[p]) / (kRows[p + 1] - kRows[p]));
    const double fade = clamp01((v - 48.0) / 8.0);
    const auto& rows = kMidGainDb[set];
    Voice& voice = ctx.voice;
    for (int j = 0; j < kMidGainPoints; ++j) {
        const double db = (1.0 - t) * rows[p][j] + t * rows[p + 1][j];
        voice.midGainCurve[j] = static_cast<float>(gainFromDbCoarse(db * fade));
    }
    voice.midGainCurveFrame = 0;
}

void setSingleKeyLevels(NoteOnContext& ctx) {
    Voice& voice = ctx.voice;
    const double v = ctx.curvedVelocity127;
    switch (ctx.key) {
    case 104:
        voice.key104Level = static_cast<float>(clamp01((v - 96.0) / 8.0));
        break;
    case 74:
        voice.key74Level = static_cast<float>(0.25 * clamp01((v - 32.0) / 32.0));
        break;
    case 76: {
        const double a = clamp01((v - 32.0) / 16.0);
        voice.key76LevelA = static_cast<float>(clamp01((96.0 - v) / 16.0) * a);
        voice.key76LevelB = 0.72f * static_cast<float>(a) + 0.15f * voice.key76LevelA;
        voice.key76LevelC = static_cast<float>(clamp01((v - 80.0) / 16.0));
        break;
    }
    case 75:
        voice.key75LevelA = static_cast<float>(clamp01((v - 32.0) / 32.0));
        voice.key75LevelB = static_cast<float>(0.42 * clamp01((v - 112.0) / 8.0));
        break;
    case 77: {
        const float a = static_cast<float>(clamp01((v - 32.0) / 32.0));
        const float d = static_cast<float>(clamp01((v - 88.0) / 32.0));
        voice.key77LevelA = (0.64f - 0.11f * d) * a;
        voice.key77LevelB = (0.23f - 0.15f * d) * a;
        break;
    }
    default:
        break;
    }
}

// A short onset level change of the listed keys above v = 64, full from v = 88.
void setListedKeyLevel(NoteOnContext& ctx) {
    const double v = ctx.curvedVelocity127;
    if (!(v > 64.0)) return;
    for (const ListedKeyLevel& listed : kListedKeyLevels) {
        if (listed.key != ctx.key) continue;
        ctx.voice.listedKeyGain = static_cast<float>(gainFromDb(listed.db * std::min(1.0, (v - 64.0) / 24.0)) - 1.0);
        ctx.voice.listedKeyFrames = truncToInt(ctx.engine.sampleRate * 0.014);
        return;
    }
}

} // namespace

void setEarlyKeySets(NoteOnContext& ctx) {
    Voice& voice = ctx.voice;
    const double r = static_cast<double>(ctx.velocity) * 127.0;
    const double fs = ctx.engine.sampleRate;

    if (ctx.key == 55 && r > 96.0) setKey55Filter(voice, r, fs);
    // A little extra decay around key 36, none from four keys away.
    voice.key36Decay = static_cast<float>(std::exp(-7.0 * std::max(0.0, 1.0 - std::fabs(ctx.key - 36.0) / 4.0) / fs));
    if (ctx.key == 53) setKey53Ramp(voice, r, fs);
    if (ctx.key == 103) {
        const double c = clamp01(r / 48.0);
        voice.key103Gain = static_cast<float>(std::exp2(4.5 * c / 12.041199826));
        voice.key103GainInverse = 1.0f / voice.key103Gain;
    }
    if (ctx.key == 78) {
        voice.key78Level = 0.76f;
        voice.key78Decay = static_cast<float>(std::exp(-1.35 / fs));
    }
}

void setOnsetGainCurve(NoteOnContext& ctx) {
    if (ctx.key >= kOnsetCurveFirstKey) {
        setTopKeyOnsetCurve(ctx);
    } else if (ctx.key == 89) {
        setKey89OnsetCurve(ctx);
    } else {
        return;
    }
    ctx.voice.trebleCurveLength = onsetCurveLength(ctx.engine.sampleRate);
}

void setResonatorsAndKeyLevels(NoteOnContext& ctx) {
    setResonators(ctx);
    setMidGainCurve(ctx);
    setSingleKeyLevels(ctx);
    setListedKeyLevel(ctx);
}

} // namespace kiro
