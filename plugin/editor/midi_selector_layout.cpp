/*
 * Computes the rectangles and points of the closed box, its open list and the list's rows, and
 * maps a point back to a row. The box and the list are both centred on x 723 and sized from text
 * widths the caller has measured. Rows are placed relative to the list rectangle, and midiRowAt
 * undoes the same margin and pitch, so drawing and hit testing must be given the same rectangle.
 */
#include "editor/midi_selector_layout.h"

namespace kiro::editor {
namespace {

constexpr float kPanelCentreX = 723.0f;
constexpr float kBoxTop = 1028.0f;
constexpr float kBoxHeight = 32.0f;
constexpr float kBoxMargin = 18.0f;        // each side
constexpr float kCaptionSpacing = 2.5f;    // after each caption letter
constexpr float kCaptionLabelGap = 11.5f;
constexpr float kArrowRoom = 24.0f;
constexpr float kCaptionTop = 1036.0f;
constexpr float kLabelTop = 1033.0f;
constexpr float kListBottom = 1020.0f;
constexpr float kListMargin = 8.0f;        // above the first row and below the last
constexpr float kRowPitch = 34.0f;
constexpr float kRowBandHeight = 32.0f;
constexpr float kListTextRoom = 70.0f;     // beside the widest row text

} // namespace

MidiBoxLayout layoutMidiBox(const std::array<float, kMidiCaptionLetters>& captionLetterWidths, float labelWidth,
                            bool listOpen) {
    float caption = 0.0f;
    for (float w : captionLetterWidths) caption += w + kCaptionSpacing;
    // Letters totalling 70 and a label of 120 give 87.5 + 36 + 11.5 + 24 + 120 = 279, so the box
    // starts at 723 - 139.5 = 583.5 and the label at 700.5. The arrow's right corner then falls at
    // 844.5, exactly one margin inside the box's right edge.
    const float width = caption + 2.0f * kBoxMargin + kCaptionLabelGap + kArrowRoom + labelWidth;

    MidiBoxLayout layout{};
    layout.box = {kPanelCentreX - width / 2.0f, kBoxTop, width, kBoxHeight};
    float x = layout.box.x + kBoxMargin;
    for (int i = 0; i < kMidiCaptionLetters; ++i) {
        layout.captionLetters[i] = {x, kCaptionTop};
        x += captionLetterWidths[i] + kCaptionSpacing;
    }
    x += kCaptionLabelGap;
    layout.label = {x, kLabelTop};
    const float e = x + labelWidth;
    // With y growing downwards, the smaller y is the higher point: a tip at 1041 over a base at
    // 1047 points up.
    const float tip = listOpen ? 1041.0f : 1047.0f;
    const float base = listOpen ? 1047.0f : 1041.0f;
    layout.arrow = {{{e + 14.0f, base}, {e + 24.0f, base}, {e + 19.0f, tip}}};
    return layout;
}

SkinRect midiListRect(float widestRowWidth, int rowCount) {
    const float width = widestRowWidth + kListTextRoom;
    const float height = kRowPitch * float(rowCount) + 2.0f * kListMargin;
    // The bottom edge is fixed, so more rows move the top up: three rows are 118 high and start at
    // y 902.
    return {kPanelCentreX - width / 2.0f, kListBottom - height, width, height};
}

MidiRowLayout layoutMidiRow(const SkinRect& list, int row) {
    const float x0 = list.x;
    const float t = list.y + kListMargin + kRowPitch * float(row);
    return {{x0 + 6.0f, t, list.width - 12.0f, kRowBandHeight},
            {x0 + 40.0f, t + 6.0f},
            {{{x0 + 16.0f, t + 18.0f}, {x0 + 21.0f, t + 23.0f}, {x0 + 30.0f, t + 11.0f}}}};
}

std::array<SkinPoint, 2> midiSeparator(const SkinRect& list) {
    const float y = list.y + 43.0f;
    return {{{list.x + 14.0f, y}, {list.x + list.width - 14.0f, y}}};
}

bool holdsPoint(const SkinRect& rect, SkinPoint p) {
    return rect.x <= p.x && p.x < rect.x + rect.width && rect.y <= p.y && p.y < rect.y + rect.height;
}

int midiRowAt(const SkinRect& list, int rowCount, SkinPoint p) {
    if (!holdsPoint(list, p)) return -1;
    // In a three-row list, 3 units below the top gives -5 / 34, which truncates to row 0; 112
    // units gives 104 / 34, hence 3, which the range check turns into -1.
    const int row = static_cast<int>((p.y - list.y - kListMargin) * (1.0f / kRowPitch));  // toward zero
    return row < 0 || row >= rowCount ? -1 : row;
}

int midiChosenRow(std::int32_t selected, std::int32_t count) {
    return selected >= 0 && selected < count ? selected + 1 : 0;
}

} // namespace kiro::editor
