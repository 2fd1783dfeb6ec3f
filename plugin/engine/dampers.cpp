// Note-off and the damper transition of a voice.
//
// updateDamper decides whether a voice's damper rests on the string and, on a change,
// sets the per-key release values and the damper timers; updateVoiceDamping rewrites
// the rotation (per-sample frequency and decay) of every partial from one of the
// voice's two damper decay sets (A: the first damping, B: the settled damping) or
// restores the undamped rotation.
#include <algorithm>
#include <cmath>

#include "engine/damper_tables.h"
#include "engine/dsp_math.h"
#include "engine/piano_engine.h"

namespace kiro {

namespace {

constexpr int kLowestKey = 21;
constexpr int kHighestKey = 108;
// Keys above this one have no damper.
constexpr int kHighestDampedKey = 92;

// Partials whose damping feeds the seven quadrature bands, in band order.
constexpr int kQuadratureBandPartials[QuadratureBands::kBands] = {0, 1, 2, 3, 4, 6, 9};

// Per-sample factor exp(k / fs), in double precision.
double perSample(double k, double fs) { return std::exp(k / fs); }

// Frames of a time span: trunc(seconds x fs).
int32_t framesOf(double seconds, double fs) { return truncToInt(seconds * fs); }

} // namespace

void PianoEngine::noteOff(int key, int noteId, int channel) {
    if (key < kLowestKey || key > kHighestKey) {
        return;
    }
    Voice* oldest = nullptr;
    for (Voice& voice : voices) {
        if (!voice.keyHeld || voice.channel != channel) {
            continue;
        }
        const bool matches = noteId >= 0 ? voice.noteId == noteId : voice.key == key;
        if (matches && (oldest == nullptr || voice.serial < oldest->serial)) {
            oldest = &voice;
        }
    }
    if (oldest != nullptr) {
        oldest->keyHeld = 0;
        updateDamper(*oldest, false);
    }
}

void PianoEngine::updateDamper(Voice& voice, bool pedalReleased) {
    const double fs = sampleRate;
    const bool P = pedalReleased;
    const bool E = voice.key <= kHighestDampedKey && !voice.keyHeld && !voice.sostenutoLatch && sustainState == 0.0f;
    if (E == (voice.damperEngaged != 0)) {
        return;
    }

    // Key 69: measure the time from the engage to the next lift.
    if (voice.key == 69 && voice.key69ReleaseGainsA[0] > 0.0f) {
        if (E && voice.key69ReleaseFrames < 0) {
            voice.key69ReleaseFrames = 0;
        }
        if (!E && voice.key69ReleaseFrames >= 0) {
            voice.key69ReleaseFraction = static_cast<float>(clamp01(voice.key69ReleaseFrames * 5.2631578947368425 / fs));
        }
    }

    if (voice.key == 54 && E && P) {
        // Key 54 released by the pedal: a slow then a fast fall of its loud pair.
        voice.key54Decay = static_cast<float>(std::exp(-2.878231246308668 / fs));
        voice.key54Frames = framesOf(0.03, fs);
        voice.key54FastDecay = static_cast<float>(std::exp(-18.420679976375478 / fs));
        voice.damperKeyRelease = 0;
    } else {
        voice.key54Decay = 1.0f;
        voice.key54FastDecay = 1.0f;
        if (voice.key == 61) {
            const bool pedalEngage = E && P;
            voice.key61Decay = pedalEngage ? static_cast<float>(std::exp(-5.29594549320795 / fs)) : 1.0f;
            voice.key61FastDecay = pedalEngage ? static_cast<float>(std::exp(-8.059047489664271 / fs)) : 1.0f;
        }

        voice.damperKeyRelease = (E && !P) ? 1 : 0;

        if (voice.key == 56 && voice.damperKeyRelease && voice.key56ReleaseDepth > 0.0f) {
            const double t = voice.key56FirstPartialFrame / fs;
            const double u = clamp01((t - 0.9) * 1.25);
            const double w = clamp01((t - 1.7) * 0.4566210045662101);
            voice.key56ReleaseDecay = static_cast<float>(
                std::exp(voice.key56ReleaseDepth * (1.0 - w) * (-4.374911494389176 + 1.3815509982281606 * u) / fs));
        }
    }

    if (E && P) {
        // Pedal engage: the decay changes depend on how long the note has rung.
        if (voice.damperRateA > 0.0f) {
            voice.damperRateAOffset =
                static_cast<float>(0.7 * clamp01((voice.decayAgeFrames / fs - 1.93) * 2.0833333333333335));
        }
        if (voice.lateDecayRate > 0.0f) {
            const double g = clamp(1.25 - 1.3 * std::max(0.0, voice.lateDecayAgeFrames / fs - 0.85), 0.0, 1.25);
            voice.extraDecay = static_cast<float>(std::exp(-voice.lateDecayRate * g / fs));
        }
        if (voice.key == 76) {
            const double u = clamp01((voice.key76AgeFrames / fs - 0.35) * 1.4285714285714286);
            voice.extraDecay = static_cast<float>(std::exp((0.62 * u - 0.21) / fs));
        }
        if (voice.key == 60) {
            voice.extraDecay = static_cast<float>(std::exp(-clamp(0.83 * voice.key60AgeFrames / fs - 0.1, 0.0, 0.78) / fs));
        }
    }

    // Key 37: the release set starts once, at the first engage.
    if (voice.key37Frame >= 0 && E && voice.key37ReleaseFrames < 0) {
        const double t = voice.key37LiftedFrames / fs;
        voice.key37ModeRamp = static_cast<float>(clamp01((t - 0.95) * 1.3333333333333333));

        int lo = 0;
        int hi = 1;
        double G = clamp01((t - 0.9) * 1.25);
        if (t >= 1.7) {
            lo = 1;
            hi = 2;
            G = clamp01((t - 1.7) * 0.4347826086956522);
        }
        const double h = P ? 0.0 : clamp01(t * 1.1111111111111112);
        for (int j = 0; j < 7; ++j) {
            const double db = kKey37ModeDb[lo][j] + (kKey37ModeDb[hi][j] - kKey37ModeDb[lo][j]) * G;
            voice.key37ModeGains[j] = static_cast<float>(amplitudeFromDb(h * db));
        }

        voice.key37ReleaseStart = voice.key37ReleaseGain;
        voice.key37ReleaseFrames = 0;

        const double n = voice.key37Frame / fs;
        lo = 0;
        hi = 1;
        double q = clamp01((n - 0.16) * 2.941176470588235);
        if (n >= 0.5) {
            lo = 1;
            hi = 2;
            q = clamp01((n - 0.5) * 1.6666666666666667);
        }
        for (int j = 0; j < 4; ++j) {
            const double db = kKey37ReleaseDb[lo][j] + (kKey37ReleaseDb[hi][j] - kKey37ReleaseDb[lo][j]) * q;
            voice.key37ReleaseCurve[j] = static_cast<float>(amplitudeFromDb(-db));
        }
    }

    if (voice.key == 37) {
        if (!E && voice.key37ReleaseFrames >= 0) {
            const double u = clamp01((0.6 - voice.key37AgeFrames / fs) * 3.3333333333333335);
            voice.key37LiftDecay = static_cast<float>(std::exp(-1.2088571234496406 * u / fs));
            voice.key37HoldFrames = 0;
            voice.key37State = -1;
        } else if (E && P && voice.key37HoldFrames > 0 && voice.key37ModeRamp > 0.0f) {
            const double v = clamp(voice.key37AgeFrames / fs, 0.12, 0.52);
            const double G = clamp(voice.key37HoldFrames / fs, 0.5, 1.1);
            const double H = G * v;
            voice.key37LevelAtEngage[0] = voice.key37Level;
            float* gains = voice.key37EngageGains();
            for (int j = 0; j < 6; ++j) {
                const Key37PolyRow& k = kKey37Poly[j];
                const double db = std::max(0.0, k.a * H - k.b * G + k.c * v + k.d);
                gains[j] = static_cast<float>(voice.key37Level * amplitudeFromDb(-db * voice.key37ModeRamp));
            }
            voice.key37State = 0;
        }
    }

    voice.damperEngaged = E ? 1 : 0;
    int32_t* timers = voice.damperTimers;
    if (E && P) {
        // Pedal release: no damping for 14 ms, then set A, then set B 130 ms later.
        timers[0] = 0;
        timers[1] = framesOf(0.014, fs);
        timers[2] = std::max(1, framesOf(0.13, fs));
        updateVoiceDamping(voice, timers[1] == 0 ? voice.damperDecayA : nullptr, 1.0f);
    } else if (E) {
        // Key release: set A at once (scaled by key36Decay for the first 35 ms when
        // the key asks for it), set B after 160 ms.
        const bool scaled = voice.key36Decay < 1.0f;
        timers[0] = scaled ? framesOf(0.035, fs) : 0;
        timers[1] = 0;
        timers[2] = std::max(1, framesOf(0.16, fs));
        updateVoiceDamping(voice, voice.damperDecayA, (scaled && timers[0] != 0) ? voice.key36Decay : 1.0f);
    } else {
        // Lift: the undamped rotation at once.
        timers[0] = 0;
        timers[1] = 0;
        timers[2] = 0;
        updateVoiceDamping(voice, nullptr, 1.0f);
    }
}

void PianoEngine::updateVoiceDamping(Voice& voice, const float* decays, float scale) {
    const double fs = sampleRate;
    const float* D = decays;
    const bool EN = voice.damperEngaged != 0;
    const bool KR = voice.damperKeyRelease != 0;
    const bool setA = D != nullptr && D == voice.damperDecayA;
    const bool setB = D != nullptr && !setA;
    const int key = voice.key;
    auto multiply = [&scale](double factor) { scale *= static_cast<float>(factor); };

    if (voice.damperRateB > 0.0f && EN && D) {
        double t;
        if (KR) {
            t = setA ? -0.08 : clamp((voice.damperRateBAgeFrames / fs - 0.63) * 1.2, -0.55, 0.3) - 0.21;
        } else {
            t = setA ? 1.1 : 0.42;
        }
        multiply(perSample(voice.damperRateB * t, fs));
    }
    if (voice.damperRateA > 0.0f && EN && D) {
        double t;
        if (KR) {
            t = setA ? -0.2 : 0.32;
        } else {
            t = setA ? -1.25 : voice.damperRateAOffset + 0.88;
        }
        multiply(perSample(voice.damperRateA * t, fs));
    }

    // Per-key decay changes of a pedal engage.
    if (EN && !KR) {
        switch (key) {
        case 22:
        case 56:
        case 79:
        case 60:
        case 64:
        case 66:
            if (setB) {
                scale *= voice.extraDecay;
            }
            break;
        case 41:
            if (voice.key41DampRate > 0.0f) {
                const double k = setA ? -1.65 : (setB ? -0.43 : 0.0);
                multiply(perSample(voice.key41DampRate * k, fs));
            }
            break;
        case 40:
            if (voice.groupGainPartials[0][0] >= 0) {
                if (setA) {
                    multiply(perSample(1.6, fs));
                } else if (setB) {
                    multiply(perSample(-0.36, fs));
                }
            }
            break;
        case 76:
            if (voice.groupGainPartials[0][0] >= 0) {
                if (setA) {
                    multiply(perSample(-2.65, fs));
                } else if (setB) {
                    scale *= voice.extraDecay;
                }
            }
            break;
        case 72:
            if (D && voice.key72DampRate > 0.0f) {
                multiply(perSample(1.3636363636363638 * voice.key72DampRate, fs));
            }
            break;
        case 67:
            if (setA) {
                multiply(perSample(-4.0, fs));
            } else if (setB) {
                multiply(perSample(1.8, fs));
            }
            break;
        default:
            break;
        }
    }

    // Extra modes follow the damping of partial 15.
    const float m = (voice.extraModeCount != 0 && D) ? scale * D[15] : 1.0f;
    voice.extraModeDamping = m;
    if (voice.extraModeTimerIndices[0] >= 0) {
        voice.extraModeDampingA = 1.0f - (1.0f - m) * 0.7f;
    }
    if (voice.extraModeSensitiveIndex >= 0) {
        voice.extraModeDampingB = std::max(0.0f, 1.0f - (1.0f - m) * voice.extraModeSensitivity);
    }

    // Paired partials of a pedal engage: the pair gets its own decay factor l.
    voice.levelDecay = 0.0f;
    float l = 1.0f;
    if (voice.pairRateB > 0.0f && EN && !KR && D) {
        const double pairRate = voice.pairRate;
        const double pairRateB = voice.pairRateB;
        if (setA) {
            multiply(perSample(-5.0 * pairRate, fs));
            l = static_cast<float>(perSample(5.0 * pairRate - 7.2 * pairRateB, fs));
        } else {
            multiply(perSample(-3.0 * pairRate, fs));
            l = static_cast<float>(perSample(3.0 * pairRate - 4.4 * pairRateB, fs));
        }
    }

    const bool key40Soften = key == 40 && EN && !KR && voice.groupGainPartials[0][0] < 0 && D;
    const int pairFirst = key == 34 ? 1 : 0;
    const bool pairDecays = D && KR && voice.pairPartialIndex >= 0;
    const float* pairDecay = setA ? voice.pairDecayA : voice.pairDecayB;
    const bool key61Rule = key == 61 && EN && D;
    const bool bandsEnabled = voice.quadratureBands.enabled != 0;

    for (int i = 0; i < voice.paddedPartialCount; ++i) {
        float g = D ? scale * D[i] : 1.0f;
        if (i == voice.key63PartialFirst || i == voice.key63PartialSecond) {
            g *= l;
        }
        if (key40Soften) {
            g = static_cast<float>(std::pow(static_cast<double>(g), setA ? 0.8 : 0.91));
        }
        if (i == 7 && voice.key67ToneFrame >= 0) {
            voice.partial7Damping = g;
        }
        if (i == 0 && voice.key56ToneDepth > 0.0f) {
            voice.firstPartialDamping = g;
        }
        if (pairDecays) {
            if (i == pairFirst) {
                g = scale * pairDecay[0];
            } else if (i == voice.pairPartialIndex) {
                g = scale * pairDecay[1];
            }
        }
        if (bandsEnabled) {
            for (int b = 0; b < QuadratureBands::kBands; ++b) {
                if (kQuadratureBandPartials[b] == i) {
                    voice.quadratureBands.bandDamping[b] = g;
                }
            }
        }
        if (key61Rule) {
            int c = -1;
            if (i == voice.key61PartialIndices[3]) {
                c = 1;
            } else if (i == voice.key61PartialIndices[2]) {
                c = 0;
            } else if (i == voice.key61PartialIndices[1]) {
                c = 1;
            } else if (i == voice.key61PartialIndices[0]) {
                c = 0;
            }
            if (c >= 0) {
                const double t = voice.key61AgeFrames / fs;
                const double K = clamp01((t - 0.9) * 1.25);
                const double L = clamp01(2.0 * (t - 0.3));
                const double R = clamp01(3.0 - t);
                const int s = setA ? 0 : 1;
                const int start = KR ? 0 : 2;
                const double I = kKey61Damping[start][c][s];
                const double M = kKey61Damping[start + 1][c][s];
                // The rule eases the damper on the lowest harmonics, but by at most half
                // of its rate: taken off whole, they would ring on undamped after the key
                // is up until the voice is cut at the silence level.
                const float eased = static_cast<float>(g * std::exp(-(I + (M - I) * K) * L * R / fs));
                g = std::min({1.0f, std::sqrt(g), eased});
            }
        }
        // The base rotation carries the partial's own decay weight; a damped partial
        // takes the damper decay instead, so the weight is divided out again.
        const float w = g >= 1.0f ? 1.0f : voice.partialWeight[i];
        voice.rotRe[i] = g * voice.rotReBase[i] / w;
        voice.rotIm[i] = g * voice.rotImBase[i] / w;
        voice.levelDecay = std::max(voice.levelDecay, g);
    }
}

} // namespace kiro
