// Running the quadrature bands of a voice (QuadratureBands::process) with the tracking
// coefficient of the band gains given by the caller, so that the renderer computes it
// once per pass rather than once per frame.
#pragma once

#include <cstdint>

#include "engine/partial_bank.h"
#include "engine/voice_records.h"

namespace kiro {

// Per-frame coefficient with which the tracked band gains follow their measured ratio:
// 1 - exp(-33.3 / fs), a 30 ms smoother.
double quadratureGainTracking(double sampleRate);

// One frame of the bands on the output pair, as QuadratureBands::process, with
// gainTracking = quadratureGainTracking(bands.sampleRate). Does nothing while the record
// is not enabled.
void processQuadratureBands(QuadratureBands& bands, float& left, float& right, bool damped, double gainTracking);

// Its two forms, which go with the partial bank's kernels (processQuadratureBands runs
// the one of the kernel chosen at start-up): one complex value at a time beside the
// 4-wide kernel, and both outputs' values in one AVX vector beside the wider ones (only
// where partialBankRunsAvx2() holds). They give the same results bit for bit.
void processQuadratureBandsScalar(QuadratureBands& bands, float& left, float& right, bool damped,
                                  double gainTracking);
void processQuadratureBandsAvx(QuadratureBands& bands, float& left, float& right, bool damped, double gainTracking);

// The bands through `frames` frames (at most 128) of the output pairs (left[i], right[i]):
// as many frames of frameForm (one of the two forms above), band after band through all
// the frames, with the same results bit for bit.
void processQuadratureBandFrames(QuadratureBandsFrame frameForm, QuadratureBands& bands, float* left, float* right,
                                 int32_t frames, bool damped, double gainTracking);
void processQuadratureBandFramesScalar(QuadratureBands& bands, float* left, float* right, int32_t frames,
                                       bool damped, double gainTracking);
void processQuadratureBandFramesAvx(QuadratureBands& bands, float* left, float* right, int32_t frames, bool damped,
                                    double gainTracking);

} // namespace kiro
