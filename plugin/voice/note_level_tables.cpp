// The note-level tables, built by the compiler.
//
// The mid-register velocity gains and the upper-middle factors are the instrument's
// measured tables in full. The others are generated from small rules, documented at
// each table: measured rows stay exact (anchor rows, anchor_rows.h), and every table
// keeps the range the instrument's data spans.
#include "voice/note_level_tables.h"

#include "voice/anchor_rows.h"

namespace kiro {
namespace {

constexpr double absolute(double x) { return x < 0.0 ? -x : x; }
constexpr int16_t roundToInt16(double x) {
    return static_cast<int16_t>(x >= 0.0 ? static_cast<int>(x + 0.5) : -static_cast<int>(-x + 0.5));
}

// --- Tone tilt: anchor rows per half; a dark Tone lifts the middle and the treble,
// a bright Tone lowers them.
constexpr AnchorRow<8> kToneTiltDark[] = {
    {21, {0.000555f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},
    {60, {3.029985f, 1.71631f, 0.982075f, 0.71115f, 0.62565f, 0.601505f, 0.524425f, 0.5173f}},
    {108, {4.2f, 2.5f, 1.5f, 1.1f, 0.95f, 0.9f, 0.8f, 0.78f}},  // shaped
};
constexpr AnchorRow<8> kToneTiltBright[] = {
    {21, {-0.86125f, -1.232615f, -0.9471f, -0.34884f, -0.190555f, -0.15097f, -0.10805f, -0.101205f}},
    {60, {-1.48651f, -0.88778f, -0.650785f, -0.51097f, -0.41816f, -0.49295f, -0.423885f, -0.41539f}},
    {108, {-2.2f, -1.35f, -1.0f, -0.8f, -0.66f, -0.72f, -0.64f, -0.63f}},  // shaped
};

constexpr ToneTiltTable buildToneTilt() {
    const auto dark = interpolateAnchorRows<kKeyCount>(kLowestKey, kToneTiltDark);
    const auto bright = interpolateAnchorRows<kKeyCount>(kLowestKey, kToneTiltBright);
    ToneTiltTable table{};
    for (int k = 0; k < kKeyCount; ++k) table[k] = {dark[k], bright[k]};
    return table;
}

// --- Soft treble gain: 0 except a dip of the top five keys around curvedVelocity127
// 28, up to 0.5 dB per key above 103.
constexpr std::array<std::array<float, 17>, 29> buildSoftTrebleGain() {
    std::array<std::array<float, 17>, 29> table{};
    for (int32_t key = 104; key <= kHighestKey; ++key) {
        const double depth = 0.5 * (key - 103);
        for (int g = 0; g < 17; ++g) {
            const double v = 20 + g;
            const double peak = 1.0 - absolute(v - 28.0) / 8.0;
            table[key - kSoftTrebleFirstKey][g] = static_cast<float>(peak > 0.0 ? -depth * peak : 0.0);
        }
    }
    return table;
}

// --- Velocity gain: measured rows of keys 21, 60 and 108, blended between.
constexpr AnchorRow<5> kVelocityGainAnchors[] = {
    {21, {-2.4661353f, -0.5161352f, -0.2930739f, -0.40441018f, -0.57540596f}},
    {60, {-3.6610367f, -1.6386628f, -1.4963177f, -1.7110368f, -1.7247517f}},
    {108, {-0.08466679f, 0.9033939f, -0.76384705f, -2.4841392f, -2.7138472f}},
};

// --- Top-key velocity gain: 0 except a cut of the softest strikes (below 16) that
// grows towards key 108, up to 4 dB at curvedVelocity127 1.
constexpr std::array<std::array<float, 127>, 9> buildTopVelocityGain() {
    std::array<std::array<float, 127>, 9> table{};
    for (int row = 0; row < 9; ++row) {
        const double depth = 4.0 * (row + 1) / 9.0;
        for (int g = 0; g < 15; ++g) table[row][g] = static_cast<float>(-depth * (15 - g) / 15.0);
    }
    return table;
}

// --- Low-mode send: falls from the tenor to the top and gently with velocity;
// 0.0098 at key 54 (soft) down to 0.000134 at key 108 (loud).
constexpr AnchorRow<5> kLowModeSendAnchors[] = {
    {54, {0.0098f, 0.0091f, 0.008f, 0.0071f, 0.0064f}},
    {72, {0.0052f, 0.0047f, 0.004f, 0.0035f, 0.0031f}},
    {90, {0.0016f, 0.0014f, 0.0011f, 0.00092f, 0.0008f}},
    {108, {0.0003f, 0.00025f, 0.00019f, 0.00016f, 0.000134f}},
};

// --- Treble velocity factor: rises from 0.4045 at curvedVelocity127 1 to 0.9995 at 127
// on every key; lower keys rise sooner (a bow of 0.8 x (108 - key) / 21 on the straight
// line).
constexpr std::array<std::array<float, 17>, 22> buildTrebleVelocityFactor() {
    constexpr float lo = 0.4045f;
    constexpr float hi = 0.9995f;
    std::array<std::array<float, 17>, 22> table{};
    for (int row = 0; row < 22; ++row) {
        const double bow = 0.8 * (21 - row) / 21.0;
        for (int g = 0; g < 17; ++g) {
            const double v = g == 0 ? 1.0 : g == 16 ? 127.0 : 8.0 * g;
            const double u = (v - 1.0) / 126.0;
            table[row][g] = static_cast<float>(lo + (double(hi) - lo) * (u + bow * u * (1.0 - u)));
        }
        table[row][0] = lo;
        table[row][16] = hi;
    }
    return table;
}

// --- Body-mode sends of the top keys: four mode groups, louder with velocity and
// weaker towards key 108.
constexpr std::array<std::array<std::array<float, 4>, 5>, 22> buildBodyExcite() {
    constexpr double base[4] = {0.0042, 0.0031, 0.0026, 0.0019};
    std::array<std::array<std::array<float, 4>, 5>, 22> table{};
    for (int row = 0; row < 22; ++row)
        for (int i = 0; i < 5; ++i)
            for (int j = 0; j < 4; ++j)
                table[row][i][j] = static_cast<float>(base[j] * (0.55 + 0.45 * i / 4.0) * (1.0 - 0.4 * row / 21.0));
    return table;
}

// --- Velocity level: A is the key's velocity curve, rising as u (0.5 + 0.5 u) with
// u = point / 127 from a floor of 0.15 (bass) to 0.25 (treble) to 1 at 127; B a small
// per-key trim that leans the soft end of the bass down and of the treble up.
constexpr std::array<std::array<float, 9>, kKeyCount> buildVelocityLevelA() {
    std::array<std::array<float, 9>, kKeyCount> table{};
    for (int k = 0; k < kKeyCount; ++k) {
        const double floor = 0.15 + 0.1 * k / (kKeyCount - 1.0);
        for (int i = 0; i < 9; ++i) {
            const double u = kFineVelocityPoints[i] / 127.0;
            table[k][i] = static_cast<float>(floor + (1.0 - floor) * u * (0.5 + 0.5 * u));
        }
    }
    return table;
}
constexpr std::array<std::array<float, 9>, kKeyCount> buildVelocityLevelB() {
    std::array<std::array<float, 9>, kKeyCount> table{};
    for (int k = 0; k < kKeyCount; ++k) {
        const double lean = 0.08 * (k / (kKeyCount - 1.0) - 0.5);
        for (int i = 0; i < 9; ++i) {
            const double u = kFineVelocityPoints[i] / 127.0;
            table[k][i] = static_cast<float>(1.0 + lean * (1.0 - u));
        }
    }
    return table;
}

// --- Rate level, 1/64 dB: the velocity curve -1311 + 1789 x u (2 - u) x m, u = (v - 1)
// / 126, from -20.5 dB at v 1 to +7.5 dB at v 127 for key 65 at 44.1 kHz; m (at most
// 1) shortens the rise away from key 65 (by up to 5%) and at the higher table rates
// (0.8% per rate).
constexpr RateLevelTable buildRateLevel() {
    constexpr double lo = -1311.0;
    constexpr double hi = 478.0;
    RateLevelTable table{};
    for (int r = 0; r < 4; ++r) {
        for (int k = 0; k < kKeyCount; ++k) {
            const double m = 1.0 - 0.05 * absolute(k - 44.0) / 44.0 - 0.008 * r;
            for (int g = 0; g < 127; ++g) {
                const double u = g / 126.0;
                table[r][k][g] = roundToInt16(lo + (hi - lo) * u * (2.0 - u) * m);
            }
        }
    }
    return table;
}

// --- Rate factor: close to 1; a slight rise with velocity and towards the treble, and
// 1.5% less per higher table rate.
constexpr RateFactorTable buildRateFactor() {
    RateFactorTable table{};
    for (int r = 0; r < 4; ++r)
        for (int k = 0; k < kKeyCount; ++k)
            for (int i = 0; i < 9; ++i) {
                const double u = kFineVelocityPoints[i] / 127.0;
                const double f = 1.0 + 0.04 * (k / (kKeyCount - 1.0) - 0.5) + 0.02 * (u - 0.5) - 0.015 * r;
                table[r][k][i] = static_cast<float>(f);
            }
    return table;
}

} // namespace

constexpr ToneTiltTable kToneTiltTable = buildToneTilt();
constexpr std::array<std::array<float, 17>, 29> kSoftTrebleGainTable = buildSoftTrebleGain();
constexpr std::array<std::array<float, 5>, kKeyCount> kVelocityGainTable =
    interpolateAnchorRows<kKeyCount>(kLowestKey, kVelocityGainAnchors);

constexpr std::array<std::array<float, 5>, 13> kMidVelocityGainTable = {{
    {0.6f, 0.6f, 0.6f, 0.6f, 0.6f},          // 62
    {0.98f, 0.73f, 0.63f, 0.43f, 0.41f},     // 63
    {-1.5f, -1.15f, -0.83f, -0.82f, -0.68f}, // 64
    {-1.5f, -1.22f, -0.83f, -0.36f, 0.02f},  // 65
    {1.5f, 1.5f, 1.5f, 1.5f, 1.5f},          // 66
    {-1.5f, -1.39f, -1.3f, -1.5f, -1.5f},    // 67
    {-1.5f, -1.5f, -1.5f, -1.5f, -1.5f},     // 68
    {1.5f, 1.5f, 1.5f, 1.5f, 1.5f},          // 69
    {-1.5f, -1.5f, -1.5f, -1.5f, -1.5f},     // 70
    {-0.66f, -0.33f, -0.11f, -0.01f, 0.23f}, // 71
    {-0.11f, 0.11f, 0.19f, 0.44f, 0.74f},    // 72
    {1.12f, 1.12f, 1.02f, 0.82f, 0.43f},     // 73
    {-0.6f, -0.6f, -0.44f, -0.4f, -0.33f},   // 74
}};

constexpr std::array<std::array<float, 127>, 9> kTopVelocityGainTable = buildTopVelocityGain();
constexpr std::array<std::array<float, 5>, 55> kLowModeSendTable =
    interpolateAnchorRows<55>(kLowModeSendFirstKey, kLowModeSendAnchors);
constexpr std::array<std::array<float, 17>, 22> kTrebleVelocityFactorTable = buildTrebleVelocityFactor();
constexpr std::array<std::array<std::array<float, 4>, 5>, 22> kBodyExciteTable = buildBodyExcite();
constexpr std::array<std::array<float, 9>, kKeyCount> kVelocityLevelTableA = buildVelocityLevelA();
constexpr std::array<std::array<float, 9>, kKeyCount> kVelocityLevelTableB = buildVelocityLevelB();
constexpr RateLevelTable kRateLevelTable = buildRateLevel();
constexpr RateFactorTable kRateFactorTable = buildRateFactor();

constexpr std::array<std::array<float, 5>, 10> kUpperMidFactorTable = {{
    {0.56234133f, 1.1390176f, 0.9751016f, 1.0196497f, 0.93292934f},   // 67
    {0.56234133f, 0.56234133f, 0.56234133f, 0.6552679f, 1.051637f},   // 68
    {0.56234133f, 0.56234133f, 0.56234133f, 0.8576333f, 1.3017719f},  // 69
    {0.56234133f, 0.56234133f, 0.6096245f, 0.849894f, 0.83931845f},   // 70
    {0.56234133f, 0.76291764f, 0.7211941f, 1.3166525f, 1.7782794f},   // 71
    {0.56234133f, 0.56234133f, 1.1275773f, 0.84223336f, 0.8037192f},  // 72
    {0.56234133f, 0.56234133f, 1.290927f, 0.82809377f, 0.9067233f},   // 73
    {0.56234133f, 0.56234133f, 1.1299561f, 1.0833969f, 1.184241f},    // 74
    {0.56234133f, 0.56234133f, 0.56234133f, 0.92057276f, 1.7782794f}, // 75
    {0.56234133f, 0.56234133f, 1.1140224f, 1.4021338f, 1.7782794f},   // 76
}};

} // namespace kiro
