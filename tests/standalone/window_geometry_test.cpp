// The main window's sizes at the usual screen DPIs.
#include "window_geometry.h"

#include <gtest/gtest.h>

namespace kiro::standalone {
namespace {

struct DpiCase {
    unsigned dpi;
    PixelSize client;
    PixelSize minimumTracking;
};

// Sizes are whole pixels: 481 at 144 DPI is 721.5 and gives 722. The minimum heights above 96 DPI
// are one pixel more than 420 scaled, 526 and not 525 at 120.
const DpiCase kDpiCases[] = {
    {96, {640, 481}, {560, 420}},
    {120, {800, 601}, {700, 526}},
    {144, {960, 722}, {840, 631}},
    {192, {1280, 962}, {1120, 841}},
};

TEST(WindowGeometry, ClientAndMinimumTrackingSizesFollowTheDpi) {
    for (const DpiCase& c : kDpiCases) {
        SCOPED_TRACE(c.dpi);
        EXPECT_EQ(initialClientSize(dpiScale(c.dpi)), c.client);
        EXPECT_EQ(minimumTrackingSize(c.dpi), c.minimumTracking);
    }
}

TEST(WindowGeometry, AWindowIsCentredInTheWorkAreaEvenWhenLarger) {
    EXPECT_EQ(centredOrigin(0, 0, 1280, 984, {656, 520}), (PixelPoint{312, 232}));
    // Half pixels go down: 100 + 623 / 2 = 411.5 gives 411.
    EXPECT_EQ(centredOrigin(100, 40, 1380, 1024, {657, 521}), (PixelPoint{411, 271}));
    // A larger window overhangs both sides equally, hence the negative origin.
    EXPECT_EQ(centredOrigin(0, 0, 800, 600, {1000, 700}), (PixelPoint{-100, -50}));
}

} // namespace
} // namespace kiro::standalone
