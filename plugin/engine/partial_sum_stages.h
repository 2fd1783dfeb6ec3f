// The stages on a voice's partial sums (before the frame gain) as one ordered list:
// each entry is a gate, tested once per pass to decide which stages a voice may run,
// and the stage itself, run every frame while the voice's pass lasts (a stage that ends
// inside the pass tests its own gate again).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>

#include "engine/partial_sum_terms.h"
#include "engine/voice_stages.h"

namespace kiro::partial_sums {

// What the stages of one frame share.
struct StageContext {
    const PianoEngine& engine;
    Voice& voice;
    const RenderPass& pass;
    VoiceFrame& frame;
    double kick;  // the coefficient sets' kick level K of the key-68 pair (1 when off)
};

// A stage takes the sums by value and returns them: a local copy that no store to the
// voice can alias, so the many partial terms a stage adds stay in registers. Its gate is
// false once it can no longer change anything (switched off by note-on, or ended by its
// own time or level, neither of which comes back).
struct SumStage {
    bool (*gate)(const Voice&, const RenderPass&);
    Sums (*run)(StageContext&, Sums);
};

// How a stage takes part in folding steady stages into the partial bank's gains (see
// foldSteadyPartialSumStages): `additive` tells whether, for this voice, the stage only
// adds weighted partial terms that do not depend on the sums (such stages commute);
// `fold`, when the stage's weights hold still through the whole pass, adds them to
// `weights`, advances the stage's counters over the pass as its frames would and returns
// true, else changes nothing and returns false. `ramp` does the same when the weights
// move along straight lines through the pass, adding those of the first frame to
// `weights` and their step per frame to `slopes`; `schedule` when they hold still between
// fixed frames of the pass, adding those of the first frame to `weights` and the changes
// at those frames to `changes` (and, given slopes, may let some move along straight lines
// beside them). nullptr: never.
//
// A stage that reads the sums frame by frame, or that scales its weights by a value it
// steps frame by frame, may still run on sums the bank forms through a whole pass (see
// trackSteadyPartialSumStage): `gather` adds its weights that hold still through the pass
// to `weights`, and those it scales frame by frame to its taps (those of the pass's
// first frame and their step per frame), leaving the stage as it
// stands; else changes nothing and returns false. `frames` then runs the stage's first
// `frames` frames, given each frame's sums before it (sumA, sumB) and the sums of its
// taps: it advances the stage as its frames would and leaves each frame's sums after it
// in sumA and sumB (and the start value of the pair's gain product, for a stage that
// sets it, in gainProduct).
struct SumStageTrack {
    bool (*gather)(Voice&, const RenderPass&, float* weights, SumStageTaps& taps);
    void (*frames)(Voice&, const RenderPass&, int32_t frames, const TapSums& taps, float* sumA, float* sumB,
                   float* gainProduct);
    bool setsGainProduct = false;
};

struct SumStageFold {
    bool (*additive)(const Voice&);
    bool (*fold)(Voice&, const RenderPass&, float* weights);
    bool (*ramp)(Voice&, const RenderPass&, float* weights, float* slopes) = nullptr;
    bool (*schedule)(Voice&, const RenderPass&, float* weights, float* slopes, PartialGainChanges& changes) = nullptr;
    SumStageTrack track = {};
};

inline bool alwaysAdditive(const Voice&) { return true; }

// Marked partials, the partial gain-curve sets, the single-key set stages, the
// fundamental curve of keys 61, 64 and 69 and the partial pairs (partial_sum_stages.cpp).
inline constexpr int kSetStageCount = 12;
extern const SumStage kSetStages[kSetStageCount];
extern const SumStageFold kSetStageFolds[kSetStageCount];
// Coefficient sets, pair curves, the key-37 sets, short per-key windows and the treble
// envelope terms (partial_pair_stages.cpp), after the set stages.
inline constexpr int kPairStageCount = 18;
extern const SumStage kPairStages[kPairStageCount];
extern const SumStageFold kPairStageFolds[kPairStageCount];

// The gates of the set stages and of the pair stages that hold for the voice in this
// pass, as bit masks (bit i: stage i of its list).
uint64_t setStageGates(const Voice& voice, const RenderPass& pass);
uint64_t pairStageGates(const Voice& voice, const RenderPass& pass);

// The gates of a list of stages whose table its own file defines as a constant
// expression, each called directly (so that they inline).
template <const auto& kStages>
inline uint64_t gatesOf(const Voice& voice, const RenderPass& pass) {
    return [&]<std::size_t... kIndex>(std::index_sequence<kIndex...>) {
        return ((uint64_t{kStages[kIndex].gate(voice, pass)} << kIndex) | ...);
    }(std::make_index_sequence<std::size(kStages)>());
}

// Stage i in stage order (the set stages, then the pair stages), and its fold.
inline const SumStage& stageAt(int i) { return i < kSetStageCount ? kSetStages[i] : kPairStages[i - kSetStageCount]; }
inline const SumStageFold& foldOfStage(int i) {
    return i < kSetStageCount ? kSetStageFolds[i] : kPairStageFolds[i - kSetStageCount];
}

} // namespace kiro::partial_sums
