/*
 * Checks PianoEngine from construction through prepare, notes and rendering to reset, mostly by
 * writing its public fields directly and reading them back. Coefficients are recomputed here from
 * frequencies and decay times, while records and running state are compared byte by byte with a
 * default or parallel engine. The tests that play notes call prepare first, because several
 * coefficients are 0 until then. The reset tests build on two field lists, one for what survives
 * and one for what returns to its constructed value, and then on scenarios that leave voices and
 * restrike tails in different states. The closing tests cover a note entering a freed slot and the
 * copying of one voice record to all slots.
 */
#include "engine/piano_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "engine/dsp_math.h"
#include "engine/render_pass.h"
#include "engine_test_support.h"

namespace kiro {
namespace {

using test::Case;
using test::row;

// The test framework builds a new fixture for each test, so every test starts with a newly
// constructed engine that has not been prepared.
class PianoEngineTest : public ::testing::Test {
protected:
    // Members are built in declaration order and destroyed in reverse, so the mode is set before
    // the engine exists and restored only after it is gone.
    ScopedFlushDenormals flushDenormals;  // first, so that it covers every other member

    std::unique_ptr<PianoEngine> engine = std::make_unique<PianoEngine>();
};

// Compares raw bytes, padding included, which is stricter than comparing fields: -0.0 differs from
// 0.0, and a NaN equals the same NaN. The reference may be any record, not just a default one.
bool isDefaultVoice(const Voice& voice, const Voice& reference) {
    return std::memcmp(&voice, &reference, sizeof(Voice)) == 0;
}

// Relative float tolerance for a coefficient computed in double and stored as float.
void expectStored(float actual, double expected, const char* what) {
    // The tolerance is 1e-6 up to magnitude 1 and grows with the value beyond that, for example
    // 5e-6 for an expected 5.
    EXPECT_NEAR(actual, expected, 1e-6 * std::max(1.0, std::fabs(expected))) << what;
}

TEST_F(PianoEngineTest, ConstructedDefaults) {
    const PianoEngine& e = *engine;
    // The comparison is exact, so fractions held in float fields are written as float constants:
    // 0.001f and 0.001 are different numbers. Arrays are sampled at their last element.
    const Case cases[] = {
        row("toneTiltEnabled", e.toneTiltEnabled, 1),
        row("sampleRate", e.sampleRate, 48000.0),
        row("tone", e.tone, 0.48),
        row("body", e.body, 0.57),
        row("touch", e.touch, 0.5),
        row("output", e.output, 0.7),
        row("sustainValue", e.sustainValue, 0),
        row("sustainState", e.sustainState, 0),
        row("softPedal", e.softPedal, 0),
        row("pedalNoise", e.pedalNoise, 1),
        row("pedalNoiseGain", e.pedalNoiseGain, 1),
        row("pedalNoiseGainCoef", e.pedalNoiseGainCoef, 0.001f),
        row("sostenutoOn", e.sostenutoOn, 0),
        row("voiceSerial", static_cast<double>(e.voiceSerial), 0),
        row("sympatheticCos[11]", e.sympatheticCos[11], 0),
        row("smoothedSustainCoef", e.smoothedSustainCoef, 0),
        row("sideLowPassFastCoef", e.sideLowPassFastCoef, 0),
        row("outputGain", e.outputGain, 0.8f),
        row("outputGainCoef", e.outputGainCoef, 0.003f),
        row("pedalNoisePosition", e.pedalNoisePosition, 152),
        row("pedalNoiseRotCos", e.pedalNoiseRotCos, 0),
        row("pedalNoiseDrive", e.pedalNoiseDrive, 0),
        row("pedalNoiseSeedB", e.pedalNoiseSeedB, 71937),
        row("pedalNoiseEnvelope", e.pedalNoiseEnvelope, 0),
        row("pedalReleaseFrames", e.pedalReleaseFrames, -1),
        row("sustainEventAge", e.sustainEventAge, 0),
        row("pedalNoiseLevel", e.pedalNoiseLevel, 1),
        row("pedalDownArmed", e.pedalDownArmed, 1),
        row("pedalUpArmed", e.pedalUpArmed, 0),
        row("pedalNoiseFadeCount", e.pedalNoiseFadeCount, 0),
        row("pedalNoiseFadeLength", e.pedalNoiseFadeLength, 1),
        row("downNoisePicker.seed", e.downNoisePicker.seed, 531),
        row("downNoisePicker.pendingFirst", e.downNoisePicker.pendingFirst, -1),
        row("downNoisePicker.pendingSecond", e.downNoisePicker.pendingSecond, -1),
        row("upNoisePicker.seed", e.upNoisePicker.seed, 71937),
        row("upNoisePicker.pendingFirst", e.upNoisePicker.pendingFirst, -1),
        row("upNoisePicker.pendingSecond", e.upNoisePicker.pendingSecond, -1),
        row("pedalNoiseSeedA", e.pedalNoiseSeedA, 531),
        row("pedalNoiseType", e.pedalNoiseType, 0),
        row("lowModeCos[3]", e.lowModeCos[3], 0),
        row("trebleCountdown", e.trebleCountdown, 0),
        row("bodyModeSin[7]", e.bodyModeSin[7], 0),
    };
    for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;

    const auto reference = std::make_unique<Voice>();
    // A key of -1 marks a free voice. It is checked apart from the whole record so that a failure
    // shows the key.
    for (int i = 0; i < kVoiceCount; ++i) {
        EXPECT_EQ(e.voices[i].key, -1) << i;
        EXPECT_TRUE(isDefaultVoice(e.voices[i], *reference)) << i;
    }
}

// Combines the engine fixture with a sample-rate parameter, so the test body runs once for each
// rate listed below.
class PianoEnginePrepare : public PianoEngineTest, public ::testing::WithParamInterface<double> {};

TEST_P(PianoEnginePrepare, CoefficientsFollowTheRate) {
    const double fs = GetParam();
    engine->prepare(fs);
    const PianoEngine& e = *engine;

    EXPECT_EQ(e.sampleRate, fs);
    // The cast drops the fraction, so the fade is a whole number of frames and never longer than
    // 12 ms.
    EXPECT_EQ(e.pedalNoiseFadeLength, static_cast<int32_t>(0.012 * fs));
    // A one-pole smoother with rate k per second moves by 1 - exp(-k / fs) of the remaining
    // distance per frame. At 48 kHz, k = 50 gives about 0.00104, a time constant of 20 ms at any
    // rate.
    expectStored(e.pedalNoiseGainCoef, 1.0 - std::exp(-50.0 / fs), "pedalNoiseGainCoef");
    expectStored(e.outputGainCoef, 1.0 - std::exp(-125.0 / fs), "outputGainCoef");
    expectStored(e.smoothedSustainCoef, 1.0 - std::exp(-40.0 / fs), "smoothedSustainCoef");
    // The same form with k = 2 pi f, which turns a cutoff frequency in Hz into a per-frame
    // coefficient.
    expectStored(e.sideLowPassSlowCoef, 1.0 - std::exp(-2.0 * kPi * 500.0 / fs), "sideLowPassSlowCoef");
    expectStored(e.sideLowPassFastCoef, 1.0 - std::exp(-2.0 * kPi * 2000.0 / fs), "sideLowPassFastCoef");

    // Mode frequencies in Hz and decay times in seconds, paired by index.
    const double bodyF[] = {263, 293, 558, 729, 973, 1018, 1432, 1663};
    const double bodyTau[] = {0.066, 0.041, 0.037, 0.032, 0.048, 0.028, 0.024, 0.022};
    for (int k = 0; k < kBodyModes; ++k) {
        // Each mode is a rotation by w per frame, shrunk by r so that it falls to 1/e after its
        // decay time. For 263 Hz and 0.066 s at 48 kHz, r is exp(-1 / 3168), about 0.99968.
        const double w = 2.0 * kPi * bodyF[k] / fs, r = std::exp(-1.0 / (bodyTau[k] * fs));
        expectStored(e.bodyModeCos[k], r * std::cos(w), "bodyModeCos");
        expectStored(e.bodyModeSin[k], r * std::sin(w), "bodyModeSin");
    }
    const double lowF[] = {53, 81, 97, 153};
    const double lowTau[] = {0.065, 0.048, 0.059, 0.028};
    for (int k = 0; k < kLowModes; ++k) {
        const double w = 2.0 * kPi * lowF[k] / fs, r = std::exp(-1.0 / (lowTau[k] * fs));
        expectStored(e.lowModeCos[k], r * std::cos(w), "lowModeCos");
        expectStored(e.lowModeSin[k], r * std::sin(w), "lowModeSin");
    }
    // Each index is a semitone, a factor of 2^(1/12), above the one before: index 11 gives about
    // 246.94 Hz. All the resonators share one decay time.
    for (int i = 0; i < kSympatheticResonators; ++i) {
        // C3 (130.8128 Hz) up to B3, decay time 0.38 s.
        const double w = 2.0 * kPi * 130.8128 * std::pow(2.0, i / 12.0) / fs, r = std::exp(-1.0 / (0.38 * fs));
        EXPECT_NEAR(e.sympatheticCos[i], r * std::cos(w), 2e-6) << i;
        EXPECT_NEAR(e.sympatheticSin[i], r * std::sin(w), 2e-6) << i;
    }
    // Here the shrink factor comes from a bandwidth of 28 Hz instead of a decay time, around a
    // centre of 80 Hz.
    const double r = std::exp(-2.0 * kPi * 28.0 / fs), w = 2.0 * kPi * 80.0 / fs;
    expectStored(e.pedalNoiseRotCos, r * std::cos(w), "pedalNoiseRotCos");
    expectStored(e.pedalNoiseRotSin, r * std::sin(w), "pedalNoiseRotSin");
    // The steady level of a resonator fed with white noise grows as 1 / sqrt(1 - r * r). The
    // factor sqrt(1 - r * r) cancels that, so the level does not depend on the sample rate.
    expectStored(e.pedalNoiseDrive, std::sqrt(6.0 * (1.0 - r * r)) * 1.2368583797155226, "pedalNoiseDrive");

    // Settings survive preparation.
    EXPECT_EQ(e.tone, 0.48);
    EXPECT_EQ(e.output, 0.7);
    EXPECT_EQ(e.toneTiltEnabled, 1);
}

INSTANTIATE_TEST_SUITE_P(Rates, PianoEnginePrepare, ::testing::Values(22050.0, 44100.0, 48000.0, 96000.0, 192000.0));

TEST_F(PianoEngineTest, FadeLengthAtCommonRates) {
    // 0.012 x 44100 is 529.2, cut to 529; at 48000 the product is 576.
    engine->prepare(44100.0);
    EXPECT_EQ(engine->pedalNoiseFadeLength, 529);
    engine->prepare(48000.0);
    EXPECT_EQ(engine->pedalNoiseFadeLength, 576);
}

TEST_F(PianoEngineTest, RatesBelowTheLowestSupportedAreRaisedToIt) {
    // NaN is in the list because every ordered comparison with it is false: a plain test for
    // "below the minimum" would let it through into every coefficient.
    for (const double fs : {50.0, 1000.0, 7999.0, 1e-300, std::numeric_limits<double>::quiet_NaN()}) {
        engine->prepare(fs);
        EXPECT_EQ(engine->sampleRate, kMinSampleRate) << fs;
        // 96 frames are 12 ms at 8000 frames a second, which shows that the fade length comes from
        // the raised rate and not from the requested one.
        EXPECT_EQ(engine->pedalNoiseFadeLength, 96) << fs;
        // The hypotenuse is the shrink factor r. Below 1 the mode dies away; at 1 it would ring
        // forever and above 1 it would grow.
        for (int k = 0; k < kBodyModes; ++k)
            EXPECT_LT(std::hypot(engine->bodyModeCos[k], engine->bodyModeSin[k]), 1.0f) << fs;
    }
    // The limit itself is accepted unchanged.
    engine->prepare(kMinSampleRate);
    EXPECT_EQ(engine->sampleRate, kMinSampleRate);
}

// A host may ask for any rate: above the highest the engine runs at the highest, and notes
// across the keyboard still build and play finite sound there.
TEST_F(PianoEngineTest, RatesAboveTheHighestSupportedAreLoweredToIt) {
    // Runs from the limit itself to the largest finite double, so the engine must lower the rate
    // before it computes anything with it.
    for (const double fs : {kMaxSampleRate, 768001.0, 1e9, 1e300, std::numeric_limits<double>::max()}) {
        engine->prepare(fs);
        EXPECT_EQ(engine->sampleRate, kMaxSampleRate) << fs;
        // Keys from the bottom to the top of the keyboard, each struck hard on one channel and
        // very softly on another.
        for (const int key : {21, 60, 77, 108}) {
            engine->noteOn(key, -1, 0, 1.0f);
            engine->noteOn(key, -1, 1, 0.05f);
        }
        float left[128], right[128];
        // Several blocks are rendered because resonators and filters feed their state back: a bad
        // value may reach the output only after some frames.
        for (int block = 0; block < 4; ++block) {
            engine->renderBlock(left, right, 128);
            for (int i = 0; i < 128; ++i) ASSERT_TRUE(std::isfinite(left[i]) && std::isfinite(right[i])) << fs;
        }
    }
}

// The cases fit a gain equal to the setting up to 1 and 1 + 7 x (setting - 1) above it: 1.5 gives
// 4.5 and 2 gives 8.
TEST_F(PianoEngineTest, PrepareSetsPedalNoiseGainAtOnce) {
    struct GainCase {
        float pedalNoise;
        float gain;
    };
    for (const GainCase c : {GainCase{2.0f, 8.0f}, GainCase{0.4f, 0.4f}, GainCase{1.0f, 1.0f}, GainCase{0.0f, 0.0f},
                             GainCase{1.5f, 4.5f}}) {
        // The setting has to be written before prepare, which derives the gain from it. No frame
        // is rendered, so a gain that only glided to its target would still show the previous
        // case.
        engine->pedalNoise = c.pedalNoise;
        engine->prepare(48000.0);
        EXPECT_FLOAT_EQ(engine->pedalNoiseGain, c.gain) << c.pedalNoise;
    }
}

// Every engine field after the voices, as kept or cleared by reset.
struct FieldSpan {
    const char* name;
    // Counted in bytes from the start of the engine, so the same field can be found in a live
    // engine and in a raw byte copy of one.
    std::size_t offset;
    std::size_t size;
};
// Takes offset and size from the type itself, so an entry stays right when its field is moved or
// resized. The field's name is turned into text for the failure messages.
#define KIRO_FIELD(f) FieldSpan{#f, offsetof(PianoEngine, f), sizeof(PianoEngine::f)}

// Settings, coefficients of the sample rate and values such as voiceSerial and pedalNoiseType. A
// field added to the engine belongs in this list or the next one.
const FieldSpan kKeptByReset[] = {
    KIRO_FIELD(toneTiltEnabled), KIRO_FIELD(sampleRate), KIRO_FIELD(tone), KIRO_FIELD(body),
    KIRO_FIELD(touch), KIRO_FIELD(output), KIRO_FIELD(pedalNoise), KIRO_FIELD(pedalNoiseGain),
    KIRO_FIELD(pedalNoiseGainCoef), KIRO_FIELD(voiceSerial), KIRO_FIELD(sympatheticCos),
    KIRO_FIELD(sympatheticSin), KIRO_FIELD(smoothedSustainCoef), KIRO_FIELD(sideLowPassSlowCoef),
    KIRO_FIELD(sideLowPassFastCoef), KIRO_FIELD(outputGain), KIRO_FIELD(outputGainCoef),
    KIRO_FIELD(pedalNoiseRotCos), KIRO_FIELD(pedalNoiseRotSin), KIRO_FIELD(pedalNoiseDrive),
    KIRO_FIELD(pedalNoiseWeights), KIRO_FIELD(pedalNoiseFadeWeights), KIRO_FIELD(pedalNoiseFadeLength),
    KIRO_FIELD(pedalNoiseType), KIRO_FIELD(lowModeInput), KIRO_FIELD(lowModeCos), KIRO_FIELD(lowModeSin),
    KIRO_FIELD(bodyExcitation), KIRO_FIELD(bodyModeCos), KIRO_FIELD(bodyModeSin), KIRO_FIELD(noteOnCaches),
};

// Cleared means equal to a newly constructed engine, which is not always zero: pedalNoisePosition
// returns to 152, pedalReleaseFrames to -1 and pedalNoiseSeedB to 71937.
const FieldSpan kClearedByReset[] = {
    KIRO_FIELD(voiceTouched), KIRO_FIELD(sustainValue), KIRO_FIELD(sustainState), KIRO_FIELD(softPedal),
    KIRO_FIELD(sostenutoOn), KIRO_FIELD(pairStageExp2),
    KIRO_FIELD(sympatheticRe), KIRO_FIELD(sympatheticIm), KIRO_FIELD(smoothedSustain),
    KIRO_FIELD(busResonatorRe), KIRO_FIELD(busResonatorIm), KIRO_FIELD(busResonator2Re),
    KIRO_FIELD(busResonator2Im), KIRO_FIELD(sideLowPassSlow), KIRO_FIELD(sideLowPassFast),
    KIRO_FIELD(pedalNoisePosition), KIRO_FIELD(pedalNoiseRotARe), KIRO_FIELD(pedalNoiseRotAIm),
    KIRO_FIELD(pedalNoiseSeedB), KIRO_FIELD(pedalNoiseRotBRe), KIRO_FIELD(pedalNoiseRotBIm),
    KIRO_FIELD(pedalNoiseRight), KIRO_FIELD(pedalNoiseEnvelope), KIRO_FIELD(pedalNoiseFadeFrom),
    KIRO_FIELD(pedalReleaseFrames), KIRO_FIELD(sustainEventAge), KIRO_FIELD(pedalNoiseLevel),
    KIRO_FIELD(pedalDownArmed), KIRO_FIELD(pedalUpArmed), KIRO_FIELD(pedalNoiseFadeCount),
    KIRO_FIELD(downNoisePicker), KIRO_FIELD(upNoisePicker), KIRO_FIELD(pedalNoiseSeedA),
    KIRO_FIELD(pedalNoiseSmoothL), KIRO_FIELD(pedalNoiseSmoothR), KIRO_FIELD(lowModeRe),
    KIRO_FIELD(lowModeIm), KIRO_FIELD(trebleCountdown), KIRO_FIELD(bodyModeRe), KIRO_FIELD(bodyModeIm),
    KIRO_FIELD(restrikeTailVoices), KIRO_FIELD(restrikeUnstruckVoices), KIRO_FIELD(restrikeTailSlots),
    KIRO_FIELD(restrikeTailFramesLeft), KIRO_FIELD(activeRestrikeTails),
};
#undef KIRO_FIELD

// Both pointers must address the first byte of an engine or of a full copy of one, since the same
// offset is added to each.
bool sameField(const void* a, const void* b, const FieldSpan& f) {
    return std::memcmp(static_cast<const unsigned char*>(a) + f.offset,
                       static_cast<const unsigned char*>(b) + f.offset, f.size) == 0;
}

TEST_F(PianoEngineTest, ResetKeepsSettingsAndClearsRunningState) {
    engine->prepare(44100.0);
    // Dirty every byte of the engine, voices included, with a pattern unlike any default.
    auto* bytes = reinterpret_cast<unsigned char*>(engine.get());
    // The factor 7 is odd, so the pattern runs through all 256 byte values before it repeats, and
    // neighbouring fields get different contents.
    for (std::size_t i = 0; i < sizeof(PianoEngine); ++i) bytes[i] = static_cast<unsigned char>(0x5A ^ (i * 7u));
    // Copied after the fill and before the reset: a kept field must still hold exactly these
    // bytes.
    const std::vector<unsigned char> dirty(bytes, bytes + sizeof(PianoEngine));

    engine->reset();

    // Supplies the constructed values for the cleared fields. It is never prepared, so it could
    // not stand in for the kept coefficients.
    const auto fresh = std::make_unique<PianoEngine>();
    for (const FieldSpan& f : kKeptByReset) EXPECT_TRUE(sameField(engine.get(), dirty.data(), f)) << "kept " << f.name;
    for (const FieldSpan& f : kClearedByReset)
        EXPECT_TRUE(sameField(engine.get(), fresh.get(), f)) << "cleared " << f.name;

    const auto reference = std::make_unique<Voice>();
    for (int i = 0; i < kVoiceCount; ++i) EXPECT_TRUE(isDefaultVoice(engine->voices[i], *reference)) << i;

    // The two lists name every field after the voices: between the listed fields
    // there is nothing but alignment padding.
    std::vector<FieldSpan> all(std::begin(kKeptByReset), std::end(kKeptByReset));
    all.insert(all.end(), std::begin(kClearedByReset), std::end(kClearedByReset));
    // Sorted by offset so that the walk below meets the fields in memory order, whichever list
    // they come from.
    std::sort(all.begin(), all.end(), [](const FieldSpan& a, const FieldSpan& b) { return a.offset < b.offset; });
    // The walk starts where the voice array ends; the voices were compared above.
    std::size_t end = offsetof(PianoEngine, voices) + sizeof(PianoEngine::voices);
    for (const FieldSpan& f : all) {
        // The subtraction is unsigned. A field listed twice or overlapping the previous one wraps
        // round to a huge number and fails, just as a gap of a full alignment or more does.
        // Smaller gaps count as padding.
        EXPECT_LT(f.offset - end, alignof(PianoEngine)) << "unlisted bytes before " << f.name;
        end = f.offset + f.size;
    }
    // The same check for the bytes between the last listed field and the end of the engine.
    EXPECT_LT(sizeof(PianoEngine) - end, alignof(PianoEngine));
}

TEST_F(PianoEngineTest, ResetFreesSoundingVoicesAndRearmsPedalNoise) {
    engine->prepare(48000.0);
    // Values unlike the constructed ones, so that a kept field can be told from one set back to
    // its default.
    engine->voiceSerial = 41;
    engine->outputGain = 0.55f;
    engine->tone = 0.9;
    // These voices are written in place and not through noteOn, so reset must find and clear them
    // without a note-on having announced them.
    engine->voices[0].key = 60;
    engine->voices[0].keyHeld = 1;
    engine->voices[127].key = 21;
    engine->voices[127].damperEngaged = 1;
    engine->pedalDownArmed = 0;
    engine->pedalUpArmed = 1;
    engine->sustainValue = 1.0f;

    engine->reset();

    for (const Voice& v : engine->voices) {
        EXPECT_EQ(v.key, -1);
        EXPECT_EQ(v.keyHeld, 0);
        EXPECT_EQ(v.damperEngaged, 0);
    }
    EXPECT_EQ(engine->voiceSerial, 41u);
    EXPECT_EQ(engine->outputGain, 0.55f);
    EXPECT_EQ(engine->tone, 0.9);
    EXPECT_EQ(engine->body, 0.57);
    EXPECT_EQ(engine->touch, 0.5);
    EXPECT_EQ(engine->output, 0.7);
    EXPECT_EQ(engine->pedalDownArmed, 1);  // the next pedal-down noise may sound at once
    EXPECT_EQ(engine->pedalUpArmed, 0);    // a pedal-up noise first needs the pedal pressed again
    EXPECT_EQ(engine->sustainValue, 0.0f);
}

// The buffers hold exactly the requested number of frames and are thrown away: callers want only
// the state that rendering leaves in the engine.
void renderFrames(PianoEngine& engine, int32_t frames) {
    std::vector<float> left(frames), right(frames);
    engine.renderBlock(left.data(), right.data(), frames);
}

// Reset rewrites only the records that may have changed since the last one: whatever the
// engine went through, every voice record, the restrike tails' included, is afterwards
// byte for byte that of a freshly prepared engine, and so after a second reset.
TEST_F(PianoEngineTest, ResetLeavesEveryVoiceRecordAsInAFreshEngine) {
    // The steps are lambdas without captures, which convert to a plain function pointer; each gets
    // all it needs through the engine argument.
    struct Scenario {
        const char* name;
        void (*run)(PianoEngine&);
    };
    const Scenario scenarios[] = {
        {"nothing played", [](PianoEngine&) {}},
        {"notes played, released and rendered",
         [](PianoEngine& e) {
             for (int32_t key : {21, 40, 60, 64, 88, 108}) e.noteOn(key, -1, 0, 0.8f);
             renderFrames(e, 700);
             // Key 40 is released while the pedal is still up, so its damper engages. The pedal
             // then goes down with the other keys held, which also starts a pedal noise.
             e.noteOff(40, -1, 0);
             e.applyController(64, 1.0f);
             renderFrames(e, 300);
         }},
        {"re-struck notes, tails rendered", [](PianoEngine& e) {
             // From the second round on, each key is struck again 200 frames after its release,
             // while its earlier voice may still be fading.
             for (int n = 0; n < 3; ++n) {
                 for (int32_t key : {60, 72}) {
                     e.noteOn(key, -1, 0, 0.8f);
                     renderFrames(e, 200);
                     e.noteOff(key, -1, 0);
                 }
             }
             renderFrames(e, 100);
         }},
        {"a re-struck note, its tail not rendered yet", [](PianoEngine& e) {
             e.noteOn(50, -1, 0, 0.8f);
             renderFrames(e, 100);
             e.noteOff(50, -1, 0);
             e.noteOn(50, -1, 0, 0.6f);
             // Checks that the second strike left a tail pending, without which the scenario would
             // test nothing. A failed assertion here leaves only the lambda, not the whole test.
             ASSERT_EQ(e.activeRestrikeTails, 1);
         }},
        {"a voice written in place, freed by the renderer", [](PianoEngine& e) {
             Voice& voice = test::addVoice(e, 9, 62);
             // So small a strength makes the renderer free the voice itself, and the odd age
             // leaves a value that differs from the default.
             voice.stealStrength = 1e-9f;
             voice.ageFrames = 77;
             renderFrames(e, 16);
         }},
    };
    // Prepared at the same rate as the engine under test but never played, so its records are the
    // expected result for every scenario.
    const auto fresh = std::make_unique<PianoEngine>();
    fresh->prepare(44100.0);
    const auto sameRecords = [&fresh](const PianoEngine& e) {
        // Compares a whole array in one go, padding included, because the records lie next to each
        // other in memory.
        const auto same = [](const Voice* a, const Voice* b, int count) {
            return std::memcmp(a, b, sizeof(Voice) * static_cast<std::size_t>(count)) == 0;
        };
        return same(e.voices, fresh->voices, kVoiceCount) &&
               same(e.restrikeTailVoices, fresh->restrikeTailVoices, kRestrikeTails) &&
               same(e.restrikeUnstruckVoices, fresh->restrikeUnstruckVoices, kRestrikeTails);
    };
    for (const Scenario& s : scenarios) {
        // The same engine goes through all scenarios, so each one starts on an engine that has
        // already been played and reset.
        engine->prepare(44100.0);
        s.run(*engine);
        engine->reset();
        EXPECT_TRUE(sameRecords(*engine)) << s.name;
        EXPECT_EQ(engine->activeRestrikeTails, 0) << s.name;
        // A second reset finds no record changed since the first and must leave them all as they
        // are.
        engine->reset();
        EXPECT_TRUE(sameRecords(*engine)) << s.name << ", reset again";
    }
}

// A voice that frees itself in a block leaves its slot's record default but for what the
// next note takes over from it (the seed chain and the channel values). A note into the
// slot then builds, byte for byte, the record it builds into the record as the renderer
// left it (rendered here pass by pass without that reset, so note-on resets it), and the
// two engines sound alike after it. The freed voice is a played one, a re-struck one (its
// seed chain moved) and one under the pedal; the next note is the same key or another.
TEST_F(PianoEngineTest, NoteIntoAFreedSlotBuildsAsIntoTheRecordItsVoiceLeft) {
    struct FreedCase {
        const char* name;
        int32_t key;
        bool restruck;
        bool pedal;
        int32_t nextKey;
    };
    const FreedCase cases[] = {
        {"played", 30, false, false, 30},
        {"re-struck", 60, true, false, 60},
        {"under the pedal, another key next", 100, false, true, 64},
    };
    for (const FreedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Both engines get the same history up to the block in which the voice ends, so any later
        // difference comes from how the freed record was treated.
        auto engines = std::make_unique<PianoEngine[]>(2);
        PianoEngine& freed = engines[0];  // renders blocks: the freed record is reset
        PianoEngine& kept = engines[1];   // renders passes: the freed record stays as it was
        std::vector<float> left[2];
        std::vector<float> right[2];
        for (int e = 0; e < 2; ++e) {
            PianoEngine& played = engines[e];
            played.prepare(48000.0);
            if (c.pedal) played.applyController(64, 1.0f);
            played.noteOn(c.key, -1, 0, 0.8f);
            renderFrames(played, 1000);
            if (c.restruck) {
                // The re-strike has to land in slot 0 again, which the assertion after it
                // confirms.
                played.noteOff(c.key, -1, 0);
                played.noteOn(c.key, -1, 0, 0.5f);
                renderFrames(played, 1000);
            }
            ASSERT_EQ(played.voices[0].key, c.key);
            played.voices[0].stealStrength = 1e-9f;  // frees the voice in its next frame
            // One chunk for each engine, so both render the same frames, one through renderBlock
            // and the other through the two stages called by hand.
            left[e].assign(kMaxChunkFrames, 0.0f);
            right[e].assign(kMaxChunkFrames, 0.0f);
        }
        freed.renderBlock(left[0].data(), right[0].data(), kMaxChunkFrames);
        auto pass = std::make_unique<RenderPass>();
        // The voices come first and the master stage second, with the same RenderPass handed to
        // both.
        renderPassVoices(kept, *pass, left[1].data(), right[1].data(), kMaxChunkFrames);
        renderMasterStage(kept, *pass, left[1].data(), right[1].data());
        // Freeing and resetting a record must not change the sound of the block in which it
        // happens.
        EXPECT_EQ(left[0], left[1]);
        EXPECT_EQ(right[0], right[1]);
        ASSERT_LT(freed.voices[0].key, 0);
        ASSERT_LT(kept.voices[0].key, 0);
        // Were this 0, it would equal a cleared field, and the comparison after the next note
        // could not show that the value was carried over.
        EXPECT_NE(kept.voices[0].channelB, 0.0f);  // a value the next note takes over
        // Tells whether a slot already holds a reset record; where it does not, the next note-on
        // has to do the reset itself.
        EXPECT_TRUE(freed.holdsFreeRecord(0));
        EXPECT_FALSE(kept.holdsFreeRecord(0));

        for (PianoEngine* e : {&freed, &kept}) e->noteOn(c.nextKey, -1, 0, 0.7f);
        ASSERT_EQ(freed.voices[0].key, c.nextKey);
        // One note was built on a reset record and the other on the leftovers of the old voice.
        // Any field that note-on fails to set would show up here.
        EXPECT_EQ(std::memcmp(&freed.voices[0], &kept.voices[0], sizeof(Voice)), 0);
        // Rendering on also covers engine state outside the voice record, which the byte
        // comparison does not see.
        for (int block = 0; block < 4; ++block) {
            for (int e = 0; e < 2; ++e) engines[e].renderBlock(left[e].data(), right[e].data(), kMaxChunkFrames);
            EXPECT_EQ(left[0], left[1]) << block;
            EXPECT_EQ(right[0], right[1]) << block;
        }
    }
}

TEST_F(PianoEngineTest, CopyVoiceToAllCopiesTheWholeRecord) {
    auto source = std::make_unique<Voice>();
    auto* bytes = reinterpret_cast<unsigned char*>(source.get());
    // The factor 29 is odd, so all 256 byte values occur. Some float fields may come out as NaN,
    // which is why the copies are compared as bytes and not with ==.
    for (std::size_t i = 0; i < sizeof(Voice); ++i) bytes[i] = static_cast<unsigned char>(i * 29u + 3u);
    engine->copyVoiceToAll(*source);
    for (int i = 0; i < kVoiceCount; ++i) EXPECT_TRUE(isDefaultVoice(engine->voices[i], *source)) << i;
}

} // namespace
} // namespace kiro
