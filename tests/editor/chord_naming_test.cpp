// The held-keys caption: note spelling, interval and chord names, and the choice of root.
#include "editor/chord_naming.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kiro::editor {
namespace {

// The held keys as the two 64-bit words that describeHeldKeys takes, one bit per key, counted from
// the lowest key.
struct Words {
    std::uint64_t word0 = 0;
    std::uint64_t word1 = 0;
};

// Bit 0 is note 21 (A0), so note 60 is bit 39 of word0, note 84 is the last bit of word0 and note
// 108 is bit 23 of word1. Notes must not be below 21, or the shift count turns negative. Order and
// duplicates make no difference.
Words hold(const std::vector<int>& notes) {
    Words w;
    for (int note : notes) {
        const int bit = note - 21;
        (bit < 64 ? w.word0 : w.word1) |= std::uint64_t{1} << (bit % 64);
    }
    return w;
}

HeldKeysCaption describe(const Words& w) { return describeHeldKeys(w.word0, w.word1); }

struct CaptionCase {
    std::vector<int> notes;
    const wchar_t* noteList;
    const wchar_t* chordName;
};

class CaptionTable : public ::testing::TestWithParam<CaptionCase> {};

TEST_P(CaptionTable, NamesNotesAndChord) {
    const CaptionCase& c = GetParam();
    const HeldKeysCaption caption = describe(hold(c.notes));
    EXPECT_EQ(caption.noteList, c.noteList);
    EXPECT_EQ(caption.chordName, c.chordName);
}

// The chord decides the spelling: note 61 is Db4 in Db major but C#4 in C# minor. The bass decides
// between names for the same pitch classes: C, E, G and A read as C6 over C and as Am7 over A,
// while over E, the root of neither, they read as Am7 / E. One note, an octave and an unmatched
// cluster get no chord name.
INSTANTIATE_TEST_SUITE_P(
    HeldKeys, CaptionTable,
    ::testing::Values(
        CaptionCase{{}, L"", L""},
        CaptionCase{{60}, L"C4", L""},
        CaptionCase{{60, 72}, L"C4  C5", L""},
        CaptionCase{{21}, L"A0", L""},
        CaptionCase{{108}, L"C8", L""},
        CaptionCase{{60, 67}, L"C4  G4", L"perfect fifth"},
        CaptionCase{{64, 72}, L"E4  C5", L"minor sixth"},
        CaptionCase{{60, 64, 67}, L"C4  E4  G4", L"C major"},
        CaptionCase{{64, 67, 72}, L"E4  G4  C5", L"C major / E"},
        CaptionCase{{55, 60, 64, 67}, L"G3  C4  E4  G4", L"C major / G"},
        CaptionCase{{60, 64, 67, 69}, L"C4  E4  G4  A4", L"C6"},
        CaptionCase{{57, 60, 64, 67}, L"A3  C4  E4  G4", L"Am7"},
        CaptionCase{{64, 67, 69, 72}, L"E4  G4  A4  C5", L"Am7 / E"},
        CaptionCase{{61, 65, 68}, L"Db4  F4  Ab4", L"Db major"},
        CaptionCase{{66, 70, 73}, L"F#4  A#4  C#5", L"F# major"},
        CaptionCase{{61, 64, 68}, L"C#4  E4  G#4", L"C# minor"},
        CaptionCase{{68, 71, 75}, L"Ab4  Cb5  Eb5", L"Ab minor"},
        CaptionCase{{64, 68, 72}, L"E4  G#4  B#4", L"E augmented"},
        CaptionCase{{60, 64, 68}, L"C4  E4  G#4", L"C augmented"},
        CaptionCase{{59, 63, 67}, L"B3  D#4  G4", L"B augmented"},
        CaptionCase{{60, 64, 67, 70, 75}, L"C4  E4  G4  Bb4  D#5", L"C7#9"},
        CaptionCase{{64, 68, 71, 74, 79}, L"E4  G#4  B4  D5  G5", L"E7#9"},
        CaptionCase{{60, 63, 66, 69}, L"C4  Eb4  Gb4  A4", L"Cdim7"},
        CaptionCase{{66, 69, 72, 75}, L"F#4  A4  C5  D#5", L"F#dim7"},
        CaptionCase{{60, 64, 70}, L"C4  E4  Bb4", L"C7"},
        CaptionCase{{60, 64, 68, 71}, L"C4  E4  G#4  B4", L"Cmaj7#5"},
        CaptionCase{{60, 61, 62}, L"C4  C#4  D4", L""},
        CaptionCase{{60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71},
                    L"C4  C#4  D4  Eb4  E4  F4  F#4  G4  Ab4  A4  ...", L""}));

// Symmetric chords and chords that read two ways: the root on the bass wins, otherwise the
// earlier template row.
INSTANTIATE_TEST_SUITE_P(
    RootChoice, CaptionTable,
    ::testing::Values(
        CaptionCase{{63, 66, 69, 72}, L"Eb4  Gb4  A4  C5", L"Ebdim7"},
        CaptionCase{{68, 72, 76}, L"Ab4  C5  E5", L"Ab augmented"},
        CaptionCase{{57, 60, 64, 67, 69}, L"A3  C4  E4  G4  A4", L"Am7"},
        CaptionCase{{69, 72, 76, 79}, L"A4  C5  E5  G5", L"Am7"},
        CaptionCase{{67, 69, 72, 76}, L"G4  A4  C5  E5", L"Am7 / G"}));

// Note 108 is bit 23 of word1, so bits 24 to 63 belong to no key and must change neither the list
// nor the chord.
TEST(HeldKeysCaption, IgnoresBitsAboveTheTopKey) {
    const Words top = hold({60, 108});
    // One stray bit at a time, so that a failure message names the bit that leaked through.
    for (int bit = 24; bit < 64; ++bit) {
        const HeldKeysCaption caption = describeHeldKeys(top.word0, top.word1 | (std::uint64_t{1} << bit));
        EXPECT_EQ(caption.noteList, L"C4  C8") << "bit " << bit;
        EXPECT_EQ(caption.chordName, L"") << "bit " << bit;
    }
    // With only stray bits set, the caption is that of no held keys.
    EXPECT_EQ(describeHeldKeys(0, ~std::uint64_t{0} << 24).noteList, L"");
}

// Both sides of the limit: ten notes are listed without an ellipsis, and an eleventh is replaced
// by one.
TEST(HeldKeysCaption, ListsTenNotesThenAnEllipsis) {
    EXPECT_EQ(describe(hold({21, 23, 24, 26, 28, 29, 31, 33, 35, 36})).noteList,
              L"A0  B0  C1  D1  E1  F1  G1  A1  B1  C2");
    EXPECT_EQ(describe(hold({21, 23, 24, 26, 28, 29, 31, 33, 35, 36, 38})).noteList,
              L"A0  B0  C1  D1  E1  F1  G1  A1  B1  C2  ...");
}

TEST(HeldKeysCaption, SpellsWithoutAChordFromTheCommonNames) {
    // A default context carries no chord, so the fixed mix of sharps and flats applies. The
    // expected names have no octave number; the caption shows that after the name.
    const SpellingContext none;
    const wchar_t* expected[] = {L"C", L"C#", L"D", L"Eb", L"E", L"F", L"F#", L"G", L"Ab", L"A", L"Bb", L"B"};
    for (int pc = 0; pc < 12; ++pc) EXPECT_EQ(spellNote(none, 60 + pc), expected[pc]);
}

} // namespace
} // namespace kiro::editor
