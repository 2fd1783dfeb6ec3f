#include "voice/string_pair_table.h"

#include <algorithm>

#include "voice/lookup_routines.h"
#include "engine/table_math.h"

namespace kiro {
namespace {

namespace tm = tablemath;

// Rates of the deepest row (key 21) by harmonic: the low harmonics of the bass ring
// long, the rates climb steeply over the first three harmonics and slowly after that.
constexpr double kBassFirstStringRates[kStringPairHarmonics] = {0.08, 0.32, 1.28, 1.6, 1.9, 2.2, 2.5, 2.8};
constexpr double kBassSecondStringRates[kStringPairHarmonics] = {0.08, 0.08, 0.16, 0.2, 0.24, 0.28, 0.32, 0.36};
// Rate of a harmonic beyond hearing, where no measurement exists.
constexpr double kFloorRate = 0.08;
constexpr double kHighestMeasuredHz = 20000.0;
// Second-string detune per harmonic number at key 21 and key 108, in Hz.
constexpr double kBassDetunePerHarmonic = 0.0365;
constexpr double kTrebleDetunePerHarmonic = 0.2728;

// Generator. Decay rates: the rate of every harmonic rises by a factor 2 every six rows
// (eighteen keys) and the bass row's steep rise over the harmonics flattens out toward
// the treble (its excess over the fundamental's rate shrinks by e every eight rows),
// with +-15 % scatter; harmonics above 20 kHz take the floor rate. Detune: the second
// string runs sharp by a fraction of a hertz per harmonic number, growing geometrically
// from the bass to the treble, with +-25 % scatter; about one entry in ten is exactly in
// tune (0). Every detune is >= 0, so the detune in cents is never taken of a
// non-positive frequency ratio. The entries the instrument data fixes are kept exactly.
constexpr StringPairTable makeStringPairTable() {
    StringPairTable t{};
    for (int r = 0; r < kStringPairRows; ++r) {
        const int key = 21 + 3 * r;
        const double f0 = tm::equalTemperedFrequency(key);
        const double rowRate = kFloorRate * tm::exp2(r / 6.0);
        const double flatten = tm::exp(-r / 8.0);
        const double detune = kBassDetunePerHarmonic *
                              tm::pow(kTrebleDetunePerHarmonic / kBassDetunePerHarmonic, r / 29.0);
        for (int h = 1; h <= kStringPairHarmonics; ++h) {
            double* e = t.entries[r][h - 1];
            const auto ur = static_cast<uint32_t>(r);
            const auto uh = static_cast<uint32_t>(h);
            if (h * f0 > kHighestMeasuredHz) {
                e[kFirstStringDecayRate] = kFloorRate;
                e[kSecondStringDecayRate] = kFloorRate;
            } else {
                const double first = 1.0 + (kBassFirstStringRates[h - 1] / kFloorRate - 1.0) * flatten;
                const double second = 1.0 + (kBassSecondStringRates[h - 1] / kFloorRate - 1.0) * flatten;
                e[kFirstStringDecayRate] = rowRate * first * (1.0 + 0.15 * tm::scatter(ur, uh, 0, 1));
                e[kSecondStringDecayRate] = rowRate * second * (1.0 + 0.15 * tm::scatter(ur, uh, 1, 1));
            }
            const bool inTune = tm::scatter(ur, uh, 2, 1) > 0.8;
            e[kSecondStringDetuneHz] = inTune ? 0.0 : h * detune * (1.0 + 0.25 * tm::scatter(ur, uh, 3, 1));
        }
    }
    // Fixed entries: key 21, harmonics 1 to 3, and key 108, harmonic 8.
    const double key21[3][3] = {{0.08, 0.08, 0.035}, {0.32, 0.08, 0.0}, {1.28, 0.16, 0.1125}};
    for (int h = 0; h < 3; ++h)
        for (int j = 0; j < 3; ++j) t.entries[0][h][j] = key21[h][j];
    t.entries[29][7][kFirstStringDecayRate] = 0.08;
    t.entries[29][7][kSecondStringDecayRate] = 0.08;
    t.entries[29][7][kSecondStringDetuneHz] = 2.182;
    return t;
}

constexpr bool detunesAreNonNegative(const StringPairTable& t) {
    for (const auto& row : t.entries)
        for (const auto& entry : row)
            if (!(entry[kSecondStringDetuneHz] >= 0.0)) return false;
    return true;
}

} // namespace

constinit const StringPairTable kStringPairTable = makeStringPairTable();
static_assert(detunesAreNonNegative(makeStringPairTable()),
              "a negative detune could make the detune ratio non-positive");

double detuneAt(int32_t key, int32_t harmonic, int element) {
    const double position = std::clamp((key - 21) / 3.0, 0.0, double(kStringPairRows - 1));
    const int32_t lo = static_cast<int32_t>(position);
    const int32_t hi = std::min(lo + 1, kStringPairRows - 1);
    const int32_t column = std::clamp(harmonic, 1, kStringPairHarmonics) - 1;
    return detuneAt(kStringPairTable.entries, lo, column, position, hi, element);
}

} // namespace kiro
