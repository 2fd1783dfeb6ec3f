// A host's parameter changes for one processing block. Written for Kiro because the
// VST 3 SDK subset installed by Debian lacks them. Unlike a growing container, both
// classes allocate only in their constructors, so a real-time thread can refill them
// block after block; when full they refuse instead of growing.
#pragma once

#include "pluginterfaces/vst/ivstparameterchanges.h"

#include <vector>

namespace Steinberg::Vst {

// The points of one parameter within a block, ordered by sample offset.
class ParameterValueQueue : public IParamValueQueue
{
public:
	static constexpr int32 kDefaultMaxPoints = 64;

	explicit ParameterValueQueue (ParamID id, int32 capacity = kDefaultMaxPoints);
	virtual ~ParameterValueQueue () = default;

	// Gives the queue to another parameter and empties it.
	void setParamID (ParamID id);
	void clear () { points.clear (); }
	int32 getMaxPoints () const { return maxPoints; }

	ParamID PLUGIN_API getParameterId () SMTG_OVERRIDE { return paramId; }
	int32 PLUGIN_API getPointCount () SMTG_OVERRIDE { return static_cast<int32> (points.size ()); }
	tresult PLUGIN_API getPoint (int32 index, int32& sampleOffset, ParamValue& value) SMTG_OVERRIDE;
	// Inserts the point in offset order; a point at an offset that already has one
	// replaces that point's value. kResultFalse when a new point does not fit.
	tresult PLUGIN_API addPoint (int32 sampleOffset, ParamValue value, int32& index) SMTG_OVERRIDE;

	DECLARE_FUNKNOWN_METHODS

private:
	struct Point
	{
		int32 sampleOffset;
		ParamValue value;
	};

	ParamID paramId;
	int32 maxPoints;
	std::vector<Point> points; // room for maxPoints reserved by the constructor
};

// The queues of one block, one per changed parameter, taken from a fixed pool.
class ParameterChanges : public IParameterChanges
{
public:
	explicit ParameterChanges (int32 maxParameters,
	                           int32 maxPointsPerQueue = ParameterValueQueue::kDefaultMaxPoints);
	virtual ~ParameterChanges () = default;

	// Empties the list for the next block; the queues stay allocated.
	void clearQueue () { usedQueues = 0; }
	int32 getMaxParameters () const { return static_cast<int32> (queues.size ()); }

	int32 PLUGIN_API getParameterCount () SMTG_OVERRIDE { return usedQueues; }
	IParamValueQueue* PLUGIN_API getParameterData (int32 index) SMTG_OVERRIDE;
	// Returns the queue already used for `id` in this block, or the next pooled one
	// (emptied); null and index -1 when every queue is in use by another parameter.
	IParamValueQueue* PLUGIN_API addParameterData (const ParamID& id, int32& index) SMTG_OVERRIDE;

	DECLARE_FUNKNOWN_METHODS

private:
	std::vector<IPtr<ParameterValueQueue>> queues;
	int32 usedQueues = 0;
};

} // namespace Steinberg::Vst
