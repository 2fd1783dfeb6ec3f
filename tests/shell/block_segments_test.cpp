// The sample-accurate block walk: where segments are cut, and in which order parameter
// points and events take effect at a boundary.
#include "shell/block_segments.h"

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "public.sdk/source/vst/hosting/eventlist.h"
#include "public.sdk/source/vst/hosting/parameterchanges.h"

namespace kiro {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

// Records every call of the walk as text: "p<id>=<value>", "e<offset>" (an event, by its
// offset), "r<start>+<frames>".
struct WalkLog {
    std::vector<std::string> calls;

    // The three callbacks write to the same list, so their relative order can be checked. Values
    // print with %g, which drops trailing zeros: 1.0 appears as "1" and 0.25 as "0.25".
    void run(int32 frames, IParameterChanges* changes, IEventList* events) {
        walkBlock(
            frames, changes, events, [this](ParamID id, ParamValue v) { add("p%u=%g", id, v); },
            [this](const Event& e) { add("e%d", e.sampleOffset); },
            [this](int32 start, int32 n) { add("r%d+%d", start, n); });
    }
    // The format reaches snprintf as a variable, so argument types must match it by hand: %u for a
    // ParamID, %d for an int32 and %g for a double. Text beyond 63 characters would be cut.
    template <typename... Args>
    void add(const char* format, Args... args) {
        char text[64];
        std::snprintf(text, sizeof text, format, args...);
        calls.emplace_back(text);
    }
};

// Builds the input of one block by chained calls on the SDK's own lists. Walking does not use the
// input up: each walk starts a new log over the same lists.
struct BlockInput {
    ParameterChanges changes{16};
    EventList events{64};

    BlockInput& point(ParamID id, int32 offset, double value) {
        int32 index = 0;
        // addParameterData finds or creates the queue of this id, so repeated calls with one id
        // extend the same queue. The index is required as an output by both calls and is not used
        // afterwards.
        changes.addParameterData(id, index)->addPoint(offset, value, index);
        return *this;
    }
    // Events stay in the order they are added, whatever their offsets, which lets a test build an
    // unsorted list.
    BlockInput& event(int32 offset) {
        Event e = {};
        e.type = Event::kNoteOnEvent;
        e.sampleOffset = offset;
        events.addEvent(e);
        return *this;
    }
    std::vector<std::string> walk(int32 frames) {
        WalkLog log;
        log.run(frames, &changes, &events);
        return log.calls;
    }
};

using Calls = std::vector<std::string>;

TEST(BlockSegments, BlockWithoutChangesIsOneSegment) {
    BlockInput in;
    EXPECT_EQ(in.walk(256), (Calls{"r0+256"}));
    WalkLog log;
    // Null lists must behave like empty ones.
    log.run(256, nullptr, nullptr);
    EXPECT_EQ(log.calls, (Calls{"r0+256"}));
}

TEST(BlockSegments, SegmentsSplitExactlyAtPointAndEventOffsets) {
    BlockInput in;
    in.point(kParamTone, 64, 0.25).event(100).point(kParamTone, 200, 0.75);
    // The boundaries 0, 64, 100, 200 and 256 give renders of 64, 36, 100 and 56 frames, and each
    // change is applied between the render before it and the one after it.
    EXPECT_EQ(in.walk(256), (Calls{"r0+64", "p0=0.25", "r64+36", "e100", "r100+100", "p0=0.75", "r200+56"}));
}

TEST(BlockSegments, PointsAndEventsAtTheBlockEndComeAfterTheLastRenderLaterOnesNever) {
    BlockInput in;
    in.point(kParamTone, 256, 0.5).event(256).point(kParamBody, 300, 0.5).event(300);
    // Offset 256 equals the frame count, so its changes are still applied although no frame of
    // this block follows them. Offset 300 lies beyond the end and is dropped for both kinds.
    EXPECT_EQ(in.walk(256), (Calls{"r0+256", "p0=0.5", "e256"}));
}

TEST(BlockSegments, ZeroFrameBlockAppliesOffsetZeroPointsAndRendersNothing) {
    BlockInput in;
    in.point(kParamTone, 0, 0.1).point(kParamSustain, 0, 1.0).event(0).point(kParamBody, 1, 0.2);
    // With no frames, offset 0 is the start and the end of the block at once. The Body point at 1
    // is already past it and does not appear.
    EXPECT_EQ(in.walk(0), (Calls{"p0=0.1", "p4=1", "e0"}));
}

TEST(BlockSegments, AtOneOffsetPointsGoInIdOrderBeforeEvents) {
    BlockInput in;
    // Added in the order event, Output, Body: the walk orders by kind, then by id.
    in.event(32).point(kParamOutput, 32, 0.3).point(kParamBody, 32, 0.4);
    EXPECT_EQ(in.walk(64), (Calls{"r0+32", "p1=0.4", "p3=0.3", "e32", "r32+32"}));
}

TEST(BlockSegments, LateListEntriesTakeEffectAtTheCurrentBoundaryNeverEarlier) {
    BlockInput in;
    in.event(-5).event(100).event(50).point(kParamTone, -3, 0.5);
    // Events are handled in list order. The one at -5 takes effect at 0, after the point at -3,
    // because points go before events. The one at 50 waits behind the one at 100, so it takes
    // effect at 100 without a cut at 50. The log shows each event's own offset, not the frame
    // where it was applied.
    EXPECT_EQ(in.walk(128), (Calls{"p0=0.5", "e-5", "r0+100", "e100", "e50", "r100+28"}));
}

// A parameter change list whose queues the test lays out freely (the SDK list keeps one
// queue per id), and whose queues and events can fail.
class FakeQueue : public IParamValueQueue {
public:
    // The default failAt of -1 matches no valid index, so all points can be read. Unlike the SDK
    // queue, this one keeps the points exactly as given, including unsorted and repeated offsets.
    FakeQueue(ParamID id, std::vector<std::pair<int32, double>> points, int32 failAt = -1)
        : id_(id), points_(std::move(points)), failAt_(failAt) {}
    ParamID PLUGIN_API getParameterId() override { return id_; }
    int32 PLUGIN_API getPointCount() override { return static_cast<int32>(points_.size()); }
    tresult PLUGIN_API getPoint(int32 index, int32& offset, ParamValue& value) override {
        if (index == failAt_ || index < 0 || index >= getPointCount()) return kResultFalse;
        offset = points_[static_cast<size_t>(index)].first;
        value = points_[static_cast<size_t>(index)].second;
        return kResultOk;
    }
    tresult PLUGIN_API addPoint(int32, ParamValue, int32&) override { return kResultFalse; }
    tresult PLUGIN_API queryInterface(const TUID, void**) override { return kNoInterface; }
    // The fakes live on the test's stack and ignore reference counting, so a release can never
    // delete them.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

private:
    ParamID id_;
    std::vector<std::pair<int32, double>> points_;
    int32 failAt_;
};

class FakeChanges : public IParameterChanges {
public:
    // Holds plain pointers without owning them: the queues must outlive this list. An entry may be
    // null, to play a host that returns no queue.
    explicit FakeChanges(std::vector<IParamValueQueue*> queues) : queues_(std::move(queues)) {}
    int32 PLUGIN_API getParameterCount() override { return static_cast<int32>(queues_.size()); }
    IParamValueQueue* PLUGIN_API getParameterData(int32 index) override { return queues_[static_cast<size_t>(index)]; }
    IParamValueQueue* PLUGIN_API addParameterData(const ParamID&, int32&) override { return nullptr; }
    tresult PLUGIN_API queryInterface(const TUID, void**) override { return kNoInterface; }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

private:
    std::vector<IParamValueQueue*> queues_;
};

class FailingEvents : public IEventList {
public:
    FailingEvents(int32 count, int32 failAt) : count_(count), failAt_(failAt) {}
    int32 PLUGIN_API getEventCount() override { return count_; }
    tresult PLUGIN_API getEvent(int32 index, Event& e) override {
        // The list still reports count_ events but can read only those below failAt_, which sit at
        // offsets 0, 10, 20 and so on.
        if (index >= failAt_) return kResultFalse;
        e = {};
        e.sampleOffset = 10 * index;
        return kResultOk;
    }
    tresult PLUGIN_API addEvent(Event&) override { return kResultFalse; }
    tresult PLUGIN_API queryInterface(const TUID, void**) override { return kNoInterface; }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

private:
    int32 count_;
    int32 failAt_;
};

TEST(BlockSegments, LaterQueueOfAnIdTakesTheSlotOverFromItsFirstPoint) {
    FakeQueue first(kParamTone, {{0, 0.1}, {10, 0.2}});
    FakeQueue second(kParamTone, {{20, 0.3}});
    FakeChanges changes({&first, &second});
    WalkLog log;
    log.run(32, &changes, nullptr);
    // Both queues carry the Tone id and the later one replaces the earlier as a whole: 0.1 and 0.2
    // are never applied, and there is no cut at 10.
    EXPECT_EQ(log.calls, (Calls{"r0+20", "p0=0.3", "r20+12"}));
}

TEST(BlockSegments, PointsOfOneIdAtOneOffsetAllApplyInQueueOrder) {
    FakeQueue sustain(kParamSustain, {{5, 1.0}, {5, 0.0}, {5, 0.6}});
    FakeChanges changes({&sustain});
    WalkLog log;
    log.run(8, &changes, nullptr);
    // The passing 0 between 1 and 0.6 must stay visible, so points at one offset are not merged
    // into the last value. No empty render appears between them.
    EXPECT_EQ(log.calls, (Calls{"r0+5", "p4=1", "p4=0", "p4=0.6", "r5+3"}));
}

TEST(BlockSegments, NullQueuesUnknownIdsAndFailuresAreSkippedWithoutHarm) {
    FakeQueue unknown(kParamCount, {{0, 0.9}});
    FakeQueue huge(0xFFFFFFFFu, {{0, 0.9}});
    FakeQueue failing(kParamBody, {{0, 0.1}, {8, 0.2}, {16, 0.3}}, 1);  // second point fails
    FakeQueue healthy(kParamTouch, {{12, 0.4}});
    FakeChanges changes({nullptr, &unknown, &huge, &failing, &healthy});
    FailingEvents events(5, 2);  // events 0 and 1 readable (offsets 0, 10), the third fails
    WalkLog log;
    log.run(32, &changes, &events);
    // The failed read at index 1 ends the Body queue, so its point at 16 is not applied although
    // it could be read. The events end in the same way after offset 10. Neither failure stops the
    // healthy Touch queue, whose point cuts at 12.
    EXPECT_EQ(log.calls, (Calls{"p1=0.1", "e0", "r0+10", "e10", "r10+2", "p2=0.4", "r12+20"}));
}

TEST(BlockSegments, NegativeEventCountReadsNothing) {
    // With failAt at 100, a read of index 0 would succeed and log "e0", so a count of -3 that was
    // not treated as empty would show.
    FailingEvents events(-3, 100);
    WalkLog log;
    log.run(16, nullptr, &events);
    EXPECT_EQ(log.calls, (Calls{"r0+16"}));
}

// The walk in spans, with a rule for the test: a point cuts a span when its value is 0.5
// or more. Spans show as "s<start>+<frames>", segments as "r<start>+<frames>".
Calls walkInSpans(int32 frames, IParameterChanges* changes, IEventList* events) {
    WalkLog log;
    // The callback after the event handler is asked whether a span may run on across an event;
    // returning false here makes every event end its span. The next one decides whether a point
    // cuts. Spans and segments share one log, which shows that a span is announced before its
    // first segment.
    walkBlockInSpans(
        frames, changes, events, [&](ParamID id, ParamValue v) { log.add("p%u=%g", id, v); },
        [&](const Event& e) { log.add("e%d", e.sampleOffset); }, [](const Event&, int32) { return false; },
        [](ParamID, ParamValue v, int32) { return v >= 0.5; },
        [&](int32 start, int32 n) { log.add("s%d+%d", start, n); },
        [&](int32 start, int32 n) { log.add("r%d+%d", start, n); });
    return log.calls;
}

TEST(BlockSegments, SpansRunOnAcrossPointsThatDoNotCutAndEndAtTheFirstThatDoesOrAnEvent) {
    struct Case {
        const char* name;
        std::vector<std::pair<int32, double>> tone;
        std::vector<std::pair<int32, double>> body;
        std::vector<int32> events;
        Calls expected;
    };
    // A span's length is found by looking ahead, so "s0+20" is logged before the point at 10 is
    // applied. In the late-point case, 0.9 at offset 5 stands behind the point at 20 in its queue,
    // so it takes effect and cuts at 20. A cut at offset 0 is applied before the first span and
    // one at 32 after the last, so neither makes an empty span.
    const Case cases[] = {
        {"no cut", {{10, 0.1}, {20, 0.2}}, {}, {},
         {"s0+32", "r0+10", "p0=0.1", "r10+10", "p0=0.2", "r20+12"}},
        {"cut after a point that does not", {{10, 0.1}, {20, 0.9}}, {}, {},
         {"s0+20", "r0+10", "p0=0.1", "r10+10", "p0=0.9", "s20+12", "r20+12"}},
        {"cut by another id", {{8, 0.1}, {16, 0.2}}, {{24, 0.7}}, {},
         {"s0+24", "r0+8", "p0=0.1", "r8+8", "p0=0.2", "r16+8", "p1=0.7", "s24+8", "r24+8"}},
        {"an event ends the span", {{10, 0.1}}, {}, {16},
         {"s0+16", "r0+10", "p0=0.1", "r10+6", "e16", "s16+16", "r16+16"}},
        {"a late point cuts where it takes effect", {{20, 0.1}, {5, 0.9}}, {}, {},
         {"s0+20", "r0+20", "p0=0.1", "p0=0.9", "s20+12", "r20+12"}},
        {"cuts at and after the block end", {{4, 0.2}, {32, 0.9}}, {{40, 0.9}}, {},
         {"s0+32", "r0+4", "p0=0.2", "r4+28", "p0=0.9"}},
        {"a cut at the start", {{0, 0.9}, {8, 0.9}}, {}, {}, {"p0=0.9", "s0+8", "r0+8", "p0=0.9", "s8+24", "r8+24"}},
    };
    for (const Case& c : cases) {
        FakeQueue tone(kParamTone, c.tone);
        FakeQueue body(kParamBody, c.body);
        FakeChanges changes({&tone, &body});
        EventList events{8};
        for (int32 offset : c.events) {
            // The type stays at zero; it has no influence, because walkInSpans takes no event of
            // any type.
            Event e = {};
            e.sampleOffset = offset;
            events.addEvent(e);
        }
        EXPECT_EQ(walkInSpans(32, &changes, &events), c.expected) << c.name;
    }
}

// The walk in spans that take note-ons (logged "t<frame>" as the span takes them) and end
// at other events, with the rule of walkInSpans for points.
Calls walkTakingNoteOns(int32 frames, IParameterChanges* changes, IEventList* events) {
    WalkLog log;
    walkBlockInSpans(
        frames, changes, events, [&](ParamID id, ParamValue v) { log.add("p%u=%g", id, v); },
        [&](const Event& e) { log.add("e%d", e.sampleOffset); },
        [&](const Event& e, int32 frame) {
            // Refusing the event ends the span there. An event that is taken still reaches the
            // event callback later, so it shows first as "t" and then as "e".
            if (e.type != Event::kNoteOnEvent) return false;
            // Logs the frame where the walk will handle the event, which can be later than its own
            // offset.
            log.add("t%d", frame);
            return true;
        },
        [](ParamID, ParamValue v, int32) { return v >= 0.5; }, [&](int32 start, int32 n) { log.add("s%d+%d", start, n); },
        [&](int32 start, int32 n) { log.add("r%d+%d", start, n); });
    return log.calls;
}

TEST(BlockSegments, SpansRunOnAcrossTheEventsTheyTake) {
    struct Case {
        const char* name;
        std::vector<std::pair<int32, bool>> events;  // offset, note-on (else note-off)
        std::vector<std::pair<int32, double>> tone;
        Calls expected;
    };
    // The event at 0 is handled before the first span begins, so it has no "t0". In the unsorted
    // case the event at 6 waits behind the one at 10 and is taken at 10, while the one at 40 lies
    // past the block and is not offered. In the last case 16 is offered during the first look
    // ahead, although the point at 8 then ends that span, and again for the second span: a taker
    // must accept being asked twice about one event.
    const Case cases[] = {
        {"note-ons", {{0, true}, {5, true}, {5, true}, {20, true}}, {},
         {"e0", "t5", "t5", "t20", "s0+32", "r0+5", "e5", "e5", "r5+15", "e20", "r20+12"}},
        {"a note-off ends the span", {{4, true}, {9, false}, {12, true}}, {},
         {"t4", "s0+9", "r0+4", "e4", "r4+5", "e9", "t12", "s9+23", "r9+3", "e12", "r12+20"}},
        {"an unsorted list: taken where the walk handles them", {{10, true}, {6, true}, {40, true}}, {},
         {"t10", "t10", "s0+32", "r0+10", "e10", "e6", "r10+22"}},
        {"a point that cuts", {{4, true}, {16, true}}, {{8, 0.9}},
         {"t4", "t16", "s0+8", "r0+4", "e4", "r4+4", "p0=0.9", "t16", "s8+24", "r8+8", "e16", "r16+16"}},
    };
    for (const Case& c : cases) {
        FakeQueue tone(kParamTone, c.tone);
        FakeChanges changes({&tone});
        EventList events{8};
        for (const auto& [offset, noteOn] : c.events) {
            Event e = {};
            e.type = noteOn ? Event::kNoteOnEvent : Event::kNoteOffEvent;
            e.sampleOffset = offset;
            events.addEvent(e);
        }
        EXPECT_EQ(walkTakingNoteOns(32, &changes, &events), c.expected) << c.name;
    }
}

TEST(BlockSegments, SpanScanStopsAtAFailingPoint) {
    // The second point fails: the queue ends there for the block, and the span with it.
    FakeQueue tone(kParamTone, {{4, 0.1}, {8, 0.9}, {12, 0.1}}, 1);
    FakeChanges changes({&tone});
    // The unreadable 0.9 at 8 would have cut the span, so "s0+16" shows that the look ahead stops
    // at the same point as the walk itself.
    EXPECT_EQ(walkInSpans(16, &changes, nullptr), (Calls{"s0+16", "r0+4", "p0=0.1", "r4+12"}));
}

} // namespace
} // namespace kiro
