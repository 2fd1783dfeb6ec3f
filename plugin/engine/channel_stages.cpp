// The per-key stages on a voice's two channels right after they are formed: tone
// oscillators that follow stored gain curves (keys 67 and 56, the 5020 Hz ring, the
// extra modes, the low-key bank), mid/side windows (keys 56, 76, 75) and gain curves.
//
// Each stage is gated by its own voice field and changes nothing while off.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstring>

#include <emmintrin.h>

#include "engine/extra_mode_lanes.h"
#include "engine/frame_stage_math.h"
#include "engine/partial_bank.h"
#include "engine/tone_curve_tables.h"
#include "engine/voice_stages.h"

namespace kiro {

namespace {

// The gain factor of the key-67 and key-56 tone oscillators.
inline constexpr double kToneLevel = 1.2368583797155226;

// K1: key 67, a decaying oscillator with a 200-point complex gain curve per output.
// The velocity rows are blended in polar form; the blended coefficients of the two
// points around t are rebuilt only when t enters a new point.
void stepKey67Tone(Voice& voice, double fs, float& channelA, float& channelB) {
    const int32_t c = voice.key67ToneFrame;
    const double t = c / fs;
    const double pos = std::clamp((t - 0.01) * 50.0, 0.0, double(kKey67TonePoints - 1));
    const int32_t i = std::min(truncToInt(pos), kKey67TonePoints - 2);
    const auto f = static_cast<float>(pos - i);
    if (i != voice.key67TonePoint) {
        voice.key67TonePoint = i;
        const int32_t row = voice.key67ToneRow;
        const float w = voice.key67ToneFraction;
        for (int j = 0; j < 2; ++j) {
            for (int o = 0; o < 2; ++o) {
                const float* ga = kKey67ToneCurves.gains[row][i + j][o];
                const float* gb = kKey67ToneCurves.gains[row + 1][i + j][o];
                const std::complex<float> a(ga[0], ga[1]);
                const std::complex<float> b(gb[0], gb[1]);
                const float m = std::abs(a) + (std::abs(b) - std::abs(a)) * w;
                const float p = std::arg(a) + w * std::arg(std::conj(a) * b);
                voice.key67ToneCoefs[j][o][0] = m * std::cos(p);
                voice.key67ToneCoefs[j][o][1] = m * std::sin(p);
            }
        }
    }
    const double g = static_cast<double>(voice.key67ToneDepth * voice.restrikeLevel) * clamp01(200.0 * t) *
                     clamp01((4.0 - t) * 50.0) * kToneLevel;
    const auto& k = voice.key67ToneCoefs;
    const float k0re = k[0][0][0] + (k[1][0][0] - k[0][0][0]) * f;
    const float k0im = k[0][0][1] + (k[1][0][1] - k[0][0][1]) * f;
    const float k1re = k[0][1][0] + (k[1][1][0] - k[0][1][0]) * f;
    const float k1im = k[0][1][1] + (k[1][1][1] - k[0][1][1]) * f;
    const double re = voice.key67ToneRe;
    const double im = voice.key67ToneIm;
    channelA += static_cast<float>((k0re * re - k0im * im) * g);
    channelB += static_cast<float>((k1re * re - k1im * im) * g);
    const double cr = voice.key67ToneRotRe;
    const double ci = voice.key67ToneRotIm;
    const double d = voice.partial7Damping;
    voice.key67ToneRe = (re * cr - im * ci) * d;
    voice.key67ToneIm = (re * ci + im * cr) * d;
    voice.key67ToneFrame = t >= 4.0 ? -1 : c + 1;
}

void runKey67Tone(Voice& voice, double fs) { stepKey67Tone(voice, fs, voice.channelA, voice.channelB); }

// Key 56's tone in one frame: its removal gain g (how much of the two partials it takes
// the place of leaves the channels, before the envelope and frame gain) and what it adds
// to each channel; advances its time and its oscillator.
struct Key56ToneFrame {
    float removal;
    float a;
    float b;
};

Key56ToneFrame stepKey56Tone(Voice& voice, double fs) {
    const double t = voice.key56ToneFrame / fs;
    voice.key56ToneFrame += 1;
    const double* times = kKey56ToneTimes;
    int32_t s = voice.key56ToneSegment;
    if (s < kKey56TonePoints - 2 && t >= times[s + 1]) {
        s += 1;
        voice.key56ToneSegment = s;
    }
    const double f = clamp01((t - times[s]) / (times[s + 1] - times[s]));
    const auto b = static_cast<float>(clamp01((t - 0.16) * 8.333333333));
    const float g = (3.0f - 2.0f * b) * voice.key56ToneDepth * (b * voice.restrikeLevel * b);
    const int32_t r = voice.key56Row;
    const double w = voice.key56Fraction;
    double v[4];
    for (int h = 0; h < 4; ++h) {
        const double x = lerp<double>(kKey56ToneGains.gains[r][s][h], kKey56ToneGains.gains[r][s + 1][h], f);
        const double y = lerp<double>(kKey56ToneGains.gains[r + 1][s][h], kKey56ToneGains.gains[r + 1][s + 1][h], f);
        v[h] = x + (y - x) * w;
    }
    const double re = voice.key56ToneRe;
    const double im = voice.key56ToneIm;
    const double level = g * kToneLevel;
    const Key56ToneFrame frame = {g, static_cast<float>((v[0] * re + v[1] * im) * level),
                                  static_cast<float>((v[2] * re + v[3] * im) * level)};
    double q = t > kKey56ToneTimes[kKey56TonePoints - 1] ? 1.0 - 0.27 / fs : 1.0;
    q *= voice.firstPartialDamping;
    const double cr = voice.key56RotRe;
    const double ci = voice.key56RotIm;
    voice.key56ToneRe = (re * cr - im * ci) * q;
    voice.key56ToneIm = (im * cr + re * ci) * q;
    return frame;
}

// K2: key 56, an oscillator that takes the place of the first partial of both strings
// from 0.16 s on, its gains following the key-56 tone table.
void runKey56Tone(Voice& voice, double fs, float frameGain) {
    const Key56ToneFrame tone = stepKey56Tone(voice, fs);
    const float removed = -(tone.removal * voice.envelopeLevel * frameGain);
    addPartial(voice, 0, removed, voice.channelA, voice.channelB);
    addPartial(voice, voice.key56PartialCount, removed, voice.channelA, voice.channelB);
    voice.channelA += tone.a;
    voice.channelB += tone.b;
}

// K3: the 5020 Hz ring, rising as its envelope falls and fading out over the last
// 10 ms of its countdown.
void runRing5020(Voice& voice, double fs) {
    const int32_t n = voice.ring5020Frames;
    const double a = std::min(100.0 * n / fs, 1.0) * (1.0 - voice.ring5020Envelope) * voice.restrikeLevel;
    const double re = voice.ring5020State[0];
    const double im = voice.ring5020State[1];
    const auto& gains = voice.ring5020Gains;
    voice.channelA += static_cast<float>((re * gains[0][0] + im * gains[0][1]) * a);
    voice.channelB += static_cast<float>((re * gains[1][0] + im * gains[1][1]) * a);
    const double cr = voice.ring5020Rot[0];
    const double ci = voice.ring5020Rot[1];
    voice.ring5020State[0] = cr * re - ci * im;
    voice.ring5020State[1] = cr * im + ci * re;
    voice.ring5020Envelope *= voice.ring5020EnvelopeCoef;
    voice.ring5020Frames = n - 1;
}

void scalePole(ExtraMode& mode, float factor) {
    mode.poleCos *= factor;
    mode.poleSin *= factor;
}

// The extra modes' onset ramps (0 to 1): the first modes fade in over 6 ms, the later
// ones (from extraModeSplit) between 55 and 115 ms.
struct ExtraModeRamps {
    double early;
    double late;
};

ExtraModeRamps extraModeRampsAtAge(int32_t extraModeAge, double fs) {
    const double age = extraModeAge / fs;
    return {std::min(166.6666667 * age, 1.0), clamp01((age - 0.055) * 16.66666667)};
}

ExtraModeRamps extraModeRampsAt(const Voice& voice, double fs) { return extraModeRampsAtAge(voice.extraModeAge, fs); }

// The ramps' levels of this frame, with the re-strike level.
void extraModeRamps(const Voice& voice, double fs, float& early, float& late) {
    const ExtraModeRamps ramps = extraModeRampsAt(voice, fs);
    early = static_cast<float>(ramps.early * voice.restrikeLevel);
    late = static_cast<float>(ramps.late * voice.restrikeLevel);
}

// Mode i's damping: the timed mode's, the sensitive mode's or the common one.
inline float extraModeDamping(const Voice& voice, int32_t i) {
    return i == voice.extraModeTimerIndices[0]   ? voice.extraModeDampingA
           : i == voice.extraModeSensitiveIndex ? voice.extraModeDampingB
                                                 : voice.extraModeDamping;
}

// One frame of the extra modes: adds them to the channels (d, e) and turns them.
inline void turnExtraModes(Voice& voice, int32_t modeCount, float early, float late, float& d, float& e) {
    for (int32_t i = 0; i < modeCount; ++i) {
        ExtraMode& mode = voice.extraModes[i];
        const float a = i < voice.extraModeSplit ? early : late;
        const float re = mode.re;
        const float im = mode.im;
        d += (mode.gains[0] * re - mode.gains[1] * im) * a;
        e += (mode.gains[2] * re - mode.gains[3] * im) * a;
        const float damping = extraModeDamping(voice, i);
        mode.re = (mode.poleCos * re - mode.poleSin * im) * damping;
        mode.im = (mode.poleCos * im + mode.poleSin * re) * damping;
    }
}

void advanceExtraModeAge(Voice& voice, double fs) {
    if (voice.extraModeAge < fs) {
        voice.extraModeAge += 1;
    }
}

// The extra modes' age after `frames` frames of advanceExtraModeAge: it counts up to the
// first whole number of frames at or past one second, and holds there.
int32_t extraModeAgeAfter(int32_t age, double fs, int32_t frames) {
    return age < fs ? std::min(age + frames, static_cast<int32_t>(std::ceil(fs))) : age;
}

// K4: the extra modes, with their timed pole changes.
void runExtraModes(Voice& voice, double fs) {
    const int32_t modeCount = listCount(voice.extraModeCount, voice.extraModes);
    const auto modeCapacity = static_cast<int32_t>(std::size(voice.extraModes));
    const auto validMode = [&](int32_t i) { return i >= 0 && i < modeCapacity; };
    if (voice.extraModeSwitchCountdown > 0 && --voice.extraModeSwitchCountdown == 0) {
        if (validMode(voice.extraModeSwitchIndex)) {
            scalePole(voice.extraModes[voice.extraModeSwitchIndex], voice.extraModeSwitchFactor);
        }
        if (voice.key == 108 && voice.extraModeSwitchFactor < 1.0f) {
            voice.extraModeSwitchCountdown = truncToInt(0.62 * fs);
            voice.extraModeSwitchFactor = 1.0f / voice.extraModeSwitchFactor;
        }
    }
    if (voice.key == 27) {
        for (int j = 0; j < 2; ++j) {
            if (voice.extraModeTimerCountdowns[j] > 0 && --voice.extraModeTimerCountdowns[j] == 0 &&
                validMode(voice.extraModeTimerIndices[j])) {
                scalePole(voice.extraModes[voice.extraModeTimerIndices[j]], voice.extraModeTimerFactors[j]);
            }
        }
    }
    if (modeCount > 0) {
        float early;
        float late;
        extraModeRamps(voice, fs, early, late);
        float d = voice.channelA;
        float e = voice.channelB;
        turnExtraModes(voice, modeCount, early, late, d, e);
        voice.channelA = d;
        voice.channelB = e;
    }
    advanceExtraModeAge(voice, fs);
}

// K5: key 56, an onset window that narrows the channels and lifts their level.
void stepOnsetSideWindow(Voice& voice, double fs, float& channelA, float& channelB) {
    double t;
    if (!stageTimeWithin(voice.keyStageFrame, fs, 0.12, t)) {
        return;
    }
    const auto w = static_cast<float>(clamp01((0.12 - t) * 16.66666667));
    const float d = channelA;
    const float e = channelB;
    const float v = (d - e) * 0.5f * (w * voice.key56SideDepth);
    const float h = w * voice.key56LevelBoost + 1.0f;
    channelA = (d - v) * h;
    channelB = (e + v) * h;
}

void runOnsetSideWindow(Voice& voice, double fs) { stepOnsetSideWindow(voice, fs, voice.channelA, voice.channelB); }

// K6: key 76, windows that narrow the channels (at most 0.9 of the side) and take a
// share of the mid away.
void runKey76(Voice& voice, double fs) {
    double t;
    if (!stageTimeWithin(voice.keyStageFrame, fs, 3.3, t)) {
        return;
    }
    const double c1 = timeWindow(t, 0.25, 2.222222222, 1.5, 2.173913043);
    const double c7 = timeWindow(t, 0.0, 28.57142857, 1.55, 3.333333333);
    const double ce = timeWindow(t, 1.25, 2.941176471, 3.3, 1.052631579);
    const double cf = clamp01((0.6 - t) * 8.333333333);
    const float d = voice.channelA;
    const float e = voice.channelB;
    const auto narrow = static_cast<float>(
        std::min(cf * voice.key76LevelC * 0.3 + voice.key76LevelA * 0.52 * c7 + ce * voice.key76LevelB, 0.9));
    const float s = narrow * ((d - e) * 0.5f);
    const float m = (d + e) * 0.28f * static_cast<float>(c1 * voice.key76LevelA);
    voice.channelA = d - (s + m);
    voice.channelB = e - (m - s);
}

// K7: key 75, windows of side and mid reduction, then a late dip of both channels.
void runKey75(Voice& voice, double fs) {
    double t;
    if (!stageTimeWithin(voice.keyStageFrame, fs, 3.3, t)) {
        return;
    }
    const double r = timeWindow(t, 0.45, 4.545454545, 2.2, 1.818181818);
    const double x = timeWindow(t, 1.9, 1.666666667, 3.3, 2.5);
    const float d = voice.channelA;
    const float e = voice.channelB;
    const float s = static_cast<float>(x * voice.key75LevelA * 0.3 + r * voice.key75LevelA * 0.255) * (d - e);
    const float m = (d + e) * 0.145f * static_cast<float>(r * voice.key75LevelA);
    const auto dip = static_cast<float>(1.0 - timeWindow(t, 2.0, 2.857142857, 2.85, 5.0) * voice.key75LevelB);
    voice.channelA = (d - (s + m)) * dip;
    voice.channelB = (e - (m - s)) * dip;
}

// K8: keys 21 to 24, five rotating components with 13-point complex envelopes over the
// first 60 ms.
void stepLowKeyBank(Voice& voice, double fs, float& channelA, float& channelB) {
    LowKeyBank& bank = voice.lowKeyBank;
    const int32_t c = bank.frame;
    const double t = c / fs;
    const float g = static_cast<float>(clamp01((0.06 - t) * 100.0) * clamp01(1000.0 * t)) * voice.restrikeLevel;
    const double pos = std::min(200.0 * t, 12.0);
    const int32_t i = std::min(truncToInt(pos), LowKeyBank::kPoints - 2);
    const auto f = static_cast<float>(pos - i);
    float d = channelA;
    float e = channelB;
    for (int j = 0; j < LowKeyBank::kComponents; ++j) {
        const LowKeyBank::Complex k0 = bank.envelopes[i][j][0] + (bank.envelopes[i + 1][j][0] - bank.envelopes[i][j][0]) * f;
        const LowKeyBank::Complex k1 = bank.envelopes[i][j][1] + (bank.envelopes[i + 1][j][1] - bank.envelopes[i][j][1]) * f;
        const LowKeyBank::Complex p = bank.phasors[j];
        d += (k0.real() * p.real() - k0.imag() * p.imag()) * g;
        e += (k1.real() * p.real() - k1.imag() * p.imag()) * g;
        const LowKeyBank::Complex r = bank.rotations[j];
        bank.phasors[j] = {p.real() * r.real() - p.imag() * r.imag(), p.real() * r.imag() + p.imag() * r.real()};
    }
    channelA = d;
    channelB = e;
    bank.frame = t >= 0.06 ? -1 : c + 1;
}

void runLowKeyBank(Voice& voice, double fs) { stepLowKeyBank(voice, fs, voice.channelA, voice.channelB); }

void scaleChannels(Voice& voice, float g) {
    voice.channelA *= g;
    voice.channelB *= g;
}

// K10: key 36, a 9-point gain curve on a stored segment.
void runKey36Curve(Voice& voice, double fs) {
    static constexpr double kPoints[9] = {0.103, 0.343, 0.543, 0.843, 1.093, 1.493, 2.093, 2.893, 3.693};
    const double t = voice.key36SetState / fs;
    int32_t s = voice.key36SetSegment;
    if (s < 7 && t >= kPoints[s + 1]) {
        s += 1;
        voice.key36SetSegment = s;
    }
    const double g = lerp<double>(voice.key36SetGains[s], voice.key36SetGains[s + 1], segmentFraction(kPoints, s, t));
    scaleChannels(voice, static_cast<float>(g));
    if (voice.keyHeld != 0 && t < 3.693) {
        voice.key36SetState += 1;
    }
}

// K11: key 56, a 7-point gain curve from 1.04 s on, then the release gain.
void runKey56Curve(Voice& voice, double fs) {
    const double t = voice.key56FirstPartialFrame / fs;
    if (t > 1.04) {
        const int32_t s = std::min(truncToInt((t - 1.04) * 2.0), 5);
        const double rate = s == 5 ? 2.857142857 : 2.0;
        const double f = clamp01((t - 1.04 - 0.5 * s) * rate);
        scaleChannels(voice, static_cast<float>(lerp<double>(voice.key56SetGain0[s], voice.key56SetGain0[s + 1], f)));
    }
    if (voice.keyHeld != 0 && t < 3.89) {
        voice.key56FirstPartialFrame += 1;
    }
    if (voice.damperKeyRelease != 0) {
        voice.key56ReleaseGain *= voice.key56ReleaseDecay;
    }
    scaleChannels(voice, voice.key56ReleaseGain);
}

// K12: a 21-point gain curve 0.1 s apart from 0.15 s.
void runCurveSet(Voice& voice, double fs) {
    const double t = voice.curveSetFrame / fs;
    const double pos = std::clamp((t - 0.15) * 10.0, 0.0, 20.0);
    const int32_t s = std::min(truncToInt(pos), 19);
    scaleChannels(voice, static_cast<float>(lerp<double>(voice.curveSetGains[s], voice.curveSetGains[s + 1], pos - s)));
    if (voice.keyHeld != 0 && pos < 20.0) {
        voice.curveSetFrame += 1;
    }
}

} // namespace

bool usesChannelStages(const Voice& voice, double fs) {
    return voice.extraModeCount != 0 || usesChannelStagesBesideExtraModes(voice, fs);
}

namespace {

// Whether key 56's onset side window runs, the one stage that moves the key stage
// counter for key 56.
bool onsetSideWindowRuns(const Voice& voice, double fs) {
    return voice.key56SideDepth > 0.0f && voice.keyStageFrame < 0.12 * fs;
}

// Whether key 76's or key 75's windows narrow the channels: a mix of them that is the
// same for both (see steadyChannelMix).
bool channelWindowsRun(const Voice& voice, double fs) {
    const int32_t c = voice.keyStageFrame;
    return (voice.key == 76 && voice.key76LevelB > 0.0f && c < 3.3 * fs) || (voice.key == 75 && c < 3.3 * fs);
}

// Whether the channel stages beside the extra modes, key 56's tone and (unless
// withSteadyOnes) the stages a steady pass runs over its channels on their own only
// scale the channels (or, with mixes, also mix them through key 76's and 75's windows).
bool besideKey56ToneOnlyScale(const Voice& voice, double fs, bool withSteadyOnes, bool mixes = false) {
    return !((withSteadyOnes && voice.key67ToneFrame >= 0) || voice.ring5020Frames > 0 ||
             (onsetSideWindowRuns(voice, fs) && (withSteadyOnes || voice.key != 56)) ||
             (!mixes && channelWindowsRun(voice, fs)) || (withSteadyOnes && voice.lowKeyBank.frame >= 0));
}

bool onlyScale(const Voice& voice, double fs, bool withSteadyOnes, bool mixes = false) {
    return !(voice.key56ToneDepth > 0.0f) && besideKey56ToneOnlyScale(voice, fs, withSteadyOnes, mixes);
}

bool channelGainStagesRun(const Voice& voice) {
    return voice.key27FirstPartialGain != 0.0f || voice.key36SetState >= 0 || voice.key56FirstPartialFrame >= 0 ||
           voice.curveSetFrame >= 0;
}

} // namespace

bool usesChannelStagesBesideExtraModes(const Voice& voice, double fs) {
    return !onlyScale(voice, fs, true) || channelGainStagesRun(voice);
}

bool usesChannelStagesBesideSteadyOnes(const Voice& voice, double fs) {
    return !onlyScale(voice, fs, false) || channelGainStagesRun(voice);
}

bool channelStagesBesideSteadyOnesOnlyScale(const Voice& voice, double fs, bool key56Tone) {
    return key56Tone ? besideKey56ToneOnlyScale(voice, fs, false) : onlyScale(voice, fs, false);
}

bool channelStagesBesideSteadyOnesOnlyMix(const Voice& voice, double fs, bool key56Tone) {
    return channelWindowsRun(voice, fs) &&
           (key56Tone ? besideKey56ToneOnlyScale(voice, fs, false, true) : onlyScale(voice, fs, false, true));
}

void steadyChannelMix(Voice& voice, double fs, float& own, float& other) {
    voice.channelA = 1.0f;
    voice.channelB = 0.0f;
    if (voice.key76LevelB > 0.0f && voice.key == 76) runKey76(voice, fs);
    if (voice.key == 75) runKey75(voice, fs);
    runChannelGainStages(voice, fs);
    own = voice.channelA;
    other = voice.channelB;
}

void addSteadyKey67Tone(Voice& voice, double fs, float* channelA, float* channelB, int32_t frames) {
    for (int32_t i = 0; i < frames && voice.key67ToneFrame >= 0; ++i) {
        stepKey67Tone(voice, fs, channelA[i], channelB[i]);
    }
}

bool steadyOnsetSideWindow(const Voice& voice, double fs) { return voice.key == 56 && onsetSideWindowRuns(voice, fs); }

void runSteadyOnsetSideWindow(Voice& voice, double fs, float* channelA, float* channelB, int32_t frames) {
    for (int32_t i = 0; i < frames; ++i) {
        stepOnsetSideWindow(voice, fs, channelA[i], channelB[i]);
    }
}

// The low-key bank through a run of frames, each frame's sums as stepLowKeyBank forms
// them: first each frame's gain and envelope position while the bank runs, then the five
// phasors turned through those frames side by side in registers (five independent
// chains), then the terms added to the channels, stretch by stretch of one envelope
// point, whose differences hold through it (the frames side by side, each frame's terms
// added in component order).
void addSteadyLowKeyBank(Voice& voice, double fs, float* channelA, float* channelB, int32_t frames) {
    constexpr int kComponents = LowKeyBank::kComponents;
    LowKeyBank& bank = voice.lowKeyBank;
    float gains[kMaxChunkFrames];
    float fractions[kMaxChunkFrames];
    int32_t points[kMaxChunkFrames];
    // The counter moves on by one a frame until the frame at 60 ms, which ends it: the
    // frames that run found first (a frame's time only rises with its counter), so that
    // their times and positions form side by side.
    const int32_t start = bank.frame;
    if (start < 0) {
        return;
    }
    const auto reaches = [start, fs](int32_t k) { return (start + k) / fs >= 0.06; };
    int32_t last = std::clamp(static_cast<int32_t>(std::ceil(0.06 * fs)) - start, 0, frames);
    while (last > 0 && reaches(last - 1)) {
        --last;
    }
    while (last < frames && !reaches(last)) {
        ++last;
    }
    const bool ends = last < frames;  // frame `last` is the one at 60 ms
    const int32_t n = ends ? last + 1 : frames;
    // Two frames to a vector, each lane as stepLowKeyBank forms its frame (std::min's
    // operands in the order that picks what it picks; pos is at most 12, so the point
    // is an integer from 0 to 12 before it is held to the last segment).
    const __m128d rate = _mm_set1_pd(fs);
    const __m128 restrike = _mm_set1_ps(voice.restrikeLevel);
    const __m128i lastPoint = _mm_set1_epi32(LowKeyBank::kPoints - 2);
    for (int32_t k = 0; k < n; k += 2) {  // arrays of kMaxChunkFrames: room for an odd run's last pair
        const __m128d t = _mm_div_pd(_mm_cvtepi32_pd(_mm_setr_epi32(start + k, start + k + 1, 0, 0)), rate);
        const __m128d fall = clamp01Pd(_mm_mul_pd(_mm_sub_pd(_mm_set1_pd(0.06), t), _mm_set1_pd(100.0)));
        const __m128d rise = clamp01Pd(_mm_mul_pd(_mm_set1_pd(1000.0), t));
        _mm_storel_pi(reinterpret_cast<__m64*>(gains + k), _mm_mul_ps(_mm_cvtpd_ps(_mm_mul_pd(fall, rise)), restrike));
        const __m128d pos = _mm_min_pd(_mm_set1_pd(12.0), _mm_mul_pd(_mm_set1_pd(200.0), t));
        __m128i point = _mm_cvttpd_epi32(pos);
        const __m128i over = _mm_cmpgt_epi32(point, lastPoint);
        point = _mm_or_si128(_mm_and_si128(over, lastPoint), _mm_andnot_si128(over, point));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(points + k), point);
        _mm_storel_pi(reinterpret_cast<__m64*>(fractions + k), _mm_cvtpd_ps(_mm_sub_pd(pos, _mm_cvtepi32_pd(point))));
    }
    bank.frame = ends ? -1 : start + n;

    float phasorRe[kComponents][kMaxChunkFrames];
    float phasorIm[kComponents][kMaxChunkFrames];
    float re[kComponents];
    float im[kComponents];
    for (int j = 0; j < kComponents; ++j) {
        re[j] = bank.phasors[j].real();
        im[j] = bank.phasors[j].imag();
    }
    for (int32_t k = 0; k < n; ++k) {
        for (int j = 0; j < kComponents; ++j) {
            phasorRe[j][k] = re[j];
            phasorIm[j][k] = im[j];
            const LowKeyBank::Complex r = bank.rotations[j];
            const float turnedRe = re[j] * r.real() - im[j] * r.imag();
            const float turnedIm = re[j] * r.imag() + im[j] * r.real();
            re[j] = turnedRe;
            im[j] = turnedIm;
        }
    }
    for (int j = 0; j < kComponents; ++j) {
        bank.phasors[j] = {re[j], im[j]};
    }

    for (int32_t first = 0; first < n;) {
        const int32_t i = points[first];
        int32_t end = first + 1;
        while (end < n && points[end] == i) {
            ++end;
        }
        // Each output's envelope at the point and its step to the next, per component.
        LowKeyBank::Complex from[kComponents][LowKeyBank::kOutputs];
        LowKeyBank::Complex step[kComponents][LowKeyBank::kOutputs];
        for (int j = 0; j < kComponents; ++j) {
            for (int o = 0; o < LowKeyBank::kOutputs; ++o) {
                from[j][o] = bank.envelopes[i][j][o];
                step[j][o] = bank.envelopes[i + 1][j][o] - bank.envelopes[i][j][o];
            }
        }
        for (int32_t k = first; k < end; ++k) {
            const float f = fractions[k];
            const float g = gains[k];
            float d = channelA[k];
            float e = channelB[k];
            for (int j = 0; j < kComponents; ++j) {
                const LowKeyBank::Complex k0 = from[j][0] + step[j][0] * f;
                const LowKeyBank::Complex k1 = from[j][1] + step[j][1] * f;
                d += (k0.real() * phasorRe[j][k] - k0.imag() * phasorIm[j][k]) * g;
                e += (k1.real() * phasorRe[j][k] - k1.imag() * phasorIm[j][k]) * g;
            }
            channelA[k] = d;
            channelB[k] = e;
        }
        first = end;
    }
}

bool key56ToneHoldsThrough(const Voice& voice, double fs) {
    const double t = voice.key56ToneFrame / fs;
    const auto turned = [&voice](int32_t k) { return k >= 0 && k < voice.paddedPartialCount; };
    return voice.key56ToneDepth > 0.0f && static_cast<float>(clamp01((t - 0.16) * 8.333333333)) == 1.0f &&
           turned(0) && turned(voice.key56PartialCount);
}

bool key56ToneSilentThrough(const Voice& voice, double fs, int32_t frames) {
    const double t = (voice.key56ToneFrame + frames - 1) / fs;
    return voice.key56ToneDepth > 0.0f && static_cast<float>(clamp01((t - 0.16) * 8.333333333)) == 0.0f;
}

// Key 56's tone through a run of frames, each frame's additions as stepKey56Tone forms
// them, in one loop with the oscillator's state, the table's segment and the counter in
// registers: what a frame reads of its time alone forms while the oscillator's turn of
// the frame before, a serial chain, still runs. The table's four values go two to a
// vector, from their points' values and steps, which hold through a segment.
void addSteadyKey56Tone(Voice& voice, double fs, float* channelA, float* channelB, int32_t frames) {
    const double* times = kKey56ToneTimes;
    const int32_t start = voice.key56ToneFrame;
    const int32_t r = voice.key56Row;
    const __m128d w = _mm_set1_pd(voice.key56Fraction);
    const float depth = voice.key56ToneDepth;
    const float restrike = voice.restrikeLevel;
    const double damping = voice.firstPartialDamping;
    const double lateDamping = 1.0 - 0.27 / fs;
    const double cr = voice.key56RotRe;
    const double ci = voice.key56RotIm;
    double re = voice.key56ToneRe;
    double im = voice.key56ToneIm;
    int32_t s = voice.key56ToneSegment;
    // Values h and h + 1 of both rows at the segment's first point, and their steps to
    // its second.
    struct Pair {
        __m128d from;
        __m128d step;
    };
    Pair rows[2][2];
    const auto layOutSegment = [&] {
        for (int row = 0; row < 2; ++row) {
            for (int h = 0; h < 4; h += 2) {
                const float* a = kKey56ToneGains.gains[r + row][s] + h;
                const float* b = kKey56ToneGains.gains[r + row][s + 1] + h;
                const __m128d from = _mm_setr_pd(a[0], a[1]);
                rows[row][h / 2] = {from, _mm_sub_pd(_mm_setr_pd(b[0], b[1]), from)};
            }
        }
    };
    layOutSegment();
    for (int32_t i = 0; i < frames; ++i) {
        const double t = (start + i) / fs;
        if (s < kKey56TonePoints - 2 && t >= times[s + 1]) {
            s += 1;
            layOutSegment();
        }
        const __m128d f = _mm_set1_pd(clamp01((t - times[s]) / (times[s + 1] - times[s])));
        const auto b = static_cast<float>(clamp01((t - 0.16) * 8.333333333));
        const float g = (3.0f - 2.0f * b) * depth * (b * restrike * b);
        const double level = g * kToneLevel;
        const __m128d state = _mm_setr_pd(re, im);
        double added[2];
        for (int o = 0; o < 2; ++o) {
            const __m128d x = _mm_add_pd(rows[0][o].from, _mm_mul_pd(rows[0][o].step, f));
            const __m128d y = _mm_add_pd(rows[1][o].from, _mm_mul_pd(rows[1][o].step, f));
            const __m128d v = _mm_add_pd(x, _mm_mul_pd(_mm_sub_pd(y, x), w));
            const __m128d terms = _mm_mul_pd(v, state);
            added[o] = (_mm_cvtsd_f64(terms) + _mm_cvtsd_f64(_mm_unpackhi_pd(terms, terms))) * level;
        }
        channelA[i] += static_cast<float>(added[0]);
        channelB[i] += static_cast<float>(added[1]);
        const double q = (t > times[kKey56TonePoints - 1] ? lateDamping : 1.0) * damping;
        const double turnedRe = (re * cr - im * ci) * q;
        const double turnedIm = (im * cr + re * ci) * q;
        re = turnedRe;
        im = turnedIm;
    }
    voice.key56ToneFrame = start + frames;
    voice.key56ToneSegment = s;
    voice.key56ToneRe = re;
    voice.key56ToneIm = im;
}

bool extraModesHoldThrough(const Voice& voice, double, int32_t frames) {
    const auto falls = [frames](int32_t countdown) { return countdown > 0 && countdown <= frames; };
    return !falls(voice.extraModeSwitchCountdown) &&
           !(voice.key == 27 && (falls(voice.extraModeTimerCountdowns[0]) || falls(voice.extraModeTimerCountdowns[1])));
}

// The ramps' levels of the next `frames` frames, as extraModeRamps gives them frame after
// frame with the age moving on, two frames to an SSE2 vector: min and max take their
// operands in the order that picks what std::min and std::max pick.
void extraModeRampsOfFrames(const Voice& voice, double fs, int32_t frames, float* early, float* late) {
    const int32_t age = voice.extraModeAge;
    const int32_t ageLimit = extraModeAgeAfter(age, fs, kMaxChunkFrames);  // where the age stops within a run
    const __m128d rate = _mm_set1_pd(fs);
    const __m128d restrike = _mm_set1_pd(static_cast<double>(voice.restrikeLevel));
    const __m128d one = _mm_set1_pd(1.0);
    for (int32_t i = 0; i < frames; i += 2) {  // arrays of kMaxChunkFrames: room for an odd run's last pair
        const __m128d t = _mm_div_pd(
            _mm_set_pd(std::min(age + i + 1, ageLimit), std::min(age + i, ageLimit)), rate);
        const __m128d e = _mm_min_pd(one, _mm_mul_pd(_mm_set1_pd(166.6666667), t));
        const __m128d l = clamp01Pd(_mm_mul_pd(_mm_sub_pd(t, _mm_set1_pd(0.055)), _mm_set1_pd(16.66666667)));
        _mm_storel_pi(reinterpret_cast<__m64*>(early + i), _mm_cvtpd_ps(_mm_mul_pd(e, restrike)));
        _mm_storel_pi(reinterpret_cast<__m64*>(late + i), _mm_cvtpd_ps(_mm_mul_pd(l, restrike)));
    }
}

// The extra modes laid out for a run of the next `frames` frames (their timed pole
// changes do not fall among them): whether the run needs each frame's ramp levels.
struct ExtraModesRun {
    int32_t modeCount;
    bool ramps;
};

ExtraModesRun layOutExtraModes(const Voice& voice, double fs, int32_t frames, SteadyExtraModes& modes) {
    const int32_t modeCount = listCount(voice.extraModeCount, voice.extraModes);
    static_assert(sizeof(Voice::extraModes) / sizeof(ExtraMode) <= SteadyExtraModes::kModes);
    float early;
    float late;
    extraModeRamps(voice, fs, early, late);
    // Each ramp follows the age through operations that never fall as it grows (a
    // division, products by and sums with constants, min and clamp): where it is the
    // same in the first and last frame it holds through the frames between.
    const ExtraModeRamps first = extraModeRampsAt(voice, fs);
    const ExtraModeRamps last = extraModeRampsAtAge(extraModeAgeAfter(voice.extraModeAge, fs, frames - 1), fs);
    const bool ramps = first.early != last.early || first.late != last.late;
    std::memset(&modes, 0, offsetof(SteadyExtraModes, early));  // the lanes past the modes hold zeros
    for (int32_t m = 0; m < modeCount; ++m) {
        const ExtraMode& mode = voice.extraModes[m];
        modes.re[m] = mode.re;
        modes.im[m] = mode.im;
        modes.poleCos[m] = mode.poleCos;
        modes.poleSin[m] = mode.poleSin;
        for (int g = 0; g < 4; ++g) {
            modes.gains[g][m] = mode.gains[g];
        }
        modes.level[m] = m < voice.extraModeSplit ? early : late;
        modes.earlyMask[m] = m < voice.extraModeSplit ? ~0u : 0u;
        modes.damping[m] = extraModeDamping(voice, m);
    }
    if (ramps) {
        extraModeRampsOfFrames(voice, fs, frames, modes.early, modes.late);
    }
    return {modeCount, ramps};
}

// Moves the voice's extra modes on as `frames` frames would: their states from the run,
// their age and countdowns.
void moveExtraModesOn(Voice& voice, double fs, const SteadyExtraModes& modes, int32_t modeCount, int32_t frames) {
    for (int32_t m = 0; m < modeCount; ++m) {
        voice.extraModes[m].re = modes.re[m];
        voice.extraModes[m].im = modes.im[m];
    }
    voice.extraModeAge = extraModeAgeAfter(voice.extraModeAge, fs, frames);
    const auto runDown = [frames](int32_t& countdown) {
        if (countdown > 0) {
            countdown -= frames;
        }
    };
    runDown(voice.extraModeSwitchCountdown);
    if (voice.key == 27) {
        runDown(voice.extraModeTimerCountdowns[0]);
        runDown(voice.extraModeTimerCountdowns[1]);
    }
}

void addSteadyExtraModes(Voice& voice, double fs, const PartialBankKernel& kernel, float* channelA, float* channelB,
                         int32_t frames) {
    // Every frame turns all modes together; the channels take the modes' additions in
    // mode order, as turnExtraModes adds them.
    SteadyExtraModes modes;
    const ExtraModesRun run = layOutExtraModes(voice, fs, frames, modes);
    kernel.turnAndAddExtraModes(modes, run.modeCount, channelA, channelB, frames, run.ramps);
    moveExtraModesOn(voice, fs, modes, run.modeCount, frames);
}

bool extraModesTurnAhead(const Voice& voice, double fs, int32_t frames) {
    return listCount(voice.extraModeCount, voice.extraModes) > 0 && extraModesHoldThrough(voice, fs, frames) &&
           !damperTimersRun(voice);
}

void turnExtraModesAhead(Voice& voice, double fs, const PartialBankKernel& kernel, int32_t frames,
                         ExtraModesAhead& ahead) {
    static_assert(ExtraModesAhead::kModes == SteadyExtraModes::kModes);
    const int32_t modeCount = listCount(voice.extraModeCount, voice.extraModes);
    for (int32_t m = 0; m < modeCount; ++m) {
        ahead.re[m] = voice.extraModes[m].re;
        ahead.im[m] = voice.extraModes[m].im;
    }
    ahead.age = voice.extraModeAge;
    ahead.switchCountdown = voice.extraModeSwitchCountdown;
    ahead.timerCountdowns[0] = voice.extraModeTimerCountdowns[0];
    ahead.timerCountdowns[1] = voice.extraModeTimerCountdowns[1];
    // Every frame turns all modes together and keeps what each adds.
    SteadyExtraModes modes;
    const ExtraModesRun run = layOutExtraModes(voice, fs, frames, modes);
    kernel.turnExtraModes(modes, ahead.addedA, ahead.addedB, run.modeCount, frames, run.ramps);
    moveExtraModesOn(voice, fs, modes, run.modeCount, frames);
    ahead.modeCount = run.modeCount;
}

void settleExtraModesAhead(Voice& voice, double fs, const ExtraModesAhead& ahead, int32_t frames) {
    for (int32_t m = 0; m < ahead.modeCount; ++m) {
        voice.extraModes[m].re = ahead.re[m];
        voice.extraModes[m].im = ahead.im[m];
    }
    voice.extraModeAge = ahead.age;
    voice.extraModeSwitchCountdown = ahead.switchCountdown;
    voice.extraModeTimerCountdowns[0] = ahead.timerCountdowns[0];
    voice.extraModeTimerCountdowns[1] = ahead.timerCountdowns[1];
    const float channelA = voice.channelA;
    const float channelB = voice.channelB;
    for (int32_t i = 0; i < frames; ++i) {
        runExtraModes(voice, fs);
    }
    voice.channelA = channelA;
    voice.channelB = channelB;
}

// The extra modes' additions of the frame turned ahead, added to the channels in mode
// order as turnExtraModes adds them.
void addExtraModesAhead(Voice& voice, const ExtraModesAhead& ahead, int32_t i) {
    float d = voice.channelA;
    float e = voice.channelB;
    for (int32_t m = 0; m < ahead.modeCount; ++m) {
        d += ahead.addedA[i][m];
        e += ahead.addedB[i][m];
    }
    voice.channelA = d;
    voice.channelB = e;
}

void runChannelStagesBeforeExtraModes(Voice& voice, const RenderPass& pass, const VoiceFrame& frame) {
    const double fs = pass.sampleRate;
    if (voice.key67ToneFrame >= 0) runKey67Tone(voice, fs);
    if (voice.key56ToneDepth > 0.0f) runKey56Tone(voice, fs, frame.frameGain);
    if (voice.ring5020Frames > 0) runRing5020(voice, fs);
}

bool onlyLowKeyBankFollowsExtraModes(const Voice& voice) {
    return !(voice.key56SideDepth > 0.0f || (voice.key76LevelB > 0.0f && voice.key == 76) || voice.key == 75 ||
             channelGainStagesRun(voice));
}

void runChannelStages(PianoEngine&, Voice& voice, const RenderPass& pass, VoiceFrame& frame,
                      const ExtraModesAhead* modesAhead) {
    const double fs = pass.sampleRate;
    runChannelStagesBeforeExtraModes(voice, pass, frame);
    if (modesAhead != nullptr) {
        addExtraModesAhead(voice, *modesAhead, frame.index);
    } else if (voice.extraModeCount != 0) {
        runExtraModes(voice, fs);
    }
    if (voice.key56SideDepth > 0.0f) runOnsetSideWindow(voice, fs);
    if (voice.key76LevelB > 0.0f && voice.key == 76) runKey76(voice, fs);
    if (voice.key == 75) runKey75(voice, fs);
    if (voice.lowKeyBank.frame >= 0) runLowKeyBank(voice, fs);
    runChannelGainStages(voice, fs);
}

void runChannelGainStages(Voice& voice, double fs) {
    // K9: key 27, an onset gain on the coefficient sets' counter that ends at 65 ms.
    if (voice.key27FirstPartialGain != 0.0f) {
        const double a = clamp01((voice.coefSetFrame / fs - 0.02) * 22.22222222);
        scaleChannels(voice, static_cast<float>((1.0 - smoothstep(a)) * voice.key27FirstPartialGain + 1.0));
        if (a >= 1.0) {
            voice.key27FirstPartialGain = 0.0f;
        }
    }
    if (voice.key36SetState >= 0) runKey36Curve(voice, fs);
    if (voice.key56FirstPartialFrame >= 0) runKey56Curve(voice, fs);
    if (voice.curveSetFrame >= 0) runCurveSet(voice, fs);
}

} // namespace kiro
