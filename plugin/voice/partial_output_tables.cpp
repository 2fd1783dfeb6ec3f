// Generators of the partial output tables. Every table is computed at compile time from
// a few reference rows and shape rules; the same build always yields the same numbers.
//
// - Output weights: a unit vector per key, string and harmonic, written as two angles:
//   alpha sets the share of sum A (w_A = cos alpha), phi the phase of the partial in
//   sum B. Both scatter around equal shares and zero phase, as weights measured at two
//   pick-up points would; the scatter narrows toward the treble. From key 100 up the
//   harmonics above the first feed both sums equally with no phase
//   (0.7071068, 0.7071068, 0). Key 21's first-string fundamental is a measured entry.
// - Damping rates: reference rows at keys 21, 48, 72, 84 and 108, blended linearly
//   between them. Factor A (the felt's first grip) grows from about 4 per second in the
//   deep bass to about 40 in the top octave and is stronger for higher harmonics in the
//   bass; factor B (the settled felt) stays near 3 to 4 up to the middle treble and
//   falls to 0.2 at the top.
// - Damper time: falls geometrically from 0.2911 s at key 21 to 0.06745 s at key 84 and
//   stays there above.
#include "voice/partial_output_tables.h"

#include "voice/anchor_rows.h"
#include "engine/table_math.h"

namespace kiro {
namespace {

// --- Output weights ------------------------------------------------------------------------

constexpr float kEqualWeight = 0.7071068f;
// From this key up, harmonics 2 and above feed both sums equally.
constexpr int32_t kEqualWeightFirstKey = 100;
// Measured entry: key 21, first string, harmonic 1.
constexpr OutputWeight kKey21FirstHarmonic = {0.47589f, 0.78797f, -0.39069f};

constexpr uint32_t kAlphaSalt = 0x5eed0a01u;
constexpr uint32_t kPhiSalt = 0x5eed0a02u;

constexpr OutputWeight makeOutputWeight(int32_t key, int string, int harmonic) {
    if (key == kLowestKey && string == 0 && harmonic == 1) return kKey21FirstHarmonic;
    if (key >= kEqualWeightFirstKey && harmonic >= 2) return {kEqualWeight, kEqualWeight, 0.0f};

    // Scatter 1 in the bass, narrowing to 0.35 at the top key.
    const double taper = 1.0 - 0.65 * double(key - kLowestKey) / double(kHighestKey - kLowestKey);
    const auto k = static_cast<uint32_t>(key);
    const auto s = static_cast<uint32_t>(string);
    const auto h = static_cast<uint32_t>(harmonic);
    const double alpha = 0.25 * tablemath::kPi + 0.3 * taper * tablemath::scatter(k, s, h, kAlphaSalt);
    const double phi = 0.8 * taper * tablemath::scatter(k, s, h, kPhiSalt);
    const double sinAlpha = tablemath::sin(alpha);
    return {static_cast<float>(tablemath::cos(alpha)), static_cast<float>(sinAlpha * tablemath::cos(phi)),
            static_cast<float>(sinAlpha * tablemath::sin(phi))};
}

constexpr OutputWeightTable makeOutputWeights() {
    OutputWeightTable table{};
    for (int row = 0; row < kKeyCount; ++row)
        for (int string = 0; string < 2; ++string)
            for (int h = 0; h < kOutputHarmonics; ++h)
                table[row][string][h] = makeOutputWeight(kLowestKey + row, string, h + 1);
    return table;
}

// --- Damping rates -------------------------------------------------------------------------

constexpr std::size_t kRateColumns = 2 * kOutputHarmonics;  // (A, B) per harmonic

// A reference row: harmonic 1 takes (a1, b1); harmonics 2 to 16 run linearly from
// (a2, b2) to (a16, b16).
constexpr AnchorRow<kRateColumns> rateRow(int32_t key, double a1, double b1, double a2, double b2, double a16,
                                          double b16) {
    AnchorRow<kRateColumns> anchor{key, {}};
    anchor.row[0] = static_cast<float>(a1);
    anchor.row[1] = static_cast<float>(b1);
    for (int h = 2; h <= kOutputHarmonics; ++h) {
        const double t = double(h - 2) / double(kOutputHarmonics - 2);
        anchor.row[2 * (h - 1)] = static_cast<float>(a2 + (a16 - a2) * t);
        anchor.row[2 * (h - 1) + 1] = static_cast<float>(b2 + (b16 - b2) * t);
    }
    return anchor;
}

constexpr AnchorRow<kRateColumns> kDamperRateAnchors[] = {
    rateRow(21, 3.99, 4.34, 4.2, 4.45, 7.0, 5.9),
    rateRow(48, 8.2, 3.9, 8.6, 3.8, 11.5, 4.4),
    rateRow(72, 15.0, 3.6, 13.4, 3.1, 14.8, 3.3),
    rateRow(84, 20.0, 3.39, 16.4, 2.72, 16.4, 2.72),
    rateRow(108, 39.7, 0.2, 39.95, 0.2, 43.5, 0.2),
};

constexpr DamperRateTable makeDamperPair() {
    const auto rows = interpolateAnchorRows<kKeyCount, kRateColumns>(kLowestKey, kDamperRateAnchors);
    DamperRateTable table{};
    for (int row = 0; row < kKeyCount; ++row)
        for (int h = 0; h < kOutputHarmonics; ++h) table[row][h] = {rows[row][2 * h], rows[row][2 * h + 1]};
    return table;
}

// --- Damper time ---------------------------------------------------------------------------

constexpr double kLowestKeyDamperTime = 0.2911;
constexpr double kTrebleDamperTime = 0.06745;
constexpr int32_t kTrebleDamperTimeFirstKey = 84;

constexpr std::array<double, kKeyCount> makeKeyDamperTimes() {
    std::array<double, kKeyCount> times{};
    const double ratio = kTrebleDamperTime / kLowestKeyDamperTime;
    const double span = kTrebleDamperTimeFirstKey - kLowestKey;
    for (int row = 0; row < kKeyCount; ++row) {
        const int32_t key = kLowestKey + row;
        if (key == kLowestKey) {
            times[row] = kLowestKeyDamperTime;
        } else if (key >= kTrebleDamperTimeFirstKey) {
            times[row] = kTrebleDamperTime;
        } else {
            times[row] = kLowestKeyDamperTime * tablemath::pow(ratio, (key - kLowestKey) / span);
        }
    }
    return times;
}

constexpr bool weightsAreUnitVectors(const OutputWeightTable& table) {
    for (const auto& key : table)
        for (const auto& string : key)
            for (const OutputWeight& w : string) {
                const double norm = double(w[0]) * w[0] + double(w[1]) * w[1] + double(w[2]) * w[2];
                if (tablemath::abs(norm - 1.0) > 1e-4) return false;
            }
    return true;
}

constexpr bool ratesArePositive(const DamperRateTable& table) {
    for (const auto& key : table)
        for (const DamperPair& r : key)
            if (!(r.a > 0.0f && r.b > 0.0f)) return false;
    return true;
}

} // namespace

constinit const OutputWeightTable kPartialOutputWeights = makeOutputWeights();
constinit const DamperRateTable kDamperDecayRates = makeDamperPair();
constinit const std::array<double, kKeyCount> kKeyDamperTime = makeKeyDamperTimes();

static_assert(weightsAreUnitVectors(makeOutputWeights()), "an output weight must keep the partial's power");
static_assert(ratesArePositive(makeDamperPair()), "a damper must never lengthen a partial's decay");

} // namespace kiro
