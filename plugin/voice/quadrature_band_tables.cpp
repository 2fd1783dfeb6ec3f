// The quadrature-band tables: measured tunings of the 21 strings, and output gains drawn
// by a generator from the measured rows of the first band.
#include "voice/quadrature_band_tables.h"

#include "engine/table_math.h"

namespace kiro {
namespace {

constexpr int kBands = QuadratureBands::kBands;
constexpr int kStrings = QuadratureBands::kStrings;
constexpr int kOutputs = QuadratureBands::kOutputs;

// Offset (Hz) of each string from its band's harmonic of the fundamental.
constexpr double kFrequencyOffsets[kQuadratureStrings] = {
    -1.176, 0.02,   -0.097, -0.225, -0.156, 0.092, -0.41, -0.019, 0.065, 0.007, -0.359,
    0.044,  -0.376, 0.083,  -0.067, 0.199,  0.479, 0.476, 1.44,   2.56,  2.137};

constexpr QuadratureStringValues generateFrequencies() {
    QuadratureStringValues f{};
    for (int n = 0; n < kQuadratureStrings; ++n) {
        f[n] = kQuadratureHarmonics[n / kStrings] * kQuadratureFundamental + kFrequencyOffsets[n];
    }
    return f;
}

// Measured rows of band 0 (string 0 output 0, string 0 output 1, ... string 2 output 1)
// at the softest and the hardest velocity row.
constexpr double kBand0LogMagnitudeSoft[6] = {-7.9977, -7.3000, -7.6952, -7.2804, -6.7499, -6.3154};
constexpr double kBand0LogMagnitudeHard[6] = {-5.5386, -5.0208, -6.1629, -5.7395, -3.9095, -3.4851};
constexpr double kBand0PhaseSoft[6] = {0, -0.0452, -2.0564, -2.1440, -1.3625, -1.4271};
constexpr double kBand0PhaseHard[6] = {0, 0.1431, -0.6284, -0.7243, -0.1314, -0.2085};

// Ranges of the measured gains: log-magnitudes and phases.
constexpr double kMinLogMagnitude = -9.98;
constexpr double kMaxLogMagnitude = -2.41;
constexpr double kMinPhase = -4.03;
constexpr double kMaxPhase = 3.97;

constexpr double limit(double x, double lo, double hi) { return x < lo ? lo : x > hi ? hi : x; }

// Position of row i between the softest and the hardest row.
constexpr double rowPosition(int row) {
    return (kQuadratureRowVelocities[row] - kQuadratureRowVelocities[0]) /
           (kQuadratureRowVelocities[kQuadratureVelocityRows - 1] - kQuadratureRowVelocities[0]);
}

// Generator of the log-magnitudes. Band 0 runs straight in velocity between its measured
// rows. A higher band j takes band 0's shape, lowered by 1.1 ln(h_j) (upper harmonics are
// weaker), a third less in the hardest row than in the softest (they grow faster with
// velocity), plus a scatter per string and output that holds across the rows and a
// small one per row. Values stay within the measured range.
constexpr QuadratureGainTable generateLogMagnitudes() {
    QuadratureGainTable t{};
    for (int j = 0; j < kBands; ++j) {
        const double drop = j == 0 ? 0.0 : 1.1 * tablemath::log(double(kQuadratureHarmonics[j]));
        for (int i = 0; i < kQuadratureVelocityRows; ++i) {
            const double x = rowPosition(i);
            for (int k = 0; k < kStrings; ++k) {
                for (int o = 0; o < kOutputs; ++o) {
                    const int c = kOutputs * k + o;
                    const double band0 = kBand0LogMagnitudeSoft[c] + (kBand0LogMagnitudeHard[c] - kBand0LogMagnitudeSoft[c]) * x;
                    if (j == 0) {
                        t[j][i][k][o] = band0;
                        continue;
                    }
                    const uint32_t a = uint32_t(j), b = uint32_t(k), d = uint32_t(o);
                    const double spread = 0.6 * tablemath::scatter(a, b, d, 0x7162) +
                                          0.15 * tablemath::scatter(a, b, d + 2u * uint32_t(i + 1), 0x7162);
                    t[j][i][k][o] = limit(band0 - drop * (1.0 - x / 3.0) + spread, kMinLogMagnitude, kMaxLogMagnitude);
                }
            }
        }
    }
    for (int c = 0; c < kStrings * kOutputs; ++c) {
        t[0][0][c / kOutputs][c % kOutputs] = kBand0LogMagnitudeSoft[c];
        t[0][kQuadratureVelocityRows - 1][c / kOutputs][c % kOutputs] = kBand0LogMagnitudeHard[c];
    }
    return t;
}

// Generator of the phases. Band 0 runs straight in velocity between its measured rows.
// In a higher band each string starts at a scattered phase, output 1 sits a little off
// output 0, and the phase drifts by a scattered amount from the softest to the hardest
// row, as the measured band does. Values stay within the measured range.
constexpr QuadratureGainTable generatePhases() {
    QuadratureGainTable t{};
    for (int j = 0; j < kBands; ++j) {
        for (int k = 0; k < kStrings; ++k) {
            const uint32_t a = uint32_t(j), b = uint32_t(k);
            const double start = 3.0 * tablemath::scatter(a, b, 0, 0x7068);
            const double drift = 1.4 * tablemath::scatter(a, b, 1, 0x7068);
            const double offset = 0.15 * tablemath::scatter(a, b, 2, 0x7068);
            for (int i = 0; i < kQuadratureVelocityRows; ++i) {
                const double x = rowPosition(i);
                for (int o = 0; o < kOutputs; ++o) {
                    const int c = kOutputs * k + o;
                    t[j][i][k][o] = j == 0 ? kBand0PhaseSoft[c] + (kBand0PhaseHard[c] - kBand0PhaseSoft[c]) * x
                                           : limit(start + offset * o + drift * x, kMinPhase, kMaxPhase);
                }
            }
        }
    }
    for (int c = 0; c < kStrings * kOutputs; ++c) {
        t[0][0][c / kOutputs][c % kOutputs] = kBand0PhaseSoft[c];
        t[0][kQuadratureVelocityRows - 1][c / kOutputs][c % kOutputs] = kBand0PhaseHard[c];
    }
    return t;
}

} // namespace

constexpr QuadratureStringValues kQuadratureFrequencies = generateFrequencies();
constexpr QuadratureStringValues kQuadratureDecayRates = {
    3.23,  0.299, 1.172, 0.102, 1.499, 1.417, 0.17,  0.689, 2.65,  0.125, 0.1,
    2.744, 0.194, 1.237, 3.421, 0.101, 0.88,  1.936, 0.277, 3.57,  0.833};
constexpr QuadratureGainTable kQuadratureLogMagnitudes = generateLogMagnitudes();
constexpr QuadratureGainTable kQuadraturePhases = generatePhases();

} // namespace kiro
