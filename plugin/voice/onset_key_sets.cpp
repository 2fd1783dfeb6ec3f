// Per-key onset sets and the ringing resonators of keys 99 and 101.
//
// Single keys colour their onset with sets of their own: timed gain sets and curves of
// keys 37 and 56, a stereo-width boost of keys 69 and 72, a level bump of key 24, a
// short level tilt of keys 62, 66 and 92 and an attack dip of key 72. After the extra
// modes, key 56 gets its damper decay factor, keys 60 to 72 a boost of soft strikes,
// and keys 99 and 101 their ringing resonators. A set that does not apply keeps the
// default record's neutral values.
#include <algorithm>
#include <cmath>

#include "engine/dsp_math.h"
#include "voice/lookup_routines.h"
#include "voice/note_on_stages.h"
#include "voice/onset_key_tables.h"
#include "voice/ringing_resonators.h"

namespace kiro {
namespace {

// Key 37 above curvedVelocity127 32: the pair gains, the nine-point curve and the
// partial gains, each faded in over soft strikes.
void setKey37Sets(NoteOnContext& ctx, RowPosition at, double scale) {
    Voice& voice = ctx.voice;
    const int j = at.row;
    const double t = at.fraction;
    for (int i = 0; i < 13; ++i)
        for (int p = 0; p < 2; ++p)
            voice.key37PairGains[i][p] = dbLerpGain(scale, t, kKey37PairTable[j][i][p], kKey37PairTable[j + 1][i][p]) - 1.0f;
    voice.key37Frame = 0;
    voice.key37PartialCount = ctx.partialCount1;
    for (int i = 0; i < 9; ++i) voice.key37Curve[i] = dbLerpGain(scale, t, kKey37CurveTable[j][i], kKey37CurveTable[j + 1][i]);
    for (int i = 0; i < 4; ++i)
        for (int p = 0; p < 4; ++p)
            voice.key37Gains[i][p] = dbLerpGain(scale, t, kKey37PartialTable[j][i][p], kKey37PartialTable[j + 1][i][p]) - 1.0f;
}

// Key 56 above 32: the gains of harmonics 1 to 4; above 64 also its tone values and
// the 207.5 Hz rotation.
void setKey56Sets(NoteOnContext& ctx, RowPosition at, double scale) {
    Voice& voice = ctx.voice;
    const double v = ctx.curvedVelocity127;
    voice.key56Frame = 0;
    voice.key56PartialCount = ctx.partialCount1;
    for (int i = 0; i < 4; ++i) {
        for (int h = 0; h < 4; ++h) {
            const double lo = kKey56HarmonicTable[at.row][i][h];
            const double hi = kKey56HarmonicTable[at.row + 1][i][h];
            voice.key56Gains[i][h] = static_cast<float>(amplitudeFromDb((lo + (hi - lo) * at.fraction) * scale) - 1.0);
        }
    }
    if (!(v > 64.0)) return;
    voice.key56PartialCount = ctx.partialCount1;
    voice.key56ToneDepth = static_cast<float>(rampAbove(v, 64.0, 16.0));
    const int32_t row = v < 96.0 ? 0 : v < 112.0 ? 1 : 2;
    voice.key56Row = row;
    voice.key56Fraction = static_cast<float>(clamp01((v - (16.0 * row + 80.0)) / (row == 2 ? 15.0 : 16.0)));
    const double w = kTwoPi * 207.5 / ctx.engine.sampleRate;
    voice.key56RotRe = std::cos(w);
    voice.key56RotIm = std::sin(w);
}

// Keys 69, 72 and 24 above 80: width boosts and the level bump.
void setLoudOnsetShapes(NoteOnContext& ctx) {
    Voice& voice = ctx.voice;
    const double fs = ctx.engine.sampleRate;
    const double v = ctx.curvedVelocity127;
    if (!(v > 80.0)) return;
    const double loud = rampAbove(v, 80.0, 8.0);
    switch (ctx.key) {
    case 69:
        voice.key69WidthFrames = truncToInt(fs * 0.24);
        voice.key69WidthDepth = static_cast<float>(0.48 * loud);
        break;
    case 72:
        voice.key72WidthFrames = truncToInt((0.8 - 0.14 * rampAbove(v, 112.0, 8.0)) * fs);
        voice.key72DampRate = static_cast<float>(0.44 * loud);
        break;
    case 24:
        voice.key24BumpFrames = truncToInt(fs * 0.16);
        voice.key24BumpDepth = static_cast<float>(0.29 * loud);
        break;
    default: break;
    }
}

// Keys 62, 66 and 92 above 80: the voice starts at 1 - q s(80, 8) and returns to 1
// within 60 ms (below unity for key 62, above it for keys 66 and 92).
void setOnsetTilt(NoteOnContext& ctx) {
    const double v = ctx.curvedVelocity127;
    if (!(v > 80.0)) return;
    double q = 0.0;
    switch (ctx.key) {
    case 62: q = 0.19 - 0.07 * rampAbove(v, 104.0, 16.0); break;
    case 66: q = -0.17; break;
    case 92: q = -0.47; break;
    default: return;
    }
    Voice& voice = ctx.voice;
    voice.onsetTiltFrames = std::max(1, truncToInt(ctx.engine.sampleRate * 0.06));
    voice.onsetTiltStep = static_cast<float>(q * rampAbove(v, 80.0, 8.0) / voice.onsetTiltFrames);
}

} // namespace

void setOnsetKeySets(NoteOnContext& ctx) {
    const double v = ctx.curvedVelocity127;
    if (v > 32.0 && (ctx.key == 37 || ctx.key == 56)) {
        const RowPosition at = sixRowPosition(v);
        const double scale = rampAbove(v, 32.0, 16.0);
        if (ctx.key == 37) setKey37Sets(ctx, at, scale);
        else setKey56Sets(ctx, at, scale);
    }
    setLoudOnsetShapes(ctx);
    setOnsetTilt(ctx);
    if (ctx.key == 72) ctx.voice.attackDipDepth = static_cast<float>(0.51 * rampAbove(v, 76.0, 12.0));
}

void setLateKeySetsAndRingingResonators(NoteOnContext& ctx) {
    Voice& voice = ctx.voice;
    const double v = ctx.curvedVelocity127;
    const double fs = ctx.engine.sampleRate;
    if (ctx.key == 56) voice.extraDecay = static_cast<float>(std::exp(-2.0 * rampAbove(v, 40.0, 24.0) / fs));
    // Soft strikes of keys 60 to 72: up to 2.25 dB more, full at 16 and below.
    if (ctx.key >= 60 && ctx.key <= 72 && v < 36.0)
        voice.trebleCurveGain *= static_cast<float>(amplitudeFromDb(2.25 * rampAbove(v, 36.0, -20.0)));
    setUpRingingResonators(voice, ctx.key, v, fs);
}

} // namespace kiro
