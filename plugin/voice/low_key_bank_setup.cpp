// The low-key bank of keys 21 to 24: five short components of the hammer's knock, written
// at the first partial of the loud notes. The renderer runs the five phasors and steps
// through the 13 envelope points in time.
//
// What depends only on the tables (and the sample rate) comes from the note-on caches
// when they hold it (note_on_caches.h); the bank is the same either way.
#include <cmath>
#include <complex>

#include "engine/dsp_math.h"
#include "voice/low_key_bank_tables.h"
#include "voice/lookup_routines.h"
#include "voice/note_on_caches.h"
#include "voice/partial_key_sets.h"

namespace kiro {
namespace {

using Complex = std::complex<double>;

// Output o of component j at point m of velocity row r, as stored in the table.
Complex envelopePoint(int keyRow, int r, int m, int j, int o) {
    const float* e = kLowKeyBankEnvelopes.entries[keyRow][r][m][j];
    return {e[o], e[2 + o]};
}

// The envelope value at `fraction` of the way from the lower row to the upper one: the
// phase moves along the shorter arc and the magnitude linearly.
LowKeyBank::Complex envelopeAt(const LowKeyBankArc& a, double fraction, float amp) {
    const double phase = a.startPhase + fraction * a.arc;
    const double magnitude = lerp(a.startMagnitude, a.endMagnitude, fraction) * amp;
    const bool cached = a.atStart.angle == phase;
    const double cosine = cached ? a.atStart.cosine : std::cos(phase);
    const double sine = cached ? a.atStart.sine : std::sin(phase);
    return LowKeyBank::Complex(Complex(magnitude * cosine, magnitude * sine));
}

} // namespace

LowKeyBankArc lowKeyBankArcOf(int keyRow, int span, int m, int j, int o) {
    const Complex c0 = envelopePoint(keyRow, span, m, j, o);
    const Complex c1 = envelopePoint(keyRow, span + 1, m, j, o);
    LowKeyBankArc a{std::arg(c0), std::arg(c1 * std::conj(c0)), std::abs(c0), std::abs(c1), {}};
    const double startAngle = a.startPhase + 0.0 * a.arc;
    a.atStart = {startAngle, std::cos(startAngle), std::sin(startAngle)};
    return a;
}

float lowKeyBankAngleOf(int keyRow, int j, double sampleRate) {
    return static_cast<float>(kLowKeyBankFrequencies[keyRow][j] * kTwoPi / sampleRate);
}

void setLowKeyBank(NoteOnContext& ctx) {
    const double v = ctx.curvedVelocity127;
    const double fs = ctx.engine.sampleRate;
    if (ctx.key < 21 || ctx.key > 24 || ctx.partialIndex != 0 || !(v > 40.0) || !(fs > 4000.0)) return;

    const NoteOnCaches& caches = ctx.engine.noteOnCaches;
    LowKeyBank& bank = ctx.voice.lowKeyBank;
    const int keyRow = ctx.key - 21;
    bank.frame = 0;
    const RowPosition at = upperRowPosition(v);
    const float amp = velocityWeight(v) / 0.8085f;

    for (int j = 0; j < LowKeyBank::kComponents; ++j) {
        const float w = lowKeyBankAngleOf(keyRow, j, fs);
        const CachedFloatTurn& turn = caches.lowBankRotation[keyRow][j];
        bank.rotations[j] = turn.angle == w ? LowKeyBank::Complex{turn.cosine, turn.sine}
                                            : LowKeyBank::Complex{std::cos(w), std::sin(w)};
        bank.phasors[j] = {1.0f, 0.0f};
    }
    for (int m = 0; m < LowKeyBank::kPoints; ++m)
        for (int j = 0; j < LowKeyBank::kComponents; ++j)
            for (int o = 0; o < LowKeyBank::kOutputs; ++o) {
                const LowKeyBankArc& cached = caches.lowBankArc[keyRow][at.row][m][j][o];
                const LowKeyBankArc arc =
                    std::isnan(cached.startPhase) ? lowKeyBankArcOf(keyRow, at.row, m, j, o) : cached;
                bank.envelopes[m][j][o] = envelopeAt(arc, at.fraction, amp);
            }
}

} // namespace kiro
