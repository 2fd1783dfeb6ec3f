// The coefficient sets of the listed keys: for loud notes, harmonics 1 to 12 (key 76: 1
// to 3) of both strings are mapped to a 25-point gain curve that the renderer steps
// through in time.
#include <algorithm>
#include <iterator>

#include "engine/dsp_math.h"
#include "voice/coef_set_table.h"
#include "voice/partial_key_sets.h"

namespace kiro {

CoefSetRows coefSetRowsOf(int32_t key) {
    if (key == 76) return {&kCoefSetTable.key76Db[0][0][0], kKey76CoefSetHarmonics};
    const int32_t* found = std::find(std::begin(kCoefSetKeys), std::end(kCoefSetKeys), key);
    if (found == std::end(kCoefSetKeys)) return {nullptr, 0};
    return {&kCoefSetTable.db[found - std::begin(kCoefSetKeys)][0][0][0], kCoefSetHarmonics};
}

void setCoefSets(NoteOnContext& ctx) {
    const double v = ctx.curvedVelocity127;
    const int32_t n = ctx.harmonicNumber;
    if (!(v > kCoefSetMinVelocity127)) return;

    const auto [table, harmonics] = coefSetRowsOf(ctx.key);
    if (table == nullptr || n > harmonics) return;

    Voice& voice = ctx.voice;
    voice.coefSetCount = harmonics;
    voice.coefSets.partialMap[n - 1][ctx.firstString ? 0 : 1] = ctx.partialIndex;
    if (!ctx.firstString) return;

    const double depth = rampAbove(v, 80, 16);
    const RowPosition at = upperRowPosition(v);
    const std::size_t rowStride = static_cast<std::size_t>(kCoefSetPoints * harmonics);
    for (int c = 0; c < kCoefSetPoints; ++c) {
        const double db = rowLerp(table + c * harmonics, rowStride, at, static_cast<std::size_t>(n - 1));
        voice.coefSets.gainCurves[n - 1][c] = static_cast<float>(gainFromDb(db * depth) - 1.0);
    }
}

} // namespace kiro
