// The gain-envelope level tables, built by the compiler.
//
// gainEnvelope5: the measured rows of keys 21 and 94 are kept; each anchor key gets its
// row at velocity 48 and at 127 and straight lines between them for the rows in
// between, and the keys between two anchors blend the anchors' rows. Bass keys lift the
// first half second by one to two dB, the middle stays near 0 dB, and the top dips
// deeply after the onset (up to the -6 dB of key 94), less so when struck hard.
//
// gainEnvelope8: every listed key has a shape over its eight points. Key 36's row 48,
// key 62's rows 80 and 96 and key 103's row 127 are measured; a key with one measured
// row derives its other rows from it, weaker or stronger with the velocity distance;
// the keys without a measured row use key 36's shape, scaled and mirrored per key with a
// small fixed scatter. Key 103 rises steeply at soft strikes, to 13.74456 dB at row 48.
#include "voice/gain_envelope_tables.h"

#include "voice/anchor_rows.h"
#include "engine/table_math.h"

namespace kiro {
namespace {

namespace tm = tablemath;

constexpr double kRowVelocities[kEnvelopeRows] = {48, 64, 80, 96, 112, 127};

// --- gainEnvelope5 ---------------------------------------------------------------------

using Row4 = std::array<float, 4>;

// The six rows of an anchor key, straight between its rows at 48 and 127, flattened.
constexpr std::array<float, 24> rowsBetween(Row4 at48, Row4 at127) {
    std::array<float, 24> rows{};
    for (int r = 0; r < kEnvelopeRows; ++r) {
        const double t = (kRowVelocities[r] - 48.0) / 79.0;
        for (int i = 0; i < 4; ++i) {
            rows[4 * r + i] = r == 0 ? at48[i] : r == 5 ? at127[i] : static_cast<float>(at48[i] + (at127[i] - at48[i]) * t);
        }
    }
    return rows;
}

constexpr AnchorRow<24> kEnvelope5Anchors[] = {
    {21, rowsBetween({1.95625f, 1.43021f, 1.27723f, 1.71837f}, {2.16f, 1.11977f, 0.18525f, 0.49649f})},
    {40, rowsBetween({1.1f, 0.75f, 0.6f, 0.9f}, {1.4f, 0.6f, 0.1f, 0.25f})},
    {64, rowsBetween({0.45f, -0.3f, -0.6f, -0.4f}, {0.8f, -0.15f, -0.5f, -0.3f})},
    {82, rowsBetween({0.7f, -2.4f, -2.9f, -2.5f}, {1.0f, -1.6f, -2.1f, -1.8f})},
    {94, rowsBetween({0.89062f, -6.0f, -6.0f, -5.36801f}, {1.25f, -3.6f, -4.3f, -3.7f})},
    {108, rowsBetween({0.55f, -4.6f, -5.3f, -4.9f}, {0.95f, -2.9f, -3.7f, -3.3f})},
};

constexpr Envelope5Table buildEnvelope5() {
    const auto flat = interpolateAnchorRows<kKeyCount>(kLowestKey, kEnvelope5Anchors);
    Envelope5Table table{};
    for (int k = 0; k < kKeyCount; ++k)
        for (int r = 0; r < kEnvelopeRows; ++r)
            for (int i = 0; i < 4; ++i) table[k][r][i] = flat[k][4 * r + i];
    return table;
}

// --- gainEnvelope8 ---------------------------------------------------------------------

using Row8 = std::array<float, 8>;

constexpr Row8 kKey36At48 = {-2.190f, 0.103f, 0.627f, -0.153f, -1.350f, -0.998f, -1.424f, -2.507f};
constexpr Row8 kKey62At80 = {-0.143f, 0.443f, 0.908f, -0.161f, -1.903f, -4.681f, -4.681f, -4.681f};
constexpr Row8 kKey62At96 = {3.697f, 3.721f, 3.781f, 3.914f, 3.412f, 1.600f, 1.600f, 1.600f};
constexpr Row8 kKey103At127 = {0.0f, 0.0f, -2.688f, 1.563f, 7.174f, 2.398f, 4.709f, 3.036f};
// Soft strikes of key 103 swell far more: the row-127 shape, 1.9159 times as deep, with
// the peak of the table at point 4.
constexpr Row8 kKey103At48 = {0.0f, 0.0f, -5.15f, 2.99f, 13.74456f, 4.59f, 9.02f, 5.82f};

constexpr Row8 scaled(const Row8& row, double factor) {
    Row8 out{};
    for (int i = 0; i < 8; ++i) out[i] = static_cast<float>(row[i] * factor);
    return out;
}
constexpr Row8 blend(const Row8& a, const Row8& b, double t) {
    Row8 out{};
    for (int i = 0; i < 8; ++i) out[i] = static_cast<float>(a[i] + (b[i] - a[i]) * t);
    return out;
}

constexpr Envelope8Table buildEnvelope8() {
    Envelope8Table table{};
    for (int k = 0; k < kEnvelope8Keys; ++k) {
        const int32_t key = kEnvelope8KeyList[k];
        for (int r = 0; r < kEnvelopeRows; ++r) {
            Row8 row{};
            if (key == 36) {
                // Harder strikes flatten the dip: 12 % less per row.
                row = r == 0 ? kKey36At48 : scaled(kKey36At48, 1.0 - 0.12 * r);
            } else if (key == 62) {
                constexpr double kFactors[kEnvelopeRows] = {0.6, 0.8, 1.0, 1.0, 0.9, 0.8};
                row = r == 2 ? kKey62At80 : r == 3 ? kKey62At96 : scaled(r < 2 ? kKey62At80 : kKey62At96, kFactors[r]);
            } else if (key == 103) {
                row = r == 0 ? kKey103At48 : r == 5 ? kKey103At127 : blend(kKey103At48, kKey103At127, (kRowVelocities[r] - 48.0) / 79.0);
            } else {
                // Key 36's shape, 0.5 to 1.7 times as deep, mirrored on every other key,
                // with +-0.25 dB of scatter; within -5 to +5 dB.
                const double depth = 1.1 + 0.6 * tm::scatter(uint32_t(key), 0, 0, 8) - 0.08 * r;
                const double sign = k % 2 == 0 ? 1.0 : -1.0;
                for (int i = 0; i < 8; ++i) {
                    const double value = sign * depth * kKey36At48[i] + 0.25 * tm::scatter(uint32_t(key), uint32_t(r), uint32_t(i), 8);
                    row[i] = static_cast<float>(value > 5.0 ? 5.0 : value < -5.0 ? -5.0 : value);
                }
            }
            table[k][r] = row;
        }
    }
    return table;
}

} // namespace

constexpr Envelope5Table kEnvelope5Levels = buildEnvelope5();
constexpr Envelope8Table kEnvelope8Levels = buildEnvelope8();

} // namespace kiro

namespace kiro {
namespace {

constexpr bool envelope5Within6Db() {
    for (const auto& key : kEnvelope5Levels)
        for (const auto& row : key)
            for (float d : row)
                if (d < -6.0f || d > 6.0f) return false;
    return true;
}
static_assert(envelope5Within6Db(), "gainEnvelope5 levels lie within -6 to +6 dB");

constexpr bool envelope8WithinRange() {
    float key103Peak = 0.0f;
    for (int k = 0; k < kEnvelope8Keys; ++k)
        for (const auto& row : kEnvelope8Levels[k])
            for (float d : row) {
                if (kEnvelope8KeyList[k] == 103) {
                    key103Peak = d > key103Peak ? d : key103Peak;
                } else if (d < -5.0f || d > 5.0f) {
                    return false;
                }
            }
    return key103Peak == 13.74456f;
}
static_assert(envelope8WithinRange(), "gainEnvelope8 levels within -5 to +5 dB, key 103 up to 13.74456 dB");

} // namespace
} // namespace kiro
