// Velocity-row tables (dB) of key 67's fifth and sixth harmonics, rows at v = 96, 112
// and 127: the 21-point curve of the key's curve set and the 31-point gain curves of the
// two harmonics (column 0 the fifth, column 1 the sixth).
#pragma once

namespace kiro {

inline constexpr int kKey67CurvePoints = 21;
inline constexpr int kKey67PartialCurvePoints = 31;

struct Key67CurveTable {
    float db[3][kKey67CurvePoints];
};
struct Key67PartialCurveTable {
    float db[3][kKey67PartialCurvePoints][2];
};

extern const Key67CurveTable kKey67CurveDb;
extern const Key67PartialCurveTable kKey67PartialCurveDb;

} // namespace kiro
