// The sub-records a Voice is built from: band resonators, extra modes, the quadrature
// band bank, the harmonic mode banks, the two gain envelopes, the low-key bank and the
// coefficient sets.
//
// Every record is plain data and trivially copyable. Each constructor first zeroes the
// whole record (padding included) and then stores its non-zero defaults, so that
// default records compare equal byte for byte.
#pragma once

#include <complex>
#include <cstdint>
#include <cstring>

namespace kiro {

// One band resonator of the voice's resonator block: a demodulating phasor and four
// pairs of cascaded one-pole smoothers of the phasor-weighted inputs A and B.
struct Resonator {
    double phaseRe;  // demodulating phasor
    double phaseIm;
    double stepRe;   // the phasor's rotation per frame (cos, sin)
    double stepIm;
    double lowARe1, lowARe2;  // input A times the phasor's real part, two smoothers
    double lowBRe1, lowBRe2;  // input B, the same
    double lowAIm1, lowAIm2;  // input A times the negated imaginary part
    double lowBIm1, lowBIm2;  // input B, the same

    // A phasor at 1 and a rotation by zero.
    Resonator() noexcept {
        std::memset(static_cast<void*>(this), 0, sizeof(*this));
        phaseRe = 1.0;
        stepRe = 1.0;
    }
};

// One extra damped mode: a complex one-pole oscillator feeding the voice's two outputs.
struct ExtraMode {
    float re;
    float im;
    float poleCos;  // r cos w
    float poleSin;  // r sin w
    float gains[4]; // complex gain into output D ([0], [1]) and into output E ([2], [3])

    ExtraMode() noexcept { std::memset(static_cast<void*>(this), 0, sizeof(*this)); }
};

// Seven bands of the voice's output replaced by a bank of modelled strings (key 40).
// Complex values are (re, im) pairs of doubles.
struct QuadratureBands {
    using Complex = std::complex<double>;
    static constexpr int kBands = 7;
    static constexpr int kStrings = 3;
    static constexpr int kStages = 4;
    static constexpr int kOutputs = 2;

    uint8_t enabled;         // set once note-on has set the bands up; skipped while 0
    int64_t frameCount;      // frames processed since note-on
    double sampleRate;       // rate the record was set up for
    double smoothingCoef;    // one-pole coefficient of every demodulator stage
    double level;            // output level of the bands
    Complex stringStates[kBands][kStrings][kOutputs];
    Complex stringRotations[kBands * kStrings];  // index 3 x band + string
    Complex bandPhasors[kBands];
    Complex bandSteps[kBands];
    Complex measuredStages[kBands][kStages][kOutputs];
    Complex phaseSums[kBands];
    Complex phaseCorrections[kBands];
    Complex modelStages[kBands][kStages][kOutputs];
    double bandGains[kBands];
    double bandDamping[kBands];  // damping factors of partials 0, 1, 2, 3, 4, 6 and 9

    QuadratureBands() noexcept {
        std::memset(static_cast<void*>(this), 0, sizeof(*this));
        sampleRate = 44100.0;
        for (int j = 0; j < kBands; ++j) {
            bandGains[j] = 1.0;
            bandDamping[j] = 1.0;
        }
    }

    // Runs the bands on the voice's output pair (left, right) for one frame; does
    // nothing while `enabled` is 0.
    void process(float& left, float& right, bool damped);

    // Note-on set-up at the rate fs for a curvedVelocity127 of velocity127: enables the
    // bands from velocity 32 upwards and fills their strings; leaves the record as it is
    // below 32.
    void setup(double fs, double velocity127);
    // Compensates the strings' output gains for the response of the master stage's side
    // band, so that the tabled gains are what reaches the output.
    void designFilters();
};

// A bank of up to twelve harmonic modes fed by the voice's side or mid signal.
struct HarmonicModes {
    static constexpr int kModes = 12;

    int32_t mode;          // -1 = off
    int32_t frameCount;
    double sampleRate;
    double level;
    double smoothedSustain;
    double sustainCoef;
    double inputGain;
    double re[kModes];
    double im[kModes];
    double poleCos[kModes];
    double poleSin[kModes];
    double gains[kModes];

    HarmonicModes() noexcept {
        std::memset(static_cast<void*>(this), 0, sizeof(*this));
        mode = -1;
        sampleRate = 48000.0;
    }
};

// A gain envelope of straight segments between break frames; off while `frame` is -1.
template <int BreakCount, int SlopeCount>
struct GainEnvelope {
    static constexpr int kBreaks = BreakCount;
    static constexpr int kSlopes = SlopeCount;

    int32_t frame;
    int32_t segment;
    int32_t breakFrames[BreakCount];
    float gain;
    float slopes[SlopeCount];

    GainEnvelope() noexcept {
        std::memset(static_cast<void*>(this), 0, sizeof(*this));
        frame = -1;
        gain = 1.0f;
    }
};
using GainEnvelope5 = GainEnvelope<5, 5>;
using GainEnvelope8 = GainEnvelope<8, 7>;

// Five rotating components with timed complex envelopes (keys 21 to 24); off while
// `frame` is -1.
struct LowKeyBank {
    using Complex = std::complex<float>;
    static constexpr int kComponents = 5;
    static constexpr int kPoints = 13;
    static constexpr int kOutputs = 2;

    int32_t frame;
    Complex rotations[kComponents];
    Complex phasors[kComponents];
    Complex envelopes[kPoints][kComponents][kOutputs];

    LowKeyBank() noexcept {
        std::memset(static_cast<void*>(this), 0, sizeof(*this));
        frame = -1;
    }
};

// Up to twelve coefficient sets: a pair of partial indices and a 25-point gain curve
// each. A pair entry of -1 means no partial; `partialMap[0][0]` < 0 means no sets.
struct CoefSets {
    static constexpr int kSets = 12;
    static constexpr int kPoints = 25;

    int32_t partialMap[kSets][2];
    float gainCurves[kSets][kPoints];

    CoefSets() noexcept {
        std::memset(static_cast<void*>(this), 0, sizeof(*this));
        for (auto& pair : partialMap) {
            pair[0] = -1;
            pair[1] = -1;
        }
    }
};

} // namespace kiro
