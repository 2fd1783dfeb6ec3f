// Producers and the audio thread's consumer running at once: two MIDI inputs pushing into
// the ring and the editor making edits, while the audio side drains block after block.
// Built also with ThreadSanitizer.
#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "component_handler.h"
#include "hand_off.h"
#include "recording_processor.h"

namespace kiro::test {
namespace {

using Steinberg::int32;
using Steinberg::Vst::Event;

constexpr int kProducers = 2;
constexpr int kMessagesPerProducer = 100000;
constexpr int kEdits = 50000;

// Message n of a producer: a note on the producer's channel whose key and velocity carry
// n modulo 2^14 (velocity 0 makes it a note-off, which carries the same bytes).
std::uint32_t sequencedNote(int producer, int n) {
    return midiMessage(0x90 | static_cast<std::uint32_t>(producer), n & 127, (n >> 7) & 127);
}

int sequenceOf(const Event& e) {
    const bool on = e.type == Event::kNoteOnEvent;
    const int key = on ? e.noteOn.pitch : e.noteOff.pitch;
    const float velocity = on ? e.noteOn.velocity : e.noteOff.velocity;
    return key | (static_cast<int>(std::lround(velocity * 127.0f)) << 7);
}

TEST(HandOffStress, EveryMessageAndTheLastEditArriveInOrderWhileAllRunAtOnce) {
    auto handOff = std::make_unique<HandOff>();
    Handler handler(handOff->edits);
    std::atomic<int> running{kProducers + 1};

    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int n = 0; n < kMessagesPerProducer; ++n) {
                // A full ring refuses; this producer tries again so that nothing is lost.
                while (!handOff->midi.push(sequencedNote(p, n))) std::this_thread::yield();
            }
            running.fetch_sub(1);
        });
    }
    producers.emplace_back([&] {
        for (int i = 1; i <= kEdits; ++i) handler.performEdit(kParamTone, static_cast<double>(i) / kEdits);
        running.fetch_sub(1);
    });

    std::vector<int> received(kProducers, 0);
    double lastTone = 0.0;
    bool ordered = true;
    bool drained = false;
    while (!drained) {
        drained = running.load() == 0;  // one more full pass after every producer has finished
        handOff->prepareProcessInputs(true, 1024);
        for (const Event& e : eventsOf(&handOff->inputEvents)) {
            const int channel = e.type == Event::kNoteOnEvent ? e.noteOn.channel : e.noteOff.channel;
            ordered = ordered && sequenceOf(e) == (received[channel] & 16383);
            ++received[channel];
        }
        for (const ReceivedPoint& point : pointsOf(&handOff->inputParameterChanges)) {
            ordered = ordered && point.value >= lastTone;
            lastTone = point.value;
        }
        if (handOff->inputEvents.getEventCount() == HandOff::kEventRoom) drained = false;
        std::this_thread::yield();
    }
    for (std::thread& t : producers) t.join();

    EXPECT_TRUE(ordered);
    for (int p = 0; p < kProducers; ++p) EXPECT_EQ(received[p], kMessagesPerProducer) << p;
    EXPECT_EQ(lastTone, 1.0);
}

} // namespace
} // namespace kiro::test
