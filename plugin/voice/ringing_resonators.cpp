// The ringing resonators of keys 99 and 101: short high resonances that swell in after
// the strike (the renderer scales each by 1 - envelope) and ring for 0.15 to 0.8 s.
// Each is a complex one-pole with its own radius; its output reaches the channels
// through two complex gains (5020 Hz) or four mix entries (n, n r cos phi, n r sin phi)
// whose two parts always carry a total power of 2.
#include "voice/ringing_resonators.h"

#include <algorithm>
#include <cmath>

#include "engine/dsp_math.h"

namespace kiro {
namespace {

// Rotation (rho cos w, rho sin w) at frequency f with decay time tau (s).
void setRotation(double (&rotation)[2], double frequency, double tau, double fs) {
    const PoleCoefficients pole = resonatorPole(frequency, tau, fs);
    rotation[0] = pole.c;
    rotation[1] = pole.s;
}

// Mix entries from a level (dB) and a phase per entry, interpolated between columns
// k and k + 1 at u.
template <int Columns>
void setMix(double (&mix)[4][3], const double (&levels)[4][Columns], const double (&phases)[4][Columns], int k, double u) {
    for (int e = 0; e < 4; ++e) {
        const double db = levels[e][k] + (levels[e][k + 1] - levels[e][k]) * u;
        const double phase = phases[e][k] + (phases[e][k + 1] - phases[e][k]) * u;
        const double r = amplitudeFromDb(db);
        const double n = std::sqrt(2.0 / (r * r + 1.0));
        mix[e][0] = n;
        mix[e][1] = n * r * std::cos(phase);
        mix[e][2] = n * r * std::sin(phase);
    }
}

// a (b / a)^u.
double geometric(double a, double b, double u) { return a * std::pow(b / a, u); }

// Key 99 above v 56 (fs above 12 kHz): 5020 Hz, 0.15 s.
void setRing5020(Voice& voice, double v, double fs) {
    constexpr double kAmplitudes[4][2] = {
        {0.00020534, 0.00025648}, {0.00100223, 0.00109106}, {0.00271729, 0.00301163}, {0.00761379, 0.00835118}};
    constexpr double kPhases[4][2] = {{0.81675, 1.93346}, {1.84667, 3.25538}, {3.09537, 4.73295}, {4.49111, 5.93829}};
    const double x = std::clamp((v - 64.0) / 16.0, 0.0, 3.0);
    const int i = std::min(2, truncToInt(x));
    const double u = x - i;
    for (int k = 0; k < 2; ++k) {
        const double a = geometric(kAmplitudes[i][k], kAmplitudes[i + 1][k], u);
        const double amplitude = a * rampAbove(v, 56.0, 8.0) * 0.60653;
        const double phase = kPhases[i][k] + (kPhases[i + 1][k] - kPhases[i][k]) * u;
        voice.ring5020Gains[k][0] = amplitude * std::cos(phase);
        voice.ring5020Gains[k][1] = -amplitude * std::sin(phase);
    }
    setRotation(voice.ring5020Rot, 5020.0, 0.04, fs);
    voice.ring5020EnvelopeCoef = std::exp(-1.0 / (0.001 * fs));
    voice.ring5020Frames = truncToInt(fs * 0.15);
}

// Key 99 above v 72 (fs above 23 kHz): 10230 Hz, 0.75 s.
void setRing10230(Voice& voice, double v, double fs) {
    constexpr double kPoints[4] = {80, 96, 112, 127};
    constexpr double kLevels[4][4] = {{1.79986, -12.04886, -10.5779, -9.99573},
                                      {3.84851, -9.34823, -11.33424, -12.15154},
                                      {0.81051, -10.92209, -15.04078, -11.37213},
                                      {-3.10843, 4.1417, 0.01755, -11.75424}};
    constexpr double kPhases[4][4] = {{2.02048, 1.64614, 2.45588, 2.45256},
                                      {1.04108, 2.17133, 2.02369, 2.01842},
                                      {0.90913, 1.87414, 1.60607, 1.56204},
                                      {0.64303, 1.76914, 2.48935, 2.21938}};
    constexpr double kStart[4] = {8.56961e-06, 1.76121e-05, 9.74601e-05, 0.000287145};
    const int k = v < 96.0 ? 0 : v < 112.0 ? 1 : 2;
    const double u = clamp01((v - kPoints[k]) / (kPoints[k + 1] - kPoints[k]));
    setMix(voice.ring10230Mix, kLevels, kPhases, k, u);
    voice.ring10230State[0] = geometric(kStart[k], kStart[k + 1], u) * rampAbove(v, 72.0, 8.0);
    voice.ring10230State[1] = 0.0;
    setRotation(voice.ring10230Rot, 10230.0, 0.06, fs);
    voice.ring10230EnvelopeCoef = std::exp(-1.0 / (0.035 * fs));
    voice.ring10230Frames = truncToInt(fs * 0.75);
}

// Key 101 above v 1 (fs above 12 kHz): 5649 Hz, 0.8 s; rings longer and swells in more
// slowly when struck harder.
void setRing5649(Voice& voice, double v, double fs) {
    constexpr double kPoints[9] = {8, 24, 40, 56, 72, 88, 104, 120, 127};
    constexpr double kLevels[4][9] = {
        {0.99113, 0.61355, -0.05539, -2.67357, -6.31361, -12.42959, -9.05862, -2.36624, -2.35842},
        {1.62058, 2.25499, 3.63946, 5.83763, 4.63303, 6.93104, 7.21463, 8.59549, 8.44748},
        {1.69674, -0.40246, 0.32663, 2.67776, 4.17876, 2.67198, 0.859, -1.16574, -1.18613},
        {5.51766, -1.70667, -1.98215, -2.2922, -0.4324, 1.48435, -0.54686, 2.12749, 2.25261}};
    constexpr double kPhases[4][9] = {
        {2.39846, 2.43927, 2.53615, 2.66049, 2.27743, 1.66451, 0.82325, 0.77367, 0.76007},
        {2.66267, 2.76969, 2.86328, 2.94338, 2.69813, 2.73155, 2.46995, 2.25661, 2.25843},
        {2.32098, 2.44886, 2.44276, 2.45901, 2.42419, 2.37952, 2.36894, 2.49337, 2.49927},
        {1.66438, 1.75785, 1.42597, 1.75217, 1.94366, 2.18538, 2.51927, 2.06915, 2.06551}};
    constexpr double kStart[9] = {1.22853e-05, 2.30743e-05, 4.74218e-05, 0.000106643, 0.000287145,
                                  0.000590133, 0.00158898,  0.00272743,  0.00427843};
    int j = 0;
    while (j < 7 && v > kPoints[j + 1]) ++j;
    const double u = clamp01((v - kPoints[j]) / (kPoints[j + 1] - kPoints[j]));
    setMix(voice.ring5649Mix, kLevels, kPhases, j, u);
    const double hard = rampAbove(v, 64.0, 40.0);
    const double levelDb = -8.0 * rampAbove(v, 40.0, -32.0) - 2.0 - 3.0 * hard;
    voice.ring5649State[0] = geometric(kStart[j], kStart[j + 1], u) * clamp01((v - 1.0) / 7.0) * amplitudeFromDb(levelDb);
    voice.ring5649State[1] = 0.0;
    setRotation(voice.ring5649Rot, 5649.0, 0.085 + 0.065 * hard, fs);
    voice.ring5649EnvelopeCoef = std::exp(-1.0 / ((0.012 + 0.023 * hard) * fs));
    voice.ring5649Frames = truncToInt(fs * 0.8);
}

} // namespace

void setUpRingingResonators(Voice& voice, int32_t key, double v, double sampleRate) {
    const double fs = sampleRate;
    if (key == 99) {
        if (v > 56.0 && fs > 12000.0) setRing5020(voice, v, fs);
        if (v > 72.0 && fs > 23000.0) setRing10230(voice, v, fs);
    } else if (key == 101 && fs > 12000.0 && v > 1.0) {
        setRing5649(voice, v, fs);
    }
}

} // namespace kiro
