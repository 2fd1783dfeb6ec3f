/*
 * Feeds the processor from the editor's slots and the MIDI ring. For each device buffer,
 * prepareProcessInputs fills the change and event lists before the first sub-block, and
 * processSubBlock hands them over. Before later sub-blocks the lists are only emptied, so nothing
 * is applied twice. flushEdits takes the same route with edits alone, and the shared lists have no
 * lock, so these calls must not overlap.
 */
#include "hand_off.h"

#include "arrival_order_offsets.h"
#include "midi_translation.h"

namespace kiro {

using Steinberg::int32;

void HandOff::clearInputs() {
    inputParameterChanges.clearQueue();
    inputEvents.clear();
}

void HandOff::prepareProcessInputs(bool firstSubBlock, int32 frames) {
    clearInputs();
    if (!firstSubBlock) return;
    edits.takeInto(inputParameterChanges);
    ArrivalOrderOffsets offsets(frames);
    std::uint32_t message = 0;
    while (midi.peek(message)) {
        const int32 offset = offsets.next(message);
        // The message is popped only once translated, so one that stops the loop is still in the
        // ring.
        if (offset < 0 || !translateMidiMessage(message, offset, inputParameterChanges, inputEvents)) break;
        midi.pop();
    }
}

void HandOff::processSubBlock(Steinberg::Vst::IAudioProcessor& processor, int32 frames, float* left,
                              float* right) {
    if (frames < 1 || frames > kMaxSubBlockFrames) return;
    // This array lives on the stack, so the processor may use it only during the call.
    float* channels[2] = {left, right};
    Steinberg::Vst::AudioBusBuffers output;
    output.numChannels = 2;
    output.silenceFlags = 0;
    output.channelBuffers32 = channels;
    process(processor, frames, &output);
}

void HandOff::flushEdits(Steinberg::Vst::IAudioProcessor& processor) {
    clearInputs();
    edits.takeInto(inputParameterChanges);
    if (inputParameterChanges.getParameterCount() > 0) process(processor, 0, nullptr);
}

void HandOff::process(Steinberg::Vst::IAudioProcessor& processor, int32 frames,
                      Steinberg::Vst::AudioBusBuffers* output) {
    Steinberg::Vst::ProcessData data;
    data.processMode = Steinberg::Vst::kRealtime;
    data.symbolicSampleSize = Steinberg::Vst::kSample32;
    data.numSamples = frames;
    data.numInputs = 0;
    data.inputs = nullptr;
    data.numOutputs = output ? 1 : 0;
    data.outputs = output;
    data.inputParameterChanges = &inputParameterChanges;
    data.outputParameterChanges = nullptr;
    data.inputEvents = &inputEvents;
    data.outputEvents = nullptr;
    data.processContext = nullptr;
    processor.process(data);
}

} // namespace kiro
