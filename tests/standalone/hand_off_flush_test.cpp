// The flush of the editor's waiting edits once the audio thread has stopped: one process
// call of no frames that carries them, and nothing of the parked MIDI.
#include <memory>

#include <gtest/gtest.h>

#include "component_handler.h"
#include "hand_off.h"
#include "recording_processor.h"
#include "shell/processor_state.h"
#include "shell/shell_test_support.h"

namespace kiro::test {
namespace {

TEST(HandOffFlush, CarriesTheNewestEditsInAZeroFrameCallAndLeavesTheMidiParked) {
    auto handOff = std::make_unique<HandOff>();
    Handler handler(handOff->edits);
    ASSERT_TRUE(handOff->midi.push(midiMessage(0x90, 60, 100)));
    ASSERT_TRUE(handOff->midi.push(midiMessage(0xB0, 64, 127)));
    handler.performEdit(kParamTone, 0.6);
    handler.performEdit(kParamOutput, 0.3);
    handler.performEdit(kParamTone, 0.68);

    RecordingProcessor processor;
    handOff->flushEdits(processor);
    ASSERT_EQ(processor.calls.size(), 1u);
    const ReceivedCall& call = processor.calls[0];
    EXPECT_EQ(call.data.numSamples, 0);
    EXPECT_EQ(call.data.numOutputs, 0);
    EXPECT_EQ(call.points, (std::vector<ReceivedPoint>{{kParamTone, 0, 0.68}, {kParamOutput, 0, 0.3}}));
    EXPECT_TRUE(call.events.empty());

    // Nothing waits any more: no call. The MIDI messages are still parked, in order.
    handOff->flushEdits(processor);
    EXPECT_EQ(processor.calls.size(), 1u);
    std::uint32_t message = 0;
    ASSERT_TRUE(handOff->midi.peek(message));
    EXPECT_EQ(message, midiMessage(0x90, 60, 100));
}

// The processor's state after the flush, for a processor that never processed (no audio
// device ever opened) and for one that the audio thread activated and deactivated again.
TEST(HandOffFlush, TheProcessorsStateHoldsTheEditsWhetherOrNotItWasEverActive) {
    for (const bool wasActive : {false, true}) {
        SCOPED_TRACE(wasActive ? "activated and deactivated" : "never active");
        IPtr<Processor> processor = owned(new Processor());
        ASSERT_EQ(processor->initialize(nullptr), Steinberg::kResultOk);
        if (wasActive) {
            Steinberg::Vst::ProcessSetup setup{Steinberg::Vst::kRealtime, Steinberg::Vst::kSample32, 1024, 48000.0};
            processor->setupProcessing(setup);
            processor->setActive(true);
            processor->setProcessing(true);
            processor->setProcessing(false);
            processor->setActive(false);
        }
        auto handOff = std::make_unique<HandOff>();
        Handler handler(handOff->edits);
        handler.performEdit(kParamTone, 0.68);
        handler.performEdit(kParamPerspective, 1.0);
        handOff->flushEdits(*processor);

        ProcessorStateValues values{};
        ASSERT_TRUE(readProcessorState(streamOf(stateOf(*processor)), values, nullptr));
        EXPECT_EQ(values[kStateTone], 0.68);
        EXPECT_EQ(values[kStatePerspective], 1.0);
    }
}

} // namespace
} // namespace kiro::test
