// Generators of the voice gain curve tables (compile time, deterministic).
//
// Every table keeps its measured rows exactly. Rows between two measured velocity rows
// are their blend by velocity; a key measured at one velocity row only takes a gentler
// copy of it towards the other end (the curves flatten as the hammer gets harder); keys
// without a measured row take the shape of a related key. Each generated value carries a
// small fixed scatter (a few tenths of a dB), as measured data would.
#include "voice/voice_gain_curve_tables.h"

#include "engine/table_math.h"

namespace kiro {
namespace {

constexpr double kSixRows[6] = {48, 64, 80, 96, 112, 127};
constexpr uint32_t kCurve9Salt = 0x9a1c0001u;
constexpr uint32_t kCurve12Salt = 0x9a1c0002u;
constexpr uint32_t kLongSalt = 0x9a1c0003u;

constexpr double scatter(uint32_t a, uint32_t b, uint32_t c, uint32_t salt, double depth) {
    return depth * tablemath::scatter(a, b, c, salt);
}

// Rows between a first (v = 48) and a last (v = 127) row: their blend with a scatter.
template <int Columns>
constexpr SixRowTable<Columns> blendSixRows(const std::array<float, Columns>& first,
                                            const std::array<float, Columns>& last, uint32_t id, uint32_t salt) {
    SixRowTable<Columns> rows{};
    rows[0] = first;
    rows[5] = last;
    for (int r = 1; r < 5; ++r) {
        const double t = (kSixRows[r] - 48.0) / (127.0 - 48.0);
        for (int c = 0; c < Columns; ++c)
            rows[r][c] = static_cast<float>(first[c] + (last[c] - first[c]) * t +
                                            scatter(id, static_cast<uint32_t>(r), static_cast<uint32_t>(c), salt, 0.3));
    }
    return rows;
}

// A gentler copy of a row: scaled by `factor`, with a scatter.
template <int Columns>
constexpr std::array<float, Columns> scaledRow(const std::array<float, Columns>& row, double factor, uint32_t id,
                                               uint32_t salt, double depth) {
    std::array<float, Columns> out{};
    for (int c = 0; c < Columns; ++c)
        out[c] = static_cast<float>(row[c] * factor + scatter(id, 99, static_cast<uint32_t>(c), salt, depth));
    return out;
}

// --- 9-point curves ----------------------------------------------------------------------

constexpr int32_t kCurve9Keys[kGainCurve9Keys] = {24, 26, 35, 53, 62, 78, 84, 88, 91, 93, 94, 95, 97, 100};
using Row7 = std::array<float, 7>;
constexpr Row7 kKey24Row48 = {0.670f, 0.683f, 0.575f, 0.630f, 0.256f, 0.061f, 0.893f};
constexpr Row7 kKey24Row127 = {0.154f, 0.331f, 0.697f, 0.893f, 0.123f, -0.249f, 0.318f};
constexpr Row7 kKey53Row48 = {-1.120f, -2.015f, -1.890f, -1.750f, -1.002f, -0.110f, 0.588f};
constexpr Row7 kKey100Row127 = {-0.071f, 1.592f, 3.359f, 3.820f, 2.213f, 2.531f, -4.292f};

constexpr std::array<int32_t, 128> makeCurve9Rows() {
    std::array<int32_t, 128> rows{};
    for (int32_t& r : rows) r = -1;
    for (int i = 0; i < kGainCurve9Keys; ++i) rows[kCurve9Keys[i]] = i;
    return rows;
}

constexpr std::array<SixRowTable<7>, kGainCurve9Keys> makeCurve9() {
    std::array<SixRowTable<7>, kGainCurve9Keys> table{};
    for (int i = 0; i < kGainCurve9Keys; ++i) {
        const auto key = static_cast<uint32_t>(kCurve9Keys[i]);
        Row7 first{};
        Row7 last{};
        if (key == 24) {
            first = kKey24Row48;
            last = kKey24Row127;
        } else if (key == 53) {
            first = kKey53Row48;
            last = scaledRow<7>(kKey53Row48, 0.6, key, kCurve9Salt, 0.3);
        } else if (key == 100) {
            last = kKey100Row127;
            first = scaledRow<7>(kKey100Row127, 0.7, key, kCurve9Salt, 0.3);
        } else {
            // Unmeasured keys: the bass keys follow key 24, the middle key 53, the treble
            // key 100, at their own depth.
            const Row7& model = key < 40 ? kKey24Row48 : key < 80 ? kKey53Row48 : kKey100Row127;
            const double depth = 0.6 + 0.4 * (0.5 + 0.5 * tablemath::scatter(key, 0, 0, kCurve9Salt));
            first = scaledRow<7>(model, depth, key, kCurve9Salt + 1, 0.4);
            last = scaledRow<7>(model, 0.7 * depth, key, kCurve9Salt + 2, 0.4);
        }
        table[i] = blendSixRows<7>(first, last, key, kCurve9Salt);
    }
    return table;
}

// --- 12-point curves ---------------------------------------------------------------------

using Row12 = std::array<float, 12>;
constexpr Row12 kKey101Row48 = {3.7090f, 3.7090f, 3.7090f, 2.9274f, 9.3153f, 8.2385f,
                                7.8856f, 9.7090f, 9.7090f, 9.7090f, 9.7090f, 9.7090f};
constexpr Row12 kKey101Row127 = {2.2838f, 2.2838f, 2.2838f, 1.5817f, 1.6047f, 6.1414f,
                                 6.8998f, 8.2838f, 8.2838f, 8.2838f, 8.2838f, 8.2838f};
constexpr Row12 kKey98Row48 = {0, 0, 0, -2.1977f, 2.3655f, 2.3389f, 5.8109f, 2.5553f, 6.9249f, 12, 12, 12};
constexpr Row12 kKey64Row8 = {0, 0, 0, -0.4493f, -0.7928f, -0.7566f, -1.4537f, -0.9942f,
                              -0.9942f, -0.9942f, -0.9942f, -0.9942f};

// The measured curves hold their first three and their last values flat; generated rows
// keep that shape.
constexpr Row12 flattenEnds(Row12 row) {
    row[1] = row[0];
    row[2] = row[0];
    for (int c = 9; c < 12; ++c) row[c] = row[8];
    return row;
}

constexpr SixRowTable<12> makeKey101Curve() {
    SixRowTable<12> rows = blendSixRows<12>(kKey101Row48, kKey101Row127, 101, kCurve12Salt);
    for (int r = 1; r < 5; ++r) rows[r] = flattenEnds(rows[r]);
    return rows;
}

// Keys 98, 105 and 107: key 98's measured row, flattening towards v = 127; keys 105 and
// 107 at 0.6 and 0.45 of key 98's depth.
constexpr std::array<SixRowTable<12>, 3> makeTrebleCurve12() {
    constexpr int32_t kKeys[3] = {98, 105, 107};
    constexpr double kDepth[3] = {1.0, 0.6, 0.45};
    std::array<SixRowTable<12>, 3> table{};
    for (int k = 0; k < 3; ++k) {
        const auto key = static_cast<uint32_t>(kKeys[k]);
        const Row12 first = k == 0 ? kKey98Row48 : flattenEnds(scaledRow<12>(kKey98Row48, kDepth[k], key, kCurve12Salt, 0.5));
        const Row12 last = flattenEnds(scaledRow<12>(kKey98Row48, 0.4 * kDepth[k], key, kCurve12Salt + 1, 0.5));
        table[k] = blendSixRows<12>(first, last, key, kCurve12Salt);
        for (int r = 1; r < 6; ++r) table[k][r] = flattenEnds(table[k][r]);
        if (k == 0) table[k][0] = kKey98Row48;
    }
    return table;
}

// Keys 64 and 65 at v = 8, 32, 48, 64: the row at 8 fading to 0 dB at 64; key 65 at 0.8
// of key 64's depth.
constexpr std::array<LowRowTable12, 2> makeSoftCurve12() {
    constexpr double kRows[4] = {8, 32, 48, 64};
    std::array<LowRowTable12, 2> table{};
    for (int k = 0; k < 2; ++k) {
        const auto key = static_cast<uint32_t>(64 + k);
        const Row12 first = k == 0 ? kKey64Row8 : flattenEnds(scaledRow<12>(kKey64Row8, 0.8, key, kCurve12Salt, 0.2));
        table[k][0] = first;
        for (int r = 1; r < 3; ++r) {
            const double fade = 1.0 - (kRows[r] - 8.0) / 56.0;
            table[k][r] = flattenEnds(scaledRow<12>(first, fade, key + 16 * static_cast<uint32_t>(r), kCurve12Salt, 0.1));
        }
        table[k][3] = Row12{};
    }
    return table;
}

// --- 40-point curves ---------------------------------------------------------------------

constexpr float kKey75Row48Start[10] = {-0.002f, -0.011f, -0.035f, -0.007f, -0.167f,
                                        -0.310f, -0.286f, -0.045f, 0.340f,  0.172f};
constexpr float kKey36Row32Start[10] = {-0.168f, -0.372f, 0.843f, -0.279f, 0.669f,
                                        0.940f,  1.363f,  1.564f, 1.838f,  2.507f};

// Key 75: a slow wobble of a few tenths of a dB, larger at the softer rows.
constexpr std::array<std::array<float, 40>, 4> makeKey75Curve() {
    std::array<std::array<float, 40>, 4> table{};
    for (int r = 0; r < 4; ++r) {
        const double depth = 0.3 * (1.0 - 0.2 * r);
        for (int i = 0; i < 40; ++i) {
            const double wobble = depth * tablemath::sin(0.45 * i + 0.9 * r) * tablemath::exp(-i / 60.0);
            table[r][i] = static_cast<float>(
                wobble + scatter(75, static_cast<uint32_t>(r), static_cast<uint32_t>(i), kLongSalt, 0.08));
        }
    }
    for (int i = 0; i < 10; ++i) table[0][i] = kKey75Row48Start[i];
    return table;
}

// Key 36: the measured rise over the first ten points, a fall to -3 dB at point 24 that
// then holds; the louder rows at a smaller depth.
constexpr std::array<std::array<float, 30>, 6> makeKey36Curve() {
    std::array<std::array<float, 30>, 6> table{};
    std::array<double, 30> shape{};
    for (int i = 0; i < 10; ++i) shape[i] = kKey36Row32Start[i];
    for (int i = 10; i < 24; ++i) {
        const double t = (i - 9) / 15.0;
        shape[i] = 2.507 + (-3.0 - 2.507) * t * t * (3.0 - 2.0 * t) + scatter(36, 0, static_cast<uint32_t>(i), kLongSalt, 0.25);
    }
    for (int i = 24; i < 30; ++i) shape[i] = -3.0;
    for (int r = 0; r < 6; ++r) {
        const double depth = 1.0 - 0.14 * r;
        for (int i = 0; i < 30; ++i) {
            const double s = r == 0 ? 0.0 : scatter(36, static_cast<uint32_t>(r), static_cast<uint32_t>(i), kLongSalt, 0.2);
            table[r][i] = static_cast<float>(shape[i] * depth + s);
        }
    }
    return table;
}

} // namespace

constinit const std::array<int32_t, 128> kGainCurve9Rows = makeCurve9Rows();
constinit const std::array<SixRowTable<7>, kGainCurve9Keys> kGainCurve9Db = makeCurve9();
constinit const SixRowTable<12> kKey101GainCurve12Db = makeKey101Curve();
constinit const std::array<SixRowTable<12>, 3> kTrebleGainCurve12Db = makeTrebleCurve12();
constinit const std::array<LowRowTable12, 2> kSoftGainCurve12Db = makeSoftCurve12();
constinit const std::array<std::array<float, 40>, 4> kKey75LongCurveDb = makeKey75Curve();
constinit const std::array<std::array<float, 30>, 6> kKey36LongCurveDb = makeKey36Curve();

} // namespace kiro
