// The extra modes of the low keys and of keys 104 and 108.
//
// A short list of extra damped modes adds what the partials miss: the high modes of
// the lowest strings (keys 21 to 36), a few strong modes of keys 25 to 30 and 36, a
// beating pair and two mode pairs of key 108 and two body modes of key 104. Each mode
// is a complex one-pole oscillator {re, im, r cos w, r sin w} with a complex gain into
// each of the voice's two outputs. Modes at or above 0.45 fs are left out (the blocks of
// keys 104 and 108 gate themselves instead). Records from extraModeSplit on are late
// modes, which the renderer fades in later.
#include <algorithm>
#include <cmath>
#include <iterator>

#include "engine/dsp_math.h"
#include "voice/extra_mode_tables.h"
#include "voice/lookup_routines.h"
#include "voice/note_on_stages.h"

namespace kiro {
namespace {

constexpr int kExtraModeCapacity = 18;

// The list being filled, with the note's rate and its cut frequency.
class ModeList {
public:
    ModeList(Voice& voice, double sampleRate) : voice_(voice), fs_(sampleRate), cut_(0.45 * sampleRate) {}

    bool belowCut(double frequency) const { return frequency < cut_; }
    // The index the next appended mode takes.
    int32_t next() const { return voice_.extraModeCount; }
    double sampleRate() const { return fs_; }

    // Appends {re, im, r cos w, r sin w, gains} with w = 2 pi f / fs and r = exp(-d / fs);
    // a full list ignores further modes.
    void append(double re, double im, double frequency, double decay, double g0, double g1, double g2, double g3) {
        if (voice_.extraModeCount >= kExtraModeCapacity) return;
        ExtraMode& mode = voice_.extraModes[voice_.extraModeCount++];
        const PoleCoefficients pole = rotationPole(kTwoPi * frequency / fs_, std::exp(-decay / fs_));
        mode.re = static_cast<float>(re);
        mode.im = static_cast<float>(im);
        mode.poleCos = static_cast<float>(pole.c);
        mode.poleSin = static_cast<float>(pole.s);
        mode.gains[0] = static_cast<float>(g0);
        mode.gains[1] = static_cast<float>(g1);
        mode.gains[2] = static_cast<float>(g2);
        mode.gains[3] = static_cast<float>(g3);
    }

private:
    Voice& voice_;
    double fs_;
    double cut_;
};

// Weights of the soft set (0) and the loud set (1): the loud set takes over from
// curvedVelocity127 96 to 127.
double setWeight(int set, double v) {
    const double b = rampAbove(v, 96.0, 31.0);
    return set == 0 ? 1.0 - b : b;
}

// Position on the three rows 88, 104 and 127 (blocks 3 to 5 and 7), and on the rows
// 96, 112 and 127 (blocks 2 and 6).
RowPosition rowsFrom88(double v) {
    return v >= 104.0 ? RowPosition{1, clamp01((v - 104.0) / 23.0)} : RowPosition{0, clamp01((v - 88.0) / 16.0)};
}
RowPosition rowsFrom96(double v) {
    return v >= 112.0 ? RowPosition{1, clamp01((v - 112.0) / 15.0)} : RowPosition{0, clamp01((v - 96.0) / 16.0)};
}
double linear(const double* rows, RowPosition at) { return rows[at.row] + (rows[at.row + 1] - rows[at.row]) * at.fraction; }
// lo (hi / lo)^x with the ratio in single precision.
double geometric(float lo, float hi, double x) { return lo * std::pow(static_cast<double>(hi / lo), x); }

// --- Block 1: the high modes of the lowest strings (keys 21 to 36, v > 40) ------------------

struct Key36LowMode {
    double frequency, decay, gains[4];
};
constexpr Key36LowMode kKey36LowModes[2][4] = {
    {{1589.4, 24, {-0.000952, -0.000673, 0.001636, -0.000743}},
     {1647.3, 24, {0.003048, 0.001884, 0.006511, 0.003156}},
     {1679.6, 24, {-0.001313, -0.000525, -0.003506, 0.000284}},
     {1862.6, 24, {-0.000402, 0.000866, -0.001121, 0.00215}}},
    {{1576, 32, {-0.000405, -0.010081, 0.005436, -0.00828}},
     {1645.9, 32, {0.019368, -0.003246, 0.037794, -0.008448}},
     {1676.9, 32, {-0.006807, 0.001881, -0.013302, 0.014218}},
     {1864, 32, {0.002156, 0.001115, 0.004868, 0.002681}}},
};

void addLowStringModes(ModeList& list, int32_t key, double v) {
    if (key < 21 || key > 36 || !(v > 40.0)) return;
    for (int set = 0; set < 2; ++set) {
        const float level = velocityWeight(v) * static_cast<float>(setWeight(set, v));
        if (level == 0.0f) continue;
        if (key == 36) {
            const double gA = 1.55 * level;
            const double gB = 1.1 * level;
            for (const Key36LowMode& m : kKey36LowModes[set]) {
                if (!list.belowCut(m.frequency)) continue;
                list.append(1, 0, m.frequency, m.decay, gA * m.gains[0], gA * m.gains[1], gB * m.gains[2], gB * m.gains[3]);
            }
            continue;
        }
        for (const LowStringMode& m : kLowStringModes[key - kLowStringModeFirstKey][set]) {
            if (!list.belowCut(m.frequency)) continue;
            list.append(1, 0, m.frequency, m.decay, level * m.gains[0], level * m.gains[1], level * m.gains[2],
                        level * m.gains[3]);
        }
    }
}

// --- Block 2: key 36, v > 40: four high modes, then the late modes ---------------------------

constexpr double kKey36HighFrequencies[4] = {4140, 5760, 5620, 4840};
constexpr double kKey36HighGains[3][4] = {
    {0.024, 0.071, 0.011, 0.015}, {0.136, 0.288, 0.032, 0.044}, {0.208, 0.671, 0.066, 0.094}};
constexpr double kKey36HighOffsetsDb[4] = {9, -14, 7.8, 2.5};
constexpr double kKey36HighPhases[4] = {-1.52, 0.35, -1.43, 0.74};
constexpr double kKey36HighDecay = 7.8;
// The 5760 Hz mode switches to a slower decay after 0.16 s.
constexpr int kKey36SwitchMode = 1;

struct Key36LateMode {
    double frequency, gains[4];
};
constexpr Key36LateMode kKey36LateModes[2][2] = {
    {{1573.943, {0.0018983, -0.0018543, 0.0026412, -0.0004886}}, {1589.42, {-0.0006772, -0.0011471, 0.0023287, -0.0018384}}},
    {{1574.615, {0.0001974, -0.0113163, 0.007105, -0.0095993}}, {1590.092, {-0.0049669, -0.0029238, 0.001383, -0.013193}}},
};

void addKey36Modes(ModeList& list, Voice& voice, double v) {
    const double fs = list.sampleRate();
    const RowPosition at = rowsFrom96(v);
    const double common = (0.0249 * rampAbove(v, 96.0, 31.0) + 0.00555) * rampAbove(v, 80.0, 16.0) *
                          amplitudeFromDb(-(9.0 + 3.0 * rampAbove(v, 104.0, 8.0)));
    const double soft = amplitudeFromDb(-4.0 * rampAbove(v, 96.0, -8.0));
    for (int i = 0; i < 4; ++i) {
        const double frequency = kKey36HighFrequencies[i];
        if (!list.belowCut(frequency)) continue;
        const double lo = kKey36HighGains[at.row][i];
        const double hi = kKey36HighGains[at.row + 1][i];
        const double gA = std::exp(std::log(lo) * (1.0 - at.fraction) + std::log(hi) * at.fraction) * common;
        const double gB = gA * gainFromDb(kKey36HighOffsetsDb[i]);
        if (i == kKey36SwitchMode) {
            voice.extraModeSwitchIndex = list.next();
            voice.extraModeSwitchCountdown = truncToInt(fs * 0.16);
            voice.extraModeSwitchFactor = static_cast<float>(std::exp(4.8 / fs));
        }
        list.append(1, 0, frequency, kKey36HighDecay, gA * soft, 0, gB * std::cos(kKey36HighPhases[i]),
                    gB * std::sin(kKey36HighPhases[i]));
    }

    voice.extraModeSplit = list.next();
    for (int set = 0; set < 2; ++set) {
        const float level = velocityWeight(v) * static_cast<float>(setWeight(set, v));
        for (const Key36LateMode& m : kKey36LateModes[set]) {
            if (!list.belowCut(m.frequency) || level == 0.0f) continue;
            const double decay = m.frequency <= 1580.0 ? 2.45 : 1.65;
            list.append(1, 0, m.frequency, decay, 1.08 * level * m.gains[0], 1.08 * level * m.gains[1],
                        0.77 * level * m.gains[2], 0.77 * level * m.gains[3]);
        }
    }
}

// --- Block 3: keys 25, 26, 28, 29 and 30, v > 80: two strong modes each ----------------------

struct ModeRow {
    float gA, gB, decay, phase;
};
struct StrongMode {
    double frequency;
    ModeRow rows[3];  // at v = 88, 104 and 127
};
constexpr int32_t kStrongModeKeys[5] = {25, 26, 28, 29, 30};
constexpr StrongMode kStrongModes[5][2] = {
    {{1076.66, {{0.001122266f, 0.004168686f, 0.9901724f, -0.4937636f}, {0.002644989f, 0.007356498f, 0.9040127f, -0.774731f}, {0.007250111f, 0.01421197f, 0.8354467f, -0.6581913f}}},
     {1001.294, {{0.002619576f, 0.001907449f, 1.063151f, 1.088537f}, {0.003683195f, 0.004394563f, 1.373459f, 1.307766f}, {0.004423963f, 0.01033875f, 1.3528f, 0.9867568f}}}},
    {{1528.857, {{0.0007036394f, 0.001540499f, 0.7061044f, 0.02016596f}, {0.001981856f, 0.00414844f, 1.013221f, 0.01114663f}, {0.005647094f, 0.0116172f, 1.202704f, -0.02518003f}}},
     {1033.594, {{0.002361516f, 0.004193313f, 1.066294f, 0.1671787f}, {0.004174468f, 0.008152821f, 1.257222f, 0.2120124f}, {0.007568992f, 0.0159404f, 1.466231f, 0.2345496f}}}},
    {{1108.96, {{0.0005626162f, 0.0008128384f, 1.354522f, -0.1660637f}, {0.001455401f, 0.001701004f, 1.632731f, -0.2428905f}, {0.003538138f, 0.004039203f, 1.636388f, -0.2489631f}}},
     {1162.793, {{0.002123443f, 0.004122393f, 0.8112163f, 0.3314756f}, {0.00455647f, 0.009375637f, 0.8347918f, 0.2493937f}, {0.01040807f, 0.0214747f, 0.830972f, 0.2514741f}}}},
    {{1216.626, {{0.002595969f, 0.003348121f, 1.070545f, 0.1943793f}, {0.005362642f, 0.005473405f, 1.693135f, 0.2825086f}, {0.01085003f, 0.01095769f, 1.72873f, 0.273635f}}},
     {1012.06, {{0.001235558f, 0.002728383f, 1.000967f, 0.5096015f}, {0.002317342f, 0.004857227f, 1.115278f, 0.4190848f}, {0.004936847f, 0.01034374f, 1.139733f, 0.4218973f}}}},
    {{1421.191, {{0.003096314f, 0.004838405f, 1.363385f, 0.2969652f}, {0.006529884f, 0.01021739f, 1.309019f, 0.2963569f}, {0.01494284f, 0.02293688f, 1.261451f, 0.3039751f}}},
     {1033.594, {{0.004304533f, 0.007497302f, 1.69261f, 0.3715894f}, {0.007032657f, 0.01250842f, 1.59335f, 0.3453553f}, {0.01437678f, 0.02569799f, 1.724173f, 0.3204375f}}}},
};

void addStrongModes(ModeList& list, Voice& voice, int32_t key, double v) {
    const int32_t* found = std::find(std::begin(kStrongModeKeys), std::end(kStrongModeKeys), key);
    if (found == std::end(kStrongModeKeys) || !(v > 80.0)) return;
    const RowPosition at = rowsFrom88(v);
    const double x = at.fraction;
    const double lin = std::min(1.0, (v - 80.0) / 8.0);
    for (const StrongMode& mode : kStrongModes[found - std::begin(kStrongModeKeys)]) {
        if (!list.belowCut(mode.frequency)) continue;
        if (key == 30 && mode.frequency > 1400.0) {
            voice.extraModeSensitiveIndex = list.next();
            voice.extraModeSensitivity = static_cast<float>(1.67 - 0.33 * rampAbove(v, 96.0, 31.0));
        }
        const ModeRow& u = mode.rows[at.row];
        const ModeRow& n = mode.rows[at.row + 1];
        const double gA = lin * geometric(u.gA, n.gA, x);
        const double gB = lin * geometric(u.gB, n.gB, x);
        const double phase = u.phase + std::fmod(double(n.phase) - u.phase, kTwoPi) * x;
        const double decay = u.decay + (double(n.decay) - u.decay) * x;
        list.append(1, 0, mode.frequency, decay, gA, 0, gB * std::cos(phase), gB * std::sin(phase));
    }
}

// --- Block 4: key 27, v > 80: two modes whose decay changes at a set time ------------------

struct TimedMode {
    double frequency;
    ModeRow rows[3];        // gA, gB, first decay, phase at v = 88, 104 and 127
    double laterDecay[3];   // the decay after the switch
    double switchTime[3];   // seconds
};
constexpr TimedMode kKey27Modes[2] = {
    {1095, {{0.001861f, 0.006499f, 1.912f, -0.353f}, {0.003158f, 0.015051f, 2.402f, -0.689f}, {0.006063f, 0.031307f, 2.501f, -0.857f}},
     {0.41, 0.46, 0.38}, {1.013, 0.88, 1.045}},
    {1615, {{0.003686f, 0.004184f, 2.055f, 0.945f}, {0.012506f, 0.015074f, 2.621f, 0.908f}, {0.046131f, 0.054394f, 3.685f, 0.96f}},
     {0.68, 0.8, 0.9}, {0.292, 0.616, 0.64}},
};

void addKey27Modes(ModeList& list, Voice& voice, double v) {
    const double fs = list.sampleRate();
    const RowPosition at = rowsFrom88(v);
    const double x = at.fraction;
    const double lin = std::min(1.0, (v - 80.0) / 8.0);
    for (int m = 0; m < 2; ++m) {
        const TimedMode& mode = kKey27Modes[m];
        if (!list.belowCut(mode.frequency)) continue;
        const ModeRow& u = mode.rows[at.row];
        const ModeRow& n = mode.rows[at.row + 1];
        const double gA = lin * geometric(u.gA, n.gA, x);
        const double gB = lin * geometric(u.gB, n.gB, x);
        const double phase = u.phase + (double(n.phase) - u.phase) * x;
        const double decay = u.decay + (double(n.decay) - u.decay) * x;
        const double laterDecay = linear(mode.laterDecay, at);
        voice.extraModeTimerCountdowns[m] = truncToInt(linear(mode.switchTime, at) * fs);
        voice.extraModeTimerIndices[m] = list.next();
        voice.extraModeTimerFactors[m] = static_cast<float>(std::exp((decay - laterDecay) / fs));
        list.append(1, 0, mode.frequency, decay, gA, 0, gB * std::cos(phase), gB * std::sin(phase));
    }
}

// --- Block 5: key 108, v > 72: a beating pair near 6887 Hz -----------------------------------

void addKey108BeatingPair(ModeList& list, double v) {
    constexpr double kFrequency = 6887.0;
    if (!(v > 72.0 && 0.45 * list.sampleRate() > kFrequency)) return;
    constexpr double kPhaseDeg[3] = {-19.84, -16.63, -8.33};
    constexpr double kSecond[3] = {-44.21, -70.45, -55.05};
    constexpr float kAmplitudes[3][2] = {{3.78e-05f, 7.84e-05f}, {0.00011276f, 0.00022226f}, {0.00028327f, 0.00059254f}};
    constexpr double kDecays[3][2] = {{9.12, 9.04}, {10.61, 9.01}, {12.35, 9.4}};
    const RowPosition at = rowsFrom88(v);
    const double x = at.fraction;
    const double lin = std::min(1.0, (v - 72.0) / 16.0);
    const double theta = linear(kPhaseDeg, at);
    const double beat = (linear(kSecond, at) - theta) / 104.4;
    for (int j = 0; j < 2; ++j) {
        const double amplitude = lin * geometric(kAmplitudes[at.row][j], kAmplitudes[at.row + 1][j], x);
        const double decay = kDecays[at.row][j] + (kDecays[at.row + 1][j] - kDecays[at.row][j]) * x;
        // Mode 1 starts so that the two are theta degrees apart at 40 ms.
        const double psi = j * kTwoPi * (theta / 360.0 - 0.04 * beat);
        list.append(std::cos(psi), std::sin(psi), kFrequency + j * beat, decay, j == 0 ? amplitude : 0.0, 0,
                    j == 1 ? amplitude : 0.0, 0);
    }
}

// --- Block 6: key 104, v > 80: two body modes, each a slow and a fast pair -----------------------

void addKey104BodyModes(ModeList& list, double v) {
    if (!(v > 80.0)) return;
    constexpr double kFrequencies[2] = {71, 108};
    constexpr double kGains[3][4][2] = {
        {{-0.00174626, -0.00252999}, {-0.00111065, -0.00147009}, {0.00027995, 0.00060141}, {-0.00017247, -0.00015948}},
        {{-0.00220152, -0.00329826}, {-0.00068862, -0.00050331}, {0.0006927, 0.00153024}, {-0.00010128, -0.00035485}},
        {{-0.0034574, -0.00516761}, {-0.00105965, -0.0007966}, {0.00114898, 0.00262925}, {-0.00013961, -0.00061283}},
    };
    const RowPosition at = rowsFrom96(v);
    const double scale = rampAbove(v, 80.0, 16.0) / 0.8085;
    auto q = [&](int e, int o) {
        const double lo = kGains[at.row][e][o];
        const double hi = kGains[at.row + 1][e][o];
        return static_cast<float>(scale * (lo + (hi - lo) * at.fraction));
    };
    for (int j = 0; j < 2; ++j) {
        for (int k = 0; k < 2; ++k) {
            // The fast partner starts with the opposite sign: the mode swells in over ~9 ms.
            const double decay = k / 0.009 + 4.1;
            list.append(k == 0 ? 1.0 : -1.0, 0, kFrequencies[j], decay, q(2 * j + 1, 0), -q(2 * j, 0), q(2 * j + 1, 1),
                        -q(2 * j, 1));
        }
    }
}

// --- Block 7: key 108, v > 72: two pairs near 975 and 945 Hz ---------------------------------

void addKey108ModePairs(ModeList& list, Voice& voice, double v) {
    const double fs = list.sampleRate();
    if (!(v > 72.0 && 0.45 * fs > 975.0)) return;
    constexpr double kA0[3] = {0.00651, 0.00811, 0.01629};
    constexpr double kA1[3] = {0.00581, 0.00746, 0.01469};
    constexpr double kPhase[3] = {-0.385, -0.394, -0.287};
    constexpr double kDecays[3][2] = {{0.97, 3.73}, {1.28, 3.25}, {0.27, 0.74}};
    constexpr double kLevels[3][2] = {{0.024, 0.041}, {0.026, 0.038}, {0.021, 0.024}};
    const RowPosition at = rowsFrom88(v);
    const double x = at.fraction;
    const double lin = rampAbove(v, 72.0, 16.0);
    const double a[2] = {lin * linear(kA0, at), lin * linear(kA1, at)};
    const double phase = linear(kPhase, at);

    for (int k = 0; k < 2; ++k) {
        const double decay = k == 0 ? 42.0 : 37.0;
        const double amplitude = std::exp((decay - 35.0) * 0.03) * a[k] * 1.15;
        list.append(0, -1, 975.0, decay, k == 0 ? amplitude : 0.0, 0, k == 1 ? amplitude * std::cos(phase) : 0.0,
                    k == 1 ? amplitude * std::sin(phase) : 0.0);
    }
    voice.extraModeSplit = list.next();
    for (int k = 0; k < 2; ++k) {
        const double decay = (1.0 - x) * kDecays[at.row][k] + x * kDecays[at.row + 1][k];
        const double level = (1.0 - x) * kLevels[at.row][k] + x * kLevels[at.row + 1][k];
        const double amplitude = std::exp(0.2 * decay - 1.05) * a[k] * level * 1.15;
        if (k == 0) {
            voice.extraModeSwitchIndex = list.next();
            voice.extraModeSwitchCountdown = truncToInt(fs * 0.45);
            voice.extraModeSwitchFactor = static_cast<float>(std::exp(-2.8 / fs));
        }
        list.append(0, -1, 945.0, decay, k == 0 ? amplitude : 0.0, 0, k == 1 ? amplitude : 0.0, 0);
    }
}

} // namespace

void setExtraModes(NoteOnContext& ctx) {
    Voice& voice = ctx.voice;
    const double v = ctx.curvedVelocity127;
    voice.extraModeCount = 0;
    voice.key34SplitPartial = -1;
    voice.extraModeAge = 0;
    voice.extraModeDamping = 1.0f;

    ModeList list(voice, ctx.engine.sampleRate);
    addLowStringModes(list, ctx.key, v);
    if (ctx.key == 36 && v > 40.0) addKey36Modes(list, voice, v);
    addStrongModes(list, voice, ctx.key, v);
    if (ctx.key == 27 && v > 80.0) addKey27Modes(list, voice, v);
    if (ctx.key == 108) addKey108BeatingPair(list, v);
    if (ctx.key == 104) addKey104BodyModes(list, v);
    if (ctx.key == 108) addKey108ModePairs(list, voice, v);
}

} // namespace kiro
