// Page faults of the first blocks: activation brings in the code, the tables, the
// processor's memory and the stack of the thread that activates, so that blocks played on
// that thread right after it fault no more than a few times, new keys and velocities
// included. Counted natively (getrusage, the thread's own minor faults); each test case is
// a process of its own there. Not where faults cannot be counted, nor under the address
// checker, whose shadow memory faults on its own.
#include <algorithm>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#if defined(__linux__)
#include <sys/resource.h>
#endif

#include "shell/parameter_ids.h"
#include "shell_test_support.h"

#if defined(__SANITIZE_ADDRESS__)
#define KIRO_ADDRESS_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KIRO_ADDRESS_CHECKER 1
#endif
#endif

namespace kiro {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using test::Block;
using test::makeActiveProcessor;
using test::noteOffEvent;
using test::noteOnEvent;

constexpr int32 kBlockFrames = 256;
constexpr int kWindowBlocks = 50;
constexpr int kLaterWindowStart = 100;
constexpr int kBlocks = kLaterWindowStart + kWindowBlocks;
// Before activation touched anything, the first window took about 30 faults and the later
// one about 10 (most of them stack, the rest code and tables).
constexpr long kFewFaults = 4;

#if defined(__linux__) && !defined(KIRO_ADDRESS_CHECKER)
constexpr bool kFaultsCounted = true;
long threadMinorFaults() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}
#else
constexpr bool kFaultsCounted = false;
long threadMinorFaults() { return 0; }
#endif

// A first use: the sustain pedal down and a chord, released under the pedal; the pedal up;
// then, from block kLaterWindowStart, new keys over the whole keyboard at velocities from
// soft to loud, the pedal down again halfway. Every block is built before any is played.
std::vector<std::unique_ptr<Block>> firstUseBlocks() {
    std::vector<std::unique_ptr<Block>> blocks;
    for (int i = 0; i < kBlocks; ++i) blocks.push_back(std::make_unique<Block>(kBlockFrames));
    blocks[0]->point(kParamSustain, 0, 1.0);
    const int16 chord[5] = {48, 55, 60, 64, 67};
    for (int i = 0; i < 5; ++i) {
        blocks[0]->event(noteOnEvent(3 * i, chord[i], 0.5f + 0.04f * static_cast<float>(i)));
        blocks[30]->event(noteOffEvent(40, chord[i]));
    }
    blocks[70]->point(kParamSustain, 10, 0.0);
    for (int n = 0; n < kWindowBlocks / 2; ++n) {
        const int block = kLaterWindowStart + 2 * n;
        const auto key = static_cast<int16>(22 + (n * 85) / (kWindowBlocks / 2 - 1) + (n % 2));
        const float velocity = 0.12f + 0.84f * static_cast<float>((n * 7) % 25) / 24.0f;
        blocks[block]->event(noteOnEvent(17 * n % 200, key, velocity));
        if (block + 3 < kBlocks) blocks[block + 3]->event(noteOffEvent(60, key));
    }
    blocks[kLaterWindowStart + kWindowBlocks / 2]->point(kParamSustain, 100, 1.0);
    return blocks;
}

TEST(ProcessorPageFaults, BlocksAfterActivationOnItsThreadFaultNoMoreThanAFewTimes) {
    if (!kFaultsCounted) GTEST_SKIP() << "page faults are not counted in this build";
    std::vector<std::unique_ptr<Block>> blocks = firstUseBlocks();
    IPtr<Processor> p = makeActiveProcessor(48000.0, kBlockFrames);
    long first = 0;
    long later = 0;
    for (int i = 0; i < kBlocks; ++i) {
        const long before = threadMinorFaults();
        blocks[i]->run(*p);
        const long spent = threadMinorFaults() - before;
        if (i < kWindowBlocks) first += spent;
        if (i >= kLaterWindowStart) later += spent;
    }
    EXPECT_LE(first, kFewFaults);
    EXPECT_LE(later, kFewFaults);
    const std::vector<float>& chord = blocks[1]->left();
    EXPECT_TRUE(std::any_of(chord.begin(), chord.end() - 1, [](float x) { return x != 0.0f; }));
}

} // namespace
} // namespace kiro
