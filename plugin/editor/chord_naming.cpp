/*
 * Turns the two held-keys words into the caption's note list and its interval or chord name.
 * describeHeldKeys collects the held notes from low to high and folds them into a twelve-bit pitch
 * class mask; two classes give an interval, three or more go to the chord search, which tries the
 * held classes as roots against the template table. A match fills the SpellingContext that tells
 * spellNote how to write the listed notes, so naming has to come before listing. Nothing is kept
 * between calls.
 */
#include "editor/chord_naming.h"

#include <array>
#include <bit>
#include <optional>
#include <string_view>

namespace kiro::editor {
namespace {

constexpr int kLowestNote = 21;
constexpr int kHighestNote = 108;
constexpr int kMaxListedNotes = 10;

// Note names by pitch class.
constexpr std::array<const wchar_t*, 12> kNoteNamesCommon = {
    L"C", L"C#", L"D", L"Eb", L"E", L"F", L"F#", L"G", L"Ab", L"A", L"Bb", L"B"};
// Spells flat roots, and in flat mode also the bass after a slash and the tones whose letter would
// need more than one accidental.
constexpr std::array<const wchar_t*, 12> kNoteNamesFlat = {
    L"C", L"Db", L"D", L"Eb", L"E", L"F", L"Gb", L"G", L"Ab", L"A", L"Bb", L"B"};
constexpr std::array<const wchar_t*, 12> kNoteNamesSharp = {
    L"C", L"C#", L"D", L"D#", L"E", L"F", L"F#", L"G", L"G#", L"A", L"A#", L"B"};

// Whether a root of this pitch class is spelled with flats, for major and minor chords.
constexpr std::array<bool, 12> kPreferFlatsMajor = {0, 1, 0, 1, 0, 1, 0, 0, 1, 0, 1, 0};
constexpr std::array<bool, 12> kPreferFlatsMinor = {1, 0, 1, 1, 0, 1, 0, 1, 0, 0, 1, 0};

// Letters by letter index, and the pitch class of each natural.
constexpr std::array<const wchar_t*, 7> kLetterNames = {L"C", L"D", L"E", L"F", L"G", L"A", L"B"};
constexpr std::array<int, 7> kLetterPitchClasses = {0, 2, 4, 5, 7, 9, 11};

// By semitones above a reference pitch class: the interval's name, and how many letters
// it spans.
constexpr std::array<const wchar_t*, 12> kIntervalNames = {
    L"",           L"minor second", L"major second",  L"minor third",
    L"major third", L"perfect fourth", L"tritone",    L"perfect fifth",
    L"minor sixth", L"major sixth",  L"minor seventh", L"major seventh"};
// Three semitones span two letters, which makes the minor third over C an Eb and not a D#; six
// count as a lowered fifth. spellNote overrides the entries for 3 and 8 when the chord holds a
// raised second or fifth.
constexpr std::array<int, 12> kIntervalLetterSteps = {0, 1, 1, 2, 2, 3, 4, 4, 5, 5, 6, 6};

// A row matches only when the held pitch classes are exactly its mask, so one extra tone rules it
// out. Bit 0, the root itself, is set in every row, and a row's position also ranks it in
// searchChord.
struct ChordTemplate {
    std::uint16_t intervalMask;  // bit i: the pitch class i semitones above the root
    const wchar_t* suffix;       // appended to the root's name
    bool minor;                  // chooses the flat preference of minor chords
};

// Searched in this order; the first exact match names a root.
constexpr std::array<ChordTemplate, 32> kChordTemplates = {{
    {0x091, L" major", false},     // 0 4 7
    {0x089, L" minor", true},      // 0 3 7
    {0x049, L" diminished", true}, // 0 3 6
    {0x111, L" augmented", false}, // 0 4 8
    {0x085, L"sus2", false},       // 0 2 7
    {0x0A1, L"sus4", false},       // 0 5 7
    {0x491, L"7", false},          // 0 4 7 10
    {0x891, L"maj7", false},       // 0 4 7 11
    {0x489, L"m7", true},          // 0 3 7 10
    {0x449, L"m7b5", true},        // 0 3 6 10
    {0x249, L"dim7", true},        // 0 3 6 9
    {0x291, L"6", false},          // 0 4 7 9
    {0x289, L"m6", true},          // 0 3 7 9
    {0x889, L"m(maj7)", true},     // 0 3 7 11
    {0x511, L"aug7", false},       // 0 4 8 10
    {0x911, L"maj7#5", false},     // 0 4 8 11
    {0x4A1, L"7sus4", false},      // 0 5 7 10
    {0x095, L"add9", false},       // 0 2 4 7
    {0x08D, L"m(add9)", true},     // 0 2 3 7
    {0x295, L"6/9", false},        // 0 2 4 7 9
    {0x495, L"9", false},          // 0 2 4 7 10
    {0x895, L"maj9", false},       // 0 2 4 7 11
    {0x48D, L"m9", true},          // 0 2 3 7 10
    {0x493, L"7b9", false},        // 0 1 4 7 10
    {0x499, L"7#9", false},        // 0 3 4 7 10
    {0x4A5, L"9sus4", false},      // 0 2 5 7 10
    {0x411, L"7", false},          // 0 4 10, the seventh chords without their fifth
    {0x811, L"maj7", false},       // 0 4 11
    {0x409, L"m7", true},          // 0 3 10
    {0x415, L"9", false},          // 0 2 4 10
    {0x40D, L"m9", true},          // 0 2 3 10
    {0x815, L"maj9", false},       // 0 2 4 11
}};

// The note must be at least 21, since a lower one would give a negative shift. Note 84 is bit 63
// of word0, and note 85 moves on to bit 0 of word1.
bool isHeld(std::uint64_t word0, std::uint64_t word1, int note) {
    const int bit = note - kLowestNote;
    return bit < 64 ? ((word0 >> bit) & 1) != 0 : ((word1 >> (bit - 64)) & 1) != 0;
}

int letterIndex(wchar_t letter) {
    for (int i = 0; i < 7; ++i)
        if (kLetterNames[i][0] == letter) return i;
    return -1;
}

struct ChordMatch {
    int root;
    int row;
};

// The first template row that the pitch classes form above root, if any.
std::optional<int> matchingRow(std::uint16_t pitchClassMask, int root) {
    // Rotates the mask so that root lands on bit 0. C E G is 0x091 from C and matches the major
    // row, but from E it becomes 0 3 8, or 0x109, which no row has.
    std::uint16_t relative = 0;
    for (int i = 0; i < 12; ++i)
        if ((pitchClassMask >> ((root + i) % 12)) & 1) relative |= std::uint16_t(1u << i);
    for (int row = 0; row < int(kChordTemplates.size()); ++row)
        if (kChordTemplates[row].intervalMask == relative) return row;
    return std::nullopt;
}

// The best root: one on the bass beats the others, then the lower row, then the root tried
// first (the lower pitch class).
std::optional<ChordMatch> searchChord(std::uint16_t pitchClassMask, int bassPitchClass) {
    std::optional<ChordMatch> best;
    for (int root = 0; root < 12; ++root) {
        // Only a held pitch class can be the root, so a chord whose root is left out is never
        // named after it.
        if (!((pitchClassMask >> root) & 1)) continue;
        const std::optional<int> row = matchingRow(pitchClassMask, root);
        if (!row) continue;
        const ChordMatch candidate{root, *row};
        if (!best) {
            best = candidate;
            continue;
        }
        const bool candidateOnBass = candidate.root == bassPitchClass;
        const bool bestOnBass = best->root == bassPitchClass;
        // C E G A fits both C6 (row 11) and Am7 (row 8). With C or A in the bass that root wins;
        // with E in the bass neither is on it, and the lower row gives Am7 / E. In augmented and
        // dim7 chords every tone fits as root, so the bass always wins.
        if (candidateOnBass != bestOnBass) {
            if (candidateOnBass) best = candidate;
        } else if (candidate.row < best->row) {
            best = candidate;
        }
    }
    return best;
}

// Names the chord and fills the spelling context; bassPitchClass is a chord tone.
std::wstring nameChord(const ChordMatch& match, int bassPitchClass, SpellingContext& context) {
    const ChordTemplate& row = kChordTemplates[match.row];
    const bool flats = row.minor ? kPreferFlatsMinor[match.root] : kPreferFlatsMajor[match.root];
    // Set before the bass is appended, because the name after the slash follows the same flat or
    // sharp choice as the root.
    context.spellingMode = flats ? 1 : 2;
    const std::wstring root = flats ? kNoteNamesFlat[match.root] : kNoteNamesCommon[match.root];
    // The first character of a table name is always one of the seven letters, so the lookup cannot
    // yield -1, which spellNote would read as no chord.
    context.rootLetter = letterIndex(root[0]);
    context.rootPitchClass = match.root;
    context.chordMask = row.intervalMask;
    std::wstring name = root + row.suffix;
    if (bassPitchClass != match.root) {
        name += L" / ";
        name += context.spellingMode == 1 ? kNoteNamesFlat[bassPitchClass] : kNoteNamesSharp[bassPitchClass];
    }
    return name;
}

// Octaves change at C, so note 60 is C4. A B# or Cb belongs to the octave of its letter: note 60
// as the raised fifth of E augmented is B#3, and note 59 as the third of Ab minor is Cb4.
int octaveNumber(int note, std::wstring_view spelled) {
    int octave = note / 12 - 1;
    if (spelled.starts_with(L"B#")) --octave;
    if (spelled.starts_with(L"Cb")) ++octave;
    return octave;
}

} // namespace

std::wstring spellNote(const SpellingContext& context, int note) {
    const int pitchClass = note % 12;
    if (context.rootLetter < 0) return kNoteNamesCommon[pitchClass];

    // The letter comes from the interval above the root, and the accidental is whatever then
    // separates that letter from the sounding pitch.
    const int interval = ((note - context.rootPitchClass) % 12 + 12) % 12;
    int steps = kIntervalLetterSteps[interval];
    if (interval == 3 && (context.chordMask & (1u << 4))) steps = 1;  // raised second over a major third
    if (interval == 8 && !(context.chordMask & (1u << 7))) steps = 4; // raised fifth
    const int letter = (context.rootLetter + steps) % 7;
    // Wraps the distance from the natural into -6..5; adding 18 keeps the remainder's operand
    // positive. Eb over C gives 3 - 4 + 18 = 17, remainder 5, hence -1, a flat.
    const int accidental = (pitchClass - kLetterPitchClasses[letter] + 18) % 12 - 6;
    switch (accidental) {
    case -1: return std::wstring(kLetterNames[letter]) + L"b";
    case 0: return kLetterNames[letter];
    case 1: return std::wstring(kLetterNames[letter]) + L"#";
    // Double accidentals are avoided: the raised ninth of E7#9 would be F with two sharps, so it
    // is written G.
    default: return context.spellingMode == 1 ? kNoteNamesFlat[pitchClass] : kNoteNamesSharp[pitchClass];
    }
}

HeldKeysCaption describeHeldKeys(std::uint64_t word0, std::uint64_t word1) {
    HeldKeysCaption caption;
    SpellingContext context;

    std::array<int, kHighestNote - kLowestNote + 1> held{};
    int count = 0;
    std::uint16_t pitchClassMask = 0;
    for (int note = kLowestNote; note <= kHighestNote; ++note) {
        if (!isHeld(word0, word1, note)) continue;
        // Ascending order makes held[0] the bass. Octave doublings fill the list but add nothing
        // to the mask, so C3 with C4 lists two notes and names no interval.
        held[count++] = note;
        pitchClassMask |= std::uint16_t(1u << (note % 12));
    }
    if (count == 0) return caption;

    const int bassPitchClass = held[0] % 12;
    const int pitchClasses = std::popcount(pitchClassMask);
    if (pitchClasses == 2) {
        // Clearing the bass leaves a single bit, whose index is the other pitch class. The
        // interval is counted upward from the bass: E below C is (0 - 4 + 12) % 12 = 8, a minor
        // sixth, while C below E is a major third.
        const int other = std::countr_zero(std::uint16_t(pitchClassMask & ~(1u << bassPitchClass)));
        caption.chordName = kIntervalNames[(other - bassPitchClass + 12) % 12];
    } else if (pitchClasses >= 3) {
        // Without a match the name stays empty and the context keeps its defaults, so the notes
        // below get their common names.
        if (const std::optional<ChordMatch> match = searchChord(pitchClassMask, bassPitchClass))
            caption.chordName = nameChord(*match, bassPitchClass, context);
    }

    // Only the list stops at ten notes; the chord above was sought among all held notes.
    for (int i = 0; i < count && i < kMaxListedNotes; ++i) {
        if (!caption.noteList.empty()) caption.noteList += L"  ";
        const std::wstring name = spellNote(context, held[i]);
        caption.noteList += name;
        caption.noteList += std::to_wstring(octaveNumber(held[i], name));
    }
    if (count > kMaxListedNotes) caption.noteList += L"  ...";
    return caption;
}

} // namespace kiro::editor
