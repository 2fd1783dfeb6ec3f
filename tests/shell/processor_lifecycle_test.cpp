// The processor as a VST 3 component: construction, buses, bus arrangements, sample
// sizes, activation rates, the processing switch and the tail.
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "public.sdk/source/vst/hosting/hostclasses.h"
#include "shell/parameter_ids.h"
#include "shell/plugin_ids.h"
#include "shell_test_support.h"

namespace kiro {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using test::Block;
using test::makeActiveProcessor;
using test::noteOnEvent;

// A bus name as UTF-16 text (TChar is wchar_t on Windows, char16_t elsewhere).
std::u16string text(const String128& name) {
    std::u16string result;
    // The bound matters for a name that fills all 128 units and so has no terminating zero.
    for (int i = 0; i < 128 && name[i]; ++i) result.push_back(static_cast<char16_t>(name[i]));
    return result;
}

TEST(ProcessorLifecycle, ConstructionNamesTheControllerAndLeavesTheDefaults) {
    // initialize is not called here, so everything below is what the constructor alone leaves:
    // there are no buses yet, and the engine stands at 48000, not at the 44100 that activation
    // without a setup gives.
    IPtr<Processor> p = owned(new Processor());
    TUID cid;
    ASSERT_EQ(p->getControllerClassId(cid), kResultOk);
    EXPECT_EQ(FUID::fromTUID(cid), kControllerUID);
    EXPECT_EQ(p->heldKeys.words[0].load(), 0u);
    EXPECT_EQ(p->heldKeys.words[1].load(), 0u);
    EXPECT_FALSE(p->audiencePerspective);
    EXPECT_EQ(p->engine.sampleRate, 48000.0);
    EXPECT_EQ(p->getTailSamples(), kInfiniteTail);
    EXPECT_EQ(p->getLatencySamples(), 0u);
    EXPECT_EQ(p->getBusCount(kAudio, kOutput), 0);
}

TEST(ProcessorLifecycle, InitializeAddsTheEventInputAndTheStereoOutputOnce) {
    IPtr<Processor> p = owned(new Processor());
    HostApplication host;
    ASSERT_EQ(p->initialize(&host), kResultOk);
    EXPECT_NE(p->initialize(&host), kResultOk);  // the base refuses while it holds a context

    // Counted after the refused second initialize, so a count of 1 also shows that the refused
    // call added no buses.
    EXPECT_EQ(p->getBusCount(kEvent, kInput), 1);
    EXPECT_EQ(p->getBusCount(kAudio, kOutput), 1);
    EXPECT_EQ(p->getBusCount(kAudio, kInput), 0);
    EXPECT_EQ(p->getBusCount(kEvent, kOutput), 0);

    BusInfo info = {};
    ASSERT_EQ(p->getBusInfo(kEvent, kInput, 0, info), kResultOk);
    EXPECT_EQ(text(info.name), u"Piano MIDI");
    EXPECT_EQ(info.channelCount, 16);
    EXPECT_EQ(info.busType, kMain);
    EXPECT_EQ(info.flags, static_cast<uint32>(BusInfo::kDefaultActive));
    ASSERT_EQ(p->getBusInfo(kAudio, kOutput, 0, info), kResultOk);
    EXPECT_EQ(text(info.name), u"Piano");
    EXPECT_EQ(info.channelCount, 2);
    EXPECT_EQ(info.busType, kMain);

    EXPECT_EQ(p->terminate(), kResultOk);
    EXPECT_EQ(p->getBusCount(kAudio, kOutput), 0);
    ASSERT_EQ(p->initialize(&host), kResultOk);
    EXPECT_EQ(p->getBusCount(kAudio, kOutput), 1);
    EXPECT_EQ(p->getBusCount(kEvent, kInput), 1);
    // The host is declared after p and is therefore destroyed first; terminating here makes the
    // processor let go of it while it still exists.
    p->terminate();
}

TEST(ProcessorLifecycle, OnlyNoInputAndOneStereoOutputIsAccepted) {
    IPtr<Processor> p = owned(new Processor());
    ASSERT_EQ(p->initialize(nullptr), kResultOk);
    SpeakerArrangement stereo[] = {SpeakerArr::kStereo};
    SpeakerArrangement mono[] = {SpeakerArr::kMono};
    SpeakerArrangement twoStereo[] = {SpeakerArr::kStereo, SpeakerArr::kStereo};
    SpeakerArrangement surround[] = {SpeakerArr::k51};

    EXPECT_EQ(p->setBusArrangements(nullptr, 0, stereo, 1), kResultTrue);
    // Each row breaks one condition. "null outputs" announces one output but passes no array, so
    // the pointer has to be checked before it is read; "negative counts" has equal negative counts
    // with a usable output array.
    const struct {
        const char* name;
        SpeakerArrangement* inputs;
        int32 numIns;
        SpeakerArrangement* outputs;
        int32 numOuts;
    } refused[] = {
        {"mono output", nullptr, 0, mono, 1},
        {"5.1 output", nullptr, 0, surround, 1},
        {"two outputs", nullptr, 0, twoStereo, 2},
        {"one input", stereo, 1, stereo, 1},
        {"no output", nullptr, 0, nullptr, 0},
        {"null outputs", nullptr, 0, nullptr, 1},
        {"negative counts", nullptr, -1, stereo, -1},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(p->setBusArrangements(c.inputs, c.numIns, c.outputs, c.numOuts), kResultFalse) << c.name;
        // Asked again after each refusal, because a refused request must leave the bus at stereo
        // and not half changed. Starting from 0 keeps an old answer from passing.
        SpeakerArrangement arrangement = 0;
        ASSERT_EQ(p->getBusArrangement(kOutput, 0, arrangement), kResultTrue);
        EXPECT_EQ(arrangement, SpeakerArr::kStereo) << c.name;
    }
}

TEST(ProcessorLifecycle, SixtyFourBitSamplesAreRefused) {
    IPtr<Processor> p = owned(new Processor());
    ASSERT_EQ(p->initialize(nullptr), kResultOk);
    EXPECT_EQ(p->canProcessSampleSize(kSample32), kResultTrue);
    EXPECT_EQ(p->canProcessSampleSize(kSample64), kResultFalse);
    // 96000 differs both from the constructor's 48000 and from the base's 44100, so the rate found
    // after activation tells which setup was used: 44100 means the refused one left no trace.
    ProcessSetup setup{kRealtime, kSample64, 512, 96000.0};
    EXPECT_EQ(p->setupProcessing(setup), kResultFalse);
    ASSERT_EQ(p->setActive(true), kResultOk);
    EXPECT_EQ(p->engine.sampleRate, 44100.0);  // the refused setup was not kept
}

TEST(ProcessorLifecycle, SetActivePreparesForTheHostRateOrFallsBackTo48000) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* name;
        bool setUp;
        double hostRate;
        double expected;
    } cases[] = {
        {"no setup: the base's 44100", false, 0.0, 44100.0},
        {"96000", true, 96000.0, 96000.0},
        {"zero", true, 0.0, 48000.0},
        {"negative", true, -44100.0, 48000.0},
        {"NaN", true, nan, 48000.0},
        {"infinite", true, inf, 48000.0},
    };
    for (const auto& c : cases) {
        // setActive(false) is expected to prepare for the rate just as setActive(true) does. Each
        // run has a new processor, so a rate set by an earlier case cannot carry over and hide a
        // missing update.
        for (const bool state : {true, false}) {
            IPtr<Processor> p = owned(new Processor());
            ASSERT_EQ(p->initialize(nullptr), kResultOk);
            if (c.setUp) {
                ProcessSetup setup{kRealtime, kSample32, 512, c.hostRate};
                // Even a zero, negative or NaN rate is accepted at this point. The fallback to
                // 48000 shows only after setActive, and it has to reach the engine, the damper
                // noise and the equaliser alike.
                ASSERT_EQ(p->setupProcessing(setup), kResultOk) << c.name;
            }
            EXPECT_EQ(p->setActive(state), kResultOk) << c.name;
            EXPECT_EQ(p->engine.sampleRate, c.expected) << c.name;
            EXPECT_EQ(p->damperNoise.sampleRate, c.expected) << c.name;
            EXPECT_EQ(p->toneBodyEq.sampleRate, c.expected) << c.name;
        }
    }
}

// A voice counts as sounding while its key is 0 or more; a free voice has a negative key.
bool anyVoiceSounding(const PianoEngine& engine) {
    for (const Voice& v : engine.voices) {
        if (v.key >= 0) return true;
    }
    return false;
}

TEST(ProcessorLifecycle, DeactivationSilencesVoicesButKeepsHeldKeysAndSettings) {
    IPtr<Processor> p = makeActiveProcessor();
    Block block(64);
    block.event(noteOnEvent(0, 60, 0.8f)).point(kParamTone, 0, 0.2).point(kParamPerspective, 0, 1.0);
    block.run(*p);
    ASSERT_TRUE(anyVoiceSounding(p->engine));

    ASSERT_EQ(p->setActive(false), kResultOk);
    EXPECT_FALSE(anyVoiceSounding(p->engine));
    // The key is still down as far as the host has said, so it stays in the held set although its
    // voice is gone. Compare setProcessing(false) in the next test, which clears the set too.
    EXPECT_TRUE(p->heldKeys.isHeld(60));
    EXPECT_EQ(p->engine.tone, 0.2);
    EXPECT_TRUE(p->audiencePerspective);
}

TEST(ProcessorLifecycle, StoppingProcessingSilencesEverythingAndClearsHeldKeys) {
    IPtr<Processor> p = makeActiveProcessor();
    Block block(64);
    // 21 and 108 are the lowest and highest keys of an 88-key piano, so the clearing is tested at
    // both ends of the keyboard.
    block.event(noteOnEvent(0, 21, 1.0f)).event(noteOnEvent(0, 108, 1.0f)).point(kParamBody, 0, 0.9);
    block.run(*p);

    // Switching processing on must disturb nothing; only switching it off clears. Checking this
    // first also proves that there were keys and voices to clear.
    ASSERT_EQ(p->setProcessing(true), kResultOk);
    EXPECT_TRUE(p->heldKeys.isHeld(21));
    EXPECT_TRUE(anyVoiceSounding(p->engine));

    ASSERT_EQ(p->setProcessing(false), kResultOk);
    EXPECT_EQ(p->heldKeys.words[0].load(), 0u);
    EXPECT_EQ(p->heldKeys.words[1].load(), 0u);
    EXPECT_FALSE(anyVoiceSounding(p->engine));
    // Damper noises run in slots of their own, apart from the engine's voices, and have to be
    // stopped as well. Body, a setting, survives.
    for (const DamperSlot& slot : p->damperNoise.slots) EXPECT_EQ(slot.active, 0);
    EXPECT_EQ(p->engine.body, 0.9);
}

} // namespace
} // namespace kiro
