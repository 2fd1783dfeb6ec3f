// The pedal controllers: sustain (64) with its half-pedal hysteresis and pedal-noise
// triggers, sostenuto (66), soft pedal (67) and all notes off (123).
#include <algorithm>
#include <cmath>
#include <iterator>

#include "engine/dsp_math.h"
#include "engine/piano_engine.h"

namespace kiro {

namespace {

constexpr int kControllerSustain = 64;
constexpr int kControllerSostenuto = 66;
constexpr int kControllerSoftPedal = 67;
constexpr int kControllerAllNotesOff = 123;

// Sustain value at and above which the pedal holds the dampers off the strings.
constexpr float kSustainOnThreshold = 0.5f;
// Noise hysteresis: a pedal-down noise needs kDownNoiseValue or more after the value has
// been at kDownRearmMax or less; a pedal-up noise needs kUpNoiseValue or less after the
// value has been at kUpArmValue or more.
constexpr float kDownNoiseValue = 0.98f;
constexpr float kDownRearmMax = 0.9f;
constexpr float kUpNoiseValue = 0.02f;
constexpr float kUpArmValue = 0.1f;
// A last step larger than this plays the pedal-up noise at full level.
constexpr float kFastReleaseStep = 0.2f;
// Gaps between falling values that count towards the release time (seconds).
constexpr double kReleaseGapLimit = 0.08;
// The pedal-up level falls by 1.375 dB per e, e = release time / 0.72 s, at most 1.
constexpr double kReleaseTimeScale = 1.3888888888888888;
constexpr double kReleaseLevelExponent = -0.1375;

} // namespace

void PianoEngine::applyController(int controller, float value) {
    if (!std::isfinite(value)) {
        return;
    }
    const float x = clamp01(value);
    const bool wasOn = sustainState != 0.0f;

    if (controller == kControllerSoftPedal) {
        softPedal = x;
        return;
    }

    if (controller == kControllerSustain) {
        const double fs = sampleRate;
        const float c = sustainValue;

        // Release-time measurement: successive falling values close together add up.
        if (x < c && pedalReleaseFrames >= 0 && sustainEventAge < truncToInt(kReleaseGapLimit * fs)) {
            pedalReleaseFrames += sustainEventAge;
        }
        if (x != c) {
            sustainEventAge = 0;
        }
        if (x > c) {
            pedalReleaseFrames = -1;
        }

        // Arming of the two noises.
        const bool crossedDown = c >= kSustainOnThreshold && x < kSustainOnThreshold;
        if (crossedDown) {
            pedalReleaseFrames = 0;
        }
        if (!crossedDown && x > kDownRearmMax) {
            pedalUpArmed = 1;
        } else {
            pedalDownArmed = 1;
            if (x >= kUpArmValue) {
                pedalUpArmed = 1;
            }
        }

        if (pedalDownArmed && x >= kDownNoiseValue) {
            triggerPedalNoise(downNoisePicker.next(), 1.0f);
            pedalDownArmed = 0;
        }

        float newState;
        if (pedalUpArmed && x <= kUpNoiseValue) {
            const double e =
                (c - x > kFastReleaseStep) ? 0.0 : clamp01(pedalReleaseFrames * kReleaseTimeScale / fs);
            triggerPedalNoise(2 + upNoisePicker.next(), static_cast<float>(std::pow(10.0, kReleaseLevelExponent * e)));
            sustainValue = x;
            pedalReleaseFrames = -1;
            pedalUpArmed = 0;
            newState = 0.0f;
        } else {
            sustainValue = x;
            newState = x >= kSustainOnThreshold ? 1.0f : 0.0f;
        }
        sustainState = newState;

        // Key 36 switches the rotation of a few listed partials with the pedal.
        const bool isOn = newState != 0.0f;
        if (wasOn != isOn) {
            const int s = isOn ? 1 : 0;
            for (Voice& voice : voices) {
                if (voice.key != 36) {
                    continue;
                }
                const int count = std::min(voice.key36RotCount, static_cast<int>(std::size(voice.key36RotIndices)));
                for (int i = 0; i < count; ++i) {
                    const int p = voice.key36RotIndices[i];
                    voice.rotRe[p] = voice.rotReBase[p] = voice.key36RotRe[i][s];
                    voice.rotIm[p] = voice.rotImBase[p] = voice.key36RotIm[i][s];
                }
            }
        }
    } else if (controller == kControllerSostenuto) {
        const bool on = x >= kSustainOnThreshold;
        if (on == (sostenutoOn != 0)) {
            return;
        }
        // Only the keys held at this moment are latched.
        for (Voice& voice : voices) {
            voice.sostenutoLatch = (on && voice.keyHeld) ? 1 : 0;
        }
        sostenutoOn = on ? 1 : 0;
    }

    // Damper pass over the sounding voices.
    if (controller == kControllerAllNotesOff) {
        for (Voice& voice : voices) {
            if (voice.key < 0) {
                continue;
            }
            voice.keyHeld = 0;
            updateDamper(voice, false);
        }
        return;
    }
    const bool pedalReleased = controller == kControllerSustain && wasOn && sustainState == 0.0f;
    for (Voice& voice : voices) {
        if (voice.key >= 0) {
            updateDamper(voice, pedalReleased);
        }
    }
}

bool PianoEngine::controllerChangesRender(int controller, float value) const {
    if (!std::isfinite(value)) {
        return false;
    }
    const float x = clamp01(value);
    switch (controller) {
        case kControllerSoftPedal:
            // Read by note-ons only.
            return false;
        case kControllerSustain:
            // A repeated value moves only the noise arming, unless it fires an armed noise;
            // the sustain state and so every damper stay as they are.
            return x != sustainValue || (pedalDownArmed && x >= kDownNoiseValue) || (pedalUpArmed && x <= kUpNoiseValue);
        case kControllerSostenuto:
            return (x >= kSustainOnThreshold) != (sostenutoOn != 0);
        case kControllerAllNotesOff:
            return std::any_of(std::begin(voices), std::end(voices),
                               [](const Voice& voice) { return voice.key >= 0 && voice.keyHeld != 0; });
        default:
            return true;
    }
}

} // namespace kiro
