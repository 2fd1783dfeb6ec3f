// Where the mouse finds the controls and the PERSPECTIVE switch.
#include "editor/panel_controls.h"

#include <gtest/gtest.h>

namespace kiro::editor {
namespace {

struct Box {
    int control;
    float left, right, top, bottom;
};

// The open hit boxes: a point on an edge is outside, a point just within is inside.
constexpr Box kBoxes[] = {
    {kToneControl, 685.0f, 910.0f, 350.0f, 625.0f},   {kBodyControl, 945.0f, 1175.0f, 350.0f, 625.0f},
    {kCurveControl, 360.0f, 910.0f, 730.0f, 955.0f},  {kOutputControl, 1240.0f, 1400.0f, 365.0f, 960.0f},
    {kPedalNoiseControl, 990.0f, 1185.0f, 755.0f, 955.0f},
};

TEST(ControlAt, FindsEachBoxJustInsideItsEdgesAndNotOnThem) {
    // Small beside the boxes, yet well above the spacing of floats near 1400 (about 0.0001), so
    // the shifted points really differ from the edges.
    constexpr float kIn = 0.01f;
    for (const Box& b : kBoxes) {
        const float midX = (b.left + b.right) / 2.0f;
        const float midY = (b.top + b.bottom) / 2.0f;
        // Nine points for each box: its centre, then a pair for each edge with the other
        // coordinate held at the middle, so that one edge at a time decides the answer.
        const struct {
            SkinPoint p;
            int expected;
        } points[] = {
            {{midX, midY}, b.control},
            {{b.left + kIn, midY}, b.control},  {{b.left, midY}, kNoControl},
            {{b.right - kIn, midY}, b.control}, {{b.right, midY}, kNoControl},
            {{midX, b.top + kIn}, b.control},   {{midX, b.top}, kNoControl},
            {{midX, b.bottom - kIn}, b.control}, {{midX, b.bottom}, kNoControl},
        };
        for (const auto& point : points)
            EXPECT_EQ(controlAt(point.p), point.expected)
                << "control " << b.control << " at (" << point.p.x << ", " << point.p.y << ")";
    }
    // The gap runs from x 910 to 945. Its middle is tried at the boxes' own mid height, so only x
    // can rule it out.
    EXPECT_EQ(controlAt({927.5f, 487.5f}), kNoControl);  // between Tone and Body
    EXPECT_EQ(controlAt({723.0f, 1044.0f}), kNoControl);
}

TEST(PerspectiveSwitch, IsAClosedRectangleSplitAtItsMiddle) {
    // Unlike the controls' boxes, the edges themselves count as inside: x 30 to 335 and y 816 to
    // 874.7125.
    const struct {
        SkinPoint p;
        bool on;
    } points[] = {
        {{30.0f, 845.0f}, true},   {{29.99f, 845.0f}, false}, {{335.0f, 845.0f}, true},
        {{335.01f, 845.0f}, false}, {{182.5f, 816.0f}, true},  {{182.5f, 815.99f}, false},
        {{182.5f, 874.7125f}, true}, {{182.5f, 874.72f}, false},
    };
    for (const auto& point : points)
        EXPECT_EQ(onPerspectiveSwitch(point.p), point.on) << "(" << point.p.x << ", " << point.p.y << ")";
    // The middle is (30 + 335) / 2 = 182.5, and that exact point is not yet on the audience side.
    EXPECT_FALSE(onAudienceSide({182.5f, 845.0f}));
    EXPECT_TRUE(onAudienceSide({182.51f, 845.0f}));
    // A point on the switch is no control, so a caller has to ask about the switch separately.
    EXPECT_EQ(controlAt({250.0f, 845.0f}), kNoControl);
}

TEST(OutputSlider, MapsSkinYToValue) {
    // The travel is 530 units with y growing downwards: y 645 gives (910 - 645) / 530 = 0.5.
    EXPECT_NEAR(outputSliderValueAt(380.0f), 1.0, 1e-6);
    EXPECT_NEAR(outputSliderValueAt(910.0f), 0.0, 1e-6);
    EXPECT_NEAR(outputSliderValueAt(645.0f), 0.5, 1e-6);
    // The mapping does not clamp: y 940 gives -30 / 530, about -0.057.
    EXPECT_LT(outputSliderValueAt(940.0f), 0.0);
}

} // namespace
} // namespace kiro::editor
