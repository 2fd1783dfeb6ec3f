/*
 * Converts control values and measured text widths into positions, sizes and angles on the panel.
 * Values are expected in 0 to 1 and are not clamped here, so one outside that range draws beyond
 * its track. The knob's value arc and its pointer are computed separately, one in degrees and one
 * in radians, and must keep the same start and sweep to stay aligned. The caption boxes are
 * relative to the caption's centre and share one total width with captionScale.
 */
#include "editor/panel_geometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kiro::editor {
namespace {

constexpr float kLargeKnobRadius = 90.0f;  // above it: large face, wide pointer
constexpr float kKnobFaceInset = 12.0f;
constexpr float kSliderBottom = 910.0f;
constexpr float kSliderRange = 530.0f;
constexpr float kSliderBarX = 1309.0f;
constexpr float kSliderBarWidth = 14.0f;
constexpr float kSliderThumbX = 1261.0f;
constexpr float kSliderThumbHalfHeight = 25.0f;
constexpr float kCurveLeft = 380.0f;
constexpr float kCurveStep = 5.0f;
constexpr float kCurveBottom = 930.0f;
constexpr float kCurveRise = 175.0f;

} // namespace

SkinRect knobArcBounds(const KnobPlacement& knob) {
    return {knob.cx - knob.r, knob.cy - knob.r, 2.0f * knob.r, 2.0f * knob.r};
}

float knobValueSweepDegrees(double value) { return float(double(kKnobTrackSweepDegrees) * value); }

bool isLargeKnob(const KnobPlacement& knob) { return knob.r > kLargeKnobRadius; }

SkinPoint knobFaceOrigin(const KnobPlacement& knob) {
    // Twice the radius left after the inset is 186 for r 105 and 128 for r 76, the sizes of the
    // two knob sprites.
    return {knob.cx - knob.r + kKnobFaceInset, knob.cy - knob.r + kKnobFaceInset};
}

double knobPointerAngle(double value) {
    // The sweep of 3pi/2 and start of 3pi/4 are the arc's 270 and 135 degrees. Value 0.5 gives
    // 3pi/2, which is straight up because y grows downwards.
    return value * 3.0 * std::numbers::pi / 2.0 + 3.0 * std::numbers::pi / 4.0;
}

KnobPointer knobPointer(const KnobPlacement& knob, double value) {
    const double angle = knobPointerAngle(value);
    // For r 105 the length is 93 * 0.778, about 72.4, so the line runs from about 39.8 to 62.2
    // units from the centre.
    const double length = (double(knob.r) - kKnobFaceInset) * 0.778;
    const auto along = [&](double fraction) {
        return SkinPoint{float(knob.cx + fraction * length * std::cos(angle)),
                         float(knob.cy + fraction * length * std::sin(angle))};
    };
    return {along(0.55), along(0.86), isLargeKnob(knob) ? 7.0f : 5.0f};
}

SkinRect knobLabelBox(const KnobPlacement& knob) {
    return {knob.cx - knob.r, knob.cy + knob.r + 10.0f, 2.0f * knob.r, 36.0f};
}

double knobPercent(int control, double value) { return value * (control == 4 ? 200.0 : 100.0); }

float sliderBarHeight(double value) { return float(value) * kSliderRange; }

SkinRect sliderBar(double value) {
    const float h = sliderBarHeight(value);
    return {kSliderBarX, kSliderBottom - h, kSliderBarWidth, h};
}

SkinPoint sliderThumbOrigin(double value) {
    // At value 0.7 the bar is 371 high with its top at y 539, and the thumb's top edge lies 25
    // above that, at 514.
    return {kSliderThumbX, kSliderBottom - sliderBarHeight(value) - kSliderThumbHalfHeight};
}

double touchExponent(double touch) { return std::pow(2.0, 1.0 - 2.0 * touch); }

std::array<SkinPoint, kCurvePointCount> velocityCurve(double touch) {
    const double exponent = touchExponent(touch);
    std::array<SkinPoint, kCurvePointCount> points;
    for (int i = 0; i < kCurvePointCount; ++i) {
        // The exponent stays positive, so point 0 has rise 0 and point 100 rise 1 whatever Touch
        // is; only the points between move. At Touch 0 point 50 rises 0.25, to y 886.25.
        const float rise = float(std::pow(i * 0.01, exponent));
        points[i] = {kCurveLeft + kCurveStep * float(i), kCurveBottom - kCurveRise * rise};
    }
    return points;
}

bool showsAudience(double perspective) { return perspective >= 0.5; }

float spacedTextStartX(const SpacedText& text, float letterWidths, int letterCount) {
    const float total = letterWidths + text.spacing * float(letterCount);
    // Six letters totalling 50 with spacing 2.5 make 65, less the last spacing 62.5, so the text
    // starts 31.25 left of its centre.
    return text.centreX - (total - text.spacing) / 2.0f;
}

float spacedTextTop(const SpacedText& text) { return text.lineY - 0.68f * text.size; }

const wchar_t* focusCaption(int control) {
    static constexpr const wchar_t* kCaptions[] = {L"TONE", L"BODY", L"VELOCITY CURVE", L"OUTPUT", L"PEDAL NOISE"};
    return control >= 0 && control < 5 ? kCaptions[control] : L"";
}

float captionScale(const CaptionWidths& widths) {
    // The floor of 1 keeps an empty caption from dividing by zero; a total of 1000 gives 0.86.
    return std::min(kCaptionMaxWidth / std::max(widths.total(), 1.0f), 1.0f);
}

SkinRect captionNotesBox(const CaptionWidths& widths) {
    return {-widths.total() / 2.0f, -kCaptionTextSize, widths.notes + 2.0f, 2.0f * kCaptionTextSize};
}

SkinRect captionChordBox(const CaptionWidths& widths) {
    return {-widths.total() / 2.0f + widths.notes + widths.gap, -kCaptionTextSize, widths.chord + 2.0f,
            2.0f * kCaptionTextSize};
}

} // namespace kiro::editor
