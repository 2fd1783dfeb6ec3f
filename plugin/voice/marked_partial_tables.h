// Gain-curve tables of the mark families, read an entry or a curve row at a time.
//
// Every table is produced by a small deterministic generator instead of a stored array:
// curve entries are gains near 1 that move further from 1 with harder rows and later
// curve points and alternate in sign over the harmonics; the key-68/69 curve is a dB
// swell that starts and ends at 0 dB; the decaying family's pairs are (dB, decay offset)
// values that shrink with the harmonic number. The measured rows that anchor each table
// are kept exactly (see marked_partial_tables.cpp).
#pragma once

namespace kiro {

// The mark families, in the order note-on runs them: the key-68/69 curve, the families
// that follow four-point gain curves, and the keys whose marks start at a gain that decays.
enum class MarkFamily {
    kKey68And69Curve,
    kLoudKeys25And62,
    kSoftKeys55To61,
    kSoftKeys54To62,
    kSoftLowKeys,
    kSoftUpperKeys,
    kLoudMiddleKeys,
    kLoudKeys22To81,
    kSoftKeys36And37,
    kDecayingKeys37And53,
};

// Curve tables of the curve-following families: row [block][row][harmonic - 1], its four
// points at once.
inline constexpr int kMarkCurvePoints = 4;
void markCurvePoints(MarkFamily family, int block, int row, int harmonicIndex, double (&points)[kMarkCurvePoints]);
// kKey68CurveDb[block][row][timePoint], in decibels.
double key68CurveDbEntry(int block, int row, int timePoint);
// The decaying family's kMarkDecays[block][row][harmonic - 1][0: decibels, 1: decay offset].
double markDecayEntry(int block, int row, int harmonicIndex, int field);

} // namespace kiro
