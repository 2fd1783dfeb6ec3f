// The note-on stage fixture with what the tests of the per-key set stages add: the
// note's partial counts, a comparison with the default record for the gates (a stage
// that does not apply leaves the voice untouched) and a velocity grid across the gates.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "engine/dsp_math.h"
#include "note_on_stage_fixture.h"

namespace kiro::test {

class StageTest : public NoteOnStageTest {
protected:
    void SetUp() override {
        NoteOnStageTest::SetUp();
        defaultVoice = std::make_unique<Voice>();
    }

    // A context for `key` with curvedVelocity127 `v` and the raw velocity rawV / 127,
    // with the partial counts note-on computes before these stages.
    NoteOnContext& note(int32_t key, double v, double rawV) {
        NoteOnContext& c = context(key, static_cast<float>(rawV / 127.0), v);
        countStringPartials(c);
        return c;
    }
    // The same with the raw velocity equal to the curved one (Touch 0.5).
    NoteOnContext& note(int32_t key, double v) { return note(key, v, v); }

    bool voiceIsDefault() const {
        return std::memcmp(static_cast<const void*>(&voice()), static_cast<const void*>(defaultVoice.get()),
                           sizeof(Voice)) == 0;
    }

    std::unique_ptr<Voice> defaultVoice;
};

// curvedVelocity127 values on both sides of every gate of the per-key set stages.
inline constexpr double kGateVelocities[] = {1, 8, 24, 32, 33, 40, 41, 48, 56, 57, 64, 65, 72, 73,
                                             80, 81, 88, 96, 104, 112, 119, 120, 127};

} // namespace kiro::test
