#include "shell/processor.h"

#include <algorithm>
#include <cmath>

#include "engine/dsp_math.h"
#include "engine/page_touch.h"
#include "engine/transient_samples.h"
#include "shell/block_segments.h"
#include "shell/flush_denormals.h"
#include "shell/parameter_ids.h"
#include "shell/plugin_ids.h"
#include "shell/processor_state.h"

namespace kiro {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// The rate the engine and the layers are prepared for when the host has set none usable.
constexpr double kFallbackSampleRate = 48000.0;

// The engine keeps Pedal Noise as twice its normalised value, in single precision. A value
// too small for a normal float is 0: the audio thread, which flushes denormals, would make it
// 0 anyway, and the state must report the same value on every thread.
float pedalNoiseFromNormalised(double v) {
    const float f = static_cast<float>(v * 2.0);
    return std::fpclassify(f) == FP_SUBNORMAL ? 0.0f : f;
}

// A note velocity as the layers and the engine may use it: 0..1, and 0 when not finite.
float sanitizedVelocity(float velocity) { return std::isfinite(velocity) ? clamp01(velocity) : 0.0f; }

// Whether note-on reads what a point of the parameter sets (everything but the master
// stage's Output and Pedal Noise, and the Perspective of the layers).
bool noteOnReads(ParamID id) { return id != kParamOutput && id != kParamPedalNoise && id != kParamPerspective; }

// The two channels of the first output bus, or nulls when the block has no usable
// stereo output (then parameters and events still take effect but nothing is rendered).
struct OutputChannels {
    AudioBusBuffers* bus = nullptr;
    float* left = nullptr;
    float* right = nullptr;

    explicit OutputChannels(ProcessData& data) {
        if (data.numOutputs <= 0 || !data.outputs) return;
        AudioBusBuffers& out = data.outputs[0];
        if (out.numChannels != 2 || !out.channelBuffers32) return;
        if (!out.channelBuffers32[0] || !out.channelBuffers32[1]) return;
        bus = &out;
        left = out.channelBuffers32[0];
        right = out.channelBuffers32[1];
    }
};

} // namespace

Processor::Processor() {
    settings.tone.store(engine.tone, std::memory_order_relaxed);
    settings.body.store(engine.body, std::memory_order_relaxed);
    settings.touch.store(engine.touch, std::memory_order_relaxed);
    settings.output.store(engine.output, std::memory_order_relaxed);
    settings.pedalNoise.store(engine.pedalNoise, std::memory_order_relaxed);
    settings.toneTiltEnabled.store(engine.toneTiltEnabled != 0, std::memory_order_relaxed);
    settings.audiencePerspective.store(audiencePerspective, std::memory_order_relaxed);
    setControllerClass(kControllerUID);
}

Processor::~Processor() = default;

tresult PLUGIN_API Processor::initialize(FUnknown* context) {
    const tresult result = AudioEffect::initialize(context);
    if (result != kResultOk) return result;
    addEventInput(STR16("Piano MIDI"), 16, kMain, BusInfo::kDefaultActive);
    addAudioOutput(STR16("Piano"), SpeakerArr::kStereo, kMain, BusInfo::kDefaultActive);
    return kResultOk;
}

tresult PLUGIN_API Processor::setActive(TBool state) {
    // Activation and deactivation prepare alike: the shared transient table exists and
    // every voice and layer is silent at the current rate.
    transientSamples();
    keyTransients.reset();
    const double hostRate = processSetup.sampleRate;
    const double rate = std::isfinite(hostRate) && hostRate > 0.0 ? hostRate : kFallbackSampleRate;
    engine.prepare(rate);
    damperNoise.prepare(rate);
    toneBodyEq.prepare(rate);
    if (state) {
        // The first blocks find the code and tables, the engine's and the layers' memory and,
        // when they run on this thread, the stack in place, instead of faulting them in.
        touchModuleImage();
        touchPages(engine);
        touchPages(keyTransients);
        touchPages(damperNoise);
        touchPages(toneBodyEq);
        touchStack(kRendererStackBytes);
    }
    return AudioEffect::setActive(state);
}

tresult PLUGIN_API Processor::setProcessing(TBool state) {
    if (!state) allSoundOff();
    return kResultOk;
}

tresult PLUGIN_API Processor::setBusArrangements(SpeakerArrangement* /*inputs*/, int32 numIns,
                                                 SpeakerArrangement* outputs, int32 numOuts) {
    // The buses are fixed: no audio input and one stereo output. Nothing is stored.
    const bool accepted = numIns == 0 && numOuts == 1 && outputs && outputs[0] == SpeakerArr::kStereo;
    return accepted ? kResultTrue : kResultFalse;
}

uint32 PLUGIN_API Processor::getTailSamples() { return kInfiniteTail; }

tresult PLUGIN_API Processor::process(ProcessData& data) {
    const ScopedFlushDenormals flushDenormals;
    walkedTo = 0;
    engineRenderedTo = 0;
    applyPendingState();
    const OutputChannels out(data);
    walkBlockInSpans(
        data.numSamples, data.inputParameterChanges, data.inputEvents,
        [this](ParamID id, ParamValue value) { applyParameter(id, value); },
        [this](const Event& event) { handleEvent(event); },
        [this](const Event& event, int32 frame) { return spanTakesEvent(event, frame); },
        [this](ParamID id, ParamValue value, int32 due) { return pointEndsEngineSpan(id, value, due); },
        [this, &out](int32 start, int32 frames) {
            if (out.bus) renderEngineSpan(out.left, out.right, start, frames);
            spanChangeCount = 0;
            spanNoteCount = 0;
            spanSustainKnown = false;
        },
        [this, &out](int32 start, int32 frames) {
            if (out.bus) {
                renderSegment(out.left + start, out.right + start, frames);
            } else {
                damperNoise.setGain(engine.pedalNoise);
            }
            walkedTo = start + frames;
        });
    if (out.bus) out.bus->silenceFlags = 0;
    return kResultOk;
}

void Processor::applyParameter(ParamID id, ParamValue value) {
    if (!std::isfinite(value)) return;
    const double v = clamp01(value);
    switch (id) {
        case kParamTone:
            engine.tone = v;
            settings.tone.store(v, std::memory_order_relaxed);
            break;
        case kParamBody:
            engine.body = v;
            settings.body.store(v, std::memory_order_relaxed);
            break;
        case kParamTouch:
            engine.touch = v;
            settings.touch.store(v, std::memory_order_relaxed);
            break;
        case kParamOutput:
            engine.output = v;
            settings.output.store(v, std::memory_order_relaxed);
            break;
        case kParamSustain:
            damperNoise.setSustain(static_cast<float>(v));
            // A point inside the span the engine has rendered ahead is in it already: taken
            // in at its frame, or repeating the value before it (which then moves nothing).
            if (walkedTo < engineRenderedTo) break;
            engine.applyController(kMappedControllerNumbers[kParamSustain - kFirstMappedParam], static_cast<float>(v));
            break;
        case kParamSostenuto:
            engine.applyController(kMappedControllerNumbers[kParamSostenuto - kFirstMappedParam],
                                   static_cast<float>(v));
            break;
        case kParamSoftPedal:
            engine.applyController(kMappedControllerNumbers[kParamSoftPedal - kFirstMappedParam],
                                   static_cast<float>(v));
            break;
        case kParamAllNotesOff:
            // Acts on every point whatever its value.
            damperNoise.releaseAll();
            engine.applyController(kMappedControllerNumbers[kParamAllNotesOff - kFirstMappedParam],
                                   static_cast<float>(v));
            heldKeys.clear();  // every key is up now; a later note-on presses its key again
            break;
        case kParamAllSoundOff:
            allSoundOff();
            break;
        case kParamPedalNoise:
            engine.pedalNoise = pedalNoiseFromNormalised(v);
            settings.pedalNoise.store(engine.pedalNoise, std::memory_order_relaxed);
            break;
        case kParamPerspective:
            audiencePerspective = v >= 0.5;
            settings.audiencePerspective.store(audiencePerspective, std::memory_order_relaxed);
            break;
        default:
            break;
    }
}

void Processor::applyPendingState() {
    ProcessorStateValues values;
    bool toneTilt = false;
    if (!pendingState.take(values, toneTilt)) return;
    engine.toneTiltEnabled = toneTilt ? 1 : 0;
    applyParameter(kParamTone, values[kStateTone]);
    applyParameter(kParamBody, values[kStateBody]);
    applyParameter(kParamTouch, values[kStateTouch]);
    applyParameter(kParamOutput, values[kStateOutput]);
    applyParameter(kParamPedalNoise, values[kStatePedalNoise]);
    applyParameter(kParamPerspective, values[kStatePerspective]);
}

void Processor::handleEvent(const Event& event) {
    switch (event.type) {
        case Event::kNoteOnEvent: noteOn(event.noteOn); break;
        case Event::kNoteOffEvent: noteOff(event.noteOff); break;
        default: break;  // other event types are consumed without effect
    }
}

void Processor::noteOn(const NoteOnEvent& note) {
    const int32 key = note.pitch;
    const int32 channel = note.channel;
    const float velocity = sanitizedVelocity(note.velocity);
    keyTransients.trigger(key, velocity, engine.sampleRate);
    damperNoise.keyDown(key, static_cast<int>(std::lround(velocity * 127.0f)));
    // A note-on inside the span the engine has rendered ahead was started by it at its frame.
    if (walkedTo >= engineRenderedTo) engine.noteOn(key, note.noteId, channel, velocity);
    if (velocity > 0.0f) {
        heldKeys.press(key);
    } else {
        heldKeys.release(key);
    }
}

void Processor::noteOff(const NoteOffEvent& note) {
    const int32 key = note.pitch;
    heldKeys.release(key);
    damperNoise.keyUp(key);
    if (HeldKeys::covers(key)) engine.noteOff(key, note.noteId, note.channel);
}

void Processor::allSoundOff() {
    keyTransients.reset();
    engine.reset();
    damperNoise.reset();
    heldKeys.clear();
}

bool Processor::spanTakesEvent(const Event& event, int32 frame) {
    if (event.type != Event::kNoteOnEvent || spanNoteCount == kMaxSpanNotes) return false;
    const NoteOnEvent& note = event.noteOn;
    spanNotes[spanNoteCount++] = {frame, note.pitch, note.noteId, note.channel, sanitizedVelocity(note.velocity)};
    return true;
}

bool Processor::pointEndsEngineSpan(ParamID id, ParamValue value, int32 due) {
    if (!std::isfinite(value)) return false;
    // The span's note-ons at or after the point must read what it sets (at one frame the
    // point comes first): the span ends at the point, whose value the walk then applies.
    if (noteOnReads(id) && spanNoteCount > 0 && due <= spanNotes[spanNoteCount - 1].frame) return true;
    const double v = clamp01(value);
    MasterChange change = {due, MasterChange::kOutput, v};
    switch (id) {
        case kParamOutput:
            break;
        case kParamPedalNoise:
            change.kind = MasterChange::kPedalNoise;
            change.value = pedalNoiseFromNormalised(v);
            break;
        case kParamSustain: {
            // Followed through the span's points from the pedal in force at its start.
            if (!spanSustainKnown) {
                spanSustain = engine.sustainPedal();
                spanSustainKnown = true;
            }
            const auto x = static_cast<float>(v);
            const float before = spanSustain.value;
            if (sustainValueSwitches(spanSustain, x)) return true;
            if (x == before) return false;  // moves at most the noise arming, which no frame reads
            change.kind = MasterChange::kSustain;
            change.value = x;
            break;
        }
        case kParamSostenuto:
        case kParamSoftPedal:
        case kParamAllNotesOff:
            return engine.controllerChangesRender(kMappedControllerNumbers[id - kFirstMappedParam],
                                                  static_cast<float>(v));
        case kParamAllSoundOff:
            return true;
        default:
            // Tone, Body, Touch and Perspective reach note-ons and the layers, not the voices.
            return false;
    }
    if (spanChangeCount == kMaxSpanChanges) return true;
    // In frame order; at one frame, in the order the walk applies them.
    MasterChange* const end = spanChanges + spanChangeCount;
    MasterChange* const at =
        std::upper_bound(spanChanges, end, due, [](int32 frame, const MasterChange& c) { return frame < c.frame; });
    std::move_backward(at, end, end + 1);
    *at = change;
    ++spanChangeCount;
    return false;
}

void Processor::renderEngineSpan(float* left, float* right, int32 start, int32 frames) {
    for (int i = 0; i < spanChangeCount; ++i) spanChanges[i].frame -= start;
    int notes = 0;
    for (; notes < spanNoteCount && spanNotes[notes].frame < start + frames; ++notes) spanNotes[notes].frame -= start;
    engine.renderBlock(left + start, right + start, frames, spanChanges, spanChangeCount, spanNotes, notes);
    engineRenderedTo = start + frames;
}

void Processor::renderSegment(float* left, float* right, int32 frames) {
    keyTransients.render(left, right, frames, layerGain());
    damperNoise.setGain(engine.pedalNoise);
    damperNoise.render(left, right, frames, static_cast<float>(layerGain()));
    toneBodyEq.process(left, right, frames, engine.tone, engine.body);
    // Player perspective hears the instrument from the keyboard: left and right exchanged.
    if (!audiencePerspective) std::swap_ranges(left, left + frames, right);
}

tresult PLUGIN_API Processor::getState(IBStream* state) {
    if (!state) return kInvalidArgument;
    ProcessorStateValues values;
    values[kStateTone] = settings.tone.load(std::memory_order_relaxed);
    values[kStateBody] = settings.body.load(std::memory_order_relaxed);
    values[kStateTouch] = settings.touch.load(std::memory_order_relaxed);
    values[kStateOutput] = settings.output.load(std::memory_order_relaxed);
    values[kStatePedalNoise] = static_cast<double>(settings.pedalNoise.load(std::memory_order_relaxed) * 0.5f);
    values[kStatePerspective] = settings.audiencePerspective.load(std::memory_order_relaxed) ? 1.0 : 0.0;
    const bool toneTilt = settings.toneTiltEnabled.load(std::memory_order_relaxed);
    return writeProcessorState(state, values, toneTilt) ? kResultOk : kResultFalse;
}

tresult PLUGIN_API Processor::setState(IBStream* state) {
    ProcessorStateValues values;
    bool toneTilt = false;
    if (!readProcessorState(state, values, &toneTilt)) return kResultFalse;
    // getState reports the new state at once; the audio thread applies it from its next block.
    settings.tone.store(values[kStateTone], std::memory_order_relaxed);
    settings.body.store(values[kStateBody], std::memory_order_relaxed);
    settings.touch.store(values[kStateTouch], std::memory_order_relaxed);
    settings.output.store(values[kStateOutput], std::memory_order_relaxed);
    settings.pedalNoise.store(pedalNoiseFromNormalised(values[kStatePedalNoise]), std::memory_order_relaxed);
    settings.toneTiltEnabled.store(toneTilt, std::memory_order_relaxed);
    settings.audiencePerspective.store(values[kStatePerspective] >= 0.5, std::memory_order_relaxed);
    pendingState.post(values, toneTilt);
    return kResultOk;
}

} // namespace kiro
