// The places of the optional per-voice stages in a voice's frame.
//
// Every function here is called once per frame of a sounding voice, at a fixed point of
// the frame (see renderVoice in render_voice.cpp for the whole order). Each one is the
// entry of one group of optional stages; a stage does nothing unless note-on switched
// it on in the voice. Groups that are not built yet have empty inline bodies, so they
// compile away and the frame keeps its order when they are filled in.
#pragma once

#include <cstdint>

#include "engine/partial_stage_constants.h"
#include "engine/piano_engine.h"
#include "engine/render_pass.h"

namespace kiro {

// The values of one frame of one voice, handed from step to step; none of them is
// stored in the voice.
struct VoiceFrame {
    int32_t index = 0;          // frame within the pass
    float frameGain = 1.0f;     // attack curve, treble gain and attack dip
    float force = 0.0f;         // hammer force (0 without contact or after the strike)
    float partialSumA = 0.0f;   // the partial bank's sums, then shaped by the stages
    float partialSumB = 0.0f;
    float crossfeed = 0.0f;     // x of the channel pair
    float gainProduct = 1.0f;   // G of the channel pair (starts at its start value G0)
    float releaseFade = 1.0f;   // X, the release fade of the sums, one factor of G
    float key61FundamentalCurve = 1.0f;  // key 61's fundamental curve value (1 when off)
    float left = 0.0f;          // the voice's output pair (L, R)
    float right = 0.0f;
};

// Pass set-up: the frame-invariant constants of the stages below.
inline void prepareStageConstants(StageConstants& constants, const PianoEngine& engine) {
    preparePartialStageConstants(constants.partial, engine.sampleRate);
}

// The four entries below are defined in partial_state_stages.cpp and
// partial_sum_stages.cpp. Once per pass, usesPartialStateStages tells whether a voice
// may run any of the first three, and partialSumStageMask which stages on the partial
// sums it may run (0: none); the frame skips what they rule out.
bool usesPartialStateStages(const Voice& voice);
uint64_t partialSumStageMask(const Voice& voice);

// First step of a frame, before the frame gain: the treble-extra decay window.
void runTrebleExtraWindow(Voice& voice, const RenderPass& pass);

// Between the partial kick and the partial bank: delayed changes of listed partials'
// rotations and mix weights.
void runDelayedPartialChanges(Voice& voice, const RenderPass& pass);

// After the partial bank: the key-60 age counter.
void advanceKey60Counter(Voice& voice, const RenderPass& pass);

// On the partial sums, before the frame gain: marked partials, partial sets and pair
// curves (they also set the channel-pair start gain frame.gainProduct, the release
// fade frame.releaseFade and key 61's frame.key61FundamentalCurve)...
void runPartialSumStages(PianoEngine& engine, Voice& voice, const RenderPass& pass, VoiceFrame& frame,
                         uint64_t stages);
// ...then the last stages on the sums before the frame gain.
inline void runPreGainSumStages(PianoEngine& engine, Voice& voice, const RenderPass& pass,
                                VoiceFrame& frame) {}

// On the partial sums after the frame gain.
inline void runPostGainSumStages(PianoEngine& engine, Voice& voice, const RenderPass& pass,
                                 VoiceFrame& frame) {}

// On channelA and channelB right after channel formation.
inline void runChannelStages(PianoEngine& engine, Voice& voice, const RenderPass& pass,
                             VoiceFrame& frame) {}

// The crossfeed term frame.crossfeed and the gain product frame.gainProduct of the
// channel pair.
inline void runCrossfeedAndGainStages(PianoEngine& engine, Voice& voice, const RenderPass& pass,
                                      VoiceFrame& frame) {}

// On the output pair (frame.left, frame.right) before voiceGain...
inline void runPairStages(PianoEngine& engine, Voice& voice, const RenderPass& pass,
                          VoiceFrame& frame) {}
// ...and after it.
inline void runLateGainStages(PianoEngine& engine, Voice& voice, const RenderPass& pass,
                              VoiceFrame& frame) {}

// The voice's quadrature bands on the output pair.
inline void runQuadratureBands(Voice& voice, VoiceFrame& frame, bool damped) {}

// The harmonic-mode banks: each returns what the voice adds to its bus this frame.
inline float renderSideModes(HarmonicModes& modes, float input, float sustain) { return 0.0f; }
inline float renderMidModes(HarmonicModes& modes, float input, float sustain) { return 0.0f; }

// Damped modes (onto the damped-mode buses), the resonator block and the key-95 curve,
// in this order, on the output pair.
inline void runBandStages(PianoEngine& engine, Voice& voice, RenderPass& pass, VoiceFrame& frame) {}

// After the pan rotation: the late decay set.
inline void runLateDecaySet(Voice& voice, const RenderPass& pass) {}

} // namespace kiro
