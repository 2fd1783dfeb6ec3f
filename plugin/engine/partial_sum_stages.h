// The two halves of the stages on a voice's partial sums (before the frame gain), in
// their order: the partial-set stages, then the pair-curve and short stages.
#pragma once

#include "engine/partial_sum_terms.h"
#include "engine/voice_stages.h"

namespace kiro::partial_sums {

// Marked partials, the partial gain-curve sets, the key-61/64/69 fundamental curve and
// the partial pairs (partial_sum_stages.cpp).
void runPartialSetStages(const PianoEngine& engine, Voice& voice, const RenderPass& pass, VoiceFrame& frame,
                         Sums& sums);
// Coefficient sets, pair curves, the key-37 sets, short per-key windows and the treble
// envelope terms (partial_pair_stages.cpp).
void runPartialPairStages(Voice& voice, const RenderPass& pass, VoiceFrame& frame, Sums& sums);

bool usesPartialSetStages(const Voice& voice);
bool usesPartialPairStages(const Voice& voice);

} // namespace kiro::partial_sums
