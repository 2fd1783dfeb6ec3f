// Generators of the extra treble partial tables (compile time, deterministic).
//
// Components: the three components of a key sit at fixed ratios of its fundamental that
// move from key 80's measured ratios (0.88, 1.13 and 0.66) to key 100's (0.67, 1.06 and
// 0.97) and stay there above, with a +-3 % scatter. Their decay rates lie between 4 and
// 9 nepers per second. Their gains grow with the key from key 80's measured level (about
// 0.014) to key 100's (about 0.09) and hold above, each component with its own +-30 %
// scatter and a gentle change with velocity. Measured values are kept exactly.
//
// The pass table, the levels, balances and angles are measured at a few keys; the keys
// between them take the blend of their neighbours.
#include "voice/treble_extra_tables.h"

#include "voice/anchor_rows.h"
#include "engine/table_math.h"

namespace kiro {
namespace {

constexpr uint32_t kRatioSalt = 0x7e6a0001u;
constexpr uint32_t kRateSalt = 0x7e6a0002u;
constexpr uint32_t kGainSalt = 0x7e6a0003u;
constexpr uint32_t kPassSalt = 0x7e6a0004u;

constexpr double kKey80Ratios[3] = {936.7 / 830.609395, 732.1 / 830.609395, 549.1 / 830.609395};
constexpr double kKey100Ratios[3] = {1766.0 / 2637.020455, 2789.0 / 2637.020455, 2562.0 / 2637.020455};

constexpr std::array<TrebleExtraRow, kTrebleExtraKeys> makeTrebleExtras() {
    std::array<TrebleExtraRow, kTrebleExtraKeys> table{};
    for (int k = 0; k < kTrebleExtraKeys; ++k) {
        const int key = kTrebleExtraFirstKey + k;
        const auto uk = static_cast<uint32_t>(key);
        const double f0 = tablemath::equalTemperedFrequency(key);
        const double t = k >= 20 ? 1.0 : k / 20.0;
        const double level = 0.014 * tablemath::exp(t * tablemath::log(0.09 / 0.014));
        for (int e = 0; e < kTrebleExtraEntries; ++e) {
            const auto ue = static_cast<uint32_t>(e);
            TrebleExtraPartial& p = table[k][e];
            const double ratio = kKey80Ratios[e] + (kKey100Ratios[e] - kKey80Ratios[e]) * t;
            p.frequency = static_cast<float>(f0 * ratio * (1.0 + 0.03 * tablemath::scatter(uk, ue, 0, kRatioSalt)));
            p.rate = static_cast<float>(6.5 + 2.5 * tablemath::scatter(uk, ue, 0, kRateSalt));
            const double own = level * (1.0 + 0.3 * tablemath::scatter(uk, ue, 0, kGainSalt));
            const double slope = 0.25 * tablemath::scatter(uk, ue, 1, kGainSalt);
            for (int g = 0; g < 5; ++g) p.gains[g] = static_cast<float>(own * (1.0 + slope * (g - 2) / 2.0));
        }
    }
    // Measured components.
    TrebleExtraRow& key80 = table[0];
    key80[0].frequency = 936.7f;
    key80[0].rate = 5.112f;
    key80[0].gains[0] = 0.01215f;
    key80[0].gains[4] = 0.01601f;
    for (int g = 1; g < 4; ++g)
        key80[0].gains[g] = static_cast<float>(0.01215 + (0.01601 - 0.01215) * (kTrebleExtraGainVelocities[g] - 16.0) / 111.0);
    key80[1].frequency = 732.1f;
    key80[1].rate = 4.0f;
    key80[2].frequency = 549.1f;
    key80[2].rate = 8.741f;
    TrebleExtraRow& key100 = table[100 - kTrebleExtraFirstKey];
    key100[0].frequency = 1766.0f;
    key100[0].rate = 4.964f;
    key100[0].gains[0] = 0.1114f;
    key100[0].gains[4] = 0.07518f;
    for (int g = 1; g < 4; ++g)
        key100[0].gains[g] = static_cast<float>(0.1114 + (0.07518 - 0.1114) * (kTrebleExtraGainVelocities[g] - 16.0) / 111.0);
    key100[1].frequency = 2789.0f;
    key100[1].rate = 7.66f;
    key100[2].frequency = 2562.0f;
    key100[2].rate = 4.877f;
    table[104 - kTrebleExtraFirstKey][1].frequency = 5329.0f;
    return table;
}

// Key 100 measured; the keys above vary its values by +-25 %.
constexpr TrebleExtraPassRow kKey100Pass = {{{6.0f, 0.12f, 1.667f, 0.145f},
                                             {3.0f, 0.12f, 1.3f, 0.05417f},
                                             {6.0f, 0.12f, 1.935f, 0.08061f}}};

constexpr std::array<TrebleExtraPassRow, 9> makePassTable() {
    std::array<TrebleExtraPassRow, 9> table{};
    table[0] = kKey100Pass;
    for (int k = 1; k < 9; ++k)
        for (int e = 0; e < kTrebleExtraEntries; ++e)
            for (int c = 0; c < 4; ++c)
                table[k][e][c] = static_cast<float>(
                    kKey100Pass[e][c] * (1.0 + 0.25 * tablemath::scatter(static_cast<uint32_t>(100 + k),
                                                                         static_cast<uint32_t>(e),
                                                                         static_cast<uint32_t>(c), kPassSalt)));
    return table;
}

// Levels: keys 80 (measured), 103 to 106 (0 dB, measured) and 108 (measured).
constexpr AnchorRow<3> kLevelAnchors[] = {
    {80, {-1.73f, 0.0f, -1.446f}}, {103, {0.0f, 0.0f, 0.0f}},       {104, {0.0f, 0.0f, 0.0f}},
    {105, {0.0f, 0.0f, 0.0f}},     {106, {0.0f, 0.0f, 0.0f}},       {108, {-40.0f, -13.9f, -14.6f}},
};
// Balances and angles: keys 80 and 100 measured; key 108 shaped (the top keys lean a
// little less towards the second sum).
constexpr AnchorRow<3> kBalanceAnchors[] = {
    {80, {-2.8220f, -5.7553f, -1.9818f}}, {100, {2.2185f, -3.6007f, 3.8721f}}, {108, {1.2f, -2.4f, 2.5f}},
};
constexpr AnchorRow<3> kAngleAnchors[] = {
    {80, {-0.2441f, 0.3087f, 0.0098f}}, {100, {-1.2319f, -0.7785f, -1.1372f}}, {108, {-0.9f, -0.55f, -0.8f}},
};

} // namespace

constinit const std::array<TrebleExtraRow, kTrebleExtraKeys> kTrebleExtraPartials = makeTrebleExtras();
constinit const std::array<TrebleExtraPassRow, 9> kTrebleExtraPassTable = makePassTable();
constinit const std::array<std::array<float, 3>, kTrebleExtraKeys> kTrebleExtraLevelDb =
    interpolateAnchorRows<kTrebleExtraKeys, 3>(kTrebleExtraFirstKey, kLevelAnchors);
constinit const std::array<std::array<float, kTrebleExtraEntries>, kTrebleExtraKeys> kTrebleExtraBalanceDb =
    interpolateAnchorRows<kTrebleExtraKeys, 3>(kTrebleExtraFirstKey, kBalanceAnchors);
constinit const std::array<std::array<float, kTrebleExtraEntries>, kTrebleExtraKeys> kTrebleExtraAngles =
    interpolateAnchorRows<kTrebleExtraKeys, 3>(kTrebleExtraFirstKey, kAngleAnchors);

} // namespace kiro
