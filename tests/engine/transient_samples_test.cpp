#include "engine/transient_samples.h"
#include "engine_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace kiro {
namespace {

class TransientSamplesTest : public ::testing::Test {
protected:
    ScopedFlushDenormals flushDenormals;  // first, so that it covers every other member

    static std::vector<float> freshTable() {
        std::vector<float> table(kTransientSampleSize, 1.0f);  // the build clears it itself
        buildTransientSamples(table.data());
        return table;
    }
};

TEST_F(TransientSamplesTest, TwoThreadsAskingAtOnceGetOneFinishedTable) {
    // Each test runs in its own process, so the shared table is not built yet here.
    const std::vector<float> reference = freshTable();
    constexpr int kThreads = 4;
    // A plain spinning start line: mingw's std::latch waits on a condition variable that
    // can lose its wake-up under Wine.
    std::atomic<int> waiting{kThreads};
    const float* seen[kThreads] = {};
    bool complete[kThreads] = {};
    std::vector<std::thread> threads;
    for (int k = 0; k < kThreads; ++k) {
        threads.emplace_back([&, k] {
            waiting.fetch_sub(1);
            while (waiting.load() > 0) std::this_thread::yield();
            seen[k] = transientSamples();
            // Whatever a caller gets back must already be the whole table.
            complete[k] = std::memcmp(seen[k], reference.data(), reference.size() * sizeof(float)) == 0;
        });
    }
    for (auto& t : threads) t.join();
    for (int k = 0; k < kThreads; ++k) {
        EXPECT_EQ(seen[k], seen[0]);
        EXPECT_TRUE(complete[k]) << k;
    }
    EXPECT_EQ(transientSamples(), seen[0]);
}

TEST_F(TransientSamplesTest, LayoutEndsInSilence) {
    const std::vector<float> table = freshTable();
    for (int r = 0; r < kTransientSampleRows; ++r) {
        const float* row = &table[r * kTransientSampleStride];
        EXPECT_EQ(row[2 * 8192], 0.0f) << r;
        EXPECT_EQ(row[2 * 8192 + 1], 0.0f) << r;
        if (r >= kTransientLayer2Row) {
            for (int n = kTransientLayer2Frames; n < kTransientSampleFrames; ++n) {
                ASSERT_EQ(row[2 * n], 0.0f) << r << " " << n;
                ASSERT_EQ(row[2 * n + 1], 0.0f) << r << " " << n;
            }
        }
    }
}

TEST_F(TransientSamplesTest, RowsAreShortAttacksThatGrowWithVelocity) {
    const std::vector<float> table = freshTable();
    auto peak = [&](int r, int from, int to) {
        double p = 0.0;
        for (int n = from; n < to; ++n) {
            for (int c = 0; c < 2; ++c) {
                const float x = table[r * kTransientSampleStride + 2 * n + c];
                EXPECT_TRUE(std::isfinite(x));
                p = std::max(p, static_cast<double>(std::fabs(x)));
            }
        }
        return p;
    };
    for (int r = 0; r < kTransientSampleRows; ++r) {
        SCOPED_TRACE(r);
        const double attack = peak(r, 0, 2205);  // first 50 ms
        EXPECT_GT(attack, 1e-4);
        EXPECT_LT(attack, 0.25);
        // Starts from silence; a main row has died away to a faint tail after 100 ms.
        EXPECT_LT(std::fabs(table[r * kTransientSampleStride]), 1e-6);
        if (r < kTransientLayer2Row) {
            EXPECT_LT(peak(r, 4410, 8193), 0.1 * attack);
        }
    }
    for (int block = 0; block < 5; ++block) {
        SCOPED_TRACE(block);
        EXPECT_LT(peak(3 * block, 0, 8193), peak(3 * block + 1, 0, 8193));
        EXPECT_LT(peak(3 * block + 1, 0, 8193), peak(3 * block + 2, 0, 8193));
    }
}

} // namespace
} // namespace kiro
