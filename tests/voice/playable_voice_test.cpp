// Invariants of every voice the note-on routine builds: over all keys, a velocity grid,
// Touch 0, 0.5 and 1, the pedals up and down and sample rates from 8 to 384 kHz, every
// partial value is finite, every partial decays (its rotation lies strictly inside the
// unit circle, so no voice rings forever), the padded partial count is a multiple of 4
// up to 64, and the partial arrays are zero past it (the partial weights are 1 there).
// The per-key sets are finite too, their gains positive and their partial lists inside
// the padded count.
#include <xmmintrin.h>

#include <cmath>
#include <cstddef>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/piano_engine.h"

namespace kiro {
namespace {

class PlayableVoiceTest : public ::testing::TestWithParam<double> {
protected:
    void SetUp() override {
        savedCsr = _mm_getcsr();
        _mm_setcsr(savedCsr | 0x8040);
        engine = std::make_unique<PianoEngine>();
        engine->prepare(GetParam());
    }
    void TearDown() override { _mm_setcsr(savedCsr); }

    std::unique_ptr<PianoEngine> engine;
    unsigned savedCsr = 0;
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

                    for (int p = 0; p < kVoicePartials; ++p) {
                        v.stateRe[p] = 0.05f;
                        v.stateIm[p] = -0.04f;
                    }
                    v.keyHeld = 0;
                    engine->noteOn(key, -1, 0, velocity);
                    ASSERT_EQ(v.keyHeld, 1);
                    ASSERT_NO_FATAL_FAILURE(expectPlayable(v));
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
