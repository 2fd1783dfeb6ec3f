// A host's event list for one processing block. Written for Kiro because the VST 3 SDK
// subset installed by Debian lacks it. Its room is fixed by the constructor, the only
// place it allocates; a full list refuses further events.
#pragma once

#include "pluginterfaces/vst/ivstevents.h"

#include <vector>

namespace Steinberg::Vst {

class EventList : public IEventList
{
public:
	explicit EventList (int32 capacity);
	virtual ~EventList () = default;

	void clear () { events.clear (); }
	int32 getMaxEvents () const { return maxEvents; }

	int32 PLUGIN_API getEventCount () SMTG_OVERRIDE { return static_cast<int32> (events.size ()); }
	tresult PLUGIN_API getEvent (int32 index, Event& e) SMTG_OVERRIDE;
	// Appends a copy of the event; kResultFalse when the list is full.
	tresult PLUGIN_API addEvent (Event& e) SMTG_OVERRIDE;

	DECLARE_FUNKNOWN_METHODS

private:
	int32 maxEvents;
	std::vector<Event> events; // room for maxEvents reserved by the constructor
};

} // namespace Steinberg::Vst
