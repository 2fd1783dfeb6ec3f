// The two stored curve tables of the channel stages: the complex gains of the key-67
// tone and the gains of the key-56 tone, with the key-56 tone's time points.
#pragma once

namespace kiro {

// Key-67 tone: three velocity rows (96, 112, 127) of 200 points 20 ms apart from 0.01 s,
// each a complex gain (re, im) for the two outputs.
inline constexpr int kKey67ToneRows = 3;
inline constexpr int kKey67TonePoints = 200;
struct Key67ToneCurveTable {
    float gains[kKey67ToneRows][kKey67TonePoints][2][2];
};
extern const Key67ToneCurveTable kKey67ToneCurves;

// Key-56 tone: 31 time points (0.18 s to 2.18 s in steps of 0.08 s, then 2.45, 2.8, 3.2,
// 3.65 and 3.9 s, the single-precision values widened to double) and four rows of four
// gains per point (two for each output, on the oscillator's real and imaginary part).
inline constexpr int kKey56TonePoints = 31;
inline constexpr int kKey56ToneRows = 4;
inline constexpr double kKey56ToneTimes[kKey56TonePoints] = {
    double(0.18f), double(0.26f), double(0.34f), double(0.42f), double(0.5f),  double(0.58f), double(0.66f),
    double(0.74f), double(0.82f), double(0.9f),  double(0.98f), double(1.06f), double(1.14f), double(1.22f),
    double(1.3f),  double(1.38f), double(1.46f), double(1.54f), double(1.62f), double(1.7f),  double(1.78f),
    double(1.86f), double(1.94f), double(2.02f), double(2.1f),  double(2.18f), double(2.45f), double(2.8f),
    double(3.2f),  double(3.65f), double(3.9f),
};
struct Key56ToneGainTable {
    float gains[kKey56ToneRows][kKey56TonePoints][4];
};
extern const Key56ToneGainTable kKey56ToneGains;

} // namespace kiro
