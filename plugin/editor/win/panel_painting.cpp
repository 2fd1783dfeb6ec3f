// Painting the panel: every paint composes the whole panel in the back buffer from the
// skin cache and the controller's current values, then shows it with one copy.
//
// A GDI+ call that fails leaves its element missing and the painting goes on; nothing is
// reported.
#include "editor/chord_naming.h"
#include "editor/panel_controls.h"
#include "editor/panel_geometry.h"
#include "editor/standalone_midi.h"
#include "editor/win/gdiplus_handles.h"
#include "editor/win/kiro_editor.h"
#include "shell/parameter_ids.h"

#include <cstdio>
#include <cwchar>

namespace kiro {

using namespace Gdiplus;
using namespace Gdiplus::DllExports;
using namespace kiro::editor;

namespace {


// The single-precision reciprocals of the skin's width and height.
constexpr float kPerSkinWidth = 1.0f / 1446.0f;
constexpr float kPerSkinHeight = 1.0f / 1087.0f;

RectF rectF(const SkinRect& r) { return RectF(r.x, r.y, r.width, r.height); }

// A string format of its own with the given alignments and no flags.
gdiplus::StringFormat alignedFormat(StringAlignment horizontal, StringAlignment vertical) {
    // Returns an empty handle when creation fails. The text is still drawn then, because
    // drawString checks the font and the brush but passes a null format on, and GDI+ falls back to
    // its default layout at the top left of the box.
    GpStringFormat* format = nullptr;
    if (GdipCreateStringFormat(0, LANG_NEUTRAL, &format) != Ok) return nullptr;
    GdipSetStringFormatAlign(format, horizontal);
    GdipSetStringFormatLineAlign(format, vertical);
    return gdiplus::StringFormat(format);
}

// A length of -1 means that the text ends at its null character. A layout rectangle of zero width
// and height makes GDI+ draw from that point without wrapping or clipping, which drawSpacedText
// relies on.
void drawString(GpGraphics* g, const wchar_t* text, int length, GpFont* font, const RectF& layout,
                GpStringFormat* format, GpBrush* brush) {
    if (font && brush) GdipDrawString(g, text, length, font, &layout, format, brush);
}

// The rectangle is in skin units, so the world transform set in paint must be in force.
void fillRect(GpGraphics* g, const SkinRect& r, ARGB colour) {
    if (gdiplus::Brush brush = gdiplus::solidBrush(colour)) GdipFillRectangle(g, brush.get(), r.x, r.y, r.width, r.height);
}

} // namespace

// A null dc means the window's own paint cycle, bracketed by BeginPaint and EndPaint. A given dc
// is drawn to directly and stays the caller's, so neither call is made for it. In both cases the
// size comes from the child window, and without a window nothing is drawn.
void KiroEditor::paint(HDC dc) {
    PAINTSTRUCT paintStruct{};
    HDC target = dc;
    if (!dc) target = childWindow ? BeginPaint(childWindow, &paintStruct) : nullptr;

    RECT client{0, 0, 0, 0};
    // The rectangle stays empty without a window. The size test below then skips the painting, as
    // it does for a window of zero width or height, so the cache is not asked for empty bitmaps.
    if (childWindow) GetClientRect(childWindow, &client);
    const int width = client.right - client.left;
    const int height = client.bottom - client.top;
    if (target && width > 0 && height > 0) {
        // Has to come before graphicsOn, because a change of size replaces the back buffer and a
        // graphics object made earlier would refer to a deleted bitmap. It also sets skinScaleX
        // and skinScaleY, which drawSkinBitmap uses.
        rebuildSkinCache(width, height);
        if (gdiplus::Graphics graphics = gdiplus::graphicsOn(backBuffer)) {
            GpGraphics* g = graphics.get();
            // The background overwrites every pixel of the previous paint.
            GdipSetCompositingMode(g, CompositingModeSourceCopy);
            // The cached background already has the client size, so it needs no filtering and is
            // copied pixel for pixel.
            GdipSetInterpolationMode(g, InterpolationModeNearestNeighbor);
            if (scaledBackground) GdipDrawImageRectI(g, scaledBackground, 0, 0, width, height);

            // From here on coordinates are skin units.
            GdipSetCompositingMode(g, CompositingModeSourceOver);
            GdipSetSmoothingMode(g, SmoothingModeAntiAlias);
            GdipSetInterpolationMode(g, InterpolationModeHighQualityBicubic);
            // Width and height scale independently, so a client of another shape stretches the
            // panel. A client of 2892 by 1087 pixels gives factors of 2 and 1, and a point at skin
            // x 100 lands on pixel 200.
            GdipScaleWorldTransform(g, static_cast<float>(width) * kPerSkinWidth,
                                    static_cast<float>(height) * kPerSkinHeight, MatrixOrderPrepend);

            paintHeldKeysCaption(g);
            for (const KnobPlacement& knob : kKnobs) drawKnob(g, knob.control, knob.cx, knob.cy, knob.r);
            paintOutputSlider(g);
            paintVelocityCurve(g);
            paintPerspectiveSwitch(g);
            paintVersionText(g);
            // The standalone program's MIDI-input selector takes the focus caption's place.
            if (childWindow && GetFocus() == childWindow && !gStandaloneMidi)
                drawCentredText(g, focusCaption(focusedControl), kFocusCaptionBox.x, kFocusCaptionBox.y,
                                kFocusCaptionBox.width, kFocusCaptionBox.height, kFocusCaptionTextSize);
            paintMidiInputSelector(g);
            // GDI+ may hold drawing back, while BitBlt reads the DIB's memory through GDI. The
            // synchronous flush makes sure that the drawing has reached that memory before the
            // copy.
            GdipFlush(g, FlushIntentionSync);
        }
        if (backBufferDC) {
            BitBlt(target, 0, 0, width, height, backBufferDC, 0, 0, SRCCOPY);
        } else if (backBuffer) {
            // Without a memory DC the back buffer is shown through GDI+ instead. Source copy
            // replaces the target's pixels rather than blending with them, and the graphics object
            // goes out of scope before EndPaint gives the DC back.
            GpGraphics* created = nullptr;
            if (GdipCreateFromHDC(target, &created) == Ok) {
                gdiplus::Graphics onTarget(created);
                GdipSetCompositingMode(created, CompositingModeSourceCopy);
                GdipDrawImageRectI(created, backBuffer, 0, 0, width, height);
            }
        }
    }
    // Depends on the same conditions as BeginPaint and not on whether anything was drawn, so the
    // pair stays matched for an empty client area too.
    if (!dc && childWindow) EndPaint(childWindow, &paintStruct);
}

// Without a controller the value is 0, so the painting methods need no check of their own.
double KiroEditor::parameterValue(std::int32_t id) const {
    return editController ? editController->getParamNormalized(static_cast<Steinberg::Vst::ParamID>(id)) : 0.0;
}

// Measures the parts at normal size, lets captionScale choose one factor from the widths, and
// draws the parts in a coordinate system whose origin is the caption's centre. An empty note list
// draws nothing, not even a chord name.
void KiroEditor::paintHeldKeysCaption(GpGraphics* g) {
    const HeldKeysCaption caption = describeHeldKeys(shownHeldKeys[0], shownHeldKeys[1]);
    if (caption.noteList.empty()) return;

    const gdiplus::Font notesFont = gdiplus::font(gdiplus::kPanelFont, kCaptionTextSize, FontStyleRegular);
    const gdiplus::Font chordFont = gdiplus::font(gdiplus::kPanelSemiboldFont, kCaptionTextSize, FontStyleRegular);
    const gdiplus::Brush notesBrush = gdiplus::solidBrush(kTextColour);
    const gdiplus::Brush chordBrush = gdiplus::solidBrush(kAccentColour);
    // GDI+ leaves trailing spaces out of a measured width unless this flag is set. Measuring and
    // drawing share the format, so the boxes worked out from the widths fit the drawn text.
    const gdiplus::StringFormat format = gdiplus::typographicFormat(StringFormatFlagsMeasureTrailingSpaces);
    if (format) GdipSetStringFormatLineAlign(format.get(), StringAlignmentCenter);

    const bool named = !caption.chordName.empty();
    CaptionWidths widths{};
    widths.notes = gdiplus::textWidth(g, caption.noteList.c_str(), -1, notesFont.get(), format.get());
    // Without a chord name both the gap and the chord count as zero, which leaves the notes alone
    // in the layout.
    widths.gap = named ? gdiplus::textWidth(g, kCaptionGap, -1, notesFont.get(), format.get()) : 0.0f;
    widths.chord = named ? gdiplus::textWidth(g, caption.chordName.c_str(), -1, chordFont.get(), format.get()) : 0.0f;
    const float scale = captionScale(widths);

    GraphicsState saved = 0;
    GdipSaveGraphics(g, &saved);
    // Each prepended step acts on points before the ones already set: a point is scaled, then
    // moved to the centre, then scaled to the client. With a scale of 0.5, a point 10 units right
    // of the origin lands 5 skin units right of the centre. Swapping the two calls would scale the
    // centre's position as well.
    GdipTranslateWorldTransform(g, kCaptionCentre.x, kCaptionCentre.y, MatrixOrderPrepend);
    GdipScaleWorldTransform(g, scale, scale, MatrixOrderPrepend);
    drawString(g, caption.noteList.c_str(), -1, notesFont.get(), rectF(captionNotesBox(widths)), format.get(),
               notesBrush.get());
    if (named)
        drawString(g, caption.chordName.c_str(), -1, chordFont.get(), rectF(captionChordBox(widths)), format.get(),
                   chordBrush.get());
    // Brings back the panel's transform, which the elements painted after the caption depend on.
    GdipRestoreGraphics(g, saved);
}

// Paints from back to front: track, value arc, face, pointer, label. The control number is an
// index into controlParamIds and must be within that table.
void KiroEditor::drawKnob(GpGraphics* g, int control, float cx, float cy, float r) {
    const KnobPlacement knob{control, cx, cy, r};
    const std::uint32_t id = controlParamIds[control];
    const SkinRect bounds = knobArcBounds(knob);

    if (gdiplus::Pen track = gdiplus::pen(kKnobTrackColour, kKnobArcWidth))
        GdipDrawArc(g, track.get(), bounds.x, bounds.y, bounds.width, bounds.height, kKnobStartDegrees,
                    kKnobTrackSweepDegrees);
    // Shares the track's bounds, start angle and width, so it covers the first part of the track
    // and leaves the rest showing.
    if (gdiplus::Pen arc = gdiplus::pen(kAccentColour, kKnobArcWidth))
        GdipDrawArc(g, arc.get(), bounds.x, bounds.y, bounds.width, bounds.height, kKnobStartDegrees,
                    knobValueSweepDegrees(parameterValue(id)));

    const SkinPoint face = knobFaceOrigin(knob);
    drawSkinBitmap(g, isLargeKnob(knob) ? largeKnobSprite : smallKnobSprite, face.x, face.y);

    const KnobPointer pointer = knobPointer(knob, parameterValue(id));
    if (gdiplus::Pen line = gdiplus::pen(kKnobPointerColour, pointer.width)) {
        GdipSetPenStartCap(line.get(), LineCapRound);
        GdipSetPenEndCap(line.get(), LineCapRound);
        GdipDrawLine(g, line.get(), pointer.from.x, pointer.from.y, pointer.to.x, pointer.to.y);
    }

    wchar_t label[16];
    // The size counts wide characters, including the terminating null, and not bytes. The
    // percentage depends on the control as well as on its value, unlike the slider's plain value
    // times 100.
    std::swprintf(label, 16, kPercentFormat, knobPercent(control, parameterValue(id)));
    const SkinRect box = knobLabelBox(knob);
    drawCentredText(g, label, box.x, box.y, box.width, box.height, kKnobLabelTextSize);
}

// Draws the track first, then its outline, the bar and the thumb, so the thumb lies on top. Bar,
// thumb and label come from one reading of the value and therefore agree within a paint.
void KiroEditor::paintOutputSlider(GpGraphics* g) {
    const double value = parameterValue(controlParamIds[kOutputControl]);
    fillRect(g, kSliderTrack, kSliderTrackFillColour);
    if (gdiplus::Pen outline = gdiplus::pen(kSliderTrackOutlineColour, kSliderTrackOutlineWidth))
        GdipDrawRectangle(g, outline.get(), kSliderTrack.x, kSliderTrack.y, kSliderTrack.width, kSliderTrack.height);
    fillRect(g, sliderBar(value), kSliderBarColour);
    const SkinPoint thumb = sliderThumbOrigin(value);
    drawSkinBitmap(g, sliderThumbSprite, thumb.x, thumb.y);

    wchar_t label[16];
    std::swprintf(label, 16, kPercentFormat, value * 100.0);
    drawCentredText(g, label, kSliderLabelBox.x, kSliderLabelBox.y, kSliderLabelBox.width, kSliderLabelBox.height,
                    kSliderLabelTextSize);
}

void KiroEditor::paintVelocityCurve(GpGraphics* g) {
    const double touch = parameterValue(controlParamIds[kCurveControl]);
    const auto curve = velocityCurve(touch);
    PointF points[kCurvePointCount];
    // Converts to the point type that GDI+ takes. The curve must hold at least kCurvePointCount
    // points, and GdipDrawLines joins them with one straight segment fewer than there are points.
    for (int i = 0; i < kCurvePointCount; ++i) points[i] = PointF(curve[i].x, curve[i].y);
    if (gdiplus::Pen line = gdiplus::pen(kCurveColour, kCurveWidth))
        GdipDrawLines(g, line.get(), points, kCurvePointCount);

    wchar_t label[64];
    std::swprintf(label, 64, kTouchLabelFormat, touch * 100.0);
    drawCentredText(g, label, kTouchLabelBox.x, kTouchLabelBox.y, kTouchLabelBox.width, kTouchLabelBox.height,
                    kTouchLabelTextSize);
}

void KiroEditor::paintPerspectiveSwitch(GpGraphics* g) {
    const auto spaced = [g](const SpacedText& text, ARGB colour) {
        drawSpacedText(g, text.text, text.centreX, text.lineY, text.size, text.spacing, colour, 0);
    };
    spaced(kPerspectiveTitle, kPerspectiveTitleColour);
    // One flag picks both the image and the label colours, so one label is lit at a time. When it
    // is true, image 1 is shown and the audience label takes the text colour; otherwise image 0 is
    // shown and the player label does.
    const bool audience = showsAudience(parameterValue(kParamPerspective));
    drawSkinBitmap(g, scaledSwitchImages[audience ? 1 : 0], kSwitchOrigin.x, kSwitchOrigin.y);
    spaced(kPlayerLabel, audience ? kUnlitLabelColour : kTextColour);
    spaced(kAudienceLabel, audience ? kTextColour : kUnlitLabelColour);
}

void KiroEditor::paintVersionText(GpGraphics* g) {
    const gdiplus::Font font = gdiplus::font(gdiplus::kPanelFont, kVersionTextSize, FontStyleRegular);
    const gdiplus::Brush brush = gdiplus::solidBrush(kVersionColour);
    const gdiplus::StringFormat format = alignedFormat(StringAlignmentNear, StringAlignmentCenter);
    drawString(g, kVersionText, -1, font.get(), rectF(kVersionBox), format.get(), brush.get());
}

// Takes a position in skin units but draws in device pixels. The bitmap must come from the cache
// built for the current client size, and a null one is skipped.
void KiroEditor::drawSkinBitmap(GpGraphics* g, GpBitmap* bitmap, float x, float y) const {
    if (!bitmap) return;
    UINT width = 0, height = 0;
    GdipGetImageWidth(bitmap, &width);
    GdipGetImageHeight(bitmap, &height);
    GraphicsState saved = 0;
    // The saved state holds the panel's transform and the bicubic interpolation mode; both are
    // changed below and come back with the restore.
    GdipSaveGraphics(g, &saved);
    GdipResetWorldTransform(g);
    GdipSetInterpolationMode(g, InterpolationModeNearestNeighbor);
    // The cache holds the bitmap at its shown size: a one-to-one copy on the nearest pixel.
    GdipDrawImageRectI(g, bitmap, static_cast<INT>(x * skinScaleX + 0.5f), static_cast<INT>(y * skinScaleY + 0.5f),
                       static_cast<INT>(width), static_cast<INT>(height));
    GdipRestoreGraphics(g, saved);
}

// The box is in skin units and the text is centred in it both ways, in the panel's font and text
// colour.
void KiroEditor::drawCentredText(GpGraphics* g, const wchar_t* text, float x, float y, float width, float height,
                                 float size) {
    const gdiplus::Font font = gdiplus::font(gdiplus::kPanelFont, size, FontStyleRegular);
    const gdiplus::Brush brush = gdiplus::solidBrush(kTextColour);
    const gdiplus::StringFormat format = alignedFormat(StringAlignmentCenter, StringAlignmentCenter);
    drawString(g, text, -1, font.get(), RectF(x, y, width, height), format.get(), brush.get());
}

// Places the letters one by one, because GDI+ has no setting for letter spacing. The first pass
// adds up the widths to find where the centred line starts, and the second draws. Letters are
// taken as single wchar_t units, so a character made of a surrogate pair would be split.
void KiroEditor::drawSpacedText(GpGraphics* g, const wchar_t* text, float centreX, float y, float size,
                                float spacing, ARGB colour, int bold) {
    const int length = static_cast<int>(std::wcslen(text));
    if (length == 0) return;
    const gdiplus::Font font = gdiplus::font(gdiplus::kPanelFont, size, bold ? FontStyleBold : FontStyleRegular);
    const gdiplus::Brush brush = gdiplus::solidBrush(colour);
    // A space is measured here as a string of its own, which makes it a trailing space. Without
    // the flag it would have no width and the words would move together.
    const gdiplus::StringFormat format = gdiplus::typographicFormat(StringFormatFlagsMeasureTrailingSpaces);

    const SpacedText layout{text, centreX, y, size, spacing};
    float letterWidths = 0.0f;
    for (int i = 0; i < length; ++i) letterWidths += gdiplus::textWidth(g, text + i, 1, font.get(), format.get());
    float x = spacedTextStartX(layout, letterWidths, length);
    const float top = spacedTextTop(layout);
    for (int i = 0; i < length; ++i) {
        drawString(g, text + i, 1, font.get(), RectF(x, top, 0.0f, 0.0f), format.get(), brush.get());
        // A letter 8 units wide with a spacing of 3 puts the next one 11 units further right.
        // Measuring with the same font and format as the first pass keeps the line centred.
        x += gdiplus::textWidth(g, text + i, 1, font.get(), format.get()) + spacing;
    }
}

// Adds a closed figure, clockwise from the top left corner. GDI+ joins consecutive arcs with
// straight lines, which form three of the sides, and closing the figure adds the left one. Twice
// the radius must not exceed the width or the height, or the corners overlap.
void KiroEditor::addRoundedRect(GpPath* path, const SkinRect& rect, float radius) {
    const float d = 2.0f * radius;
    GdipAddPathArc(path, rect.x, rect.y, d, d, 180.0f, 90.0f);
    // The arcs are given by the square around their full circle. For a rectangle 100 wide and 40
    // high at the origin with radius 10, d is 20, the right-hand squares start at x 80 and the
    // lower ones at y 20.
    GdipAddPathArc(path, rect.x + rect.width - d, rect.y, d, d, 270.0f, 90.0f);
    GdipAddPathArc(path, rect.x + rect.width - d, rect.y + rect.height - d, d, d, 0.0f, 90.0f);
    GdipAddPathArc(path, rect.x, rect.y + rect.height - d, d, d, 90.0f, 90.0f);
    GdipClosePathFigure(path);
}

} // namespace kiro
