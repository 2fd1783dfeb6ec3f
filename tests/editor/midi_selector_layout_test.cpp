// Where the MIDI-input selector's box, list and rows lie, and which row a point falls on,
// for no device, one device and three.
#include "editor/midi_selector_layout.h"

#include <gtest/gtest.h>

namespace kiro::editor {
namespace {

void expectRect(const SkinRect& r, float x, float y, float width, float height) {
    EXPECT_FLOAT_EQ(r.x, x);
    EXPECT_FLOAT_EQ(r.y, y);
    EXPECT_FLOAT_EQ(r.width, width);
    EXPECT_FLOAT_EQ(r.height, height);
}

TEST(MidiSelectorLayout, BoxHoldsCaptionLabelAndArrowCentredOnThePanel) {
    std::array<float, kMidiCaptionLetters> letters;
    letters.fill(10.0f);
    // The box is centred on x 723, so it runs from 593.5 to 852.5. The caption starts 18 in at
    // 611.5, the label 87.5 + 11.5 further at 710.5, and the arrow 100 + 14 further at 824.5. The
    // arrow is 10 wide, which leaves 18 on the right.
    const MidiBoxLayout closed = layoutMidiBox(letters, 100.0f, false);
    // Caption 7 x 12.5, margins, gap and arrow 71.5, label 100.
    expectRect(closed.box, 723.0f - 129.5f, 1028.0f, 259.0f, 32.0f);
    EXPECT_FLOAT_EQ(closed.captionLetters[0].x, 611.5f);
    EXPECT_FLOAT_EQ(closed.captionLetters[6].x, 611.5f + 6 * 12.5f);
    EXPECT_FLOAT_EQ(closed.captionLetters[0].y, 1036.0f);
    EXPECT_FLOAT_EQ(closed.label.x, 710.5f);
    EXPECT_FLOAT_EQ(closed.label.y, 1033.0f);
    EXPECT_FLOAT_EQ(closed.arrow[0].x, 824.5f);
    EXPECT_FLOAT_EQ(closed.arrow[1].x, 834.5f);
    EXPECT_FLOAT_EQ(closed.arrow[2].x, 829.5f);
    EXPECT_FLOAT_EQ(closed.arrow[2].y, 1047.0f);  // pointing down
    // Opening the list turns the arrow's tip upwards and leaves the label width and letters as
    // they were.
    EXPECT_FLOAT_EQ(layoutMidiBox(letters, 100.0f, true).arrow[2].y, 1041.0f);
}

struct ListCase {
    int devices;
    float top;  // the list ends at y 1020
};

class MidiList : public ::testing::TestWithParam<ListCase> {};

TEST_P(MidiList, GrowsUpwardsOneRowPerChoice) {
    // Row 0 stands for all inputs, so there is one row more than there are devices.
    const int rows = GetParam().devices + 1;
    const SkinRect list = midiListRect(130.0f, rows);
    // The height is 34 per row plus a margin of 8 above and below: three devices give 4 * 34 + 16
    // = 152, hence the top at 1020 - 152 = 868.
    expectRect(list, 723.0f - 100.0f, GetParam().top, 200.0f, 1020.0f - GetParam().top);

    const MidiRowLayout first = layoutMidiRow(list, 0);
    // The band is 32 high on a pitch of 34, which leaves 2 units between neighbouring bands.
    expectRect(first.band, list.x + 6.0f, list.y + 8.0f, 188.0f, 32.0f);
    EXPECT_FLOAT_EQ(first.text.x, list.x + 40.0f);
    EXPECT_FLOAT_EQ(first.text.y, list.y + 14.0f);
    EXPECT_FLOAT_EQ(first.tick[2].y, list.y + 19.0f);
    EXPECT_FLOAT_EQ(layoutMidiRow(list, rows - 1).band.y, 1020.0f - 8.0f - 34.0f);

    // The top margin belongs to row 0, the bottom margin to no row.
    const float midX = list.x + list.width / 2.0f;
    EXPECT_EQ(midiRowAt(list, rows, {midX, list.y}), 0);
    // The last row ends where the bottom margin starts, at 868 + 8 + 136 = 1012 for three devices.
    EXPECT_EQ(midiRowAt(list, rows, {midX, list.y + 8.0f + 34.0f * float(rows) - 0.01f}), rows - 1);
    EXPECT_EQ(midiRowAt(list, rows, {midX, 1020.0f - 0.01f}), -1);
    EXPECT_EQ(midiRowAt(list, rows, {midX, 1020.0f}), -1);
    EXPECT_EQ(midiRowAt(list, rows, {list.x - 0.01f, list.y + 20.0f}), -1);
    // The left edge belongs to the list and the right edge does not.
    EXPECT_EQ(midiRowAt(list, rows, {list.x, list.y + 20.0f}), 0);
    EXPECT_EQ(midiRowAt(list, rows, {list.x + list.width, list.y + 20.0f}), -1);
}

INSTANTIATE_TEST_SUITE_P(Devices, MidiList,
                         ::testing::Values(ListCase{0, 970.0f}, ListCase{1, 936.0f}, ListCase{3, 868.0f}));

TEST(MidiSelectorLayout, ChosenRowStandsForThePresentChoice) {
    // Device i sits in row i + 1. An index of -1, or one past the list such as 3 of 3, falls back
    // to row 0.
    EXPECT_EQ(midiChosenRow(1, 3), 2);
    EXPECT_EQ(midiChosenRow(-1, 3), 0);
    EXPECT_EQ(midiChosenRow(3, 3), 0);
    EXPECT_EQ(midiChosenRow(0, 0), 0);
}

} // namespace
} // namespace kiro::editor
