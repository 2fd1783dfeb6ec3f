// The harmonic-mode banks: their gain tables and one frame of a ringing bank.
#include "engine/harmonic_modes.h"

#include <cmath>
#include <cstdint>

#include "engine/dsp_math.h"
#include "engine/voice_gains.h"
#include "engine/table_math.h"

namespace kiro {
namespace {

// Times (s) of the points of the gain curves; the gains hold after the last one.
constexpr double kGainPoints[kHarmonicModeTablePoints] = {0.15, 0.3, 0.5, 0.75, 1.0, 1.25, 1.5};
// The gains are recomputed every this many frames.
constexpr int32_t kGainRefreshFrames = 32;
// The output fades in over the first 0.15 s.
constexpr double kFadeInRate = 6.666666666666667;

// Generator of the gain tables. Each bank mode has a start spectrum (dB per harmonic at
// the first point): the measured values where they are known, elsewhere a scatter that
// narrows towards the upper harmonics. From point to point every harmonic relaxes
// towards 0 dB by 8 % per point and wanders by a scatter that grows with time. All
// values stay within +-12 dB. Modes from ringingModes on stay flat (0 dB).
constexpr HarmonicModeGainTable generateGains(uint32_t bank, const double (&knownStart)[4], int ringingModes) {
    HarmonicModeGainTable table{};
    for (int m = 0; m < ringingModes; ++m) {
        for (int i = 0; i < HarmonicModes::kModes; ++i) {
            const double start = m == 0 && i < 4
                                     ? knownStart[i]
                                     : 7.0 * (1.0 - i / 18.0) * tablemath::scatter(bank, uint32_t(m), uint32_t(i), 0x4d6f);
            for (int e = 0; e < kHarmonicModeTablePoints; ++e) {
                const double wander =
                    2.5 * (e / 6.0) * tablemath::scatter(bank, uint32_t(m), uint32_t(i), 100u + uint32_t(e));
                const double db = start * (1.0 - 0.08 * e) + wander;
                table[m][e][i] = static_cast<float>(db < -12.0 ? -12.0 : db > 12.0 ? 12.0 : db);
            }
        }
    }
    return table;
}

// Measured first-point gains of harmonics 1 to 4 of bank mode 0.
constexpr double kSideModeStart[4] = {0.783, 3.951, 0.041, -1.83};
constexpr double kMidModeStart[4] = {-4.412, -0.984, 0.309, 2.763};

} // namespace

constexpr HarmonicModeGainTable kSideModeGains = generateGains(1, kSideModeStart, kHarmonicModeTableModes);
constexpr HarmonicModeGainTable kMidModeGains = generateGains(2, kMidModeStart, 1);

float renderRingingHarmonicModes(HarmonicModes& modes, const HarmonicModeGainTable& gains, float input,
                                 float sustain) {
    const int32_t frame = modes.frameCount;
    const double t = frame / modes.sampleRate;
    modes.smoothedSustain += (sustain - modes.smoothedSustain) * modes.sustainCoef;

    if (frame % kGainRefreshFrames == 0) {
        // e: how many of the points 1 to 5 lie before t; f: the position after point e.
        int e = 0;
        while (e < kHarmonicModeTablePoints - 2 && kGainPoints[e + 1] < t) {
            ++e;
        }
        const double f = clamp01((t - kGainPoints[e]) / (kGainPoints[e + 1] - kGainPoints[e]));
        const auto& from = gains[modes.mode][e];
        const auto& to = gains[modes.mode][e + 1];
        for (int i = 0; i < HarmonicModes::kModes; ++i) {
            modes.gains[i] = std::exp2(lerp<double>(from[i], to[i], f) * kDbToExponent) - 1.0;
        }
    }
    modes.frameCount = frame + 1;

    const double drive = input * modes.inputGain;
    double sum = 0.0;
    for (int i = 0; i < HarmonicModes::kModes; ++i) {
        const double re = modes.poleCos[i] * modes.re[i] - modes.poleSin[i] * modes.im[i] + drive;
        const double im = modes.poleCos[i] * modes.im[i] + modes.poleSin[i] * modes.re[i];
        modes.re[i] = re;
        modes.im[i] = im;
        sum += 2.0 * re * modes.gains[i];
    }
    return static_cast<float>(clamp01(kFadeInRate * t) * modes.level * sum * modes.smoothedSustain);
}

} // namespace kiro
