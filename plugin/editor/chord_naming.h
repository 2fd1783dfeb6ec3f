// Naming what the player holds: the held notes with their octave numbers, and the interval
// (two pitch classes) or chord (three or more that match a chord template) they form, with
// the bass after a slash when the chord is inverted. Pure functions of the held-keys words.
#pragma once

#include <cstdint>
#include <string>

namespace kiro::editor {

// The two texts of the held-keys caption.
struct HeldKeysCaption {
    std::wstring noteList;   // lowest first, at most ten, separated by two spaces; "  ..." after ten
    std::wstring chordName;  // interval or chord name, or empty
};

// What the chord search hands on to the spelling of each listed note; the defaults mean
// "no chord named".
struct SpellingContext {
    std::int32_t rootLetter = -1;      // letter index 0..6 (C D E F G A B) of the chord's root
    std::int32_t spellingMode = 0;     // 1 flats, 2 sharps
    std::int32_t rootPitchClass = -1;  // pitch class of the chord's root
    std::uint16_t chordMask = 0;       // interval mask of the matched chord template
};

// Both texts for the held-keys words: note n (21..108) is bit n - 21 of word0 (notes up to
// 84) or bit n - 85 of word1. Bits of word1 above note 108 are ignored.
HeldKeysCaption describeHeldKeys(std::uint64_t word0, std::uint64_t word1);

// The name of note 21..108 without its octave number, spelled against the named chord.
std::wstring spellNote(const SpellingContext& context, int note);

} // namespace kiro::editor
