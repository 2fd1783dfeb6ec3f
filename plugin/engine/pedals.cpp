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

// The noises a new sustain value fires.
struct SustainNoises {
    bool down;
    bool up;
};

// Arms the two noises for the value x that follows the value c, and disarms those that x
// fires.
SustainNoises armSustainNoises(float c, float x, uint8_t& downArmed, uint8_t& upArmed) {
    const bool crossedDown = c >= kSustainOnThreshold && x < kSustainOnThreshold;
    if (!crossedDown && x > kDownRearmMax) {
        upArmed = 1;
    } else {
        downArmed = 1;
        if (x >= kUpArmValue) {
            upArmed = 1;
        }
    }
    const SustainNoises fired = {downArmed != 0 && x >= kDownNoiseValue, upArmed != 0 && x <= kUpNoiseValue};
    if (fired.down) {
        downArmed = 0;
    }
    if (fired.up) {
        upArmed = 0;
    }
    return fired;
}

// The release-time measurement for a new sustain value x: successive falling values close
// together add up, a rise ends the measurement and the crossing below the switch point
// starts it. Every new value restarts the event age.
void measureSustainRelease(PianoEngine& engine, float x) {
    const float c = engine.sustainValue;
    if (x < c && engine.pedalReleaseFrames >= 0 &&
        engine.sustainEventAge < truncToInt(kReleaseGapLimit * engine.sampleRate)) {
        engine.pedalReleaseFrames += engine.sustainEventAge;
    }
    if (x != c) {
        engine.sustainEventAge = 0;
    }
    if (x > c) {
        engine.pedalReleaseFrames = -1;
    }
    if (c >= kSustainOnThreshold && x < kSustainOnThreshold) {
        engine.pedalReleaseFrames = 0;
    }
}

} // namespace

bool sustainValueSwitches(SustainPedal& pedal, float x) {
    const SustainNoises fired = armSustainNoises(pedal.value, x, pedal.downArmed, pedal.upArmed);
    const float state = !fired.up && x >= kSustainOnThreshold ? 1.0f : 0.0f;
    const bool switches = fired.down || fired.up || state != pedal.state;
    pedal.value = x;
    pedal.state = state;
    return switches;
}

void PianoEngine::moveSustain(float x) {
    const float c = sustainValue;
    measureSustainRelease(*this, x);
    armSustainNoises(c, x, pedalDownArmed, pedalUpArmed);
    sustainValue = x;
}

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
        const float c = sustainValue;
        measureSustainRelease(*this, x);
        const SustainNoises fired = armSustainNoises(c, x, pedalDownArmed, pedalUpArmed);
        if (fired.down) {
            triggerPedalNoise(downNoisePicker.next(), 1.0f);
        }

        float newState;
        if (fired.up) {
            const double e =
                (c - x > kFastReleaseStep) ? 0.0 : clamp01(pedalReleaseFrames * kReleaseTimeScale / sampleRate);
            triggerPedalNoise(2 + upNoisePicker.next(), static_cast<float>(std::pow(10.0, kReleaseLevelExponent * e)));
            pedalReleaseFrames = -1;
            newState = 0.0f;
        } else {
            newState = x >= kSustainOnThreshold ? 1.0f : 0.0f;
        }
        sustainValue = x;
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
        case kControllerSustain: {
            // A repeated value moves only the noise arming, unless it fires an armed noise;
            // the sustain state and so every damper stay as they are.
            SustainPedal pedal = sustainPedal();
            return sustainValueSwitches(pedal, x) || x != sustainValue;
        }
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
