#include "voice/key67_curve_tables.h"

#include "engine/table_math.h"

namespace kiro {
namespace {

namespace tm = tablemath;

constexpr double smooth(double x) { return x >= 1.0 ? 1.0 : (3.0 - 2.0 * x) * x * x; }

// The key's curve sinks from 0 dB to its end within 21 points. Row 96 is the measured
// row; row 112 follows it with a dip up to 15 % deeper in the middle and the same end
// (-8 dB); row 127 is row 96 scaled to its shallower end (-6.537827 dB) with a 10 % dip.
// Every value lies between 0 and -8 dB.
constexpr Key67CurveTable makeKey67CurveTable() {
    constexpr double row96[kKey67CurvePoints] = {
        0,         -0.7251993, -1.075169, -1.518304, -2.088725, -2.510833, -2.729842,
        -2.892391, -3.094491,  -3.126987, -3.101945, -2.884519, -2.578561, -2.444468,
        -2.756647, -3.205638,  -3.995262, -4.863127, -5.927952, -7.069301, -8};
    constexpr double kLoudEnd = -6.537827;
    Key67CurveTable t{};
    for (int i = 0; i < kKey67CurvePoints; ++i) {
        const double dip = tm::sin(tm::kPi * i / (kKey67CurvePoints - 1));
        const double deeper = row96[i] * (1.0 + 0.15 * dip);
        t.db[0][i] = static_cast<float>(row96[i]);
        t.db[1][i] = static_cast<float>(deeper < -8.0 ? -8.0 : deeper);
        t.db[2][i] = static_cast<float>(row96[i] * (kLoudEnd / -8.0) * (1.0 + 0.1 * dip));
    }
    t.db[1][kKey67CurvePoints - 1] = -8.0f;
    t.db[2][kKey67CurvePoints - 1] = static_cast<float>(kLoudEnd);
    return t;
}

// Gain curves of the two harmonics over 31 points (0.05 s apart). The fifth harmonic
// decays faster at a loud strike, and its curve gives back the lost level over the
// first 0.7 s or so: it rises smoothly to 14, 19 and 24 dB (rows 96, 112, 127) within
// 18, 16 and 14 points and then holds (row 127 holds 24 dB from point 14), with
// +-0.2 dB scatter on the way up; row 96 first sinks through its measured -0.31 and
// -0.55 dB. The sixth harmonic decays slower and its curve sinks along
// 1 - exp(-i / 20), normalised to reach 4.0, 4.3 and 4.480815 dB below 0 at point 30;
// row 96 starts with its measured 0, -0.2145097, -0.3893346. Every curve starts at
// 0 dB, and every value lies between -4.480815 and 24 dB.
constexpr Key67PartialCurveTable makeKey67PartialCurveTable() {
    constexpr double kRise[3] = {14.0, 19.0, 24.0};
    constexpr int kRisePoints[3] = {18, 16, 14};
    constexpr double kSink[3] = {4.0, 4.3, 4.480815};
    constexpr int kLast = kKey67PartialCurvePoints - 1;
    Key67PartialCurveTable t{};
    for (int r = 0; r < 3; ++r) {
        const int n = kRisePoints[r];
        for (int i = 0; i < kKey67PartialCurvePoints; ++i) {
            double fifth = kRise[r];
            if (i < n) {
                const double start = r == 0 ? -0.5514254 : 0.0;
                const int from = r == 0 ? 2 : 0;
                fifth = start + (kRise[r] - start) * smooth(double(i - from) / (n - from));
                if (i > 0) fifth += 0.2 * tm::scatter(uint32_t(r), uint32_t(i), 0, 67);
            }
            const double sixth = -kSink[r] * (1.0 - tm::exp(-i / 20.0)) / (1.0 - tm::exp(-kLast / 20.0));
            t.db[r][i][0] = static_cast<float>(fifth);
            t.db[r][i][1] = static_cast<float>(sixth);
        }
        t.db[r][0][0] = 0.0f;
        t.db[r][0][1] = 0.0f;
    }
    t.db[0][1][0] = -0.3139397f;
    t.db[0][1][1] = -0.2145097f;
    t.db[0][2][0] = -0.5514254f;
    t.db[0][2][1] = -0.3893346f;
    t.db[2][kLast][1] = -4.480815f;
    return t;
}

} // namespace

constinit const Key67CurveTable kKey67CurveDb = makeKey67CurveTable();
constinit const Key67PartialCurveTable kKey67PartialCurveDb = makeKey67PartialCurveTable();

} // namespace kiro
