// Painting the standalone program's MIDI-input selector, last on the panel so that its
// open list lies over everything else. In the plug-in module there is no selector.
#include "editor/midi_selector.h"
#include "editor/win/gdiplus_handles.h"
#include "editor/win/kiro_editor.h"

#include <algorithm>

namespace kiro {

using namespace Gdiplus;
using namespace Gdiplus::DllExports;
using namespace kiro::editor;

namespace {

// The layout rectangle has no width or height, which GDI+ takes as unbounded: the text starts at
// the point and is neither wrapped nor clipped to a box. A length of -1 means the text runs to its
// terminating null. Without a font or brush nothing is drawn.
void drawAt(GpGraphics* g, const wchar_t* text, int length, GpFont* font, SkinPoint p, GpStringFormat* format,
            ARGB colour) {
    const gdiplus::Brush brush = gdiplus::solidBrush(colour);
    const RectF layout(p.x, p.y, 0.0f, 0.0f);
    if (font && brush) GdipDrawString(g, text, length, font, &layout, format, brush.get());
}

// Fills first and strokes second, so that the outline lies over the fill's edge. A null outline
// leaves the fill alone, as the row bands use it. The cast is there because the flat call takes a
// non-const pen, and the handle frees the path on return.
void fillRounded(GpGraphics* g, const SkinRect& rect, float radius, ARGB fill, const GpPen* outline) {
    GpPath* created = nullptr;
    if (GdipCreatePath(FillModeAlternate, &created) != Ok) return;
    const gdiplus::Path path(created);
    KiroEditor::addRoundedRect(created, rect, radius);
    if (const gdiplus::Brush brush = gdiplus::solidBrush(fill)) GdipFillPath(g, brush.get(), created);
    if (outline) GdipDrawPath(g, const_cast<GpPen*>(outline), created);
}

std::array<PointF, 3> pointsOf(const std::array<SkinPoint, 3>& points) {
    return {PointF(points[0].x, points[0].y), PointF(points[1].x, points[1].y), PointF(points[2].x, points[2].y)};
}

} // namespace

void KiroEditor::paintMidiInputSelector(GpGraphics* g) {
    KiroStandaloneMidi* midi = gStandaloneMidi;
    // Leaves both selector rectangles as they were.
    if (!midi) return;

    const gdiplus::Font captionFont = gdiplus::font(gdiplus::kPanelFont, kMidiCaptionTextSize, FontStyleRegular);
    const gdiplus::Font textFont = gdiplus::font(gdiplus::kPanelFont, kMidiTextSize, FontStyleRegular);
    // Trailing spaces have to count, because a space measured on its own as a single character
    // would otherwise have no width.
    const gdiplus::StringFormat format =
        gdiplus::typographicFormat(StringFormatFlagsNoWrap | StringFormatFlagsMeasureTrailingSpaces);

    // The closed box: "MIDI IN" letter by letter, the present choice and the arrow.
    const MidiChoice choice = readMidiChoice(*midi);
    const std::wstring label = midiSelectorLabel(*midi, choice);
    std::array<float, kMidiCaptionLetters> letterWidths{};
    for (int i = 0; i < kMidiCaptionLetters; ++i)
        letterWidths[i] = gdiplus::textWidth(g, kMidiCaption + i, 1, captionFont.get(), format.get());
    const float labelWidth = gdiplus::textWidth(g, label.c_str(), -1, textFont.get(), format.get());
    // Measuring has to come first: the places of the letters, the label and the arrow all come out
    // of this one layout, which also depends on whether the list is open.
    const MidiBoxLayout box = layoutMidiBox(letterWidths, labelWidth, midiListOpen);
    midiBoxRect = box.box;
    for (int i = 0; i < kMidiCaptionLetters; ++i)
        drawAt(g, kMidiCaption + i, 1, captionFont.get(), box.captionLetters[i], format.get(), kMidiCaptionColour);
    drawAt(g, label.c_str(), -1, textFont.get(), box.label, format.get(), kMidiLabelColour);
    if (const gdiplus::Brush arrow = gdiplus::solidBrush(kMidiArrowColour)) {
        const auto points = pointsOf(box.arrow);
        GdipFillPolygon(g, arrow.get(), points.data(), 3, FillModeAlternate);
    }

    if (!midiListOpen) {
        // Emptied so that a closed list does not leave the rectangle of its last painting behind.
        midiListRect = {};
        return;
    }
    // The open list above the box: a row for all inputs and one for each device.
    const int rows = static_cast<int>(midiRowTexts.size());
    float widest = 0.0f;
    for (const std::wstring& text : midiRowTexts)
        widest = std::max(widest, gdiplus::textWidth(g, text.c_str(), -1, textFont.get(), format.get()));
    // Needs the namespace, because inside this method the plain name means the member being
    // assigned and not the function.
    midiListRect = editor::midiListRect(widest, rows);
    const gdiplus::Pen outline = gdiplus::pen(kMidiListOutlineColour, 1.0f);
    fillRounded(g, midiListRect, kMidiListCornerRadius, kMidiListFillColour, outline.get());

    // Uses the same reading of the choice as the label, so the box and the marked row agree within
    // one painting.
    const int chosen = midiChosenRow(choice.selected, choice.count);
    for (int i = 0; i < rows; ++i) {
        const MidiRowLayout row = layoutMidiRow(midiListRect, i);
        // The chosen colour wins where both apply: with chosen and hoveredMidiRow both 2, row 2
        // gets one band in the chosen colour. A hoveredMidiRow of -1 matches no row. The band goes
        // down before the text and the tick so that they stay visible on it.
        if (i == chosen || i == hoveredMidiRow)
            fillRounded(g, row.band, kMidiBandCornerRadius,
                        i == chosen ? kMidiChosenBandColour : kMidiHoveredBandColour, nullptr);
        drawAt(g, midiRowTexts[i].c_str(), -1, textFont.get(), row.text, format.get(),
               i == chosen ? kMidiChosenRowTextColour : kMidiRowTextColour);
        if (i == chosen) {
            // The tick is one open line through three points; the round caps and join soften its
            // two ends and its corner.
            if (const gdiplus::Pen tick = gdiplus::pen(kMidiTickColour, kMidiTickWidth)) {
                GdipSetPenStartCap(tick.get(), LineCapRound);
                GdipSetPenEndCap(tick.get(), LineCapRound);
                GdipSetPenLineJoin(tick.get(), LineJoinRound);
                const auto points = pointsOf(row.tick);
                GdipDrawLines(g, tick.get(), points.data(), 3);
            }
        }
        // Drawn once, in the turn of the row for all inputs, and only when a device row follows:
        // three rows give one line, a single row gives none.
        if (i == 0 && rows > 1) {
            const auto line = midiSeparator(midiListRect);
            if (const gdiplus::Pen separator = gdiplus::pen(kMidiSeparatorColour, 1.0f))
                GdipDrawLine(g, separator.get(), line[0].x, line[0].y, line[1].x, line[1].y);
        }
    }
}

} // namespace kiro
