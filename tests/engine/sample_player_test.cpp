#include "engine/sample_player.h"

#include "engine/transient_samples.h"
#include "engine_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace kiro {
namespace {

class SamplePlayerTest : public ::testing::Test {
protected:
    ScopedFlushDenormals flushDenormals;  // first, so that it covers every other member

    // A synthetic table: main rows hold (row + 1) x frame on the left and its negative on
    // the right, the second-layer rows hold 1000 x (row + 1) up to the layer's end.
    static std::vector<float> rampTable() {
        std::vector<float> table(kTransientSampleSize, 0.0f);
        for (int r = 0; r < kTransientSampleRows; ++r) {
            for (int n = 0; n < 8192; ++n) {
                float* frame = &table[r * kTransientSampleStride + 2 * n];
                if (r < kTransientLayer2Row) {
                    frame[0] = static_cast<float>((r + 1) * n);
                    frame[1] = -frame[0];
                } else if (n < kTransientLayer2Frames) {
                    frame[0] = frame[1] = static_cast<float>(1000 * (r + 1));
                }
            }
        }
        return table;
    }
};

TEST_F(SamplePlayerTest, FinishesAfterExactlyTheTableLengthOverTheStep) {
    const std::vector<float> table = rampTable();
    const struct {
        double sampleRate;
        long frames;  // 8192 / step rounded up
    } cases[] = {{44100.0, 8192}, {48000.0, 8917}, {96000.0, 17833}, {22050.0, 4096}};
    for (const auto& c : cases) {
        for (int block : {1, 7, 128, 509, 4096}) {
            SCOPED_TRACE(::testing::Message() << c.sampleRate << " Hz, block " << block);
            SamplePlayer p;
            p.position = 0.0;
            p.step = kTransientSampleRate / c.sampleRate;
            p.gain = 1.0;
            std::vector<float> left(block), right(block);
            long produced = 0;
            while (p.isPlaying()) {
                std::fill(left.begin(), left.end(), 0.0f);
                p.render(table.data(), left.data(), right.data(), block, 1.0);
                produced += block;
                ASSERT_LT(produced, 100000);
            }
            const long lastBlockStart = produced - block;
            const long inLastBlock = c.frames - lastBlockStart;
            ASSERT_GT(inLastBlock, 0);
            ASSERT_LE(inLastBlock, block);
            // The last frame played holds the ramp; the frames after it are untouched.
            EXPECT_NE(left[inLastBlock - 1], 0.0f);
            for (long j = inLastBlock; j < block; ++j) ASSERT_EQ(left[j], 0.0f);
        }
    }
}

TEST_F(SamplePlayerTest, InterpolatesAndBlendsRowsAndSecondLayer) {
    const std::vector<float> table = rampTable();
    SamplePlayer p;
    p.position = 6600.0;
    p.step = 0.5;
    p.block = 1;
    p.row = 1;         // main rows 4 and 5, second-layer rows 16 and 17
    p.rowBlend = 0.25;  // 0.75 x 5 + 0.25 x 6 = 5.25 times the position
    p.gain = 2.0;
    p.layer2Blend = 0.5;  // halfway between rows 16 and 17 (17000 and 18000)
    p.layer2Gain = 0.1;
    const int frames = 40;  // crosses the second layer's end at frame 6615
    std::vector<float> left(frames, 0.0f), right(frames, 0.0f);
    p.render(table.data(), left.data(), right.data(), frames, 0.5);
    for (int j = 0; j < frames; ++j) {
        const double position = 6600.0 + 0.5 * j;
        const int i = static_cast<int>(position);
        double expected = 5.25 * position * 0.5 * 2.0;
        double second = 0.0;
        if (i < kTransientLayer2Frames) {
            // Rows 16 and 17 hold 17000 and 18000; at i = 6614 the right neighbour is 0.
            const double f = position - i;
            const double a2 = (i + 1 < kTransientLayer2Frames) ? 17000.0 : (1.0 - f) * 17000.0;
            const double b2 = (i + 1 < kTransientLayer2Frames) ? 18000.0 : (1.0 - f) * 18000.0;
            second = (a2 + (b2 - a2) * 0.5) * 0.5 * 0.1;
        }
        EXPECT_NEAR(left[j], expected + second, 1e-2) << j;
        EXPECT_NEAR(right[j], -expected + second, 1e-2) << j;
    }
}

TEST_F(SamplePlayerTest, DefaultPlayerIsFinished) {
    SamplePlayer p;
    EXPECT_FALSE(p.isPlaying());
    std::vector<float> table(kTransientSampleSize, 1.0f);
    float l = 0.0f, r = 0.0f;
    p.render(table.data(), &l, &r, 1, 1.0);
    EXPECT_EQ(l, 0.0f);
}

} // namespace
} // namespace kiro
