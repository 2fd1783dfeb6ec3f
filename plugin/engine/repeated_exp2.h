// exp2 of an exponent that often repeats from one call to the next: a stage's level that
// holds through its first milliseconds takes the same exponent frame after frame, and
// the voices of a pass render one after the other. The last result is kept and returned
// while the exponent stays the same, so every value is std::exp2's, bit for bit.
#pragma once

#include <cmath>
#include <limits>

namespace kiro {

class RepeatedExp2 {
public:
    double operator()(double exponent) {
        if (exponent != exponent_) {
            value_ = std::exp2(exponent);
            exponent_ = exponent;
        }
        return value_;
    }

private:
    double exponent_ = std::numeric_limits<double>::quiet_NaN();
    double value_ = std::numeric_limits<double>::quiet_NaN();
};

// One for each dB stage on the output pair whose exponent holds through its onset (the
// renderer's, shared by the voices of the engine, which render one after the other).
struct PairStageExp2 {
    RepeatedExp2 onsetPulse;
    RepeatedExp2 onsetShape;
    RepeatedExp2 levelCurve;
    RepeatedExp2 sideBoost;
    RepeatedExp2 onsetLevel;
    RepeatedExp2 onsetLevel2;
};

} // namespace kiro
