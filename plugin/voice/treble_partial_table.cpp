#include "voice/treble_partial_table.h"

#include <algorithm>

#include "engine/table_math.h"

namespace kiro {
namespace {

namespace tm = tablemath;

constexpr double kHighestMeasuredHz = 20000.0;

// Generator. With x = (key - 80) / 28 running from 0 to 1 over the table:
// - the fundamental is stretched sharp by 5.39 + 30.9 x^2 cents (833.2 Hz at key 80,
//   4274.7 Hz at key 108);
// - the short treble strings are stiff, B = 0.0022 2^((key - 80) / 7.5) (0.002 at key 80,
//   about 0.03 at key 108), so harmonic n lies at n f1 sqrt((n^2 B + 1) / (1 + B)), with
//   +-0.1 % scatter; harmonics above 20 kHz were not measured (frequency 0);
// - the second string lies (0.15 + 1.87 x^1.5)(1 + 0.3 (n - 1)) Hz higher, +-30 % scatter;
// - the first string decays at 7 (13.5 / 7)^x, the second at 5.4^x nepers per second for
//   the fundamental, each harmonic 45 % faster than the one below, +-15 % scatter.
// The fundamentals of keys 80 and 108 are the instrument's own values, kept exactly.
constexpr TreblePartialTable makeTreblePartialTable() {
    TreblePartialTable t{};
    for (int k = 0; k < kTrebleTableKeys; ++k) {
        const int key = kTrebleTableFirstKey + k;
        const double x = k / 28.0;
        const double f1 = tm::equalTemperedFrequency(key) * tm::exp2((5.39 + 30.9 * x * x) / 1200.0);
        const double b = 0.0022 * tm::exp2(k / 7.5);
        const auto uk = static_cast<uint32_t>(k);
        for (int n = 1; n <= kTrebleTableHarmonics; ++n) {
            const auto un = static_cast<uint32_t>(n);
            const double f = n * f1 * tm::sqrt((n * n * b + 1.0) / (1.0 + b)) * (1.0 + 0.001 * tm::scatter(uk, un, 0, 4));
            if (f > kHighestMeasuredHz) break;
            const double rise = 1.0 + 0.45 * (n - 1);
            TreblePartial& e = t.entries[k][n - 1];
            e.frequency = static_cast<float>(f);
            e.secondStringOffset = static_cast<float>((0.15 + 1.87 * x * tm::sqrt(x)) * (1.0 + 0.3 * (n - 1)) *
                                                      (1.0 + 0.3 * tm::scatter(uk, un, 1, 4)));
            e.firstStringDecayRate = static_cast<float>(7.0 * tm::pow(13.5 / 7.0, x) * rise *
                                                        (1.0 + 0.15 * tm::scatter(uk, un, 2, 4)));
            e.secondStringDecayRate = static_cast<float>(tm::pow(5.4, x) * rise * (1.0 + 0.15 * tm::scatter(uk, un, 3, 4)));
        }
    }
    t.entries[0][0] = {833.2f, 0.0f, 7.0f, 1.0f};
    t.entries[kTrebleTableKeys - 1][0] = {4274.7f, 2.02f, 13.5f, 5.4f};
    return t;
}

} // namespace

constinit const TreblePartialTable kTreblePartialTable = makeTreblePartialTable();

const TreblePartial* activeTreblePartial(int32_t key, int32_t harmonic, double trebleBlend) {
    if (!(trebleBlend > 0.0) || key > 108 || harmonic > kTrebleTableHarmonics) return nullptr;
    const int row = std::clamp(key - kTrebleTableFirstKey, 0, kTrebleTableKeys - 1);
    const TreblePartial& entry = kTreblePartialTable.entries[row][std::max(harmonic, 1) - 1];
    return entry.frequency > 0.0f ? &entry : nullptr;
}

} // namespace kiro
