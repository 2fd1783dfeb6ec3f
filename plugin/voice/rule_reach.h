// The partials a per-partial rule can act on: its keys and its harmonic numbers (1-based
// within the string). A rule still tests its own conditions; its reach only lets note-on
// leave out the calls that could not act. NoteOnCaches keeps, per key and per harmonic,
// the rules of each group whose reach holds it, and a partial runs the rules on both lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "engine/voice.h"
#include "voice/key_range.h"
#include "voice/key_set.h"
#include "voice/note_on_caches.h"
#include "voice/note_on_context.h"

namespace kiro {

// Harmonic numbers 1 to kVoicePartials, in the sets the keys use.
using HarmonicSet = BitSet128;
constexpr HarmonicSet harmonics(std::initializer_list<int32_t> list) { return keys(list); }
constexpr HarmonicSet harmonicRange(int32_t first, int32_t last) { return keyRange(first, last); }
inline constexpr HarmonicSet kEveryHarmonic = harmonicRange(1, kVoicePartials);

struct RuleReach {
    KeySet keys;
    HarmonicSet harmonics;
};

// The positions of the rules (at most 64; anything with the members of RuleReach) whose
// set `reach` holds `member`.
template <class Rule, std::size_t N>
constexpr uint64_t rulesHolding(const Rule (&rules)[N], BitSet128 Rule::*reach, int32_t member) {
    static_assert(N <= 64, "a group's rules are listed in one 64-bit word");
    uint64_t positions = 0;
    for (std::size_t i = 0; i < N; ++i) {
        if ((rules[i].*reach).contains(member)) positions |= uint64_t{1} << i;
    }
    return positions;
}
template <class Rule, std::size_t N>
constexpr uint64_t rulesOnKey(const Rule (&rules)[N], int32_t key) {
    return rulesHolding(rules, &Rule::keys, key);
}
template <class Rule, std::size_t N>
constexpr uint64_t rulesOnHarmonic(const Rule (&rules)[N], int32_t h) {
    return rulesHolding(rules, &Rule::harmonics, h);
}

// Rows of the partial's key and harmonic in the per-key and per-harmonic rule lists. The
// rule groups run on piano keys and on harmonics 1 to kVoicePartials only (note-on tests
// the key, and a string carries at most kVoicePartials partials), so the rows are not
// clamped: these lookups run several times for every partial.
inline int ruleKeyRow(const NoteOnContext& ctx) { return ctx.key - kLowestKey; }
inline int ruleHarmonicRow(const NoteOnContext& ctx) { return ctx.harmonicNumber - 1; }

// The rules from first to last of a group that can act on the partial being built: those
// on its key's list and on its harmonic's list (NoteOnCaches).
template <class List, class Rule>
inline List partialRules(const List (&keyLists)[kCachedKeys], const List (&harmonicLists)[kVoicePartials],
                         const NoteOnContext& ctx, Rule first, Rule last) {
    return static_cast<List>(keyLists[ruleKeyRow(ctx)] & harmonicLists[ruleHarmonicRow(ctx)] & ruleRange(first, last));
}

} // namespace kiro
