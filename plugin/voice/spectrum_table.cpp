// Generator of the key spectrum table (compile time, deterministic).
//
// Level factors: harmonic 1 is the reference (1.0) at every layer; the higher harmonics
// fall off exponentially with the harmonic number, steeply at the softest layer and
// gently at the loudest, since a harder hammer makes a brighter tone (at harmonic 16
// about -37 dB at velocity 8 and -5 dB at 127). The treble, which keeps few harmonics,
// falls off a little less.
//
// Decay terms: losses grow with the partial's frequency (about 0.2 per second at the
// lowest partials, 0.8 at 1 kHz, 3.4 at 4 kHz) and a little with the strike's force.
//
// Both carry a +-12 % scatter per key, layer and harmonic, as measured data would.
#include "voice/spectrum_table.h"

#include "engine/table_math.h"

namespace kiro {
namespace {

// Fall-off per harmonic (nepers of amplitude) at the five velocity layers.
constexpr double kLevelRolloff[kLayerRows] = {0.28, 0.18, 0.11, 0.065, 0.038};
constexpr uint32_t kLevelSalt = 0x5bec0001u;
constexpr uint32_t kDecaySalt = 0x5bec0002u;

constexpr SpectrumTable makeSpectrumTable() {
    SpectrumTable table{};
    for (int row = 0; row < kKeyCount; ++row) {
        const int key = kLowestKey + row;
        const double f0 = tablemath::equalTemperedFrequency(key);
        const double trebleEase = 1.0 - 0.35 * row / double(kKeyCount - 1);
        for (int layer = 0; layer < kLayerRows; ++layer) {
            for (int h = 1; h <= kSpectrumHarmonics; ++h) {
                const auto k = static_cast<uint32_t>(key);
                const auto l = static_cast<uint32_t>(layer);
                const auto n = static_cast<uint32_t>(h);

                double level = 1.0;
                if (h > 1) {
                    level = tablemath::exp(-kLevelRolloff[layer] * trebleEase * (h - 1)) *
                            (1.0 + 0.12 * tablemath::scatter(k, l, n, kLevelSalt));
                }

                const double kHz = h * f0 / 1000.0;
                const double decay = (0.2 + 0.6 * kHz + 0.04 * kHz * kHz) * (1.0 + 0.06 * layer) *
                                     (1.0 + 0.12 * tablemath::scatter(k, l, n, kDecaySalt));

                table[row][layer][h - 1] = static_cast<float>(level);
                table[row][layer][kSpectrumDecayColumns + h - 1] = static_cast<float>(decay);
            }
        }
    }
    return table;
}

constexpr bool isPositive(const SpectrumTable& table) {
    for (const auto& key : table)
        for (const auto& layer : key)
            for (float x : layer)
                if (!(x > 0.0f)) return false;
    return true;
}

} // namespace

constinit const SpectrumTable kSpectrumTable = makeSpectrumTable();
static_assert(isPositive(makeSpectrumTable()), "levels and decay terms of the spectrum must be positive");

} // namespace kiro
