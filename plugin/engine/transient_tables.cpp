// Generators of the transient-layer tables. Each table is computed at compile time from
// a few reference values and shape rules, with a deterministic per-entry scatter that
// stands in for the spread of measured data:
//
// - scatter(id, indices...) is a 32-bit integer hash of a table id and the entry's
//   indices, mapped to [0, 1). The same indices always give the same value.
// - Where a reference value is known (the first pool-A targets, one row of tail factors,
//   the first point of each ping envelope row, the envelope of main row 0 left) it is kept
//   exactly and the rest of the table is derived from it.

#include "engine/transient_tables.h"

#include <cstdint>

namespace kiro {

namespace {

constexpr uint32_t mixBits(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}

// Uniform value in [0, 1), fixed by a table id and up to four indices.
constexpr double scatter(uint32_t id, uint32_t a, uint32_t b = 0, uint32_t c = 0, uint32_t d = 0) {
    uint32_t h = mixBits(id * 0x9e3779b9u + 0x632be5abu);
    h = mixBits(h ^ a);
    h = mixBits(h + b * 0x85ebca6bu);
    h = mixBits(h ^ (c * 0xc2b2ae35u));
    h = mixBits(h + d * 0x27d4eb2fu);
    return (h >> 8) * (1.0 / 16777216.0);
}

// Uniform value in [-1, 1).
constexpr double signedScatter(uint32_t id, uint32_t a, uint32_t b = 0, uint32_t c = 0, uint32_t d = 0) {
    return 2.0 * scatter(id, a, b, c, d) - 1.0;
}

// ---- Burst targets -------------------------------------------------------------------
//
// Segment 0 holds the peak of the thump; each later segment falls from the one before.
// Amplitudes grow linearly with the velocity row (pool A: x4 over 25 rows, about 12 dB;
// pool B: x8 over 81 rows, about 18 dB) and shrink slightly toward higher keys. The
// second half of each group (the side signal) is about a quarter of the first.

// Measured targets of pool-A type 0, row 0, segment 0.
constexpr BurstSegmentTargets kReferenceA = {{{6.31e-05, 1.83e-05}, {7.85e-05, 1.78e-05}, {4.76e-05, 1.65e-05}}};
// Peak targets of the quietest pool-B row; pool-B notes are loud, so the thump is stronger.
constexpr BurstSegmentTargets kReferenceB = {{{1.6e-04, 4.4e-05}, {1.9e-04, 4.1e-05}, {1.15e-04, 3.9e-05}}};

constexpr auto makeBurstTargetsA() {
    BurstTargetsATable t{};
    for (int type = 0; type < kBurstTypesA; ++type) {
        for (int row = 0; row < kBurstRowsA; ++row) {
            for (int g = 0; g < 3; ++g) {
                for (int h = 0; h < 2; ++h) {
                    double v = kReferenceA[g][h];
                    if (type != 0 || row != 0) {
                        v *= (1.0 - 0.06 * type) * (1.0 + 3.0 * row / 24.0) * (0.85 + 0.3 * scatter(1, type, row, g, h));
                    }
                    t[type][row][0][g][h] = v;
                    // Three steps of 0.47 to 0.62: a fall by 4.2 to 9.6 over the four segments.
                    for (int L = 1; L < kBurstSegmentsA; ++L) {
                        v *= 0.47 + 0.15 * scatter(2, type, row, L, 2 * g + h);
                        t[type][row][L][g][h] = v;
                    }
                }
            }
        }
    }
    return t;
}

// Targets of one pool-B key; id separates the keys, keyScale sets their level.
constexpr auto makeBurstTargetsBKey(uint32_t id, double keyScale) {
    BurstTargetsKeyTable t{};
    for (int row = 0; row < kBurstRowsB; ++row) {
        for (int g = 0; g < 3; ++g) {
            for (int h = 0; h < 2; ++h) {
                double v = kReferenceB[g][h] * keyScale * (1.0 + 7.0 * row / 80.0) * (0.85 + 0.3 * scatter(id, row, g, h));
                t[row][0][g][h] = v;
                for (int L = 1; L < kBurstSegmentsB; ++L) {
                    // The body holds for a quarter second, then decays by 0.6 to 0.8 per segment.
                    const double fall = L == 1 ? 0.75 + 0.25 * scatter(id + 1, row, L, 2 * g + h)
                                               : 0.6 + 0.2 * scatter(id + 1, row, L, 2 * g + h);
                    v *= fall;
                    t[row][L][g][h] = v;
                }
            }
        }
    }
    return t;
}

constexpr auto makeBurstTargetsB() {
    BurstTargetsBTable t{};
    t[0] = makeBurstTargetsBKey(10, 1.0);
    t[1] = makeBurstTargetsBKey(20, 0.9);
    return t;
}

// Tail factors lie between 0.45 and 0.8 (a further fall after segment 6); type 0 row 40
// keeps its measured values.
constexpr auto makeBurstTailFactors() {
    BurstTailTable t{};
    for (int type = 0; type < 3; ++type) {
        for (int row = 0; row < kBurstRowsB; ++row) {
            for (int s = 0; s < kBurstTailSegments; ++s) {
                for (int g = 0; g < 3; ++g) {
                    t[type][row][s][g] = 0.45 + 0.35 * scatter(40, type, row, s, g);
                }
            }
        }
    }
    t[0][40] = {{{0.736, 0.556, 0.768}, {0.612, 0.797, 0.603}, {0.543, 0.743, 0.76}}};
    return t;
}

// ---- Ping envelope -------------------------------------------------------------------
//
// Column 0 starts at the measured level of each velocity row and falls by 0.80 to 0.85
// per 50 ms point (about 30 to 37 dB over the second). The other phasor-1 columns follow
// at fixed ratios; the phasor-2 columns only carry the first three points (the second tone
// dies within 150 ms) and are 0 after them.

constexpr double kPingStart[kPingEnvelopeRows] = {3.52e-05, 5.61e-05, 1.43e-04, 3.36e-04, 1.04e-03};
constexpr double kPingColumnScale[kPingEnvelopeColumns] = {1.0, 0.85, 0.45, 0.7, 0.55, 0.35};
constexpr int kPingSecondTonePoints = 3;

constexpr auto makePingEnvelope() {
    PingEnvelopeTable t{};
    for (int r = 0; r < kPingEnvelopeRows; ++r) {
        for (int c = 0; c < kPingEnvelopeColumns; ++c) {
            const bool secondTone = c >= 3;
            double v = kPingStart[r] * kPingColumnScale[c];
            if (c != 0) v *= 0.9 + 0.2 * scatter(50, r, c);
            const int points = secondTone ? kPingSecondTonePoints : kPingEnvelopePoints;
            for (int k = 0; k < points; ++k) {
                t[r][k][c] = v;
                v *= secondTone ? 0.4 + 0.1 * scatter(51, r, k, c) : 0.8 + 0.05 * scatter(52, r, k, c);
            }
        }
    }
    return t;
}

// ---- Transient sample coefficients -------------------------------------------------------
//
// Main row R = 3 block + velocity row. A key block keeps one set of mode phases (scattered
// cosine and sine weights) for all its velocity rows; the magnitudes grow with the velocity
// row (0.6, 1.0, 1.5), fall slightly toward the top block and vary a little per row. The
// right channel is mostly the left one plus an independent part, so the sound is wide but
// coherent.

constexpr double kModeStrength[kTransientModes] = {1.0, 0.8, 0.65, 0.7, 0.5, 0.35, 0.45, 0.9};
constexpr double kVelocityRowScale[3] = {0.6, 1.0, 1.5};
constexpr double kModeWeightScale = 0.014;

constexpr auto makeTransientRows() {
    TransientRowTable t{};
    for (int R = 0; R < kTransientMainRows; ++R) {
        const int block = R / 3;
        const double rowScale = kModeWeightScale * (1.0 - 0.08 * block) * kVelocityRowScale[R % 3];
        for (int k = 0; k < kTransientModes; ++k) {
            const double m = rowScale * kModeStrength[k] * (0.9 + 0.2 * scatter(60, R, k));
            for (int part = 0; part < 2; ++part) {  // 0 cosine, 1 sine
                const double leftWeight = m * signedScatter(61, block, k, part);
                const double rightWeight = 0.75 * leftWeight + 0.45 * m * signedScatter(62, block, k, part);
                t[R][part * kTransientModes + k] = {leftWeight, rightWeight};
            }
        }
    }
    return t;
}

// Every row envelope has the measured shape of row 0 (left), scaled per key block and
// channel by 0.75 to 1.25 (block 0 left keeps the measured scale) and per point by 0.9 to
// 1.1 (row 0 left keeps the measured values); values stay below about 45.
constexpr double kEnvelopeShape[kTransientEnvelopePoints] = {1.272, 1.4092, 2.7953, 12.5692, 32.5662};

constexpr auto makeTransientEnvelope() {
    TransientEnvelopeTable t{};
    for (int R = 0; R < kTransientMainRows; ++R) {
        const int block = R / 3;
        for (int c = 0; c < 2; ++c) {
            const double blockScale = (block == 0 && c == 0) ? 1.0 : 0.75 + 0.5 * scatter(70, block, c);
            for (int p = 0; p < kTransientEnvelopePoints; ++p) {
                const double jitter = (R == 0 && c == 0) ? 1.0 : 0.9 + 0.2 * scatter(71, R, p, c);
                t[R][p][c] = kEnvelopeShape[p] * blockScale * jitter;
            }
        }
    }
    return t;
}

// Second layer: a 6754 Hz partial that peaks at the second break point and fades over the
// rest; magnitude up to 0.004 for the loudest row (rows scale 0.4, 0.7, 1.0).
constexpr double kLayer2Profile[kLayer2Points] = {0.35, 1.0, 0.75, 0.5, 0.3, 0.15};
constexpr double kLayer2RowScale[kLayer2Rows] = {0.4, 0.7, 1.0};
constexpr double kLayer2Peak = 0.004;

constexpr auto makeLayer2Coefs() {
    Layer2CoefTable t{};
    for (int e = 0; e < kLayer2Rows; ++e) {
        for (int k = 0; k < kLayer2Points; ++k) {
            for (int c = 0; c < 2; ++c) {
                // 0.7 keeps |(p, q)| below the magnitude for any pair of scattered weights.
                const double m = 0.7 * kLayer2Peak * kLayer2Profile[k] * kLayer2RowScale[e] * (0.8 + 0.2 * scatter(80, e, k, c));
                t[e][k][c] = {m * signedScatter(81, e, k, c, 0), m * signedScatter(81, e, k, c, 1)};
            }
        }
    }
    return t;
}

} // namespace

constinit const BurstTargetsATable kBurstTargetsA = makeBurstTargetsA();
constinit const BurstTargetsBTable kBurstTargetsB = makeBurstTargetsB();
constinit const BurstTargetsKeyTable kBurstTargetsB2 = makeBurstTargetsBKey(30, 0.8);
constinit const BurstTailTable kBurstTailFactors = makeBurstTailFactors();
constinit const PingEnvelopeTable kPingEnvelope = makePingEnvelope();
constinit const TransientRowTable kTransientRows = makeTransientRows();
constinit const TransientEnvelopeTable kTransientEnvelope = makeTransientEnvelope();
constinit const Layer2CoefTable kLayer2Coefs = makeLayer2Coefs();

} // namespace kiro
