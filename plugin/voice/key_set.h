// Sets of up to 128 small numbers as two 64-bit words: the keys a rule can act on (MIDI
// key numbers) and, per key, the rules of a group that can act on the key (rule
// positions). Built at compile time from the rules' key lists.
#pragma once

#include <bit>
#include <cstdint>
#include <initializer_list>

namespace kiro {

struct BitSet128 {
    uint64_t words[2] = {};

    constexpr bool contains(int32_t i) const {
        return i >= 0 && i < 128 && ((words[i >> 6] >> (i & 63)) & 1u) != 0;
    }
    constexpr void insert(int32_t i) { words[i >> 6] |= uint64_t{1} << (i & 63); }
    constexpr BitSet128 operator|(const BitSet128& other) const {
        return {{words[0] | other.words[0], words[1] | other.words[1]}};
    }
    constexpr bool operator==(const BitSet128&) const = default;
};

// Calls f(i) for every member i, smallest first.
template <class F>
inline void forEachMember(const BitSet128& set, F&& f) {
    for (int w = 0; w < 2; ++w) {
        for (uint64_t bits = set.words[w]; bits != 0; bits &= bits - 1) f(w * 64 + std::countr_zero(bits));
    }
}

// The keys of a rule.
using KeySet = BitSet128;
constexpr KeySet keys(std::initializer_list<int32_t> list) {
    KeySet set;
    for (int32_t k : list) set.insert(k);
    return set;
}
constexpr KeySet keyRange(int32_t first, int32_t last) {
    KeySet set;
    for (int32_t k = first; k <= last; ++k) set.insert(k);
    return set;
}

} // namespace kiro
