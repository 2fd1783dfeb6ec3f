/*
 * Fills a fixed pool of queues with a block's parameter changes. addParameterData finds or claims
 * a queue for a parameter, and addPoint then keeps that queue's points sorted by offset.
 * usedQueues divides the pool: queues below it belong to the current block, the rest wait and may
 * hold stale points.
 */
#include "public.sdk/source/vst/hosting/parameterchanges.h"

#include <algorithm>

namespace Steinberg::Vst {

IMPLEMENT_FUNKNOWN_METHODS (ParameterValueQueue, IParamValueQueue, IParamValueQueue::iid)

ParameterValueQueue::ParameterValueQueue (ParamID id, int32 capacity)
: paramId (id), maxPoints (std::max<int32> (capacity, 0))
{
	FUNKNOWN_CTOR
	points.reserve (static_cast<size_t> (maxPoints));
}

void ParameterValueQueue::setParamID (ParamID id)
{
	paramId = id;
	points.clear ();
}

tresult PLUGIN_API ParameterValueQueue::getPoint (int32 index, int32& sampleOffset, ParamValue& value)
{
	if (index < 0 || index >= getPointCount ())
		return kInvalidArgument;
	const Point& p = points[static_cast<size_t> (index)];
	sampleOffset = p.sampleOffset;
	value = p.value;
	return kResultOk;
}

tresult PLUGIN_API ParameterValueQueue::addPoint (int32 sampleOffset, ParamValue value, int32& index)
{
	// Finds the first point at or after the offset: with points at 0 and 64, offset 32 lands
	// before 64 and gets index 1, while 64 hits the existing point.
	auto at = std::lower_bound (points.begin (), points.end (), sampleOffset,
	                            [] (const Point& p, int32 offset) { return p.sampleOffset < offset; });
	if (at != points.end () && at->sampleOffset == sampleOffset)
	{
		at->value = value;
	}
	else
	{
		// Inserting within the reserved room never reallocates.
		if (getPointCount () >= maxPoints)
			return kResultFalse;
		at = points.insert (at, {sampleOffset, value});
	}
	index = static_cast<int32> (at - points.begin ());
	return kResultOk;
}

IMPLEMENT_FUNKNOWN_METHODS (ParameterChanges, IParameterChanges, IParameterChanges::iid)

ParameterChanges::ParameterChanges (int32 maxParameters, int32 maxPointsPerQueue)
{
	FUNKNOWN_CTOR
	queues.reserve (static_cast<size_t> (std::max<int32> (maxParameters, 0)));
	// A negative count skips the loop and leaves an empty pool, so addParameterData then refuses
	// every parameter.
	for (int32 i = 0; i < maxParameters; ++i)
		queues.push_back (owned (new ParameterValueQueue (0, maxPointsPerQueue)));
}

IParamValueQueue* PLUGIN_API ParameterChanges::getParameterData (int32 index)
{
	if (index < 0 || index >= usedQueues)
		return nullptr;
	return queues[static_cast<size_t> (index)];
}

IParamValueQueue* PLUGIN_API ParameterChanges::addParameterData (const ParamID& id, int32& index)
{
	for (int32 i = 0; i < usedQueues; ++i)
	{
		if (queues[static_cast<size_t> (i)]->getParameterId () == id)
		{
			index = i;
			return queues[static_cast<size_t> (i)];
		}
	}
	if (usedQueues == getMaxParameters ())
	{
		index = -1;
		return nullptr;
	}
	ParameterValueQueue* queue = queues[static_cast<size_t> (usedQueues)];
	// clearQueue resets only the count, so points from an earlier block are dropped here, before
	// the queue is handed out.
	queue->setParamID (id);
	index = usedQueues++;
	return queue;
}

} // namespace Steinberg::Vst
