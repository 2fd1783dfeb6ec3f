// Tables of the partial gain-curve sets: the timed set's partial map and curves, and
// the key-108 curves and levels (25 entries, one per velocity step from v = 8 to 32).
#pragma once

namespace kiro {

// Row of the timed-set curves for key 53 to 77 and harmonic 1 to 8, or -1.
int timedSetRow(int key, int harmonic);
// Row kTimedSetCurves[row][L16 velocity row] of gains near 1, all its time points at once.
inline constexpr int kTimedSetPoints = 26;
void timedSetCurvePoints(int row, int velocityRow, double (&points)[kTimedSetPoints]);

extern const float kKey108CurveA[25];
extern const float kKey108CurveB[25];
extern const double kKey108LevelDb[25];
extern const double kKey108LevelDb48k[25];
extern const double kKey108LevelDb96k[25];

} // namespace kiro
