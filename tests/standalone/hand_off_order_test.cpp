// The processor takes the MIDI messages of the hand-off in the order they arrived: each
// block's points and events are replayed in the processor's order (at each offset the
// points by parameter id, then the events in list order) and compared with the arrival.
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hand_off.h"
#include "hand_off_device_buffer.h"
#include "recording_processor.h"
#include "shell/parameter_ids.h"

namespace kiro::test {
namespace {

using Steinberg::int32;
using Steinberg::Vst::Event;

std::string noteName(bool on, int key, int channel) {
    return (on ? "on " : "off ") + std::to_string(key) + "/" + std::to_string(channel);
}

std::string pointName(Steinberg::Vst::ParamID id, int data2) {
    return "point " + std::to_string(id) + "=" + std::to_string(data2);
}

// What a message should do, by the same names as appliedOrder; empty for nothing.
std::string arrivalName(std::uint32_t m) {
    const std::uint32_t type = m & 0xF0;
    const int data1 = static_cast<int>((m >> 8) & 0x7F);
    const int data2 = static_cast<int>((m >> 16) & 0x7F);
    const int channel = static_cast<int>(m & 0x0F);
    if (type == 0x90 || type == 0x80) return noteName(type == 0x90 && data2 > 0, data1, channel);
    if (type != 0xB0) return {};
    const std::map<int, kiro::ParameterId> ids = {{64, kParamSustain}, {66, kParamSostenuto}, {67, kParamSoftPedal},
                                                  {123, kParamAllNotesOff}, {120, kParamAllSoundOff}};
    const auto id = ids.find(data1);
    return id == ids.end() ? std::string() : pointName(id->second, id->second == kParamAllSoundOff ? 127 : data2);
}

// The block's points and events in the order the processor applies them. Also checks
// what that order rests on: every offset inside the block, each queue's offsets rising,
// the events' offsets never falling.
std::vector<std::string> appliedOrder(const ReceivedCall& call) {
    std::map<int32, std::vector<std::string>> atOffset;
    std::map<Steinberg::Vst::ParamID, int32> lastPointOffset;
    for (int32 id = 0; id < kParamCount; ++id) {
        for (const ReceivedPoint& p : call.points) {
            if (p.id != static_cast<Steinberg::Vst::ParamID>(id)) continue;
            EXPECT_TRUE(!lastPointOffset.count(p.id) || p.offset > lastPointOffset[p.id]) << "queue " << p.id;
            lastPointOffset[p.id] = p.offset;
            atOffset[p.offset].push_back(pointName(p.id, static_cast<int>(std::lround(p.value * 127.0))));
        }
    }
    int32 lastEventOffset = 0;
    for (const Event& e : call.events) {
        EXPECT_GE(e.sampleOffset, lastEventOffset);
        lastEventOffset = e.sampleOffset;
        const bool on = e.type == Event::kNoteOnEvent;
        atOffset[e.sampleOffset].push_back(on ? noteName(true, e.noteOn.pitch, e.noteOn.channel)
                                              : noteName(false, e.noteOff.pitch, e.noteOff.channel));
    }
    std::vector<std::string> order;
    for (const auto& [offset, names] : atOffset) {
        EXPECT_GE(offset, 0);
        EXPECT_LT(offset, call.data.numSamples);
        order.insert(order.end(), names.begin(), names.end());
    }
    return order;
}

// A player's mixed stream: notes on two channels, the three pedals, all notes off and all
// sound off, and messages that stand for nothing, in random order.
std::vector<std::uint32_t> mixedMessages(std::size_t count, unsigned seed) {
    std::minstd_rand random(seed);
    const std::uint32_t kinds[] = {0x90, 0x90, 0x80, 0x80, 0x90, 0xB0, 0xB0, 0xB0, 0xE0};
    const std::uint32_t controllers[] = {64, 64, 64, 66, 67, 123, 120, 7};
    std::vector<std::uint32_t> messages;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t kind = kinds[random() % std::size(kinds)] | static_cast<std::uint32_t>(random() % 2);
        const std::uint32_t data1 =
            (kind & 0xF0) == 0xB0 ? controllers[random() % std::size(controllers)] : 36 + random() % 60;
        messages.push_back(midiMessage(kind, data1, static_cast<std::uint32_t>(random() % 128)));
    }
    return messages;
}

TEST(HandOffOrder, TheProcessorTakesEveryMessageInArrivalOrderWhateverTheBufferSize) {
    // Buffers of one and two frames leave few offsets; 2048 frames are two sub-blocks.
    for (int32 bufferFrames : {1, 2, 7, 64, 480, 1024, 2048}) {
        SCOPED_TRACE(bufferFrames);
        auto handOff = std::make_unique<HandOff>();
        RecordingProcessor processor;
        std::vector<std::string> arrived;
        std::vector<std::string> applied;
        // Bursts of messages parked between device buffers, the largest filling the ring.
        for (std::size_t burst : {1, 3, 40, 700, 4096, 12, 0, 0}) {
            for (std::uint32_t m : mixedMessages(burst, static_cast<unsigned>(burst + bufferFrames))) {
                ASSERT_TRUE(handOff->midi.push(m));
                if (!arrivalName(m).empty()) arrived.push_back(arrivalName(m));
            }
            // Enough buffers to take the burst.
            for (std::size_t b = 0; b < 1 + 3 * burst / static_cast<std::size_t>(std::min(bufferFrames, 64)); ++b) {
                processor.calls.clear();
                renderDeviceBuffer(*handOff, processor, bufferFrames);
                for (const ReceivedCall& call : processor.calls) {
                    const std::vector<std::string> order = appliedOrder(call);
                    applied.insert(applied.end(), order.begin(), order.end());
                }
            }
        }
        std::uint32_t rest = 0;
        EXPECT_FALSE(handOff->midi.peek(rest));
        ASSERT_EQ(applied.size(), arrived.size());
        for (std::size_t i = 0; i < arrived.size(); ++i) ASSERT_EQ(applied[i], arrived[i]) << i;
    }
}

} // namespace
} // namespace kiro::test
