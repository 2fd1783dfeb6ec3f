#include "engine/tone_body_eq.h"

#include "engine/dsp_math.h"

#include <algorithm>
#include <cmath>

namespace kiro {
namespace {

constexpr double kShelfFrequency = 2200.0;
constexpr double kPeakFrequency = 220.0;
constexpr double kPeakAlphaPerSine = 0.625;  // 1 / (2 Q), Q = 0.8
// The smoothed gains follow their targets with a 30 ms time constant.
constexpr double kSmoothingRate = 33.333333333333336;
// A smoothed gain this close to its target (dB) jumps onto it, so that the filter can
// switch itself off in finite time once both targets are back at 0 dB.
constexpr double kSnapDb = 0.005;

double smoothToward(double current, double target, double g) {
    const double next = current + (target - current) * (1.0 - g);
    return std::fabs(target - next) < kSnapDb ? target : next;
}

// One transposed direct form II section: y = b0 x + s1; s1 = b1 x - a1 y + s2; s2 = b2 x - a2 y.
inline double biquad(double x, double b0, double b1, double b2, double a1, double a2, double& s1,
                     double& s2) {
    const double y = b0 * x + s1;
    s1 = b1 * x - a1 * y + s2;
    s2 = b2 * x - a2 * y;
    return y;
}

} // namespace

double ToneBodyEq::toneTargetDb(double tone) {
    return tone >= 0.48 ? (tone - 0.48) * 15.384615384615383 : (0.48 - tone) * -20.833333333333336;
}

double ToneBodyEq::bodyTargetDb(double body) {
    return body >= 0.57 ? (body - 0.57) * 13.953488372093023 : (0.57 - body) * -14.035087719298247;
}

void ToneBodyEq::prepare(double rate) {
    sampleRate = supportedSampleRate(rate);
    toneDb = 0.0;
    bodyDb = 0.0;
    active = 0;
    clearStates();
}

void ToneBodyEq::clearStates() {
    shelfS1Left = shelfS1Right = shelfS2Left = shelfS2Right = 0.0;
    peakS1Left = peakS1Right = peakS2Left = peakS2Right = 0.0;
}

// High shelf (slope 1) and peaking filter (Q 0.8) of the audio-equaliser cookbook, for the
// current smoothed gains.
void ToneBodyEq::designFilters() {
    {
        const double a = std::pow(10.0, toneDb / 40.0);
        const double w = kTwoPi * kShelfFrequency / sampleRate;
        const double c = std::cos(w);
        const double k = std::sqrt(2.0 * a) * std::sin(w);
        const double a0 = (a + 1.0) - (a - 1.0) * c + k;
        shelfB0 = a * ((a + 1.0) + (a - 1.0) * c + k) / a0;
        shelfB1 = -2.0 * a * ((a - 1.0) + (a + 1.0) * c) / a0;
        shelfB2 = a * ((a + 1.0) + (a - 1.0) * c - k) / a0;
        shelfA1 = 2.0 * ((a - 1.0) - (a + 1.0) * c) / a0;
        shelfA2 = ((a + 1.0) - (a - 1.0) * c - k) / a0;
    }
    {
        const double a = std::pow(10.0, bodyDb / 40.0);
        const double w = kTwoPi * kPeakFrequency / sampleRate;
        const double alpha = kPeakAlphaPerSine * std::sin(w);
        const double a0 = 1.0 + alpha / a;
        peakB0 = (1.0 + alpha * a) / a0;
        peakB1 = -2.0 * std::cos(w) / a0;
        peakA1 = peakB1;
        peakB2 = (1.0 - alpha * a) / a0;
        peakA2 = (1.0 - alpha / a) / a0;
    }
}

// Shelf then peak on one channel; the shelf output is rounded to float before the peak.
// A non-finite input sample (or an overflow) leaves NaN or infinity in the states, and a
// recursive filter never washes that out: the channel would stay NaN for as long as the
// filter is on. Such states are cleared at the end of the block, as on turning the filter
// on, so the channel plays again from the next block.
void ToneBodyEq::filterChannel(float* buffer, int frames, double& shelfS1, double& shelfS2, double& peakS1,
                               double& peakS2) const {
    double s1 = shelfS1, s2 = shelfS2, p1 = peakS1, p2 = peakS2;
    for (int i = 0; i < frames; ++i) {
        const float shelved =
            static_cast<float>(biquad(buffer[i], shelfB0, shelfB1, shelfB2, shelfA1, shelfA2, s1, s2));
        buffer[i] = static_cast<float>(biquad(shelved, peakB0, peakB1, peakB2, peakA1, peakA2, p1, p2));
    }
    if (!(std::isfinite(s1) && std::isfinite(s2) && std::isfinite(p1) && std::isfinite(p2))) {
        s1 = s2 = p1 = p2 = 0.0;
    }
    shelfS1 = s1;
    shelfS2 = s2;
    peakS1 = p1;
    peakS2 = p2;
}

void ToneBodyEq::process(float* left, float* right, int frames, double tone, double body) {
    const double toneTarget = toneTargetDb(tone);
    const double bodyTarget = bodyTargetDb(body);
    if (!active) {
        if (toneTarget == 0.0 && bodyTarget == 0.0 && toneDb == 0.0 && bodyDb == 0.0) {
            return;
        }
        clearStates();
        active = 1;
    }

    for (int start = 0; start < frames; start += kBlockFrames) {
        const int m = std::min(kBlockFrames, frames - start);
        const double g = std::exp(-kSmoothingRate * m / sampleRate);
        toneDb = smoothToward(toneDb, toneTarget, g);
        bodyDb = smoothToward(bodyDb, bodyTarget, g);
        designFilters();
        filterChannel(left + start, m, shelfS1Left, shelfS2Left, peakS1Left, peakS2Left);
        filterChannel(right + start, m, shelfS1Right, shelfS2Right, peakS1Right, peakS2Right);
    }

    if (toneTarget == 0.0 && bodyTarget == 0.0 && toneDb == 0.0 && bodyDb == 0.0) {
        active = 0;
    }
}

} // namespace kiro
