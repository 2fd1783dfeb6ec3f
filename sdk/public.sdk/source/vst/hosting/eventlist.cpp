/*
 * Holds copies of a block's events and hands them out by index in the order they were added.
 */
#include "public.sdk/source/vst/hosting/eventlist.h"

#include <algorithm>

namespace Steinberg::Vst {

IMPLEMENT_FUNKNOWN_METHODS (EventList, IEventList, IEventList::iid)

EventList::EventList (int32 capacity) : maxEvents (std::max<int32> (capacity, 0))
{
	FUNKNOWN_CTOR
	events.reserve (static_cast<size_t> (maxEvents));
}

tresult PLUGIN_API EventList::getEvent (int32 index, Event& e)
{
	if (index < 0 || index >= getEventCount ())
		return kInvalidArgument;
	e = events[static_cast<size_t> (index)];
	return kResultOk;
}

tresult PLUGIN_API EventList::addEvent (Event& e)
{
	// Testing the limit before push_back keeps the vector within its reserved room, so adding
	// never reallocates.
	if (getEventCount () >= maxEvents)
		return kResultFalse;
	events.push_back (e);
	return kResultOk;
}

} // namespace Steinberg::Vst
