// The low-key bank of keys 21 to 24: five short components of the hammer's knock, written
// at the first partial of the loud notes. The renderer runs the five phasors and steps
// through the 13 envelope points in time.
#include <cmath>
#include <complex>

#include "engine/dsp_math.h"
#include "voice/low_key_bank_tables.h"
#include "voice/partial_key_sets.h"
#include "voice/lookup_routines.h"

namespace kiro {
namespace {

using Complex = std::complex<double>;

// Output o of component j at point m of velocity row r, as stored in the table.
Complex envelopePoint(int keyRow, int r, int m, int j, int o) {
    const float* e = kLowKeyBankEnvelopes.entries[keyRow][r][m][j];
    return {e[o], e[2 + o]};
}

} // namespace

void setLowKeyBank(NoteOnContext& ctx) {
    const double v = ctx.curvedVelocity127;
    const double fs = ctx.engine.sampleRate;
    if (ctx.key < 21 || ctx.key > 24 || ctx.partialIndex != 0 || !(v > 40.0) || !(fs > 4000.0)) return;

    LowKeyBank& bank = ctx.voice.lowKeyBank;
    const int keyRow = ctx.key - 21;
    bank.frame = 0;
    const RowPosition at = upperRowPosition(v);
    const float amp = velocityWeight(v) / 0.8085f;

    for (int j = 0; j < LowKeyBank::kComponents; ++j) {
        const auto w = static_cast<float>(kLowKeyBankFrequencies[keyRow][j] * kTwoPi / fs);
        bank.rotations[j] = {std::cos(w), std::sin(w)};
        bank.phasors[j] = {1.0f, 0.0f};
    }
    // Between two rows the phase moves along the shorter arc and the magnitude linearly.
    for (int m = 0; m < LowKeyBank::kPoints; ++m)
        for (int j = 0; j < LowKeyBank::kComponents; ++j)
            for (int o = 0; o < LowKeyBank::kOutputs; ++o) {
                const Complex c0 = envelopePoint(keyRow, at.row, m, j, o);
                const Complex c1 = envelopePoint(keyRow, at.row + 1, m, j, o);
                const double phase = std::arg(c0) + at.fraction * std::arg(c1 * std::conj(c0));
                const double magnitude = lerp(std::abs(c0), std::abs(c1), at.fraction) * amp;
                bank.envelopes[m][j][o] = LowKeyBank::Complex(std::polar(magnitude, phase));
            }
}

} // namespace kiro
