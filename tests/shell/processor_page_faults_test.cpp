// Page faults of the first blocks: activation brings in the code, the tables, the
// processor's memory and the stack of the thread that activates, so that blocks played on
// that thread right after it fault no more than a few times, new keys and velocities
// included. Counted natively (getrusage, the thread's own minor faults); each test case is
// a process of its own there. Not where faults cannot be counted, nor under the address
// checker, whose shadow memory faults on its own.
#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#if defined(__linux__)
#include <sys/resource.h>
#endif

#include "first_use_score.h"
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
using test::FirstUseBlock;
using test::kFirstUseBlockFrames;
using test::kFirstUseBlocks;
using test::kFirstUseLaterWindowStart;
using test::kFirstUseWindowBlocks;
using test::makeActiveProcessor;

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

// The first use as process blocks, every one built before any is played.
std::vector<std::unique_ptr<Block>> firstUseBlocks() {
    std::vector<std::unique_ptr<Block>> blocks;
    for (const FirstUseBlock& score : test::firstUseScore()) {
        auto block = std::make_unique<Block>(kFirstUseBlockFrames);
        for (const auto& [offset, value] : score.sustainPoints) block->point(kParamSustain, offset, value);
        for (const Event& e : score.events) block->event(e);
        blocks.push_back(std::move(block));
    }
    return blocks;
}

TEST(ProcessorPageFaults, BlocksAfterActivationOnItsThreadFaultNoMoreThanAFewTimes) {
    if (!kFaultsCounted) GTEST_SKIP() << "page faults are not counted in this build";
    std::vector<std::unique_ptr<Block>> blocks = firstUseBlocks();
    IPtr<Processor> p = makeActiveProcessor(48000.0, kFirstUseBlockFrames);
    long first = 0;
    long later = 0;
    for (int i = 0; i < kFirstUseBlocks; ++i) {
        const long before = threadMinorFaults();
        blocks[i]->run(*p);
        const long spent = threadMinorFaults() - before;
        if (i < kFirstUseWindowBlocks) first += spent;
        if (i >= kFirstUseLaterWindowStart) later += spent;
    }
    EXPECT_LE(first, kFewFaults);
    EXPECT_LE(later, kFewFaults);
    const std::vector<float>& chord = blocks[1]->left();
    EXPECT_TRUE(std::any_of(chord.begin(), chord.end() - 1, [](float x) { return x != 0.0f; }));
}

} // namespace
} // namespace kiro
