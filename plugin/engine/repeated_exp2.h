// exp2 (or exp) of an exponent that often repeats from one call to the next: a stage's
// level that holds through its first milliseconds takes the same exponent frame after
// frame, and the voices of a pass render one after the other; note-on's level corrections
// take the same one partial after partial. The last result is kept and returned while the
// exponent stays the same, so every value is the function's own, bit for bit.
#pragma once

#include <cmath>
#include <limits>

namespace kiro {

// The last result of f, returned again while the argument stays the same (-0 and +0
// count as the same: for exp and exp2 they give the same value).
template <double (*kFunction)(double)>
class RepeatedCall {
public:
    double operator()(double argument) {
        if (argument != argument_) {
            value_ = kFunction(argument);
            argument_ = argument;
        }
        return value_;
    }

private:
    double argument_ = std::numeric_limits<double>::quiet_NaN();
    double value_ = std::numeric_limits<double>::quiet_NaN();
};

inline double exp2Of(double exponent) { return std::exp2(exponent); }
inline double expOf(double exponent) { return std::exp(exponent); }
using RepeatedExp2 = RepeatedCall<exp2Of>;
using RepeatedExp = RepeatedCall<expOf>;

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
