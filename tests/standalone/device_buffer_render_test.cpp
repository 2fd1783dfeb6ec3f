// One device buffer is rendered in sub-blocks of at most 1024 frames, each converted at
// its place in the buffer; the hand-off drains its inputs only before the first, knowing
// each sub-block's length.
#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "device_buffer_render.h"
#include "hand_off.h"
#include "recording_processor.h"

namespace kiro::standalone {
namespace {

// Drives renderDeviceBuffer with callbacks that get no context argument, so their log and the
// samples they hand over sit in shared state at namespace scope. The first test numbers the
// sub-blocks and looks for those numbers at the right frames of the interleaved output. The second
// puts a HandOff behind the callbacks and inspects the process calls it makes. Each test must set
// up the state its callbacks use before it renders.
struct Recorded {
    std::vector<std::pair<bool, int32_t>> prepares;  // first sub-block, frames
    std::vector<int32_t> processes;
    int32_t subBlock = 0;
    float left[kMaxSubBlockFrames];
    float right[kMaxSubBlockFrames];
} recorded;

void recordPrepare(bool first, int32_t frames) { recorded.prepares.push_back({first, frames}); }

// Sub-block k renders k + 1 on the left and -(k + 1) on the right.
void recordProcess(int32_t frames) {
    recorded.processes.push_back(frames);
    ++recorded.subBlock;
    // Every sub-block overwrites these arrays from index 0, so its samples must be converted
    // before the next process call or the earlier numbers are lost.
    for (int32_t i = 0; i < frames; ++i) {
        recorded.left[i] = static_cast<float>(recorded.subBlock);
        recorded.right[i] = -static_cast<float>(recorded.subBlock);
    }
}

TEST(DeviceBufferRender, ARequestIsCutIntoSubBlocksOfAtMost1024Frames) {
    const SubBlockSource source{recordPrepare, recordProcess, recorded.left, recorded.right};
    struct Case {
        uint32_t frames;
        std::vector<int32_t> subBlocks;
    };
    const Case cases[] = {{1500, {1024, 476}}, {1024, {1024}}, {2049, {1024, 1024, 1}}, {0, {}}};
    for (const Case& c : cases) {
        recorded.prepares.clear();
        recorded.processes.clear();
        // Numbering restarts with each case, since the check below expects 1 in the first 1024
        // frames.
        recorded.subBlock = 0;
        std::vector<float> buffer(2 * c.frames, 0.0f);
        renderDeviceBuffer(source, c.frames, buffer.data(), 2, kFloat32Samples);

        EXPECT_EQ(recorded.processes, c.subBlocks) << c.frames;
        std::vector<std::pair<bool, int32_t>> prepares;
        // prepares.empty() is read before the push, so only the first entry gets true: 1500 frames
        // give {true, 1024}, {false, 476}.
        for (int32_t n : c.subBlocks) prepares.push_back({prepares.empty(), n});
        EXPECT_EQ(recorded.prepares, prepares);
        for (uint32_t f = 0; f < c.frames; ++f) {
            // Integer division finds the sub-block: frame 1023 gives 1, frame 1024 gives 2 and
            // frame 2048 gives 3.
            const float k = static_cast<float>(f / kMaxSubBlockFrames + 1);
            ASSERT_EQ(buffer[2 * f], k) << f;
            ASSERT_EQ(buffer[2 * f + 1], -k) << f;
        }
    }
}

std::unique_ptr<HandOff> handOff;
test::RecordingProcessor* handOffProcessor = nullptr;

void prepareHandOff(bool first, int32_t frames) { handOff->prepareProcessInputs(first, frames); }
void processHandOff(int32_t frames) { handOff->processSubBlock(*handOffProcessor, frames, recorded.left, recorded.right); }

TEST(DeviceBufferRender, ParkedEditsAndNotesReachOnlyTheFirstSubBlockAtOffsetZero) {
    handOff = std::make_unique<HandOff>();
    test::RecordingProcessor processor;
    handOffProcessor = &processor;
    handOff->edits.park(kParamTone, 0.75);
    handOff->midi.push(test::midiMessage(0x90, 60, 100));

    std::vector<float> buffer(2 * 1500);
    renderDeviceBuffer({prepareHandOff, processHandOff, recorded.left, recorded.right}, 1500, buffer.data(), 2,
                       kFloat32Samples);

    // 1500 frames make two calls; the assertion stops the test before calls[1] is indexed if there
    // are fewer.
    ASSERT_EQ(processor.calls.size(), 2u);
    EXPECT_EQ(processor.calls[0].data.numSamples, 1024);
    EXPECT_EQ(processor.calls[0].points, (std::vector<test::ReceivedPoint>{{kParamTone, 0, 0.75}}));
    ASSERT_EQ(processor.calls[0].events.size(), 1u);
    EXPECT_EQ(processor.calls[0].events[0].sampleOffset, 0);
    EXPECT_EQ(processor.calls[1].data.numSamples, 476);
    EXPECT_TRUE(processor.calls[1].points.empty());
    EXPECT_TRUE(processor.calls[1].events.empty());
    handOff.reset();
}

}  // namespace
} // namespace kiro::standalone
