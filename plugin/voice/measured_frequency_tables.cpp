#include "voice/measured_frequency_tables.h"

#include "engine/table_math.h"

namespace kiro {
namespace {

namespace tm = tablemath;

constexpr int kFirstKey = 21;
// Highest partial frequency of the first table's measurements, and the highest of the
// harmonics 33 to 48, which were measured on keys 21 to 55 only.
constexpr double kMeasuredUpToHz = 4100.0;
constexpr double kHighMeasuredUpToHz = 8000.0;
constexpr int kHighestKeyWithHighHarmonics = 55;

// Tuning of the measured instrument against equal temperament, in cents: the bass
// stretched flat, the upper middle slightly sharp (points at keys 21, 33, 45, 57, 69, 83).
constexpr double kStretchKeys[] = {21, 33, 45, 57, 69, 83};
constexpr double kStretchCents[] = {-26.64, -9.0, -3.0, 0.0, 1.2, 5.82};

constexpr double stretchCents(int key) {
    for (int i = 0; i < 5; ++i)
        if (key <= kStretchKeys[i + 1])
            return kStretchCents[i] + (kStretchCents[i + 1] - kStretchCents[i]) * (key - kStretchKeys[i]) /
                                          (kStretchKeys[i + 1] - kStretchKeys[i]);
    return kStretchCents[5];
}

// Stiffness of the measured strings: the note's own inharmonicity, 1.3 times in the bass
// rising steeply to 14 times at key 83, where the measured partials spread widest.
constexpr double measuredInharmonicity(int key) {
    const double b = 1.8e-4 * ((key - 54) / 54.0) * ((key - 54) / 54.0) + 7.5e-5 + 4e-5 * tm::exp2((key - 72) / 12.0);
    const double x = (key - 21) / 62.0;
    return b * (1.3 + 12.7 * x * x * x * x);
}

// Harmonic n of a stiff string tuned to the measured fundamental, with a scatter of
// about +-1.4 cents; about one partial in fifteen above the fourth went unmeasured (0).
constexpr double generatedPartial(int key, int n, uint32_t salt) {
    const double f0 = tm::equalTemperedFrequency(key) * tm::exp2(stretchCents(key) / 1200.0);
    const double b = measuredInharmonicity(key);
    const auto ukey = static_cast<uint32_t>(key);
    const auto un = static_cast<uint32_t>(n);
    if (n > 4 && tm::scatter(ukey, un, 0, salt) > 0.87) return 0.0;
    return n * f0 * tm::sqrt((n * n * b + 1.0) / (1.0 + b)) * (1.0 + 0.0008 * tm::scatter(ukey, un, 1, salt));
}

// Generator: every harmonic of every key up to 4100 Hz (so from 32 harmonics at key 21
// down to 4 at key 83) from generatedPartial(); the first four harmonics of keys 21 and
// 83 are the instrument's own values, kept exactly.
constexpr MeasuredFrequencyTable makeMeasuredFrequencies() {
    MeasuredFrequencyTable t{};
    for (int k = 0; k < kMeasuredKeys; ++k) {
        const int key = kFirstKey + k;
        for (int n = 1; n <= kMeasuredHarmonics; ++n) {
            const double f = generatedPartial(key, n, 2);
            if (n * tm::equalTemperedFrequency(key) <= kMeasuredUpToHz) t.hz[k][n - 1] = static_cast<float>(f);
        }
    }
    const float key21[4] = {27.08f, 54.78f, 82.00f, 109.63f};
    const float key83[4] = {991.09f, 1989.81f, 3004.64f, 4046.85f};
    for (int n = 0; n < 4; ++n) {
        t.hz[0][n] = key21[n];
        t.hz[83 - kFirstKey][n] = key83[n];
    }
    return t;
}

// Generator: harmonics 33 to 48 of keys 21 to 55 up to 8000 Hz, as above; keys 56 to 74
// hold none.
constexpr MeasuredHighFrequencyTable makeMeasuredHighFrequencies() {
    MeasuredHighFrequencyTable t{};
    for (int key = kFirstKey; key <= kHighestKeyWithHighHarmonics; ++key)
        for (int n = 33; n < 33 + kMeasuredHighHarmonics; ++n)
            if (n * tm::equalTemperedFrequency(key) <= kHighMeasuredUpToHz)
                t.hz[key - kFirstKey][n - 33] = generatedPartial(key, n, 3);
    return t;
}

} // namespace

constinit const MeasuredFrequencyTable kMeasuredFrequencies = makeMeasuredFrequencies();
constinit const MeasuredHighFrequencyTable kMeasuredHighFrequencies = makeMeasuredHighFrequencies();

double measuredFrequency(int32_t key, int32_t harmonic) {
    const int32_t k = key - kFirstKey;
    if (k < 0 || harmonic < 1) return 0.0;
    if (k < kMeasuredKeys && harmonic <= kMeasuredHarmonics) return kMeasuredFrequencies.hz[k][harmonic - 1];
    if (k < kMeasuredHighKeys && harmonic > kMeasuredHarmonics && harmonic <= kMeasuredHarmonics + kMeasuredHighHarmonics)
        return kMeasuredHighFrequencies.hz[k][harmonic - kMeasuredHarmonics - 1];
    return 0.0;
}

} // namespace kiro
