// The output equaliser: a high shelf at 2200 Hz set by Tone and a peaking filter at
// 220 Hz set by Body, run on both channels after every other sound layer. At the default
// Tone (0.48) and Body (0.57) both gains are 0 dB and the filter is bypassed, leaving the
// buffers untouched. A fixed-size member of the processor; process() allocates nothing.
#pragma once

#include "engine/dsp_math.h"

#include <cstdint>

namespace kiro {

struct ToneBodyEq {
    // Frames per smoothing and coefficient update.
    static constexpr int kBlockFrames = 32;

    double sampleRate = 48000.0;
    double toneDb = 0.0;      // smoothed shelf gain, dB
    double bodyDb = 0.0;      // smoothed peak gain, dB
    std::uint8_t active = 0;  // filtering on; 0 = buffers are left untouched

    // High shelf, transposed direct form II, a0 normalised to 1.
    double shelfB0 = 1.0, shelfB1 = 0.0, shelfB2 = 0.0, shelfA1 = 0.0, shelfA2 = 0.0;
    double shelfS1Left = 0.0, shelfS1Right = 0.0, shelfS2Left = 0.0, shelfS2Right = 0.0;

    // Peaking filter, same form.
    double peakB0 = 1.0, peakB1 = 0.0, peakB2 = 0.0, peakA1 = 0.0, peakA2 = 0.0;
    double peakS1Left = 0.0, peakS1Right = 0.0, peakS2Left = 0.0, peakS2Right = 0.0;

    // Stores the rate (kMinSampleRate when below it or not finite), sets both
    // smoothed gains to 0 dB, bypasses the filter and clears its states. The coefficients
    // are left as they are; they are redesigned before use.
    void prepare(double rate);

    // Filters both buffers in place. tone and body are the normalised parameter values
    // (0 to 1) that the caller has already clamped. frames <= 0 filters nothing.
    void process(float* left, float* right, int frames, double tone, double body);

    // Target gains in dB: Tone -10 dB at 0, 0 dB at 0.48, +8 dB at 1;
    // Body -8 dB at 0, 0 dB at 0.57, +6 dB at 1.
    static double toneTargetDb(double tone);
    static double bodyTargetDb(double body);

private:
    void clearStates();
    void designFilters();
    void filterChannel(float* buffer, int frames, double& shelfS1, double& shelfS2, double& peakS1,
                       double& peakS2) const;
};

} // namespace kiro
