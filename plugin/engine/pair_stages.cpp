// The stages that turn a voice's two channels into its output pair: the crossfeed term
// and the gain product of the pair, then per-key gain, dB and mid/side stages on the
// pair before and after the voice gain.
//
// Each stage is gated by its own voice field and changes nothing while off.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <tuple>

#include <emmintrin.h>

#include "engine/frame_stage_math.h"
#include "engine/repeated_exp2.h"
#include "engine/voice_stages.h"

namespace kiro {

namespace {

// P1: key 69, a 6-point release gain curve blended between two velocity rows, smoothed.
void runKey69ReleaseCurve(Voice& voice, float smoothing, double fs, double& g) {
    static constexpr double kPoints[6] = {0, 0.1, 0.24, 0.44, 0.69, 0.99};
    const double t = voice.key69ReleaseFrames / fs;
    if (t < 1.0) {
        voice.key69ReleaseFrames += 1;
    }
    int32_t s = 0;
    while (t > kPoints[s + 1] && s < 4) {
        s += 1;
    }
    const auto value = [&](int32_t j) {
        return j == 0 ? 1.0f
                      : lerp(voice.key69ReleaseGainsA[j - 1], voice.key69ReleaseGainsB[j - 1], voice.key69ReleaseFraction);
    };
    const auto v = static_cast<float>(lerp<double>(value(s), value(s + 1), segmentFraction(kPoints, s, t)));
    voice.key69ReleaseSmoothed += (v - voice.key69ReleaseSmoothed) * smoothing;
    g *= voice.key69ReleaseSmoothed;
}

// A float that steps by `step` frame after frame: x, x + step, (x + step) + step, ...,
// each sum rounded to float. Where x is positive and normal and the sums stay inside its
// binade [2^e, 2^(e+1)) (by a unit to spare, so that no rounding of the test matters),
// the floats there are the multiples of its unit u = 2^(e-23), so every sum rounds step
// to the same multiple r of u (unless step lies exactly halfway between two) and frame
// k's value is x + k r exactly, in double as in float: those frames run side by side
// instead of waiting on each other's sums. StraightRun gives r and how many frames from
// this one on that holds (0: the next frame takes its sum one by one), and whether k r
// is exact in float too (k r below 2^24 units, the unit well above the denormals), so
// that the frames may form x + k r four to a vector.
struct StraightRun {
    double step;
    int32_t frames;
    bool inFloat;
};

inline StraightRun straightRun(float x, float step, int32_t count) {
    if (!(x >= std::numeric_limits<float>::min() && x <= std::numeric_limits<float>::max())) {
        return {0.0, 0, false};
    }
    const double low = std::bit_cast<float>(std::bit_cast<uint32_t>(x) & 0x7F800000u);
    const double high = 2.0 * low;
    const double unit = low * 0x1p-23;
    // 2^23 / low, a power of two formed from low's exponent: step in units, exactly.
    const auto biased = static_cast<int64_t>(std::bit_cast<uint32_t>(x) >> 23);
    const double units = step * std::bit_cast<double>(static_cast<uint64_t>(1023 + 23 + 127 - biased) << 52);
    const double whole = std::floor(units);
    if (units - whole == 0.5) {
        return {0.0, 0, false};
    }
    const double multiple = units - whole < 0.5 ? whole : whole + 1.0;
    const double r = multiple * unit;
    const bool inFloat = low >= 0x1p-100 && std::fabs(multiple) * count < 0x1p24;  // |k r| below 2^24 units
    const auto inside = [=](int32_t k) {
        const double sum = x + k * r + step;
        return sum >= low + unit && sum <= high - unit;
    };
    if (count <= 0 || !inside(0)) {
        return {r, 0, false};
    }
    if (r == 0.0) {
        return {r, count, true};
    }
    // The sums move along a line: the last frame inside from its bound, then checked.
    const double bound = ((r > 0.0 ? high - unit : low + unit) - step - x) / r;
    int32_t frames = static_cast<int32_t>(std::clamp(std::floor(bound) + 1.0, 1.0, static_cast<double>(count)));
    while (frames > 1 && !inside(frames - 1)) {
        --frames;
    }
    while (frames < count && inside(frames)) {
        ++frames;
    }
    return {r, frames, inFloat};
}

// `count` frames of a float stepping by `step` from `value`: each frame's value to
// take(k, value), as value += step frame by frame gives it, `value` left after them.
template <typename Take>
inline void stepStraight(float& value, float step, int32_t count, const Take& take) {
    float x = value;
    for (int32_t k = 0; k < count;) {
        const StraightRun run = straightRun(x, step, count - k);
        if (run.frames == 0) {
            take(k, x);
            x += step;
            ++k;
            continue;
        }
        const int32_t first = k;
        if (run.inFloat) {
            const float start = x;
            const auto r = static_cast<float>(run.step);
            for (int32_t j = 0; j < run.frames; ++j) {
                take(first + j, start + static_cast<float>(j) * r);
            }
            x = start + static_cast<float>(run.frames) * r;
        } else {
            const double start = x;
            for (int32_t j = 0; j < run.frames; ++j) {
                take(first + j, static_cast<float>(start + j * run.step));
            }
            x = static_cast<float>(start + run.frames * run.step);
        }
        k += run.frames;
    }
    value = x;
}

// P3: the five-segment gain envelope, its depth fading after release below key 93.
void runGainEnvelope5(Voice& voice, double fs, double& g) {
    GainEnvelope5& envelope = voice.gainEnvelope5;
    float w = voice.envelopeDepth;
    if (voice.keyHeld == 0 && voice.key < 93) {
        w = static_cast<float>(std::max(w - 13.33333333 / fs, 0.0));
        voice.envelopeDepth = w;
    }
    const int32_t e = envelope.segment;
    const float gain = envelope.gain;
    envelope.gain = gain + envelope.slopes[e];
    const int32_t c = envelope.frame + 1;
    envelope.frame = c;
    g *= (gain - 1.0f) * w + 1.0f;
    if (c >= envelope.breakFrames[e]) {
        envelope.segment = e + 1;
        if (e == 4) {
            envelope.frame = -1;
        }
    }
}

// P6: the eight-break gain envelope: straight segments from its start position to its
// end position, holding its gain afterwards.
void runGainEnvelope8(Voice& voice, double& g) {
    GainEnvelope8& envelope = voice.gainEnvelope8;
    g *= envelope.gain;
    const int32_t c = envelope.frame;
    if (c < envelope.breakFrames[7]) {
        int32_t e = envelope.segment;
        if (e < 6 && c >= envelope.breakFrames[e + 1]) {
            e += 1;
            envelope.segment = e;
        }
        if (c >= envelope.breakFrames[0]) {
            envelope.gain += envelope.slopes[e];
        }
        envelope.frame = c + 1;
    }
}

// A stretch of frames [first, end) of the five-segment envelope within one segment: its
// gain moves by `slope` a frame, its depth falls while kFading; apply(i, factor) takes
// frame i's factor.
template <bool kFading, typename Apply>
inline void runGainEnvelope5Segment(int32_t first, int32_t end, float& gain, float slope, float& w, double fs,
                                    const Apply& apply) {
    float g = gain;
    float depth = w;
    if constexpr (kFading) {
        for (int32_t i = first; i < end; ++i) {
            depth = static_cast<float>(std::max(depth - 13.33333333 / fs, 0.0));
            const float current = g;
            g = current + slope;
            apply(i, (current - 1.0f) * depth + 1.0f);
        }
    } else {
        stepStraight(g, slope, end - first,
                     [&](int32_t k, float current) { apply(first + k, (current - 1.0f) * depth + 1.0f); });
    }
    gain = g;
    w = depth;
}

// The two envelopes through a run of frames while they run, their state in registers:
// each frame's gain as the one-frame forms above give it. The five-segment one hands
// each frame's factor to apply(i, factor) and returns the frames it ran.
template <typename Apply>
inline int32_t runGainEnvelope5Frames(Voice& voice, double fs, int32_t count, const Apply& apply) {
    GainEnvelope5& envelope = voice.gainEnvelope5;
    const bool fading = voice.keyHeld == 0 && voice.key < 93;
    float w = voice.envelopeDepth;
    float gain = envelope.gain;
    int32_t c = envelope.frame;
    int32_t e = envelope.segment;
    // Segment by segment: the frames up to the one after which the counter reaches the
    // segment's break (at least one).
    int32_t i = 0;
    while (i < count && c >= 0) {
        const int32_t run = std::min(std::max(envelope.breakFrames[e] - c, int32_t{1}), count - i);
        if (fading) {
            runGainEnvelope5Segment<true>(i, i + run, gain, envelope.slopes[e], w, fs, apply);
        } else {
            runGainEnvelope5Segment<false>(i, i + run, gain, envelope.slopes[e], w, fs, apply);
        }
        i += run;
        c += run;
        if (c >= envelope.breakFrames[e]) {
            if (e == 4) {
                c = -1;
            }
            e += 1;
        }
    }
    voice.envelopeDepth = w;
    envelope.gain = gain;
    envelope.frame = c;
    envelope.segment = e;
    return i;
}

// The eight-segment envelope through a run of frames, as runGainEnvelope8 steps it frame
// by frame, but in runs of frames that cross no break: each such run either steps the
// gain by its segment's slope in every frame or (before the first break) holds it. A
// frame at a break takes the one-frame step; past the last break the gain holds.
void runGainEnvelope8Frames(Voice& voice, double* gains, int32_t count) {
    GainEnvelope8& envelope = voice.gainEnvelope8;
    const int32_t* breaks = envelope.breakFrames;
    float gain = envelope.gain;
    int32_t c = envelope.frame;
    int32_t e = envelope.segment;
    int32_t i = 0;
    while (i < count && c < breaks[7]) {
        // The frames from this one on in which the segment holds, the counter stays below
        // the last break and the gain steps throughout or holds throughout.
        int32_t run = breaks[7] - c;
        if (e < 6) {
            run = std::min(run, breaks[e + 1] - c);
        }
        const bool steps = c >= breaks[0];
        if (!steps) {
            run = std::min(run, breaks[0] - c);
        }
        if (run <= 0) {
            envelope.gain = gain;
            envelope.frame = c;
            double g = gains[i];
            runGainEnvelope8(voice, g);
            gains[i] = g;
            ++i;
            gain = envelope.gain;
            c = envelope.frame;
            e = envelope.segment;
            continue;
        }
        const int32_t end = i + std::min(run, count - i);
        c += end - i;
        if (steps) {
            const int32_t first = i;
            stepStraight(gain, envelope.slopes[e], end - first,
                         [&](int32_t k, float current) { gains[first + k] *= current; });
            i = end;
        } else {
            for (; i < end; ++i) {
                gains[i] *= gain;
            }
        }
    }
    for (; i < count; ++i) {
        gains[i] *= gain;
    }
    envelope.gain = gain;
    envelope.frame = c;
    envelope.segment = e;
}

// P7: a 40-point curve 0.1 s apart, its deviation from 1 faded in from 35 ms.
double longCurveFactor(const Voice& voice, double t) {
    const double offset = voice.key == 36 ? 0.1 : 0.12;
    const double pos = std::clamp((t - offset) * 10.0, 0.0, 39.0);
    const int32_t m = std::min(truncToInt(pos), 38);
    const double a = clamp01((t - 0.035) * 11.76470588);
    return a * (lerp<double>(voice.longCurve[m], voice.longCurve[m + 1], pos - m) - 1.0) + 1.0;
}

void runLongCurve(Voice& voice, double fs, double& g) {
    const double t = voice.longCurveCounter / fs;
    g *= longCurveFactor(voice, t);
    if (!(t >= 4.02)) {
        voice.longCurveCounter += 1;
    }
}

// P8: key 53, a short decay of the pair from 20 ms to 35 ms.
void runKey53Decay(Voice& voice, double fs, double& g) {
    const int32_t c = voice.key53Frame;
    g *= voice.key53StartGain;
    if (c >= truncToInt(0.02 * fs)) {
        voice.key53StartGain *= voice.key53GainStep;
    }
    voice.key53Frame = c + 1 >= truncToInt(0.035 * fs) ? -1 : c + 1;
}

// P9: a 12-point gain curve on a stored segment.
void runGainCurve12(Voice& voice, double fs, double& g) {
    static constexpr double kPoints[12] = {0.01, 0.05, 0.15, 0.3, 0.5, 0.7, 0.85, 1.1, 1.4, 1.8, 2.3, 2.8};
    const double t = voice.gainCurve12Counter / fs;
    int32_t s = voice.gainCurve12Segment;
    if (s < 10 && t >= kPoints[s + 1]) {
        s += 1;
        voice.gainCurve12Segment = s;
    }
    g *= lerp<double>(voice.gainCurve12[s], voice.gainCurve12[s + 1], segmentFraction(kPoints, s, t));
    if (voice.keyHeld != 0 && t < 2.8) {
        voice.gainCurve12Counter += 1;
    }
}

// The output pair a stage on the pair works on.
struct OutputPair {
    float left;
    float right;
};

void scalePair(OutputPair& frame, float g) {
    frame.left *= g;
    frame.right *= g;
}

// Moves the pair apart by (v - 1) times half their difference; their sum is unchanged.
void widenPair(OutputPair& frame, float v) {
    const float d = (v - 1.0f) * 0.5f * (frame.left - frame.right);
    frame.left += d;
    frame.right -= d;
}

// Q1: key 55, an onset dip of the pair's high part with a level lift, over 105 ms.
void runOnsetDip(Voice& voice, double fs, OutputPair& frame) {
    const int32_t c = voice.key55Frame;
    const double t = c / fs;
    const auto w = static_cast<float>(clamp01((0.105 - t) * 20.0));
    const float k = 1.0f - voice.key55FilterCoef;
    voice.onsetDipLowL += (frame.left - voice.onsetDipLowL) * k;
    voice.onsetDipLowR += (frame.right - voice.onsetDipLowR) * k;
    const float cut = w * voice.key55Cut;
    const float boost = w * voice.key55Boost + 1.0f;
    frame.left = (frame.left - (frame.left - voice.onsetDipLowL) * cut) * boost;
    frame.right = (frame.right - (frame.right - voice.onsetDipLowR) * cut) * boost;
    voice.key55Frame = c + 1 >= 0.105 * fs ? -1 : c + 1;
}

// Q2: key 26, a 3 dB dip gone by 11 ms and a pulse between 9 and 20 ms.
void runOnsetPulse(Voice& voice, double fs, RepeatedExp2& exp2, OutputPair& frame) {
    const int32_t c = voice.onsetPulseCounter;
    const double t = c / fs;
    const double a = clamp01((t - 0.009) * 500.0);
    const double b = clamp01((0.02 - t) * 500.0);
    const double q = clamp01((0.011 - t) * 250.0);
    scalePair(frame, static_cast<float>(exp2((a * voice.onsetPulseDb * b - q * 3.0) * voice.onsetPulseWeight * kDbExponentA)));
    voice.onsetPulseCounter = c + 1 >= 0.02 * fs ? -1 : c + 1;
}

// Q3: a dB ramp: for key 36 an onset offset gone at 50 ms, for other keys a level that
// moves by its depth between 0.2 s and 0.8 s.
void runOnsetShape(Voice& voice, double fs, RepeatedExp2& exp2, OutputPair& frame) {
    const int32_t c = voice.onsetShapeCounter;
    const double t = c / fs;
    const bool key36 = voice.key == 36;
    const double r = key36 ? clamp01((0.05 - t) * 33.333333333333336) : clamp01((t - 0.2) * 1.666666667);
    const double g = exp2((voice.onsetShapeDepthDb * r + voice.onsetShapeOffsetDb) * kDbExponentA);
    if (c < 0.8 * fs) {
        voice.onsetShapeCounter = c + 1;
    }
    scalePair(frame, static_cast<float>(g));
    if (key36 && t >= 0.05) {
        voice.onsetShapeCounter = -1;
    }
}

// The times of a counter's next frames, (counter + i) / fs as each frame finds it, in a
// loop of their own (the divisions run side by side). The stages of a run of frames whose
// counters started together (as at the note-on) stand at the same count: the last
// counter's times serve the next stage that asks from the same count.
class CounterTimes {
public:
    const double* from(int32_t counter, double fs, int32_t count) {
        if (counter != counter_ || count > count_ || fs != fs_) {
            for (int32_t i = 0; i < count; ++i) {
                times_[i] = (counter + i) / fs;
            }
            counter_ = counter;
            count_ = count;
            fs_ = fs;
        }
        return times_;
    }

private:
    int32_t counter_ = 0;
    int32_t count_ = 0;  // none yet
    double fs_ = 0.0;
    double times_[kMaxChunkFrames];
};

// The end of the frames from `first` on whose times lie below `bound`: the first frame in
// [first, count) at or past it (the times rise frame by frame, so a bisection finds it).
int32_t framesBelow(const double* times, int32_t first, int32_t count, double bound) {
    return static_cast<int32_t>(
        std::partition_point(times + first, times + count, [bound](double t) { return t < bound; }) - times);
}

// A straight piece of a curve through frames [first, end) of a run: each frame's value
// lerp(from, to, segmentFraction) at its time, between the points p0 and p1, as the
// one-frame forms form it, two frames to a vector, into values as floats.
void curvePieceFrames(double from, double to, double p0, double p1, const double* times, float* values,
                      int32_t first, int32_t end) {
    const __m128d a = _mm_set1_pd(from);
    const __m128d step = _mm_set1_pd(to - from);
    const __m128d start = _mm_set1_pd(p0);
    const __m128d span = _mm_set1_pd(p1 - p0);
    int32_t i = first;
    for (; i + 2 <= end; i += 2) {
        const __m128d f = clamp01Pd(_mm_div_pd(_mm_sub_pd(_mm_loadu_pd(times + i), start), span));
        const __m128 v = _mm_cvtpd_ps(_mm_add_pd(a, _mm_mul_pd(step, f)));
        _mm_storel_pi(reinterpret_cast<__m64*>(values + i), v);
    }
    for (; i < end; ++i) {
        values[i] = static_cast<float>(lerp(from, to, clamp01((times[i] - p0) / (p1 - p0))));
    }
}

// The long curve through a run of frames, its counter in registers and the frames' times
// side by side while it advances; its factor holds from the frame on where the counter
// stops (at 4.02 s).
void runLongCurveFrames(Voice& voice, double fs, CounterTimes& counterTimes, double* gains, int32_t count) {
    int32_t c = voice.longCurveCounter;
    const double* times = counterTimes.from(c, fs, count);
    int32_t i = 0;
    for (; i < count && !(times[i] >= 4.02); ++i) {
        gains[i] *= longCurveFactor(voice, times[i]);
        c += 1;
    }
    if (i < count) {
        const double factor = longCurveFactor(voice, c / fs);
        for (; i < count; ++i) {
            gains[i] *= factor;
        }
    }
    voice.longCurveCounter = c;
}

// The time points of the timed level curve: 25 for key 82, 18 for every other key.
struct LevelCurvePoints {
    double points[25];
    int32_t count;
};
inline constexpr LevelCurvePoints kLevelCurvePoints82 = {
    {0, 0.18, 0.2, 0.25, 0.3, 0.35, 0.4, 0.45, 0.5, 0.55, 0.6, 0.65, 0.7, 0.75, 0.8, 0.85, 0.9, 0.95, 1.0,
     1.1, 1.2, 1.35, 1.5, 1.65, 1.85},
    25};
inline constexpr LevelCurvePoints kLevelCurvePoints = {
    {0, 0.01, 0.035, 0.075, 0.15, 0.25, 0.35, 0.45, 0.55, 0.65, 0.75, 0.85, 0.95, 1.05, 1.2, 1.4, 1.6, 1.9},
    18};

// y(u) of the timed level curve in dB, k the first point above u (1 <= k < count, found
// by bisection, or walking on from an earlier u's).
double levelCurveDbBelow(const Voice& voice, const LevelCurvePoints& curve, double u, int32_t k) {
    const double* points = curve.points;
    return lerp<double>(voice.levelCurveDb[k - 1], voice.levelCurveDb[k],
                        (u - points[k - 1]) / (points[k] - points[k - 1]));
}

// y(u) of the timed level curve in dB.
double levelCurveDb(const Voice& voice, const LevelCurvePoints& curve, double u) {
    const double* points = curve.points;
    if (u <= 0.0) {
        return voice.levelCurveDb[0];
    }
    if (u >= points[curve.count - 1]) {
        return 0.0;
    }
    const auto k = static_cast<int32_t>(firstAbove(points, static_cast<std::size_t>(curve.count), u));
    return levelCurveDbBelow(voice, curve, u, k);
}

// Q4: the timed level curve in dB; after release it slides over 0.12 s to its value
// 75 ms earlier.
void runLevelCurve(Voice& voice, double fs, RepeatedExp2& exp2, OutputPair& frame) {
    const LevelCurvePoints& curve = voice.key == 82 ? kLevelCurvePoints82 : kLevelCurvePoints;
    const int32_t c = voice.levelCurveCounter;
    const double t = c / fs;
    double b = levelCurveDb(voice, curve, t);
    if (voice.keyHeld != 0) {
        voice.levelCurveCounter = c + 1 >= (curve.points[curve.count - 1] + 0.075) * fs ? -1 : c + 1;
    } else {
        const int32_t n = voice.levelCurveReleaseCounter;
        const double m = std::min(8.333333333 * n / fs, 1.0);
        b += smoothstep(m) * (levelCurveDb(voice, curve, t - 0.075) - b);
        if (m < 1.0) {
            voice.levelCurveReleaseCounter = n + 1;
        }
    }
    scalePair(frame, static_cast<float>(exp2(b * kDbExponentB)));
}

// The level curve through a run of frames while it runs: while the key is held, its
// counter and point in registers and the frames' times side by side, each frame's gain as
// runLevelCurve gives it; after release (its counter holds) frame by frame.
void runLevelCurveFrames(Voice& voice, double fs, RepeatedExp2& exp2, CounterTimes& counterTimes, OutputPair* pairs,
                         int32_t count) {
    if (voice.keyHeld == 0) {
        for (int32_t i = 0; i < count && voice.levelCurveCounter >= 0; ++i) {
            runLevelCurve(voice, fs, exp2, pairs[i]);
        }
        return;
    }
    const LevelCurvePoints& curve = voice.key == 82 ? kLevelCurvePoints82 : kLevelCurvePoints;
    const double last = curve.points[curve.count - 1];
    const double end = (last + 0.075) * fs;
    int32_t c = voice.levelCurveCounter;
    const double* times = counterTimes.from(c, fs, count);
    int32_t k = 1;
    for (int32_t i = 0; i < count && c >= 0; ++i) {
        const double t = times[i];
        double b = 0.0;
        if (t <= 0.0) {
            b = voice.levelCurveDb[0];
        } else if (t < last) {
            while (!(t < curve.points[k])) {
                ++k;
            }
            b = levelCurveDbBelow(voice, curve, t, k);
        }
        c = c + 1 >= end ? -1 : c + 1;
        scalePair(pairs[i], static_cast<float>(exp2(b * kDbExponentB)));
    }
    voice.levelCurveCounter = c;
}

// Q5, Q6, Q8: a gain curve over fixed points whose counter advances while the key is
// held and t is below the last point.
template <int32_t kCount>
float runHeldCurve(const Voice& voice, int32_t& counter, const float* values, const double (&points)[kCount],
                   double fs) {
    const double t = counter / fs;
    if (voice.keyHeld != 0 && t < points[kCount - 1]) {
        counter += 1;
    }
    return static_cast<float>(curveAt(points, values, kCount, t));
}

// A held curve through a run of frames, its counter and point in registers and the
// frames of each segment side by side while the counter advances; its value holds from
// the frame on where the counter stops (released, or past the last point). Each frame's gain as
// runHeldCurve gives it; returns the last frame's.
template <int32_t kCount>
float runHeldCurveFrames(const Voice& voice, int32_t& counter, const float* values, const double (&points)[kCount],
                         double fs, CounterTimes& counterTimes, OutputPair* pairs, int32_t count) {
    int32_t c = counter;
    const double* times = counterTimes.from(c, fs, count);
    float value = 0.0f;
    float gains[kMaxChunkFrames];
    int32_t above = 0;  // the first point above t (t only rises)
    int32_t i = 0;
    while (voice.keyHeld != 0 && i < count && times[i] < points[kCount - 1]) {
        // The frames up to the end of t's segment side by side (the last point ends the
        // last segment).
        while (above < kCount && !(times[i] < points[above])) {
            ++above;
        }
        const int32_t s = std::clamp(above - 1, int32_t{0}, kCount - 2);
        const int32_t end = framesBelow(times, i + 1, count, points[s + 1]);
        curvePieceFrames(values[s], values[s + 1], points[s], points[s + 1], times, gains, i, end);
        c += end - i;
        value = gains[end - 1];
        i = end;
    }
    for (int32_t j = 0; j < i; ++j) {
        scalePair(pairs[j], gains[j]);
    }
    if (i < count) {
        value = static_cast<float>(curveAt(points, values, kCount, c / fs));
        for (; i < count; ++i) {
            scalePair(pairs[i], value);
        }
    }
    counter = c;
    return value;
}

// Q7: the held gain curve: advances only while the key is held and ends at 1.
void runGainCurve9(Voice& voice, double fs, OutputPair& frame) {
    const int32_t c = voice.gainCurve9Counter;
    if (voice.keyHeld != 0) {
        const double t = c / fs;
        voice.gainCurve9Counter = c + 1;
        const bool shortCurve = voice.key == 82 || voice.key == 95;
        if (shortCurve && t >= 0.85) {
            voice.gainCurve9Current = lerp(voice.gainCurve9[4], 1.0f, static_cast<float>(clamp01((t - 0.85) * 6.666666667)));
            if (t >= 1.0) {
                voice.gainCurve9Counter = -1;
            }
        } else if (!shortCurve && t >= 1.85) {
            voice.gainCurve9Current = 1.0f;
            voice.gainCurve9Counter = -1;
        } else if (t > 0.2) {
            static constexpr double kPoints[9] = {0.2, 0.3, 0.5, 0.7, 0.85, 1.05, 1.3, 1.55, 1.85};
            const auto k = static_cast<int32_t>(firstAbove(kPoints, 9, t));
            voice.gainCurve9Current = static_cast<float>(lerp<double>(
                voice.gainCurve9[k - 1], voice.gainCurve9[k], (t - kPoints[k - 1]) / (kPoints[k] - kPoints[k - 1])));
        }
    }
    scalePair(frame, voice.gainCurve9Current);
}

// The held gain curve through a run of frames while it runs, its counter, value and
// point in registers: each frame's gain as runGainCurve9 gives it.
void runGainCurve9Frames(Voice& voice, double fs, CounterTimes& counterTimes, OutputPair* pairs, int32_t count) {
    static constexpr double kPoints[9] = {0.2, 0.3, 0.5, 0.7, 0.85, 1.05, 1.3, 1.55, 1.85};
    int32_t c = voice.gainCurve9Counter;
    float current = voice.gainCurve9Current;
    if (voice.keyHeld == 0) {
        for (int32_t i = 0; i < count; ++i) {
            scalePair(pairs[i], current);
        }
        return;
    }
    const double* times = counterTimes.from(c, fs, count);
    const bool shortCurve = voice.key == 82 || voice.key == 95;
    float gains[kMaxChunkFrames];
    // The first point above t, found from the last frame's on (t only rises).
    int32_t k = 0;
    int32_t i = 0;
    while (i < count && c >= 0) {
        const double t = times[i];
        if (t > 0.2 && t < (shortCurve ? 0.85 : 1.85)) {
            // The frames up to the next point side by side; none of them ends the curve.
            // Their fractions lie in [0, 1], which clamp01 leaves as they are.
            while (k < 9 && !(t < kPoints[k])) {
                ++k;
            }
            const int32_t end = framesBelow(times, i + 1, count, kPoints[k]);
            curvePieceFrames(voice.gainCurve9[k - 1], voice.gainCurve9[k], kPoints[k - 1], kPoints[k], times, gains, i,
                             end);
            c += end - i;
            current = gains[end - 1];
            i = end;
            continue;
        }
        c += 1;
        if (shortCurve && t >= 0.85) {
            current = lerp(voice.gainCurve9[4], 1.0f, static_cast<float>(clamp01((t - 0.85) * 6.666666667)));
            if (t >= 1.0) {
                c = -1;
            }
        } else if (!shortCurve && t >= 1.85) {
            current = 1.0f;
            c = -1;
        }
        gains[i] = current;
        ++i;
    }
    for (int32_t j = 0; j < i; ++j) {
        scalePair(pairs[j], gains[j]);
    }
    voice.gainCurve9Counter = c;
    voice.gainCurve9Current = current;
}

// Q9: an onset widening of the pair, gone at 40 ms.
void runSideBoost(Voice& voice, double fs, RepeatedExp2& exp2, OutputPair& frame) {
    const int32_t c = voice.sideBoostCounter;
    const double t = c / fs;
    const double w = clamp01((0.04 - t) * 50.0);
    widenPair(frame, static_cast<float>(exp2(w * voice.sideBoostDb * kDbExponentA)));
    voice.sideBoostCounter = t >= 0.04 ? -1 : c + 1;
}

// Q12: a 5-point curve of the pair's width on a stored segment, ending at 1.5 s.
void runMidGainCurve(Voice& voice, double fs, OutputPair& frame) {
    static constexpr double kPoints[5] = {0.0175, 0.13, 0.45, 0.85, 1.5};
    const int32_t c = voice.midGainCurveFrame;
    const double t = c / fs;
    if (t >= 1.5) {
        voice.midGainCurveFrame = -1;
        return;
    }
    voice.midGainCurveFrame = c + 1;
    int32_t s = voice.midGainCurveSegment;
    if (s < 3 && t >= kPoints[s + 1]) {
        s += 1;
        voice.midGainCurveSegment = s;
    }
    widenPair(frame, static_cast<float>(lerp<double>(voice.midGainCurve[s], voice.midGainCurve[s + 1],
                                                     segmentFraction(kPoints, s, t))));
}

// The width curve through a run of frames while it runs, its counter and segment in
// registers: each frame's width as runMidGainCurve gives it.
void runMidGainCurveFrames(Voice& voice, double fs, CounterTimes& counterTimes, OutputPair* pairs, int32_t count) {
    static constexpr double kPoints[5] = {0.0175, 0.13, 0.45, 0.85, 1.5};
    const int32_t c = voice.midGainCurveFrame;
    int32_t s = voice.midGainCurveSegment;
    const double* times = counterTimes.from(c, fs, count);
    // Each frame's width first, then the pairs widened side by side.
    float widths[kMaxChunkFrames];
    const auto widen = [&](int32_t i) {
        widths[i] = static_cast<float>(
            lerp<double>(voice.midGainCurve[s], voice.midGainCurve[s + 1], segmentFraction(kPoints, s, times[i])));
    };
    int32_t i = 0;
    while (i < count && !(times[i] >= 1.5)) {
        // The frames that stay inside the segment, in a loop of their own; the frame that
        // reaches the next point moves to its segment first.
        const double bound = s < 3 ? std::min(kPoints[s + 1], 1.5) : 1.5;
        if (!(times[i] < bound)) {
            s += 1;  // (t >= 1.5 ended the loop: here t reached the next point)
            widen(i);
            ++i;
            continue;
        }
        const int32_t end = framesBelow(times, i + 1, count, bound);
        curvePieceFrames(voice.midGainCurve[s], voice.midGainCurve[s + 1], kPoints[s], kPoints[s + 1], times, widths, i,
                         end);
        i = end;
    }
    for (int32_t j = 0; j < i; ++j) {
        widenPair(pairs[j], widths[j]);
    }
    voice.midGainCurveSegment = s;
    voice.midGainCurveFrame = i < count ? -1 : c + count;
}

// P4, P5: whether the age counters of the damper handling count (up to their limits).
bool damperRateBAgeCounts(const Voice& voice, double fs) {
    return voice.damperRateB > 0.0f && voice.keyHeld != 0 && voice.damperRateBAgeFrames < fs;
}

bool lateDecayAgeCounts(const Voice& voice, double fs) {
    return voice.lateDecayRate > 0.0f && voice.lateDecayAgeFrames < 2.0 * fs;
}

} // namespace

bool usesCrossfeedAndGainStages(const Voice& voice, double fs) {
    return voice.key == 74 || voice.key69WidthFrames > 0 || voice.key72WidthFrames > 0 ||
           voice.key69ReleaseFrames >= 0 || voice.onsetCountdown > 0 || voice.gainEnvelope5.frame >= 0 ||
           damperRateBAgeCounts(voice, fs) || lateDecayAgeCounts(voice, fs) || voice.gainEnvelope8.frame >= 0 ||
           voice.longCurveCounter >= 0 || voice.key53Frame >= 0 || voice.gainCurve12Counter >= 0;
}

bool usesPairStages(const Voice& voice) {
    return voice.key55Frame >= 0 || voice.onsetPulseCounter >= 0 || voice.onsetShapeCounter >= 0 ||
           voice.levelCurveCounter >= 0 || voice.gainCurve6Counter >= 0 || voice.gainCurve10Counter >= 0 ||
           voice.gainCurve9Counter >= 0 || voice.gainCurve7Counter >= 0 || voice.sideBoostCounter >= 0;
}

bool usesLateGainStages(const Voice& voice) {
    return voice.onsetLevelCounter >= 0 || voice.onsetLevel2Counter >= 0 || voice.midGainCurveFrame >= 0;
}

bool pairStagesOnlyScaleAndWiden(const Voice& voice) { return voice.key55Frame < 0; }

namespace {

// One stage of a group: it runs in a frame while its gate holds. A gate that does not hold
// does not hold again before the next note event, so a stage whose gate does not hold at
// the start of a pass does not run in it.
template <typename Gate, typename Run>
struct GroupStage {
    Gate gate;
    Run run;
};
template <typename Gate, typename Run>
GroupStage<Gate, Run> groupStage(Gate gate, Run run) {
    return {gate, run};
}

// A stage that also runs through a run of frames at once (runFrames(values, count): the
// frames its one-frame form would run while its gate holds, the same values).
template <typename Gate, typename Run, typename Frames>
struct FramesGroupStage {
    Gate gate;
    Run run;
    Frames runFrames;
};
template <typename Gate, typename Run, typename Frames>
FramesGroupStage<Gate, Run, Frames> groupStage(Gate gate, Run run, Frames runFrames) {
    return {gate, run, runFrames};
}

// One frame of a group's stages, in their order.
template <typename Value, typename Stages>
inline void runGroupFrame(Value& value, const Stages& stages) {
    std::apply([&](const auto&... stage) { ((stage.gate() ? stage.run(value) : void()), ...); }, stages);
}

// A run of frames of a group's stages: one stage after the other over all the frames. A
// stage changes only its own state, so every frame's value goes through the same
// operations in the same order as frame by frame.
template <typename Value, typename Stages>
inline void runGroupFrames(Value* __restrict values, int32_t frames, const Stages& stages) {
    const auto overFrames = [&](const auto& stage) {
        if (!stage.gate()) {
            return;
        }
        if constexpr (requires { stage.runFrames(values, frames); }) {
            stage.runFrames(values, frames);
            return;
        }
        for (int32_t i = 0; i < frames; ++i) {
            if (stage.gate()) {
                stage.run(values[i]);
            }
        }
    };
    std::apply([&](const auto&... stage) { (overFrames(stage), ...); }, stages);
}

// P2: the onset ramp, its gain stepping up over the ramp's last frames of the countdown.
void runOnsetRamp(Voice& voice, double& g) {
    const int32_t n = voice.onsetCountdown;
    g *= voice.onsetGain;
    if (voice.onsetGainRampFrames >= n) {
        voice.onsetGain += voice.onsetGainStep;
    }
    voice.onsetCountdown = n - 1;
}

void runOnsetRampFrames(Voice& voice, double* gains, int32_t count) {
    const int32_t rampFrames = voice.onsetGainRampFrames;
    const float step = voice.onsetGainStep;
    float gain = voice.onsetGain;
    int32_t n = voice.onsetCountdown;
    for (int32_t i = 0; i < count && n > 0; ++i) {
        gains[i] *= gain;
        if (rampFrames >= n) {
            gain += step;
        }
        n -= 1;
    }
    voice.onsetGain = gain;
    voice.onsetCountdown = n;
}

// P4, P5: an age counter of the damper handling, which counts frames up to its limit
// (frames while age < limit).
void countAgeFrames(int32_t& age, double limit, int32_t count) {
    int32_t a = age;
    for (int32_t i = 0; i < count && a < limit; ++i) {
        a += 1;
    }
    age = a;
}

// The stages of the gain product of the channel pair (in double precision), in their
// order. releaseFade: the frame's release fade, one of its factors (one frame), or each
// frame's (a run of frames; nullptr: 1 in every frame, which leaves the product as it is).
auto gainProductStages(const PianoEngine& engine, Voice& voice, double fs, const float* releaseFade,
                       CounterTimes& times) {
    return std::make_tuple(
        groupStage([&voice] { return voice.key69ReleaseFrames >= 0; },
                   [&voice, &engine, fs](double& g) { runKey69ReleaseCurve(voice, engine.outputGainCoef, fs, g); }),
        groupStage([&voice] { return voice.onsetCountdown > 0; }, [&voice](double& g) { runOnsetRamp(voice, g); },
                   [&voice](double* g, int32_t count) { runOnsetRampFrames(voice, g, count); }),
        groupStage([&voice] { return voice.gainEnvelope5.frame >= 0; }, [&voice, fs](double& g) { runGainEnvelope5(voice, fs, g); },
                   [&voice, fs](double* g, int32_t count) {
                       runGainEnvelope5Frames(voice, fs, count, [g](int32_t i, float factor) { g[i] *= factor; });
                   }),
        groupStage([&voice, fs] { return damperRateBAgeCounts(voice, fs); },
                   [&voice](double&) { voice.damperRateBAgeFrames += 1; },
                   [&voice, fs](double*, int32_t count) { countAgeFrames(voice.damperRateBAgeFrames, fs, count); }),
        groupStage([&voice, fs] { return lateDecayAgeCounts(voice, fs); },
                   [&voice](double&) { voice.lateDecayAgeFrames += 1; },
                   [&voice, fs](double*, int32_t count) { countAgeFrames(voice.lateDecayAgeFrames, 2.0 * fs, count); }),
        groupStage([&voice] { return voice.gainEnvelope8.frame >= 0; }, [&voice](double& g) { runGainEnvelope8(voice, g); },
                   [&voice](double* g, int32_t count) { runGainEnvelope8Frames(voice, g, count); }),
        groupStage([&voice] { return voice.longCurveCounter >= 0; }, [&voice, fs](double& g) { runLongCurve(voice, fs, g); },
                   [&voice, fs, &times](double* g, int32_t count) { runLongCurveFrames(voice, fs, times, g, count); }),
        groupStage([] { return true; }, [releaseFade](double& g) { g *= *releaseFade; },
                   [releaseFade](double* g, int32_t count) {
                       for (int32_t i = 0; releaseFade != nullptr && i < count; ++i) {
                           g[i] *= releaseFade[i];
                       }
                   }),
        groupStage([&voice] { return voice.key53Frame >= 0; }, [&voice, fs](double& g) { runKey53Decay(voice, fs, g); }),
        groupStage([&voice] { return voice.gainCurve12Counter >= 0; }, [&voice, fs](double& g) { runGainCurve12(voice, fs, g); }));
}

// Whether the five-segment envelope is the gain product's only factor stage that runs
// (beside the release fade; the damper age counters only count).
bool gainProductIsEnvelope5(const Voice& voice) {
    return voice.gainEnvelope5.frame >= 0 && voice.key69ReleaseFrames < 0 && voice.onsetCountdown <= 0 &&
           voice.gainEnvelope8.frame < 0 && voice.longCurveCounter < 0 && voice.key53Frame < 0 &&
           voice.gainCurve12Counter < 0;
}

// 1 in every frame: the start values and release fade given as null (x 1 is exact).
constexpr auto kOnes = [] {
    std::array<float, kMaxChunkFrames> ones{};
    ones.fill(1.0f);
    return ones;
}();

// Whether values[0 .. frames-1] are all 1 (their bits, side by side).
bool allOnes(const float* values, int32_t frames) {
    uint32_t differ = 0;
    for (int32_t i = 0; i < frames; ++i) {
        differ |= std::bit_cast<uint32_t>(values[i]) ^ std::bit_cast<uint32_t>(1.0f);
    }
    return differ == 0;
}

// The gain product of a run of frames whose only factor stage is the five-segment
// envelope, in one loop: each frame's start value times the envelope's factor and the
// release fade, in double as the stages' frames take them, into `gains` as floats.
// Where every start value and release fade is 1 (as where the stages on the sums set
// none), each frame's product is the envelope's factor itself: x * 1 is x in double, and
// a float's value comes back unchanged from double.
void runEnvelope5GainProductFrames(Voice& voice, double fs, const float* starts, const float* fades, float* gains,
                                   int32_t frames) {
    const bool unitStarts = (starts == kOnes.data() || allOnes(starts, frames)) &&
                            (fades == kOnes.data() || allOnes(fades, frames));
    const int32_t ran =
        unitStarts ? runGainEnvelope5Frames(voice, fs, frames, [=](int32_t i, float factor) { gains[i] = factor; })
                   : runGainEnvelope5Frames(voice, fs, frames, [=](int32_t i, float factor) {
                         double g = starts[i];
                         g *= factor;
                         g *= fades[i];
                         gains[i] = static_cast<float>(g);
                     });
    for (int32_t i = ran; i < frames; ++i) {
        gains[i] = static_cast<float>(static_cast<double>(starts[i]) * fades[i]);
    }
    if (damperRateBAgeCounts(voice, fs)) {
        countAgeFrames(voice.damperRateBAgeFrames, fs, frames);
    }
    if (lateDecayAgeCounts(voice, fs)) {
        countAgeFrames(voice.lateDecayAgeFrames, 2.0 * fs, frames);
    }
}

// The stages on the pair before the voice gain, in their order.
auto pairStages(Voice& voice, double fs, PairStageExp2& exp2, CounterTimes& times) {
    static constexpr double kPoints6[6] = {0.04, 0.14, 0.34, 0.54, 0.84, 1.14};
    static constexpr double kPoints10[10] = {0.01, 0.03, 0.06, 0.11, 0.21, 0.41, 0.61, 0.81, 1.01, 1.21};
    static constexpr double kPoints7[7] = {0.2, 0.35, 0.55, 0.85, 1.05, 1.35, 1.55};
    return std::make_tuple(
        groupStage([&voice] { return voice.key55Frame >= 0; }, [&voice, fs](OutputPair& p) { runOnsetDip(voice, fs, p); }),
        groupStage([&voice] { return voice.onsetPulseCounter >= 0; }, [&voice, fs, &exp2](OutputPair& p) { runOnsetPulse(voice, fs, exp2.onsetPulse, p); }),
        groupStage([&voice] { return voice.onsetShapeCounter >= 0; }, [&voice, fs, &exp2](OutputPair& p) { runOnsetShape(voice, fs, exp2.onsetShape, p); }),
        groupStage([&voice] { return voice.levelCurveCounter >= 0; }, [&voice, fs, &exp2](OutputPair& p) { runLevelCurve(voice, fs, exp2.levelCurve, p); },
                   [&voice, fs, &exp2, &times](OutputPair* pairs, int32_t count) {
                       runLevelCurveFrames(voice, fs, exp2.levelCurve, times, pairs, count);
                   }),
        groupStage([&voice] { return voice.gainCurve6Counter >= 0; },
                   [&voice, fs](OutputPair& p) {
                       scalePair(p, runHeldCurve(voice, voice.gainCurve6Counter, voice.gainCurve6, kPoints6, fs));
                   },
                   [&voice, fs, &times](OutputPair* pairs, int32_t count) {
                       runHeldCurveFrames(voice, voice.gainCurve6Counter, voice.gainCurve6, kPoints6, fs, times, pairs,
                                          count);
                   }),
        groupStage([&voice] { return voice.gainCurve10Counter >= 0; },
                   [&voice, fs](OutputPair& p) {
                       scalePair(p, runHeldCurve(voice, voice.gainCurve10Counter, voice.gainCurve10, kPoints10, fs));
                   },
                   [&voice, fs, &times](OutputPair* pairs, int32_t count) {
                       runHeldCurveFrames(voice, voice.gainCurve10Counter, voice.gainCurve10, kPoints10, fs, times, pairs,
                                          count);
                   }),
        groupStage([&voice] { return voice.gainCurve9Counter >= 0; }, [&voice, fs](OutputPair& p) { runGainCurve9(voice, fs, p); },
                   [&voice, fs, &times](OutputPair* pairs, int32_t count) { runGainCurve9Frames(voice, fs, times, pairs, count); }),
        groupStage([&voice] { return voice.gainCurve7Counter >= 0; },
                   [&voice, fs](OutputPair& p) {
                       voice.gainCurve7Current =
                           runHeldCurve(voice, voice.gainCurve7Counter, voice.gainCurve7, kPoints7, fs);
                       scalePair(p, voice.gainCurve7Current);
                   },
                   [&voice, fs, &times](OutputPair* pairs, int32_t count) {
                       if (count > 0) {
                           voice.gainCurve7Current = runHeldCurveFrames(voice, voice.gainCurve7Counter, voice.gainCurve7,
                                                                        kPoints7, fs, times, pairs, count);
                       }
                   }),
        groupStage([&voice] { return voice.sideBoostCounter >= 0; }, [&voice, fs, &exp2](OutputPair& p) { runSideBoost(voice, fs, exp2.sideBoost, p); }));
}

// The onset level's exponent of 2 in the frame, and its count to the next frame.
double onsetLevelExponent(const Voice& voice, double fs) {
    const double t = voice.onsetLevelCounter / fs;
    const double e = clamp01((voice.onsetLevelTime + 0.02 - t) / voice.onsetLevelTime);
    return e * voice.onsetLevelDb * kDbExponentA;
}

void advanceOnsetLevel(Voice& voice, double fs) {
    const int32_t c = voice.onsetLevelCounter;
    voice.onsetLevelCounter = c + 1 >= 0.035 * fs ? -1 : c + 1;
}

// The onset level through a run of frames while it runs: the frames' exponents side by
// side first, as onsetLevelExponent gives each at its counter, two to a vector, then
// their gains; a frame whose exponent is the last one's (the level holds for its first
// 20 ms) takes the last gain. The counter stops after the frame whose next count reaches
// 35 ms: an integer reaches 0.035 fs where it reaches its ceiling.
void runOnsetLevelFrames(Voice& voice, double fs, OutputPair* pairs, int32_t count) {
    const int32_t start = voice.onsetLevelCounter;
    const int32_t last = std::max(static_cast<int32_t>(std::ceil(0.035 * fs)) - 1 - start, int32_t{0});
    const int32_t frames = std::min(last + 1, count);
    voice.onsetLevelCounter = last < count ? -1 : start + count;
    const double time = voice.onsetLevelTime;
    const double db = voice.onsetLevelDb;
    double exponents[kMaxChunkFrames];
    int32_t i = 0;
    for (; i + 2 <= frames; i += 2) {
        const __m128d t = _mm_div_pd(_mm_cvtepi32_pd(_mm_setr_epi32(start + i, start + i + 1, 0, 0)), _mm_set1_pd(fs));
        const __m128d e = clamp01Pd(_mm_div_pd(_mm_sub_pd(_mm_set1_pd(time + 0.02), t), _mm_set1_pd(time)));
        _mm_storeu_pd(exponents + i, _mm_mul_pd(_mm_mul_pd(e, _mm_set1_pd(db)), _mm_set1_pd(kDbExponentA)));
    }
    for (; i < frames; ++i) {
        const double t = (start + i) / fs;
        exponents[i] = clamp01((time + 0.02 - t) / time) * db * kDbExponentA;
    }
    RepeatedExp2 exp2;
    for (int32_t j = 0; j < frames; ++j) {
        scalePair(pairs[j], static_cast<float>(exp2(exponents[j])));
    }
}

// Leaves the engine's memo of the onset level's exp2 as the one-frame form would have left
// it over the `frames` frames that a run form has just run from the counter `from`: it
// holds the last frame's exponent and value (the run form keeps a memo of its own).
void leaveOnsetLevelMemo(Voice& voice, double fs, PairStageExp2& exp2, int32_t from, int32_t frames) {
    if (from < 0 || frames <= 0) {
        return;
    }
    const int32_t after = voice.onsetLevelCounter;
    int32_t last = from;
    voice.onsetLevelCounter = from;
    for (int32_t i = 0; i < frames && voice.onsetLevelCounter >= 0; ++i) {
        last = voice.onsetLevelCounter;
        advanceOnsetLevel(voice, fs);
    }
    voice.onsetLevelCounter = last;
    exp2.onsetLevel(onsetLevelExponent(voice, fs));
    voice.onsetLevelCounter = after;
}

// The stages on the pair after the voice gain, in their order.
auto lateGainStages(Voice& voice, double fs, PairStageExp2& exp2, CounterTimes& times) {
    return std::make_tuple(
        // Q10: an onset level held to 20 ms and released linearly over its duration.
        groupStage([&voice] { return voice.onsetLevelCounter >= 0; },
                   [&voice, fs, &exp2](OutputPair& p) {
                       scalePair(p, static_cast<float>(exp2.onsetLevel(onsetLevelExponent(voice, fs))));
                       advanceOnsetLevel(voice, fs);
                   },
                   [&voice, fs](OutputPair* pairs, int32_t count) { runOnsetLevelFrames(voice, fs, pairs, count); }),
        // Q11: key 101, an onset level held to 20 ms and gone at 30 ms.
        groupStage([&voice] { return voice.onsetLevel2Counter >= 0; },
                   [&voice, fs, &exp2](OutputPair& p) {
                       const int32_t c = voice.onsetLevel2Counter;
                       const double a = clamp01((0.03 - c / fs) * 100.0);
                       scalePair(p, static_cast<float>(exp2.onsetLevel2(a * voice.onsetLevel2Db * kDbExponentA)));
                       voice.onsetLevel2Counter = c + 1 >= 0.03 * fs ? -1 : c + 1;
                   }),
        groupStage([&voice] { return voice.midGainCurveFrame >= 0; }, [&voice, fs](OutputPair& p) { runMidGainCurve(voice, fs, p); },
                   [&voice, fs, &times](OutputPair* pairs, int32_t count) { runMidGainCurveFrames(voice, fs, times, pairs, count); }));
}

// One frame of a group of stages on the output pair.
template <typename Stages>
void runOnFramePair(VoiceFrame& frame, const Stages& stages) {
    OutputPair pair = {frame.left, frame.right};
    runGroupFrame(pair, stages);
    frame.left = pair.left;
    frame.right = pair.right;
}

} // namespace

namespace {

// The crossfeed term of one frame's channels d and e: X1 and X2 narrow the pair, X3
// widens it; a later one replaces x. Steps the width countdowns.
float runCrossfeed(Voice& voice, double fs, float d, float e) {
    float x = 0.0f;
    if (voice.key == 74) {
        x = (d - e) * -0.5f * voice.key74Level;
    }
    if (const int32_t n = voice.key69WidthFrames; n > 0) {
        voice.key69WidthFrames = n - 1;
        x = static_cast<float>(std::min(6.25 * n / fs, 1.0)) * voice.key69WidthDepth * ((d - e) * -0.5f);
    }
    if (const int32_t n = voice.key72WidthFrames; n > 0) {
        voice.key72WidthFrames = n - 1;
        x = static_cast<float>(std::min(2.5 * n / fs, 1.0)) * voice.key72DampRate * ((d - e) * 0.5f);
    }
    return x;
}

bool crossfeedRuns(const Voice& voice) {
    return voice.key == 74 || voice.key69WidthFrames > 0 || voice.key72WidthFrames > 0;
}

} // namespace

void runCrossfeedAndGainStages(PianoEngine& engine, Voice& voice, const RenderPass& pass, VoiceFrame& frame) {
    const double fs = pass.sampleRate;
    frame.crossfeed = runCrossfeed(voice, fs, voice.channelA, voice.channelB);

    // Gain product, from its start value.
    double gain = frame.gainProduct;
    CounterTimes times;  // (only the run forms take times)
    runGroupFrame(gain, gainProductStages(engine, voice, fs, &frame.releaseFade, times));
    frame.gainProduct = static_cast<float>(gain);
}

void runPairStages(PianoEngine& engine, Voice& voice, const RenderPass& pass, VoiceFrame& frame) {
    CounterTimes times;
    runOnFramePair(frame, pairStages(voice, pass.sampleRate, engine.pairStageExp2, times));
}

void runLateGainStages(PianoEngine& engine, Voice& voice, const RenderPass& pass, VoiceFrame& frame) {
    CounterTimes times;
    runOnFramePair(frame, lateGainStages(voice, pass.sampleRate, engine.pairStageExp2, times));
}

namespace {

// The stages on the pair (groups.pair), the voice gain and the late gain stages
// (groups.late) over `frames` frames' pairs, each stage over all the frames before the
// next, the results into left and right.
void runPairAndLateGroupFrames(PianoEngine& engine, Voice& voice, double fs, const PairGainGroups& groups,
                               CounterTimes& times, OutputPair* pairs, int32_t frames, float* left, float* right) {
    if (groups.pair) {
        runGroupFrames(pairs, frames, pairStages(voice, fs, engine.pairStageExp2, times));
    }
    const float voiceGain = voice.voiceGain;
    if (!groups.late) {
        // The voice gain on the way out.
        for (int32_t i = 0; i < frames; ++i) {
            left[i] = pairs[i].left * voiceGain;
            right[i] = pairs[i].right * voiceGain;
        }
        return;
    }
    for (int32_t i = 0; i < frames; ++i) {
        pairs[i].left *= voiceGain;
        pairs[i].right *= voiceGain;
    }
    runGroupFrames(pairs, frames, lateGainStages(voice, fs, engine.pairStageExp2, times));
    for (int32_t i = 0; i < frames; ++i) {
        left[i] = pairs[i].left;
        right[i] = pairs[i].right;
    }
}

} // namespace

void runPairGainStageFrames(PianoEngine& engine, Voice& voice, const RenderPass& pass, const PairGainGroups& groups,
                            const float* gainProduct, const float* releaseFade, float* left, float* right,
                            int32_t frames) {
    const double fs = pass.sampleRate;
    const float* starts = gainProduct != nullptr ? gainProduct : kOnes.data();
    const float* fades = releaseFade != nullptr ? releaseFade : kOnes.data();
    CounterTimes times;
    if (groups.crossfeedAndGain && gainProductIsEnvelope5(voice)) {
        runEnvelope5GainProductFrames(voice, fs, starts, fades, left, frames);
    } else if (groups.crossfeedAndGain) {
        double gains[kMaxChunkFrames];
        for (int32_t i = 0; i < frames; ++i) {
            gains[i] = starts[i];
        }
        runGroupFrames(gains, frames, gainProductStages(engine, voice, fs, releaseFade, times));
        for (int32_t i = 0; i < frames; ++i) {
            left[i] = static_cast<float>(gains[i]);
        }
    } else {
        for (int32_t i = 0; i < frames; ++i) {
            left[i] = starts[i] * fades[i];
        }
    }
    const float voiceGain = voice.voiceGain;
    const bool crossfeed = groups.crossfeedAndGain && crossfeedRuns(voice);
    if (!crossfeed && !groups.pair && !groups.late) {
        // Only the voice gain on the pair (left[i], 0).
        for (int32_t i = 0; i < frames; ++i) {
            left[i] *= voiceGain;
            right[i] = 0.0f * voiceGain;
        }
        return;
    }
    OutputPair pairs[kMaxChunkFrames];
    if (crossfeed) {
        // The crossfeed of the channels (1, 0), which it narrows or widens as it does any
        // pair: x (d - e) is linear in them.
        for (int32_t i = 0; i < frames; ++i) {
            const float x = runCrossfeed(voice, fs, 1.0f, 0.0f);
            pairs[i] = {(x + 1.0f) * left[i], (0.0f - x) * left[i]};
        }
    } else {
        for (int32_t i = 0; i < frames; ++i) {
            pairs[i] = {left[i], 0.0f};
        }
    }
    runPairAndLateGroupFrames(engine, voice, fs, groups, times, pairs, frames, left, right);
}

void runChannelPairFrames(PianoEngine& engine, Voice& voice, const RenderPass& pass, const PairGainGroups& groups,
                          const ChannelPairFrames& channels, int32_t first, int32_t end, float* left, float* right) {
    const double fs = pass.sampleRate;
    const float* const channelA = channels.channelA;
    const float* const channelB = channels.channelB;
    OutputPair pairs[kMaxChunkFrames];
    CounterTimes times;
    if (groups.crossfeedAndGain) {
        float crossfeed[kMaxChunkFrames];
        for (int32_t i = first; i < end; ++i) {
            crossfeed[i] = runCrossfeed(voice, fs, channelA[i], channelB[i]);
        }
        double gains[kMaxChunkFrames];
        for (int32_t i = first; i < end; ++i) {
            gains[i] = channels.gainProduct[i];
        }
        runGroupFrames(gains + first, end - first, gainProductStages(engine, voice, fs, channels.releaseFade + first, times));
        for (int32_t i = first; i < end; ++i) {
            const auto gain = static_cast<float>(gains[i]);
            pairs[i] = {(crossfeed[i] + channelA[i]) * gain, (channelB[i] - crossfeed[i]) * gain};
        }
    } else {
        // The frame's crossfeed is 0 (whose sum with a channel of -0 is +0).
        const float crossfeed = 0.0f;
        for (int32_t i = first; i < end; ++i) {
            const float gain = channels.gainProduct[i] * channels.releaseFade[i];
            pairs[i] = {(crossfeed + channelA[i]) * gain, (channelB[i] - crossfeed) * gain};
        }
    }
    const int32_t onsetLevelFrom = groups.late ? voice.onsetLevelCounter : -1;
    runPairAndLateGroupFrames(engine, voice, fs, groups, times, pairs + first, end - first, left + first,
                              right + first);
    // The frames' one-frame forms would have stepped the engine's memos: its state is the
    // same whichever form ran.
    leaveOnsetLevelMemo(voice, fs, engine.pairStageExp2, onsetLevelFrom, end - first);
}

} // namespace kiro
