/*
 * Checks the SDK's AudioEffect base class through a small subclass that adds its buses in
 * initialize. The plain TEST cases use an object that is not initialized, so they see its
 * constructed defaults, its processing setup and its interfaces. The TEST_F cases get an object
 * initialized before the body and terminated after it, since the buses exist only between those
 * two calls. Refusals are checked by their result and also by the setup, buses or output variable
 * staying as they were.
 */
#include "public.sdk/source/vst/vstaudioeffect.h"

#include "pluginterfaces/base/ustring.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmessage.h"

#include <gtest/gtest.h>

#include <string>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// An instrument-shaped component: one event input, one stereo output.
class Instrument : public AudioEffect
{
public:
	tresult PLUGIN_API initialize (FUnknown* context) SMTG_OVERRIDE
	{
		// The base class goes first because it refuses an object that is already initialized.
		// Returning on that failure keeps a repeated call from adding the two buses a second time.
		tresult result = AudioEffect::initialize (context);
		if (result != kResultOk)
			return result;
		addEventInput (STR16 ("Notes"), 16);
		addAudioOutput (STR16 ("Out"), SpeakerArr::kStereo);
		return kResultOk;
	}
	// processSetup is out of reach for code outside the class hierarchy, so this accessor lets the
	// tests read what setupProcessing stored.
	const ProcessSetup& setup () const { return processSetup; }
};

std::string ascii (const String128 text)
{
	// A String128 has 128 UTF-16 units, so 128 bytes take one ASCII character for each. UString
	// wraps a writable buffer, hence the const_cast, though toAscii only reads from it.
	char buffer[128] {};
	UString (const_cast<char16*> (text), 128).toAscii (buffer, 128);
	return buffer;
}

// A host context is any object; the component keeps it until terminate.
class HostContext : public FObject
{
};

class AudioEffectTest : public ::testing::Test
{
protected:
	// A fatal failure here makes GoogleTest skip the test body, so no test runs on a component
	// without its buses. TearDown still runs.
	void SetUp () override { ASSERT_EQ (effect->initialize (context), kResultOk); }
	void TearDown () override { effect->terminate (); }

	// owned takes over the reference that new starts with instead of adding one, so the pointer's
	// release frees the object. By the time these members are destroyed, TearDown has already
	// called terminate, which ends the component's use of the context.
	IPtr<Instrument> effect = owned (new Instrument);
	IPtr<HostContext> context = owned (new HostContext);
};

} // namespace

TEST (AudioEffect, StartsWithRealtime32BitSetupAt44100)
{
	// Neither initialize nor setupProcessing is called, so each value read below comes from
	// construction alone.
	auto effect = owned (new Instrument);
	EXPECT_EQ (effect->setup ().processMode, kRealtime);
	EXPECT_EQ (effect->setup ().symbolicSampleSize, kSample32);
	EXPECT_EQ (effect->setup ().maxSamplesPerBlock, 1024);
	EXPECT_EQ (effect->setup ().sampleRate, 44100.0);
	EXPECT_EQ (effect->getLatencySamples (), 0u);
	EXPECT_EQ (effect->getTailSamples (), kNoTail);
	EXPECT_EQ (effect->getProcessContextRequirements (), 0u);
}

TEST (AudioEffect, ProcessesOnly32BitSamples)
{
	auto effect = owned (new Instrument);
	EXPECT_EQ (effect->canProcessSampleSize (kSample32), kResultTrue);
	EXPECT_EQ (effect->canProcessSampleSize (kSample64), kResultFalse);
	EXPECT_EQ (effect->canProcessSampleSize (7), kResultFalse);
}

TEST (AudioEffect, SetupProcessingKeepsAnAcceptedSetupAndIgnoresARefusedOne)
{
	auto effect = owned (new Instrument);
	ProcessSetup offline {kOffline, kSample32, 512, 96000.0};
	EXPECT_EQ (effect->setupProcessing (offline), kResultOk);
	EXPECT_EQ (effect->setup ().processMode, kOffline);
	EXPECT_EQ (effect->setup ().maxSamplesPerBlock, 512);
	EXPECT_EQ (effect->setup ().sampleRate, 96000.0);

	// The block size and rate also differ from the accepted setup, so a refusal that still stored
	// part of its argument would show as 256 in place of 512, or 48000 in place of 96000.
	ProcessSetup doubles {kRealtime, kSample64, 256, 48000.0};
	EXPECT_EQ (effect->setupProcessing (doubles), kResultFalse);
	EXPECT_EQ (effect->setup ().symbolicSampleSize, kSample32);
	EXPECT_EQ (effect->setup ().maxSamplesPerBlock, 512);
	EXPECT_EQ (effect->setup ().sampleRate, 96000.0);
}

TEST (AudioEffect, SetupProcessingAsksTheSubclassWhatItCanProcess)
{
	// This subclass turns the base class's answers around. Floats refused and doubles accepted
	// therefore show that setupProcessing asks the virtual canProcessSampleSize and has no fixed
	// rule of its own.
	struct DoublesOnly : Instrument
	{
		tresult PLUGIN_API canProcessSampleSize (int32 size) SMTG_OVERRIDE
		{
			return size == kSample64 ? kResultTrue : kResultFalse;
		}
	};
	auto effect = owned (new DoublesOnly);
	ProcessSetup floats {kRealtime, kSample32, 256, 48000.0};
	ProcessSetup doubles {kRealtime, kSample64, 256, 48000.0};
	EXPECT_EQ (effect->setupProcessing (floats), kResultFalse);
	EXPECT_EQ (effect->setupProcessing (doubles), kResultOk);
	EXPECT_EQ (effect->setup ().symbolicSampleSize, kSample64);
}

TEST_F (AudioEffectTest, AddsTheBusesItIsGiven)
{
	EXPECT_EQ (effect->getBusCount (kEvent, kInput), 1);
	EXPECT_EQ (effect->getBusCount (kAudio, kOutput), 1);
	EXPECT_EQ (effect->getBusCount (kAudio, kInput), 0);
	EXPECT_EQ (effect->getBusCount (kEvent, kOutput), 0);

	BusInfo info {};
	ASSERT_EQ (effect->getBusInfo (kEvent, kInput, 0, info), kResultTrue);
	EXPECT_EQ (ascii (info.name), "Notes");
	EXPECT_EQ (info.channelCount, 16);
	EXPECT_EQ (info.busType, kMain);
	// The flags are compared as a whole, so an additional flag would fail the test just as a
	// missing kDefaultActive would.
	EXPECT_EQ (info.flags, static_cast<uint32> (BusInfo::kDefaultActive));

	ASSERT_EQ (effect->getBusInfo (kAudio, kOutput, 0, info), kResultTrue);
	EXPECT_EQ (ascii (info.name), "Out");
	EXPECT_EQ (info.channelCount, 2);
	EXPECT_EQ (info.busType, kMain);
	EXPECT_EQ (info.flags, static_cast<uint32> (BusInfo::kDefaultActive));
}

TEST_F (AudioEffectTest, ReportsTheArrangementOfExistingAudioBusesOnly)
{
	SpeakerArrangement arrangement = 0;
	EXPECT_EQ (effect->getBusArrangement (kOutput, 0, arrangement), kResultTrue);
	EXPECT_EQ (arrangement, SpeakerArr::kStereo);

	// 77 marks the variable so that a write by a refused call would show. The three calls cover an
	// index past the single output, a negative index, and a direction that has no audio bus.
	arrangement = 77;
	EXPECT_EQ (effect->getBusArrangement (kOutput, 1, arrangement), kResultFalse);
	EXPECT_EQ (effect->getBusArrangement (kOutput, -1, arrangement), kResultFalse);
	EXPECT_EQ (effect->getBusArrangement (kInput, 0, arrangement), kResultFalse);
	EXPECT_EQ (arrangement, 77u);
}

TEST_F (AudioEffectTest, TakesBusArrangementsOnlyForTheBusesItHas)
{
	SpeakerArrangement mono = SpeakerArr::kMono;
	// The component has no audio input, so a null array with count 0 matches it. The one output
	// then changes from stereo to mono.
	EXPECT_EQ (effect->setBusArrangements (nullptr, 0, &mono, 1), kResultTrue);
	SpeakerArrangement arrangement = 0;
	effect->getBusArrangement (kOutput, 0, arrangement);
	EXPECT_EQ (arrangement, SpeakerArr::kMono);

	// The first call offers one output too many, the second one input too many with a matching
	// output count. Both offer stereo, so the mono read back afterwards shows that neither was
	// applied in part.
	SpeakerArrangement two[2] = {SpeakerArr::kStereo, SpeakerArr::kStereo};
	EXPECT_EQ (effect->setBusArrangements (nullptr, 0, two, 2), kResultFalse);
	EXPECT_EQ (effect->setBusArrangements (two, 1, two, 1), kResultFalse);
	effect->getBusArrangement (kOutput, 0, arrangement);
	EXPECT_EQ (arrangement, SpeakerArr::kMono);
}

TEST_F (AudioEffectTest, TerminateRemovesTheBusesAndASecondInitializeFails)
{
	// SetUp has already initialized the component, so this is the second call. The counts stay at
	// 1 because Instrument returns before adding its buses.
	EXPECT_NE (effect->initialize (context), kResultOk);
	EXPECT_EQ (effect->getBusCount (kEvent, kInput), 1);
	EXPECT_EQ (effect->getBusCount (kAudio, kOutput), 1);

	effect->terminate ();
	EXPECT_EQ (effect->getBusCount (kEvent, kInput), 0);
	EXPECT_EQ (effect->getBusCount (kAudio, kOutput), 0);
	// After terminate the same object can be initialized again, and it has one output, not two,
	// because the old bus was removed.
	ASSERT_EQ (effect->initialize (context), kResultOk);
	EXPECT_EQ (effect->getBusCount (kAudio, kOutput), 1);
}

TEST (AudioEffect, AnswersItsInterfacesAndItsClassName)
{
	auto effect = owned (new Instrument);
	// AudioEffect reaches FUnknown through several interfaces, so a direct conversion would be
	// ambiguous. Going through IAudioProcessor picks one of them.
	FUnknown* unknown = static_cast<IAudioProcessor*> (effect.get ());
	for (const TUID* iid : {&IAudioProcessor::iid.toTUID (), &IProcessContextRequirements::iid.toTUID (),
	                        &IComponent::iid.toTUID (), &IPluginBase::iid.toTUID (),
	                        &IConnectionPoint::iid.toTUID (), &FUnknown::iid.toTUID ()})
	{
		void* obj = nullptr;
		EXPECT_EQ (unknown->queryInterface (*iid, &obj), kResultOk);
		ASSERT_NE (obj, nullptr);
		// A successful query adds a reference. It is given back here so that the owning pointer
		// still frees the object at the end of the test.
		static_cast<FUnknown*> (obj)->release ();
	}
	void* obj = nullptr;
	EXPECT_EQ (unknown->queryInterface (IEditController_iid, &obj), kNoInterface);
	EXPECT_EQ (obj, nullptr);

	// Instrument declares no class name of its own, so isA gives the name of its base class.
	// isTypeOf also accepts the names of classes further up, such as Component.
	EXPECT_STREQ (effect->isA (), "AudioEffect");
	EXPECT_TRUE (effect->isTypeOf ("Component"));
}
