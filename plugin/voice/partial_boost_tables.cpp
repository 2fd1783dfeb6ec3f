// The partial boost tables, built by the compiler.
//
// Each key's table is known by one measured velocity row. The other rows keep that
// row's shape over time and slots: row r is the measured row scaled by a weight that
// falls by 0.1 per row of distance from the measured one, with a fixed +-0.05 scatter
// per entry (so neighbouring rows are not exact multiples of each other). The weight
// stays between 0.5 and 1, so no generated value leaves the span of its measured row and
// a zero entry of the measured row stays zero in every row.
#include "voice/partial_boost_tables.h"

#include <cstdint>

#include "engine/table_math.h"

namespace kiro {
namespace {

namespace tm = tablemath;

template <std::size_t Rows, std::size_t Points, std::size_t Slots>
constexpr BoostTable<Rows, Points, Slots> fromMeasuredRow(const float (&measured)[Points][Slots],
                                                         std::size_t measuredRow, uint32_t salt) {
    BoostTable<Rows, Points, Slots> table{};
    for (std::size_t r = 0; r < Rows; ++r) {
        const double distance = r > measuredRow ? double(r - measuredRow) : double(measuredRow - r);
        for (std::size_t i = 0; i < Points; ++i) {
            for (std::size_t j = 0; j < Slots; ++j) {
                if (r == measuredRow) {
                    table[r][i][j] = measured[i][j];
                    continue;
                }
                double weight = 1.0 - 0.1 * distance + 0.05 * tm::scatter(uint32_t(r), uint32_t(i), uint32_t(j), salt);
                weight = weight > 1.0 ? 1.0 : weight < 0.5 ? 0.5 : weight;
                table[r][i][j] = static_cast<float>(measured[i][j] * weight);
            }
        }
    }
    return table;
}

// Measured rows, [time point][slot] in dB.
constexpr float kKey26At48[4][3] = {
    {1.4394f, 0.2157f, 1.547f}, {1.1157f, 0.9623f, -2.2281f}, {-1.9493f, 0.9483f, -1.3733f}, {-6.0f, 0.8523f, -2.8678f}};
constexpr float kKey33At127[4][3] = {
    {2.3871f, 1.6578f, -0.9622f}, {2.6159f, 1.1915f, -3.0109f}, {2.2871f, 0.0086f, -3.3001f}, {2.126f, -0.2394f, -3.5044f}};
constexpr float kKey75At48[4][2] = {{-0.0142f, 0.2766f}, {0.0248f, -0.3824f}, {0.4175f, -5.417f}, {1.9395f, -5.2591f}};
constexpr float kKey76At112[4][2] = {{-0.0018f, 0.0027f}, {0.0133f, -0.0129f}, {-0.3892f, 0.9103f}, {-0.9292f, 9.3495f}};
constexpr float kKey57At48[9][2] = {
    {0.0f, 0.0f},       {-0.754f, -2.542f}, {2.45f, -0.346f},   {4.918f, 0.081f},  {2.858f, 0.82f},
    {0.3f, 3.008f},     {-1.924f, 5.698f},  {-3.112f, 3.339f},  {-2.586f, 0.656f},
};
constexpr float kKey36At48[4][3] = {
    {1.228f, 3.291f, -2.39f}, {-0.492f, 3.469f, 0.376f}, {-1.739f, 5.33f, 1.417f}, {-2.327f, 6.0f, 2.262f}};
constexpr float kKey56At48[4][3] = {
    {0.0f, 0.0f, 0.0f}, {0.3764f, 0.1903f, -6.0f}, {2.149f, -0.0267f, -6.0f}, {1.6988f, 0.6471f, -6.0f}};
constexpr float kKey53At32[4][3] = {
    {1.7775f, 2.6093f, 2.4362f}, {1.6537f, 3.9119f, 3.9177f}, {3.7898f, 5.9214f, 6.0f}, {3.1813f, 5.4463f, 6.0f}};

} // namespace

constexpr BoostTable<6, 4, 3> kKey26BoostTable = fromMeasuredRow<6>(kKey26At48, 0, 26);
constexpr BoostTable<6, 4, 3> kKey33BoostTable = fromMeasuredRow<6>(kKey33At127, 5, 33);
constexpr BoostTable<5, 4, 2> kKey75BoostTable = fromMeasuredRow<5>(kKey75At48, 0, 75);
constexpr BoostTable<5, 4, 2> kKey76BoostTable = fromMeasuredRow<5>(kKey76At112, 4, 76);
constexpr BoostTable<5, 9, 2> kKey57PairBoostTable = fromMeasuredRow<5>(kKey57At48, 0, 57);
constexpr BoostTable<6, 4, 3> kKey36BoostTable = fromMeasuredRow<6>(kKey36At48, 0, 36);
constexpr BoostTable<6, 4, 3> kKey56BoostTable = fromMeasuredRow<6>(kKey56At48, 0, 56);
constexpr BoostTable<5, 4, 3> kKey53BoostTable = fromMeasuredRow<5>(kKey53At32, 0, 53);

} // namespace kiro
