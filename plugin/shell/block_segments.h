// Sample-accurate walk through one process block. The block is cut into segments at
// every frame where a parameter point or an event takes effect. At each boundary the due
// parameter points are applied first (by parameter id, each id's points in queue order),
// then the due events (in list order); then the frames up to the next boundary are
// rendered as one segment.
//
// A point or event whose offset lies before the current position (a negative offset, an
// unsorted list) takes effect at the current boundary; after the last segment there is one
// more boundary at numSamples, where points and events at exactly numSamples take effect;
// anything later never does. Every rendered segment has at least one frame.
//
// The walk keeps one read-ahead point per parameter id and one read-ahead event, all on
// the stack; it allocates nothing. A failing getPoint ends that id's queue for the block, a
// failing getEvent ends the event list for the block, null queues and ids of kParamCount
// and above are skipped.
#pragma once

#include <algorithm>
#include <cstdint>

#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "shell/parameter_ids.h"

namespace kiro {

// The earliest point of one parameter's queue that is not applied yet.
struct ParamQueueSlot {
    Steinberg::Vst::IParamValueQueue* queue = nullptr;  // null = nothing more for this id
    int32_t nextPoint = 0;
    int32_t pointOffset = 0;
    Steinberg::Vst::ParamValue pointValue = 0.0;

    void take(Steinberg::Vst::IParamValueQueue* q) {
        queue = q;
        nextPoint = 0;
        readAhead();
    }

    // Moves to the next point of the queue, or empties the slot when there is none.
    void readAhead() {
        if (nextPoint >= queue->getPointCount() ||
            queue->getPoint(nextPoint, pointOffset, pointValue) != Steinberg::kResultOk) {
            queue = nullptr;
            return;
        }
        ++nextPoint;
    }
};

// The next event of the block's list that is not handled yet.
struct EventCursor {
    Steinberg::Vst::IEventList* list = nullptr;
    int32_t count = 0;
    int32_t index = 0;
    bool held = false;
    Steinberg::Vst::Event event = {};

    explicit EventCursor(Steinberg::Vst::IEventList* events) : list(events) {
        count = list ? list->getEventCount() : 0;
        held = count > 0 && list->getEvent(0, event) == Steinberg::kResultOk;
    }

    void advance() {
        ++index;
        held = index < count && list->getEvent(index, event) == Steinberg::kResultOk;
    }
};

// The frame where the span that starts at t must end for its events: at the first event
// after t that takesEvent(event, frame) does not take into the span, asked in list order
// with the frame where the walk handles each event. numSamples when it takes them all.
template <typename TakesEvent>
int32_t spanEventsEnd(int32_t t, int32_t numSamples, const EventCursor& cursor, TakesEvent& takesEvent) {
    if (!cursor.held) return numSamples;
    Steinberg::Vst::Event event = cursor.event;
    int32_t frame = std::max(event.sampleOffset, t);
    for (int32_t index = cursor.index;;) {
        if (frame >= numSamples || !takesEvent(event, frame)) return std::min(frame, numSamples);
        ++index;
        if (index >= cursor.count || cursor.list->getEvent(index, event) != Steinberg::kResultOk) return numSamples;
        frame = std::max(frame, event.sampleOffset);
    }
}

// Where the span that starts at t must end: at the first event that takesEvent does not
// take (see spanEventsEnd; the events are asked first), or at the first point that
// cutsSpan(id, value, due) reports, asked with the state in force at t and the frame where
// the point takes effect. The points passed over on the way are those cutsSpan reports as
// changing nothing a span reads, or as taken into the span at their frames, so they leave
// that state as it is. A queue's points take effect in queue order, each at the latest
// offset so far. Returns at most numSamples.
template <typename TakesEvent, typename CutsSpan>
int32_t spanEnd(int32_t t, int32_t numSamples, const ParamQueueSlot (&slots)[kParamCount], const EventCursor& cursor,
                TakesEvent& takesEvent, CutsSpan& cutsSpan) {
    int32_t end = spanEventsEnd(t, numSamples, cursor, takesEvent);
    for (int32_t id = 0; id < kParamCount; ++id) {
        const ParamQueueSlot& slot = slots[id];
        if (!slot.queue) continue;
        const auto paramId = static_cast<Steinberg::Vst::ParamID>(id);
        int32_t due = slot.pointOffset;
        if (cutsSpan(paramId, slot.pointValue, due)) {
            end = std::min(end, due);
            continue;
        }
        const int32_t count = slot.queue->getPointCount();
        for (int32_t index = slot.nextPoint; index < count && due < end; ++index) {
            int32_t offset = 0;
            Steinberg::Vst::ParamValue value = 0.0;
            if (slot.queue->getPoint(index, offset, value) != Steinberg::kResultOk) break;
            due = std::max(due, offset);
            if (cutsSpan(paramId, value, due)) {
                end = std::min(end, due);
                break;
            }
        }
    }
    return end;
}

// The walk with rendering in two layers. Segments are cut as walkBlock cuts them and
// renderSegment(start, frames) is called for each. Before a segment that no span covers
// yet, renderSpan(start, frames) is called once for the frames up to spanEnd: a span runs
// on across the events that takesEvent(const Event&, int32_t frame) takes (in list order,
// each with the frame where it will be handled; the span's own are those before its end)
// and across the points that cutsSpan(ParamID, ParamValue, int32_t due) does not report.
// renderSpan thus renders what only such points and events leave alone in few long
// calls, and renderSegment adds what follows every point and event.
template <typename ApplyPoint, typename HandleEvent, typename TakesEvent, typename CutsSpan, typename RenderSpan,
          typename RenderSegment>
void walkBlockInSpans(int32_t numSamples, Steinberg::Vst::IParameterChanges* changes,
                      Steinberg::Vst::IEventList* events, ApplyPoint&& applyPoint, HandleEvent&& handleEvent,
                      TakesEvent&& takesEvent, CutsSpan&& cutsSpan, RenderSpan&& renderSpan,
                      RenderSegment&& renderSegment) {
    ParamQueueSlot slots[kParamCount];
    if (changes) {
        const int32_t queueCount = changes->getParameterCount();
        for (int32_t i = 0; i < queueCount; ++i) {
            Steinberg::Vst::IParamValueQueue* q = changes->getParameterData(i);
            if (!q) continue;
            const Steinberg::Vst::ParamID id = q->getParameterId();
            if (id >= static_cast<Steinberg::Vst::ParamID>(kParamCount)) continue;
            // A second queue for the same id takes the slot over.
            slots[id].take(q);
        }
    }
    EventCursor cursor(events);

    int32_t t = 0;
    int32_t spanRenderedTo = 0;
    for (;;) {
        int32_t end = numSamples;
        for (int32_t id = 0; id < kParamCount; ++id) {
            ParamQueueSlot& slot = slots[id];
            while (slot.queue && slot.pointOffset <= t) {
                applyPoint(static_cast<Steinberg::Vst::ParamID>(id), slot.pointValue);
                slot.readAhead();
            }
            if (slot.queue) end = std::min(end, slot.pointOffset);
        }
        while (cursor.held && cursor.event.sampleOffset <= t) {
            handleEvent(cursor.event);
            cursor.advance();
        }
        if (cursor.held) end = std::min(end, cursor.event.sampleOffset);
        if (end <= t) break;
        if (spanRenderedTo <= t) {
            spanRenderedTo = spanEnd(t, numSamples, slots, cursor, takesEvent, cutsSpan);
            renderSpan(t, spanRenderedTo - t);
        }
        renderSegment(t, end - t);
        t = end;
    }
}

// applyPoint(ParamID, ParamValue), handleEvent(const Event&) and renderSegment(int32_t
// start, int32_t frames) are called in time order as described above.
template <typename ApplyPoint, typename HandleEvent, typename RenderSegment>
void walkBlock(int32_t numSamples, Steinberg::Vst::IParameterChanges* changes, Steinberg::Vst::IEventList* events,
               ApplyPoint&& applyPoint, HandleEvent&& handleEvent, RenderSegment&& renderSegment) {
    walkBlockInSpans(
        numSamples, changes, events, applyPoint, handleEvent,
        [](const Steinberg::Vst::Event&, int32_t) { return false; },
        [](Steinberg::Vst::ParamID, Steinberg::Vst::ParamValue, int32_t) { return true; }, [](int32_t, int32_t) {},
        renderSegment);
}

} // namespace kiro
