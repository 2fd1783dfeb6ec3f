// The instrument tables of the partial loop head: the values the instrument fixes are
// kept exactly, and the generated rest keeps the shapes and ranges a piano needs.
#include <cmath>
#include <complex>

#include <gtest/gtest.h>

#include "voice/coef_set_table.h"
#include "voice/first_partial_set_tables.h"
#include "voice/low_key_bank_tables.h"
#include "voice/measured_frequency_tables.h"
#include "voice/string_pair_table.h"
#include "voice/treble_partial_table.h"

namespace kiro {
namespace {

double equalTempered(int key) { return 440.0 * std::exp2((key - 69) / 12.0); }

TEST(PartialFrequencyTables, FixedEntriesAreKept) {
    // These are doubles compared without tolerance, so an entry rounded through float would fail
    // here: 0.08 has no exact binary form and its float and double values differ.
    const double key21[3][3] = {{0.08, 0.08, 0.035}, {0.32, 0.08, 0.0}, {1.28, 0.16, 0.1125}};
    for (int h = 0; h < 3; ++h)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(kStringPairTable.entries[0][h][j], key21[h][j]);
    EXPECT_EQ(kStringPairTable.entries[29][7][0], 0.08);
    EXPECT_EQ(kStringPairTable.entries[29][7][1], 0.08);
    EXPECT_EQ(kStringPairTable.entries[29][7][2], 2.182);

    const float measured21[4] = {27.08f, 54.78f, 82.00f, 109.63f};
    const float measured83[4] = {991.09f, 1989.81f, 3004.64f, 4046.85f};
    // The row is the key minus 21, so key 83 is row 62. The column is the harmonic minus 1.
    for (int n = 0; n < 4; ++n) {
        EXPECT_EQ(kMeasuredFrequencies.hz[0][n], measured21[n]);
        EXPECT_EQ(kMeasuredFrequencies.hz[62][n], measured83[n]);
    }
    // Column 4 is harmonic 5. Zero marks a partial with no measured value, which is how the sweep
    // over all keys below treats it.
    for (int n = 4; n < kMeasuredHarmonics; ++n) EXPECT_EQ(kMeasuredFrequencies.hz[62][n], 0.0f) << n;

    const TreblePartial& key80 = kTreblePartialTable.entries[0][0];
    EXPECT_EQ(key80.frequency, 833.2f);
    EXPECT_EQ(key80.secondStringOffset, 0.0f);
    EXPECT_EQ(key80.firstStringDecayRate, 7.0f);
    EXPECT_EQ(key80.secondStringDecayRate, 1.0f);
    // This table starts at key 80, so key 108 is row 28.
    const TreblePartial& key108 = kTreblePartialTable.entries[28][0];
    EXPECT_EQ(key108.frequency, 4274.7f);
    EXPECT_EQ(key108.secondStringOffset, 2.02f);
    EXPECT_EQ(key108.firstStringDecayRate, 13.5f);
    EXPECT_EQ(key108.secondStringDecayRate, 5.4f);

    EXPECT_EQ(kLowKeyBankFrequencies[0][0], 796.729f);
    EXPECT_EQ(kLowKeyBankFrequencies[1][4], 1518.091f);
    EXPECT_EQ(kLowKeyBankFrequencies[2][2], 796.729f);
    EXPECT_EQ(kLowKeyBankFrequencies[3][4], 1216.626f);

    EXPECT_EQ(kKey36FirstPartialDb[0][8], 1.175f);
    EXPECT_EQ(kKey36FirstPartialDb[6][6], -3.149f);
    EXPECT_EQ(kKey56FirstPartialDb[0][2], -9.23f);
    EXPECT_EQ(kKey56FirstPartialDb[6][5], 7.92f);
    EXPECT_EQ(kKey64FirstPartialDb[0][3], 1.053f);
    EXPECT_EQ(kKey64FirstPartialDb[5][0], 0.31f);
    EXPECT_EQ(kKey77SecondPartialDb[1][4], -4.812f);
    EXPECT_EQ(kKey77SecondPartialDb[5][4], -0.46f);

    const float key72Start[5] = {0, -0.54f, -1.10f, -1.60f, -2.69f};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(kKey72FirstPartialDb.db[0][i], key72Start[i]);
    EXPECT_EQ(kKey72FirstPartialDb.db[0][19], -3.37f);
    EXPECT_EQ(kKey72FirstPartialDb.db[0][20], -4.04f);

    const float key62Start[3] = {-2.59f, -2.40f, -4.19f};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(kKey62SeventhPartialDb.db[0][i], key62Start[i]);
    EXPECT_EQ(kKey62SeventhPartialDb.db[0][20], 16.11f);
    EXPECT_EQ(kKey62SeventhPartialDb.db[0][21], 17.23f);
    for (int r = 1; r < 3; ++r)
        for (int i = 19; i < 22; ++i) EXPECT_EQ(kKey62SeventhPartialDb.db[r][i], 18.0f) << r << " " << i;

    EXPECT_EQ(kKey93FirstPartialRatios.ratio[0][0], 0.99f);
    EXPECT_EQ(kKey93FirstPartialRatios.ratio[0][1], 0.89f);
    EXPECT_EQ(kKey93FirstPartialRatios.ratio[0][2], 0.87f);
    EXPECT_EQ(kKey93FirstPartialRatios.ratio[1][0], 1.0f);
    EXPECT_EQ(kKey93FirstPartialRatios.ratio[2][0], 1.0f);
}

// Decay rates positive, detunes never negative (so the detune in cents is always taken
// of a ratio of at least 1).
TEST(PartialFrequencyTables, StringPairsArePlausible) {
    for (const auto& row : kStringPairTable.entries)
        for (const auto& e : row) {
            EXPECT_GT(e[kFirstStringDecayRate], 0.0);
            EXPECT_GT(e[kSecondStringDecayRate], 0.0);
            // Zero is allowed here, unlike for the decay rates: the second harmonic of key 21 has
            // a detune of exactly 0.0.
            EXPECT_GE(e[kSecondStringDetuneHz], 0.0);
            EXPECT_LT(e[kSecondStringDetuneHz], 3.0);
        }
}

// Measured partials lie near their harmonic (within -3 % and +25 %, the bass's wound
// strings and the stretched tuning included) and rise with the harmonic number; the high
// harmonics exist only below key 56.
TEST(PartialFrequencyTables, MeasuredPartialsArePlausible) {
    for (int key = 21; key <= 83; ++key) {
        double previous = 0.0;
        for (int n = 1; n <= 48; ++n) {
            const double m = measuredFrequency(key, n);
            // A gap leaves previous untouched, so the next measured partial must still lie above
            // the last one found before the gap.
            if (m == 0.0) continue;
            // For key 21 the first harmonic gives 27.08 / 27.5 = 0.985; for key 83 the fourth
            // gives 4046.85 / (4 x 987.77) = 1.024.
            const double ratio = m / (n * equalTempered(key));
            EXPECT_GT(ratio, 0.97) << key << " n " << n;
            EXPECT_LT(ratio, 1.25) << key << " n " << n;
            EXPECT_GT(m, previous) << key << " n " << n;
            previous = m;
        }
    }
    for (int key = 56; key <= 74; ++key)
        for (int n = 33; n <= 48; ++n) EXPECT_EQ(measuredFrequency(key, n), 0.0) << key;
    // The sweep above skips zeros, so it would also pass if the lookup returned 0 for every high
    // harmonic. This line rules that out.
    EXPECT_GT(measuredFrequency(21, 40), 0.0);
    EXPECT_EQ(measuredFrequency(84, 1), 0.0);
    EXPECT_EQ(measuredFrequency(75, 33), 0.0);
}

// Treble partials rise with the harmonic number, stop at 20 kHz and decay faster on the
// first string.
TEST(PartialFrequencyTables, TreblePartialsArePlausible) {
    for (int k = 0; k < kTrebleTableKeys; ++k) {
        double previous = 0.0;
        // Once a zero frequency is met, each later entry of the key must be zero too. A reader can
        // therefore take the first zero as the end of the key's list.
        bool ended = false;
        for (const TreblePartial& e : kTreblePartialTable.entries[k]) {
            if (e.frequency == 0.0f) {
                ended = true;
                continue;
            }
            EXPECT_FALSE(ended) << k;
            EXPECT_GT(e.frequency, previous);
            EXPECT_LE(e.frequency, 20000.0f);
            EXPECT_GE(e.secondStringOffset, 0.0f);
            EXPECT_GT(e.secondStringDecayRate, 0.0f);
            EXPECT_GT(e.firstStringDecayRate, e.secondStringDecayRate);
            previous = e.frequency;
        }
        // The fundamental must be sharper than equal temperament: 833.2 against 830.6 Hz on key
        // 80, 4274.7 against 4186.0 Hz on key 108. This also fails for a key whose list is empty,
        // which the loop above would let through.
        EXPECT_GT(kTreblePartialTable.entries[k][0].frequency, equalTempered(80 + k));
    }
    EXPECT_EQ(activeTreblePartial(79, 1, 0.0), nullptr);
    // Harmonic 17 of key 96 would lie near 17 x 2093 = 35581 Hz, far beyond the 20 kHz limit.
    EXPECT_EQ(activeTreblePartial(96, 17, 1.0), nullptr);
    EXPECT_EQ(activeTreblePartial(108, 5, 1.0), nullptr);  // above 20 kHz
    EXPECT_NE(activeTreblePartial(80, 1, 0.2), nullptr);
}

TEST(PartialFrequencyTables, GeneratedCurvesStayInRange) {
    for (const auto& set : kCoefSetTable.db)
        for (const auto& row : set) {
            for (float db : row[0]) EXPECT_EQ(db, 0.0f);  // every curve starts at unity
            for (const auto& point : row)
                for (float db : point) EXPECT_LE(std::fabs(db), 6.0f);
        }
    for (const auto& row : kKey93FirstPartialRatios.ratio)
        for (float r : row) {
            EXPECT_GT(r, 0.7f);
            EXPECT_LT(r, 1.1f);
        }
    // The knock of the low keys grows with the velocity row and fits in its window.
    for (const auto& key : kLowKeyBankEnvelopes.entries)
        for (int m = 0; m < 13; ++m)
            for (int j = 0; j < 5; ++j)
                for (int o = 0; o < 2; ++o) {
                    // The four floats of an entry hold two complex numbers, both real parts first
                    // and then both imaginary parts, so the partner of element o is 2 + o.
                    const auto magnitude = [&](int r) {
                        return std::abs(std::complex<float>(key[r][m][j][o], key[r][m][j][2 + o]));
                    };
                    // The small allowance lets neighbouring rows be equal and absorbs rounding in
                    // the magnitude.
                    EXPECT_LE(magnitude(0), magnitude(1) + 1e-7f);
                    EXPECT_LE(magnitude(1), magnitude(2) + 1e-7f);
                    // Only the loudest row needs the upper limit, because the two checks before it
                    // keep the other rows at or below it.
                    EXPECT_LT(magnitude(2), 0.1f);
                }
}

} // namespace
} // namespace kiro
