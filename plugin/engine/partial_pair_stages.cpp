// The later stages on a voice's partial sums: coefficient sets, pair curves of single
// keys, the pair boost (which also gives the release fade X), the key-37 sets (which
// also give the channel-pair start gain G0), short windows of listed partials and the
// treble envelope terms.
#include <cmath>
#include <iterator>
#include <span>
#include <type_traits>
#include <utility>

#include "engine/partial_sum_stages.h"

namespace kiro::partial_sums {

namespace {

// The four time points shared by several pair curves, and the variant of the pair
// stages that read the segment holding t.
constexpr double kQuarterTimes[4] = {0.06644, 0.19644, 0.44644, 0.84644};
constexpr double kPairTimes[4] = {0.066, 0.196, 0.446, 0.846};

int segmentHolding(const double* times, double t) { return t < times[1] ? 0 : (t < times[2] ? 1 : 2); }

template <typename Sink>
void addPair(const Voice& voice, const int32_t* pair, double w, Sink& sums) {
    addPartial(voice, pair[0], w, sums);
    addPartial(voice, pair[1], w, sums);
}

// The start of the coefficient sets' curves, by key (seconds).
double coefSetsOffset(int32_t key) { return (key == 27 || key == 28) ? 0.10287 : (key == 36 ? 0.05643 : 0.06643); }

// The coefficient sets' position on their curves in the frame; moves their counter on to
// the next frame.
double stepCoefSetPosition(Voice& voice, double period) {
    const double t = voice.coefSetFrame * period;
    const double p = std::clamp((t - coefSetsOffset(voice.key)) * 20.0, 0.0, 24.0);
    if (p < 24.0) {
        ++voice.coefSetFrame;
    }
    return p;
}

// Q10: the coefficient sets; returns the kick level K of the key-68 pair (1 when off).
template <typename Sink>
double runCoefSets(Voice& voice, const RenderPass& pass, Sink& sums) {
    if (voice.coefSets.partialMap[0][0] < 0) {
        return 1.0;
    }
    const double period = pass.samplePeriod;
    if (voice.keyHeld == 0) {
        voice.coefSetLevel = static_cast<float>(std::max(voice.coefSetLevel - 12.5 * period, 0.0));
    }
    const double level = voice.coefSetLevel;
    const double p = stepCoefSetPosition(voice, period);
    double kick = 1.0;
    const int32_t kickPartial = voice.key68PairPartials[0];
    const int32_t sets = std::min(voice.coefSetCount, CoefSets::kSets);
    // Each set's weight first, then its pair's terms (kept apart so that the terms go
    // one after the other without the curves' arithmetic between them).
    double setWeights[CoefSets::kSets];
    float weights[CoefSets::kSets];
    for (int32_t s = 0; s < sets; ++s) {
        setWeights[s] = stepCurve(voice.coefSets.gainCurves[s], p, 24) * level;
        weights[s] = static_cast<float>(setWeights[s]);
    }
    addWeightedPairs(voice.coefSets.partialMap, weights, sets, 0, sums);
    if (kickPartial >= 0) {
        for (int32_t s = 0; s < sets; ++s) {
            if (voice.coefSets.partialMap[s][0] == kickPartial) {
                kick += setWeights[s];
            }
        }
    }
    return kick;
}

// Q11: two 31-point curves of two partial pairs (key 67).
template <typename Sink>
void runKey67Curves(Voice& voice, const RenderPass& pass, Sink& sums) {
    if (voice.key67PartialIndices[0][0] < 0) {
        return;
    }
    const double t = voice.key67CurveSetFrame * pass.samplePeriod;
    const double p = std::clamp((t - 0.06643) * 20.0, 0.0, 30.0);
    if (p < 30.0) {
        ++voice.key67CurveSetFrame;
    }
    for (int s = 0; s < 2; ++s) {
        addPair(voice, voice.key67PartialIndices[s], stepCurve(voice.key67PartialCurves[s], p, 30), sums);
    }
}

// Q12: a 23-point curve of two partials (key 62), 100 ms apart from 70 ms on.
template <typename Sink>
void runKey62Curve(Voice& voice, const RenderPass& pass, Sink& sums) {
    if (voice.key62PartialFirst < 0) {
        return;
    }
    addTwoPartialCurve(voice, voice.key62CurveFrame, pass.samplePeriod, 0.07, 10.0, voice.key62CurveGains, 22,
                       voice.key62PartialFirst, voice.key62PartialSecond, sums);
}

// Q13: key 56's first four harmonics on both strings.
template <typename Sink>
void runKey56Harmonics(Voice& voice, const RenderPass& pass, Sink& sums) {
    if (voice.key56Frame < 0) {
        return;
    }
    const double t = voice.key56Frame * pass.samplePeriod;
    if (t < 0.84644) {
        ++voice.key56Frame;
    }
    const int s = segmentPast(kQuarterTimes, t, 2);
    const double f = spanFraction(t, kQuarterTimes[s], kQuarterTimes[s + 1]);
    for (int h = 0; h < 4; ++h) {
        const double w = lerp<double>(voice.key56Gains[s][h], voice.key56Gains[s + 1][h], f);
        addPartialBelowPadded(voice, h, w, sums);
        addPartialBelowPadded(voice, h + voice.key56PartialCount, w, sums);
    }
}

// The pair boost's weights one frame on, with its release fade e over its energy
// factor `fade`.
template <typename Sink>
void addPairBoostWeights(Voice& voice, const RenderPass& pass, double e, double fade, Sink& sums) {
    const double t = voice.pairBoostCounter * pass.samplePeriod;
    if (t < 2.85) {
        ++voice.pairBoostCounter;
    }
    const double p = std::clamp((t - 0.45) * 3.333333333, 0.0, 8.0);
    const int32_t i = std::min(truncToInt(p), 7);
    for (int q = 0; q < 2; ++q) {
        const double w = lerp<double>(voice.pairBoostGains[i][q], voice.pairBoostGains[i + 1][q], p - i) * e / fade;
        addPartialBelowPadded(voice, 3 * q, w, sums);
        addPartialBelowPadded(voice, 3 * q + voice.secondStringOffset, w, sums);
    }
}

// While held, the pair boost follows the energies of the sums without and with it.
void followPairBoostEnergies(Voice& voice, Sums plain, Sums boosted) {
    const double c = 1.0 - voice.pairBoostSmoothing;
    voice.pairBoostEnergyPlain +=
        (double(plain.a) * plain.a + double(plain.b) * plain.b - voice.pairBoostEnergyPlain) * c;
    voice.pairBoostEnergyShaped +=
        (double(boosted.a) * boosted.a + double(boosted.b) * boosted.b - voice.pairBoostEnergyShaped) * c;
}

// Q14: the pair boost of harmonics 1 and 4 on both strings. Its release fade X keeps the
// energy of the sums as the boost fades out after release; X also scales the channel
// pair.
void runPairBoost(Voice& voice, const RenderPass& pass, VoiceFrame& frame, Sums& sums) {
    if (voice.pairBoostCounter < 0) {
        return;
    }
    const double period = pass.samplePeriod;
    const bool held = voice.keyHeld != 0;
    double e = 1.0;
    if (!held) {
        if (voice.pairBoostReleaseFrames == 0 && voice.pairBoostEnergyPlain > 1e-16) {
            voice.pairBoostRatio = static_cast<float>(
                std::clamp(std::sqrt(voice.pairBoostEnergyShaped / voice.pairBoostEnergyPlain), 0.5, 2.0));
        }
        e = std::max(1.0 - voice.pairBoostReleaseFrames * 4.545454545 * period, 0.0);
        if (e > 0.0) {
            ++voice.pairBoostReleaseFrames;
        }
    }
    const double fade = (1.0 - e) * voice.pairBoostRatio + e;
    Sums boosted = sums;
    addPairBoostWeights(voice, pass, e, fade, boosted);
    if (held) {
        followPairBoostEnergies(voice, sums, boosted);
    }
    sums = boosted;
    frame.releaseFade = static_cast<float>(fade);
}

// Q15: three boosted harmonics on both strings.
template <typename Sink>
void runBoost(Voice& voice, const RenderPass& pass, Sink& sums) {
    if (voice.boostCounter < 0) {
        return;
    }
    const double t = voice.boostCounter * pass.samplePeriod;
    if (t < 0.85) {
        ++voice.boostCounter;
    }
    const int s = segmentPast(kQuarterTimes, t, 2);
    const double f = spanFraction(t, kQuarterTimes[s], kQuarterTimes[s + 1]);
    const double ramp = clamp01((t - 0.02) * 40.0);
    constexpr int32_t kKey36Bases[3] = {1, 9, 0};
    constexpr int32_t kKey56Bases[3] = {0, 1, 5};
    for (int j = 0; j < 3; ++j) {
        const double w = lerp<double>(voice.boostGains[s][j], voice.boostGains[s + 1][j], f) * ramp;
        int32_t base = voice.boostPartials[j];
        if (base < 0) {
            base = voice.key == 36 ? kKey36Bases[j] : (voice.key == 56 ? kKey56Bases[j] : j);
        }
        addPartialBelowPadded(voice, base, w, sums);
        addPartialBelowPadded(voice, base + voice.secondStringOffset, w, sums);
    }
}

// Q16: the key-37 sets. Returns the start value G0 of the channel-pair gain product.
template <typename Sink>
double runKey37Sets(Voice& voice, const RenderPass& pass, Sink& sums) {
    const double period = pass.samplePeriod;
    const double fs = pass.sampleRate;
    const double t = voice.key37Frame * period;
    if (t < 2.2) {
        ++voice.key37Frame;
    }
    const bool engaged = voice.damperEngaged != 0;

    // 1. The gain curve of the note.
    constexpr double kCurveTimes[9] = {0.009, 0.04, 0.09, 0.16, 0.28, 0.48, 0.82, 1.18, 1.65};
    const int s9 = segmentPast(kCurveTimes, t, 7);
    double g = lerp<double>(voice.key37Curve[s9], voice.key37Curve[s9 + 1],
                            spanFraction(t, kCurveTimes[s9], kCurveTimes[s9 + 1]));
    double startGain = g;

    // 2. After the first damper engage: the release curve, the mode gains of the damped
    // time, the decay while lifted again and the engage curve.
    if (voice.key37ReleaseFrames >= 0) {
        const double u = voice.key37ReleaseFrames * period;
        if (u < 0.99) {
            ++voice.key37ReleaseFrames;
        }
        constexpr double kReleaseTimes[5] = {0, 0.09, 0.29, 0.59, 0.99};
        const double releaseValues[5] = {voice.key37ReleaseStart, voice.key37ReleaseCurve[0],
                                         voice.key37ReleaseCurve[1], voice.key37ReleaseCurve[2],
                                         voice.key37ReleaseCurve[3]};
        int n = 0;
        while (n < 3 && u > kReleaseTimes[n + 1]) {
            ++n;
        }
        voice.key37ReleaseGain = static_cast<float>(lerp(
            releaseValues[n], releaseValues[n + 1], spanFraction(u, kReleaseTimes[n], kReleaseTimes[n + 1])));

        const double a = voice.key37AgeFrames * period;
        if (engaged && a < 0.67) {
            ++voice.key37AgeFrames;
        }
        const double p = std::clamp((a - 0.065) * 10.0, 0.0, 6.0);
        const double mode = stepCurve(voice.key37ModeGains, p, 6);
        g *= voice.key37ReleaseGain * ((mode - 1.0) * std::min(15.38461538 * a, 1.0) + 1.0);
        if (!engaged) {
            voice.lateSetReleaseGain *= voice.key37LiftDecay;
            if (voice.key37HoldFrames < 2.0 * fs) {
                ++voice.key37HoldFrames;
            }
        }
        if (voice.key37State >= 0) {
            constexpr double kEngageTimes[7] = {0, 0.035, 0.095, 0.175, 0.295, 0.435, 0.615};
            const double e = voice.key37State * period;
            if (e < 0.615) {
                ++voice.key37State;
            }
            int k = 0;
            while (k < 5 && e >= kEngageTimes[k + 1]) {
                ++k;
            }
            voice.key37Level =
                static_cast<float>(lerp<double>(voice.key37LevelAtEngage[k], voice.key37LevelAtEngage[k + 1],
                                                spanFraction(e, kEngageTimes[k], kEngageTimes[k + 1])));
        }
        startGain = g * voice.key37Level * voice.lateSetReleaseGain;
    }

    // 3. Two 13-point pair curves of harmonics 4 and 9 while the damper is lifted.
    const double q = voice.key37LiftedFrames * period;
    if (!engaged && q < 4.0) {
        ++voice.key37LiftedFrames;
    }
    const int32_t point = std::clamp(truncToInt((q - 0.2) * 3.333333333), 0, 11);
    const double o = clamp01((q - 0.2 - 0.3 * point) * (point == 11 ? 5.0 : 3.333333333));
    const double m2 = clamp01((q - 0.85) * 2.857142857);
    for (int r = 0; r < 2; ++r) {
        const double w = lerp<double>(voice.key37PairGains[point][r], voice.key37PairGains[point + 1][r], o) * m2 *
                         (r == 0 ? voice.key37Gains[3][1] + 1.0 : 1.0);
        const int32_t k = r == 0 ? 3 : 8;
        addPartialBelowPadded(voice, k, w, sums);
        addPartialBelowPadded(voice, k + voice.key37PartialCount, w, sums);
    }

    // 4. Harmonics 2, 4, 1 and 5 on both strings.
    constexpr int32_t kHarmonics[4] = {2, 4, 1, 5};
    const int s = segmentPast(kQuarterTimes, t, 2);
    const double f = spanFraction(t, kQuarterTimes[s], kQuarterTimes[s + 1]);
    for (int j = 0; j < 4; ++j) {
        const double w = lerp<double>(voice.key37Gains[s][j], voice.key37Gains[s + 1][j], f);
        const int32_t k = kHarmonics[j] - 1;
        addPartialBelowPadded(voice, k, w, sums);
        addPartialBelowPadded(voice, k + voice.key37PartialCount, w, sums);
    }
    return startGain;
}

// Q17: loud-note pair curves (three pairs, eight for key 54 with its two decaying gains).
template <typename Sink>
void runLoudPairs(Voice& voice, const RenderPass& pass, Sink& sums) {
    if (voice.loudPairPartials[0][0] < 0) {
        return;
    }
    const double t = voice.loudPairFrame * pass.samplePeriod;
    const double p = std::clamp((t - 0.1) * 5.0, 0.0, 18.0);
    if (voice.damperEngaged == 0 && p < 18.0) {
        ++voice.loudPairFrame;
    }
    if (voice.key54FastDecay < 1.0f) {
        voice.loudPairGainB = std::max(voice.key54FastDecay * voice.loudPairGainB, 0.126f);
    }
    if (voice.key54Frames < 1) {
        if (voice.key54Decay < 1.0f) {
            voice.loudPairGainA = std::max(voice.key54Decay * voice.loudPairGainA, 0.177828f);
        }
    } else {
        --voice.key54Frames;
    }
    const int passes = voice.key == 54 ? 8 : 3;
    const double ramp = std::min(10.0 * t, 1.0);
    for (int q = 0; q < passes; ++q) {
        double w = stepCurve(voice.loudPairCurves[q], p, 18) * ramp;
        if (q == 0) {
            w = (w + 1.0) * voice.loudPairGainA - 1.0;
        } else if (q == 7) {
            w = (w + 1.0) * voice.loudPairGainB - 1.0;
        }
        addPair(voice, voice.loudPairPartials[q], w, sums);
    }
}

// Q18: key 56's three pair curves, fading out after release.
void runKey56Pairs(Voice& voice, const RenderPass& pass, Sums& sums) {
    if (voice.key56PairPartials[0][0] < 0) {
        return;
    }
    const double period = pass.samplePeriod;
    const bool held = voice.keyHeld != 0;
    if (!held) {
        voice.key56PairLevel = static_cast<float>(std::max(voice.key56PairLevel - 8.333333333 * period, 0.0));
    }
    const double t = voice.key56PairFrame * period;
    if (held && t < 1.0) {
        ++voice.key56PairFrame;
    }
    const int s = segmentHolding(kPairTimes, t);
    const double f = spanFraction(t, kPairTimes[s], kPairTimes[s + 1]);
    const double envelope =
        clamp01((1.0 - t) * 6.666666667) * voice.key56PairLevel * std::min(28.57142857 * t, 1.0);
    for (int q = 0; q < 3; ++q) {
        const double w = lerp<double>(voice.key56PairCurves[q][s], voice.key56PairCurves[q][s + 1], f) * envelope;
        addPair(voice, voice.key56PairPartials[q], w, sums);
    }
}

bool hasBassPairs(const Voice& voice) {
    // Both numbers of every pair in one run (so that the loop runs on whole vectors).
    const std::span<const int32_t> numbers(&voice.bassPairPartials[0][0], std::size(voice.bassPairPartials) * 2);
    int32_t any = 0;
    for (const int32_t number : numbers) {
        any |= number;
    }
    return any != 0;
}

bool bassPairsFadeOnRelease(int32_t key) {
    switch (key) {
        case 21: case 31: case 34: case 38: case 39: case 41:
        case 48: case 49: case 50: case 51: case 60: case 78:
            return true;
        default:
            return false;
    }
}

// Q19: up to twelve pair curves of bass harmonics (1-based partial numbers, 0 = none).
// The bass pairs sound until their envelope has closed for good: from one second on,
// or once the level has faded to 0 after release (neither time nor level comes back).
bool bassPairsSound(const Voice& voice, const RenderPass& pass) {
    return hasBassPairs(voice) && voice.bassPairLevel > 0.0f && voice.bassPairFrame * pass.samplePeriod < 1.0;
}

template <typename Sink>
void runBassPairs(Voice& voice, const RenderPass& pass, Sink& sums) {
    if (!hasBassPairs(voice)) {
        return;
    }
    const double period = pass.samplePeriod;
    const bool held = voice.keyHeld != 0;
    if (!held && bassPairsFadeOnRelease(voice.key)) {
        voice.bassPairLevel = static_cast<float>(std::max(voice.bassPairLevel - 6.25 * period, 0.0));
    }
    const double t = voice.bassPairFrame * period;
    if (held && t < 1.0) {
        ++voice.bassPairFrame;
    }
    const int s = segmentHolding(kPairTimes, t);
    const double f = spanFraction(t, kPairTimes[s], kPairTimes[s + 1]);
    const double envelope = std::min(25.0 * t, 1.0) * voice.bassPairLevel * clamp01((1.0 - t) * 10.0);
    // Each pair's weight first, then the terms; a number 0 (none) takes partial -1,
    // which the additions skip.
    float weights[12];
    for (int q = 0; q < 12; ++q) {
        weights[q] = static_cast<float>(
            lerp<double>(voice.bassPairCurves[q][s], voice.bassPairCurves[q][s + 1], f) * envelope);
    }
    addWeightedPairs(voice.bassPairPartials, weights, 12, -1, sums);
}

// Q20: a mid-range pair curve.
template <typename Sink>
void runMidPair(Voice& voice, const RenderPass& pass, Sink& sums) {
    if (voice.midPairPartials[0] < 0) {
        return;
    }
    const double t = voice.midPairFrame * pass.samplePeriod;
    if (voice.keyHeld != 0 && t < 0.846) {
        ++voice.midPairFrame;
    }
    const int s = segmentHolding(kPairTimes, t);
    const double w = lerp<double>(voice.midPairCurve[s], voice.midPairCurve[s + 1],
                                  spanFraction(t, kPairTimes[s], kPairTimes[s + 1])) *
                     std::min(28.57142857 * t, 1.0);
    addPair(voice, voice.midPairPartials, w, sums);
}

// Key 61's sixth harmonics' gain one frame on (it stops at its floor).
float key61SixthGainAfter(const Voice& voice) {
    return std::max(voice.key61FastDecay * voice.key61SixthGain, 0.0409700014f);
}

// Q21: key 61's sixth harmonics fall to a floor once their decay has been switched on.
template <typename Sink>
void runKey61Sixth(Voice& voice, Sink& sums) {
    if (voice.key61SixthPartials[0] < 0 || !(voice.key61FastDecay < 1.0f || voice.key61SixthGain < 1.0f)) {
        return;
    }
    voice.key61SixthGain = key61SixthGainAfter(voice);
    addPair(voice, voice.key61SixthPartials, voice.key61SixthGain - 1.0, sums);
}

// Q22: key 82's pair with separate weights on A and B from 1.693 s on.
void runKey82Pair(Voice& voice, const RenderPass& pass, Sums& sums) {
    if (voice.key82PairPartials[0] < 0) {
        return;
    }
    const double t = voice.key82PairFrame * pass.samplePeriod;
    const double p = std::clamp((t - 1.693) * 5.0, 0.0, 11.0);
    if (voice.keyHeld != 0 && p < 11.0) {
        ++voice.key82PairFrame;
    }
    const int32_t i = std::min(truncToInt(p), 10);
    const float a = static_cast<float>(
        lerp<double>(voice.key82PairCurve[i][0], voice.key82PairCurve[i + 1][0], p - i));
    const float b = static_cast<float>(
        lerp<double>(voice.key82PairCurve[i][1], voice.key82PairCurve[i + 1][1], p - i));
    for (const int32_t k : voice.key82PairPartials) {
        if (static_cast<uint32_t>(k) < static_cast<uint32_t>(kVoicePartials)) {
            sums.a += a * voice.stateIm[k] * voice.mixA[k];
            sums.b += b * (voice.mixC[k] * voice.stateRe[k] + voice.mixB[k] * voice.stateIm[k]);
        }
    }
}

// Q23: key 68's pair curve, scaled by the coefficient sets' kick level.
template <typename Sink>
void runKey68Pair(Voice& voice, const RenderPass& pass, double kick, Sink& sums) {
    if (voice.key68PairPartials[0] < 0) {
        return;
    }
    // Ten time points for eleven curve values: the last segment runs from the last
    // time point to the end of the counter (1.896 s), where the curve holds its end.
    constexpr double kTimes[11] = {0.051, 0.126, 0.226, 0.396, 0.596, 0.796, 1.046, 1.246, 1.446, 1.696, 1.896};
    const double t = voice.key68PairFrame * pass.samplePeriod;
    if (voice.keyHeld != 0 && t < 1.896) {
        ++voice.key68PairFrame;
    }
    int32_t s = std::clamp(voice.key68PairSegment, 0, 9);
    if (s < 9 && t >= kTimes[s + 1]) {
        ++s;
    }
    voice.key68PairSegment = s;
    const double f = spanFraction(t, kTimes[s], kTimes[s + 1]);
    const double w = lerp<double>(voice.key68PairCurve[s], voice.key68PairCurve[s + 1], f) * kick;
    addPair(voice, voice.key68PairPartials, w, sums);
}

// Q24: the paired partial's curve over eight points; key 57 also turns the partial's
// phase in B. The stage switches itself off at its last point.
// The paired partial's eight time points, by key.
const double* pairedPartialTimes(int32_t key) {
    static constexpr double kEarlyTimes[8] = {0, 0.035, 0.077, 0.15, 0.26, 0.52, 1.02, 1.8};
    static constexpr double kFastTimes[8] = {0, 0.012, 0.022, 0.036, 0.06, 0.1, 0.14, 0.2};
    static constexpr double kLateTimes[8] = {0.22, 0.42, 0.6, 0.83, 1.1, 1.32, 1.62, 2.2};
    if (key == 39 || key == 40 || key == 49 || key == 62 || key == 64) {
        return kEarlyTimes;
    }
    if (key == 61 || (key >= 65 && key <= 69)) {
        return kFastTimes;
    }
    return kLateTimes;
}

// The paired partial's curves at time t, inside them (past their first point, before
// their last): the pair's weights, by g in A, by c + g2 in B and by s on its quadrature
// terms in B (c and s turn key 57's phase; 0 for other keys, whose g2 is g).
void pairedPartialAt(const Voice& voice, const double* times, double t, double& g, double& g2, double& c,
                     double& s) {
    const int32_t k = static_cast<int32_t>(firstAbove(times, 8, t)) - 1;
    const double m = (t - times[k]) / (times[k + 1] - times[k]);
    g = lerp<double>(voice.pairedPartialGains[k], voice.pairedPartialGains[k + 1], m);
    g2 = g;
    c = 0.0;
    s = 0.0;
    if (voice.key == 57) {
        g2 = lerp<double>(voice.pairedPartialGains2[k], voice.pairedPartialGains2[k + 1], m);
        if (t > 0.45) {
            const double a1 = voice.pairedPartialAngle1;
            const double a2 = voice.pairedPartialAngle2;
            const double angle = (a2 - a1) * clamp01((t - 0.85) * 5.0) + a1 * clamp01((t - 0.45) * 2.5) -
                                 a2 * clamp01((t - 1.5) * 1.428571429);
            c = (std::cos(angle) - 1.0) * (g2 + 1.0);
            s = std::sin(angle) * (g2 + 1.0);
        }
    }
}

// One frame of the paired partial's curves on its times: steps its counter `frame` (the
// stage ends at its last point, setting `first` to -1); returns whether the frame weighs
// the pair (see pairedPartialAt). The counter and first partial are passed apart from
// the voice, so that a run of frames keeps them in registers.
bool stepPairedPartial(const Voice& voice, const double* times, double period, int32_t& frame, int32_t& first,
                       double& g, double& g2, double& c, double& s) {
    const double t = frame * period;
    ++frame;
    if (t >= times[7]) {
        first = -1;
        return false;
    }
    if (!(t > times[0])) {
        return false;
    }
    pairedPartialAt(voice, times, t, g, g2, c, s);
    return true;
}

bool stepPairedPartial(Voice& voice, const RenderPass& pass, double& g, double& g2, double& c, double& s) {
    int32_t frame = voice.pairedCurveFrame;
    int32_t first = voice.pairedPartialFirst;
    const bool weighs =
        stepPairedPartial(voice, pairedPartialTimes(voice.key), pass.samplePeriod, frame, first, g, g2, c, s);
    voice.pairedCurveFrame = frame;
    voice.pairedPartialFirst = first;
    return weighs;
}

// Only key 57 turns the phase; every other key just weighs the two partials, and its
// weights can also be gathered (into a PartialWeights sink).
template <typename Sink>
void runPairedPartial(Voice& voice, const RenderPass& pass, Sink& sums) {
    if (voice.pairedPartialFirst < 0) {
        return;
    }
    double g = 0.0;
    double g2 = 0.0;
    double c = 0.0;
    double s = 0.0;
    if (!stepPairedPartial(voice, pass, g, g2, c, s)) {
        return;
    }
    if constexpr (std::is_same_v<Sink, PartialWeights>) {
        addPartial(voice, voice.pairedPartialFirst, g, sums);
        addPartial(voice, voice.pairedPartialSecond, g, sums);
    } else {
        const float wa = static_cast<float>(g);
        const float wb = static_cast<float>(c + g2);
        const float ws = static_cast<float>(s);
        for (const int32_t p : {voice.pairedPartialFirst, voice.pairedPartialSecond}) {
            if (static_cast<uint32_t>(p) < static_cast<uint32_t>(kVoicePartials)) {
                const float re = voice.stateRe[p];
                const float im = voice.stateIm[p];
                sums.a += wa * im * voice.mixA[p];
                sums.b += (re * voice.mixC[p] + voice.mixB[p] * im) * wb +
                          (re * voice.mixB[p] - voice.mixC[p] * im) * ws;
            }
        }
    }
}

// Advances a short stage's counter while it is below `seconds`; returns the stage time.
double shortStageTime(int32_t& counter, const RenderPass& pass, double seconds) {
    const double t = counter * pass.samplePeriod;
    if (counter < seconds * pass.sampleRate) {
        ++counter;
    }
    return t;
}

// Q25 to Q30: short windows of listed partials of single keys.
template <typename Sink>
void runShortWindows(Voice& voice, const RenderPass& pass, Sink& sums) {
    if (voice.key89Partial >= 0) {
        const double a = clamp01((voice.key89Frame * pass.samplePeriod - 0.5) * 3.703703704);
        if (a < 1.0) {
            ++voice.key89Frame;
        }
        addPartial(voice, voice.key89Partial, smoothstep(a) * voice.key89Depth, sums);
    }
    if (voice.key89ThirdDepth > 0.0f) {
        const double t = shortStageTime(voice.key89ThirdFrame, pass, 0.47);
        const double o = window(t, 0.18, 11.76470588, 0.47, 8.333333333);
        addPartials(voice, voice.twoStepDecayPartials, voice.twoStepDecayCount, 3,
                    -smoothstep(o) * voice.key89ThirdDepth, sums);
    }
    if (voice.key102ShapedCount != 0) {
        const double t = shortStageTime(voice.key102ShapedFrame, pass, 0.57);
        const double e = clamp01((0.24 - t) * 5.555555556);
        const double q = window(t, 0.22, 5.555555556, 0.57, 7.692307692);
        addPartials(voice, voice.key102ShapedPartials, voice.key102ShapedCount, 2,
                    smoothstep(e) * voice.key102FirstDepth - smoothstep(q) * voice.key102SecondDepth, sums);
    }
    if (voice.key100PartialCount != 0) {
        const double t = shortStageTime(voice.key100Frame, pass, 0.12);
        const double a = clamp01(1.0 - std::fabs(t - 0.075) * 22.22222222);
        addPartials(voice, voice.key100PartialList, voice.key100PartialCount, 2, 1.65 * smoothstep(a), sums);
    }
    if (voice.key36RotCount != 0) {
        const double t = shortStageTime(voice.key36RotFrame, pass, 0.18);
        addPartials(voice, voice.key36RotIndices, voice.key36RotCount, 2,
                    -0.29 * clamp01((0.18 - t) * 16.66666667), sums);
    }
    if (voice.key79Count != 0) {
        const double t = shortStageTime(voice.key79Frame, pass, 0.075);
        addPartials(voice, voice.key79Partials, voice.key79Count, 2,
                    -clamp01((0.075 - t) * 28.57142857) * voice.key79Depth, sums);
    }
}

// Q31: key 108's curve over a piecewise time axis (two points per millisecond at first,
// then ever slower), with a second curve between 100 and 160 ms.
void runKey108Curve(Voice& voice, const RenderPass& pass, Sums& sums) {
    if (voice.key108Count == 0) {
        return;
    }
    const double ms = voice.key108Frame * 1000.0 / pass.sampleRate;
    shortStageTime(voice.key108Frame, pass, 0.45);
    double x;
    if (ms < 50.0) {
        x = std::max(ms * 0.5 - 1.0, 0.0);
    } else if (ms < 75.0) {
        x = 24.0 + (ms - 50.0) * 0.04;
    } else if (ms < 115.0) {
        x = 25.0 + (ms - 75.0) * 0.025;
    } else if (ms < 175.0) {
        x = 26.0 + (ms - 115.0) * 0.016666667;
    } else if (ms < 300.0) {
        x = 27.0 + (ms - 175.0) * 0.008;
    } else {
        x = 28.0 + (ms - 300.0) * 0.006666667;
    }
    // The counter stops at 450 ms, where x reaches the curve's last point (29): read
    // that point there rather than one past it.
    x = std::min(x, 29.0);
    double v = stepCurve(voice.key108Curve, x, 29);
    if (ms > 100.0 && ms < 160.0) {
        const double y = ms < 120.0 ? (ms - 100.0) * 0.05 : 1.0 + (ms - 120.0) * 0.1;
        v *= stepCurve(voice.key108LateCurve, y, 5);
    }
    addPartials(voice, voice.key108Partials, voice.key108Count, 2, v - 1.0, sums);
}

// Q32: the treble envelope terms: a growing rotation of the sums from the second
// envelope stage on, then from the sixth stage a mix that takes over from it.
void runTrebleEnvelopeTerms(Voice& voice, Sums& sums) {
    if (voice.trebleEnvelopeRateA != 0.0f && voice.envelopeFrame >= voice.envelopeEnds[1] &&
        voice.trebleMixRamp < 1.0f) {
        const float r = std::min(voice.trebleRotRamp + voice.trebleEnvelopeRateA, 1.0f);
        voice.trebleRotRamp = r;
        const float k = (1.0f - voice.trebleMixRamp) * r;
        const float a = sums.a;
        const float b = sums.b;
        sums.a = a + (voice.trebleEnvelopeCosMinusOne * a - voice.trebleEnvelopeSin * b) * k;
        sums.b = b + (voice.trebleEnvelopeSin * a + voice.trebleEnvelopeCosMinusOne * b) * k;
    }
    if (voice.trebleEnvelopeRateB != 0.0f && voice.envelopeFrame >= voice.envelopeEnds[5]) {
        const float z = std::min(voice.trebleEnvelopeRateB + voice.trebleMixRamp, 1.0f);
        voice.trebleMixRamp = z;
        sums.b += (voice.trebleEnvelopeC * sums.b + voice.trebleEnvelopeB * sums.a) * z;
        sums.a *= voice.trebleEnvelopeA * z + 1.0f;
    }
}

// Q10 held still: key held (the level holds), the curves at their last point, and no
// key-68 pair taking its kick from them; or faded out after release.
bool foldCoefSets(Voice& voice, const RenderPass& pass, float* weights) {
    if (voice.coefSets.partialMap[0][0] < 0) {
        return false;
    }
    if (voice.keyHeld == 0) {
        // Faded out after release: they weigh nothing (and give the key-68 pair a kick of
        // 1, as when they do not run), and only their counter moves on.
        if (voice.coefSetLevel != 0.0f) {
            return false;
        }
        for (int32_t i = 0; i < pass.frames; ++i) {
            stepCoefSetPosition(voice, pass.samplePeriod);
        }
        return true;
    }
    if (voice.key68PairPartials[0] >= 0) {
        return false;
    }
    const double offset = coefSetsOffset(voice.key);
    if (std::clamp((voice.coefSetFrame * pass.samplePeriod - offset) * 20.0, 0.0, 24.0) < 24.0) {
        return false;
    }
    return gatherWeights(voice, weights, [&](PartialWeights& sink) { runCoefSets(voice, pass, sink); });
}

// Q10 moving along straight lines: held, its counter running on through the pass and no
// point of its curves inside it. Key 27's onset gain reads the counter frame by frame, so
// while it runs the sets stay frame by frame (a ramp moves the counter to the pass's end
// when the pass begins).
bool rampCoefSets(Voice& voice, const RenderPass& pass, float* weights, float* slopes) {
    if (voice.coefSets.partialMap[0][0] < 0 || voice.keyHeld == 0 || voice.key68PairPartials[0] >= 0 ||
        voice.key27FirstPartialGain != 0.0f) {
        return false;
    }
    const double offset = coefSetsOffset(voice.key);
    return rampCurveCounter(voice, voice.coefSetFrame, pass.samplePeriod, pass.frames, offset, 20.0, 24.0, weights,
                            slopes, [&](PartialWeights& sink) { runCoefSets(voice, pass, sink); });
}

// Q12 held still once its counter stops at the curve's last point; before, moving along
// straight lines between the curve's points.
bool foldKey62Curve(Voice& voice, const RenderPass& pass, float* weights) {
    return voice.key62PartialFirst >= 0 &&
           foldCurveAtEnd(voice, voice.key62CurveFrame, pass.samplePeriod, 0.07, 10.0, 22.0, weights,
                          [&](PartialWeights& sink) { runKey62Curve(voice, pass, sink); });
}

bool rampKey62Curve(Voice& voice, const RenderPass& pass, float* weights, float* slopes) {
    return voice.key62PartialFirst >= 0 &&
           rampCurveCounter(voice, voice.key62CurveFrame, pass.samplePeriod, pass.frames, 0.07, 10.0, 22.0, weights,
                            slopes, [&](PartialWeights& sink) { runKey62Curve(voice, pass, sink); });
}

// Q13 held still: from 0.84644 s on its counter stops; before, moving along straight
// lines between the quarter times.
bool foldKey56Harmonics(Voice& voice, const RenderPass& pass, float* weights) {
    if (voice.key56Frame < 0 || voice.key56Frame * pass.samplePeriod < kQuarterTimes[3]) {
        return false;
    }
    return gatherWeights(voice, weights, [&](PartialWeights& sink) { runKey56Harmonics(voice, pass, sink); });
}

bool rampKey56Harmonics(Voice& voice, const RenderPass& pass, float* weights, float* slopes) {
    return voice.key56Frame >= 0 &&
           rampCounter(voice, voice.key56Frame, pass.samplePeriod, pass.frames, kQuarterTimes, 4, kQuarterTimes[3],
                       weights, slopes, [&](PartialWeights& sink) { runKey56Harmonics(voice, pass, sink); });
}

// Q15 held still: from 0.85 s on its counter stops.
bool foldBoost(Voice& voice, const RenderPass& pass, float* weights) {
    if (voice.boostCounter < 0 || voice.boostCounter * pass.samplePeriod < 0.85) {
        return false;
    }
    return gatherWeights(voice, weights, [&](PartialWeights& sink) { runBoost(voice, pass, sink); });
}

// The mid pair held still: its counter stops at 0.846 s, or at release.
bool foldMidPair(Voice& voice, const RenderPass& pass, float* weights) {
    if (voice.midPairPartials[0] < 0 || (voice.keyHeld != 0 && voice.midPairFrame * pass.samplePeriod < 0.846)) {
        return false;
    }
    return gatherWeights(voice, weights, [&](PartialWeights& sink) { runMidPair(voice, pass, sink); });
}

// Q19 moving along straight lines: held, its counter running on through the pass, and
// neither a point of its curves nor a bend of its envelope inside it.
// Q19 held still: after release on a key whose pairs keep their level, the counter
// stopped with the key.
bool foldBassPairs(Voice& voice, const RenderPass& pass, float* weights) {
    return voice.keyHeld == 0 && hasBassPairs(voice) && !bassPairsFadeOnRelease(voice.key) &&
           gatherWeights(voice, weights, [&](PartialWeights& sink) { runBassPairs(voice, pass, sink); });
}

bool rampBassPairs(Voice& voice, const RenderPass& pass, float* weights, float* slopes) {
    constexpr double kBends[6] = {0.04, 0.066, 0.196, 0.446, 0.846, 0.9};
    return voice.keyHeld != 0 && hasBassPairs(voice) &&
           rampCounter(voice, voice.bassPairFrame, pass.samplePeriod, pass.frames, kBends, 6, 1.0, weights, slopes,
                       [&](PartialWeights& sink) { runBassPairs(voice, pass, sink); });
}

// The paired partial moving along straight lines (keys other than 57): its curve has
// started before the pass, does not end inside it, and none of its points falls inside.
bool rampPairedPartial(Voice& voice, const RenderPass& pass, float* weights, float* slopes) {
    if (voice.pairedPartialFirst < 0 || voice.key == 57) {
        return false;
    }
    const double* times = pairedPartialTimes(voice.key);
    const int32_t start = voice.pairedCurveFrame;
    if (!(start * pass.samplePeriod > times[0])) {
        return false;
    }
    return rampCounter(voice, voice.pairedCurveFrame, pass.samplePeriod, pass.frames, times + 1, 6, times[7], weights,
                       slopes, [&](PartialWeights& sink) { runPairedPartial(voice, pass, sink); });
}

bool pairedPartialAdditive(const Voice& voice) { return voice.key != 57; }

// Q15 moving along straight lines: its counter running on through the pass, and neither
// a point of its curves nor a bend of its onset ramp inside it.
bool rampBoost(Voice& voice, const RenderPass& pass, float* weights, float* slopes) {
    constexpr double kBends[6] = {0.02, 0.045, 0.06644, 0.19644, 0.44644, 0.84644};
    return voice.boostCounter >= 0 &&
           rampCounter(voice, voice.boostCounter, pass.samplePeriod, pass.frames, kBends, 6, 0.85, weights, slopes,
                       [&](PartialWeights& sink) { runBoost(voice, pass, sink); });
}

// Q17 while key 54's gains do not decay (nor count down to their decay): held still
// while the damper holds the counter or the curves have ended; moving along straight
// lines while the counter runs on through the pass and no point of the curves falls
// inside it.
bool loudPairsSteadyGains(const Voice& voice) {
    return voice.loudPairPartials[0][0] >= 0 && voice.key54Frames < 1 && !(voice.key54Decay < 1.0f) &&
           !(voice.key54FastDecay < 1.0f);
}

bool foldLoudPairs(Voice& voice, const RenderPass& pass, float* weights) {
    const double p = std::clamp((voice.loudPairFrame * pass.samplePeriod - 0.1) * 5.0, 0.0, 18.0);
    if (!loudPairsSteadyGains(voice) || (voice.damperEngaged == 0 && p < 18.0)) {
        return false;
    }
    return gatherWeights(voice, weights, [&](PartialWeights& sink) { runLoudPairs(voice, pass, sink); });
}

bool rampLoudPairs(Voice& voice, const RenderPass& pass, float* weights, float* slopes) {
    return loudPairsSteadyGains(voice) && voice.damperEngaged == 0 &&
           rampCurveCounter(voice, voice.loudPairFrame, pass.samplePeriod, pass.frames, 0.1, 5.0, 18.0, weights,
                            slopes, [&](PartialWeights& sink) { runLoudPairs(voice, pass, sink); });
}

// The mid pair moving along straight lines: held, its counter running on through the
// pass, and neither a point of its curve nor the end of its onset ramp inside it.
bool rampMidPair(Voice& voice, const RenderPass& pass, float* weights, float* slopes) {
    constexpr double kBends[5] = {0.035, 0.066, 0.196, 0.446, 0.846};
    return voice.midPairPartials[0] >= 0 && voice.keyHeld != 0 &&
           rampCounter(voice, voice.midPairFrame, pass.samplePeriod, pass.frames, kBends, 5, 0.846, weights, slopes,
                       [&](PartialWeights& sink) { runMidPair(voice, pass, sink); });
}

// Whether a frame leaves the short windows' counters as it finds them (every window
// that runs has stopped at its end); the voice stays as it is.
bool shortWindowsStand(Voice& voice, const RenderPass& pass) {
    int32_t* const counters[6] = {&voice.key89Frame,  &voice.key89ThirdFrame, &voice.key102ShapedFrame,
                                  &voice.key100Frame, &voice.key36RotFrame,   &voice.key79Frame};
    int32_t before[6];
    for (int n = 0; n < 6; ++n) {
        before[n] = *counters[n];
    }
    NoWeights probe;
    runShortWindows(voice, pass, probe);
    bool moved = false;
    for (int n = 0; n < 6; ++n) {
        moved = moved || *counters[n] != before[n];
        *counters[n] = before[n];
    }
    return !moved;
}

// Q25 to Q30 held still once every window's counter has stopped at its end (most of
// them then weigh nothing).
bool foldShortWindows(Voice& voice, const RenderPass& pass, float* weights) {
    return shortWindowsStand(voice, pass) &&
           gatherWeights(voice, weights, [&](PartialWeights& sink) { runShortWindows(voice, pass, sink); });
}

// Key 36's and key 79's short windows (straight between their bends) moving along
// straight lines: each that runs has its counter running on through the whole pass with
// no bend inside it, or stopped; every other window has stopped.
bool rampShortWindows(Voice& voice, const RenderPass& pass, float* weights, float* slopes) {
    struct Straight {
        int32_t& counter;
        int32_t& count;
        double end;
        double bends[2];
    };
    Straight straight[2] = {{voice.key36RotFrame, voice.key36RotCount, 0.18, {0.12, 0.18}},
                            {voice.key79Frame, voice.key79Count, 0.075, {0.04, 0.075}}};
    int32_t start[2];
    bool moves[2];
    for (int n = 0; n < 2; ++n) {
        const Straight& w = straight[n];
        start[n] = w.counter;
        moves[n] = w.count != 0 && w.counter < w.end * pass.sampleRate;
        if (moves[n] && (!(w.counter + pass.frames - 1 < w.end * pass.sampleRate) ||
                         bendsWithin(w.bends, 2, w.counter * pass.samplePeriod,
                                     (w.counter + pass.frames - 1) * pass.samplePeriod))) {
            return false;
        }
    }
    if (!moves[0] && !moves[1]) {
        return false;  // all stopped: the fold takes them
    }
    // The other windows alone must stand.
    int32_t counts[2];
    for (int n = 0; n < 2; ++n) {
        counts[n] = std::exchange(straight[n].count, 0);
    }
    const bool othersStand = shortWindowsStand(voice, pass);
    for (int n = 0; n < 2; ++n) {
        straight[n].count = counts[n];
    }
    return othersStand && gatherRamp(
                              voice, pass.frames, weights, slopes,
                              [&](int32_t i) {
                                  for (int n = 0; n < 2; ++n) {
                                      if (moves[n]) {
                                          straight[n].counter = start[n] + i;
                                      }
                                  }
                              },
                              [&](PartialWeights& sink) { runShortWindows(voice, pass, sink); });
}

// Q25 tracked while key 89's first window rises and every other window holds still
// (their weights fold): its taps are its partial at weight 1, which each frame weighs by
// the window's value.
bool gatherShortWindows(Voice& voice, const RenderPass& pass, float* weights, SumStageTaps& taps) {
    const int32_t k = voice.key89Partial;
    if (k < 0 || k >= voice.paddedPartialCount || k >= kVoicePartials) {
        return false;
    }
    voice.key89Partial = -1;  // the other windows alone
    const bool othersHold = foldShortWindows(voice, pass, weights);
    voice.key89Partial = k;
    return othersHold &&
           gatherWeights(voice, taps.gains, [&](PartialWeights& sink) { addPartial(voice, k, 1.0, sink); });
}

void shortWindowsFrames(Voice& voice, const RenderPass& pass, int32_t frames, const TapSums& taps, float* sumA,
                        float* sumB, float*) {
    for (int32_t i = 0; i < frames; ++i) {
        const double a = clamp01((voice.key89Frame * pass.samplePeriod - 0.5) * 3.703703704);
        if (a < 1.0) {
            ++voice.key89Frame;
        }
        const auto w = static_cast<float>(smoothstep(a) * voice.key89Depth);
        sumA[i] += w * taps.a[i];
        sumB[i] += w * taps.b[i];
    }
}

// Q21 held still once its gain has reached its floor (or while it does not decay).
bool foldKey61Sixth(Voice& voice, const RenderPass&, float* weights) {
    const bool decays = voice.key61FastDecay < 1.0f || voice.key61SixthGain < 1.0f;
    return (!decays || key61SixthGainAfter(voice) == voice.key61SixthGain) &&
           gatherWeights(voice, weights, [&](PartialWeights& sink) { runKey61Sixth(voice, sink); });
}

// Q21 tracked while its gain decays: its taps are the pair at weight 1, which each frame
// scales by the gain it steps to; the -1 of its weights holds still.
bool gatherKey61Sixth(Voice& voice, const RenderPass&, float* weights, SumStageTaps& taps) {
    if (!(voice.key61FastDecay < 1.0f)) {
        return false;
    }
    if (!gatherWeights(voice, taps.gains,
                       [&](PartialWeights& sink) { addPair(voice, voice.key61SixthPartials, 1.0, sink); })) {
        return false;
    }
    for (int32_t k = 0; k < kVoicePartials; ++k) {
        weights[k] -= taps.gains[k];  // (its taps are its own: they start cleared)
    }
    return true;
}

void key61SixthFrames(Voice& voice, const RenderPass&, int32_t frames, const TapSums& taps, float* sumA,
                      float* sumB, float*) {
    for (int32_t i = 0; i < frames; ++i) {
        voice.key61SixthGain = key61SixthGainAfter(voice);
        sumA[i] += voice.key61SixthGain * taps.a[i];
        sumB[i] += voice.key61SixthGain * taps.b[i];
    }
}

// Q14 tracked while the key is held (its release fade and energy factor are then 1): its
// taps are its weights, held still once its counter has stopped, else moving along
// straight lines while the counter runs on through the pass with none of its curves'
// points inside it; each frame follows the energies of the sums without and with them.
bool gatherPairBoost(Voice& voice, const RenderPass& pass, float*, SumStageTaps& taps) {
    if (voice.pairBoostCounter < 0 || voice.keyHeld == 0) {
        return false;
    }
    const int32_t start = voice.pairBoostCounter;
    const auto run = [&](PartialWeights& sink) { addPairBoostWeights(voice, pass, 1.0, 1.0, sink); };
    const bool gathered =
        start * pass.samplePeriod >= 2.85
            ? gatherWeights(voice, taps.gains, run)
            : rampCurveCounter(voice, voice.pairBoostCounter, pass.samplePeriod, pass.frames, 0.45, 3.333333333, 8.0,
                               taps.gains, taps.slopes, run);
    voice.pairBoostCounter = start;
    return gathered;
}

void pairBoostFrames(Voice& voice, const RenderPass& pass, int32_t frames, const TapSums& taps, float* sumA,
                     float* sumB, float*) {
    for (int32_t i = 0; i < frames; ++i) {
        if (voice.pairBoostCounter * pass.samplePeriod < 2.85) {
            ++voice.pairBoostCounter;
        }
        const Sums plain = {sumA[i], sumB[i], nullptr};
        const Sums boosted = {plain.a + taps.a[i], plain.b + taps.b[i], nullptr};
        followPairBoostEnergies(voice, plain, boosted);
        sumA[i] = boosted.a;
        sumB[i] = boosted.b;
    }
}

// Q24 tracked (where its curves do not move along straight lines through the pass, and
// for key 57, which turns the phase of its pair): its taps are the pair at weight 1, and
// for key 57 also in quadrature; each frame weighs their sums by the curves' values (the
// stage ends at its last point within the frames if it comes).
bool gatherPairedPartial(Voice& voice, const RenderPass&, float*, SumStageTaps& taps) {
    if (voice.pairedPartialFirst < 0) {
        return false;
    }
    if (!gatherWeights(voice, taps.gains, [&](PartialWeights& sink) {
            addPartial(voice, voice.pairedPartialFirst, 1.0, sink);
            addPartial(voice, voice.pairedPartialSecond, 1.0, sink);
        })) {
        return false;
    }
    if (voice.key == 57) {
        std::copy(taps.gains, taps.gains + kVoicePartials, taps.quadrature);
    }
    return true;
}

template <bool kQuadrature>
void pairedPartialFrames(Voice& voice, const RenderPass& pass, int32_t frames, const TapSums& taps, float* sumA,
                         float* sumB) {
    const double* times = pairedPartialTimes(voice.key);
    int32_t frame = voice.pairedCurveFrame;
    int32_t first = voice.pairedPartialFirst;
    for (int32_t i = 0; i < frames && first >= 0; ++i) {
        double g = 0.0;
        double g2 = 0.0;
        double c = 0.0;
        double s = 0.0;
        if (stepPairedPartial(voice, times, pass.samplePeriod, frame, first, g, g2, c, s)) {
            sumA[i] += static_cast<float>(g) * taps.a[i];
            sumB[i] += static_cast<float>(c + g2) * taps.b[i];
            if constexpr (kQuadrature) {
                sumB[i] += static_cast<float>(s) * taps.quadratureB[i];
            }
        }
    }
    voice.pairedCurveFrame = frame;
    voice.pairedPartialFirst = first;
}

void pairedPartialFrames(Voice& voice, const RenderPass& pass, int32_t frames, const TapSums& taps, float* sumA,
                         float* sumB, float*) {
    if (voice.key == 57) {
        pairedPartialFrames<true>(voice, pass, frames, taps, sumA, sumB);
    } else {
        pairedPartialFrames<false>(voice, pass, frames, taps, sumA, sumB);
    }
}

// Q16 tracked before the first damper engage (until then it moves nothing but its two
// counters): its taps are its weights, moving along straight lines while its counters
// run on through the pass (or hold still once they stop) with none of its curves' points
// inside it, nor the lifted pair curves' rise (0.85 to 1.2 s lifted), in which two of
// its lines multiply; each frame finds the pair's start value from its gain curve.
bool gatherKey37Sets(Voice& voice, const RenderPass& pass, float*, SumStageTaps& taps) {
    if (voice.key37Frame < 0 || voice.key37ReleaseFrames >= 0) {
        return false;
    }
    const double period = pass.samplePeriod;
    const int32_t frames = pass.frames;
    const int32_t start = voice.key37Frame;
    const int32_t liftedStart = voice.key37LiftedFrames;
    const bool runs = start * period < 2.2;
    const bool liftedRuns = voice.damperEngaged == 0 && liftedStart * period < 4.0;
    const double t0 = start * period;
    const double t1 = runs ? (start + frames - 1) * period : t0;
    const double q0 = liftedStart * period;
    const double q1 = liftedRuns ? (liftedStart + frames - 1) * period : q0;
    constexpr double kLiftedBends[16] = {0.2, 0.5, 0.8, 1.1, 1.4, 1.7, 2.0, 2.3,
                                         2.6, 2.9, 3.2, 3.5, 3.7, 0.85, 1.2, 4.0};
    if ((runs && !(t1 < 2.2)) || bendsWithin(kQuarterTimes, 4, t0, t1) || bendsWithin(kLiftedBends, 16, q0, q1) ||
        (q0 < 1.2 && q1 > 0.85 && q1 != q0)) {
        return false;
    }
    const auto place = [&](int32_t i) {
        voice.key37Frame = runs ? start + i : start;
        voice.key37LiftedFrames = liftedRuns ? liftedStart + i : liftedStart;
    };
    const bool gathered = gatherRamp(voice, frames, taps.gains, taps.slopes, place,
                                     [&](PartialWeights& sink) { runKey37Sets(voice, pass, sink); });
    place(0);
    return gathered;
}

void key37SetsFrames(Voice& voice, const RenderPass& pass, int32_t frames, const TapSums& taps, float* sumA,
                     float* sumB, float* gainProduct) {
    NoWeights none;
    for (int32_t i = 0; i < frames; ++i) {
        gainProduct[i] = static_cast<float>(runKey37Sets(voice, pass, none));
        sumA[i] += taps.a[i];
        sumB[i] += taps.b[i];
    }
}

// Q32 tracked: it only reads the sums, and the envelope's frame against two of its ends;
// while neither end falls inside the pass (the frame, which moves on by one a frame while
// the envelope runs, stays on one side of each), it runs on the whole pass's sums.
bool gatherTrebleEnvelopeTerms(Voice& voice, const RenderPass& pass, float*, SumStageTaps&) {
    const int32_t frame = voice.envelopeFrame;
    const bool runs = voice.envelopeStage < voice.envelopeStageCount;
    const auto sideHolds = [&](int32_t end) { return !runs || frame + 1 >= end || frame + pass.frames < end; };
    return sideHolds(voice.envelopeEnds[1]) && sideHolds(voice.envelopeEnds[5]);
}

// Its frames on the sums, after the first loop: the envelope's frame, wherever it has
// moved to in the pass, stands on the side of each end it stood on in every frame.
void trebleEnvelopeTermsFrames(Voice& voice, const RenderPass&, int32_t frames, const TapSums&, float* sumA,
                               float* sumB, float*) {
    for (int32_t i = 0; i < frames; ++i) {
        Sums sums = {sumA[i], sumB[i], nullptr};
        runTrebleEnvelopeTerms(voice, sums);
        sumA[i] = sums.a;
        sumB[i] = sums.b;
    }
}

} // namespace

// Only the stages up to the last one that folds need to say whether they are additive.
// Q11 held still once its counter stops at the curves' last point; before, moving along
// straight lines between their points.
bool foldKey67Curves(Voice& voice, const RenderPass& pass, float* weights) {
    return voice.key67PartialIndices[0][0] >= 0 &&
           foldCurveAtEnd(voice, voice.key67CurveSetFrame, pass.samplePeriod, 0.06643, 20.0, 30.0, weights,
                          [&](PartialWeights& sink) { runKey67Curves(voice, pass, sink); });
}

bool rampKey67Curves(Voice& voice, const RenderPass& pass, float* weights, float* slopes) {
    return voice.key67PartialIndices[0][0] >= 0 &&
           rampCurveCounter(voice, voice.key67CurveSetFrame, pass.samplePeriod, pass.frames, 0.06643, 20.0, 30.0,
                            weights, slopes, [&](PartialWeights& sink) { runKey67Curves(voice, pass, sink); });
}

// Whether the coefficient sets give the key-68 pair a kick of exactly 1 in every frame
// of the pass: they do not run, weigh nothing (faded out after release) or weigh no set
// on the pair's first partial.
bool coefSetsKickOne(const Voice& voice) {
    if (voice.coefSets.partialMap[0][0] < 0 || (voice.keyHeld == 0 && voice.coefSetLevel == 0.0f)) {
        return true;
    }
    const int32_t sets = std::min(voice.coefSetCount, CoefSets::kSets);
    for (int32_t s = 0; s < sets; ++s) {
        if (voice.coefSets.partialMap[s][0] == voice.key68PairPartials[0]) {
            return false;
        }
    }
    return true;
}

// Q23 held still: a kick of 1 through the pass, its counter stopped (released, or at the
// curve's end) and its segment settled after the pass's first frame (one step per frame).
bool foldKey68Pair(Voice& voice, const RenderPass& pass, float* weights) {
    constexpr double kTimes[11] = {0.051, 0.126, 0.226, 0.396, 0.596, 0.796, 1.046, 1.246, 1.446, 1.696, 1.896};
    if (voice.key68PairPartials[0] < 0 || !coefSetsKickOne(voice)) {
        return false;
    }
    const double t = voice.key68PairFrame * pass.samplePeriod;
    if (voice.keyHeld != 0 && t < 1.896) {
        return false;
    }
    int32_t s = std::clamp(voice.key68PairSegment, 0, 9);
    if (s < 9 && t >= kTimes[s + 1]) {
        ++s;
    }
    if (s < 9 && t >= kTimes[s + 1]) {
        return false;
    }
    return gatherWeights(voice, weights, [&](PartialWeights& sink) { runKey68Pair(voice, pass, 1.0, sink); });
}

extern const SumStageFold kPairStageFolds[kPairStageCount] = {
    {alwaysAdditive, foldCoefSets, rampCoefSets},              // coefficient sets
    {alwaysAdditive, foldKey67Curves, rampKey67Curves},        // key-67 curves
    {alwaysAdditive, foldKey62Curve, rampKey62Curve},          // key-62 curve
    {alwaysAdditive, foldKey56Harmonics, rampKey56Harmonics},  // key-56 harmonics
    {nullptr, nullptr, nullptr, nullptr, {gatherPairBoost, pairBoostFrames}},  // pair boost: matches energy
    {alwaysAdditive, foldBoost, rampBoost},                    // boost
    {alwaysAdditive, nullptr, nullptr, nullptr, {gatherKey37Sets, key37SetsFrames, true}},  // key-37 sets
    {alwaysAdditive, foldLoudPairs, rampLoudPairs},            // loud pairs
    {alwaysAdditive, nullptr},                                 // key-56 pairs
    {alwaysAdditive, foldBassPairs, rampBassPairs},            // bass pairs
    {alwaysAdditive, foldMidPair, rampMidPair},                // mid pair
    {alwaysAdditive, foldKey61Sixth, nullptr, nullptr, {gatherKey61Sixth, key61SixthFrames}},  // key-61 sixth
    {nullptr, nullptr},                                        // key-82 pair
    {alwaysAdditive, foldKey68Pair},                           // key-68 pair
    {pairedPartialAdditive, nullptr, rampPairedPartial, nullptr,
     {gatherPairedPartial, pairedPartialFrames}},  // paired partials
    // short windows
    {alwaysAdditive, foldShortWindows, rampShortWindows, nullptr, {gatherShortWindows, shortWindowsFrames}},
    {nullptr, nullptr},                                        // key-108 curve
    {nullptr, nullptr, nullptr, nullptr,
     {gatherTrebleEnvelopeTerms, trebleEnvelopeTermsFrames}},  // treble envelope terms: read the sums
};

extern constexpr SumStage kPairStages[kPairStageCount] = {
    {[](const Voice& v, const RenderPass&) { return v.coefSets.partialMap[0][0] >= 0; },
     [](StageContext& c, Sums s) { c.kick = runCoefSets(c.voice, c.pass, s); return s; }},
    {[](const Voice& v, const RenderPass&) { return v.key67PartialIndices[0][0] >= 0; },
     [](StageContext& c, Sums s) { runKey67Curves(c.voice, c.pass, s); return s; }},
    {[](const Voice& v, const RenderPass&) { return v.key62PartialFirst >= 0; },
     [](StageContext& c, Sums s) { runKey62Curve(c.voice, c.pass, s); return s; }},
    {[](const Voice& v, const RenderPass&) { return v.key56Frame >= 0; },
     [](StageContext& c, Sums s) { runKey56Harmonics(c.voice, c.pass, s); return s; }},
    {[](const Voice& v, const RenderPass&) { return v.pairBoostCounter >= 0; },
     [](StageContext& c, Sums s) { runPairBoost(c.voice, c.pass, c.frame, s); return s; }},
    {[](const Voice& v, const RenderPass&) { return v.boostCounter >= 0; },
     [](StageContext& c, Sums s) { runBoost(c.voice, c.pass, s); return s; }},
    {[](const Voice& v, const RenderPass&) { return v.key37Frame >= 0; },
     [](StageContext& c, Sums s) {
         if (c.voice.key37Frame >= 0) {
             c.frame.gainProduct = static_cast<float>(runKey37Sets(c.voice, c.pass, s));
         }
         return s;
     }},
    {[](const Voice& v, const RenderPass&) { return v.loudPairPartials[0][0] >= 0; },
     [](StageContext& c, Sums s) { runLoudPairs(c.voice, c.pass, s); return s; }},
    {[](const Voice& v, const RenderPass&) { return v.key56PairPartials[0][0] >= 0; },
     [](StageContext& c, Sums s) { runKey56Pairs(c.voice, c.pass, s); return s; }},
    {bassPairsSound, [](StageContext& c, Sums s) { runBassPairs(c.voice, c.pass, s); return s; }},
    {[](const Voice& v, const RenderPass&) { return v.midPairPartials[0] >= 0; },
     [](StageContext& c, Sums s) { runMidPair(c.voice, c.pass, s); return s; }},
    {[](const Voice& v, const RenderPass&) { return v.key61SixthPartials[0] >= 0; },
     [](StageContext& c, Sums s) { runKey61Sixth(c.voice, s); return s; }},
    {[](const Voice& v, const RenderPass&) { return v.key82PairPartials[0] >= 0; },
     [](StageContext& c, Sums s) { runKey82Pair(c.voice, c.pass, s); return s; }},
    {[](const Voice& v, const RenderPass&) { return v.key68PairPartials[0] >= 0; },
     [](StageContext& c, Sums s) { runKey68Pair(c.voice, c.pass, c.kick, s); return s; }},
    {[](const Voice& v, const RenderPass&) { return v.pairedPartialFirst >= 0; },
     [](StageContext& c, Sums s) { runPairedPartial(c.voice, c.pass, s); return s; }},
    {[](const Voice& v, const RenderPass&) {
         return v.key89Partial >= 0 || v.key89ThirdDepth > 0.0f || v.key102ShapedCount != 0 ||
                v.key100PartialCount != 0 || v.key36RotCount != 0 || v.key79Count != 0;
     },
     [](StageContext& c, Sums s) { runShortWindows(c.voice, c.pass, s); return s; }},
    {[](const Voice& v, const RenderPass&) { return v.key108Count != 0; },
     [](StageContext& c, Sums s) { runKey108Curve(c.voice, c.pass, s); return s; }},
    {[](const Voice& v, const RenderPass&) { return v.trebleEnvelopeRateA != 0.0f || v.trebleEnvelopeRateB != 0.0f; },
     [](StageContext& c, Sums s) { runTrebleEnvelopeTerms(c.voice, s); return s; }},
};

uint64_t pairStageGates(const Voice& voice, const RenderPass& pass) { return gatesOf<kPairStages>(voice, pass); }

} // namespace kiro::partial_sums
