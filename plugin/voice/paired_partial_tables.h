// Decibel tables of the paired-partial gain curves, read an entry or a row at a time.
#pragma once

namespace kiro {

// kKey68PairDb[block][row at v = 32, 48, ..., 127][value].
double key68PairDb(int block, int row, int value);
// kLoudPairDb[set][L16 row][value]: sets 0 to 2 key 52, 3 to 10 key 54.
double loudPairDb(int set, int row, int value);
// kKey56PairDb[h - 1][value][row at v = 8, 32, 48], given in full.
extern const double kKey56PairDb[3][4][3];
// kMidPairDb[block][L16 row][value].
double midPairDb(int block, int row, int value);
// kBassPairDbFixed / kBassPairDb [block][L16 row][value][h - 1]: the four values of a row
// at once.
inline constexpr int kBassPairValues = 4;
void bassPairDbRow(bool fixedBlock, int block, int row, int harmonicIndex, double (&values)[kBassPairValues]);
// kKey82PairDb[L16 row][point][value].
double key82PairDb(int row, int point, int value);

} // namespace kiro
