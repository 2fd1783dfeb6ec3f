/*
 * Checks the SDK's EventList, whose capacity is fixed when it is constructed. Events are added,
 * read back by index and cleared, while noteOn supplies events that differ in pitch and offset.
 * The program's allocation counter shows that refilling the list needs no memory from the heap.
 */
#include "public.sdk/source/vst/hosting/eventlist.h"

#include "pluginterfaces/vst/ivstparameterchanges.h"

#include "allocation_counter.h"

#include <gtest/gtest.h>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// The -1 note id is VST 3's way of saying that the note has no id. Pitch and offset are the
// arguments because the tests tell events apart by them.
Event noteOn (int16 pitch, int32 offset)
{
	Event e {};
	e.type = Event::kNoteOnEvent;
	e.sampleOffset = offset;
	e.noteOn.channel = 2;
	e.noteOn.pitch = pitch;
	e.noteOn.velocity = 0.5f;
	e.noteOn.noteId = -1;
	return e;
}

} // namespace

TEST (EventList, KeepsEventsInTheOrderAdded)
{
	EventList list (8);
	// The later offset is added first. Reading back 32 and then 0 shows that the list does not
	// sort by sampleOffset.
	Event a = noteOn (60, 32);
	Event b = noteOn (64, 0);
	ASSERT_EQ (list.addEvent (a), kResultOk);
	ASSERT_EQ (list.addEvent (b), kResultOk);
	ASSERT_EQ (list.getEventCount (), 2);

	Event e {};
	ASSERT_EQ (list.getEvent (0, e), kResultOk);
	EXPECT_EQ (e.type, Event::kNoteOnEvent);
	EXPECT_EQ (e.sampleOffset, 32);
	EXPECT_EQ (e.noteOn.pitch, 60);
	EXPECT_EQ (e.noteOn.channel, 2);
	EXPECT_FLOAT_EQ (e.noteOn.velocity, 0.5f);
	ASSERT_EQ (list.getEvent (1, e), kResultOk);
	EXPECT_EQ (e.noteOn.pitch, 64);
	EXPECT_EQ (e.sampleOffset, 0);
}

TEST (EventList, AFullListRefusesFurtherEvents)
{
	EventList list (3);
	for (int16 pitch = 60; pitch < 63; ++pitch)
	{
		Event e = noteOn (pitch, 0);
		ASSERT_EQ (list.addEvent (e), kResultOk);
	}
	Event extra = noteOn (70, 0);
	EXPECT_EQ (list.addEvent (extra), kResultFalse);
	EXPECT_EQ (list.getEventCount (), 3);
	Event last {};
	ASSERT_EQ (list.getEvent (2, last), kResultOk);
	EXPECT_EQ (last.noteOn.pitch, 62);
}

TEST (EventList, RefusesIndicesOutsideTheList)
{
	EventList list (4);
	Event e = noteOn (60, 0);
	list.addEvent (e);
	// Pitch 99 is not in the list, so finding it unchanged afterwards shows that refused reads
	// leave the output event alone.
	Event out = noteOn (99, 5);
	EXPECT_NE (list.getEvent (1, out), kResultOk);
	EXPECT_NE (list.getEvent (-1, out), kResultOk);
	EXPECT_EQ (out.noteOn.pitch, 99);
}

TEST (EventList, ClearingEmptiesTheListAndAddingAllocatesNothing)
{
	EventList list (512);
	// The count is taken after the list is constructed, so that the storage made by the
	// constructor is not included.
	const auto before = kiro::test::allocationCount ();
	for (int block = 0; block < 3; ++block)
	{
		list.clear ();
		EXPECT_EQ (list.getEventCount (), 0);
		// 600 events exceed the capacity of 512, so the last 88 of each round are refused, and the
		// unchanged count covers refusals too. Nothing clears the list after the third round,
		// which leaves 512.
		for (int i = 0; i < 600; ++i)
		{
			Event e = noteOn (static_cast<int16> (i % 128), i);
			list.addEvent (e);
		}
	}
	EXPECT_EQ (kiro::test::allocationCount (), before);
	EXPECT_EQ (list.getEventCount (), 512);
}

TEST (EventList, AnswersItsInterface)
{
	EventList list (1);
	void* obj = nullptr;
	EXPECT_EQ (list.queryInterface (IEventList::iid, &obj), kResultOk);
	EXPECT_EQ (obj, static_cast<IEventList*> (&list));
	list.release ();
	// obj still holds the list's address from the first query, so the null found below must have
	// been written by the refused one.
	EXPECT_EQ (list.queryInterface (IParameterChanges::iid, &obj), kNoInterface);
	EXPECT_EQ (obj, nullptr);
}
