// The per-key stages on a voice's two partial sums around the frame gain: group S runs
// last before the sums are multiplied by the frame gain, group F right after it.
//
// Each stage is gated by its own voice field (or the key) and changes nothing while
// off. They add time-varying amounts of single partials to the sums, scale or mix the
// two sums, or add separately rotating oscillators (the two rings).
#include <algorithm>
#include <cmath>

#include "engine/frame_stage_math.h"
#include "engine/partial_sum_terms.h"
#include "engine/voice_stages.h"

namespace kiro {

namespace {

// S1: key 103, a window that moves A and B by the key's two gains.
void runKey103Window(Voice& voice, double fs, VoiceFrame& frame) {
    double t;
    if (!stageTimeWithin(voice.key103Frame, fs, 0.3, t)) {
        return;
    }
    const double w = timeWindow(t, 0.025, 40.0, 0.3, 15.38461538);
    frame.partialSumA *= static_cast<float>((voice.key103GainInverse - 1.0) * w + 1.0);
    frame.partialSumB *= static_cast<float>((voice.key103Gain - 1.0) * w + 1.0);
}

// S2: gain curves of up to three partial pairs; key 71 bends its first pair further.
constexpr double kGroupGainPoints[5] = {0.0382, 0.1832, 0.3432, 0.6632, 1.2232};

// The group gain pairs' time at their counter c, and the time their counter stops at.
double groupGainTime(const Voice& voice, int32_t c, double fs) {
    return voice.key == 40 ? c / fs - 0.0232 : c / fs;
}
double groupGainEnd(const Voice& voice) { return voice.key == 71 ? 2.075 : 1.2232; }

int32_t groupGainPairCount(const Voice& voice) { return voice.key == 40 ? 3 : 2; }

// The weight of pair p at fraction f of segment s of the curves' points, its curve
// value scaled by `bend` (key 71's, on its first pair).
double groupGainWeight(const Voice& voice, int32_t p, int32_t s, double f, double bend = 1.0) {
    const float* row = voice.groupGainsA + 5 * p;
    return lerp<double>(row[s], row[s + 1], f) * bend - 1.0;
}

void runGroupGainPairs(Voice& voice, double fs, VoiceFrame& frame) {
    const int32_t key = voice.key;
    const double t = groupGainTime(voice, voice.key76AgeFrames, fs);
    const double end = groupGainEnd(voice);
    if (t < end) {
        voice.key76AgeFrames += 1;
    }
    double bend = 1.0;
    if (key == 71 && t > 0.675 && t < 2.075) {
        const float level = releaseFadedLevel(voice, voice.key71CurveLevel, 40.0, fs);
        const double p = (t - 0.675) * 10.0;
        const int32_t m = std::min(truncToInt(p), 13);
        bend = (lerp<double>(voice.groupGainsB[m], voice.groupGainsB[m + 1], p - m) - 1.0) * level + 1.0;
    }
    const int32_t s = segmentOf(kGroupGainPoints, 5, t);
    const double f = segmentFraction(kGroupGainPoints, s, t);
    const int32_t passes = groupGainPairCount(voice);
    for (int32_t p = 0; p < passes; ++p) {
        const double v = groupGainWeight(voice, p, s, f, p == 0 ? bend : 1.0);
        addPartialPair(voice, voice.groupGainPartials[p], static_cast<float>(v), frame.partialSumA,
                       frame.partialSumB);
    }
}

// S3: key 85, a dip and swell of a partial pair, shaped apart in A and B.
void runPairDip(Voice& voice, double fs, VoiceFrame& frame) {
    double t;
    if (!stageTimeWithin(voice.pairDipFrame, fs, 0.85, t)) {
        return;
    }
    const double a = timeWindow(t, 0.065, 18.18181818, 0.4, 7.692307692);
    const double b = timeWindow(t, 0.34, 11.11111111, 0.56, 14.28571429);
    const double d5 = timeWindow(t, 0.55, 11.11111111, 0.85, 7.692307692);
    const double u = t + voice.key85DepthB;
    const double d9 = clamp01(std::min((u - 0.55) * 5.882352941, (0.85 - u) * 7.692307692));
    const auto wa = static_cast<float>((1.24 * d5 + a - b) * voice.key85DepthA);
    const auto wb = static_cast<float>((1.45 * d9 + a - b) * voice.key85DepthA);
    for (const int32_t k : voice.key85Partials) {
        if (k < 0) {
            continue;
        }
        frame.partialSumA -= wa * voice.stateIm[k] * voice.mixA[k];
        frame.partialSumB -= wb * (voice.mixC[k] * voice.stateRe[k] + voice.mixB[k] * voice.stateIm[k]);
    }
}

// S4: key 60, an onset cut and a later swell of a partial pair on the key-60 counter.
void runKey60Pair(Voice& voice, double fs, VoiceFrame& frame) {
    const int32_t c = voice.key60AgeFrames;
    if (c >= 0.48 * fs) {
        return;
    }
    const double u = c / fs;
    const double e = clamp01((0.085 - u) * 23.25581395);
    const double d = clamp01((0.48 - u) * 7.142857143);
    const double g = clamp01((u - 0.065) * 8.333333333);
    const float level = releaseFadedLevel(voice, voice.key60Depth, 25.0, fs);
    addPartialPair(voice, voice.key60Partials, static_cast<float>((0.22 * d * g - 0.46 * e) * level),
                   frame.partialSumA, frame.partialSumB);
}

// S5: key 61, three gain curves: one on both sums, the other two on the first and
// second harmonic pairs relative to it.
void runKey61Curve(Voice& voice, double fs, VoiceFrame& frame) {
    static constexpr double kPoints[15] = {0,    0.025, 0.055, 0.085, 0.115, 0.155, 0.2, 0.26,
                                           0.34, 0.44,  0.57,  0.72,  0.92,  1.12,  1.4};
    double t;
    if (!stageTimeWithin(voice.key61CurveFrame, fs, 1.4, t)) {
        return;
    }
    int32_t s = voice.key61CurveSegment;
    while (s < 13 && t > kPoints[s + 1]) {
        s += 1;
    }
    voice.key61CurveSegment = s;
    const double u = (t - kPoints[s]) / (kPoints[s + 1] - kPoints[s]);
    const float level = releaseFadedLevel(voice, voice.key61CurveLevel, 10.0, fs);
    double g[3];
    for (int32_t i = 0; i < 3; ++i) {
        g[i] = (lerp<double>(voice.key61Gains[s][i], voice.key61Gains[s + 1][i], u) - 1.0) * level + 1.0;
    }
    frame.partialSumA *= static_cast<float>(g[2]);
    frame.partialSumB *= static_cast<float>(g[2]);
    addPartialPair(voice, voice.key61Partials[0], static_cast<float>((g[0] - g[2]) * frame.key61FundamentalCurve),
                   frame.partialSumA, frame.partialSumB);
    addPartialPair(voice, voice.key61Partials[1], static_cast<float>(g[1] - g[2]), frame.partialSumA,
                   frame.partialSumB);
}

// S6: key 62, a short onset twist: the first harmonic pair is raised and turned in
// phase in B, the second raised.
void runKey62Twist(Voice& voice, double fs, VoiceFrame& frame) {
    double t;
    if (!stageTimeWithin(voice.key62TwistFrame, fs, 0.056, t)) {
        return;
    }
    const double u = std::min({1.0, 166.6666667 * t, (0.056 - t) * 62.5});
    const auto p = static_cast<float>(u * voice.key62Depths[0]);
    const auto q = static_cast<float>(u * voice.key62Weight * (voice.key62Depths[0] + 1.0));
    for (const int32_t k : voice.key62Partials[0]) {
        if (k < 0) {
            continue;
        }
        const float re = voice.stateRe[k];
        const float im = voice.stateIm[k];
        const float ma = voice.mixA[k];
        const float mb = voice.mixB[k];
        const float mc = voice.mixC[k];
        frame.partialSumA += im * ma * (p - 0.22f * q);
        frame.partialSumB += (mc * re + mb * im) * p +
                             q * (re * (0.98f * mc + 0.63f * mb - mc) + im * (0.98f * mb - 0.63f * mc - mb));
    }
    addPartialPair(voice, voice.key62Partials[1], static_cast<float>(u * voice.key62Depths[1]),
                   frame.partialSumA, frame.partialSumB);
}

// S7: key 84, a 26-point gain curve of a partial pair from 0.4 s on.
void runKey84Curve(Voice& voice, double fs, VoiceFrame& frame) {
    const double t = voice.key84CurveFrame / fs;
    if (voice.keyHeld != 0 && t < 1.65) {
        voice.key84CurveFrame += 1;
    }
    const double pos = std::clamp((t - 0.4) * 20.0, 0.0, 25.0);
    const int32_t i = std::min(truncToInt(pos), 24);
    const float level = releaseFadedLevel(voice, voice.key84CurveLevel, 3.333333333, fs);
    const double v = lerp<double>(voice.key84Gains[i], voice.key84Gains[i + 1], pos - i);
    addPartialPair(voice, voice.key84Partials, static_cast<float>((v - 1.0) * level), frame.partialSumA,
                   frame.partialSumB);
}

// S8: key 70, listed partials cut in after 55 ms for the first 0.18 s.
void runOnsetCut(Voice& voice, double fs, VoiceFrame& frame) {
    double t;
    if (!stageTimeWithin(voice.onsetCutFrame, fs, 0.18, t)) {
        return;
    }
    const auto w = static_cast<float>(-clamp01((t - 0.055) * 8.333333333) * voice.key70BandDepth);
    const int32_t count = listCount(voice.key70BandCount, voice.key70BandPartials);
    for (int32_t j = 0; j < count; ++j) {
        addPartial(voice, voice.key70BandPartials[j], w, frame.partialSumA, frame.partialSumB);
    }
}

// The rotation-list partials (keys 104, 105, 108).
int32_t rotationListCount(const Voice& voice) {
    return listCount(voice.rotationListCount, voice.rotationListPartials);
}

// F1: key 104, the rotation list cut at the onset, the two-step list on a short curve,
// and both sums on two fixed curves.
void runKey104(Voice& voice, double fs, VoiceFrame& frame) {
    double t;
    if (!stageTimeWithin(voice.keyStageFrame, fs, 0.16, t)) {
        return;
    }
    const double gain = frame.frameGain;
    const auto cut = static_cast<float>(-clamp01((0.065 - t) * 22.22222222) * gain * 0.58);
    for (int32_t j = 0; j < rotationListCount(voice); ++j) {
        addPartial(voice, voice.rotationListPartials[j], cut, frame.partialSumA, frame.partialSumB);
    }
    // The curve has one gain per point except the last, where it is back at 1 as the
    // stage ends (no contribution left when it stops).
    static constexpr double kPoints[4] = {0.0136, 0.0416, 0.1016, 0.16};
    const float gains[4] = {voice.key104Gains[0], voice.key104Gains[1], voice.key104Gains[2], 1.0f};
    const auto w = static_cast<float>((curveAt(kPoints, gains, 4, t) - 1.0) * gain);
    const int32_t count = listCount(voice.twoStepDecayCount, voice.twoStepDecayPartials);
    for (int32_t j = 0; j < count; ++j) {
        addPartial(voice, voice.twoStepDecayPartials[j], w, frame.partialSumA, frame.partialSumB);
    }
    if (voice.key104Level > 0.0f) {
        static constexpr double kPoints9[9] = {0, 0.004, 0.009, 0.022, 0.036, 0.05, 0.085, 0.105, 0.16};
        static constexpr double kGainsA[9] = {1.44, 1.44, 1, 1.5, 1.63, 1, 0.94, 1, 1};
        static constexpr double kGainsB[9] = {0.94, 0.94, 1, 0.9, 1.24, 0.72, 0.77, 1, 1};
        int32_t s = 0;
        while (s < 7 && kPoints9[s + 1] < t) {
            s += 1;
        }
        const double f = (t - kPoints9[s]) / (kPoints9[s + 1] - kPoints9[s]);
        const double level = voice.key104Level;
        frame.partialSumA *= static_cast<float>((lerp(kGainsA[s], kGainsA[s + 1], f) - 1.0) * level + 1.0);
        frame.partialSumB *= static_cast<float>((lerp(kGainsB[s], kGainsB[s + 1], f) - 1.0) * level + 1.0);
    }
}

// F2: key 105, the rotation-list partials scaled in A and turned in phase in B.
void runKey105Rotation(Voice& voice, double fs, VoiceFrame& frame) {
    double t;
    if (!stageTimeWithin(voice.keyStageFrame, fs, 0.32, t)) {
        return;
    }
    static constexpr double kPoints[7] = {0.0125, 0.0375, 0.0625, 0.1125, 0.1625, 0.2375, 0.32};
    static constexpr double kRows[5][7] = {
        {1.287, 3.311, 1.819, 1.75, 0.996, 1.252, 1},
        {-0.234, -0.357, -0.642, -0.0256, -1.643, -0.775, 0},
        {0.643, 0.766, 0.934, -0.225, -0.766, -0.974, 0},
        {0.777, 0.302, 0.55, 0.86, 1.004, 0.799, 1},
        {1, 1, 1, 2.063, 0.711, 0.87, 1},
    };
    const int32_t s = segmentOf(kPoints, 7, t);
    const double f = segmentFraction(kPoints, s, t);
    double r[5];
    for (int32_t j = 0; j < 5; ++j) {
        r[j] = lerp(kRows[j][s], kRows[j][s + 1], f);
    }
    const double q = r[4];
    const double p = r[0] * q;
    const double gain = frame.frameGain;
    const auto wa = static_cast<float>((r[3] * q - 1.0) * gain);
    const auto wc = static_cast<float>(((r[1] + 1.0) * p - 1.0) * gain);
    const auto ws = static_cast<float>(r[2] * p * gain);
    for (int32_t j = 0; j < rotationListCount(voice); ++j) {
        const int32_t k = voice.rotationListPartials[j];
        if (k < 0) {
            continue;
        }
        const float re = voice.stateRe[k];
        const float im = voice.stateIm[k];
        frame.partialSumA += wa * im * voice.mixA[k];
        frame.partialSumB += wc * (voice.mixC[k] * re + voice.mixB[k] * im) + ws * (voice.mixB[k] * re - voice.mixC[k] * im);
    }
}

// F3: key 108, the rotation-list partials on one curve in A and another in B.
void runKey108(Voice& voice, double fs, VoiceFrame& frame) {
    double t;
    if (!stageTimeWithin(voice.keyStageFrame, fs, 0.36, t)) {
        return;
    }
    static constexpr double kPoints[7] = {0.0125, 0.0375, 0.0625, 0.1125, 0.1625, 0.2375, 0.36};
    static constexpr double kGainsA[7] = {1.19, 0.632, 0.742, 1.009, 1.655, 3.12, 1};
    static constexpr double kGainsB[7] = {0.838, 1.582, 1.348, 0.991, 0.604, 0.321, 1};
    const int32_t s = segmentOf(kPoints, 7, t);
    const double f = segmentFraction(kPoints, s, t);
    const double gain = frame.frameGain;
    const auto wa = static_cast<float>((lerp(kGainsA[s], kGainsA[s + 1], f) - 1.0) * gain);
    const auto wb = static_cast<float>((lerp(kGainsB[s], kGainsB[s + 1], f) - 1.0) * gain);
    for (int32_t j = 0; j < rotationListCount(voice); ++j) {
        const int32_t k = voice.rotationListPartials[j];
        if (k < 0) {
            continue;
        }
        frame.partialSumA += wa * voice.stateIm[k] * voice.mixA[k];
        frame.partialSumB += wb * (voice.mixC[k] * voice.stateRe[k] + voice.mixB[k] * voice.stateIm[k]);
    }
}

// The fixed timing of a ring oscillator: its duration and four mix points.
struct RingTiming {
    double duration;
    double points[4];
};

// F6, F7: a decaying double-precision oscillator added to the sums, rising as its
// envelope falls, with gains interpolated over four points.
void runRing(int32_t& frames, double* state, const double* rotation, double& envelope, double envelopeCoef,
             const double (*mix)[3], const RingTiming& timing, double fs, VoiceFrame& frame) {
    const int32_t n = frames;
    const double t = (truncToInt(timing.duration * fs) - n) / fs;
    const double* points = timing.points;
    const int32_t s = t < points[1] ? 0 : (t < points[2] ? 1 : 2);
    const double f = clamp01((t - points[s]) / (points[s + 1] - points[s]));
    const double gA = lerp(mix[s][0], mix[s + 1][0], f);
    const double gB2 = lerp(mix[s][1], mix[s + 1][1], f);
    const double gB1 = lerp(mix[s][2], mix[s + 1][2], f);
    const double re = state[0];
    const double im = state[1];
    const double rise = 1.0 - envelope;
    frame.partialSumA += static_cast<float>(gA * im * rise);
    frame.partialSumB += static_cast<float>((gB1 * re + gB2 * im) * rise);
    state[1] = rotation[1] * re + rotation[0] * im;
    state[0] = rotation[0] * re - rotation[1] * im;
    envelope *= envelopeCoef;
    frames = n - 1;
}

// F9: key 77, a harmonic pair on a curve, then both sums on a gain curve with a window
// of mid and side mixing.
void runKey77(Voice& voice, double fs, VoiceFrame& frame) {
    double t;
    if (!stageTimeWithin(voice.keyStageFrame, fs, 1.54, t)) {
        return;
    }
    if (voice.key77PartialFirst >= 0 && t > 0.1 && t < 1.05) {
        static constexpr double kPoints[7] = {0.1, 0.196, 0.296, 0.446, 0.546, 0.846, 1.05};
        const auto k = static_cast<int32_t>(firstAbove(kPoints, 7, t));
        const double v = lerp<double>(voice.key77SetGains[k - 1], voice.key77SetGains[k],
                                      (t - kPoints[k - 1]) / (kPoints[k] - kPoints[k - 1]));
        addPartial(voice, voice.key77PartialFirst, static_cast<float>(v), frame.partialSumA, frame.partialSumB);
        addPartial(voice, voice.key77PartialSecond, static_cast<float>(v), frame.partialSumA, frame.partialSumB);
    }
    // The last segment returns to unity gain at the stage's end, so the sums do not step
    // when it stops.
    static constexpr double kGainPoints[7] = {0.09, 0.24, 0.39, 0.54, 0.79, 1.04, 1.54};
    static constexpr double kGains[7] = {1, 0.86, 0.78, 0.62, 0.52, 0.54, 1};
    const int32_t g = segmentOf(kGainPoints, 7, t);
    const double f = std::max((t - kGainPoints[g]) / (kGainPoints[g + 1] - kGainPoints[g]), 0.0);
    const auto scale = static_cast<float>(lerp(kGains[g], kGains[g + 1], f));
    const double b = timeWindow(t, 0.08, 4.347826087, 0.86, 4.347826087);
    const auto midWeight = static_cast<float>(b * voice.key77LevelB);
    const auto sideWeight = static_cast<float>(b * voice.key77LevelA);
    const float a = frame.partialSumA;
    const float bSum = frame.partialSumB;
    const float mid = (a + bSum) * 0.5f;
    const float side = (a - bSum) * 0.5f;
    frame.partialSumA = scale * (a + mid * midWeight - side * sideWeight);
    frame.partialSumB = scale * (bSum + mid * midWeight + side * sideWeight);
}

// The pre-gain stages beside the group gain pairs.
bool usesPreGainStagesBesideGroupGains(const Voice& voice, double fs) {
    return (voice.key == 103 && voice.key103Frame < 0.3 * fs) ||
           (voice.key85Partials[0] >= 0 && voice.pairDipFrame < 0.85 * fs) ||
           (voice.key60Partials[0] >= 0 && voice.key60AgeFrames < 0.48 * fs) ||
           (voice.key61Partials[0][0] >= 0 && voice.key61CurveFrame < 1.4 * fs) ||
           (voice.key62Partials[0][0] >= 0 && voice.key62TwistFrame < 0.056 * fs) || voice.key84Partials[0] >= 0 ||
           (voice.key70BandCount != 0 && voice.onsetCutFrame < 0.18 * fs);
}

} // namespace

bool usesPreGainSumStages(const Voice& voice, double fs) {
    return voice.groupGainPartials[0][0] >= 0 || usesPreGainStagesBesideGroupGains(voice, fs);
}

namespace {

// Key 71's bend moves the weights of its first pair until its counter stops: only then
// does it fold. t0 and t1: the group gains' times at the pass's first and last frames.
bool groupGainsFoldThrough(const Voice& voice, const RenderPass& pass, double& t0, double& t1) {
    const double fs = pass.sampleRate;
    if (voice.groupGainPartials[0][0] < 0 || usesPreGainStagesBesideGroupGains(voice, fs)) {
        return false;
    }
    const int32_t start = voice.key76AgeFrames;
    const double end = groupGainEnd(voice);
    t0 = groupGainTime(voice, start, fs);
    t1 = t0;
    if ((t0 < end && voice.key == 71) ||
        !partial_sums::curveStraightThroughPass(t0, groupGainTime(voice, start + pass.frames - 1, fs),
                                                kGroupGainPoints, 5, end, t1)) {
        return false;
    }
    const int32_t pairs = groupGainPairCount(voice);
    for (int32_t p = 0; p < pairs; ++p) {
        for (const int32_t k : voice.groupGainPartials[p]) {
            if (k >= voice.paddedPartialCount) {
                return false;
            }
        }
    }
    return true;
}

} // namespace

bool preGainSumStagesFold(const Voice& voice, const RenderPass& pass) {
    double t0 = 0.0;
    double t1 = 0.0;
    return groupGainsFoldThrough(voice, pass, t0, t1);
}

bool foldSteadyPreGainSumStages(Voice& voice, const RenderPass& pass, float* weights, float* slopes, bool& moving) {
    double t0 = 0.0;
    double t1 = 0.0;
    if (!groupGainsFoldThrough(voice, pass, t0, t1)) {
        return false;
    }
    const int32_t frames = pass.frames;
    const int32_t start = voice.key76AgeFrames;
    const bool runs = t0 < groupGainEnd(voice);
    const int32_t pairs = groupGainPairCount(voice);
    const double steps = std::max(frames - 1, 1);
    const int32_t s0 = segmentOf(kGroupGainPoints, 5, t0);
    const int32_t s1 = segmentOf(kGroupGainPoints, 5, t1);
    const double f0 = segmentFraction(kGroupGainPoints, s0, t0);
    const double f1 = segmentFraction(kGroupGainPoints, s1, t1);
    for (int32_t p = 0; p < pairs; ++p) {
        const auto first = static_cast<float>(groupGainWeight(voice, p, s0, f0));
        const auto last = static_cast<float>(groupGainWeight(voice, p, s1, f1));
        for (const int32_t k : voice.groupGainPartials[p]) {
            if (k >= 0) {
                weights[k] += first;
                slopes[k] += static_cast<float>((last - first) / steps);
                moving = moving || last != first;
            }
        }
    }
    if (runs) {
        voice.key76AgeFrames = start + frames;
    }
    return true;
}

bool usesPostGainSumStages(const Voice& voice, double fs) {
    const int32_t key = voice.key;
    const int32_t c = voice.keyStageFrame;
    return (key == 104 && c < 0.16 * fs) || (key == 105 && c < 0.32 * fs) || (key == 108 && c < 0.36 * fs) ||
           (key == 77 && c < 1.54 * fs) || (key == 61 && voice.keyHeld != 0) || voice.onsetTiltFrames > 0 ||
           voice.key24BumpFrames > 0 || voice.ring10230Frames > 0 || voice.ring5649Frames > 0 ||
           voice.listedKeyFrames > 0 || voice.damperRateA > 0.0f;
}

bool postGainSumStagesOnlyScale(const Voice& voice) {
    const int32_t key = voice.key;
    return key != 104 && key != 105 && key != 108 && key != 77 && voice.ring10230Frames <= 0 &&
           voice.ring5649Frames <= 0;
}

void runPreGainSumStages(PianoEngine&, Voice& voice, const RenderPass& pass, VoiceFrame& frame) {
    const double fs = pass.sampleRate;
    if (voice.key == 103) runKey103Window(voice, fs, frame);
    if (voice.groupGainPartials[0][0] >= 0) runGroupGainPairs(voice, fs, frame);
    if (voice.key85Partials[0] >= 0) runPairDip(voice, fs, frame);
    if (voice.key60Partials[0] >= 0) runKey60Pair(voice, fs, frame);
    if (voice.key61Partials[0][0] >= 0) runKey61Curve(voice, fs, frame);
    if (voice.key62Partials[0][0] >= 0) runKey62Twist(voice, fs, frame);
    if (voice.key84Partials[0] >= 0) runKey84Curve(voice, fs, frame);
    if (voice.key70BandCount != 0) runOnsetCut(voice, fs, frame);
}

void runPostGainSumStages(PianoEngine&, Voice& voice, const RenderPass& pass, VoiceFrame& frame) {
    const double fs = pass.sampleRate;
    const int32_t key = voice.key;
    if (key == 104) runKey104(voice, fs, frame);
    if (key == 105) runKey105Rotation(voice, fs, frame);
    if (key == 108) runKey108(voice, fs, frame);
    // F4: onset tilt, a straight ramp of both sums to 1 over its countdown.
    if (const int32_t n = voice.onsetTiltFrames; n > 0) {
        voice.onsetTiltFrames = n - 1;
        const float g = 1.0f - static_cast<float>(n) * voice.onsetTiltStep;
        frame.partialSumA *= g;
        frame.partialSumB *= g;
    }
    // F5: key 24, a bump of both sums in the last 0.1 s of its countdown.
    if (const int32_t n = voice.key24BumpFrames; n > 0) {
        voice.key24BumpFrames = n - 1;
        const double x = n / fs - 0.05;
        if (std::fabs(20.0 * x) < 1.0) {
            const double y = 1.0 - 400.0 * x * x;
            const auto g = static_cast<float>(y * y * voice.key24BumpDepth + 1.0);
            frame.partialSumA *= g;
            frame.partialSumB *= g;
        }
    }
    if (voice.ring10230Frames > 0) {
        static constexpr RingTiming kTiming{0.75, {0.05, 0.08, 0.12, 0.16}};
        runRing(voice.ring10230Frames, voice.ring10230State, voice.ring10230Rot, voice.ring10230Envelope,
                voice.ring10230EnvelopeCoef, voice.ring10230Mix, kTiming, fs, frame);
    }
    if (voice.ring5649Frames > 0) {
        static constexpr RingTiming kTiming{0.8, {0.03, 0.06, 0.14, 0.27}};
        runRing(voice.ring5649Frames, voice.ring5649State, voice.ring5649Rot, voice.ring5649Envelope,
                voice.ring5649EnvelopeCoef, voice.ring5649Mix, kTiming, fs, frame);
    }
    // F8: listed keys, an onset gain that fades out over its countdown's last 4 ms.
    if (const int32_t n = voice.listedKeyFrames; n > 0) {
        voice.listedKeyFrames = n - 1;
        const auto g = static_cast<float>(std::min(250.0 * n / fs, 1.0) * voice.listedKeyGain + 1.0);
        frame.partialSumA *= g;
        frame.partialSumB *= g;
    }
    if (key == 77) runKey77(voice, fs, frame);
    // F10: the key-61 held age, read by the damping update.
    if (key == 61 && voice.keyHeld != 0) {
        voice.key61AgeFrames += 1;
    }
    // F11: a late swell of both sums on the fundamental curve's counter.
    if (voice.damperRateA > 0.0f) {
        const double t = voice.decayAgeFrames / fs;
        const auto g = static_cast<float>(clamp01((t - 1.6) * 1.538461538) * voice.key61DamperDepth +
                                          voice.damperRateA * 0.26 * clamp01((t - 0.82) * 1.282051282) + 1.0);
        frame.partialSumA *= g;
        frame.partialSumB *= g;
    }
}

} // namespace kiro
