// The arithmetic of the panel's drawing: curve, knobs, slider, switch and caption layout.
#include "editor/panel_geometry.h"

#include <cmath>

#include <gtest/gtest.h>

namespace kiro::editor {
namespace {

// Loose enough for float rounding at coordinates near 1000, and far below a visible fraction of a
// unit.
constexpr float kTolerance = 1e-3f;

void expectPoint(SkinPoint actual, float x, float y) {
    EXPECT_NEAR(actual.x, x, kTolerance);
    EXPECT_NEAR(actual.y, y, kTolerance);
}

void expectRect(SkinRect actual, float x, float y, float width, float height) {
    EXPECT_NEAR(actual.x, x, kTolerance);
    EXPECT_NEAR(actual.y, y, kTolerance);
    EXPECT_NEAR(actual.width, width, kTolerance);
    EXPECT_NEAR(actual.height, height, kTolerance);
}

struct CurveCase {
    double touch;
    double exponent;
    float middleY;  // the 51st point, at x 630
};

class VelocityCurve : public ::testing::TestWithParam<CurveCase> {};

TEST_P(VelocityCurve, RunsBetweenFixedEndsBentByTouch) {
    const CurveCase& c = GetParam();
    // The three cases fit 2 to the power 1 - 2 * touch: 2, 1 and 0.5.
    EXPECT_NEAR(touchExponent(c.touch), c.exponent, 1e-12);
    const auto points = velocityCurve(c.touch);
    expectPoint(points.front(), 380.0f, 930.0f);
    // Halfway along, the height is 175 * 0.5^exponent above y 930. Exponent 2 gives 43.75 and so y
    // 886.25, exponent 1 gives 842.5, and exponent 0.5 gives about 806.26.
    expectPoint(points[50], 630.0f, c.middleY);
    expectPoint(points.back(), 880.0f, 755.0f);
    // The 500 units of width are cut into steps of 5, and y must fall at each one, since y grows
    // downwards and the curve may never run flat. At touch 0 the first step rises only 175 *
    // 0.01^2 = 0.0175, so it is compared without a tolerance.
    for (int i = 1; i < kCurvePointCount; ++i) {
        EXPECT_NEAR(points[i].x - points[i - 1].x, 5.0f, kTolerance);
        EXPECT_LT(points[i].y, points[i - 1].y);
    }
}

INSTANTIATE_TEST_SUITE_P(Touch, VelocityCurve,
                         ::testing::Values(CurveCase{0.0, 2.0, 930.0f - 175.0f * 0.25f},
                                           CurveCase{0.5, 1.0, 842.5f},
                                           CurveCase{1.0, 0.5, 930.0f - 175.0f * std::sqrt(0.5f)}));

TEST(Knob, SweepAndPointerAtTheEnds) {
    const KnobPlacement& tone = kKnobs[0];
    EXPECT_NEAR(knobValueSweepDegrees(0.0), 0.0f, kTolerance);
    EXPECT_NEAR(knobValueSweepDegrees(1.0), 270.0f, kTolerance);
    // A square of side 210 about the centre (800, 485): the arc's radius is 105, which is 12 more
    // than the knob's 93.
    expectRect(knobArcBounds(tone), 695.0f, 380.0f, 210.0f, 210.0f);

    // Value 0 aims at 135 degrees (lower left), value 1 at 45 degrees (lower right), both
    // from 39.8 to 62.2 units off the centre.
    const double inner = 93.0 * 0.778 * 0.55;
    const double outer = 93.0 * 0.778 * 0.86;
    const double diagonal = std::sqrt(0.5);
    // Angles run clockwise because y grows downwards. At 135 degrees x shrinks and y grows, so the
    // inner end lies at about (771.9, 513.1).
    const KnobPointer low = knobPointer(tone, 0.0);
    expectPoint(low.from, float(800 - inner * diagonal), float(485 + inner * diagonal));
    expectPoint(low.to, float(800 - outer * diagonal), float(485 + outer * diagonal));
    const KnobPointer high = knobPointer(tone, 1.0);
    expectPoint(high.from, float(800 + inner * diagonal), float(485 + inner * diagonal));
    expectPoint(high.to, float(800 + outer * diagonal), float(485 + outer * diagonal));
    EXPECT_EQ(low.width, 7.0f);
}

TEST(Knob, FacesPointersAndLabelsByRadius) {
    const KnobPlacement& body = kKnobs[1];
    const KnobPlacement& pedalNoise = kKnobs[2];
    EXPECT_TRUE(isLargeKnob(body));
    EXPECT_FALSE(isLargeKnob(pedalNoise));
    // The face's top left corner is the centre less the radius: (1060 - 93, 485 - 93) here and
    // (1080 - 64, 850 - 64) for the small knob.
    expectPoint(knobFaceOrigin(body), 967.0f, 392.0f);
    expectPoint(knobFaceOrigin(pedalNoise), 1016.0f, 786.0f);
    EXPECT_EQ(knobPointer(pedalNoise, 0.5).width, 5.0f);
    // Half of the 270 degree sweep added to the start at 135 gives 270 degrees, which is up when y
    // grows downwards.
    const KnobPointer up = knobPointer(pedalNoise, 0.5);  // straight up at the middle
    expectPoint(up.from, 1080.0f, float(850 - 64 * 0.778 * 0.55));
    expectPoint(up.to, 1080.0f, float(850 - 64 * 0.778 * 0.86));
    expectRect(knobLabelBox(pedalNoise), 1004.0f, 936.0f, 152.0f, 36.0f);
    // Control 4 reads 100 percent at its middle and 200 at full, while control 0 ends at 100.
    EXPECT_NEAR(knobPercent(4, 0.5), 100.0, 1e-12);
    EXPECT_NEAR(knobPercent(4, 1.0), 200.0, 1e-12);
    EXPECT_NEAR(knobPercent(0, 1.0), 100.0, 1e-12);
}

TEST(OutputSlider, BarAndThumbAtTheEnds) {
    // The bar stands on y 910 and grows upwards by 530 * value, so at 0 it has no height. The
    // thumb's top stays 25 above the bar's upper end: 910 - 25 = 885 and 380 - 25 = 355.
    expectRect(sliderBar(0.0), 1309.0f, 910.0f, 14.0f, 0.0f);
    expectPoint(sliderThumbOrigin(0.0), 1261.0f, 885.0f);
    expectRect(sliderBar(1.0), 1309.0f, 380.0f, 14.0f, 530.0f);
    expectPoint(sliderThumbOrigin(1.0), 1261.0f, 355.0f);
}

TEST(PerspectiveSwitch, ShowsAudienceFromTheMiddleUp) {
    EXPECT_FALSE(showsAudience(0.0));
    EXPECT_FALSE(showsAudience(0.4999));
    // The middle itself already counts as audience.
    EXPECT_TRUE(showsAudience(0.5));
    EXPECT_TRUE(showsAudience(1.0));
}

// The last letter's spacing is left out of the width: 60 + 5 * 2.5 = 72.5, not 75. Counting it
// would push the text 1.25 units to the left.
TEST(SpacedText, CentresTheLettersWithoutTheLastSpacing) {
    // Six letters 10 wide with spacing 2.5 span 72.5 units.
    EXPECT_NEAR(spacedTextStartX(kPlayerLabel, 60.0f, 6), 113.875f - 36.25f, kTolerance);
    EXPECT_NEAR(spacedTextTop(kPerspectiveTitle), 700.0f - 17.0f, kTolerance);
}

TEST(HeldKeysCaption, ShrinksOnlyWideCaptions) {
    EXPECT_NEAR(captionScale({300.0f, 0.0f, 0.0f}), 1.0f, kTolerance);
    EXPECT_NEAR(captionScale({860.0f, 0.0f, 0.0f}), 1.0f, kTolerance);
    // The three widths add up to 1720, and 860 / 1720 = 0.5. A total of exactly 860 still fits
    // unscaled.
    EXPECT_NEAR(captionScale({1000.0f, 50.0f, 670.0f}), 0.5f, kTolerance);
    // An empty caption must give 1 and not a division by its zero width.
    EXPECT_NEAR(captionScale({0.0f, 0.0f, 0.0f}), 1.0f, kTolerance);
}

TEST(HeldKeysCaption, PlacesNotesThenChordCentredOnTheOrigin) {
    const CaptionWidths widths{200.0f, 60.0f, 140.0f};
    // The total of 200 + 60 + 140 = 400 puts the left end at -200, and the chord starts after
    // notes and gap at -200 + 260 = 60. Each box is 2 wider than its text.
    expectRect(captionNotesBox(widths), -200.0f, -24.0f, 202.0f, 48.0f);
    expectRect(captionChordBox(widths), 60.0f, -24.0f, 142.0f, 48.0f);
}

TEST(FocusCaption, NamesEachControl) {
    EXPECT_STREQ(focusCaption(0), L"TONE");
    EXPECT_STREQ(focusCaption(2), L"VELOCITY CURVE");
    EXPECT_STREQ(focusCaption(4), L"PEDAL NOISE");
    // An index past the last control gives an empty string, not a null pointer, so the result can
    // be used as text without a check.
    EXPECT_STREQ(focusCaption(5), L"");
}

} // namespace
} // namespace kiro::editor
