// Amplitude tables of the key-transient layer: the envelope targets of the burst voices,
// the ping envelope, and the mode weights, row envelopes and second-layer coefficients
// from which the transient sample table is computed. They are produced at compile time
// by small deterministic generators (see transient_tables.cpp) that keep the measured
// reference values and scales.
#pragma once

#include <array>
#include <cstddef>

namespace kiro {

template <typename T, std::size_t N>
using TransientArray = std::array<T, N>;

// Targets of one envelope segment: per group {first four oscillators, last four}.
using BurstSegmentTargets = TransientArray<TransientArray<double, 2>, 3>;

inline constexpr int kBurstTypesA = 7;
inline constexpr int kBurstRowsA = 25;
inline constexpr int kBurstSegmentsA = 4;
inline constexpr int kBurstRowsB = 81;
inline constexpr int kBurstSegmentsB = 8;
inline constexpr int kBurstTailSegments = 3;

// [type 0..6][row 0..24][segment 0..3]: pool-A targets.
using BurstTargetsATable =
    TransientArray<TransientArray<TransientArray<BurstSegmentTargets, kBurstSegmentsA>, kBurstRowsA>, kBurstTypesA>;
extern const BurstTargetsATable kBurstTargetsA;
// [type 0..1][row 0..80][segment 0..7]: pool-B targets of keys 106 and 107.
using BurstTargetsBTable =
    TransientArray<TransientArray<TransientArray<BurstSegmentTargets, kBurstSegmentsB>, kBurstRowsB>, 2>;
extern const BurstTargetsBTable kBurstTargetsB;
// [row 0..80][segment 0..7]: pool-B targets of key 108.
using BurstTargetsKeyTable =
    TransientArray<TransientArray<BurstSegmentTargets, kBurstSegmentsB>, kBurstRowsB>;
extern const BurstTargetsKeyTable kBurstTargetsB2;
// [type 0..2][row 0..80][tail segment 0..2][group]: factors on segment 6 for pool-B segments 8 to 10.
using BurstTailTable =
    TransientArray<TransientArray<TransientArray<TransientArray<double, 3>, kBurstTailSegments>, kBurstRowsB>, 3>;
extern const BurstTailTable kBurstTailFactors;

inline constexpr int kPingEnvelopeRows = 5;
inline constexpr int kPingEnvelopePoints = 20;
inline constexpr int kPingEnvelopeColumns = 6;
// [velocity row][point at (k + 0.5) / 20 s][column]: columns 0 to 2 weight phasor 1
// (left re, right re, right im), columns 3 to 5 phasor 2 (left re, right re, right im).
using PingEnvelopeTable =
    TransientArray<TransientArray<TransientArray<double, kPingEnvelopeColumns>, kPingEnvelopePoints>, kPingEnvelopeRows>;
extern const PingEnvelopeTable kPingEnvelope;

inline constexpr int kTransientMainRows = 15;
inline constexpr int kTransientModes = 8;
inline constexpr int kTransientEnvelopePoints = 5;
inline constexpr int kLayer2Rows = 3;
inline constexpr int kLayer2Points = 6;
// [main row][weight][channel]: cosine weights of modes 1 to 8, then their sine weights.
using TransientRowTable =
    TransientArray<TransientArray<TransientArray<double, 2>, 2 * kTransientModes>, kTransientMainRows>;
extern const TransientRowTable kTransientRows;
// [main row][point][channel]: the slowly rising level that shapes each main row.
using TransientEnvelopeTable =
    TransientArray<TransientArray<TransientArray<double, 2>, kTransientEnvelopePoints>, kTransientMainRows>;
extern const TransientEnvelopeTable kTransientEnvelope;
// [second-layer row][break point 1..6][channel]: complex amplitude (p, q).
using Layer2CoefTable =
    TransientArray<TransientArray<TransientArray<TransientArray<double, 2>, 2>, kLayer2Points>, kLayer2Rows>;
extern const Layer2CoefTable kLayer2Coefs;

} // namespace kiro
