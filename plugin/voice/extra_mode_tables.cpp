// The low-key mode table, built by the compiler.
//
// Key 21's soft set holds three measured modes (modes 0 to 2). Every key shares the
// eight mode frequencies of key 21 within +-1.2 % (the same string family), kept inside
// the measured span 2007.97 to 4220.508 Hz; the decay rates scatter by +-20 % around
// key 21's, inside the measured 1 to 12.29 per second, and the loud set decays 10 %
// faster. The complex gains have a fixed magnitude per mode with a scattered phase per
// key and output; they weaken by 3 % per key upwards and the loud set is five times as
// strong, all below 0.025.
#include "voice/extra_mode_tables.h"

#include "engine/table_math.h"

namespace kiro {
namespace {

namespace tm = tablemath;

constexpr float kMinFrequency = 2007.97f;
constexpr float kMaxFrequency = 4220.508f;
constexpr float kMinDecay = 1.0f;
constexpr float kMaxDecay = 12.29f;

// Key 21, soft set: the three measured modes and five more.
constexpr LowStringMode kKey21Soft[kLowStringModesPerSet] = {
    {2422.485f, 5.157745f, {-0.0005828124f, -0.001308182f, 0.001262077f, -0.0002946219f}},
    {2115.637f, 1.590701f, {-0.0004436942f, 0.001215877f, -0.0002999537f, 0.0004432122f}},
    {4220.508f, 2.826717f, {6.502337e-06f, 8.218825e-06f, 3.240426e-05f, 0.0001012777f}},
    {kMinFrequency, kMinDecay, {0.0007f, -0.00052f, 0.00041f, 0.00066f}},
    {2641.3f, kMaxDecay, {-0.00031f, 0.00058f, 0.00072f, -0.00019f}},
    {2897.6f, 3.64f, {0.00049f, 0.00027f, -0.00036f, 0.00044f}},
    {3268.2f, 7.41f, {-0.00022f, -0.00031f, 0.00027f, 0.00018f}},
    {3652.9f, 2.21f, {0.00012f, -0.00017f, -0.00009f, 0.00021f}},
};

constexpr double within(double x, double lo, double hi) { return x < lo ? lo : x > hi ? hi : x; }
constexpr double magnitude(const float (&g)[4]) {
    return tm::sqrt(double(g[0]) * g[0] + double(g[1]) * g[1] + double(g[2]) * g[2] + double(g[3]) * g[3]) / 1.4142135623730951;
}

constexpr LowStringModeTable buildLowModes() {
    LowStringModeTable table{};
    for (int k = 0; k < kLowStringModeKeys; ++k) {
        for (int set = 0; set < 2; ++set) {
            for (int m = 0; m < kLowStringModesPerSet; ++m) {
                const LowStringMode& base = kKey21Soft[m];
                LowStringMode& mode = table[k][set][m];
                if (k == 0 && set == 0) {
                    mode = base;
                    continue;
                }
                const uint32_t key = uint32_t(kLowStringModeFirstKey + k);
                const double spread = k == 0 ? 0.0 : 0.012 * tm::scatter(key, uint32_t(m), 0, 31);
                mode.frequency = static_cast<float>(within(base.frequency * (1.0 + spread), kMinFrequency, kMaxFrequency));
                const double decay = base.decay * (1.0 + 0.2 * tm::scatter(key, uint32_t(m), uint32_t(set), 32)) * (set == 1 ? 1.1 : 1.0);
                mode.decay = static_cast<float>(within(decay, kMinDecay, kMaxDecay));
                const double level = magnitude(base.gains) * (1.0 - 0.03 * k) * (set == 1 ? 5.0 : 1.0);
                for (int c = 0; c < 4; ++c) {
                    const double angle = tm::kPi * tm::scatter(key, uint32_t(m), uint32_t(4 * set + c), 33);
                    mode.gains[c] = static_cast<float>(level * tm::cos(angle));
                }
            }
        }
    }
    return table;
}

} // namespace

constexpr LowStringModeTable kLowStringModes = buildLowModes();

namespace {

constexpr bool lowStringModesInMeasuredRanges() {
    float fLo = 1e9f, fHi = 0.0f, dLo = 1e9f, dHi = 0.0f;
    for (const auto& key : kLowStringModes)
        for (const auto& set : key)
            for (const LowStringMode& mode : set) {
                fLo = mode.frequency < fLo ? mode.frequency : fLo;
                fHi = mode.frequency > fHi ? mode.frequency : fHi;
                dLo = mode.decay < dLo ? mode.decay : dLo;
                dHi = mode.decay > dHi ? mode.decay : dHi;
                for (float g : mode.gains)
                    if (g <= -0.025f || g >= 0.025f) return false;
            }
    return fLo == kMinFrequency && fHi == kMaxFrequency && dLo == kMinDecay && dHi == kMaxDecay;
}
static_assert(lowStringModesInMeasuredRanges(), "low-key modes span 2007.97 to 4220.508 Hz and 1 to 12.29 per second");

} // namespace
} // namespace kiro
