// A partial's final amplitude, mix weights, re-strike carry, rotation and damper decays:
// the last group of the partial loop, which turns the partial's final frequency,
// amplitude and decay rate into what the renderer runs.
//
// The renderer advances each partial's complex state by its rotation every frame and
// forms two sums: A from mixA x stateIm, B from mixB x stateIm + mixC x stateRe. mixA is a
// real weight on the sine part; (mixB, mixC) is a complex weight whose angle sets the
// partial's phase in sum B. The three weights come from a unit vector, so they keep the
// partial's power.
#include <algorithm>
#include <cmath>

#include "engine/dsp_math.h"
#include "voice/key_range.h"
#include "voice/note_on_caches.h"
#include "voice/note_on_stages.h"
#include "voice/partial_damper_decays.h"
#include "voice/partial_output_tables.h"

namespace kiro {
namespace {

// Slowest decay a partial's rotation is given, in nepers per second (a 20 s time
// constant). The correction rules can lower a partial's rate to zero or below; a
// rotation on or outside the unit circle would ring forever (or grow) and keep the voice
// from ever being freed. 0.05 is the lowest floor the correction rules themselves use;
// it also keeps the single-precision rotation strictly inside the unit circle at every
// usual sample rate.
constexpr double kMinimumPartialDecayRate = 0.05;

// Turns the partial's complex weight (mixB, mixC) by phi and scales it by m.
void turnComplexWeight(Voice& voice, int32_t p, double phi, double m = 1.0) {
    const double b = voice.mixB[p];
    const double c = voice.mixC[p];
    voice.mixB[p] = static_cast<float>(m * (b * std::cos(phi) - c * std::sin(phi)));
    voice.mixC[p] = static_cast<float>(m * (b * std::sin(phi) + c * std::cos(phi)));
}

// The note levels, then the split of the amplitude into the three mix weights.
void setMixWeights(NoteOnContext& ctx) {
    Voice& voice = ctx.voice;
    const int32_t p = ctx.partialIndex;
    const double noteLevel = ctx.noteGain * ctx.rateFactor * ctx.rateLevel * ctx.trebleVelocityFactor;
    voice.amplitude[p] = static_cast<float>(noteLevel) * voice.amplitude[p];

    const int harmonic = std::min(ctx.harmonicNumber, kOutputHarmonics) - 1;
    const OutputWeight& w = kPartialOutputWeights[keyRow(ctx.key)][ctx.firstString ? 0 : 1][harmonic];
    voice.mixA[p] = voice.amplitude[p] * w[0];
    voice.mixB[p] = voice.amplitude[p] * w[1];
    voice.mixC[p] = voice.amplitude[p] * w[2];
}

// Hand-set corrections of the weights of single keys.
void correctKeyMixes(NoteOnContext& ctx) {
    Voice& voice = ctx.voice;
    const int32_t p = ctx.partialIndex;
    const int32_t n = ctx.harmonicNumber;
    const double v = ctx.curvedVelocity127;

    switch (ctx.key) {
    case 54:
        if (n == 8 && ctx.firstString && v > 80.0) {
            const float a = static_cast<float>(rampAbove(v, 80.0, 16.0));
            const float b = static_cast<float>(rampAbove(v, 96.0, 24.0));
            voice.mixA[p] *= (0.79f * b - 0.53f) * a + 1.0f;
            const float complexGain = (3.52f * b + 0.36f) * a + 1.0f;
            voice.mixB[p] *= complexGain;
            voice.mixC[p] *= complexGain;
        }
        break;
    case 34:
        // Part of the sine weight is split off (the renderer feeds it separately) and the
        // complex weight is turned by the same angle, all in single precision.
        if (n == 2 && !ctx.firstString && v > 64.0) {
            const float e = static_cast<float>(0.5 * std::min(1.0, (v - 64.0) / 24.0));
            const float ce = std::cos(e);
            const float se = std::sin(e);
            voice.key34SplitPartial = p;
            voice.key34SplitWeight = voice.mixA[p] * se;
            voice.mixA[p] *= ce;
            const float b = voice.mixB[p];
            const float c = voice.mixC[p];
            voice.mixB[p] = b * ce - c * se;
            voice.mixC[p] = b * se + c * ce;
        }
        break;
    case 72:
        if (n <= 4) {
            constexpr double kDegrees[4] = {35.9, -96.4, 38.1, -31.8};
            turnComplexWeight(voice, p, kDegrees[n - 1] * kTwoPi / 360.0);
        }
        break;
    case 89:
        if (n == 1) {
            const double a = clamp01((v - 80.0) / 32.0);
            const double dA = ctx.firstString ? a - 2.5 : 4.0 - 2.5 * a;
            const double dB = ctx.firstString ? -2.0 : -1.5 * a - 1.0;
            voice.mixA[p] *= static_cast<float>(gainFromDb(dA));
            const float complexGain = static_cast<float>(gainFromDb(dB));
            voice.mixB[p] *= complexGain;
            voice.mixC[p] *= complexGain;
        }
        break;
    case 104:
    case 105:
    case 108:
        if (n == 1 && voice.rotationListCount < 2) voice.rotationListPartials[voice.rotationListCount++] = p;
        break;
    case 92:
    case 93: {
        const double w93 = ctx.key93Weight;
        if (!ctx.firstString && ((ctx.key == 92 && n == 1 && v < 80.0) || w93 > 0.0)) {
            const double q = clamp01((88.0 - v) / 32.0);
            const double phi = w93 > 0.0 ? -(0.44 - 0.02 * q) * w93 : 0.55 * clamp01((80.0 - v) / 32.0);
            const double m = 1.0 - (0.14 * q + 0.16) * w93;
            turnComplexWeight(voice, p, phi, m);
        }
        break;
    }
    case 64:
        if (n == 2) turnComplexWeight(voice, p, -0.65 * rampAbove(v, 32.0, 16.0));
        break;
    default:
        break;
    }
}

// A re-struck note continues the old string's vibration: the old states, scaled by the
// old voice's re-strike level and less with the sustain pedal up. The carried states'
// share of the channel values is taken out of the carries taken over from the old voice,
// so the output stays continuous at the re-strike.
void carryOldState(NoteOnContext& ctx) {
    Voice& voice = ctx.voice;
    const Voice& old = ctx.oldVoice();
    const int32_t p = ctx.partialIndex;

    const float k = ctx.engine.sustainState * 0.78f + 0.22f;
    const float level = old.restrikeLevel;
    voice.stateRe[p] = old.stateRe[p] * level * k;
    voice.stateIm[p] = old.stateIm[p] * level * k;

    voice.stringAtStrike += voice.stateRe[p] * voice.comb[p];
    voice.channelACarry -= voice.envelopeLevel * voice.stateIm[p] * voice.mixA[p];
    voice.channelBCarry -= (voice.stateIm[p] * voice.mixB[p] + voice.stateRe[p] * voice.mixC[p]) * voice.envelopeLevel;
}

// Per-sample rotation of the partial's oscillator from its final frequency and decay rate.
void setRotation(NoteOnContext& ctx) {
    Voice& voice = ctx.voice;
    const int32_t p = ctx.partialIndex;
    const double fs = ctx.engine.sampleRate;
    const double theta = kTwoPi * ctx.partialFrequency / fs;
    const double rate = std::max(ctx.partialDecayRate + ctx.partialExtraDecayRate, kMinimumPartialDecayRate);
    const double r = std::exp(-rate / fs);
    const int32_t n = ctx.harmonicNumber;
    const CachedTurn* turn = n >= 1 && n <= kCachedHarmonics && isPianoKey(ctx.key)
                                 ? &ctx.engine.noteOnCaches.turn[keyRow(ctx.key)][ctx.firstString ? 0 : 1][n - 1]
                                 : nullptr;
    const bool cached = turn != nullptr && turn->angle == theta;
    const double cosine = cached ? turn->cosine : std::cos(theta);
    const double sine = cached ? turn->sine : std::sin(theta);
    voice.rotRe[p] = voice.rotReBase[p] = static_cast<float>(cosine * r);
    voice.rotIm[p] = voice.rotImBase[p] = static_cast<float>(sine * r);
}

} // namespace

void setPartialOutput(NoteOnContext& ctx) {
    setMixWeights(ctx);
    correctKeyMixes(ctx);
    if (ctx.isRestrike) carryOldState(ctx);
    setRotation(ctx);
    setPartialDamperDecays(ctx);
}

} // namespace kiro
