// Extra treble partials and the final weights of the voice: the last step of the
// note-on routine, after the partial loop.
//
// Treble keys 80 to 108 get extra partials in the free slots behind the string partials:
// up to six table-driven inharmonic components (one or two passes over three entries)
// and a few hand-set single partials. They take partial 0's weights scaled by their own
// gain and start silent; the hammer excites them through their comb level, or, where
// that is 0, through the kick at the end of hammer contact. Then the rotation list is
// turned, the spectral corrections are applied (mix_corrections.cpp) and the partial
// weights and the late-decay set are written.
#include <algorithm>
#include <cmath>

#include "engine/dsp_math.h"
#include "voice/lookup_routines.h"
#include "voice/mix_corrections.h"
#include "voice/note_on_stages.h"
#include "voice/treble_extra_tables.h"

namespace kiro {
namespace {

// Writes the rotation of partial x for frequency f (Hz) and decay rate (nepers per
// second), with damper factors of 1: the damper leaves the extras ringing.
void setExtraRotation(Voice& voice, int32_t x, double frequency, double rate, double fs) {
    const double theta = kTwoPi * frequency / fs;
    const double r = std::exp(-rate / fs);
    voice.rotRe[x] = voice.rotReBase[x] = static_cast<float>(std::cos(theta) * r);
    voice.rotIm[x] = voice.rotImBase[x] = static_cast<float>(std::sin(theta) * r);
    voice.damperDecayA[x] = 1.0f;
    voice.damperDecayB[x] = 1.0f;
}

void setMixFromFirstPartial(Voice& voice, int32_t x, float g) {
    voice.mixA[x] = voice.mixA[0] * g;
    voice.mixB[x] = voice.mixB[0] * g;
    voice.mixC[x] = voice.mixC[0] * g;
}

void appendKick(Voice& voice, int32_t x) {
    if (voice.kickPartialCount < 4) voice.kickPartials[voice.kickPartialCount++] = x;
}

void appendTwoStepDecay(Voice& voice, int32_t x) {
    if (voice.twoStepDecayCount < 3) voice.twoStepDecayPartials[voice.twoStepDecayCount++] = x;
}

// The entries of pass 1 excited by the kick instead of the comb, with their extra decay
// rate and level.
struct SpecialEntry {
    int32_t key;
    int entry;
    double extraRate;
    double level;
};
constexpr SpecialEntry kSpecialEntries[] = {
    {104, 1, 1.8, 0.04}, {105, 0, 3.8, 0.09}, {107, 1, 4.8, 0.035}, {106, 1, 2.8, 0.024}, {106, 0, 0.0, 0.024},
};
const SpecialEntry* findSpecial(int32_t key, int entry) {
    for (const SpecialEntry& s : kSpecialEntries)
        if (s.key == key && s.entry == entry) return &s;
    return nullptr;
}

// Keeps the power of the three weights while the second sum gains `balance` over the
// first, then turns the complex weight by `angle` (single precision throughout).
void balanceAndTurn(Voice& voice, int32_t x, float balance, float angle) {
    const float sa = voice.mixA[x] * voice.mixA[x];
    const float sb = voice.mixB[x] * voice.mixB[x] + voice.mixC[x] * voice.mixC[x];
    const float k = std::sqrt((sa + sb + 1e-24f) / (sa + balance * balance * sb + 1e-24f));
    voice.mixA[x] *= k;
    voice.mixB[x] *= k * balance;
    voice.mixC[x] *= k * balance;
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    const float b = voice.mixB[x];
    const float cc = voice.mixC[x];
    voice.mixB[x] = b * c - cc * s;
    voice.mixC[x] = b * s + cc * c;
}

// The table-driven components in one or two passes; returns the next free slot.
int32_t addTableExtras(NoteOnContext& ctx, int32_t x) {
    Voice& voice = ctx.voice;
    const int32_t key = ctx.key;
    const double v = ctx.curvedVelocity127;
    const double fs = ctx.engine.sampleRate;
    const int32_t stringPartials = ctx.partialCount1 + ctx.partialCount2;

    const Segment at = findClampedSegment(kTrebleExtraGainVelocities, v);
    const TrebleExtraRow& entries = kTrebleExtraPartials[key - kTrebleExtraFirstKey];
    const int passes = (key >= 88 && key <= 99) || x >= 59 ? 1 : 2;
    const bool twoPass = key >= kTrebleExtraPassFirstKey && passes == 2;
    const auto& level = kTrebleExtraLevelDb[key - kTrebleExtraFirstKey];
    const auto& balance = kTrebleExtraBalanceDb[key - kTrebleExtraFirstKey];
    const auto& angle = kTrebleExtraAngles[key - kTrebleExtraFirstKey];

    // Level curve over v = 24, 56, 104.
    const double y = clamp(v, 24.0, 104.0);
    const int j = y > 56.0 ? 1 : 0;
    constexpr double kLevelPoints[3] = {24, 56, 104};
    const double k = (y - kLevelPoints[j]) / (kLevelPoints[j + 1] - kLevelPoints[j]);
    const float levelGain = static_cast<float>(gainFromDb(level[j] * (1.0 - k) + level[j + 1] * k));

    for (int pass = 0; pass < passes; ++pass) {
        for (int e = 0; e < kTrebleExtraEntries; ++e) {
            const TrebleExtraPartial& E = entries[e];
            if (!(E.frequency < 0.45 * fs)) continue;

            double rate = E.rate;
            float passGain = pass == 0 ? 1.0f : 12.0f;
            if (twoPass) {
                const auto& P = kTrebleExtraPassTable[key - kTrebleExtraPassFirstKey][e];
                rate = pass == 0 ? E.rate + P[0] : E.rate * P[1];
                passGain = P[2 + pass];
            } else if (pass == 1) {
                rate += 40.0;
            }
            const SpecialEntry* special = pass == 1 ? findSpecial(key, e) : nullptr;
            const double frequency = special && key == 104 ? 5332.0 : E.frequency;
            setExtraRotation(voice, x, frequency, rate + (special ? special->extraRate : 0.0), fs);
            voice.combLevel[x] = voice.combLevel[0];

            float g = static_cast<float>(E.gains[at.index] + (E.gains[at.index + 1] - E.gains[at.index]) * at.fraction);
            g *= passGain;
            g = levelGain * g;
            if (special) {
                appendKick(voice, x);
                voice.combLevel[x] = 0.0f;
                g = static_cast<float>(std::exp2((v - 80.0) / 38.0) * special->level);
                if (key == 104) {
                    const double shape = 6.4 * clamp01(std::min((v - 48.0) / 28.0, (104.0 - v) / 10.0)) -
                                         2.8 * rampAbove(v, 104.0, 16.0);
                    g = static_cast<float>(gainFromDb(shape)) * g;
                }
            }
            setMixFromFirstPartial(voice, x, g);
            balanceAndTurn(voice, x, std::exp2(balance[e] / 6.0206f), angle[e]);
            ++x;
        }
    }

    if (key >= kTrebleExtraPassFirstKey && passes == 2) {
        voice.trebleExtraEnd = x;
        voice.trebleExtraFirst = (stringPartials + x) / 2;
        voice.trebleExtraCountdown = truncToInt(0.63 * fs);
    }
    return x;
}

// One hand-set extra partial at slot x: silent comb, the given rotation, partial 0's
// weights times g.
void addSingleExtra(Voice& voice, int32_t x, double frequency, double rate, float g, double fs) {
    voice.combLevel[x] = 0.0f;
    setExtraRotation(voice, x, frequency, rate, fs);
    setMixFromFirstPartial(voice, x, g);
}

// The hand-set single partials of keys 100, 96, 105 to 108, 90 and 92, in this order;
// returns the next free slot.
int32_t addSingleExtras(NoteOnContext& ctx, int32_t x) {
    Voice& voice = ctx.voice;
    const int32_t key = ctx.key;
    const double v = ctx.curvedVelocity127;
    const double fs = ctx.engine.sampleRate;
    const double top = 0.45 * fs;

    if (key == 100 && x < 64 && top > 5356.0) {
        const float g = static_cast<float>(0.13 * std::exp2((v - 80.0) / 32.0));
        addSingleExtra(voice, x, 5356.0, 18.0, g, fs);
        // Its weights stay 0: the renderer fades them in towards these targets.
        voice.mixA[x] = voice.mixB[x] = voice.mixC[x] = 0.0f;
        voice.kickFadeWeights[0] = g * voice.mixA[0];
        voice.kickFadeWeights[1] = g * voice.mixB[0];
        voice.kickFadeWeights[2] = g * voice.mixC[0];
        voice.kickPartial = x;
        voice.kickFadeStart = truncToInt(0.04 * fs);
        voice.kickFadeEnd = truncToInt(0.059 * fs);
        voice.kickDecayFrame = truncToInt(0.255 * fs);
        voice.kickDecayFactor = static_cast<float>(std::exp(12.0 / fs));
        ++x;
    }

    const double w96 = triangle(v, 48.0, 8.0);
    if ((key == 96 && w96 > 0.0) || key == 105 || key == 106 || key == 107) {
        const double frequency = key == 96 ? 4274.0 : key == 105 ? 7444.0 : key == 106 ? 7834.0 : 8258.0;
        if (x < 64 && top > frequency) {
            const double h = key == 106 ? 9.0 * clamp01((v - 32.0) / 40.0) : 0.0;
            const double rate = key == 107 ? 13.0 : 12.0 - 5.0 * clamp01((v - 64.0) / 40.0) + h;
            double g = 0.0;
            if (key == 96) {
                g = 0.033 * w96;
            } else if (key == 107) {
                g = 0.065;
            } else {
                g = std::exp2((v - 80.0) / 50.0) * std::exp(0.046 * h) * (key == 105 ? 0.1 : 0.041);
            }
            addSingleExtra(voice, x, frequency, rate, static_cast<float>(g), fs);
            if (key != 107) voice.kickPartial = x;
            if (key == 106) {
                voice.kickDecayFrame = truncToInt(0.165 * fs);
                voice.kickDecayFactor = static_cast<float>(std::exp((h + 3.5 - 1.35 * rampAbove(v, 80.0, 24.0)) / fs));
            }
            if (key == 107) {
                appendKick(voice, x);
                appendTwoStepDecay(voice, x);
                voice.twoStepFirstCountdown = truncToInt(0.115 * fs);
                voice.twoStepFirstFactor = static_cast<float>(std::exp(-7.0 * clamp01((116.0 - v) / 40.0) / fs));
            }
            ++x;
        }
    }

    if (key == 108 && x < 63 && top > 6574.0) {
        const double q = rampAbove(v, 32.0, 8.0) * clamp01((80.0 - v) / 40.0);
        const double h = rampAbove(v, 72.0, 24.0);
        addSingleExtra(voice, x, 6480.0, 6.0 - 2.0 * q + 2.3 * h, static_cast<float>(gainFromDb(6.4 * h) * 0.017), fs);
        appendKick(voice, x++);
        addSingleExtra(voice, x, 6574.0, 6.0 - 2.0 * q, 0.014f, fs);
        appendKick(voice, x++);
    }

    if (key == 107 && x < 62 && top > 8293.0) {
        for (double frequency : {8283.0, 8293.0}) {
            addSingleExtra(voice, x, frequency, 12.0, 0.035f, fs);
            appendTwoStepDecay(voice, x);
            appendKick(voice, x++);
        }
    }

    if (key == 90 && v > 80.0 && x < 64 && top > 6238.0) {
        const double g = 0.034 * gainFromDbCoarse(-6.6 * clamp01((112.0 - v) / 16.0)) * rampAbove(v, 80.0, 16.0) *
                         std::exp2((v - 112.0) / 22.0);
        addSingleExtra(voice, x, 6238.0, 10.2, static_cast<float>(g), fs);
        voice.damperDecayA[x] = voice.damperDecayA[3];
        voice.damperDecayB[x] = voice.damperDecayB[3];
        appendKick(voice, x++);
    }

    if (key == 107 && x < 64 && top > 12924.0) {
        addSingleExtra(voice, x, 12924.0, 35.0, static_cast<float>(0.022 * std::exp2((v - 80.0) / 60.0)), fs);
        voice.kickPartial = x++;
    }

    if (key == 92 && x < 64 && top > 3344.0) {
        addSingleExtra(voice, x, 3344.0, 4.0, static_cast<float>(0.018 * std::exp2((v - 80.0) / 28.0)), fs);
        voice.damperDecayA[x] = voice.damperDecayA[1];
        voice.damperDecayB[x] = voice.damperDecayB[1];
        voice.kickPartial = x++;
    }
    return x;
}

// The rotation list of keys 104, 105 and 108 (filled by the partial loop): key 105's
// weights are rebalanced towards the first sum, then every listed weight is turned.
void turnRotationList(NoteOnContext& ctx) {
    Voice& voice = ctx.voice;
    const double phi = ctx.key == 105 ? 2.2 : 1.58;
    for (int32_t j = 0; j < voice.rotationListCount; ++j) {
        const int32_t p = voice.rotationListPartials[j];
        if (ctx.key == 105) {
            voice.mixA[p] *= 1.65f;
            voice.mixB[p] *= 0.61f;
            voice.mixC[p] *= 0.61f;
        }
        const double b = voice.mixB[p];
        const double c = voice.mixC[p];
        voice.mixB[p] = static_cast<float>(b * std::cos(phi) - c * std::sin(phi));
        voice.mixC[p] = static_cast<float>(b * std::sin(phi) + c * std::cos(phi));
    }
}

} // namespace

void addExtraTreblePartialsAndFinalWeights(NoteOnContext& ctx) {
    Voice& voice = ctx.voice;
    const int32_t stringPartials = ctx.partialCount1 + ctx.partialCount2;
    if (ctx.key >= kTrebleExtraFirstKey && stringPartials < 62) {
        int32_t x = addTableExtras(ctx, stringPartials);
        x = addSingleExtras(ctx, x);
        voice.paddedPartialCount = (x + 3) & ~3;
    }
    turnRotationList(ctx);
    applySpectralCorrections(ctx);
    setFinalWeights(ctx);
}

} // namespace kiro
