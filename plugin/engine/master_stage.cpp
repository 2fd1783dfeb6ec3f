// The master stage: the last step of every renderer pass. Once all voices have added
// their frames, it runs frame by frame and turns the voice sum into the engine output:
// twelve sympathetic string resonators and two bus resonators driven by the voices,
// the smoothed pedal noise, four low modes excited by the hammers and, for a while after
// treble notes, eight body modes; then the smoothed output gain with a soft clip, and
// after the clip the voices' modal buses, the pedal-noise excess and a boosted side band.
#include "engine/render_pass.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "engine/dsp_math.h"

namespace kiro {

namespace {

// Share of the channel difference fed into each sympathetic resonator; the same
// weights mix their imaginary parts into the side output.
constexpr float kSympatheticCoupling[kSympatheticResonators] = {-0.52f, 0.27f, 0.48f,  -0.32f, 0.17f,  -0.43f,
                                                                0.39f,  0.24f, -0.35f, 0.46f,  -0.22f, 0.31f};
// Resonance level: a floor plus a share that grows with the smoothed sustain pedal.
constexpr float kSustainCouplingSlope = 0.07f;
constexpr float kSustainCouplingFloor = 0.022f;
// Resonator drive by the channel sum and difference, per second (divided by fs).
constexpr double kSumDrivePerSecond = 24.0;
constexpr double kDifferenceDrivePerSecond = 12.0;
// The bus resonators rotate with the pole of the highest sympathetic resonator.
constexpr int kBusResonatorPole = kSympatheticResonators - 1;
// Weight of the bus resonators' imaginary parts in the side output.
constexpr float kBusResonatorSideMix = 0.31f;
// Pedal-noise output smoothing: a one-pole low-pass at 300 Hz (2 pi 300 per second).
constexpr double kPedalNoiseSmoothingRate = 1884.9555921538758;
// Hammer force into each low mode, and the low modes' output weights.
constexpr float kLowModeInputWeight[kLowModes] = {0.22f, 0.65f, 0.38f, 0.15f};
constexpr float kLowModeLeft = 0.75f;
constexpr float kLowModeRight = 0.69f;
// Body-mode output weights for even and odd mode indices (each input drives one of each).
constexpr float kBodyModeLeft[2] = {0.61f, 0.4f};
constexpr float kBodyModeRight[2] = {0.42f, 0.54f};
// Output gain target: output^2 x 1.65 (about 0.81 at the default 0.7).
constexpr double kOutputGainScale = 1.65;
// Gain of the side band between the 500 Hz and 2000 Hz low-passes of the side signal.
constexpr float kSideBandGain = 0.85f;
// Gain of the damped-mode buses.
constexpr float kDampedModeBusGain = 1.23685837f;

// The running state and coefficients of the stage, held in locals for one pass: the
// pedal-noise call in every frame is opaque to the compiler, so state kept in the engine
// would be reloaded and stored around each call.
struct MasterStage {
    float sympatheticRe[kSympatheticResonators];
    float sympatheticIm[kSympatheticResonators];
    float sympatheticCos[kSympatheticResonators];
    float sympatheticSin[kSympatheticResonators];
    float busResonatorRe;
    float busResonatorIm;
    float busResonator2Re;
    float busResonator2Im;
    float lowModeRe[kLowModes];
    float lowModeIm[kLowModes];
    float lowModeCos[kLowModes];
    float lowModeSin[kLowModes];
    float bodyModeRe[kBodyModes];
    float bodyModeIm[kBodyModes];
    float bodyModeCos[kBodyModes];
    float bodyModeSin[kBodyModes];
    float smoothedSustain;
    float pedalNoiseGain;
    float pedalNoiseSmoothL;
    float pedalNoiseSmoothR;
    float outputGain;
    float sideLowPassSlow;
    float sideLowPassFast;

    const float* sustainValues;  // the pass's value of each frame

    // Values that hold for every frame of the pass.
    float smoothedSustainCoef;
    float sumDrive;         // float(24 / fs)
    float differenceDrive;  // float(12 / fs)
    float busResonatorDecay;
    float pedalNoiseGainTarget;
    float pedalNoiseGainCoef;
    float pedalNoiseSmoothing;  // the 300 Hz low-pass coefficient
    float outputGainTarget;
    float outputGainCoef;
    float sideLowPassSlowCoef;
    float sideLowPassFastCoef;
};

MasterStage loadStage(const PianoEngine& engine, const RenderPass& pass) {
    MasterStage m;
    std::copy_n(engine.sympatheticRe, kSympatheticResonators, m.sympatheticRe);
    std::copy_n(engine.sympatheticIm, kSympatheticResonators, m.sympatheticIm);
    std::copy_n(engine.sympatheticCos, kSympatheticResonators, m.sympatheticCos);
    std::copy_n(engine.sympatheticSin, kSympatheticResonators, m.sympatheticSin);
    m.busResonatorRe = engine.busResonatorRe;
    m.busResonatorIm = engine.busResonatorIm;
    m.busResonator2Re = engine.busResonator2Re;
    m.busResonator2Im = engine.busResonator2Im;
    std::copy_n(engine.lowModeRe, kLowModes, m.lowModeRe);
    std::copy_n(engine.lowModeIm, kLowModes, m.lowModeIm);
    std::copy_n(engine.lowModeCos, kLowModes, m.lowModeCos);
    std::copy_n(engine.lowModeSin, kLowModes, m.lowModeSin);
    std::copy_n(engine.bodyModeRe, kBodyModes, m.bodyModeRe);
    std::copy_n(engine.bodyModeIm, kBodyModes, m.bodyModeIm);
    std::copy_n(engine.bodyModeCos, kBodyModes, m.bodyModeCos);
    std::copy_n(engine.bodyModeSin, kBodyModes, m.bodyModeSin);
    m.smoothedSustain = engine.smoothedSustain;
    m.pedalNoiseGain = engine.pedalNoiseGain;
    m.pedalNoiseSmoothL = engine.pedalNoiseSmoothL;
    m.pedalNoiseSmoothR = engine.pedalNoiseSmoothR;
    m.outputGain = engine.outputGain;
    m.sideLowPassSlow = engine.sideLowPassSlow;
    m.sideLowPassFast = engine.sideLowPassFast;

    const double fs = engine.sampleRate;
    m.sustainValues = pass.sustainValues;
    m.smoothedSustainCoef = engine.smoothedSustainCoef;
    m.sumDrive = static_cast<float>(kSumDrivePerSecond / fs);
    m.differenceDrive = static_cast<float>(kDifferenceDrivePerSecond / fs);
    m.busResonatorDecay = pass.busResonatorDecay;
    m.pedalNoiseGainTarget = pedalNoiseGainFor(engine.pedalNoise);
    m.pedalNoiseGainCoef = engine.pedalNoiseGainCoef;
    m.pedalNoiseSmoothing = static_cast<float>(smoothingCoef(kPedalNoiseSmoothingRate, fs));
    m.outputGainTarget = static_cast<float>(engine.output * kOutputGainScale * engine.output);
    m.outputGainCoef = engine.outputGainCoef;
    m.sideLowPassSlowCoef = engine.sideLowPassSlowCoef;
    m.sideLowPassFastCoef = engine.sideLowPassFastCoef;
    return m;
}

void storeStage(PianoEngine& engine, const MasterStage& m) {
    std::copy_n(m.sympatheticRe, kSympatheticResonators, engine.sympatheticRe);
    std::copy_n(m.sympatheticIm, kSympatheticResonators, engine.sympatheticIm);
    engine.busResonatorRe = m.busResonatorRe;
    engine.busResonatorIm = m.busResonatorIm;
    engine.busResonator2Re = m.busResonator2Re;
    engine.busResonator2Im = m.busResonator2Im;
    std::copy_n(m.lowModeRe, kLowModes, engine.lowModeRe);
    std::copy_n(m.lowModeIm, kLowModes, engine.lowModeIm);
    std::copy_n(m.bodyModeRe, kBodyModes, engine.bodyModeRe);
    std::copy_n(m.bodyModeIm, kBodyModes, engine.bodyModeIm);
    engine.smoothedSustain = m.smoothedSustain;
    engine.pedalNoiseGain = m.pedalNoiseGain;
    engine.pedalNoiseSmoothL = m.pedalNoiseSmoothL;
    engine.pedalNoiseSmoothR = m.pedalNoiseSmoothR;
    engine.outputGain = m.outputGain;
    engine.sideLowPassSlow = m.sideLowPassSlow;
    engine.sideLowPassFast = m.sideLowPassFast;
}

// Frames begin .. end-1 of the pass. kRunBodyModes: the treble countdown runs through all
// of them. kPedalNoiseExcess: the pedal-noise gain is or may become other than 1 in this
// pass (while it stays exactly 1 the excess term is 0 and is skipped).
template <bool kRunBodyModes, bool kPedalNoiseExcess>
void renderFrames(PianoEngine& engine, MasterStage& m, const RenderBuses& in, float* left, float* right,
                  int32_t begin, int32_t end) {
    const float busCos = m.sympatheticCos[kBusResonatorPole];
    const float busSin = m.sympatheticSin[kBusResonatorPole];
    const float busDecay = m.busResonatorDecay;

    for (int32_t i = begin; i < end; ++i) {
        const float voiceLeft = left[i];
        const float voiceRight = right[i];

        // Sustain coupling and resonator drive.
        m.smoothedSustain += (m.sustainValues[i] - m.smoothedSustain) * m.smoothedSustainCoef;
        const float couple = m.smoothedSustain * kSustainCouplingSlope + kSustainCouplingFloor;
        const float sumIn = (voiceLeft + voiceRight) * m.sumDrive;
        const float differenceIn = (voiceLeft - voiceRight) * m.differenceDrive;

        // Sympathetic resonators.
        float symRe = 0.0f;
        float symIm = 0.0f;
        for (int j = 0; j < kSympatheticResonators; ++j) {
            const float re = m.sympatheticRe[j];
            const float im = m.sympatheticIm[j];
            const float c = m.sympatheticCos[j];
            const float s = m.sympatheticSin[j];
            const float nextRe = c * re - s * im + sumIn + differenceIn * kSympatheticCoupling[j];
            const float nextIm = c * im + s * re;
            m.sympatheticRe[j] = nextRe;
            m.sympatheticIm[j] = nextIm;
            symRe += nextRe;
            symIm += kSympatheticCoupling[j] * nextIm;
        }

        // Bus resonators: the first rings freely, the second with the pass's decay.
        const float bus = in.resonatorBus[i];
        const float re1 = m.busResonatorRe;
        const float im1 = m.busResonatorIm;
        m.busResonatorIm = busSin * re1 + busCos * im1;
        m.busResonatorRe = busCos * re1 - busSin * im1 + bus;
        const float re2 = m.busResonator2Re;
        const float im2 = m.busResonator2Im;
        m.busResonator2Im = (busSin * re2 + busCos * im2) * busDecay;
        m.busResonator2Re = (busCos * re2 - busSin * im2) * busDecay + bus;

        const float side =
            ((m.busResonator2Im - m.busResonatorIm) * kBusResonatorSideMix + symIm) * couple;
        const float sum = ((m.busResonator2Re - m.busResonatorRe) + symRe) * couple;

        // Pedal noise, smoothed.
        m.pedalNoiseGain += (m.pedalNoiseGainTarget - m.pedalNoiseGain) * m.pedalNoiseGainCoef;
        const float pedalLeft = engine.renderPedalNoise();
        m.pedalNoiseSmoothL += (pedalLeft - m.pedalNoiseSmoothL) * m.pedalNoiseSmoothing;
        m.pedalNoiseSmoothR += (engine.pedalNoiseRight - m.pedalNoiseSmoothR) * m.pedalNoiseSmoothing;

        float l = voiceLeft + (side + m.pedalNoiseSmoothL);
        float r = voiceRight + (m.pedalNoiseSmoothR - side);

        // Low modes.
        const float lowIn = engine.lowModeInput[i];
        float low = 0.0f;
        for (int k = 0; k < kLowModes; ++k) {
            const float re = m.lowModeRe[k];
            const float im = m.lowModeIm[k];
            const float c = m.lowModeCos[k];
            const float s = m.lowModeSin[k];
            const float nextIm = c * im + s * re;
            m.lowModeRe[k] = c * re - s * im + lowIn * kLowModeInputWeight[k];
            m.lowModeIm[k] = nextIm;
            low += nextIm;
        }
        l += low * kLowModeLeft;
        r += low * kLowModeRight;

        // Body modes: modes 2n and 2n + 1 share input n.
        if constexpr (kRunBodyModes) {
            const float* excitation = engine.bodyExcitation[i];
            for (int k = 0; k < kBodyModes; ++k) {
                const float re = m.bodyModeRe[k];
                const float im = m.bodyModeIm[k];
                const float c = m.bodyModeCos[k];
                const float s = m.bodyModeSin[k];
                const float nextIm = s * re + c * im;
                m.bodyModeRe[k] = c * re - s * im + excitation[k / 2];
                m.bodyModeIm[k] = nextIm;
                l += nextIm * kBodyModeLeft[k & 1];
                r += nextIm * kBodyModeRight[k & 1];
            }
        }

        // Output gain and soft clip.
        m.outputGain += (m.outputGainTarget - m.outputGain) * m.outputGainCoef;
        const float gain = m.outputGain;
        const float clipL = (sum + l) * gain;
        const float clipR = (sum + r) * gain;
        l = clipL / std::sqrt(clipL * clipL + 1.0f);
        r = clipR / std::sqrt(clipR * clipR + 1.0f);

        // After the clip: the pedal-noise excess over (or below) unit gain, clipped on its own.
        if constexpr (kPedalNoiseExcess) {
            const float excess = m.pedalNoiseGain - 1.0f;
            const float p = gain * m.pedalNoiseSmoothL;
            const float q = gain * m.pedalNoiseSmoothR;
            l += p / std::sqrt(p * p + 1.0f) * excess;
            r += q / std::sqrt(q * q + 1.0f) * excess;
        }

        // The voices' side and mid modes.
        const float sideModes = in.sideModeBus[i] * gain;
        l += sideModes;
        r -= sideModes;
        const float midModes = in.midModeBus[i] * gain;
        l += midModes;
        r += midModes;

        // Side band: the side signal between its 500 Hz and 2000 Hz low-passes.
        const float difference = (l - r) * 0.5f;
        m.sideLowPassSlow += (difference - m.sideLowPassSlow) * m.sideLowPassSlowCoef;
        m.sideLowPassFast += (difference - m.sideLowPassFast) * m.sideLowPassFastCoef;
        const float band = (m.sideLowPassFast - m.sideLowPassSlow) * kSideBandGain;
        l += band;
        r -= band;

        // The voices' damped modes.
        l += in.dampedModeBusLeft[i] * gain * kDampedModeBusGain;
        r += in.dampedModeBusRight[i] * gain * kDampedModeBusGain;

        left[i] = l;
        right[i] = r;
    }
}

// Frames begin .. end-1, the body modes running through those before bodyFrames.
template <bool kPedalNoiseExcess>
void renderFramesSplit(PianoEngine& engine, MasterStage& m, const RenderBuses& in, float* left,
                       float* right, int32_t bodyFrames, int32_t begin, int32_t end) {
    renderFrames<true, kPedalNoiseExcess>(engine, m, in, left, right, begin, std::min(end, bodyFrames));
    renderFrames<false, kPedalNoiseExcess>(engine, m, in, left, right, std::max(begin, bodyFrames), end);
}

void applyMasterChange(MasterStage& m, const MasterChange& change) {
    if (change.kind == MasterChange::kOutput) {
        m.outputGainTarget = static_cast<float>(change.value * kOutputGainScale * change.value);
    } else {
        m.pedalNoiseGainTarget = pedalNoiseGainFor(static_cast<float>(change.value));
    }
}

// The pass's frames in stretches between its Output and Pedal Noise changes, each change
// taking effect before the frame it names.
template <bool kPedalNoiseExcess>
void renderFramesWithChanges(PianoEngine& engine, MasterStage& m, const RenderBuses& in, float* left,
                             float* right, int32_t bodyFrames, int32_t frames, const RenderPass& pass) {
    int32_t begin = 0;
    for (int32_t c = 0; c < pass.masterChangeCount; ++c) {
        const MasterChange& change = pass.masterChanges[c];
        if (change.kind == MasterChange::kSustain) continue;
        const int32_t at = std::clamp(change.frame - pass.masterChangeOffset, begin, frames);
        renderFramesSplit<kPedalNoiseExcess>(engine, m, in, left, right, bodyFrames, begin, at);
        applyMasterChange(m, change);
        begin = at;
    }
    renderFramesSplit<kPedalNoiseExcess>(engine, m, in, left, right, bodyFrames, begin, frames);
}

// Whether the pedal-noise gain is or may become other than 1 in this pass (while it stays
// exactly 1 the excess term is 0 and is skipped).
bool pedalNoiseExcessIn(const MasterStage& m, const RenderPass& pass) {
    bool excess = !(m.pedalNoiseGain == 1.0f && m.pedalNoiseGainTarget == 1.0f);
    for (int32_t c = 0; c < pass.masterChangeCount; ++c) {
        const MasterChange& change = pass.masterChanges[c];
        excess = excess ||
                 (change.kind == MasterChange::kPedalNoise && pedalNoiseGainFor(static_cast<float>(change.value)) != 1.0f);
    }
    return excess;
}

// Bit 31 of the result is set when any of the values is infinite or not a number: an
// exponent field of all ones carries into it. Integer arithmetic, so the loop vectorises.
uint32_t nonFiniteFlag(const float* values, int32_t count) {
    uint32_t flags = 0;
    for (int32_t i = 0; i < count; ++i) {
        flags |= (std::bit_cast<uint32_t>(values[i]) & 0x7f800000u) + 0x00800000u;
    }
    return flags & 0x80000000u;
}

void dropNonFinite(float* values, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        if (!std::isfinite(values[i])) values[i] = 0.0f;
    }
}

// Keeps a value that is not a number out of the engine-wide resonators and filters,
// where it would stay for good: every input sample of the pass that is not finite is
// set to 0. One check per pass; the repair runs only when it finds something.
void dropNonFiniteInputs(PianoEngine& engine, RenderBuses& in, int32_t frames, float* left, float* right,
                         int32_t bodyFrames) {
    float* const perFrame[] = {left,
                               right,
                               in.resonatorBus,
                               in.sideModeBus,
                               in.midModeBus,
                               in.dampedModeBusLeft,
                               in.dampedModeBusRight,
                               engine.lowModeInput};
    float* const body = &engine.bodyExcitation[0][0];
    const int32_t bodyValues = bodyFrames * kBodyExcitationInputs;

    uint32_t flag = nonFiniteFlag(body, bodyValues);
    for (float* values : perFrame) flag |= nonFiniteFlag(values, frames);
    if (flag == 0) return;

    for (float* values : perFrame) dropNonFinite(values, frames);
    dropNonFinite(body, bodyValues);
}

} // namespace

void renderMasterStage(PianoEngine& engine, RenderPass& pass, float* left, float* right) {
    const int32_t frames = pass.frames;
    if (frames <= 0) return;

    // The body modes run while the treble countdown lasts, one count per frame.
    const int32_t bodyFrames = std::clamp(engine.trebleCountdown, int32_t{0}, frames);
    engine.trebleCountdown -= bodyFrames;

    RenderBuses& buses = pass.renderBuses;
    dropNonFiniteInputs(engine, buses, frames, left, right, bodyFrames);

    MasterStage m = loadStage(engine, pass);
    if (pedalNoiseExcessIn(m, pass)) {
        renderFramesWithChanges<true>(engine, m, buses, left, right, bodyFrames, frames, pass);
    } else {
        renderFramesWithChanges<false>(engine, m, buses, left, right, bodyFrames, frames, pass);
    }
    storeStage(engine, m);
}

} // namespace kiro
