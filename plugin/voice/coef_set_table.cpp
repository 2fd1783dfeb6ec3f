#include "voice/coef_set_table.h"

#include "engine/table_math.h"

namespace kiro {
namespace {

namespace tm = tablemath;

// Generator. Each curve is the slow beat of a harmonic whose two strings drift apart:
// a cosine of 0.3 to 1.2 s period with a random start phase, faded in from 0 dB at the
// first point (time constant 3 points), whose depth grows with the velocity row (1.2 to
// 3 dB at v = 96, x 1.35 at 112, x 1.7 at 127) and shrinks with the harmonic number
// (1 / (1 + 0.08 (h - 1))).
struct Curve {
    double db[kCoefSetPoints];  // at row 96; the louder rows scale it
};
constexpr double kRowDepth[kCoefSetRows] = {1.0, 1.35, 1.7};

// The curve of harmonic h (0-based) of set s.
constexpr Curve makeCurve(uint32_t s, uint32_t h) {
    const double depth = (2.1 + 0.9 * tm::scatter(s, h, 0, 76)) / (1.0 + 0.08 * h);
    const double period = 15.0 + 9.0 * tm::scatter(s, h, 1, 76);
    const double phase = tm::kPi * tm::scatter(s, h, 2, 76);
    // The cosine is stepped by rotation, point by point.
    const double stepCos = tm::cos(2.0 * tm::kPi / period);
    const double stepSin = tm::sin(2.0 * tm::kPi / period);
    double re = tm::cos(phase);
    double im = tm::sin(phase);
    const double fadeStep = tm::exp(-1.0 / 3.0);
    double fadeRest = 1.0;  // e^(-c / 3)
    Curve curve{};
    for (int c = 0; c < kCoefSetPoints; ++c) {
        curve.db[c] = depth * (1.0 - fadeRest) * re;
        const double nextRe = re * stepCos - im * stepSin;
        im = re * stepSin + im * stepCos;
        re = nextRe;
        fadeRest *= fadeStep;
    }
    return curve;
}

constexpr CoefSetTable makeCoefSetTable() {
    CoefSetTable t{};
    for (uint32_t s = 0; s < kCoefSetKeyCount; ++s)
        for (uint32_t h = 0; h < kCoefSetHarmonics; ++h) {
            const Curve curve = makeCurve(s, h);
            for (int r = 0; r < kCoefSetRows; ++r)
                for (int c = 0; c < kCoefSetPoints; ++c) t.db[s][r][c][h] = static_cast<float>(curve.db[c] * kRowDepth[r]);
        }
    for (uint32_t h = 0; h < kKey76CoefSetHarmonics; ++h) {
        const Curve curve = makeCurve(kCoefSetKeyCount, h);
        for (int r = 0; r < kCoefSetRows; ++r)
            for (int c = 0; c < kCoefSetPoints; ++c) t.key76Db[r][c][h] = static_cast<float>(curve.db[c] * kRowDepth[r]);
    }
    return t;
}

} // namespace

constinit const CoefSetTable kCoefSetTable = makeCoefSetTable();

} // namespace kiro
