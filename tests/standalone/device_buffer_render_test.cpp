// One device buffer is rendered in sub-blocks of at most 1024 frames, each converted at
// its place in the buffer; the hand-off drains its inputs only before the first.
#include <vector>

#include <gtest/gtest.h>

#include "device_buffer_render.h"

namespace kiro::standalone {
namespace {

struct Recorded {
    std::vector<bool> prepares;
    std::vector<int32_t> processes;
    int32_t subBlock = 0;
    float left[kMaxSubBlockFrames];
    float right[kMaxSubBlockFrames];
} recorded;

void recordPrepare(bool first) { recorded.prepares.push_back(first); }

// Sub-block k renders k + 1 on the left and -(k + 1) on the right.
void recordProcess(int32_t frames) {
    recorded.processes.push_back(frames);
    ++recorded.subBlock;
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
        recorded.subBlock = 0;
        std::vector<float> buffer(2 * c.frames, 0.0f);
        renderDeviceBuffer(source, c.frames, buffer.data(), 2, kFloat32Samples);

        EXPECT_EQ(recorded.processes, c.subBlocks) << c.frames;
        std::vector<bool> firsts(c.subBlocks.size(), false);
        if (!firsts.empty())
            firsts[0] = true;
        EXPECT_EQ(recorded.prepares, firsts);
        for (uint32_t f = 0; f < c.frames; ++f) {
            const float k = static_cast<float>(f / kMaxSubBlockFrames + 1);
            ASSERT_EQ(buffer[2 * f], k) << f;
            ASSERT_EQ(buffer[2 * f + 1], -k) << f;
        }
    }
}

}  // namespace
} // namespace kiro::standalone
