// The plug-in's audio component: answers IComponent and IAudioProcessor through the SDK's
// AudioEffect base and owns the whole sound-making machinery as members of itself: the
// piano engine, the key-transient, damper-noise and equaliser layers, the Perspective
// setting and the held-keys words. Everything is built once in the constructor; nothing is
// allocated afterwards, so the object (several megabytes) lives on the heap.
//
// Threads: process runs on the host's audio thread and owns the engine and the layers.
// setActive, setProcessing and setBusArrangements are never called while process runs.
// getState and setState may run on another thread at any time; they meet the audio thread
// only through the lock-free SettingsMirror and StateHandOff (state_exchange.h). heldKeys
// may be read from any thread.
#pragma once

#include "engine/damper_noise.h"
#include "engine/key_transients.h"
#include "engine/piano_engine.h"
#include "engine/tone_body_eq.h"
#include "pluginterfaces/vst/ivstevents.h"
#include "public.sdk/source/vst/vstaudioeffect.h"
#include "shell/held_keys.h"
#include "shell/held_keys_registry.h"
#include "shell/state_exchange.h"

namespace kiro {

class Processor : public Steinberg::Vst::AudioEffect {
public:
    Processor();
    ~Processor() override;

    // IPluginBase / IComponent
    Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
    Steinberg::tresult PLUGIN_API setActive(Steinberg::TBool state) override;
    Steinberg::tresult PLUGIN_API setState(Steinberg::IBStream* state) override;
    Steinberg::tresult PLUGIN_API getState(Steinberg::IBStream* state) override;

    // IConnectionPoint: announce and withdraw the held-keys handle (processor_connection.cpp)
    Steinberg::tresult PLUGIN_API connect(Steinberg::Vst::IConnectionPoint* other) override;
    Steinberg::tresult PLUGIN_API disconnect(Steinberg::Vst::IConnectionPoint* other) override;

    // IAudioProcessor
    Steinberg::tresult PLUGIN_API setBusArrangements(Steinberg::Vst::SpeakerArrangement* inputs,
                                                     Steinberg::int32 numIns,
                                                     Steinberg::Vst::SpeakerArrangement* outputs,
                                                     Steinberg::int32 numOuts) override;
    Steinberg::tresult PLUGIN_API setProcessing(Steinberg::TBool state) override;
    Steinberg::tresult PLUGIN_API process(Steinberg::Vst::ProcessData& data) override;
    Steinberg::uint32 PLUGIN_API getTailSamples() override;

    // Applies one normalised parameter value (ParameterId) to the engine and the layers.
    // A value that is not finite changes nothing; others are clamped to 0..1. Audio thread.
    void applyParameter(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value);

    // Gain of everything the processor-level layers add: Output^2 / 0.49, so 1 at the
    // default Output of 0.7.
    double layerGain() const { return engine.output * engine.output * 2.0408163265306123; }

    // Owned sound state, in this order. The audio thread alone writes all of it (setActive
    // and setProcessing run while it is idle); heldKeys may be read from any thread.
    HeldKeys heldKeys;
    PianoEngine engine;
    KeyTransients keyTransients;
    DamperNoise damperNoise;
    ToneBodyEq toneBodyEq;
    bool audiencePerspective = false;  // Perspective: false = Player (channels exchanged)

private:
    void applyPendingState();
    void handleEvent(const Steinberg::Vst::Event& event);
    void noteOn(const Steinberg::Vst::NoteOnEvent& note);
    void noteOff(const Steinberg::Vst::NoteOffEvent& note);
    void allSoundOff();
    // Whether a point of the parameter with this value, due at the frame, ends the engine's
    // span: the engine renders on across the points that change nothing it reads, and
    // takes Output and Pedal Noise points, and Sustain points that switch nothing, into the
    // span's master changes while they fit.
    bool pointEndsEngineSpan(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value, Steinberg::int32 due);
    // Whether the engine's span takes the event, which the walk handles at the frame: a
    // note-on while there is room, which the engine then starts at its frame.
    bool spanTakesEvent(const Steinberg::Vst::Event& event, Steinberg::int32 frame);
    // Renders the engine over a span with its master changes (the engine applies the Sustain
    // points among them at their frames) and its note-ons, then forgets them.
    void renderEngineSpan(float* left, float* right, Steinberg::int32 start, Steinberg::int32 frames);
    // The processor-level layers of one segment on the engine's output.
    void renderSegment(float* left, float* right, Steinberg::int32 frames);

    // The master changes of the span being formed, in frame order, at frames of the block.
    static constexpr int kMaxSpanChanges = 128;
    MasterChange spanChanges[kMaxSpanChanges] = {};
    int spanChangeCount = 0;
    // The note-ons that the span being formed takes, at their frames of the block, in order.
    static constexpr int kMaxSpanNotes = 128;
    NoteStart spanNotes[kMaxSpanNotes] = {};
    int spanNoteCount = 0;
    // The sustain pedal as the span's points so far leave it (known once the first Sustain
    // point of the span being formed is asked about).
    SustainPedal spanSustain = {};
    bool spanSustainKnown = false;
    // Where the walk through the block stands (the frame whose points are being applied),
    // and the frame up to which the engine has rendered the block.
    Steinberg::int32 walkedTo = 0;
    Steinberg::int32 engineRenderedTo = 0;

    SettingsMirror settings;  // what getState writes
    StateHandOff pendingState;  // what setState has accepted and the audio thread not yet applied
    // Makes heldKeys readable by the controller for the processor's whole life; declared
    // last, so it leaves the table before anything else is destroyed.
    HeldKeysRegistration heldKeysRegistration{heldKeys};
};

} // namespace kiro
