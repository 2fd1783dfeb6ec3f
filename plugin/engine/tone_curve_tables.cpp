// Generators of the key-67 and key-56 tone tables.
//
// Both tones are small resonances that bloom shortly after the strike and die away
// within four seconds. Each table is generated at compile time from its measured first
// point per row and output: the point is carried along a common envelope (a rise with
// a 80 to 100 ms time constant on top of an exponential decay, normalised to 1 at the
// first point) and turned slowly in phase, so that the outputs drift against each
// other as the tone decays. The rows between the measured ones are interpolated, the
// loudest row extrapolated from the two below it.
#include "engine/tone_curve_tables.h"

#include "engine/table_math.h"

namespace kiro {

namespace {

namespace tm = tablemath;

// The common envelope: (1 + bloom (1 - e^(-t / rise))) e^(-t / decay).
constexpr double toneEnvelope(double t, double bloom, double rise, double decay) {
    return (1.0 + bloom * (1.0 - tm::exp(-t / rise))) * tm::exp(-t / decay);
}

// A complex gain (re, im) carried from time t0 to t: scaled by the envelope ratio and
// turned by `turn` radians per second.
constexpr void carry(double re, double im, double t0, double t, double bloom, double rise, double decay,
                     double turn, float* out) {
    if (t == t0) {
        out[0] = static_cast<float>(re);
        out[1] = static_cast<float>(im);
        return;
    }
    const double m = toneEnvelope(t, bloom, rise, decay) / toneEnvelope(t0, bloom, rise, decay);
    const double a = turn * (t - t0);
    const double c = tm::cos(a);
    const double s = tm::sin(a);
    out[0] = static_cast<float>((re * c - im * s) * m);
    out[1] = static_cast<float>((re * s + im * c) * m);
}

constexpr Key67ToneCurveTable makeKey67ToneCurves() {
    // First points of rows 96 and 112 per output; row 127 continues the step from 96 to
    // 112 at half its size.
    constexpr double kFirst[2][2][2] = {
        {{0.00035809, -0.00018694}, {-0.00025216, -0.0030184}},
        {{0.00099906, -0.00030468}, {0.0012935, -0.0072047}},
    };
    constexpr double kTurn[2] = {0.9, -0.6};  // phase drift per output, radians per second
    Key67ToneCurveTable table{};
    for (int row = 0; row < kKey67ToneRows; ++row) {
        for (int o = 0; o < 2; ++o) {
            double re = row < 2 ? kFirst[row][o][0] : kFirst[1][o][0] + 0.5 * (kFirst[1][o][0] - kFirst[0][o][0]);
            double im = row < 2 ? kFirst[row][o][1] : kFirst[1][o][1] + 0.5 * (kFirst[1][o][1] - kFirst[0][o][1]);
            for (int j = 0; j < kKey67TonePoints; ++j) {
                carry(re, im, 0.01, 0.01 + 0.02 * j, 2.5, 0.08, 1.0 - 0.1 * row, kTurn[o], table.gains[row][j][o]);
            }
        }
    }
    return table;
}

constexpr Key56ToneGainTable makeKey56ToneGains(const double* times) {
    // First points of rows 0 and 3; rows 1 and 2 lie evenly between them.
    constexpr double kFirst[2][4] = {
        {-0.003906, 0.006154, 0.006772, 0.007596},
        {-0.01307, 0.01875, 0.02321, 0.02369},
    };
    constexpr double kTurn[2] = {0.5, -0.35};  // phase drift per output pair
    Key56ToneGainTable table{};
    for (int row = 0; row < kKey56ToneRows; ++row) {
        const double w = row / 3.0;
        double first[4];
        for (int h = 0; h < 4; ++h) {
            first[h] = row == 0 ? kFirst[0][h] : (row == 3 ? kFirst[1][h] : kFirst[0][h] + (kFirst[1][h] - kFirst[0][h]) * w);
        }
        for (int j = 0; j < kKey56TonePoints; ++j) {
            for (int o = 0; o < 2; ++o) {
                carry(first[2 * o], first[2 * o + 1], times[0], times[j], 2.5, 0.1, 0.9, kTurn[o],
                      &table.gains[row][j][2 * o]);
            }
        }
    }
    return table;
}

} // namespace

constinit const Key67ToneCurveTable kKey67ToneCurves = makeKey67ToneCurves();
constinit const Key56ToneGainTable kKey56ToneGains = makeKey56ToneGains(kKey56ToneTimes);

} // namespace kiro
