// The parts of the quadrature bands that both of their forms share (the one that turns
// one complex value at a time and the one that turns both outputs' values in one vector):
// the complex products, the frames of a run, the band's gain, phase and output from its
// measured and modelled envelopes, and the output's fade. Both forms run band after band
// through all the frames of a run.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/dsp_math.h"
#include "engine/voice_records.h"

namespace kiro::quadrature {

using Complex = QuadratureBands::Complex;
constexpr int kOutputs = QuadratureBands::kOutputs;

// Complex products written out (no library complex multiply with its special-value
// handling in the frame loop).
inline Complex mul(Complex a, Complex b) {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}
// a times the conjugate of b.
inline Complex mulConj(Complex a, Complex b) {
    return {a.real() * b.real() + a.imag() * b.imag(), a.imag() * b.real() - a.real() * b.imag()};
}
inline double norm2(Complex a) { return a.real() * a.real() + a.imag() * a.imag(); }

// Band gains follow the measured-to-model ratio within these limits.
constexpr double kMinBandRatio = 0.1;
constexpr double kMaxBandRatio = 10.0;
// The phase sums collect over [0.85 s, 0.9 s); the bands speak from 0.9 s on and reach
// full level 0.2 s later.
constexpr double kPhaseWindowStart = 0.85;
constexpr double kOutputStart = 0.9;
constexpr double kOutputFadeRate = 5.0;

// Where the frame stands: its time, and whether it collects the phase sums or fixes the
// phase corrections.
struct BandsFrame {
    double t;
    bool collectPhase;
    bool fixPhase;
};

// The phase is fixed at the first whole frame of the output's start.
inline double phaseFixFrame(const QuadratureBands& bands) { return std::ceil(kOutputStart * bands.sampleRate); }

// The frame `frameCount` of bands whose phase is fixed at frame fixFrame.
inline BandsFrame bandsFrameAt(const QuadratureBands& bands, int64_t frameCount, double fixFrame) {
    const double t = static_cast<double>(frameCount) / bands.sampleRate;
    return {t, t >= kPhaseWindowStart && t < kOutputStart, static_cast<double>(frameCount) == fixFrame};
}

// A run of frames of the bands: where each frame stands and its outputs' sums over the
// bands so far, which take the bands one after the other as a single frame does.
struct BandsRun {
    static constexpr int32_t kMaxFrames = 128;
    int32_t frames;
    BandsFrame frame[kMaxFrames];
    double out[kMaxFrames][kOutputs];
};

// Whether any frame of a run of `frames` frames from the bands' frame count reads their
// envelopes: the damped ones track their gains in every frame; undamped ones collect
// phase sums from 0.85 s on and speak from 0.9 s on, so that before 0.85 s a run only
// turns their states.
inline bool runReadsEnvelopes(const QuadratureBands& bands, int32_t frames, bool damped) {
    return damped ||
           (frames > 0 && static_cast<double>(bands.frameCount + frames - 1) / bands.sampleRate >= kPhaseWindowStart);
}

// Starts a run of `frames` frames (at most BandsRun::kMaxFrames) at the bands' frame count
// and returns whether it reads the envelopes; only such a run needs where each frame
// stands and its outputs' sums.
inline bool startRun(const QuadratureBands& bands, BandsRun& run, int32_t frames, bool damped) {
    run.frames = frames;
    if (!runReadsEnvelopes(bands, frames, damped)) {
        return false;
    }
    const double fixFrame = phaseFixFrame(bands);
    for (int32_t i = 0; i < frames; ++i) {
        run.frame[i] = bandsFrameAt(bands, bands.frameCount + i, fixFrame);
        run.out[i][0] = 0.0;
        run.out[i][1] = 0.0;
    }
    return true;
}

// The same for a single frame: before 0.85 s an undamped frame only turns the states (its
// tracking changes nothing and its output is faded out).
inline bool frameReadsEnvelopes(const BandsFrame& frame, bool damped) {
    return damped || frame.t >= kPhaseWindowStart;
}

// Whether a run that reads the envelopes keeps each band's gain and phase correction:
// undamped, with no frame collecting the phase sums or fixing the phase.
inline bool tracksHold(const BandsRun& run, bool damped) {
    if (damped) {
        return false;
    }
    for (int32_t i = 0; i < run.frames; ++i) {
        if (run.frame[i].collectPhase || run.frame[i].fixPhase) {
            return false;
        }
    }
    return true;
}

// The frames of a run, where one reads none of the bands' envelopes: counted.
inline void skipRun(QuadratureBands& bands, const BandsRun& run) { bands.frameCount += run.frames; }

// A band's tracked gain, phase sum and phase correction, held through a run.
struct BandTrack {
    double gain;
    Complex phaseSum;
    Complex correction;
};

inline BandTrack trackOf(const QuadratureBands& bands, int j) {
    return {bands.bandGains[j], bands.phaseSums[j], bands.phaseCorrections[j]};
}
inline void keepTrack(QuadratureBands& bands, int j, const BandTrack& track) {
    bands.bandGains[j] = track.gain;
    bands.phaseSums[j] = track.phaseSum;
    bands.phaseCorrections[j] = track.correction;
}

// The same values where the record keeps them, for a single frame.
struct BandTrackInRecord {
    double& gain;
    Complex& phaseSum;
    Complex& correction;
};

inline BandTrackInRecord trackInRecord(QuadratureBands& bands, int j) {
    return {bands.bandGains[j], bands.phaseSums[j], bands.phaseCorrections[j]};
}

// The step of string s of band j in a frame: its rotation, damped with the band's partial.
inline Complex stringStep(const QuadratureBands& bands, int j, int s) {
    const Complex r = bands.stringRotations[QuadratureBands::kStrings * j + s];
    return {r.real() * bands.bandDamping[j], r.imag() * bands.bandDamping[j]};
}

// A band's tracked gain, phase sum and correction, and its share of the outputs, from
// its measured and modelled envelopes and its strings' sum (one of each per output).
template <class Track>
inline void finishBand(Track&& track, const Complex* measured, const Complex* model, const Complex* strings,
                       bool damped, double gainTracking, const BandsFrame& frame, double* out) {
    if (damped) {
        const double ratio = std::sqrt((norm2(measured[0]) + norm2(measured[1])) /
                                       std::max(norm2(model[0]) + norm2(model[1]), 1e-30));
        track.gain += gainTracking * (std::clamp(ratio, kMinBandRatio, kMaxBandRatio) - track.gain);
    }
    if (frame.collectPhase) {
        track.phaseSum += mulConj(measured[0], strings[0]) + mulConj(measured[1], strings[1]);
    }
    if (frame.fixPhase) {
        const double a = std::atan2(track.phaseSum.imag(), track.phaseSum.real());
        track.correction = {std::cos(a), std::sin(a)};
    }
    for (int o = 0; o < kOutputs; ++o) {
        out[o] += track.gain * mul(track.correction, strings[o]).real() - measured[o].real();
    }
}

// How far the output has faded in at a frame: from 0 at 0.9 s to 1 at 1.1 s.
inline double outputFade(const BandsFrame& frame) { return clamp01((frame.t - kOutputStart) * kOutputFadeRate); }

// The bands' output faded in and added to a frame's pair.
inline void addOutput(const QuadratureBands& bands, const BandsFrame& frame, const double* out, float& left,
                      float& right) {
    const double w = smoothstep(outputFade(frame)) * bands.level;
    if (w > 0.0) {
        left += static_cast<float>(out[0] * w);
        right += static_cast<float>(out[1] * w);
    }
}

// The same for each frame of a run; the frames are counted.
inline void finishRun(QuadratureBands& bands, const BandsRun& run, float* left, float* right) {
    for (int32_t i = 0; i < run.frames; ++i) {
        addOutput(bands, run.frame[i], run.out[i], left[i], right[i]);
    }
    bands.frameCount += run.frames;
}

} // namespace kiro::quadrature
