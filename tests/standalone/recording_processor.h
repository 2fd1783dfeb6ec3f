// An audio processor for the hand-off tests that notes what each process call received:
// frame count, output buffers, parameter points and events.
#pragma once

#include <vector>

#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"

namespace kiro::test {

// The defaulted comparison tests value with ==, so tests using it demand the exact double, without
// tolerance.
struct ReceivedPoint {
    Steinberg::Vst::ParamID id;
    Steinberg::int32 offset;
    double value;
    bool operator==(const ReceivedPoint&) const = default;
};

// The points and events are copies and stay valid after the call, unlike what data points to. left
// and right serve to check which part of a buffer a call was given, by comparing addresses.
struct ReceivedCall {
    Steinberg::Vst::ProcessData data;  // its pointers only as values: they pointed into the call
    std::vector<ReceivedPoint> points;
    std::vector<Steinberg::Vst::Event> events;
    // This and the two pointers below keep their defaults when the call came without an output
    // bus.
    Steinberg::int32 outputChannels = 0;  // of the first output bus
    float* left = nullptr;
    float* right = nullptr;
};

// Reads every parameter point of a block's changes, queue by queue.
inline std::vector<ReceivedPoint> pointsOf(Steinberg::Vst::IParameterChanges* changes) {
    std::vector<ReceivedPoint> points;
    // A process call may carry no parameter changes at all; that reads the same as an empty list.
    if (!changes) return points;
    for (Steinberg::int32 q = 0; q < changes->getParameterCount(); ++q) {
        Steinberg::Vst::IParamValueQueue* queue = changes->getParameterData(q);
        for (Steinberg::int32 i = 0; i < queue->getPointCount(); ++i) {
            // The id belongs to the queue, while offset and value are filled in per point. The
            // result is therefore grouped by parameter: a point at offset 3 of the first queue
            // comes before one at offset 0 of the second.
            ReceivedPoint p{queue->getParameterId(), 0, 0.0};
            queue->getPoint(i, p.offset, p.value);
            points.push_back(p);
        }
    }
    return points;
}

// Copies the events in list order, with a null list giving an empty result as in pointsOf.
inline std::vector<Steinberg::Vst::Event> eventsOf(Steinberg::Vst::IEventList* list) {
    std::vector<Steinberg::Vst::Event> events;
    if (!list) return events;
    for (Steinberg::int32 i = 0; i < list->getEventCount(); ++i) {
        Steinberg::Vst::Event e = {};
        list->getEvent(i, e);
        events.push_back(e);
    }
    return events;
}

// A stand-alone test double: only process does any work, and the other methods give fixed answers.
// It writes nothing to the output buffers, so whatever they held before a call is still there
// afterwards.
class RecordingProcessor : public Steinberg::Vst::IAudioProcessor {
public:
    std::vector<ReceivedCall> calls;

    Steinberg::tresult PLUGIN_API process(Steinberg::Vst::ProcessData& data) override {
        // Points and events are read out while the call is still running, because the caller may
        // clear or refill its lists once process returns. The members not named here take their
        // defaults.
        ReceivedCall call{data, pointsOf(data.inputParameterChanges), eventsOf(data.inputEvents)};
        if (data.numOutputs > 0) {
            call.outputChannels = data.outputs[0].numChannels;
            call.left = data.outputs[0].channelBuffers32[0];
            // Reads the second channel pointer without looking at the channel count, so an output
            // bus passed in needs at least two channels.
            call.right = data.outputs[0].channelBuffers32[1];
        }
        calls.push_back(call);
        return Steinberg::kResultOk;
    }

    // Hands out no interface, not even the ones it implements, so tests have to pass the object
    // directly.
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID, void** obj) override {
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    // References are not counted and release never deletes. Whoever creates the object owns it,
    // and it may live on the stack as long as it outlives its users.
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
    Steinberg::tresult PLUGIN_API setBusArrangements(Steinberg::Vst::SpeakerArrangement*, Steinberg::int32,
                                                     Steinberg::Vst::SpeakerArrangement*, Steinberg::int32) override {
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API getBusArrangement(Steinberg::Vst::BusDirection, Steinberg::int32,
                                                    Steinberg::Vst::SpeakerArrangement&) override {
        // Reports failure and leaves the caller's arrangement untouched.
        return Steinberg::kResultFalse;
    }
    Steinberg::tresult PLUGIN_API canProcessSampleSize(Steinberg::int32) override { return Steinberg::kResultOk; }
    Steinberg::uint32 PLUGIN_API getLatencySamples() override { return 0; }
    Steinberg::tresult PLUGIN_API setupProcessing(Steinberg::Vst::ProcessSetup&) override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API setProcessing(Steinberg::TBool) override { return Steinberg::kResultOk; }
    Steinberg::uint32 PLUGIN_API getTailSamples() override { return 0; }
};

// Short MIDI messages packed as WinMM delivers them.
inline std::uint32_t midiMessage(std::uint32_t status, std::uint32_t data1, std::uint32_t data2) {
    // The status goes in the lowest byte, then the two data bytes: (0x90, 60, 100) gives 0x643C90.
    // Nothing is masked, so an argument above 0xFF would spill into the next byte.
    return status | (data1 << 8) | (data2 << 16);
}

} // namespace kiro::test
