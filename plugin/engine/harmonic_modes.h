// The harmonic-mode banks of a voice (sideModes and midModes): twelve damped modes at
// the harmonics of the key, fed by the voice's side or mid signal, whose output gains
// follow a short dB curve over the first 1.5 s of the note and whose output follows
// the sustain pedal. Each bank returns what the voice adds to its bus in one frame.
#pragma once

#include <array>
#include <cstdint>

#include "engine/voice_records.h"

namespace kiro {

// Gain tables of the banks: dB by bank mode (0 to 2), time point and harmonic.
inline constexpr int kHarmonicModeTableModes = 3;
inline constexpr int kHarmonicModeTablePoints = 7;
using HarmonicModeGainTable =
    std::array<std::array<std::array<float, HarmonicModes::kModes>, kHarmonicModeTablePoints>,
               kHarmonicModeTableModes>;

// The gains of the side-mode and the mid-mode banks (modes 1 and 2 of the mid table are
// flat: only mode 0 rings mid modes).
extern const HarmonicModeGainTable kSideModeGains;
extern const HarmonicModeGainTable kMidModeGains;

// One frame of a bank that is on (mode >= 0 and level > 0): advances its sustain
// follower, gain curve and modes and returns its output.
float renderRingingHarmonicModes(HarmonicModes& modes, const HarmonicModeGainTable& gains, float input,
                                 float sustain);

// The same through a run of frames (inputs input[i], sustain values sustain[i]), adding
// each frame's output to bus[i]: as many calls of renderRingingHarmonicModes.
void addRingingHarmonicModeFrames(HarmonicModes& modes, const HarmonicModeGainTable& gains, const float* input,
                                  const float* sustain, float* bus, int32_t frames);

// A run of frames of a ringing bank (at most kMaxFrames, the inputs and sustain values
// given): the modes' states and the sustain follower carried through it, and each
// frame's follower and terms of its sum (each mode's 2 re gain).
struct HarmonicModeRun {
    static constexpr int32_t kMaxFrames = 128;
    const float* input;
    const float* sustain;
    double re[HarmonicModes::kModes];
    double im[HarmonicModes::kModes];
    double smoothedSustain;
    double smoothedSustains[kMaxFrames];
    alignas(32) double terms[kMaxFrames][HarmonicModes::kModes];
};

// The sustain follower and the modes through frames [from, to) of a run with the gains
// the bank holds there: two modes to a vector, or four (only where partialBankRunsAvx2()
// holds). Both turn them as a single frame of the bank does, bit for bit.
using HarmonicModeTurn = void (*)(const HarmonicModes& modes, HarmonicModeRun& run, int32_t from, int32_t to);
void turnHarmonicModesSse(const HarmonicModes& modes, HarmonicModeRun& run, int32_t from, int32_t to);
void turnHarmonicModesAvx(const HarmonicModes& modes, HarmonicModeRun& run, int32_t from, int32_t to);

// Each frame's sum of its terms in a run of `frames` frames, taking the modes in mode
// order: two frames to a vector, or four (only where partialBankRunsAvx2() holds); the
// same sums bit for bit.
using HarmonicModeSum = void (*)(const double (*terms)[HarmonicModes::kModes], double* sums, int32_t frames);
void sumHarmonicModeTermsSse(const double (*terms)[HarmonicModes::kModes], double* sums, int32_t frames);
void sumHarmonicModeTermsAvx(const double (*terms)[HarmonicModes::kModes], double* sums, int32_t frames);

// Whether a bank is on (mode >= 0 and a level not <= 0).
inline bool harmonicModesRing(const HarmonicModes& modes) { return !(modes.mode < 0 || modes.level <= 0.0); }

// One frame of a bank: 0, with the bank untouched, while it is off.
inline float renderHarmonicModes(HarmonicModes& modes, const HarmonicModeGainTable& gains, float input,
                                 float sustain) {
    if (!harmonicModesRing(modes)) {
        return 0.0f;
    }
    return renderRingingHarmonicModes(modes, gains, input, sustain);
}

} // namespace kiro
