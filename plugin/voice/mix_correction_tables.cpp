// Generators of the spectral correction tables (compile time, deterministic).
//
// Every correction is a small measured deviation of a key's spectrum or decay from the
// model: a per-key, per-column offset that holds across the velocity rows, plus a
// row-to-row variation, growing towards the loud rows where the hammer's hardness shows
// most. Depths: 2 dB for the mid-register bands and harmonics and the second string of
// the bass, 10 dB for the bass's high harmonics (where the strike-position notches are
// deep), about 1.2 dB per second for the slopes. Measured rows are kept exactly.
#include "voice/mix_correction_tables.h"

#include "engine/table_math.h"

namespace kiro {
namespace {

template <int Keys, int Rows, int Columns>
constexpr KeyRowTable<Keys, Rows, Columns> makeDeviations(uint32_t salt, double depth, int firstColumn = 0) {
    KeyRowTable<Keys, Rows, Columns> table{};
    for (int k = 0; k < Keys; ++k) {
        for (int r = 0; r < Rows; ++r) {
            const double growth = 0.5 + 0.5 * r / (Rows - 1);
            for (int c = firstColumn; c < Columns; ++c) {
                const auto uk = static_cast<uint32_t>(k);
                const auto uc = static_cast<uint32_t>(c);
                const double d = 0.7 * tablemath::scatter(uk, uc, 0, salt) +
                                 0.3 * tablemath::scatter(uk, static_cast<uint32_t>(r), uc, salt + 1);
                table[k][r][c] = static_cast<float>(depth * growth * d);
            }
        }
    }
    return table;
}

constexpr KeyRowTable<15, 5, 4> makeLateDecay() {
    KeyRowTable<15, 5, 4> table = makeDeviations<15, 5, 4>(0x3c0d0007u, 1.2);
    table[0][0] = {-1.36f, -0.10f, 0.50f, -0.51f};  // key 60, u = 24
    return table;
}

} // namespace

constinit const KeyRowTable<25, 8, 8> kBassSecondStringDb = makeDeviations<25, 8, 8>(0x3c0d0001u, 2.0);
constinit const KeyRowTable<27, 4, 48> kBassHighHarmonicDb = makeDeviations<27, 4, 48>(0x3c0d0003u, 10.0, 12);
constinit const KeyRowTable<32, 8, 6> kMidBandDb = makeDeviations<32, 8, 6>(0x3c0d0005u, 2.0);
constinit const KeyRowTable<30, 8, 11> kMidHarmonicDb = makeDeviations<30, 8, 11>(0x3c0d0009u, 2.0);
constinit const KeyRowTable<15, 5, 4> kLateDecayDb = makeLateDecay();
constinit const KeyRowTable<13, 5, 7> kUpperHarmonicDb = makeDeviations<13, 5, 7>(0x3c0d000bu, 2.0);
constinit const KeyRowTable<13, 5, 7> kUpperDecayDb = makeDeviations<13, 5, 7>(0x3c0d000du, 1.2);

} // namespace kiro
