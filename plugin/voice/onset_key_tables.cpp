// The onset tables of keys 37 and 56, built by the compiler.
//
// The rows at velocity 48 are measured for every table, and also the rows at 127 (the
// key-37 pair and curve tables) and 96 (key 56). Rows between two measured rows are
// the straight blend of the two by velocity. The key-37 partial table, known only at
// 48, flattens by 10 % per row towards loud strikes. Above 96 the key-56 table keeps
// the strong first entries of its last two time points and lets the other, already
// small values fade to a half (row 112) and a quarter (row 127).
#include "voice/onset_key_tables.h"

#include <cstddef>

namespace kiro {
namespace {

constexpr double kRowVelocities[6] = {48, 64, 80, 96, 112, 127};

// Rows blended between measured rows lo (at velocity a) and hi (at b), flattened.
template <std::size_t N>
constexpr std::array<float, N> blendRows(const std::array<float, N>& lo, const std::array<float, N>& hi, double a,
                                         double b, double v) {
    std::array<float, N> out{};
    const double t = (v - a) / (b - a);
    for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<float>(lo[i] + (double(hi[i]) - lo[i]) * t);
    return out;
}

// Key 37 pair table, [time point][curve] flattened.
constexpr std::array<float, 26> kKey37PairAt48 = {0.145f, 4.505f,  -0.101f, 6.672f,  -0.199f, 8.58f,   1.343f,
                                                  10.631f, 0.168f, 11.996f, 2.974f,  13.046f, 5.883f,  14.984f,
                                                  5.827f,  16.915f, 5.501f, 18.923f, 5.197f,  21.418f, 4.874f,
                                                  24.631f, 4.454f, 28.181f, 4.083f, 24.825f};
constexpr std::array<float, 26> kKey37PairAt127 = {0.081f, 1.889f,  -0.249f, 4.334f,  -0.228f, 7.574f,  0.078f,
                                                   11.951f, -1.702f, 8.6f,   -2.042f, 6.779f,  0.757f,  9.919f,
                                                   1.337f,  12.687f, 1.413f, 15.553f, 1.487f,  19.144f, 1.497f,
                                                   23.139f, 1.508f,  27.068f, 1.449f, 25.669f};
constexpr std::array<float, 9> kKey37CurveAt48 = {0.8684852f, 1.305031f, 0.9189516f, 0.2214634f, -0.7693244f,
                                                  -1.607191f, -3.445871f, -6.0f,     -3.996567f};
constexpr std::array<float, 9> kKey37CurveAt127 = {2.300834f,  3.582638f,  2.35553f,  0.1551535f, -0.9823149f,
                                                   -1.436508f, -3.286288f, -4.628094f, -2.404359f};
constexpr std::array<float, 16> kKey37PartialAt48 = {-0.4861043f, -0.8341855f, 4.613378f, -2.06867f,
                                                     -0.8563085f, 0.792902f,   2.259223f, -0.1830633f,
                                                     -2.470523f,  1.938616f,   4.588528f, -0.666585f,
                                                     -4.39107f,   3.632949f,   6.451487f, -2.873613f};
constexpr std::array<float, 16> kKey56At48 = {3.235433f, -1.365682f, -0.254945f, -1.200851f, 5.567276f, -1.700303f,
                                              -0.96134f, -0.066253f, 6.0f,       -0.801561f, -3.220917f, 2.394476f,
                                              6.0f,      0.052122f,  -6.0f,      5.327305f};
constexpr std::array<float, 16> kKey56At96 = {-0.012201f, 0.004314f,  0.015919f, -0.06117f,  0.12331f, -0.065961f,
                                              -0.035622f, 0.014221f,  -1.015354f, 0.163428f, 0.249296f, 0.19762f,
                                              -1.902953f, 0.098762f,  -0.010219f, 0.119331f};

constexpr std::array<std::array<std::array<float, 2>, 13>, 6> buildKey37Pairs() {
    std::array<std::array<std::array<float, 2>, 13>, 6> table{};
    for (int r = 0; r < 6; ++r) {
        const auto row = r == 0 ? kKey37PairAt48
                         : r == 5 ? kKey37PairAt127
                                  : blendRows(kKey37PairAt48, kKey37PairAt127, 48, 127, kRowVelocities[r]);
        for (int i = 0; i < 13; ++i) table[r][i] = {row[2 * i], row[2 * i + 1]};
    }
    return table;
}

constexpr std::array<std::array<float, 9>, 6> buildKey37Curve() {
    std::array<std::array<float, 9>, 6> table{};
    for (int r = 0; r < 6; ++r)
        table[r] = r == 0 ? kKey37CurveAt48
                   : r == 5 ? kKey37CurveAt127
                            : blendRows(kKey37CurveAt48, kKey37CurveAt127, 48, 127, kRowVelocities[r]);
    return table;
}

using Grid4 = std::array<std::array<std::array<float, 4>, 4>, 6>;

constexpr Grid4 buildKey37Partials() {
    Grid4 table{};
    for (int r = 0; r < 6; ++r)
        for (int i = 0; i < 16; ++i)
            table[r][i / 4][i % 4] = r == 0 ? kKey37PartialAt48[i] : static_cast<float>(kKey37PartialAt48[i] * (1.0 - 0.1 * r));
    return table;
}

constexpr Grid4 buildKey56() {
    Grid4 table{};
    for (int r = 0; r < 6; ++r) {
        std::array<float, 16> row{};
        if (r == 0) {
            row = kKey56At48;
        } else if (r < 3) {
            row = blendRows(kKey56At48, kKey56At96, 48, 96, kRowVelocities[r]);
        } else {
            const double fade = r == 3 ? 1.0 : r == 4 ? 0.5 : 0.25;
            for (int i = 0; i < 16; ++i) {
                const bool strong = i == 8 || i == 12;  // first entries of the last two time points
                row[i] = r == 3 || strong ? kKey56At96[i] : static_cast<float>(kKey56At96[i] * fade);
            }
        }
        for (int i = 0; i < 16; ++i) table[r][i / 4][i % 4] = row[i];
    }
    return table;
}

} // namespace

constexpr std::array<std::array<std::array<float, 2>, 13>, 6> kKey37PairTable = buildKey37Pairs();
constexpr std::array<std::array<float, 9>, 6> kKey37CurveTable = buildKey37Curve();
constexpr Grid4 kKey37PartialTable = buildKey37Partials();
constexpr Grid4 kKey56HarmonicTable = buildKey56();

} // namespace kiro
