/*
 * Checks the two containers that carry parameter automation. ParameterValueQueue holds the points
 * of one parameter sorted by sample offset, and ParameterChanges hands out such queues from a
 * pool, one for each parameter id. Both have a fixed capacity, so the tests cover what happens
 * when it is used up, and the allocation counter shows that refilling takes no heap memory.
 * Clearing ParameterChanges makes its queues available to other parameters.
 */
#include "public.sdk/source/vst/hosting/parameterchanges.h"

#include "allocation_counter.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// Reads the queue through its interface as a processor would, so that a test can compare its
// entire content and order at once. The -1 starting values are not used as points by the tests, so
// a read that wrote nothing would stand out.
std::vector<std::pair<int32, ParamValue>> pointsOf (IParamValueQueue& queue)
{
	std::vector<std::pair<int32, ParamValue>> points;
	for (int32 i = 0; i < queue.getPointCount (); ++i)
	{
		int32 offset = -1;
		ParamValue value = -1.0;
		EXPECT_EQ (queue.getPoint (i, offset, value), kResultOk);
		points.emplace_back (offset, value);
	}
	return points;
}

} // namespace

TEST (ParameterValueQueue, KeepsPointsInOffsetOrderAndReportsTheirIndex)
{
	ParameterValueQueue queue (3, 8);
	int32 index = -1;
	// The index reported is the point's place at the time of insertion. Offset 10 goes to 0, then
	// offset 0 goes before it at 0, offset 5 goes between them at 1, and offset 99 goes to the end
	// at 3.
	ASSERT_EQ (queue.addPoint (10, 0.1, index), kResultOk);
	EXPECT_EQ (index, 0);
	ASSERT_EQ (queue.addPoint (0, 0.2, index), kResultOk);
	EXPECT_EQ (index, 0);
	ASSERT_EQ (queue.addPoint (5, 0.3, index), kResultOk);
	EXPECT_EQ (index, 1);
	ASSERT_EQ (queue.addPoint (99, 0.4, index), kResultOk);
	EXPECT_EQ (index, 3);

	using P = std::pair<int32, ParamValue>;
	EXPECT_EQ (pointsOf (queue), (std::vector<P> {{0, 0.2}, {5, 0.3}, {10, 0.1}, {99, 0.4}}));
	EXPECT_EQ (queue.getParameterId (), 3u);
}

TEST (ParameterValueQueue, APointAtAnOccupiedOffsetReplacesItsValue)
{
	ParameterValueQueue queue (0, 8);
	int32 index = -1;
	queue.addPoint (0, 0.25, index);
	queue.addPoint (64, 0.5, index);
	// Offset 0 is already taken, so the value changes from 0.25 to 0.75 in place and the queue
	// still has two points.
	ASSERT_EQ (queue.addPoint (0, 0.75, index), kResultOk);
	EXPECT_EQ (index, 0);

	using P = std::pair<int32, ParamValue>;
	EXPECT_EQ (pointsOf (queue), (std::vector<P> {{0, 0.75}, {64, 0.5}}));
}

TEST (ParameterValueQueue, AFullQueueRefusesNewOffsetsButStillReplacesValues)
{
	ParameterValueQueue queue (0, 2);
	int32 index = -1;
	ASSERT_EQ (queue.addPoint (1, 0.1, index), kResultOk);
	ASSERT_EQ (queue.addPoint (2, 0.2, index), kResultOk);

	// 42 marks the index so that a write by a refused call would show. Offsets 0 and 3 lie before
	// and after the stored 1 and 2, so refusal is checked at both ends.
	index = 42;
	EXPECT_EQ (queue.addPoint (0, 0.3, index), kResultFalse);
	EXPECT_EQ (queue.addPoint (3, 0.3, index), kResultFalse);
	EXPECT_EQ (index, 42);
	EXPECT_EQ (queue.getPointCount (), 2);

	// Replacing a value needs no free place, so it works in a full queue. Offset 2 is the second
	// point, hence index 1.
	EXPECT_EQ (queue.addPoint (2, 0.9, index), kResultOk);
	EXPECT_EQ (index, 1);
	using P = std::pair<int32, ParamValue>;
	EXPECT_EQ (pointsOf (queue), (std::vector<P> {{1, 0.1}, {2, 0.9}}));
}

TEST (ParameterValueQueue, RefusesPointIndicesOutsideTheQueue)
{
	ParameterValueQueue queue (0, 4);
	int32 index = 0;
	queue.addPoint (0, 0.5, index);
	// 7 and 0.25 differ from the stored point (0, 0.5), so a refused read that still wrote its
	// outputs would be noticed.
	int32 offset = 7;
	ParamValue value = 0.25;
	EXPECT_NE (queue.getPoint (1, offset, value), kResultOk);
	EXPECT_NE (queue.getPoint (-1, offset, value), kResultOk);
	EXPECT_EQ (offset, 7);
	EXPECT_EQ (value, 0.25);
}

TEST (ParameterChanges, GivesOneQueuePerParameterInFirstUseOrder)
{
	ParameterChanges changes (4);
	int32 index = -1;
	IParamValueQueue* tone = changes.addParameterData (0, index);
	ASSERT_NE (tone, nullptr);
	EXPECT_EQ (index, 0);
	// The index is the queue's place in order of first use, not the parameter id: id 4 gets index
	// 1.
	IParamValueQueue* sustain = changes.addParameterData (4, index);
	ASSERT_NE (sustain, nullptr);
	EXPECT_EQ (index, 1);
	EXPECT_NE (sustain, tone);

	EXPECT_EQ (changes.addParameterData (0, index), tone);
	EXPECT_EQ (index, 0);

	EXPECT_EQ (changes.getParameterCount (), 2);
	EXPECT_EQ (changes.getParameterData (0), tone);
	EXPECT_EQ (changes.getParameterData (1), sustain);
	EXPECT_EQ (changes.getParameterData (2), nullptr);
	EXPECT_EQ (changes.getParameterData (-1), nullptr);
	EXPECT_EQ (tone->getParameterId (), 0u);
	EXPECT_EQ (sustain->getParameterId (), 4u);
}

TEST (ParameterChanges, WhenEveryQueueIsTakenANewParameterIsRefused)
{
	ParameterChanges changes (2);
	int32 index = -1;
	ASSERT_NE (changes.addParameterData (1, index), nullptr);
	ASSERT_NE (changes.addParameterData (2, index), nullptr);
	// The previous call set index to 1, so the -1 checked next was written by the refused call
	// itself.
	EXPECT_EQ (changes.addParameterData (3, index), nullptr);
	EXPECT_EQ (index, -1);
	EXPECT_EQ (changes.getParameterCount (), 2);
	EXPECT_NE (changes.addParameterData (2, index), nullptr) << "a parameter already in use keeps its queue";
	EXPECT_EQ (index, 1);
}

TEST (ParameterChanges, ClearingReusesTheQueuesEmptied)
{
	ParameterChanges changes (1);
	int32 index = -1;
	IParamValueQueue* first = changes.addParameterData (5, index);
	// This point gives the clearing something to remove. Without it, the zero count at the end
	// would prove nothing.
	first->addPoint (0, 1.0, index);

	changes.clearQueue ();
	EXPECT_EQ (changes.getParameterCount (), 0);
	EXPECT_EQ (changes.getParameterData (0), nullptr);

	// The pool holds a single queue, so a different parameter must receive the same object, now
	// with id 6 and no points.
	IParamValueQueue* second = changes.addParameterData (6, index);
	EXPECT_EQ (second, first) << "the pooled queue is reused";
	EXPECT_EQ (second->getParameterId (), 6u);
	EXPECT_EQ (second->getPointCount (), 0);
}

TEST (ParameterChanges, FillingAndClearingAllocateNothing)
{
	ParameterChanges changes (16, 4);
	// Taken after construction, which sets up the pool of 16 queues with room for 4 points each,
	// so that only filling and clearing are measured.
	const auto before = kiro::test::allocationCount ();
	for (int block = 0; block < 3; ++block)
	{
		changes.clearQueue ();
		// Ids 0 to 15 use up the 16 queues, and ids 16 to 19 get null and are skipped. In each
		// queue the offsets 0, 16, 32 and 48 are kept, and the four later ones are refused.
		for (ParamID id = 0; id < 20; ++id)
		{
			int32 index = 0;
			if (IParamValueQueue* queue = changes.addParameterData (id, index))
				for (int32 offset = 0; offset < 8; ++offset)
					queue->addPoint (offset * 16, 0.5, index);
		}
	}
	EXPECT_EQ (kiro::test::allocationCount (), before);
	// The loop clears only at the start of a round, so the content of the third round is still
	// there to be counted.
	EXPECT_EQ (changes.getParameterCount (), 16);
	EXPECT_EQ (changes.getParameterData (15)->getPointCount (), 4);
}

TEST (ParameterChanges, AnswersItsInterfaces)
{
	ParameterChanges changes (1);
	void* obj = nullptr;
	EXPECT_EQ (changes.queryInterface (IParameterChanges::iid, &obj), kResultOk);
	EXPECT_EQ (obj, static_cast<IParameterChanges*> (&changes));
	changes.release ();
	EXPECT_EQ (changes.queryInterface (IParamValueQueue::iid, &obj), kNoInterface);
	EXPECT_EQ (obj, nullptr);

	int32 index = 0;
	IParamValueQueue* queue = changes.addParameterData (0, index);
	EXPECT_EQ (queue->queryInterface (IParamValueQueue::iid, &obj), kResultOk);
	EXPECT_EQ (obj, queue);
	// Returns only the reference that the query added. The queue itself belongs to changes, which
	// still needs it.
	queue->release ();
}
