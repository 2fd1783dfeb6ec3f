/*
 * Checks that a voice record has one exact default image, and that building, resetting and copying
 * it settle every byte. A table of rows first compares chosen members with their default values.
 * The later tests then work on raw memory: they fill storage with known bytes, run the
 * constructor, resetVoice or copyVoice on it, and compare whole records with memcmp. The member
 * table shows which default moved, while the byte comparisons also cover members without a row and
 * the padding.
 */
#include "engine/voice.h"
#include "engine_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>

namespace kiro {
namespace {

using test::Case;
using test::row;

// Dividing by sizeof(float) counts the floats of the whole member, however its array is nested, so
// a changed layout stops the build.
static_assert(sizeof(Voice::stateRe) / sizeof(float) == kVoicePartials);
static_assert(sizeof(Voice::partialWeight) / sizeof(float) == kVoicePartials);
static_assert(sizeof(Voice::key37LevelAtEngage) / sizeof(float) == 7);
static_assert(sizeof(Voice::key56SetGain0) / sizeof(float) == 7);

// Stricter than comparing members: padding counts, and 0.0f differs from -0.0f. Equal NaN bits do
// match, which the tests that fill records with arbitrary bytes need.
bool sameBytes(const Voice& a, const Voice& b) { return std::memcmp(&a, &b, sizeof(Voice)) == 0; }

// Builds a voice in storage that held other bytes before, as a reused slot does.
struct DirtyVoice {
    // The fill has to come before the placement new, since the constructor then runs over known
    // bytes. Nothing here runs the Voice destructor.
    explicit DirtyVoice(unsigned char fill) {
        std::memset(storage, fill, sizeof(storage));
        voice = ::new (storage) Voice();
    }
    // A plain unsigned char array may start at any address; alignas makes it fit for constructing
    // a Voice in place.
    alignas(Voice) unsigned char storage[sizeof(Voice)];
    // Points into this object's own storage, so a copied DirtyVoice would still refer to the
    // original's bytes.
    Voice* voice;
};

TEST(Voice, DefaultRecord) {
    const auto v = std::make_unique<Voice>();
    // The comparison is exact, so a literal must carry the stored precision: 0.7f is about
    // 0.69999999 and does not equal the double 0.7.
    const Case cases[] = {
        row("key", v->key, -1),
        row("noteId", v->noteId, -1),
        row("channel", v->channel, 0),
        row("keyHeld", v->keyHeld, 0),
        row("damperEngaged", v->damperEngaged, 0),
        row("medianChecked", v->medianChecked, 1),
        row("ageFrames", v->ageFrames, 1073741824),
        row("layerParams[4]", v->layerParams[4], 1),
        row("layerParams[5]", v->layerParams[5], 0),
        row("registerParams[0]", v->registerParams[0], 6),
        row("registerParams[1]", v->registerParams[1], 18),
        row("registerParams[2]", v->registerParams[2], 9.3f),
        row("panCos", v->panCos, 1),
        row("panSin", v->panSin, 0),
        row("restrikeLevel", v->restrikeLevel, 1),
        row("noteDecay", v->noteDecay, 1),
        row("equalPowerPair[0]", v->equalPowerPair[0], 0.7f),
        row("equalPowerPair[1]", v->equalPowerPair[1], 0.7f),
        row("extraDecay", v->extraDecay, 1),
        row("serial", static_cast<double>(v->serial), 0),
        row("resonatorMode", v->resonatorMode, -1),
        row("resonatorFade", v->resonatorFade, 1),
        row("midGainCurve[4]", v->midGainCurve[4], 1),
        row("partialPairs[2][1]", v->partialPairs[2][1], -1),
        row("extraModeSplit", v->extraModeSplit, 18),
        row("extraModeTimerIndices[1]", v->extraModeTimerIndices[1], -1),
        row("ring5020State[0]", v->ring5020State[0], 1),
        row("ring5020State[1]", v->ring5020State[1], 0),
        row("envelopeLevel", v->envelopeLevel, 1),
        row("envelopeStageCount", v->envelopeStageCount, 7),
        row("onsetLevelTime", v->onsetLevelTime, 0.015),
        row("boostPartials[2]", v->boostPartials[2], -1),
        row("strikeShape[0]", v->strikeShape[0], 1),
        row("strikeShape[1]", v->strikeShape[1], 0),
        row("key37LevelAtEngage[0]", v->key37LevelAtEngage[0], 0),
        row("key37Level", v->key37Level, 1),
        row("key37State", v->key37State, -1),
        row("key56SetGain0[0]", v->key56SetGain0[0], 0),
        row("key104Gains[2]", v->key104Gains[2], 1),
        row("groupGainPartials[2][1]", v->groupGainPartials[2][1], -1),
        row("key61Partials[1][1]", v->key61Partials[1][1], -1),
        row("coefSets.partialMap[11][1]", v->coefSets.partialMap[11][1], -1),
        row("coefSets.gainCurves[11][24]", v->coefSets.gainCurves[11][24], 0),
        row("coefSetLevel", v->coefSetLevel, 1),
        row("voiceGain", v->voiceGain, 1),
        // Sub-records.
        row("resonators[3].phaseRe", v->resonators[3].phaseRe, 1),
        row("resonators[3].stepRe", v->resonators[3].stepRe, 1),
        row("resonators[3].stepIm", v->resonators[3].stepIm, 0),
        row("extraModes[17].poleCos", v->extraModes[17].poleCos, 0),
        row("quadratureBands.enabled", v->quadratureBands.enabled, 0),
        row("quadratureBands.sampleRate", v->quadratureBands.sampleRate, 44100),
        row("quadratureBands.bandGains[6]", v->quadratureBands.bandGains[6], 1),
        row("quadratureBands.bandDamping[6]", v->quadratureBands.bandDamping[6], 1),
        row("quadratureBands.bandPhasors[0].real()", v->quadratureBands.bandPhasors[0].real(), 0),
        row("sideModes.mode", v->sideModes.mode, -1),
        row("midModes.sampleRate", v->midModes.sampleRate, 48000),
        row("gainEnvelope5.frame", v->gainEnvelope5.frame, -1),
        row("gainEnvelope5.gain", v->gainEnvelope5.gain, 1),
        row("gainEnvelope8.frame", v->gainEnvelope8.frame, -1),
        row("gainEnvelope8.slopes[6]", v->gainEnvelope8.slopes[6], 0),
        row("lowKeyBank.frame", v->lowKeyBank.frame, -1),
    };
    for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

TEST(Voice, CurvesSpanScalarAndGains) {
    Voice v;
    // The gains start at element 1 of the seven-float array, after the scalar in element 0, so
    // gain i is curve point i + 1 and the last valid gain index is 5.
    EXPECT_EQ(v.key37EngageGains(), &v.key37LevelAtEngage[1]);
    EXPECT_EQ(v.key56SetGains(), &v.key56SetGain0[1]);
    v.key37EngageGains()[5] = 0.25f;
    EXPECT_EQ(v.key37LevelAtEngage[6], 0.25f);  // the last point of the seven-point curve
}

TEST(Voice, DefaultRecordsEqualByteForByte) {
    // Whatever the storage held before, the constructor leaves the same bytes, padding included.
    const auto a = std::make_unique<DirtyVoice>(0xA5);
    // The fill differs from the one above, so a byte the constructor leaves alone would differ
    // between the two records.
    const auto b = std::make_unique<DirtyVoice>(0x3C);
    EXPECT_TRUE(sameBytes(*a->voice, *b->voice));
    const auto c = std::make_unique<Voice>();
    EXPECT_TRUE(sameBytes(*a->voice, *c));
}

TEST(Voice, ResetLeavesTheDefaultRecord) {
    // A slot that held any bytes (a sounding note's) holds the default record after it:
    // bytes that differ everywhere, all ones, and all zeros (where only the non-zero
    // defaults have to be stored).
    const auto fresh = std::make_unique<Voice>();
    // As 37 is odd, 256 consecutive positions take each byte value once; position 7 gives 270,
    // kept as 14.
    const auto patterned = [](std::size_t i) { return static_cast<unsigned char>(i * 37u + 11u); };
    // Exposes a zero default that the reset fails to store, but not an integer default of -1,
    // whose bytes are all 0xFF already; the zero fill catches that one.
    const auto ones = [](std::size_t) { return static_cast<unsigned char>(0xFF); };
    const auto zeros = [](std::size_t) { return static_cast<unsigned char>(0); };
    const struct {
        const char* name;
        // A plain function pointer, so the fill lambdas must stay without captures.
        unsigned char (*byteAt)(std::size_t);
    } fills[] = {{"patterned", patterned}, {"ones", ones}, {"zeros", zeros}};
    for (const auto& fill : fills) {
        SCOPED_TRACE(fill.name);
        const auto slot = std::make_unique<DirtyVoice>(0x5A);
        auto* bytes = reinterpret_cast<unsigned char*>(slot->voice);
        // Overwrites the constructed record completely, so neither its defaults nor the 0x5A fill
        // can help the reset pass.
        for (std::size_t i = 0; i < sizeof(Voice); ++i) bytes[i] = fill.byteAt(i);
        resetVoice(*slot->voice);
        EXPECT_TRUE(sameBytes(*slot->voice, *fresh));
    }
}

TEST(Voice, CopyIsTheWholeRecord) {
    auto source = std::make_unique<Voice>();
    auto* bytes = reinterpret_cast<unsigned char*>(source.get());
    // Padding gets pattern bytes too, so a copy that went member by member could fail the
    // comparison below.
    for (std::size_t i = 0; i < sizeof(Voice); ++i) bytes[i] = static_cast<unsigned char>(i * 131u + 7u);
    auto target = std::make_unique<Voice>();
    copyVoice(*target, *source);
    EXPECT_TRUE(sameBytes(*target, *source));
}

} // namespace
} // namespace kiro
