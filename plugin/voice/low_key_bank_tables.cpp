#include "voice/low_key_bank_tables.h"

#include <cstdint>

#include "engine/table_math.h"

namespace kiro {
namespace {

namespace tm = tablemath;

// Generator. Each component is a short knock of the deep strings' frame and board: its
// magnitude rises to a peak and dies within the 60 ms window, m (tau) e^(1 - m / tau) at
// point m with a peak time tau of 1.6 to 2.4 points (8 to 12 ms); the peak is 0.045 to
// 0.075 at v = 127, 80 % of that at v = 112 and 55 % at v = 96; output 1 carries 70 % to
// 100 % of output 0. The phase starts anywhere and drifts by up to +-0.25 rad per point
// (a component a few hertz off its nominal frequency); each velocity row and output has
// its own start phase.
constexpr LowKeyBankEnvelopeTable makeLowKeyBankEnvelopes() {
    LowKeyBankEnvelopeTable t{};
    const double rowLevel[kLowKeyBankRows] = {0.55, 0.8, 1.0};
    for (uint32_t k = 0; k < kLowKeyBankKeys; ++k)
        for (uint32_t j = 0; j < 5; ++j) {
            const double peak = 0.06 + 0.015 * tm::scatter(k, j, 0, 21);
            const double tau = 2.0 + 0.4 * tm::scatter(k, j, 1, 21);
            const double drift = 0.25 * tm::scatter(k, j, 2, 21);
            const double outputShare[2] = {1.0, 0.85 + 0.15 * tm::scatter(k, j, 3, 21)};
            for (uint32_t r = 0; r < kLowKeyBankRows; ++r)
                for (uint32_t o = 0; o < 2; ++o) {
                    const double phase0 = tm::kPi * tm::scatter(k, j, 4 + o, 21 + r);
                    for (int m = 0; m < 13; ++m) {
                        const double magnitude = peak * rowLevel[r] * outputShare[o] * (m / tau) * tm::exp(1.0 - m / tau);
                        const double phase = phase0 + drift * m;
                        float* e = t.entries[k][r][m][j];
                        e[o] = static_cast<float>(magnitude * tm::cos(phase));
                        e[2 + o] = static_cast<float>(magnitude * tm::sin(phase));
                    }
                }
        }
    return t;
}

} // namespace

const float kLowKeyBankFrequencies[kLowKeyBankKeys][5] = {
    {796.729f, 936.694f, 1195.093f, 1340.442f, 1431.958f},
    {866.711f, 759.045f, 1302.759f, 990.527f, 1518.091f},
    {909.778f, 1367.358f, 796.729f, 1512.708f, 1216.626f},
    {1458.875f, 979.761f, 780.579f, 888.245f, 1216.626f},
};

constinit const LowKeyBankEnvelopeTable kLowKeyBankEnvelopes = makeLowKeyBankEnvelopes();

} // namespace kiro
