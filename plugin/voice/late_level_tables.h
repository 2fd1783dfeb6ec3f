// Tables of the late level rules, read one entry at a time.
#pragma once

namespace kiro {

// kTrebleLevelCoarse[key - 80][row at v = 16, 32, 64, 96, 127][h - 1]: level factors.
double trebleLevelCoarse(int keyIndex, int row, int harmonicIndex);
// kTrebleLevelFine[key - 80][row at v = 8, 16, 32, 40, ..., 127][h - 1]: level factors.
double trebleLevelFine(int keyIndex, int row, int harmonicIndex);
// kHarmonicBoostDb[key - 21][h 2 moderate, h 3 moderate, h 2 high, h 3 high], dB.
double harmonicBoostDb(int keyIndex, int column);
// kKey52DecayDb[L16 row][column for h 7, 12, 13], given in full.
extern const double kKey52DecayDb[6][3];

} // namespace kiro
