/*
 * Mixes a stereo attack transient into the output, blending up to four table rows at one
 * fractional read position that carries over between calls.
 */
#include "engine/sample_player.h"

#include "engine/transient_samples.h"

namespace kiro {

void SamplePlayer::render(const float* table, float* left, float* right, int frames, double layerGain) {
    // Each block spans three rows, so block 1 with row 1 blends rows 4 and 5; a row of 2 would
    // reach into the next block.
    const float* rowLow = table + (3 * block + row) * kTransientSampleStride;
    const float* rowHigh = rowLow + kTransientSampleStride;
    const float* layerLow = table + (kTransientLayer2Row + row) * kTransientSampleStride;
    const float* layerHigh = layerLow + kTransientSampleStride;
    const bool withLayer2 = block == 1 && layer2Gain > 0.0;
    const double mainGain = layerGain * gain;
    const double secondGain = layerGain * layer2Gain;
    float* out[2] = {left, right};

    for (int j = 0; j < frames && position < kTransientSampleLength; ++j) {
        const int i = static_cast<int>(position);
        const double f = position - i;
        // Left and right samples alternate, so the same channel's next frame lies two floats on.
        const int at = 2 * i;
        for (int c = 0; c < 2; ++c) {
            if (withLayer2 && i < kTransientLayer2Frames) {
                const double a2 = (1.0 - f) * layerLow[at + c] + f * layerLow[at + 2 + c];
                const double b2 = (1.0 - f) * layerHigh[at + c] + f * layerHigh[at + 2 + c];
                out[c][j] += static_cast<float>((a2 + (b2 - a2) * layer2Blend) * secondGain);
            }
            const double a = (1.0 - f) * rowLow[at + c] + f * rowLow[at + 2 + c];
            const double b = (1.0 - f) * rowHigh[at + c] + f * rowHigh[at + 2 + c];
            out[c][j] += static_cast<float>(((1.0 - rowBlend) * a + rowBlend * b) * mainGain);
        }
        // Advances only after both channels have read, keeping them on the same table frame.
        position += step;
    }
}

} // namespace kiro
