// Which keys of the 88-key range are down: one bit per key, key 21 in bit 0 of word 0,
// key 108 in bit 23 of word 1. The audio thread alone writes the words; the editor reads
// them at any moment from the user-interface thread, so every access is atomic and a
// reader loads each word whole (the two words may come from slightly different moments).
#pragma once

#include <atomic>
#include <cstdint>

namespace kiro {

struct HeldKeys {
    static constexpr int kLowestKey = 21;
    static constexpr int kHighestKey = 108;

    static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

    std::atomic<std::uint64_t> words[2] = {};

    static constexpr bool covers(int key) { return key >= kLowestKey && key <= kHighestKey; }
    static constexpr int wordOf(int key) { return (key - kLowestKey) >> 6; }
    static constexpr std::uint64_t bitOf(int key) { return std::uint64_t{1} << ((key - kLowestKey) & 63); }

    // Sets the key's bit; keys outside 21..108 are ignored.
    void press(int key) noexcept {
        if (covers(key)) words[wordOf(key)].fetch_or(bitOf(key));
    }
    // Clears the key's bit; keys outside 21..108 are ignored.
    void release(int key) noexcept {
        if (covers(key)) words[wordOf(key)].fetch_and(~bitOf(key));
    }
    // Clears every key, one word after the other.
    void clear() noexcept {
        words[0].exchange(0);
        words[1].exchange(0);
    }
    bool isHeld(int key) const noexcept {
        return covers(key) && (words[wordOf(key)].load() & bitOf(key)) != 0;
    }
};

} // namespace kiro
