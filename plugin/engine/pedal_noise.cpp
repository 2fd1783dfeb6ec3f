// The pedal-noise voice: the mechanical sound of the sustain pedal.
//
// One monophonic voice of two noise-driven complex rotators shaped by a per-type
// envelope. A new trigger takes over the running sound with a short smoothstep
// crossfade of its envelope value and output weights. The master stage pulls one
// stereo sample per frame through renderPedalNoise().
#include <cmath>

#include "engine/dsp_math.h"
#include "engine/pedal_noise_tables.h"
#include "engine/piano_engine.h"

namespace kiro {

namespace {

// Pole radius of the rotators: a 28 Hz bandwidth.
double pedalNoisePoleRadius(double sampleRate) { return std::exp(-kTwoPi * 28.0 / sampleRate); }

// Envelope position from which the voice is silent (the last point is 151).
constexpr float kPedalNoiseEndPosition = 151.0f;
// Position at which a new sound starts.
constexpr float kPedalNoiseStartPosition = 0.5f;
// Envelope points per second.
constexpr double kPedalNoisePointsPerSecond = 50.0;
// The pedal-up sounds play a little below their table level.
constexpr float kPedalUpAttenuation = 0.708f;

} // namespace

int AlternatingPicker::next() {
    if (pendingFirst >= 0) {
        const int value = pendingFirst;
        pendingFirst = -1;
        return value;
    }
    if (pendingSecond >= 0) {
        const int value = pendingSecond;
        pendingFirst = 1 - pendingSecond;
        pendingSecond = -1;
        return value;
    }
    // A fresh random bit x; the next three calls give 1 - x, 1 - x, x.
    seed = nextNoiseSeed(seed);
    const int x = static_cast<int>(seed >> 31);
    pendingFirst = 1 - x;
    pendingSecond = 1 - x;
    return x;
}

void PianoEngine::triggerPedalNoise(int type, float level) {
    pedalNoiseLevel = level;
    for (int k = 0; k < 3; ++k) {
        pedalNoiseFadeWeights[k] = pedalNoiseWeights[k];
    }
    // A silent voice starts without crossfade.
    pedalNoiseFadeFrom = pedalNoiseEnvelope;
    pedalNoiseFadeCount = pedalNoiseEnvelope > 0.0f ? pedalNoiseFadeLength : 0;
    pedalNoiseType = type;
    pedalNoisePosition = kPedalNoiseStartPosition;

    // Retune the shared rotator pole; the rotator states and noise sources run on.
    const PoleCoefficients pole =
        rotationPole(kTwoPi * kPedalNoiseFrequency[type] / sampleRate, pedalNoisePoleRadius(sampleRate));
    pedalNoiseRotCos = static_cast<float>(pole.c);
    pedalNoiseRotSin = static_cast<float>(pole.s);
}

float PianoEngine::renderPedalNoise() {
    const float p = pedalNoisePosition;
    if (p >= kPedalNoiseEndPosition) {
        // Idle: the rotators and the noise sources stand still.
        pedalNoiseRight = 0.0f;
        pedalNoiseEnvelope = 0.0f;
        return 0.0f;
    }

    const int t = pedalNoiseType;
    const auto& row = kPedalNoiseEnvelope[static_cast<std::size_t>(t)];
    const int i = static_cast<int>(p);
    const float u = p - static_cast<float>(i);
    float e = ((1.0f - u) * row[static_cast<std::size_t>(i)] + u * row[static_cast<std::size_t>(i + 1)]) *
              pedalNoiseLevel;
    if (t >= 2) {
        e *= kPedalUpAttenuation;
    }

    // Crossfade from the envelope and weights of the sound this one replaced.
    float g = 0.0f;
    const int n = pedalNoiseFadeCount;
    if (n > 0) {
        const float h = static_cast<float>(n) / static_cast<float>(pedalNoiseFadeLength);
        pedalNoiseFadeCount = n - 1;
        g = smoothstep(h);
        e += (pedalNoiseFadeFrom - e) * g;
    }

    pedalNoiseSeedA = nextNoiseSeed(pedalNoiseSeedA);
    pedalNoisePosition = p + static_cast<float>(kPedalNoisePointsPerSecond / sampleRate);
    pedalNoiseEnvelope = e;

    const float c = pedalNoiseRotCos;
    const float s = pedalNoiseRotSin;
    const float d = pedalNoiseDrive;
    const float reA = c * pedalNoiseRotARe - s * pedalNoiseRotAIm + d * noiseFromSeed(pedalNoiseSeedA);
    const float imA = s * pedalNoiseRotARe + c * pedalNoiseRotAIm;
    pedalNoiseRotARe = reA;
    pedalNoiseRotAIm = imA;

    pedalNoiseSeedB = nextNoiseSeed(pedalNoiseSeedB);
    const float reB = c * pedalNoiseRotBRe - s * pedalNoiseRotBIm + d * noiseFromSeed(pedalNoiseSeedB);
    const float imB = s * pedalNoiseRotBRe + c * pedalNoiseRotBIm;
    pedalNoiseRotBRe = reB;
    pedalNoiseRotBIm = imB;

    const float w0 = kPedalNoiseLeftWeight[t];
    const float w1 = kPedalNoiseRightScale[t] * kPedalNoiseRightWeightA[t];
    const float w2 = kPedalNoiseRightScale[t] * kPedalNoiseRightWeightB[t];
    pedalNoiseWeights[0] = w0 + (pedalNoiseFadeWeights[0] - w0) * g;
    pedalNoiseWeights[1] = w1 + (pedalNoiseFadeWeights[1] - w1) * g;
    pedalNoiseWeights[2] = w2 + (pedalNoiseFadeWeights[2] - w2) * g;

    pedalNoiseRight = (pedalNoiseWeights[1] * reA + pedalNoiseWeights[2] * reB) * e;
    return pedalNoiseWeights[0] * e * reA;
}

} // namespace kiro
