// Note-ons inside the engine's spans: a block with many note-ons among points that note-on
// reads (Touch, Tone, the pedals) and points it does not (Output) sounds as the same block
// cut at every point and event, each part with its points and events at its start.
#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "shell/parameter_ids.h"
#include "shell_test_support.h"

namespace kiro {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using test::Block;
using test::makeActiveProcessor;
using test::noteOffEvent;
using test::noteOnEvent;

struct Point {
    ParamID id;
    int32 frame;
    double value;
};

// Held notes under the pedal (48 to a block, as many as a block's event list holds),
// rendered past their strike.
void startNotes(Processor& p, int count) {
    // A count of 60 becomes one block of 48 notes and one of 12. Since 7 and 88 share no factor,
    // the keys run through all of 21 to 108 before one repeats; with 96 notes the last eight
    // strike the first eight keys again. Velocities go from 0.35 to 0.9.
    for (int first = 0; first < count; first += 48) {
        Block start(128);
        start.point(kParamSustain, 0, 1.0);
        for (int n = first; n < std::min(count, first + 48); ++n) {
            start.event(
                noteOnEvent(0, static_cast<int16>(21 + (n * 7) % 88), 0.35f + 0.05f * static_cast<float>(n % 12)));
        }
        start.run(p);
    }
    for (int b = 0; b < 8; ++b) Block(128).run(p);
}

struct NotesCase {
    const char* name;
    int sounding;
    int32 frames;
    std::vector<Point> points;
    std::vector<Event> events;  // in frame order
};

// `count` note-ons from frame `first`, one every `spacing` frames.
std::vector<Event> noteOns(int32 first, int32 spacing, int count) {
    // Keys stay within 24 to 107 and do not repeat before 84 notes, because 11 and 84 share no
    // factor. The caller must keep the last note inside the block: first 3, spacing 5 and count 50
    // end at frame 248 of 256.
    std::vector<Event> events;
    for (int n = 0; n < count; ++n) {
        events.push_back(noteOnEvent(first + n * spacing, static_cast<int16>(24 + (n * 11) % 84),
                                     0.3f + 0.07f * static_cast<float>(n % 10), 1));
    }
    return events;
}

std::vector<Event> withEvents(std::vector<Event> events, const std::vector<Event>& more) {
    events.insert(events.end(), more.begin(), more.end());
    // The sort is stable so that events on the same frame keep their order, with those from `more`
    // last.
    std::stable_sort(events.begin(), events.end(),
                     [](const Event& a, const Event& b) { return a.sampleOffset < b.sampleOffset; });
    return events;
}

TEST(ProcessorNoteStarts, NotesAmongPointsSoundAsBlocksCutAtEveryPointAndEvent) {
    // In the re-strike case keys 24 and 35 are the first two of noteOns, struck at frames 2 and
    // 11. They are released at 60 and 61 and struck again at 70 and 71, and key 35 then gets a
    // note-on of velocity 0 at 72.
    const NotesCase cases[] = {
        {"notes only", 96, 128, {}, noteOns(0, 4, 32)},
        {"notes among points note-on reads",
         60,
         256,
         {{kParamTouch, 30, 0.7},
          {kParamTouch, 95, 0.2},
          {kParamSoftPedal, 60, 0.6},
          {kParamSoftPedal, 200, 0.0},
          {kParamSustain, 40, 0.9},
          {kParamSustain, 130, 0.85},
          {kParamTone, 100, 0.3},
          {kParamBody, 101, 0.8},
          {kParamSostenuto, 140, 1.0}},
         noteOns(3, 5, 50)},
        {"notes among Output and Pedal Noise points",
         60,
         256,
         {{kParamOutput, 17, 0.6}, {kParamOutput, 90, 0.75}, {kParamPedalNoise, 120, 0.2}, {kParamPerspective, 70, 1.0}},
         noteOns(1, 7, 36)},
        {"notes, note-offs and re-strikes",
         40,
         256,
         {{kParamSustain, 0, 0.0}},
         withEvents(noteOns(2, 9, 28),
                    {noteOffEvent(60, 24, 1), noteOffEvent(61, 35, 1), noteOnEvent(70, 24, 0.8f, 1),
                     noteOnEvent(71, 35, 0.5f, 1), noteOnEvent(72, 35, 0.0f, 1)})},
        {"notes at one frame as a point", 60, 128, {{kParamTouch, 64, 0.9}, {kParamTouch, 80, 0.1}},
         noteOns(0, 16, 8)},
    };
    for (const NotesCase& c : cases) {
        SCOPED_TRACE(c.name);
        IPtr<Processor> whole = makeActiveProcessor();
        IPtr<Processor> cut = makeActiveProcessor();
        startNotes(*whole, c.sounding);
        startNotes(*cut, c.sounding);

        Block block(c.frames);
        // A set sorts the frames and drops duplicates, so no part is empty, and the two ends make
        // the parts cover the whole block. In the last case the notes fall every 16 frames and
        // both points share a frame with a note, which gives eight parts of 16 frames.
        std::set<int32> boundaries = {0, c.frames};
        for (const Point& point : c.points) {
            block.point(point.id, point.frame, point.value);
            boundaries.insert(point.frame);
        }
        for (const Event& event : c.events) {
            block.event(event);
            boundaries.insert(event.sampleOffset);
        }
        block.run(*whole);

        std::vector<float> left, right;
        for (auto at = boundaries.begin(); std::next(at) != boundaries.end(); ++at) {
            const int32 start = *at;
            const int32 frames = *std::next(at) - start;
            Block part(frames);
            for (const Point& point : c.points) {
                if (point.frame == start) part.point(point.id, 0, point.value);
            }
            // Taken by value, because the offset is rewritten to the start of the part while the
            // case keeps its own.
            for (Event event : c.events) {
                if (event.sampleOffset != start) continue;
                event.sampleOffset = 0;
                part.event(event);
            }
            part.run(*cut);
            left.insert(left.end(), part.left().begin(), part.left().begin() + frames);
            right.insert(right.end(), part.right().begin(), part.right().begin() + frames);
        }

        // Voice allocation has to agree exactly, slot by slot; only the sound is allowed a
        // tolerance.
        for (int slot = 0; slot < kVoiceCount; ++slot) {
            ASSERT_EQ(whole->engine.voices[slot].key, cut->engine.voices[slot].key) << slot;
            ASSERT_EQ(whole->engine.voices[slot].serial, cut->engine.voices[slot].serial) << slot;
        }
        EXPECT_EQ(whole->engine.touch, cut->engine.touch);
        EXPECT_EQ(whole->engine.softPedal, cut->engine.softPedal);
        float peak = 0.0f;
        float largest = 0.0f;
        for (int32 i = 0; i < c.frames; ++i) {
            peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
            largest = std::max({largest, std::fabs(block.left()[i] - left[i]), std::fabs(block.right()[i] - right[i])});
        }
        // Without this floor two silent renderings would pass, since the limit below scales with
        // the peak. At a peak of 0.1 the samples may differ by 1e-6, which leaves room for
        // rounding but not for a note that starts on the wrong frame.
        EXPECT_GT(peak, 1e-3f);
        EXPECT_LE(largest, 1e-5f * peak);
    }
}

} // namespace
} // namespace kiro
