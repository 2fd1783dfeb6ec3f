#include "engine/damper_noise_tables.h"

#include "engine/damper_noise_lanes.h"

#include "engine/dsp_math.h"

#include <cmath>

namespace kiro {
namespace {

// A curve given by break points over the key, linear between them and flat outside.
template <int N>
struct KeyCurve {
    double keys[N];
    double values[N];

    double at(int key) const {
        int i = 0;
        while (i < N - 2 && key > keys[i + 1]) ++i;
        const double f = clamp01((key - keys[i]) / (keys[i + 1] - keys[i]));
        return lerp(values[i], values[i + 1], f);
    }
};

constexpr KeyCurve<7> kSustainCurve{{21, 47, 52, 71, 76, 88, 108}, {-1.6, -1.6, 10.8, 10.8, 9.3, 9.3, 7.6}};
constexpr KeyCurve<8> kPedalUpCurve{{21, 47, 52, 71, 76, 88, 93, 108}, {21, 21, 31, 31, 33, 33, 31, 31}};

// ---------------------------------------------------------------------------------------
// Level table generator.
//
// The tables are modelled on one measured note: middle C (key 60) struck at the velocity
// of layer 4 (64). Its full decay curves are known for the 62.5 Hz, 1 kHz and 16 kHz bands
// and its correction of the second noise component for all 25 bands. Every other entry is
// derived from that note by a few smooth rules:
//
//   level(key, layer, band, t) = reference(band, 0)
//                                + (reference(band, t) - reference(band, 0)) x decayScale(key)
//                                + layerDb(layer, band) + keyDb(key, band) - damperDb(key, band, t)
//
//   reference    the reference note's curves, linear over the band index between the
//                three measured bands;
//   layerDb      harder strikes are louder (9 dB per doubling of the velocity) and brighter
//                (up to 6 dB more per doubling in the top band);
//   keyDb        treble keys are quieter (0.15 dB per key above 60), bass keys louder in the
//                low bands (up to 0.1 dB per key below 60, fading out towards the top band);
//   decayScale   treble noise dies away faster (twice as fast at key 108), bass noise up to
//                30 % slower (key 21);
//   damperDb     the damper felt lifting off the strings makes about half the power of the
//                early noise from 500 Hz up; keys above the last damped key have no damper
//                and lose that share (3 dB, fading out between 0.16 s and 0.6 s).
//
// The second component's correction keeps the reference row and widens slightly towards
// both ends of the keyboard (up to 2 dB) and for harder strikes (0.75 dB per layer).
// Values are rounded to whole dB and clamped to the table ranges; the reference note's
// given values come out unchanged because every rule is zero there. No entry is missing.
// ---------------------------------------------------------------------------------------

constexpr int kReferenceKey = 60;
constexpr int kReferenceLayer = 4;
constexpr int kMeasuredBands[3] = {0, 12, 24};
constexpr double kMeasuredDb[3][kDamperTimePointCount] = {
    {-29, -30, -30, -38, -46, -48, -49, -59, -68, -77, -81, -81},
    {-50, -56, -66, -69, -72, -77, -82, -89, -98, -104, -104, -108},
    {-100, -100, -104, -111, -118, -121, -122, -122, -123, -124, -124, -124}};
constexpr double kReferenceOffsetDb[kDamperBandCount] = {-3, -3, -3, -3, -3, -3, -3, -3, -3, -11, -7, -8, -8,
                                                         -6, -4, -4, -2, -1, -3, -3, -3, -2, -1, 0,  -1};

double referenceDb(int band, int point) {
    const int segment = band < kMeasuredBands[1] ? 0 : 1;
    const double f = double(band - kMeasuredBands[segment]) /
                     double(kMeasuredBands[segment + 1] - kMeasuredBands[segment]);
    return lerp(kMeasuredDb[segment][point], kMeasuredDb[segment + 1][point], f);
}

double octavesFromReferenceVelocity(int layer) {
    return std::log2(double(kDamperVelocityLayers[layer]) / double(kDamperVelocityLayers[kReferenceLayer]));
}

double layerDb(int layer, int band) {
    const double octaves = octavesFromReferenceVelocity(layer);
    return 9.0 * octaves + 6.0 * octaves * (band / double(kDamperBandCount - 1));
}

double keyDb(int key, int band) {
    const int above = std::max(key - kReferenceKey, 0);
    const int below = std::max(kReferenceKey - key, 0);
    return -0.15 * above + 0.1 * below * (1.0 - band / double(kDamperBandCount - 1));
}

double decayScale(int key) {
    if (key >= kReferenceKey) return 1.0 + (key - kReferenceKey) / double(kDamperLastKey - kReferenceKey);
    return 1.0 - 0.3 * (kReferenceKey - key) / double(kReferenceKey - kDamperFirstKey);
}

double damperDb(int key, int band, int point) {
    if (key <= kDamperLastDampedKey) return 0.0;
    const double bandShare = clamp01((band - 6) / 6.0);
    const double timeShare = clamp01((0.6 - kDamperTimePoints[point]) / (0.6 - 0.16));
    return 3.0 * bandShare * timeShare;
}

double offsetDb(int key, int layer, int band) {
    const double width = 2.0 * std::abs(key - kReferenceKey) / double(kDamperLastKey - kReferenceKey);
    return kReferenceOffsetDb[band] + width + 0.75 * (layer - kReferenceLayer);
}

std::int8_t toTableDb(double db, int lo, int hi) {
    return static_cast<std::int8_t>(clamp<long>(std::lround(db), lo, hi));
}

void generate(DamperNoiseLevels& t) {
    for (int k = 0; k < kDamperKeyCount; ++k) {
        const int key = k + kDamperFirstKey;
        t.sustainDb[k] = damperSustainDb(key);
        t.pedalUpPower[k] = damperPowerRatio(damperPedalUpDb(key));
        const double scale = decayScale(key);
        for (int layer = 0; layer < kDamperLayerCount; ++layer) {
            for (int band = 0; band < kDamperBandCount; ++band) {
                const double start = referenceDb(band, 0);
                const double shift = layerDb(layer, band) + keyDb(key, band);
                for (int p = 0; p < kDamperTimePointCount; ++p) {
                    const double db =
                        start + (referenceDb(band, p) - start) * scale + shift - damperDb(key, band, p);
                    t.noiseDb[k][layer][band][p] = toTableDb(db, kDamperNoiseDbMin, kDamperNoiseDbMax);
                }
                t.offsetDb[k][layer][band] =
                    toTableDb(offsetDb(key, layer, band), kDamperOffsetDbMin, kDamperOffsetDbMax);
            }
        }
    }
}

} // namespace

double damperSustainDb(int key) { return kSustainCurve.at(key); }
double damperPedalUpDb(int key) { return kPedalUpCurve.at(key); }

const DamperNoiseLevels& damperNoiseLevels() {
    // Static storage (no large temporary on the caller's stack); the guarded initialiser
    // fills it exactly once.
    static DamperNoiseLevels levels{};
    static const bool built = (generate(levels), true);
    (void)built;
    return levels;
}

} // namespace kiro
