#include "engine/piano_engine.h"

#include <algorithm>
#include <cmath>

#include "engine/dsp_math.h"
#include "engine/restrike_tails.h"

namespace kiro {
namespace {

// Body modes: frequency (Hz) and decay time (s).
constexpr double kBodyModeFrequency[kBodyModes] = {263, 293, 558, 729, 973, 1018, 1432, 1663};
constexpr double kBodyModeTau[kBodyModes] = {0.066, 0.041, 0.037, 0.032, 0.048, 0.028, 0.024, 0.022};

// Low modes: frequency (Hz) and decay time (s).
constexpr double kLowModeFrequency[kLowModes] = {53, 81, 97, 153};
constexpr double kLowModeTau[kLowModes] = {0.065, 0.048, 0.059, 0.028};

// Sympathetic resonators: 2 pi times 130.8128 Hz (C3), one per semitone up to B3,
// all with a decay time of 0.38 s (1 / 0.38 = 2.6315789473684212).
constexpr double kSympatheticBaseAngle = 821.9210629510219;
constexpr double kSympatheticInverseTau = 2.6315789473684212;

// Pedal-noise rotator: decay 2 pi 28 per second at 80 Hz, and the drive that keeps
// its output level independent of the rate.
constexpr double kPedalNoiseDecayHz = 28.0;
constexpr double kPedalNoiseRotatorHz = 80.0;
constexpr double kPedalNoiseDriveScale = 1.2368583797155226;

// Pedal-noise crossfade length in seconds.
constexpr double kPedalNoiseFadeSeconds = 0.012;

void storePole(const PoleCoefficients& pole, float& cosine, float& sine) {
    cosine = static_cast<float>(pole.c);
    sine = static_cast<float>(pole.s);
}

// Whether a record may differ from a default one: it has held a note (note-on numbers
// every note from 1) or been given a key.
bool heldANote(const Voice& voice) { return voice.key >= 0 || voice.serial != 0; }

// Leaves every voice record of the engine, the restrike tails' included, as a default one.
// Only those that may differ from it are rewritten; the others are default already.
void resetVoiceRecords(PianoEngine& engine) {
    const auto used = [&engine](int32_t slot) {
        return engine.voiceTouched[slot] != 0 || heldANote(engine.voices[slot]);
    };
    bool any = false;
    for (int32_t slot = 0; slot < kVoiceCount; ++slot) any = any || used(slot);
    for (int32_t tail = 0; tail < kRestrikeTails; ++tail) {
        any = any || heldANote(engine.restrikeTailVoices[tail]) || heldANote(engine.restrikeUnstruckVoices[tail]);
    }
    if (!any) return;

    const Voice freeVoice;
    for (int32_t slot = 0; slot < kVoiceCount; ++slot) {
        if (used(slot)) copyVoice(engine.voices[slot], freeVoice);
    }
    for (int32_t tail = 0; tail < kRestrikeTails; ++tail) {
        for (Voice* record : {&engine.restrikeTailVoices[tail], &engine.restrikeUnstruckVoices[tail]}) {
            if (heldANote(*record)) copyVoice(*record, freeVoice);
        }
    }
    std::fill(std::begin(engine.voiceTouched), std::end(engine.voiceTouched), kRecordUntouched);
}

} // namespace

PianoEngine::PianoEngine() noexcept = default;

void PianoEngine::prepare(double requestedRate) noexcept {
    const double fs = supportedSampleRate(requestedRate);

    pedalNoiseGain = pedalNoiseGainFor(pedalNoise);
    sampleRate = fs;
    noteOnCaches.prepare(fs);
    pedalNoiseGainCoef = static_cast<float>(smoothingCoef(50.0, fs));
    pedalNoiseFadeLength = std::max(1, truncToInt(kPedalNoiseFadeSeconds * fs));

    for (int k = 0; k < kBodyModes; ++k)
        storePole(resonatorPole(kBodyModeFrequency[k], kBodyModeTau[k], fs), bodyModeCos[k], bodyModeSin[k]);
    for (int k = 0; k < kLowModes; ++k)
        storePole(resonatorPole(kLowModeFrequency[k], kLowModeTau[k], fs), lowModeCos[k], lowModeSin[k]);

    reset();

    const double r = std::exp(-kTwoPi * kPedalNoiseDecayHz / fs);
    storePole(rotationPole(kTwoPi * kPedalNoiseRotatorHz / fs, r), pedalNoiseRotCos, pedalNoiseRotSin);
    pedalNoiseDrive = static_cast<float>(std::sqrt((1.0 - r * r) * 6.0) * kPedalNoiseDriveScale);

    outputGainCoef = static_cast<float>(smoothingCoef(125.0, fs));
    smoothedSustainCoef = static_cast<float>(smoothingCoef(40.0, fs));
    sideLowPassSlowCoef = static_cast<float>(smoothingCoef(kTwoPi * 500.0, fs));
    sideLowPassFastCoef = static_cast<float>(smoothingCoef(kTwoPi * 2000.0, fs));

    const double sympatheticRadius = std::exp(-kSympatheticInverseTau / fs);
    for (int i = 0; i < kSympatheticResonators; ++i) {
        const double w = kSympatheticBaseAngle * std::exp2(i / 12.0) / fs;
        storePole(rotationPole(w, sympatheticRadius), sympatheticCos[i], sympatheticSin[i]);
    }
}

void PianoEngine::reset() noexcept {
    downNoisePicker = {kPedalNoiseSeedA, -1, -1};
    upNoisePicker = {kPedalNoiseSeedB, -1, -1};
    pedalNoiseSeedA = kPedalNoiseSeedA;

    pedalReleaseFrames = -1;
    sustainEventAge = 0;
    pedalNoiseLevel = 1.0f;
    pedalDownArmed = 1;
    pedalUpArmed = 0;
    trebleCountdown = 0;

    std::fill(std::begin(bodyModeRe), std::end(bodyModeRe), 0.0f);
    std::fill(std::begin(bodyModeIm), std::end(bodyModeIm), 0.0f);
    std::fill(std::begin(lowModeRe), std::end(lowModeRe), 0.0f);
    std::fill(std::begin(lowModeIm), std::end(lowModeIm), 0.0f);

    pedalNoiseFadeCount = 0;
    pedalNoiseEnvelope = 0.0f;
    pedalNoiseFadeFrom = 0.0f;
    pedalNoisePosition = kPedalNoiseIdlePosition;
    pedalNoiseRotARe = 0.0f;
    pedalNoiseRotAIm = 0.0f;
    pedalNoiseRotBRe = 0.0f;
    pedalNoiseRotBIm = 0.0f;
    pedalNoiseRight = 0.0f;
    pedalNoiseSeedB = kPedalNoiseSeedB;
    pairStageExp2 = {};

    resetVoiceRecords(*this);
    clearRestrikeTails(*this);

    sustainValue = 0.0f;
    sustainState = 0.0f;
    softPedal = 0.0f;
    sostenutoOn = 0;

    std::fill(std::begin(sympatheticRe), std::end(sympatheticRe), 0.0f);
    std::fill(std::begin(sympatheticIm), std::end(sympatheticIm), 0.0f);
    smoothedSustain = 0.0f;
    busResonatorRe = 0.0f;
    busResonatorIm = 0.0f;
    busResonator2Re = 0.0f;
    busResonator2Im = 0.0f;
    pedalNoiseSmoothL = 0.0f;
    pedalNoiseSmoothR = 0.0f;
    sideLowPassSlow = 0.0f;
    sideLowPassFast = 0.0f;
}

bool PianoEngine::holdsFreeRecord(int32_t slot) const noexcept {
    return voiceTouched[slot] != kRecordTouched && !heldANote(voices[slot]);
}

void PianoEngine::copyVoiceToAll(const Voice& source) noexcept {
    for (Voice& voice : voices) copyVoice(voice, source);
    std::fill(std::begin(voiceTouched), std::end(voiceTouched), kRecordTouched);
}

} // namespace kiro
