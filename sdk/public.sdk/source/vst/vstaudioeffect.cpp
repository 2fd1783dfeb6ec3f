/*
 * Base of an audio effect: it creates buses, stores their speaker arrangements and keeps the
 * processing setup. Audio outputs added here go into the list that setBusArrangements and
 * getBusArrangement later work on by index, so they have to exist before a host negotiates
 * arrangements.
 */
#include "public.sdk/source/vst/vstaudioeffect.h"

namespace Steinberg::Vst {

AudioEffect::AudioEffect () = default;

AudioBus* AudioEffect::addAudioOutput (const TChar* name, SpeakerArrangement arrangement,
                                       BusType busType, int32 flags)
{
	auto* bus = new AudioBus (name, busType, flags, arrangement);
	// False makes the smart pointer take over the new bus's own reference instead of adding one,
	// which would leak the bus. The returned pointer is borrowed from the list.
	audioOutputs.push_back (IPtr<Bus> (bus, false));
	return bus;
}

EventBus* AudioEffect::addEventInput (const TChar* name, int32 channels, BusType busType,
                                      int32 flags)
{
	auto* bus = new EventBus (name, busType, flags, channels);
	eventInputs.push_back (IPtr<Bus> (bus, false));
	return bus;
}

// Accepts an arrangement for every existing audio bus and nothing else, and stores it.
tresult PLUGIN_API AudioEffect::setBusArrangements (SpeakerArrangement* inputs, int32 numIns,
                                                    SpeakerArrangement* outputs, int32 numOuts)
{
	if (numIns != static_cast<int32> (audioInputs.size ()) ||
	    numOuts != static_cast<int32> (audioOutputs.size ()))
		return kResultFalse;
	// Both checks come before the first store, so a refused call leaves the buses as they were. A
	// null array is accepted where its count is zero.
	if ((numIns > 0 && !inputs) || (numOuts > 0 && !outputs))
		return kInvalidArgument;
	for (int32 i = 0; i < numIns; ++i)
		static_cast<AudioBus*> (audioInputs.at (i).get ())->setArrangement (inputs[i]);
	for (int32 i = 0; i < numOuts; ++i)
		static_cast<AudioBus*> (audioOutputs.at (i).get ())->setArrangement (outputs[i]);
	return kResultTrue;
}

tresult PLUGIN_API AudioEffect::getBusArrangement (BusDirection dir, int32 index,
                                                   SpeakerArrangement& arrangement)
{
	BusList* buses = getBusList (kAudio, dir);
	if (!buses || index < 0 || index >= static_cast<int32> (buses->size ()))
		return kResultFalse;
	arrangement = static_cast<AudioBus*> (buses->at (index).get ())->getArrangement ();
	return kResultTrue;
}

tresult PLUGIN_API AudioEffect::canProcessSampleSize (int32 symbolicSampleSize)
{
	// Only 32-bit samples are accepted; a subclass that processes 64-bit has to override this.
	return symbolicSampleSize == kSample32 ? kResultTrue : kResultFalse;
}

// Refuses (and keeps the previous setup) whatever canProcessSampleSize refuses; the
// check goes through the virtual so that a subclass's answer counts.
tresult PLUGIN_API AudioEffect::setupProcessing (ProcessSetup& setup)
{
	if (canProcessSampleSize (setup.symbolicSampleSize) != kResultTrue)
		return kResultFalse;
	processSetup = setup;
	return kResultOk;
}

} // namespace Steinberg::Vst
