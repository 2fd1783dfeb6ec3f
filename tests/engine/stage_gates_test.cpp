// The once-per-pass tests of the optional stage groups: off for a record with every
// stage off, on as soon as any one stage of the group is switched on, and a group that
// is skipped leaves the frame as its stages would.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/voice_stages.h"

namespace kiro {
namespace {

// Sample rate shared by the tests here, and the factor that turns seconds into frame counts: 0.3 s
// is 14400 frames and 2 s is 96000.
constexpr double kRate = 48000.0;

// Each value selects one engine predicate in uses(). A new group needs a case there and an entry
// in kGroups as well, or the loops below never ask about it.
enum class Group { PreGainSums, PostGainSums, Channels, CrossfeedAndGain, Pair, LateGain };

// Gives the six predicates one signature so that the tests can loop over groups. The pair and
// late-gain predicates take no sample rate, the other four do.
bool uses(Group group, const Voice& voice) {
    switch (group) {
    case Group::PreGainSums: return usesPreGainSumStages(voice, kRate);
    case Group::PostGainSums: return usesPostGainSumStages(voice, kRate);
    case Group::Channels: return usesChannelStages(voice, kRate);
    case Group::CrossfeedAndGain: return usesCrossfeedAndGainStages(voice, kRate);
    case Group::Pair: return usesPairStages(voice);
    case Group::LateGain: return usesLateGainStages(voice);
    }
    // Reached only by a value without a case. It reads as "off", so a group forgotten in the
    // switch would pass the checks that expect off and fail only where its own stage is switched
    // on.
    return false;
}

constexpr Group kGroups[] = {Group::PreGainSums, Group::PostGainSums, Group::Channels,
                             Group::CrossfeedAndGain, Group::Pair, Group::LateGain};

// One row of the table: stage is just the label in failure messages, group is the one expected to
// turn on, and switchOn edits a voice in place. It should write no field that would wake another
// group, since the first test demands that the other five stay off.
struct GateCase {
    std::string stage;
    Group group;
    std::function<void(Voice&)> switchOn;
};

// One way to switch on every stage, with the group it belongs to.
std::vector<GateCase> gateCases() {
    // Zero is not a neutral value here. For counters such as key67ToneFrame or key53Frame, writing
    // 0 turns the stage on, while countdowns such as onsetTiltFrames need at least one frame left
    // and so get 1. K6 sets both the key and a level.
    return {
        {"S1", Group::PreGainSums, [](Voice& v) { v.key = 103; }},
        {"S2", Group::PreGainSums, [](Voice& v) { v.groupGainPartials[0][0] = 0; }},
        {"S3", Group::PreGainSums, [](Voice& v) { v.key85Partials[0] = 0; }},
        {"S4", Group::PreGainSums, [](Voice& v) { v.key60Partials[0] = 0; }},
        {"S5", Group::PreGainSums, [](Voice& v) { v.key61Partials[0][0] = 0; }},
        {"S6", Group::PreGainSums, [](Voice& v) { v.key62Partials[0][0] = 0; }},
        {"S7", Group::PreGainSums, [](Voice& v) { v.key84Partials[0] = 0; }},
        {"S8", Group::PreGainSums, [](Voice& v) { v.key70BandCount = 1; }},
        {"F1", Group::PostGainSums, [](Voice& v) { v.key = 104; }},
        {"F2", Group::PostGainSums, [](Voice& v) { v.key = 105; }},
        {"F3", Group::PostGainSums, [](Voice& v) { v.key = 108; }},
        {"F4", Group::PostGainSums, [](Voice& v) { v.onsetTiltFrames = 1; }},
        {"F5", Group::PostGainSums, [](Voice& v) { v.key24BumpFrames = 1; }},
        {"F6", Group::PostGainSums, [](Voice& v) { v.ring10230Frames = 1; }},
        {"F7", Group::PostGainSums, [](Voice& v) { v.ring5649Frames = 1; }},
        {"F8", Group::PostGainSums, [](Voice& v) { v.listedKeyFrames = 1; }},
        {"F9", Group::PostGainSums, [](Voice& v) { v.key = 77; }},
        {"F10", Group::PostGainSums, [](Voice& v) { v.key = 61; }},
        {"F11", Group::PostGainSums, [](Voice& v) { v.damperRateA = 0.1f; }},
        {"K1", Group::Channels, [](Voice& v) { v.key67ToneFrame = 0; }},
        {"K2", Group::Channels, [](Voice& v) { v.key56ToneDepth = 0.1f; }},
        {"K3", Group::Channels, [](Voice& v) { v.ring5020Frames = 1; }},
        {"K4", Group::Channels, [](Voice& v) { v.extraModeCount = 1; }},
        {"K5", Group::Channels, [](Voice& v) { v.key56SideDepth = 0.1f; }},
        {"K6", Group::Channels, [](Voice& v) { v.key = 76; v.key76LevelB = 0.1f; }},
        {"K7", Group::Channels, [](Voice& v) { v.key = 75; }},
        {"K8", Group::Channels, [](Voice& v) { v.lowKeyBank.frame = 0; }},
        {"K9", Group::Channels, [](Voice& v) { v.key27FirstPartialGain = 0.1f; }},
        {"K10", Group::Channels, [](Voice& v) { v.key36SetState = 0; }},
        {"K11", Group::Channels, [](Voice& v) { v.key56FirstPartialFrame = 0; }},
        {"K12", Group::Channels, [](Voice& v) { v.curveSetFrame = 0; }},
        {"X1", Group::CrossfeedAndGain, [](Voice& v) { v.key = 74; }},
        {"X2", Group::CrossfeedAndGain, [](Voice& v) { v.key69WidthFrames = 1; }},
        {"X3", Group::CrossfeedAndGain, [](Voice& v) { v.key72WidthFrames = 1; }},
        {"P1", Group::CrossfeedAndGain, [](Voice& v) { v.key69ReleaseFrames = 0; }},
        {"P2", Group::CrossfeedAndGain, [](Voice& v) { v.onsetCountdown = 1; }},
        {"P3", Group::CrossfeedAndGain, [](Voice& v) { v.gainEnvelope5.frame = 0; }},
        {"P4", Group::CrossfeedAndGain, [](Voice& v) { v.damperRateB = 0.1f; }},
        {"P5", Group::CrossfeedAndGain, [](Voice& v) { v.lateDecayRate = 0.1f; }},
        {"P6", Group::CrossfeedAndGain, [](Voice& v) { v.gainEnvelope8.frame = 0; }},
        {"P7", Group::CrossfeedAndGain, [](Voice& v) { v.longCurveCounter = 0; }},
        {"P8", Group::CrossfeedAndGain, [](Voice& v) { v.key53Frame = 0; }},
        {"P9", Group::CrossfeedAndGain, [](Voice& v) { v.gainCurve12Counter = 0; }},
        {"Q1", Group::Pair, [](Voice& v) { v.key55Frame = 0; }},
        {"Q2", Group::Pair, [](Voice& v) { v.onsetPulseCounter = 0; }},
        {"Q3", Group::Pair, [](Voice& v) { v.onsetShapeCounter = 0; }},
        {"Q4", Group::Pair, [](Voice& v) { v.levelCurveCounter = 0; }},
        {"Q5", Group::Pair, [](Voice& v) { v.gainCurve6Counter = 0; }},
        {"Q6", Group::Pair, [](Voice& v) { v.gainCurve10Counter = 0; }},
        {"Q7", Group::Pair, [](Voice& v) { v.gainCurve9Counter = 0; }},
        {"Q8", Group::Pair, [](Voice& v) { v.gainCurve7Counter = 0; }},
        {"Q9", Group::Pair, [](Voice& v) { v.sideBoostCounter = 0; }},
        {"Q10", Group::LateGain, [](Voice& v) { v.onsetLevelCounter = 0; }},
        {"Q11", Group::LateGain, [](Voice& v) { v.onsetLevel2Counter = 0; }},
        {"Q12", Group::LateGain, [](Voice& v) { v.midGainCurveFrame = 0; }},
    };
}

// Each stage switches on its own group and no other.
TEST(StageGates, EachStageSwitchesOnItsGroupOnly) {
    auto voice = std::make_unique<Voice>();
    for (const GateCase& c : gateCases()) {
        // Starting every case from a fresh voice keeps switches from piling up: key67ToneFrame
        // left at 0 by K1 would hold the channel group on through all later cases.
        const Voice fresh;
        copyVoice(*voice, fresh);
        // Several stages are chosen by key number alone, so the baseline needs a key that selects
        // none of them. It is held because F10 only sets key 61, and a released key 61 leaves its
        // group off, as the next test shows.
        voice->key = 48;
        voice->keyHeld = 1;
        for (const Group group : kGroups) {
            EXPECT_FALSE(uses(group, *voice)) << "default, group " << static_cast<int>(group);
        }
        c.switchOn(*voice);
        for (const Group group : kGroups) {
            // The comparison works both ways: for K6 it demands true from the channel group and
            // false from the other five.
            EXPECT_EQ(uses(group, *voice), group == c.group) << c.stage << ", group " << static_cast<int>(group);
        }
    }
}

// A stage whose counter has run past its end can change nothing more: its group stays
// off (key 103 after 0.3 s, the key-61 age of a released key, a full late-decay age).
TEST(StageGates, FinishedCountersLeaveTheGroupOff) {
    auto voice = std::make_unique<Voice>();
    voice->key = 103;
    // This is frame 14400, the exact end of the window, so the check also fixes that the boundary
    // frame itself already counts as finished.
    voice->key103Frame = static_cast<int32_t>(0.3 * kRate);
    EXPECT_FALSE(usesPreGainSumStages(*voice, kRate));
    voice->key = 61;
    voice->keyHeld = 0;
    EXPECT_FALSE(usesPostGainSumStages(*voice, kRate));
    // The rate is nonzero, which is enough to switch the group on in case P5, so here only the age
    // of 96000 frames can keep it off.
    voice->lateDecayRate = 0.5f;
    voice->lateDecayAgeFrames = static_cast<int32_t>(2 * kRate);
    EXPECT_FALSE(usesCrossfeedAndGainStages(*voice, kRate));
}

// Every stage of these groups switched on at once, with the values note-on left, on
// every key at a soft and a loud velocity: the output stays finite and the voice's
// oscillators stay inside the unit circle.
TEST(StageGates, AllStagesOnStayFinite) {
    const unsigned savedCsr = _mm_getcsr();
    // Sets the flush-to-zero (0x8000) and denormals-are-zero (0x0040) bits of the SSE control
    // register, so decaying values drop to exact zero rather than lingering as subnormals.
    _mm_setcsr(savedCsr | 0x8040);
    auto engine = std::make_unique<PianoEngine>();
    engine->prepare(kRate);
    const std::vector<GateCase> cases = gateCases();
    // 9600 frames are 0.2 s, rendered once for each of the 88 keys at both velocities.
    constexpr int32_t kFrames = 9600;
    std::vector<float> left(kFrames);
    std::vector<float> right(kFrames);
    for (int key = 21; key <= 108; ++key) {
        for (const float velocity : {0.3f, 1.0f}) {
            // Without the reset, the voice from the first velocity could still carry the same key,
            // and the search below, which goes by key alone, could not tell the two apart.
            engine->reset();
            engine->noteOn(key, 1, 0, velocity);
            Voice* voice = nullptr;
            for (Voice& v : engine->voices) {
                if (v.key == key) voice = &v;
            }
            ASSERT_NE(voice, nullptr);
            for (const GateCase& c : cases) {
                c.switchOn(*voice);
                // Many cases overwrite the key to select their stage. Restoring it after each one
                // lets the note render under its own number, so a stage tied to key 103 gets its
                // turn only when the loop reaches 103.
                voice->key = key;
            }
            engine->renderBlock(left.data(), right.data(), kFrames);
            for (int32_t i = 0; i < kFrames; ++i) {
                ASSERT_TRUE(std::isfinite(left[i]) && std::isfinite(right[i])) << key << " " << velocity << " " << i;
            }
            if (voice->key >= 0) {
                // The hypotenuse of the two state parts is the oscillator's radius. A rotation
                // that grew it by only 0.001 percent per frame would take it from 1 to about 1.10
                // over 9600 frames, far beyond the 1e-9 left for rounding.
                EXPECT_LE(std::hypot(voice->key56ToneRe, voice->key56ToneIm), 1.0 + 1e-9) << key;
                EXPECT_LE(std::hypot(voice->key67ToneRe, voice->key67ToneIm), 1.0 + 1e-9) << key;
                EXPECT_LE(std::hypot(voice->ring5020State[0], voice->ring5020State[1]), 1.0 + 1e-9) << key;
            }
        }
    }
    _mm_setcsr(savedCsr);
}

} // namespace
} // namespace kiro
