#include "editor/standalone_midi.h"

#include <gtest/gtest.h>

namespace kiro {
namespace {

// A MIDI-input manager with a fixed device list that notes what was chosen.
class ListedMidi : public KiroStandaloneMidi {
public:
    std::vector<std::wstring> names;
    std::vector<std::int32_t> chosen;

    void refresh() override {}
    std::int32_t deviceCount() override { return static_cast<std::int32_t>(names.size()); }
    std::wstring deviceName(std::int32_t i) override {
        return i >= 0 && i < deviceCount() ? names[static_cast<std::size_t>(i)] : std::wstring();
    }
    std::int32_t selectedDevice() override { return -1; }
    void selectDevice(std::int32_t i) override { chosen.push_back(i); }
};

TEST(StandaloneMidi, TheProgramAloneSetsThePointer) {
    EXPECT_EQ(gStandaloneMidi, nullptr);
}

TEST(StandaloneMidi, ARowChoosesItsDeviceByNameInThePresentList) {
    // The rows were taken from the list "Keys", "Pads", "Drums"; since then "Keys" has
    // gone and a second "Pads" come.
    const std::vector<std::wstring> rows = {L"All MIDI inputs", L"Keys", L"Pads", L"Drums"};
    struct RowCase {
        std::int32_t row;
        bool chooses;
        std::int32_t index;
    };
    const RowCase cases[] = {{0, true, -1}, {1, false, 0}, {2, true, 0}, {3, true, 2}, {4, false, 0}, {-1, false, 0}};
    for (const RowCase& c : cases) {
        SCOPED_TRACE(c.row);
        ListedMidi midi;
        midi.names = {L"Pads", L"Pads", L"Drums"};
        EXPECT_EQ(chooseMidiInputRow(midi, c.row, rows), c.chooses);
        EXPECT_EQ(midi.chosen, c.chooses ? std::vector<std::int32_t>{c.index} : std::vector<std::int32_t>{});
    }
}

} // namespace
} // namespace kiro
