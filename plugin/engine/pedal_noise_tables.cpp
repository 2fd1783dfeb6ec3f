// The pedal-noise envelope table.
//
// Each row is known at a set of measured points (below). The points between them are
// filled by a small deterministic generator so that the rows keep the character of the
// measured sound:
//   - between two non-zero points a and b the level falls (or rises) exponentially,
//     v = v_a (v_b / v_a)^f with f = (i - a) / (b - a), and is roughened by up to
//     +-kRoughnessDb dB: the offset is a value of the row's own noise generator times
//     sin(pi f), so it vanishes at the measured points and every one of them is kept;
//   - where either point is 0 the gap is filled linearly, which keeps the pedal-up
//     rows at exactly 0 from point 24 on.
// The table is built once during static initialisation, before any audio runs.
#include "engine/pedal_noise_tables.h"

#include <cmath>
#include <cstddef>
#include <iterator>

#include "engine/dsp_math.h"

namespace kiro {
namespace {

struct EnvelopePoint {
    int index;
    float value;
};

// Measured points of each row, in ascending order; every row starts at point 0 and
// ends at point 151, both 0.
constexpr EnvelopePoint kPedalDownA[] = {
    {0, 0.0f},         {1, 0.000338f},   {2, 0.00108f},     {3, 0.001203f},  {4, 0.001489f},
    {5, 0.000999f},    {6, 0.001049f},   {7, 0.000593f},    {10, 0.000502f}, {20, 0.000284f},
    {23, 0.000427f},   {50, 0.000129f},  {100, 3.23e-05f},  {150, 1.76e-05f}, {151, 0.0f},
};
constexpr EnvelopePoint kPedalDownB[] = {
    {0, 0.0f},         {1, 0.000475f},   {2, 0.000603f},    {3, 0.000939f},  {4, 0.000892f},
    {5, 0.001285f},    {6, 0.000607f},   {7, 0.000851f},    {10, 0.000308f}, {20, 0.000193f},
    {23, 0.000174f},   {50, 7.25e-05f},  {100, 2.88e-05f},  {150, 2.20e-05f}, {151, 0.0f},
};
constexpr EnvelopePoint kPedalUpA[] = {
    {0, 0.0f},         {1, 3.15e-05f},   {2, 4.60e-05f},    {3, 5.42e-05f},  {4, 0.000149f},
    {5, 0.00016f},     {6, 0.000141f},   {7, 4.84e-05f},    {10, 4.72e-05f}, {20, 5.98e-06f},
    {23, 1.38e-07f},   {24, 0.0f},       {151, 0.0f},
};
constexpr EnvelopePoint kPedalUpB[] = {
    {0, 0.0f},         {1, 3.60e-05f},   {2, 6.85e-05f},    {3, 8.02e-05f},  {4, 5.27e-05f},
    {5, 4.75e-05f},    {6, 4.37e-05f},   {7, 3.65e-05f},    {10, 2.43e-05f}, {20, 4.85e-06f},
    {23, 4.36e-07f},   {24, 0.0f},       {151, 0.0f},
};

struct RowPoints {
    const EnvelopePoint* points;
    std::size_t count;
};

constexpr RowPoints kRows[kPedalNoiseTypes] = {
    {kPedalDownA, std::size(kPedalDownA)},
    {kPedalDownB, std::size(kPedalDownB)},
    {kPedalUpA, std::size(kPedalUpA)},
    {kPedalUpB, std::size(kPedalUpB)},
};

// Largest deviation (dB) of a generated point from the exponential line through its
// measured neighbours.
constexpr double kRoughnessDb = 3.0;

// Seed of the roughness generator of row t: distinct per row, fixed for repeatability.
constexpr uint32_t roughnessSeed(int type) { return 0x2545F491u * static_cast<uint32_t>(type + 1); }

PedalNoiseEnvelopeTable makePedalNoiseEnvelope() {
    PedalNoiseEnvelopeTable table{};
    for (int type = 0; type < kPedalNoiseTypes; ++type) {
        const RowPoints row = kRows[type];
        auto& out = table[static_cast<std::size_t>(type)];
        uint32_t seed = roughnessSeed(type);
        for (std::size_t k = 0; k < row.count; ++k) {
            out[static_cast<std::size_t>(row.points[k].index)] = row.points[k].value;
        }
        for (std::size_t k = 0; k + 1 < row.count; ++k) {
            const EnvelopePoint a = row.points[k];
            const EnvelopePoint b = row.points[k + 1];
            const double span = static_cast<double>(b.index - a.index);
            for (int i = a.index + 1; i < b.index; ++i) {
                const double f = static_cast<double>(i - a.index) / span;
                double v;
                if (a.value > 0.0f && b.value > 0.0f) {
                    seed = nextNoiseSeed(seed);
                    const double roughDb = kRoughnessDb * noiseFromSeed(seed) * std::sin(kPi * f);
                    v = a.value * std::pow(static_cast<double>(b.value) / a.value, f) * amplitudeFromDb(roughDb);
                } else {
                    v = lerp(static_cast<double>(a.value), static_cast<double>(b.value), f);
                }
                out[static_cast<std::size_t>(i)] = static_cast<float>(v);
            }
        }
    }
    return table;
}

} // namespace

const PedalNoiseEnvelopeTable kPedalNoiseEnvelope = makePedalNoiseEnvelope();

} // namespace kiro
