// Note-on entry: key test, voice choice, reset of the slot, identity and what a note
// inherits from the voice it replaces.

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "engine/piano_engine.h"
#include "../engine/engine_test_support.h"

namespace kiro {
namespace {

// Strikes notes on an engine whose slots were filled by hand and checks which slot the new voice
// lands in, what it keeps from the voice it replaces and what goes back to defaults. occupy()
// forges sounding voices without a note-on, so a test sets up just the key, channel, held flag and
// strength that the slot choice depends on. The noteOn() helper then strikes a key and finds the
// new voice through the engine's serial counter. Tests with several cases build a new engine per
// case, because a struck slot would otherwise affect the next choice.
class NoteOnTest : public ::testing::Test {
protected:
    ScopedFlushDenormals flushDenormals;  // first, so that it covers every other member

    void SetUp() override {
        engine = std::make_unique<PianoEngine>();
    }

    // Makes slot `slot` a sounding voice of `key` on `channel`.
    void occupy(int slot, int32_t key, int32_t channel, bool held, float strength = 1.0f) {
        // Writes five fields and leaves the rest of the slot as it was, so leftovers from an
        // earlier note stay until a note-on resets the slot.
        Voice& v = engine->voices[slot];
        v.key = key;
        v.channel = channel;
        v.keyHeld = held ? 1 : 0;
        v.stealStrength = strength;
    }
    // Every slot sounding, held, on keys that no test strikes (channel 15).
    void occupyAll(float strength) {
        // The keys wrap after 88 slots, so slots 39 and 127 get key 60, which the tests do strike.
        // Being held and on channel 15 keeps those two from being taken as a re-strike on channel
        // 0.
        for (int slot = 0; slot < kVoiceCount; ++slot) occupy(slot, 21 + slot % 88, 15, true, strength);
    }
    // Slot of the voice with the given serial, or -1.
    int slotOfSerial(uint64_t serial) const {
        // A slot with a negative key is free, so its serial is ignored even if it matches.
        for (int slot = 0; slot < kVoiceCount; ++slot)
            if (engine->voices[slot].key >= 0 && engine->voices[slot].serial == serial) return slot;
        return -1;
    }
    int noteOn(int32_t key, int32_t channel = 0, float velocity = 0.6f, int32_t noteId = -1) {
        engine->noteOn(key, noteId, channel, velocity);
        // voiceSerial holds the number of the latest accepted note. After a refused key it would
        // still name the previous note and this would return that note's slot, so the test of
        // refused keys calls the engine directly.
        return slotOfSerial(engine->voiceSerial);
    }

    std::unique_ptr<PianoEngine> engine;
};

TEST_F(NoteOnTest, KeysOutsideThePianoChangeNothing) {
    // A voice is already sounding when the snapshot is taken, so the comparison also shows that a
    // refused key leaves existing voices alone.
    noteOn(60);
    std::vector<unsigned char> before(sizeof(PianoEngine));
    std::memcpy(before.data(), static_cast<const void*>(engine.get()), before.size());
    for (int32_t key : {-1, 0, 20, 109, 127, 1000}) {
        engine->noteOn(key, 7, 0, 0.8f);
        // Compares the object's raw bytes, so NaN fields compare equal to themselves and a change
        // to a field that no test names still shows up.
        EXPECT_EQ(std::memcmp(before.data(), static_cast<const void*>(engine.get()), before.size()), 0)
            << "key " << key;
    }
    EXPECT_EQ(engine->voiceSerial, 1u);
}

// Uses 21 and 108, the lowest and highest accepted keys, so the two ends of the range are covered
// along with the slot and serial order.
TEST_F(NoteOnTest, FirstNoteTakesSlotZeroWithSerialOne) {
    engine->noteOn(21, 42, 3, 0.5f);
    const Voice& v = engine->voices[0];
    EXPECT_EQ(v.key, 21);
    EXPECT_EQ(v.noteId, 42);
    EXPECT_EQ(v.channel, 3);
    EXPECT_EQ(v.keyHeld, 1);
    EXPECT_EQ(v.serial, 1u);
    EXPECT_EQ(engine->voiceSerial, 1u);
    EXPECT_LT(engine->voices[1].key, 0);

    engine->noteOn(108, 43, 3, 0.5f);
    EXPECT_EQ(engine->voices[1].key, 108);
    EXPECT_EQ(engine->voices[1].serial, 2u);
}

TEST_F(NoteOnTest, SerialKeepsRisingFromAnyStart) {
    engine->voiceSerial = 41;
    EXPECT_EQ(noteOn(60), 0);
    EXPECT_EQ(engine->voices[0].serial, 42u);
}

// A note-on with velocity 0 is a real strike here, not a note-off, and its voice starts with
// enough strength not to be an immediate choice for stealing.
TEST_F(NoteOnTest, VelocityZeroStillBuildsAVoice) {
    EXPECT_EQ(noteOn(60, 0, 0.0f), 0);
    EXPECT_EQ(engine->voices[0].key, 60);
    EXPECT_GT(engine->voices[0].stealStrength, 0.1f);
}

TEST_F(NoteOnTest, HeldKeyStruckAgainSoundsTwice) {
    EXPECT_EQ(noteOn(60), 0);
    EXPECT_EQ(noteOn(60), 1);
    EXPECT_EQ(engine->voices[0].key, 60);
    EXPECT_EQ(engine->voices[1].key, 60);
}

TEST_F(NoteOnTest, ReleasedVoiceOfSameKeyAndChannelIsStruckInPlace) {
    occupy(5, 60, 0, /*held=*/false);
    EXPECT_EQ(noteOn(60, 0), 5);  // free slots 0 to 4 are passed over
    EXPECT_EQ(engine->voices[5].keyHeld, 1);
}

TEST_F(NoteOnTest, ReStrikeNeedsTheSameChannelButNotTheSameNoteId) {
    occupy(5, 60, 0, false);
    engine->voices[5].noteId = 11;
    // The order matters: the strike on channel 1 must leave slot 5 released, or the next strike on
    // channel 0 would find nothing to re-strike.
    EXPECT_EQ(noteOn(60, /*channel=*/1), 0);
    EXPECT_EQ(noteOn(60, 0, 0.6f, /*noteId=*/99), 5);
    EXPECT_EQ(engine->voices[5].noteId, 99);
}

TEST_F(NoteOnTest, LowerOfTwoReleasedVoicesIsStruck) {
    // Slot 9 is filled before slot 3, so the result shows that slot number decides and not the
    // order in which the voices were set up.
    occupy(9, 64, 2, false);
    occupy(3, 64, 2, false);
    EXPECT_EQ(noteOn(64, 2), 3);
}

TEST_F(NoteOnTest, HeldVoiceOfSameKeyIsNotReStruck) {
    occupy(0, 60, 0, /*held=*/true);
    EXPECT_EQ(noteOn(60), 1);  // the next free slot
}

TEST_F(NoteOnTest, StealsTheWeakestVoiceFirstSlotOnTies) {
    occupyAll(0.5f);
    engine->voices[77].stealStrength = 0.01f;
    engine->voices[90].stealStrength = 0.01f;
    EXPECT_EQ(noteOn(60), 77);

    // Refilling also puts slot 77, which now holds the stolen note, and slot 90 back to 0.5.
    // Without that, the tie would not span all slots.
    occupyAll(0.5f);
    EXPECT_EQ(noteOn(60), 0);  // all equal: the lowest slot
}

TEST_F(NoteOnTest, HeldVoiceOfSameKeyMayBeStolenWhenWeakest) {
    occupyAll(0.5f);
    occupy(40, 60, 0, /*held=*/true, 0.001f);
    EXPECT_EQ(noteOn(60, 0), 40);
}

TEST_F(NoteOnTest, NanStrengthNeverWinsTheStealSearch) {
    // Every ordered comparison with NaN is false. A minimum search that started from a NaN in slot
    // 0 and tested only "smaller than" would stay there, so the cases place NaN first, between,
    // after the minimum and last.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<std::pair<int, float>> strengths;  // on top of 0.5 everywhere
        int expected;
    };
    const Case cases[] = {
        {"NaN in slot 0", {{0, nan}, {9, 0.2f}}, 9},
        {"NaN in slot 0, rest equal", {{0, nan}}, 1},
        {"NaN between", {{3, 0.3f}, {4, nan}, {100, 0.25f}}, 100},
        {"NaN after the minimum", {{2, 0.1f}, {3, nan}}, 2},
        {"NaN in the last slot", {{127, nan}}, 0},
    };
    for (const Case& c : cases) {
        engine = std::make_unique<PianoEngine>();
        occupyAll(0.5f);
        // For "NaN between", slots 3, 4 and 100 hold 0.3, NaN and 0.25 over a field of 0.5. The
        // search must pass the NaN and still replace 0.3 with 0.25, giving slot 100.
        for (auto [slot, strength] : c.strengths) engine->voices[slot].stealStrength = strength;
        EXPECT_EQ(noteOn(60), c.expected) << c.name;
    }

    engine = std::make_unique<PianoEngine>();
    occupyAll(nan);
    EXPECT_EQ(noteOn(60), 0) << "all NaN: the first slot";
}

TEST_F(NoteOnTest, SlotIsResetToTheDefaultRecord) {
    // Fields only the renderer and the damper handling write must come back to their
    // defaults, whatever the replaced voice held.
    occupy(0, 60, 0, false);
    Voice& old = engine->voices[0];
    old.damperEngaged = 1;
    old.levelDecay = 0.25f;
    old.hammerTouched = 1;
    old.decayAgeFrames = 999;
    old.markHeldFrames = 17;
    old.resonatorAge = 5;
    old.key37State = 3;
    old.sideModes.frameCount = 1234;

    EXPECT_EQ(noteOn(60, 0), 0);
    // The expected values come from a default-constructed Voice, so the test follows the record
    // when a default changes.
    const Voice fresh;
    const Voice& v = engine->voices[0];
    EXPECT_EQ(v.damperEngaged, fresh.damperEngaged);
    EXPECT_EQ(v.levelDecay, fresh.levelDecay);
    EXPECT_EQ(v.hammerTouched, fresh.hammerTouched);
    EXPECT_EQ(v.decayAgeFrames, fresh.decayAgeFrames);
    EXPECT_EQ(v.markHeldFrames, fresh.markHeldFrames);
    EXPECT_EQ(v.resonatorAge, fresh.resonatorAge);
    EXPECT_EQ(v.key37State, fresh.key37State);
    EXPECT_EQ(v.sideModes.frameCount, fresh.sideModes.frameCount);
    EXPECT_EQ(v.ageFrames, 0);
    EXPECT_EQ(v.ageSinceNoteOn, 0);
    EXPECT_EQ(v.undampedAge, 0);
    EXPECT_EQ(v.layerParams[4], 1.0f);
}

struct CarryCase {
    const char* name;
    bool restrike;  // the replaced voice is a released voice of key 60, channel 0
    bool freeSlot;  // otherwise it is stolen
    uint8_t oldLatch;
    uint8_t expectedLatch;
};

// Each case is arranged so that the strike must land in slot 10: as a re-strike, as the weakest
// voice at 0.01, or as the first free slot after ten occupied ones.
TEST_F(NoteOnTest, InheritsLatchOnlyOnReStrikeAndChannelValuesAlways) {
    const CarryCase cases[] = {
        {"re-strike, latched", true, false, 1, 1},
        {"re-strike, not latched", true, false, 0, 0},
        {"stolen, latched", false, false, 1, 0},
        {"free slot, latched", false, true, 1, 0},
    };
    for (const CarryCase& c : cases) {
        engine = std::make_unique<PianoEngine>();
        if (!c.freeSlot) {
            occupyAll(0.5f);
            // The strength equals that of every other slot, so a plain steal would take slot 0.
            // Landing in slot 10 proves that the re-strike search comes first.
            if (c.restrike) occupy(10, 60, 0, false, 0.5f);
            else engine->voices[10].stealStrength = 0.01f;
        } else {
            for (int slot = 0; slot < 10; ++slot) occupy(slot, 30, 15, true);
        }
        // Written in the free-slot case too: leftover channel values of a free slot are carried
        // over just like those of a sounding voice, while its latch is dropped.
        Voice& old = engine->voices[10];
        old.sostenutoLatch = c.oldLatch;
        old.channelA = 0.125f;
        old.channelB = -0.375f;
        // A stale carry that must be replaced and not added to: the new carry is the old channelA,
        // 0.125, with no trace of 9.
        old.channelACarry = 9.0f;

        // Stops the test on a wrong slot, since the checks below would then read a voice that was
        // never struck.
        ASSERT_EQ(noteOn(60, 0), 10) << c.name;
        const Voice& v = engine->voices[10];
        EXPECT_EQ(v.sostenutoLatch, c.expectedLatch) << c.name;
        EXPECT_EQ(v.channelACarry, 0.125f) << c.name;
        EXPECT_EQ(v.channelBCarry, -0.375f) << c.name;
        EXPECT_EQ(v.channelA, 0.0f) << c.name;
        EXPECT_EQ(v.channelB, 0.0f) << c.name;
    }
}

TEST_F(NoteOnTest, OnsetDelayOfFirstStrikeAndReStrike) {
    struct Case {
        double fs;
        int32_t key;
        bool restrike;
        int32_t frames;
    };
    // The delay is 12 ms, plus one period of the key on a re-strike, cut down to whole frames. At
    // 48000 Hz key 21 gives 576 + 1745.45 = 2321.45, so 2321; at 44100 Hz the first strike gives
    // 529.2, so 529.
    const Case cases[] = {
        {48000.0, 60, false, 576},
        {44100.0, 21, false, 529},
        {48000.0, 21, true, 2321},   // 1/27.5 s (36.4 ms) more
        {44100.0, 69, true, 629},    // 1/440 s more
        {44000.0, 57, true, 727},    // (1/220 + 0.012) x 44000 lands just below 728
    };
    for (const Case& c : cases) {
        engine = std::make_unique<PianoEngine>();
        engine->sampleRate = c.fs;
        if (c.restrike) occupy(7, c.key, 0, false);
        const int slot = noteOn(c.key, 0);
        ASSERT_EQ(slot, c.restrike ? 7 : 0);
        EXPECT_EQ(engine->voices[slot].onsetDelay, c.frames) << c.fs << " key " << c.key;
    }
}

} // namespace
} // namespace kiro
