// Where the standalone program's MIDI-input selector lies on the panel, in skin units: the
// closed box at the bottom centre ("MIDI IN", the present choice and an arrow), and the
// list that opens above it with one row per choice. Text widths come from the caller,
// which measures them with its fonts.
#pragma once

#include <array>
#include <cstdint>

#include "editor/view_geometry.h"

namespace kiro::editor {

inline constexpr wchar_t kMidiCaption[] = L"MIDI IN";  // drawn one letter at a time
inline constexpr int kMidiCaptionLetters = 7;
inline constexpr wchar_t kAllMidiInputs[] = L"All MIDI inputs";
inline constexpr wchar_t kNoMidiInput[] = L"No MIDI input";

inline constexpr float kMidiCaptionTextSize = 13.0f;
inline constexpr float kMidiTextSize = 17.0f;  // the label and the rows
inline constexpr float kMidiListCornerRadius = 12.0f;
inline constexpr float kMidiBandCornerRadius = 8.0f;
inline constexpr float kMidiTickWidth = 3.0f;

inline constexpr std::uint32_t kMidiCaptionColour = 0xFF968C7C;
inline constexpr std::uint32_t kMidiLabelColour = 0xFFF0E6D5;
inline constexpr std::uint32_t kMidiArrowColour = 0xFFDCAC69;
inline constexpr std::uint32_t kMidiListFillColour = 0xFF0E0F0F;
inline constexpr std::uint32_t kMidiListOutlineColour = 0xFFAE8C5F;
inline constexpr std::uint32_t kMidiChosenBandColour = 0xFF3C2E1C;
inline constexpr std::uint32_t kMidiHoveredBandColour = 0xFF24201B;
inline constexpr std::uint32_t kMidiChosenRowTextColour = 0xFFF0E6D5;
inline constexpr std::uint32_t kMidiRowTextColour = 0xFFCDC4B6;
inline constexpr std::uint32_t kMidiTickColour = 0xFFDCAC69;
inline constexpr std::uint32_t kMidiSeparatorColour = 0xFF463E34;

// The closed box with everything drawn in it. Text is placed by its top-left point.
struct MidiBoxLayout {
    SkinRect box;                                          // the hit area; not drawn
    std::array<SkinPoint, kMidiCaptionLetters> captionLetters;
    SkinPoint label;
    std::array<SkinPoint, 3> arrow;                        // a filled triangle
};
// captionLetterWidths: each letter of kMidiCaption measured alone in the caption font;
// labelWidth: the label in the text font. The arrow points up while the list is open.
MidiBoxLayout layoutMidiBox(const std::array<float, kMidiCaptionLetters>& captionLetterWidths, float labelWidth,
                            bool listOpen);

// The open list of rowCount rows whose widest text measures widestRowWidth: centred on the
// panel, its bottom 8 units above the box, growing upwards.
SkinRect midiListRect(float widestRowWidth, int rowCount);

struct MidiRowLayout {
    SkinRect band;               // the chosen or hovered row's rounded band
    SkinPoint text;              // the row text's top-left point
    std::array<SkinPoint, 3> tick;  // the chosen row's tick mark, a polyline
};
MidiRowLayout layoutMidiRow(const SkinRect& list, int row);
// The line under row 0, drawn when there are more rows.
std::array<SkinPoint, 2> midiSeparator(const SkinRect& list);

// The row of a list of rowCount rows under the point, or -1. Each row answers for the 34
// units from its top; the list's top margin belongs to row 0, its bottom margin to none.
int midiRowAt(const SkinRect& list, int rowCount, SkinPoint p);

// Whether the point lies in the rectangle, its left and top edges included, its right and
// bottom edges not.
bool holdsPoint(const SkinRect& rect, SkinPoint p);

// The row that stands for the present choice: device `selected` of `count` is row
// selected + 1; all inputs, or a choice outside the list, is row 0.
int midiChosenRow(std::int32_t selected, std::int32_t count);

} // namespace kiro::editor
