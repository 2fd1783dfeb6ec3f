// Generators of the treble level tables and the harmonic boosts.
//
// The treble factors swing gently around 1 over the harmonics, by more on the soft rows
// and the upper keys, and stay inside the bounds of the measured data (coarse 0.16 to 6,
// fine 0.4 to 2.5). The harmonic boosts move smoothly between the measured keys 21, 60,
// 88 and 108. Measured rows are returned as measured.
#include "voice/late_level_tables.h"
#include "voice/load_time_grid.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace kiro {
namespace {

constexpr double kCoarseKey80Soft[8] = {0.55166, 0.449775, 0.322866, 1.02097, 1.28251, 1.90123, 0.16, 0.934614};
constexpr double kFineKey80Soft[4] = {1.16798, 0.649957, 0.490155, 1.56927};
constexpr double kFineKey108Loud[5] = {1.02084, 0.845663, 0.4, 0.4, 1.01897};

struct BoostRow {
    int key;
    double db[4];
};
constexpr BoostRow kBoostRows[] = {
    {21, {0, 4.4321, -0.4918, 1.8495}},
    {60, {-2.6808, 0.733, -2.5404, 0.7646}},
    {88, {0.2742, 5, 0.1937, 5}},
    {108, {5, 0, 5, 0}},
};

double swingSine(int keyIndex, int harmonicIndex) { return std::sin(1.7 * harmonicIndex + 0.4 * keyIndex); }

// swingSine of the table's 29 keys (80 to 108) and 16 harmonics.
const LoadTimeGrid<29, 16, swingSine> kSwingSines;

double swing(int keyIndex, int row, int harmonicIndex, int rows, double depth) {
    const double soft = 1.0 - static_cast<double>(row) / rows;
    const double sine = kSwingSines(keyIndex, harmonicIndex);
    return depth * (0.3 + 0.7 * soft) * (0.5 + keyIndex / 56.0) * sine;
}

} // namespace

const double kKey52DecayDb[6][3] = {{2.673, -1.184, 2.22},   {3.114, -0.56, 1.947},  {2.42, 6.683, 11.607},
                                    {2.224, 7.935, 11.872},  {1.421, 8.949, 11.047}, {0.828, 9.354, 10.123}};

double trebleLevelCoarse(int keyIndex, int row, int harmonicIndex) {
    if (keyIndex == 0 && row == 0 && harmonicIndex < 8) return kCoarseKey80Soft[harmonicIndex];
    return std::clamp(1.0 + swing(keyIndex, row, harmonicIndex, 5, 0.35), 0.16, 6.0);
}

double trebleLevelFine(int keyIndex, int row, int harmonicIndex) {
    if (keyIndex == 0 && row == 0 && harmonicIndex < 4) return kFineKey80Soft[harmonicIndex];
    if (keyIndex == 28 && row == 11) return harmonicIndex < 5 ? kFineKey108Loud[harmonicIndex] : 1.0;
    return std::clamp(1.0 + swing(keyIndex, row, harmonicIndex, 12, 0.2), 0.4, 2.5);
}

double harmonicBoostDb(int keyIndex, int column) {
    const int key = keyIndex + 21;
    for (std::size_t i = 0; i + 1 < std::size(kBoostRows); ++i) {
        const BoostRow& lo = kBoostRows[i];
        const BoostRow& hi = kBoostRows[i + 1];
        if (key >= lo.key && key <= hi.key) {
            const double t = static_cast<double>(key - lo.key) / (hi.key - lo.key);
            return lo.db[column] + (hi.db[column] - lo.db[column]) * t;
        }
    }
    return 0.0;
}

} // namespace kiro
