// The voice choice on its own: which slot a note takes, and whether as a re-strike, for
// slots set up by hand. The free-slot search and the strengths are read in separate
// passes, so the cases mix free slots, re-strikes and weak voices in either order.

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "engine/piano_engine.h"
#include "voice/voice_choice.h"

namespace kiro {
namespace {

struct SlotSetUp {
    int slot;
    int32_t key;
    int32_t channel;
    bool held;
    float strength;
};

struct ChoiceCase {
    const char* name;
    bool allSounding;  // every other slot holds a held voice of strength 0.5 on channel 15
    std::vector<SlotSetUp> slots;
    int slot;
    bool restrike;
};

TEST(VoiceChoice, TakesRestrikesFreeSlotsAndWeakestVoicesInThatOrder) {
    const ChoiceCase cases[] = {
        {"the first free slot, past weaker voices", false,
         {{0, 40, 0, true, 0.01f}, {1, 41, 0, true, 0.01f}, {2, 42, 0, true, 0.02f}}, 3, false},
        {"a free slot between sounding voices", false,
         {{0, 40, 0, true, 0.5f}, {2, 42, 0, true, 0.01f}}, 1, false},
        {"a re-strike past the first free slot wins over it", false,
         {{0, 40, 0, true, 0.5f}, {90, 60, 0, false, 0.9f}}, 90, true},
        {"the first of two re-strikes", false,
         {{20, 60, 0, false, 0.1f}, {10, 60, 0, false, 0.9f}}, 10, true},
        {"a held voice of the key is no re-strike", false, {{0, 60, 0, true, 0.01f}}, 1, false},
        {"a released voice on another channel is no re-strike", false, {{0, 60, 3, false, 0.01f}}, 1, false},
        {"a released voice of another key is no re-strike", false, {{0, 61, 0, false, 0.01f}}, 1, false},
        {"every slot sounding: the weakest", true, {{77, 50, 0, false, 0.01f}, {5, 51, 0, true, 0.02f}}, 77, false},
        {"every slot sounding: the first of equal weakest", true,
         {{90, 50, 0, true, 0.01f}, {33, 51, 0, true, 0.01f}}, 33, false},
        {"every slot sounding: the re-strike before weaker voices", true,
         {{100, 60, 0, false, 0.9f}, {4, 50, 0, true, 0.001f}}, 100, true},
        {"the last slot free", true, {{127, -1, 0, false, 0.0f}, {3, 50, 0, true, 0.001f}}, 127, false},
    };
    for (const ChoiceCase& c : cases) {
        auto engine = std::make_unique<PianoEngine>();
        if (c.allSounding) {
            for (int slot = 0; slot < kVoiceCount; ++slot) {
                Voice& v = engine->voices[slot];
                v.key = 21 + slot % 88;
                v.channel = 15;
                v.keyHeld = 1;
                v.stealStrength = 0.5f;
            }
        }
        for (const SlotSetUp& s : c.slots) {
            Voice& v = engine->voices[s.slot];
            v.key = s.key;
            v.channel = s.channel;
            v.keyHeld = s.held ? 1 : 0;
            v.stealStrength = s.strength;
        }
        const VoiceChoice choice = chooseVoice(*engine, 60, 0);
        EXPECT_EQ(choice.slot, c.slot) << c.name;
        EXPECT_EQ(choice.isRestrike, c.restrike) << c.name;
    }
}

} // namespace
} // namespace kiro
