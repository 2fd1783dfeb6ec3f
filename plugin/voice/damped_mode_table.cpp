// The damped-mode table: measured frequencies and decay rates of every mode, and
// output gains drawn by a generator around the one fully measured record.
#include "voice/damped_mode_table.h"

#include <cstdint>

#include "engine/table_math.h"

namespace kiro {
namespace {

struct ModeTuning {
    double frequency;
    double decayRate;
};

// Frequency (Hz) and decay rate (1/s) of each mode, in table order; key 60 has four.
constexpr ModeTuning kModeTunings[kDampedModeKeys][kDampedModesPerKey] = {
    {{361.329, 4.17677}, {410.329, 4.9123}, {386.780, 5.5119}, {622.837, 4.3771}, {0, 0}},  // 60
    {{448.772, 4.1030}, {410.234, 4.9827}, {387.733, 4.8809}, {3708.061, 5.7263}, {656.889, 5.3725}},  // 61
    {{180.481, 5.6756}, {435.091, 5.4447}, {466.605, 4.3405}, {411.899, 5.6448}, {396.112, 6.2629}},  // 62
    {{193.140, 6.7853}, {513.795, 4.4786}, {491.501, 3.9566}, {185.458, 6.0442}, {465.579, 4.7037}},  // 63
    {{212.162, 6.2892}, {178.193, 5.4415}, {513.900, 4.3342}, {536.275, 4.4632}, {491.529, 4.0685}},  // 64
    {{185.897, 6.2216}, {537.442, 4.4206}, {512.865, 2.8937}, {490.450, 4.8560}, {576.682, 2.3878}},  // 65
    {{194.662, 4.4710}, {221.782, 5.8439}, {512.382, 4.7780}, {538.040, 5.5487}, {576.421, 1.7274}},  // 66
    {{195.733, 5.5740}, {242.423, 6.1885}, {537.447, 5.8229}, {219.854, 5.8831}, {576.482, 2.0902}},  // 67
    {{222.056, 5.5960}, {256.306, 5.8411}, {574.995, 1.5617}, {648.087, 4.7633}, {599.426, 4.0750}},  // 68
    {{279.055, 4.7034}, {241.715, 7.3385}, {222.068, 6.4744}, {594.109, 3.3556}, {697.855, 4.9446}},  // 69
    {{241.925, 6.4383}, {276.893, 4.8299}, {299.016, 5.4687}, {697.358, 3.9444}, {648.365, 4.4626}},  // 70
    {{276.869, 4.4107}, {315.063, 5.9287}, {301.783, 5.6768}, {255.974, 5.3582}, {696.731, 3.7522}},  // 71
    {{276.789, 4.5421}, {301.715, 5.2448}, {311.704, 6.1182}, {337.875, 4.2500}, {725.279, 3.2529}},  // 72
    {{278.503, 4.7663}, {299.749, 5.1570}, {340.357, 4.9913}, {318.488, 5.2738}, {756.285, 6.2155}},  // 73
    {{356.564, 5.4006}, {298.822, 4.6490}, {326.390, 4.3538}, {381.003, 5.7390}, {940.060, 4.7307}},  // 74
    {{340.373, 4.7832}, {371.072, 5.0146}, {985.650, 5.2596}, {399.486, 5.6948}, {954.470, 4.7116}},  // 75
    {{424.739, 5.9241}, {356.808, 5.8556}, {988.981, 5.3642}, {337.936, 3.3447}, {971.790, 5.6986}},  // 76
    {{970.083, 5.7086}, {989.069, 5.5740}, {449.498, 6.1413}, {424.702, 5.9659}, {362.283, 5.3618}},  // 77
    {{429.460, 5.3391}, {466.576, 5.7261}, {998.283, 4.8096}, {371.356, 4.7354}, {394.656, 5.5419}},  // 78
    {{429.240, 6.2190}, {497.493, 5.0922}, {466.099, 5.3296}, {449.586, 5.5330}, {403.152, 4.1799}},  // 79
    {{536.032, 4.1728}, {419.107, 5.8263}, {466.766, 5.8662}, {490.890, 4.6401}, {509.191, 4.6950}},  // 80
    {{536.218, 4.5720}, {564.801, 3.7357}, {482.429, 5.0814}, {449.756, 4.9421}, {509.092, 5.1505}},  // 81
    {{534.658, 4.4421}, {563.163, 4.6130}, {584.584, 4.5754}, {466.331, 4.2086}, {604.049, 4.4120}},  // 82
    {{536.138, 4.6780}, {564.498, 4.4178}, {584.573, 4.7757}, {494.985, 6.0172}, {599.953, 4.1854}},  // 83
    {{534.833, 4.7545}, {564.581, 4.4874}, {584.256, 4.3277}, {602.186, 4.0604}, {620.617, 4.2002}},  // 84
};

// The one measured gain record: key 60, mode 0, layers 0 to 3, output 0 then output 1
// as (magnitude, phase).
constexpr double kKey60Mode0Gains[kDampedModeLayers][2][2] = {
    {{1.57731e-08, 2.18869}, {4.72287e-09, -2.31228}},
    {{4.60536e-06, -2.88061}, {7.91804e-06, 2.6875}},
    {{4.96504e-05, 2.4905}, {6.28331e-05, 2.00236}},
    {{1.24987e-04, 1.64119}, {1.78113e-04, 1.00514}},
};

// Key 76 does not reach the left bus in its softest layer.
constexpr int kSilentLeftKey = 76;

// Wraps an angle into [-pi, pi].
constexpr double wrapAngle(double a) { return tablemath::reduceAngle(a); }

// Generator of the gains. Every mode has a strength s in [-1, 1] that holds across its
// layers, so a strong mode is strong at every velocity; the magnitude of layer L is
// 10^(c_L + w_L s) with a small scatter per layer and output. The centres and widths
// give the measured spread: about 5.6e-11 to 2.5e-7 in layer 0 up to about 3e-5 to 3.5e-3 in
// layer 3, and every mode grows from layer to layer. The phase of a mode starts at a
// scattered angle, turns by a scattered step from layer to layer, and output 1 sits at
// a scattered offset from output 0; all phases are wrapped into [-pi, pi].
constexpr double kLayerCentre[kDampedModeLayers] = {-8.4, -5.6, -4.5, -3.5};
constexpr double kLayerWidth[kDampedModeLayers] = {1.7, 1.0, 0.9, 0.9};

constexpr DampedModeTable generateDampedModeTable() {
    DampedModeTable table{};
    for (int key = 0; key < kDampedModeKeys; ++key) {
        for (int mode = 0; mode < kDampedModesPerKey; ++mode) {
            const ModeTuning tuning = kModeTunings[key][mode];
            if (!(tuning.frequency > 0.0)) {
                continue;
            }
            auto& record = table[key][mode];
            record[0] = tuning.frequency;
            record[1] = tuning.decayRate;
            const uint32_t k = uint32_t(key);
            const uint32_t m = uint32_t(mode);
            const double strength = tablemath::scatter(k, m, 0, 0x6d6f);
            const double startPhase = tablemath::kPi * tablemath::scatter(k, m, 1, 0x6d6f);
            const double phaseStep = 1.2 * tablemath::scatter(k, m, 2, 0x6d6f);
            const double outputOffset = 0.8 * tablemath::scatter(k, m, 3, 0x6d6f);
            for (int layer = 0; layer < kDampedModeLayers; ++layer) {
                for (int output = 0; output < 2; ++output) {
                    const double jitter = 0.15 * tablemath::scatter(k, m, uint32_t(10 + 2 * layer + output), 0x6d6f);
                    const double exponent = kLayerCentre[layer] + kLayerWidth[layer] * strength + jitter;
                    record[magnitudeIndex(layer, output)] = tablemath::exp(exponent * 2.302585092994046);
                    record[phaseIndex(layer, output)] = wrapAngle(startPhase + phaseStep * layer + outputOffset * output);
                }
            }
        }
    }
    for (int layer = 0; layer < kDampedModeLayers; ++layer) {
        for (int output = 0; output < 2; ++output) {
            table[0][0][magnitudeIndex(layer, output)] = kKey60Mode0Gains[layer][output][0];
            table[0][0][phaseIndex(layer, output)] = kKey60Mode0Gains[layer][output][1];
        }
    }
    for (auto& record : table[kSilentLeftKey - kDampedModeFirstKey]) {
        record[magnitudeIndex(0, 0)] = 0.0;
        record[phaseIndex(0, 0)] = 0.0;
    }
    return table;
}

} // namespace

constexpr DampedModeTable kDampedModeTable = generateDampedModeTable();

} // namespace kiro
