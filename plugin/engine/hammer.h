// The hammer: a compressible felt that strikes the string of a voice, and what happens
// once it has left the string (the median check and the partial kick).
//
// While a voice's contact window (onsetDelay) is open, each frame the hammer moves
// towards the string at its velocity strikeStrength; where it presses into the string
// the felt's force F slows it, excites the partial bank (F * combLevel per partial) and
// drives the engine's low modes and, for the top keys, the body modes.
#pragma once

#include <cmath>
#include <cstdint>

#include "engine/piano_engine.h"
#include "engine/render_pass.h"
#include "engine/voice_stages.h"

namespace kiro {

// Once per note, when the hammer leaves: raises partials that lie far below the median
// level of their neighbours on the same string (medianThreshold dB, 0 = off).
void runMedianCheck(Voice& voice);

// Once per note, when the hammer leaves: adds the magnitude of partial 0 to the real
// state of the voice's kick partials.
void kickPartials(Voice& voice);

// One frame of the hammer; runs only while voice.onsetDelay > 0 at the start of the
// frame. Sets frame.force, the excitation of this frame's partial bank.
inline void strikeHammer(PianoEngine& engine, Voice& voice, const RenderPass& pass,
                         VoiceFrame& frame) {
    const int32_t windowAtStart = voice.onsetDelay;
    const float velocity = voice.strikeStrength;
    const float string = voice.stringAtStrike;
    const float step = voice.msPerSample;
    const float compression = (velocity - string) * step + voice.hammerCompression;
    voice.hammerCompression = compression;

    float force = 0.0f;
    if (compression > 0.0f) {
        if (voice.hammerTouched == 0) {
            voice.hammerTouched = 1;
            voice.onsetDelay = pass.contactFrames;
        }
        const float shape = velocity >= string ? 1.0f : voice.strikeShape[0];
        force = std::sqrt(compression) * (step * voice.strikeFactor) *
                ((compression * voice.strikeShape[1] / (compression + 0.5f) + 1.0f) * shape *
                 (compression * compression));
        voice.strikeStrength = velocity - force;

        const float excitation = force * frame.frameGain;
        const int32_t i = pass.engineInputOffset + frame.index;
        engine.lowModeInput[i] += excitation * voice.lowModeSend;
        if (voice.key >= 87) {
            for (int j = 0; j < kBodyExcitationInputs; ++j) {
                engine.bodyExcitation[i][j] += excitation * voice.bodyExciteSends[j];
            }
        }
        voice.onsetDelay -= 1;
    } else {
        // Without contact the window runs down, or closes at once when the hammer has
        // touched and is now moving away.
        voice.onsetDelay = (voice.hammerTouched != 0 && velocity <= 0.0f) ? 0 : windowAtStart - 1;
    }

    if (voice.onsetDelay == 0) {
        if (voice.medianChecked == 0) {
            runMedianCheck(voice);
        }
        kickPartials(voice);
    }
    frame.force = force;
}

} // namespace kiro
