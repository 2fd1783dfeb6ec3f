// Invariants of every voice the note-on routine builds: over all keys, a velocity grid,
// Touch 0, 0.5 and 1, the pedals up and down and sample rates from 8 to 384 kHz, every
// partial value is finite, every partial decays (its rotation lies strictly inside the
// unit circle, so no voice rings forever), the padded partial count is a multiple of 4
// up to 64, and the partial arrays are zero past it (the partial weights are 1 there).
// The per-key sets are finite too, their gains positive, their partial lists inside the
// padded count, and every extra mode and ringing resonator decays. The lists and sets of
// the per-partial corrections hold valid partial indices and finite values, and a partial
// whose decay a timed change lowers later still decays afterwards.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "engine/piano_engine.h"
#include "../engine/engine_test_support.h"

namespace kiro {
namespace {

class PlayableVoiceTest : public ::testing::TestWithParam<double> {
protected:
    ScopedFlushDenormals flushDenormals;  // first, so that it covers every other member

    void SetUp() override {
        engine = std::make_unique<PianoEngine>();
        engine->prepare(GetParam());
    }

    std::unique_ptr<PianoEngine> engine;
};

// The per-partial arrays of a voice, by name.
struct PartialArray {
    const char* name;
    const float* values;
};

// Every value of the per-key sets finite; gains, curves and decay factors positive; the
// resonator steps on the unit circle; every partial list inside the padded count.
template <typename T, std::size_t N>
bool allFinite(const T (&values)[N]) {
    for (T x : values)
        if (!std::isfinite(x)) return false;
    return true;
}

void expectKeySetsSound(const Voice& v) {
    const int32_t padded = v.paddedPartialCount;
    ASSERT_TRUE(allFinite(v.onsetGainCurve));
    if (v.trebleCurveLength > 0) {
        for (float g : v.onsetGainCurve) ASSERT_GT(g, 0.0f);
    }
    ASSERT_TRUE(std::isfinite(v.trebleCurveGain) && v.trebleCurveGain > 0.0f);
    ASSERT_TRUE(allFinite(v.levelCurveDb));
    ASSERT_TRUE(allFinite(v.midGainCurve));
    for (float g : v.midGainCurve) ASSERT_GT(g, 0.0f);
    ASSERT_TRUE(allFinite(v.gainCurve6) && allFinite(v.gainCurve7) && allFinite(v.gainCurve9) &&
                allFinite(v.gainCurve10) && allFinite(v.gainCurve12) && allFinite(v.longCurve));
    const double scalars[] = {v.key55FilterCoef, v.key55Cut,      v.key55Boost,     v.key36Decay,     v.key53StartGain,
                              v.key53GainStep,   v.key103Gain,    v.key78Decay,     v.listedKeyGain,  v.voiceGain,
                              v.onsetLevelDb,    v.onsetLevel2Db, v.onsetPulseDb,   v.sideBoostDb,    v.onsetShapeDepthDb,
                              v.resonatorDepth,  v.resonatorSmoothing, v.kickDecayFactor, v.twoStepFirstFactor};
    for (double x : scalars) ASSERT_TRUE(std::isfinite(x));
    ASSERT_GT(v.key36Decay, 0.0f);
    ASSERT_LE(v.key36Decay, 1.0f);
    ASSERT_GT(v.key53GainStep, 0.0f);
    ASSERT_GT(v.voiceGain, 0.0f);
    for (int i = 0; i < v.resonatorCount; ++i) {
        const double m = std::hypot(v.resonators[i].stepRe, v.resonators[i].stepIm);
        ASSERT_NEAR(m, 1.0, 1e-12) << "resonator " << i;
    }
    for (float f : v.lateDecayFactors) ASSERT_TRUE(std::isfinite(f));
    if (v.lateDecayFrame >= 0) {
        for (float f : v.lateDecayFactors) ASSERT_GT(f, 0.0f);
    }
    ASSERT_LE(v.kickPartialCount, 4);
    for (int i = 0; i < v.kickPartialCount; ++i) ASSERT_LT(v.kickPartials[i], padded);
    ASSERT_LT(v.kickPartial, padded);
    ASSERT_LE(v.twoStepDecayCount, 3);
    for (int i = 0; i < v.twoStepDecayCount; ++i) ASSERT_LT(v.twoStepDecayPartials[i], padded);
    ASSERT_LE(v.trebleExtraEnd, padded);
    ASSERT_LE(v.trebleExtraFirst, v.trebleExtraEnd);
}

template <typename T, std::size_t N>
void expectFinite(const T (&values)[N], const char* name) {
    for (std::size_t i = 0; i < N; ++i) {
        if constexpr (std::is_array_v<T>) {
            expectFinite(values[i], name);
        } else {
            ASSERT_TRUE(std::isfinite(values[i])) << name << "[" << i << "]";
        }
    }
}

// A complex one-pole (c, s) turned by `factor` still lies inside the unit circle.
void expectDecaying(double c, double s, double factor, const char* name) {
    ASSERT_TRUE(std::isfinite(c) && std::isfinite(s)) << name;
    ASSERT_LT((c * factor) * (c * factor) + (s * factor) * (s * factor), 1.0) << name;
}

template <typename Envelope>
void expectEnvelope(const Envelope& e, const char* name) {
    ASSERT_TRUE(std::isfinite(e.gain) && e.gain > 0.0f) << name;
    expectFinite(e.slopes, name);
    for (int i = 1; i < Envelope::kBreaks; ++i) ASSERT_GE(e.breakFrames[i], e.breakFrames[i - 1]) << name;
}

// The boost sets, gain envelopes, onset sets, extra modes and ringing resonators: gains
// positive, envelope breaks in order, every mode and resonator decaying.
void expectKeySetsPlayable(const Voice& v) {
    expectFinite(v.boostGains, "boostGains");
    for (const auto& point : v.boostGains)
        for (float g : point) ASSERT_GT(g, -1.0f) << "boostGains";
    expectFinite(v.pairBoostGains, "pairBoostGains");
    ASSERT_TRUE(v.pairBoostSmoothing >= 0.0 && v.pairBoostSmoothing < 1.0);
    expectFinite(v.key69ReleaseGainsA, "key69ReleaseGainsA");
    expectFinite(v.key69ReleaseGainsB, "key69ReleaseGainsB");
    for (float w : {v.key69SwellWeight, v.key64RampWeight, v.key56SideDepth, v.key56LevelBoost, v.attackDipDepth,
                    v.key56ToneDepth, v.key56Fraction, v.key69WidthDepth, v.key72DampRate, v.key24BumpDepth})
        ASSERT_TRUE(w >= 0.0f && w <= 1.0f) << w;

    expectEnvelope(v.gainEnvelope5, "gainEnvelope5");
    expectEnvelope(v.gainEnvelope8, "gainEnvelope8");
    ASSERT_TRUE(std::isfinite(v.onsetGain) && v.onsetGain > 0.0f);
    ASSERT_TRUE(std::isfinite(v.onsetGainStep));

    expectFinite(v.key37PairGains, "key37PairGains");
    expectFinite(v.key37Curve, "key37Curve");
    expectFinite(v.key37Gains, "key37Gains");
    expectFinite(v.key56Gains, "key56Gains");
    ASSERT_NEAR(std::hypot(v.key56RotRe, v.key56RotIm), 1.0, 1e-12);
    ASSERT_TRUE(std::isfinite(v.onsetTiltStep));
    ASSERT_TRUE(std::isfinite(v.extraDecay) && v.extraDecay > 0.0f);

    ASSERT_LE(v.extraModeCount, 18);
    ASSERT_LE(v.extraModeSplit, 18);
    for (int m = 0; m < v.extraModeCount; ++m) {
        const ExtraMode& mode = v.extraModes[m];
        expectFinite(mode.gains, "extraModes.gains");
        ASSERT_TRUE(std::isfinite(mode.re) && std::isfinite(mode.im));
        double factor = 1.0;
        if (m == v.extraModeSwitchIndex) factor = std::max(1.0, double(v.extraModeSwitchFactor));
        for (int t = 0; t < 2; ++t)
            if (m == v.extraModeTimerIndices[t]) factor = v.extraModeTimerFactors[t];
        expectDecaying(mode.poleCos, mode.poleSin, factor, "extraModes");
    }

    expectFinite(v.ring5020Gains, "ring5020Gains");
    expectFinite(v.ring10230Mix, "ring10230Mix");
    expectFinite(v.ring5649Mix, "ring5649Mix");
    expectFinite(v.ring10230State, "ring10230State");
    expectFinite(v.ring5649State, "ring5649State");
    if (v.ring5020Frames > 0) expectDecaying(v.ring5020Rot[0], v.ring5020Rot[1], 1.0, "ring5020Rot");
    if (v.ring10230Frames > 0) expectDecaying(v.ring10230Rot[0], v.ring10230Rot[1], 1.0, "ring10230Rot");
    if (v.ring5649Frames > 0) expectDecaying(v.ring5649Rot[0], v.ring5649Rot[1], 1.0, "ring5649Rot");
    for (double coef : {v.ring5020EnvelopeCoef, v.ring10230EnvelopeCoef, v.ring5649EnvelopeCoef})
        ASSERT_TRUE(coef > 0.0 && coef <= 1.0) << coef;
}

// Every partial value finite; the padded count a multiple of 4 up to 64 with zeros past
// it; every built partial decaying, with damper factors in (0, 1].
void expectPlayable(const Voice& v) {
    const int32_t padded = v.paddedPartialCount;
    ASSERT_EQ(padded % 4, 0);
    ASSERT_LE(padded, 64);
    ASSERT_GE(padded, v.partialCount1 + v.partialCount2);
    ASSERT_GE(v.partialCount1, 1);

    const PartialArray arrays[] = {
        {"stateRe", v.stateRe},           {"stateIm", v.stateIm},
        {"rotRe", v.rotRe},               {"rotIm", v.rotIm},
        {"rotReBase", v.rotReBase},       {"rotImBase", v.rotImBase},
        {"mixA", v.mixA},                 {"mixB", v.mixB},
        {"mixC", v.mixC},                 {"combLevel", v.combLevel},
        {"amplitude", v.amplitude},       {"comb", v.comb},
        {"damperDecayA", v.damperDecayA}, {"damperDecayB", v.damperDecayB},
        {"partialWeight", v.partialWeight},
    };
    for (const PartialArray& a : arrays) {
        for (int p = 0; p < kVoicePartials; ++p) {
            ASSERT_TRUE(std::isfinite(a.values[p])) << a.name << "[" << p << "]";
            if (p >= padded && a.values != v.partialWeight) {
                ASSERT_EQ(a.values[p], 0.0f) << a.name << "[" << p << "]";
            }
        }
    }
    ASSERT_TRUE(std::isfinite(v.stringAtStrike));
    ASSERT_TRUE(std::isfinite(v.channelACarry));
    ASSERT_TRUE(std::isfinite(v.channelBCarry));

    for (int p = 0; p < padded; ++p) {
        const double re = v.rotReBase[p];
        const double im = v.rotImBase[p];
        if (re == 0.0 && im == 0.0) continue;  // left out above 0.45 fs
        ASSERT_LT(re * re + im * im, 1.0) << "partial " << p;
        ASSERT_LT(double(v.rotRe[p]) * v.rotRe[p] + double(v.rotIm[p]) * v.rotIm[p], 1.0) << "partial " << p;
        ASSERT_GT(v.damperDecayA[p], 0.0f) << "partial " << p;
        ASSERT_LE(v.damperDecayA[p], 1.0f) << "partial " << p;
        ASSERT_GT(v.damperDecayB[p], 0.0f) << "partial " << p;
        ASSERT_LE(v.damperDecayB[p], 1.0f) << "partial " << p;
        ASSERT_GT(v.partialWeight[p], 0.0f) << "partial " << p;
    }
    ASSERT_NO_FATAL_FAILURE(expectKeySetsSound(v));
    ASSERT_NO_FATAL_FAILURE(expectKeySetsPlayable(v));
}

// Listed partial indices name built partials (or are -1 where a field allows "none").
void expectPartialList(const char* name, const int32_t* partials, int32_t count, int32_t capacity, int32_t built) {
    ASSERT_GE(count, 0) << name;
    ASSERT_LE(count, capacity) << name;
    for (int32_t j = 0; j < count; ++j) {
        ASSERT_GE(partials[j], 0) << name << "[" << j << "]";
        ASSERT_LT(partials[j], built) << name << "[" << j << "]";
    }
}

// A partial's rotation times a factor the renderer multiplies in later stays inside the
// unit circle, so the partial still decays after the timed change.
void expectDecaysAfter(const Voice& v, int32_t p, float factor, const char* name) {
    ASSERT_TRUE(std::isfinite(factor)) << name;
    ASSERT_GT(factor, 0.0f) << name;
    const double re = double(v.rotReBase[p]) * factor;
    const double im = double(v.rotImBase[p]) * factor;
    ASSERT_LT(re * re + im * im, 1.0) << name << " partial " << p;
}

// The lists, depths and curves the per-partial corrections leave for the renderer and the
// damper: valid indices, finite values, and decays that stay decays after a timed change.
void expectCorrectionSets(const Voice& v) {
    const int32_t built = v.partialCount1 + v.partialCount2;
    expectPartialList("key41PartialList", v.key41PartialList, v.key41PartialCount, 2, built);
    expectPartialList("key100PartialList", v.key100PartialList, v.key100PartialCount, 2, built);
    expectPartialList("key70BandPartials", v.key70BandPartials, v.key70BandCount, 32, built);
    expectPartialList("perEntryDecayPartials", v.perEntryDecayPartials, v.perEntryDecayCount, 2, built);
    expectPartialList("delayedDecayPartials", v.delayedDecayPartials, v.delayedDecayCount, 2, built);
    for (int32_t j = 0; j < v.perEntryDecayCount; ++j) {
        expectDecaysAfter(v, v.perEntryDecayPartials[j], v.perEntryDecayFactors[j], "perEntryDecayFactors");
    }
    for (int32_t j = 0; j < v.delayedDecayCount; ++j) {
        expectDecaysAfter(v, v.delayedDecayPartials[j], v.delayedDecayFactor, "delayedDecayFactor");
    }
    // The extra treble partials (above the built ones) may enter the two-step list too.
    expectPartialList("twoStepDecayPartials", v.twoStepDecayPartials, v.twoStepDecayCount, 3, kVoicePartials);
    expectPartialList("onsetRampPartials", v.onsetRampPartials, v.onsetRampCount, 6, built);
    for (int32_t j = 0; j < v.twoStepDecayCount; ++j) {
        const int32_t p = v.twoStepDecayPartials[j];
        expectDecaysAfter(v, p, v.twoStepFirstFactor, "twoStepFirstFactor");
        expectDecaysAfter(v, p, v.twoStepFirstFactor * v.twoStepSecondFactor, "twoStepSecondFactor");
    }
    if (v.onsetRampCount > 0) {
        ASSERT_GE(v.onsetRampFrames, 1);
        ASSERT_TRUE(std::isfinite(v.onsetRampFactor) && v.onsetRampFactor > 0.0f);
    }
    const int32_t single[] = {v.key100FadeIndex, v.pairedPartialFirst, v.pairedPartialSecond,
                              v.key67PartialIndices[0][0], v.key67PartialIndices[0][1],
                              v.key67PartialIndices[1][0], v.key67PartialIndices[1][1]};
    for (int32_t p : single) {
        ASSERT_GE(p, -1);
        ASSERT_LT(p, built);
    }
    const float depths[] = {v.key41DampRate, v.damperRateA, v.damperRateB, v.key61DamperDepth, v.key70BandDepth};
    for (float d : depths) {
        ASSERT_TRUE(std::isfinite(d));
        ASSERT_GE(d, 0.0f);
        ASSERT_LE(d, 1.0f);
    }
    ASSERT_TRUE(std::isfinite(v.extraDecay));
    ASSERT_GT(v.extraDecay, 0.0f);
    ASSERT_TRUE(std::isfinite(v.key100FadeFactor));
    ASSERT_GT(v.key100FadeFactor, 0.0f);
    ASSERT_LE(v.key100FadeFactor, 1.0f);
    for (float g : v.curveSetGains) ASSERT_TRUE(std::isfinite(g));
    for (float g : v.pairedPartialGains) ASSERT_TRUE(std::isfinite(g));
    for (const auto& curve : v.key67PartialCurves) {
        for (float g : curve) ASSERT_TRUE(std::isfinite(g) && g > -1.0f);
    }
}

// Each note is struck, released while it rings (with some vibration in every partial)
// and struck again, so the re-strike carry is covered too.
TEST_P(PlayableVoiceTest, EveryVoiceIsFiniteAndDecays) {
    const float velocities[] = {0.0f, 0.02f, 0.06f, 0.12f, 0.25f, 0.38f, 0.5f, 0.63f, 0.75f, 0.87f, 0.95f, 1.0f};
    for (double touch : {0.0, 0.5, 1.0}) {
        for (float softPedal : {0.0f, 1.0f}) {
            engine->touch = touch;
            engine->softPedal = softPedal;
            engine->sustainState = softPedal;  // both pedal factors of the re-strike
            engine->sustainValue = softPedal;  // the resonators sound with the pedal up only
            for (int32_t key = 21; key <= 108; ++key) {
                for (float velocity : velocities) {
                    SCOPED_TRACE(testing::Message() << "key " << key << " velocity " << velocity << " touch "
                                                    << touch << " soft " << softPedal);
                    Voice& v = engine->voices[0];
                    v.key = -1;
                    engine->noteOn(key, -1, 0, velocity);
                    ASSERT_EQ(v.key, key);
                    ASSERT_NO_FATAL_FAILURE(expectPlayable(v));
                    ASSERT_NO_FATAL_FAILURE(expectCorrectionSets(v));

                    for (int p = 0; p < kVoicePartials; ++p) {
                        v.stateRe[p] = 0.05f;
                        v.stateIm[p] = -0.04f;
                    }
                    v.keyHeld = 0;
                    engine->noteOn(key, -1, 0, velocity);
                    ASSERT_EQ(v.keyHeld, 1);
                    ASSERT_NO_FATAL_FAILURE(expectPlayable(v));
                    ASSERT_NO_FATAL_FAILURE(expectCorrectionSets(v));
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(SampleRates, PlayableVoiceTest,
                         ::testing::Values(8000.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0, 384000.0),
                         [](const testing::TestParamInfo<double>& rate) {
                             return std::to_string(static_cast<int>(rate.param));
                         });

} // namespace
} // namespace kiro
