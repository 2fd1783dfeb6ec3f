// A real note built by note-on, with the renderer's pass constants, on which a test
// switches single stages on field by field and runs the stage hooks directly.
#pragma once

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <memory>

#include "engine/piano_engine.h"
#include "engine/render_pass.h"
#include "engine/voice_stages.h"

namespace kiro {

class PartialStageTest : public ::testing::Test {
protected:
    static constexpr double kRate = 48000.0;

    void SetUp() override {
        savedCsr = _mm_getcsr();
        _mm_setcsr(savedCsr | 0x8040);
        engine = std::make_unique<PianoEngine>();
        engine->prepare(kRate);
        pass = std::make_unique<RenderPass>();
        float left[1];
        float right[1];
        setUpPass(*engine, *pass, left, right, 1);
    }
    void TearDown() override { _mm_setcsr(savedCsr); }

    // The held note of the key at the velocity, with every optional stage on its partial
    // states and sums switched off (key 78's blend, gated by the key alone, excepted).
    Voice& play(int key, float velocity = 0.6f) {
        engine->noteOn(key, key, 0, velocity);
        for (Voice& v : engine->voices) {
            if (v.key == key) {
                switchOffPartialStages(v);
                return v;
            }
        }
        ADD_FAILURE() << "no voice for key " << key;
        return engine->voices[0];
    }

    static void switchOffPartialStages(Voice& v) {
        v.trebleExtraCountdown = 0;
        v.perEntryDecayCountdown = 0;
        v.onsetRampFrames = 0;
        v.delayedDecayCountdown = 0;
        v.twoStepFirstCountdown = 0;
        v.key100FadeIndex = -1;
        v.kickDecayFrame = 0;
        v.kickRampFrame = v.kickFadeEnd;
        v.markCount = 0;
        v.markTimer = -1;
        v.key67Count = 0;
        v.timedSetCount = 0;
        v.releaseSetCount = 0;
        v.heldSetCount = 0;
        v.key34SplitPartial = -1;
        v.fundamentalCurveOffset = -1;
        v.key41PartialCount = 0;
        v.key93PartialFirst = -1;
        v.key64PartialFirst = -1;
        v.partialPairsWeight = 0.0f;
        v.coefSets.partialMap[0][0] = -1;
        v.key67PartialIndices[0][0] = -1;
        v.key62PartialFirst = -1;
        v.key56Frame = -1;
        v.pairBoostCounter = -1;
        v.boostCounter = -1;
        v.key37Frame = -1;
        v.loudPairPartials[0][0] = -1;
        v.key56PairPartials[0][0] = -1;
        for (auto& pair : v.bassPairPartials) pair[0] = pair[1] = 0;
        v.midPairPartials[0] = -1;
        v.key61SixthPartials[0] = -1;
        v.key82PairPartials[0] = -1;
        v.key68PairPartials[0] = -1;
        v.pairedPartialFirst = -1;
        v.key89Partial = -1;
        v.key89ThirdDepth = 0.0f;
        v.key102ShapedCount = 0;
        v.key100PartialCount = 0;
        v.key36RotCount = 0;
        v.key79Count = 0;
        v.key108Count = 0;
        v.trebleEnvelopeRateA = 0.0f;
        v.trebleEnvelopeRateB = 0.0f;
    }

    // Runs the partial-sum stages once on sums (a, b); returns the frame.
    VoiceFrame sumStages(Voice& voice, float a, float b) {
        VoiceFrame frame;
        frame.partialSumA = a;
        frame.partialSumB = b;
        partialTermsFromStates(voice, 0, pass->partialTerms);
        runPartialSumStages(*engine, voice, *pass, frame, partialSumStageMask(voice, *pass));
        return frame;
    }

public:
    // Partial k's own contribution to the sums A and B.
    static double contributionA(const Voice& v, int k) { return double(v.stateIm[k]) * v.mixA[k]; }
    static double contributionB(const Voice& v, int k) {
        return double(v.mixC[k]) * v.stateRe[k] + double(v.mixB[k]) * v.stateIm[k];
    }

protected:
    int32_t framesAt(double seconds) const { return static_cast<int32_t>(seconds * kRate); }

    std::unique_ptr<PianoEngine> engine;
    std::unique_ptr<RenderPass> pass;
    unsigned savedCsr = 0;
};

} // namespace kiro
