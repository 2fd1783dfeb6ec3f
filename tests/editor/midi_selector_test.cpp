// The MIDI-input selector's behaviour: what a press opens, closes and chooses, the hovered
// row and Escape.
#include "editor/midi_selector.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "edit_recorder.h"

namespace kiro::editor {
namespace {

using ::testing::ElementsAre;

// A manager whose device list the test sets; a rescan happens when the test says so.
class FakeMidiInputs : public KiroStandaloneMidi {
public:
    std::vector<std::wstring> devices;
    std::int32_t selected = -1;
    std::vector<std::int32_t> selections;
    int refreshes = 0;
    std::vector<std::string> asked;  // the questions of the label and the chosen row, in order

    // Only counts. The list changes when a test assigns `devices`, so a test decides what a rescan
    // finds.
    void refresh() override { ++refreshes; }
    std::int32_t deviceCount() override {
        asked.emplace_back("count");
        return static_cast<std::int32_t>(devices.size());
    }
    std::wstring deviceName(std::int32_t i) override {
        asked.emplace_back("name");
        return i >= 0 && i < static_cast<std::int32_t>(devices.size()) ? devices[static_cast<std::size_t>(i)]
                                                                        : std::wstring();
    }
    std::int32_t selectedDevice() override {
        asked.emplace_back("selected");
        return selected;
    }
    void selectDevice(std::int32_t i) override {
        // Records the index as asked for, before the range check, so `selections` shows a bad
        // request even though `selected` then falls back to -1.
        selections.push_back(i);
        selected = i >= 0 && i < deviceCount() ? i : -1;
    }
};

std::wstring labelNow(FakeMidiInputs& midi) { return midiSelectorLabel(midi, readMidiChoice(midi)); }

TEST(MidiSelectorLabel, FollowsThePresentList) {
    FakeMidiInputs midi;
    EXPECT_EQ(labelNow(midi), L"No MIDI input");
    midi.devices = {L"Keys", L"Pads", L"Pedals"};
    EXPECT_EQ(labelNow(midi), L"All MIDI inputs");
    midi.selected = 1;
    EXPECT_EQ(labelNow(midi), L"Pads");
    // Index 3 is one past the last of three devices, as after a device has gone, and reads like no
    // choice at all.
    midi.selected = 3;
    EXPECT_EQ(labelNow(midi), L"All MIDI inputs");
}

TEST(MidiSelectorLabel, AsksTheChoiceOnceAndTheNameOnlyOfAChosenDevice) {
    FakeMidiInputs midi;
    midi.devices = {L"Keys", L"Pads", L"Pedals"};
    midi.selected = 2;
    // One reading serves both the label and the chosen row, so the two cannot disagree. The
    // expected list fixes the order too: the selection before the count, and the name last.
    const MidiChoice choice = readMidiChoice(midi);
    EXPECT_EQ(choice.selected, 2);
    EXPECT_EQ(choice.count, 3);
    EXPECT_EQ(midiSelectorLabel(midi, choice), L"Pedals");
    EXPECT_EQ(midiChosenRow(choice.selected, choice.count), 3);
    EXPECT_THAT(midi.asked, ElementsAre("selected", "count", "name"));

    // Forgets the earlier questions, so the list below holds only those of a label without a
    // chosen device, where no name is looked up.
    midi.asked.clear();
    midi.selected = -1;
    EXPECT_EQ(labelNow(midi), L"All MIDI inputs");
    EXPECT_THAT(midi.asked, ElementsAre("selected", "count"));
}

// The selector works on the fixture's own state: it is built over listOpen, hovered, the two
// rectangles and rows, so a test reads its effects there and can play the part of paint by
// assigning the rectangles.
class Selector : public ::testing::Test {
protected:
    Selector() {
        midi.devices = {L"Keys", L"Pads", L"Pedals"};
        midi.selected = 1;
        std::array<float, kMidiCaptionLetters> letters;
        letters.fill(10.0f);
        boxRect = layoutMidiBox(letters, 100.0f, false).box;  // as paint leaves it
    }
    // Opens the list with a press on the box and lays it out as paint would.
    void open() {
        // A failed assertion leaves only this helper, not the test that called it.
        ASSERT_TRUE(selector.press(&midi, boxCentre()));
        // The rectangle depends on the number of rows, which the press has just filled in, so it
        // can only be laid out now.
        listRect = midiListRect(120.0f, static_cast<int>(rows.size()));
        // Drops the calls made by opening, so a test's next take holds only what it did itself.
        rec.take();
    }
    SkinPoint boxCentre() const { return {boxRect.x + boxRect.width / 2.0f, boxRect.y + 16.0f}; }
    // The middle of a row's 34 units, below the top margin of 8. With four rows the list starts at
    // 868, so row 2 gives 868 + 8 + 68 + 17 = 961.
    SkinPoint rowPoint(int row) const { return {723.0f, listRect.y + 8.0f + 34.0f * float(row) + 17.0f}; }

    FakeMidiInputs midi;
    EditRecorder rec;
    bool listOpen = false;
    std::int32_t hovered = -1;
    SkinRect boxRect;
    SkinRect listRect;
    std::vector<std::wstring> rows;
    // Declared after the members it refers to, because members are initialised in the order of
    // their declaration.
    MidiSelector selector{rec, {listOpen, hovered, boxRect, listRect, rows}};
};

TEST_F(Selector, PressOnTheBoxListsTheDevicesAfresh) {
    open();
    EXPECT_TRUE(listOpen);
    EXPECT_EQ(midi.refreshes, 1);
    EXPECT_THAT(rows, ElementsAre(L"All MIDI inputs", L"Keys", L"Pads", L"Pedals"));
    EXPECT_EQ(hovered, -1);
}

TEST_F(Selector, PressOnARowChoosesItAndClosesTheList) {
    open();
    EXPECT_TRUE(selector.press(&midi, rowPoint(0)));
    EXPECT_FALSE(listOpen);
    EXPECT_THAT(rec.take(), ElementsAre("invalidate"));
    // The press closed the list, so it has to be opened again. Row 0 chooses -1 and row 3 the
    // device at index 2.
    open();
    EXPECT_TRUE(selector.press(&midi, rowPoint(3)));
    EXPECT_THAT(midi.selections, ElementsAre(-1, 2));
}

TEST_F(Selector, AnyOtherPressOnlyClosesTheList) {
    // The list covers y 868 to 1020. The first point lies far above it, the second inside it but
    // below the last row, which ends at 1012.
    for (SkinPoint elsewhere : {SkinPoint{800.0f, 485.0f}, SkinPoint{723.0f, 1015.0f} /* bottom margin */}) {
        open();
        EXPECT_TRUE(selector.press(&midi, elsewhere));
        EXPECT_FALSE(listOpen);
    }
    open();
    // The press that closes the list must not also count as a new press on the box, or the list
    // would open again at once.
    EXPECT_TRUE(selector.press(&midi, boxCentre()));  // the box itself, while open
    EXPECT_FALSE(listOpen);
    EXPECT_TRUE(midi.selections.empty());
}

TEST_F(Selector, ChoosesByTheRowsDeviceNameAfterARescan) {
    open();
    // "Pads" moves from index 1 to 2 after the rows were filled. Taking the index from the row, 2
    // - 1 = 1, would choose "Keys" instead.
    midi.devices = {L"Drums", L"Keys", L"Pads", L"Pedals"};  // a device came while the list was open
    selector.press(&midi, rowPoint(2));                     // "Pads"
    EXPECT_THAT(midi.selections, ElementsAre(2));

    open();
    // The open rows are still All, Drums, Keys, Pads, Pedals, so row 3 reads "Pads". Its old index
    // 2 now belongs to "Pedals", and choosing by index would add a second 2 to the selections.
    midi.devices = {L"Drums", L"Keys", L"Pedals"};  // "Pads" went away
    selector.press(&midi, rowPoint(3));             // "Pads" again
    EXPECT_THAT(midi.selections, ElementsAre(2));   // nothing else chosen
    EXPECT_FALSE(listOpen);
}

TEST_F(Selector, WithNoDeviceTheListHoldsOnlyAllInputs) {
    midi.devices.clear();
    open();
    EXPECT_THAT(rows, ElementsAre(L"All MIDI inputs"));
    selector.press(&midi, rowPoint(0));
    EXPECT_THAT(midi.selections, ElementsAre(-1));
}

TEST_F(Selector, TakesNoPressWithoutAManagerOrBeforeItsBoxIsPainted) {
    EXPECT_FALSE(selector.press(nullptr, boxCentre()));
    // One unit left of the box, with the list closed: the press is left for others to handle.
    EXPECT_FALSE(selector.press(&midi, {boxRect.x - 1.0f, boxRect.y + 1.0f}));
    // An empty rectangle is the state before the first paint. The point pressed is the box's
    // former centre, 593.5 + 129.5 and 1028 + 16.
    boxRect = {};
    EXPECT_FALSE(selector.press(&midi, {723.0f, 1044.0f}));
    EXPECT_FALSE(listOpen);
    EXPECT_THAT(rec.take(), ElementsAre());
}

TEST_F(Selector, HoverFollowsTheRowsAndRepaintsOnlyOnAChange) {
    selector.hover(rowPoint(1));  // closed: nothing
    EXPECT_EQ(hovered, -1);
    open();
    selector.hover(rowPoint(1));
    // Still row 1, so no repaint. The two expected calls come from entering the row and from
    // leaving the list.
    selector.hover({rowPoint(1).x + 5.0f, rowPoint(1).y});
    EXPECT_EQ(hovered, 1);
    selector.hover({10.0f, 10.0f});
    EXPECT_EQ(hovered, -1);
    EXPECT_THAT(rec.take(), ElementsAre("invalidate", "invalidate"));
}

TEST_F(Selector, EscapeClosesAnOpenListOnce) {
    open();
    selector.hover(rowPoint(2));
    EXPECT_TRUE(selector.escape());
    EXPECT_FALSE(listOpen);
    // With the list already closed Escape is not used up, so the caller can give it another
    // meaning.
    EXPECT_FALSE(selector.escape());
    open();
    // Row 2 was hovered when the list closed, and that must not carry over to the next opening.
    EXPECT_EQ(hovered, -1);
}

} // namespace
} // namespace kiro::editor
