// Gain-curve tables of the mark families, read one entry at a time.
//
// Every table is produced by a small deterministic generator instead of a stored array:
// curve entries are gains near 1 that move further from 1 with harder rows and later
// curve points and alternate in sign over the harmonics; the key-68/69 curve is a dB
// swell that starts and ends at 0 dB; the family-10 pairs are (dB, decay offset) values
// that shrink with the harmonic number. The measured rows that anchor each table are
// kept exactly (see marked_partial_tables.cpp).
#pragma once

namespace kiro {

// Curve tables of families 2 to 9: entry [block][row][harmonic - 1][point].
double markCurveEntry(int family, int block, int row, int harmonicIndex, int point);
// kKey68CurveDb[block][row][timePoint], in decibels.
double key68CurveDbEntry(int block, int row, int timePoint);
// kMarkDecays10[block][row][harmonic - 1][0: decibels, 1: decay offset].
double markDecay10Entry(int block, int row, int harmonicIndex, int field);

} // namespace kiro
