// Where and how the panel's moving parts are drawn, in skin units (the panel's own
// coordinates, 1446 x 1087, origin top left, y down): knob arcs and pointers, the Output
// slider, the velocity curve of Touch, the PERSPECTIVE switch and its labels, the texts and
// the held-keys caption's layout, with the panel's colours. Everything here is arithmetic;
// the drawing itself is the window's.
#pragma once

#include <array>
#include <cstdint>

#include "editor/view_geometry.h"

namespace kiro::editor {

// Colours, ARGB, all opaque.
inline constexpr std::uint32_t kTextColour = 0xFFF0E6D5;      // held notes, centred texts, lit switch label
inline constexpr std::uint32_t kAccentColour = 0xFFF5C67E;    // chord or interval name, knob value arc
inline constexpr std::uint32_t kKnobTrackColour = 0xFF5A5C5C;
inline constexpr std::uint32_t kKnobPointerColour = 0xFFFFE4B9;
inline constexpr std::uint32_t kSliderTrackFillColour = 0xFF0C0D0D;
inline constexpr std::uint32_t kSliderTrackOutlineColour = 0xFFAEA18F;
inline constexpr std::uint32_t kSliderBarColour = 0xFFDCAC69;
inline constexpr std::uint32_t kCurveColour = 0xFFFFDAA0;
inline constexpr std::uint32_t kPerspectiveTitleColour = 0xFFE4DCCE;
inline constexpr std::uint32_t kUnlitLabelColour = 0xFF847C70;
inline constexpr std::uint32_t kVersionColour = 0xFF968C7C;

// Text sizes (pixels of the font, skin units under the panel's transform).
inline constexpr float kCaptionTextSize = 24.0f;
inline constexpr float kKnobLabelTextSize = 25.0f;
inline constexpr float kSliderLabelTextSize = 26.0f;
inline constexpr float kTouchLabelTextSize = 22.0f;
inline constexpr float kVersionTextSize = 15.0f;
inline constexpr float kFocusCaptionTextSize = 20.0f;

// printf formats of the percentage labels.
inline constexpr wchar_t kPercentFormat[] = L"%.0f%%";
inline constexpr wchar_t kTouchLabelFormat[] = L"TOUCH %.0f%% - drag to adjust";

// ---- Knobs ----------------------------------------------------------------------------

struct KnobPlacement {
    int control;  // control index: 0 Tone, 1 Body, 4 Pedal Noise
    float cx;
    float cy;
    float r;
};

// In drawing order.
inline constexpr std::array<KnobPlacement, 3> kKnobs = {{{0, 800.0f, 485.0f, 105.0f},
                                                         {1, 1060.0f, 485.0f, 105.0f},
                                                         {4, 1080.0f, 850.0f, 76.0f}}};

// The track runs clockwise from the lower left over the top to the lower right.
inline constexpr float kKnobStartDegrees = 135.0f;
inline constexpr float kKnobTrackSweepDegrees = 270.0f;
inline constexpr float kKnobArcWidth = 8.0f;

// The square that bounds the track and value arcs.
SkinRect knobArcBounds(const KnobPlacement& knob);
// Sweep of the value arc from kKnobStartDegrees: 0 at value 0, 270 at value 1.
float knobValueSweepDegrees(double value);

// Knobs above this radius wear the large face sprite and the wide pointer.
bool isLargeKnob(const KnobPlacement& knob);
// Top-left corner of the face sprite, 12 units inside the arcs' square.
SkinPoint knobFaceOrigin(const KnobPlacement& knob);

// The pointer: a round-capped line along the value's angle.
struct KnobPointer {
    SkinPoint from;
    SkinPoint to;
    float width;
};
// Angle of the value in radians, clockwise from the positive x axis: 3pi/4 at 0, 9pi/4 at 1.
double knobPointerAngle(double value);
KnobPointer knobPointer(const KnobPlacement& knob, double value);

// The percentage label below a knob, and the number it shows (Pedal Noise reads 0 to 200).
SkinRect knobLabelBox(const KnobPlacement& knob);
double knobPercent(int control, double value);

// ---- Output slider ----------------------------------------------------------------------

inline constexpr SkinRect kSliderTrack = {1292.0f, 380.0f, 48.0f, 530.0f};
inline constexpr float kSliderTrackOutlineWidth = 2.0f;
inline constexpr SkinRect kSliderLabelBox = {1235.0f, 940.0f, 165.0f, 38.0f};

// The value bar grows upward from y 910: height 0 at value 0, 530 at value 1.
float sliderBarHeight(double value);
SkinRect sliderBar(double value);
// Top-left corner of the thumb sprite.
SkinPoint sliderThumbOrigin(double value);

// ---- Velocity curve ---------------------------------------------------------------------

inline constexpr int kCurvePointCount = 101;
inline constexpr float kCurveWidth = 4.0f;
inline constexpr SkinRect kTouchLabelBox = {380.0f, 965.0f, 500.0f, 32.0f};

// The curve's exponent: 2 at Touch 0, 1 at 0.5, 0.5 at 1.
double touchExponent(double touch);
// The polyline from (380, 930) to (880, 755), bent by the exponent.
std::array<SkinPoint, kCurvePointCount> velocityCurve(double touch);

// ---- PERSPECTIVE switch -----------------------------------------------------------------

inline constexpr SkinPoint kSwitchOrigin = {30.0f, 816.0f};

// The switch shows Audience from 0.5 up (its image 1), Player below (image 0).
bool showsAudience(double perspective);

// Text drawn one letter at a time, spaced, centred on a point.
struct SpacedText {
    const wchar_t* text;
    float centreX;
    float lineY;  // 0.68 font sizes below the top of each letter's layout box
    float size;
    float spacing;
};
inline constexpr SpacedText kPerspectiveTitle = {L"PERSPECTIVE", 182.5f, 700.0f, 25.0f, 7.0f};
inline constexpr SpacedText kPlayerLabel = {L"PLAYER", 113.875f, 845.35625f, 15.0f, 2.5f};
inline constexpr SpacedText kAudienceLabel = {L"AUDIENCE", 251.125f, 845.35625f, 15.0f, 2.5f};

// The x of the first letter for letters whose widths sum to letterWidths: the spacing after
// the last letter does not count.
float spacedTextStartX(const SpacedText& text, float letterWidths, int letterCount);
// The y of every letter's layout box.
float spacedTextTop(const SpacedText& text);

// ---- Version and focus caption ----------------------------------------------------------

inline constexpr wchar_t kVersionText[] = L"v1.50.149";
inline constexpr SkinRect kVersionBox = {44.0f, 1036.0f, 300.0f, 26.0f};  // left-aligned, centred vertically

inline constexpr SkinRect kFocusCaptionBox = {500.0f, 1020.0f, 700.0f, 30.0f};
// The caption of the keyboard-focused control; index out of 0..4 gives an empty text.
const wchar_t* focusCaption(int control);

// ---- Held-keys caption ------------------------------------------------------------------

inline constexpr SkinPoint kCaptionCentre = {723.0f, 221.0f};
inline constexpr float kCaptionMaxWidth = 860.0f;
// Keeps the notes and the chord name apart; measured, never drawn.
inline constexpr wchar_t kCaptionGap[] = L"      ";

// The measured widths of the caption's parts (gap 0 when no chord is named).
struct CaptionWidths {
    float notes;
    float gap;
    float chord;
    float total() const { return notes + gap + chord; }
};
// Uniform scale about the caption's centre: a caption wider than 860 shrinks to 860, a
// narrower one keeps its size.
float captionScale(const CaptionWidths& widths);
// Layout boxes relative to the caption's centre, before its scale.
SkinRect captionNotesBox(const CaptionWidths& widths);
SkinRect captionChordBox(const CaptionWidths& widths);

} // namespace kiro::editor
