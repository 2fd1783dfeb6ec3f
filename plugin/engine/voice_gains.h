// The gains of a voice's frame that do not depend on the optional stages: the frame gain
// (attack curve, treble gain and attack dip), the level envelope, the decay-shaping gain
// and the onset boost. Times, ramps and gains are computed in double precision and
// narrowed to float where they meet the signal.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/dsp_math.h"
#include "engine/repeated_exp2.h"
#include "engine/render_pass.h"
#include "engine/voice.h"

namespace kiro {

// Points of the attack curve onsetGainCurve: gains at 0.5, 1.5, ... 20.5 ms.
inline constexpr int kOnsetGainCurvePoints = 21;
// dB to a power-of-two exponent: 2^(dB x this) is the amplitude ratio of dB.
inline constexpr double kDbToExponent = 0.1660964047520824;

// The frame gain: attack curve (while it runs) times trebleCurveGain times the attack
// dip (while it runs). Advances the two counters.
inline float computeFrameGain(Voice& voice, const RenderPass& pass) {
    double gain = 1.0;
    if (voice.trebleCurveFrame < voice.trebleCurveLength) {
        const double at = voice.trebleCurveFrame * 1000.0 / pass.sampleRate - 0.5;
        voice.trebleCurveFrame += 1;
        const double p = std::clamp(at, 0.0, double(kOnsetGainCurvePoints - 1));
        const int j = truncToInt(p);
        const float here = voice.onsetGainCurve[j];
        const float next = voice.onsetGainCurve[std::min(j + 1, kOnsetGainCurvePoints - 1)];
        gain = here + (next - here) * (p - j);
    }
    gain *= voice.trebleCurveGain;
    if (voice.attackDipDepth > 0.0f && voice.attackDipFrame < pass.attackDipFrames) {
        const double t = voice.attackDipFrame / pass.sampleRate;
        voice.attackDipFrame += 1;
        const double y = std::clamp((0.009 - t) * (1.0 / 0.007), 0.0, 1.0);
        gain *= 1.0 - y * voice.attackDipDepth;
    }
    return static_cast<float>(gain);
}

// One frame of the level envelope: straight segments between the levels
// envelopeLevels[s] at the absolute frames envelopeEnds[s]; after the last stage the
// level holds.
inline void advanceLevelEnvelope(Voice& voice) {
    int32_t stage = voice.envelopeStage;
    if (stage >= voice.envelopeStageCount) {
        return;
    }
    const int32_t frame = ++voice.envelopeFrame;
    if (frame >= voice.envelopeEnds[stage]) {
        voice.envelopeLevel = voice.envelopeLevels[stage];
        stage += 1;
        voice.envelopeStage = stage;
        voice.envelopeStep =
            stage < voice.envelopeStageCount
                ? (voice.envelopeLevels[stage] - voice.envelopeLevels[stage - 1]) /
                      static_cast<float>(std::max(voice.envelopeEnds[stage] - frame, 1))
                : 0.0f;
    } else {
        voice.envelopeLevel += voice.envelopeStep;
    }
}

// Whether the voice uses the decay-shaping gain (any of its ramp weights non-zero).
inline bool usesDecayShaping(const Voice& voice) {
    const float* w = voice.layerParams;
    return w[1] != 0.0f || w[2] != 0.0f || w[3] != 0.0f || w[5] != 0.0f || w[6] != 0.0f;
}

// log10 and exp2 of arguments that move only a little from one frame to the next. The
// first call computes the function outright; each later call steps from the previous
// result by a short series in the small change (relative change of the log10 argument
// below 1/128, change of the exp2 exponent below 1/1024), which stays within about 1e-13
// of the outright value over a whole pass. A large or non-finite change
// falls back to the outright value. One pair lives for one voice in one pass.
class SteppedLog10 {
public:
    double operator()(double x) {
        if (stepping_) {
            const double z = x / x_ - 1.0;
            if (std::fabs(z) < kStepLimit) {
                // log(1 + z), z small: the series to z^7.
                const double series =
                    z * (1.0 + z * (-0.5 + z * (1.0 / 3.0 + z * (-0.25 + z * (0.2 + z * (-1.0 / 6.0 + z * (1.0 / 7.0)))))));
                value_ += series * kLog10OfE;
                x_ = x;
                return value_;
            }
        }
        x_ = x;
        value_ = std::log10(x);
        stepping_ = std::isfinite(value_);
        return value_;
    }

private:
    static constexpr double kStepLimit = 1.0 / 128.0;
    static constexpr double kLog10OfE = 0.43429448190325182765;
    double x_ = 0.0;
    double value_ = 0.0;
    bool stepping_ = false;
};

class SteppedExp2 {
public:
    double operator()(double e) {
        if (stepping_) {
            const double d = e - e_;
            if (d == 0.0) {
                return value_;
            }
            if (std::fabs(d) < kStepLimit) {
                // e^x with x = d log(2), |x| < 7e-4: the series to x^4 (the next term is
                // below 1e-18).
                const double x = d * kLnTwo;
                const double x2 = x * x;
                value_ *= (1.0 + x) + x2 * ((0.5 + x * (1.0 / 6.0)) + x2 * (1.0 / 24.0));
                e_ = e;
                return value_;
            }
        }
        e_ = e;
        value_ = std::exp2(e);
        stepping_ = std::isfinite(value_);
        return value_;
    }

private:
    static constexpr double kStepLimit = 1.0 / 1024.0;
    static constexpr double kLnTwo = 0.69314718055994530942;
    double e_ = 0.0;
    double value_ = 0.0;
    bool stepping_ = false;
};

// From 40 dB above the silence level up the weight of the decay shaping's D is 1 whatever
// D (see DecayShapingGain).
inline constexpr double kFullWeightLevel = 100.0 / 1250000.0;

// Whether the voice's level estimate stays at `floor` or above through the next `frames`
// frames while its decays hold: it only falls by them (or rises), so at the floor at the
// end of the frames, with room for rounding, means at the floor in every frame.
// A level far above the floor needs no power: decay^frames is at least 1 - frames (1 -
// decay) (Bernoulli), so a level that clears the floor by that bound with a margin far
// beyond the rounding of either form clears it by the power too, and the answer is the
// same.
inline bool levelStaysAtLeastThrough(const Voice& voice, int32_t frames, double floor) {
    const double decay = std::min(double(voice.levelDecay) * double(voice.noteDecay), 1.0);
    const double level = double(voice.stealStrength);
    if (level * (1.0 - frames * (1.0 - decay)) * (1.0 - 1e-4) >= floor * (1.0 + 1e-9)) {
        return true;
    }
    return level * std::pow(decay, frames) * (1.0 - 1e-4) >= floor;
}

// Whether the voice's level estimate stays at the full-weight level or above through the
// next `frames` frames.
inline bool levelStaysLoudThrough(const Voice& voice, int32_t frames) {
    return levelStaysAtLeastThrough(voice, frames, kFullWeightLevel);
}

// The ramps of the decay shaping that start late in the note: their sum is capped at
// registerParams[1] dB. t: the note's age, u: the age it follows for the undamped ramp
// (seconds).
inline double decayShapingLateRamps(const Voice& voice, double t, double u) {
    const float* w = voice.layerParams;
    const double e = std::clamp(t - 0.8, 0.0, 2.5);
    const double d = std::clamp(u - 3.3, 0.0, double(voice.registerParams[0]));
    return double(w[5]) * e + double(w[6]) * d;
}

// The level change D of the decay shaping in dB, built from ramps over the note's age t
// and over u.
inline double decayShapingDb(const Voice& voice, double t, double u) {
    const float* w = voice.layerParams;
    const double a = std::clamp((t - 0.2) * (1.0 / 0.6), 0.0, 1.0);
    const double b = std::clamp((t - 0.8) * (1.0 / 2.7), 0.0, 1.0);
    return double(w[1]) + double(w[2]) * a + double(w[3]) * b +
           std::min(decayShapingLateRamps(voice, t, u), double(voice.registerParams[1]));
}

// The decay-shaping gain of one voice through one pass: a level change of D dB applied
// in full to loud voices and faded out towards the silence level. Each frame stores the
// gain in layerParams[4] and advances the two age counters (the undamped one only for
// keys below 92, which follow it, and while the damper is lifted).
//
// Mostly D is a straight line through a whole pass and the voice stays loud enough for
// the full weight: then the gain of each frame is the previous one times a fixed ratio,
// and the pass steps it so. Otherwise every frame computes it from its ramps.
class DecayShapingGain {
public:
    // Decides, before the pass's first frame, how the gain runs through it.
    void beginPass(const Voice& voice, const RenderPass& pass, bool lowRegister) {
        lowRegister_ = lowRegister;
        undampedStep_ = lowRegister && voice.damperEngaged == 0 ? 1 : 0;
        geometric_ = false;
        const int32_t last = pass.frames - 1;
        // A damper timer may change the level's decay during the pass.
        if (last < 1 || damperTimersRun(voice)) {
            return;
        }
        const double period = pass.samplePeriod;
        const double limit = voice.registerParams[2];
        const double t0 = voice.ageSinceNoteOn * period;
        const double t1 = (voice.ageSinceNoteOn + last) * period;
        const double u0 = lowRegister ? voice.undampedAge * period : t0;
        const double u1 = lowRegister ? (voice.undampedAge + undampedStep_ * last) * period : t1;
        // Both ages count on through the pass, and no ramp starts or ends inside it.
        if (!(t1 < limit && u1 < limit)) {
            return;
        }
        const auto inside = [](double p, double from, double to) { return from < p && p < to; };
        for (double p : {0.2, 0.8, 3.3, 3.5}) {
            if (inside(p, t0, t1)) {
                return;
            }
        }
        if (inside(3.3, u0, u1) || inside(3.3 + double(voice.registerParams[0]), u0, u1)) {
            return;
        }
        const double cap = voice.registerParams[1];
        const double late0 = decayShapingLateRamps(voice, t0, u0);
        const double late1 = decayShapingLateRamps(voice, t1, u1);
        if (inside(cap, std::min(late0, late1), std::max(late0, late1))) {
            return;
        }
        if (!levelStaysLoudThrough(voice, pass.frames)) {
            return;
        }
        const double db0 = decayShapingDb(voice, t0, u0);
        const double db1 = decayShapingDb(voice, t1, u1);
        value_ = std::exp2(db0 * kDbToExponent);
        ratio_ = std::exp2((db1 - db0) * kDbToExponent / last);
        geometric_ = std::isfinite(value_) && std::isfinite(ratio_);
    }

    // The gain of the next frame.
    float next(Voice& voice, const RenderPass& pass) {
        if (geometric_) {
            const float gain = static_cast<float>(value_);
            value_ *= ratio_;
            voice.layerParams[4] = gain;
            voice.ageSinceNoteOn += 1;
            voice.undampedAge += undampedStep_;
            return gain;
        }
        return fromRamps(voice, pass);
    }

    // Whether every frame's gain is the previous one times a fixed ratio in this pass.
    bool geometric() const { return geometric_; }

    // A geometric pass's gains frame by frame, as next gives them, without advancing the
    // voice (a loop that keeps the gain in a register); finishGeometric then advances the
    // voice as the first `taken` calls of next would have, the last gain being lastGain.
    // The pass takes no more gains from this object afterwards.
    struct GeometricSteps {
        double value;
        double ratio;
        float next() {
            const float gain = static_cast<float>(value);
            value *= ratio;
            return gain;
        }
    };
    GeometricSteps geometricSteps() const { return {value_, ratio_}; }
    void finishGeometric(Voice& voice, float lastGain, int32_t taken) const {
        voice.layerParams[4] = lastGain;
        voice.ageSinceNoteOn += taken;
        voice.undampedAge += undampedStep_ * taken;
    }

private:
    float fromRamps(Voice& voice, const RenderPass& pass) {
        const double period = pass.samplePeriod;
        const double t = voice.ageSinceNoteOn * period;
        const double u = lowRegister_ ? voice.undampedAge * period : t;
        const double db = decayShapingDb(voice, t, u);
        // The level of the voice above the silence level in dB sets the weight of D.
        const double y = std::max(double(voice.stealStrength), 1e-12) * 1250000.0;
        double weight = 1.0;
        if (!(y >= 100.0)) {
            const double level = 20.0 * level_(y);
            weight = std::clamp((level + std::max(db, 0.0)) * 0.025, 0.0, 1.0);
        }
        const float gain = static_cast<float>(gain_(db * weight * kDbToExponent));
        voice.layerParams[4] = gain;

        const double limit = voice.registerParams[2];
        if (t < limit) {
            voice.ageSinceNoteOn += 1;
        }
        if (undampedStep_ != 0 && u < limit) {
            voice.undampedAge += 1;
        }
        return gain;
    }

    SteppedLog10 level_;
    SteppedExp2 gain_;
    double value_ = 0.0;
    double ratio_ = 1.0;
    int32_t undampedStep_ = 0;
    bool lowRegister_ = false;
    bool geometric_ = false;
};

// The onset boost: layerParams[0] dB at the start, falling along a smoothstep between 15
// and 45 ms. Runs while ageFrames < pass.onsetBoostFrames, advancing it.
// onsetBoostExponentAt gives the exponent of 2 of the boost at an age: its shape at that
// age (onsetBoostShapeAt, the same for every voice) times the voice's boost in dB;
// onsetBoostExponent that of the frame's, advancing the age.
inline double onsetBoostShapeAt(const RenderPass& pass, int32_t ageFrames) {
    const double c = std::clamp((ageFrames / pass.sampleRate - 0.015) * 33.333333333333336, 0.0, 1.0);
    return kDbToExponent - (0.49828921425624717 - 0.3321928095041648 * c) * c * c;
}

inline double onsetBoostExponentAt(const Voice& voice, const RenderPass& pass, int32_t ageFrames) {
    return onsetBoostShapeAt(pass, ageFrames) * voice.layerParams[0];
}

inline double onsetBoostExponent(Voice& voice, const RenderPass& pass) {
    const double exponent = onsetBoostExponentAt(voice, pass, voice.ageFrames);
    voice.ageFrames += 1;
    return exponent;
}

// The onset boost of a pass's frames, one after the other: the exponent holds through the
// first 15 ms, so exp2 runs only in the frames where it changes.
class OnsetBoost {
public:
    float next(Voice& voice, const RenderPass& pass) { return of(onsetBoostExponent(voice, pass)); }

    // The boost of the next frame from its exponent.
    float of(double exponent) { return static_cast<float>(exp2_(exponent)); }

private:
    RepeatedExp2 exp2_;
};

} // namespace kiro
