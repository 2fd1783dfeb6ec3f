/*
 * Checks which MIDI inputs `Midi` opens, when it reopens them and what it leaves in the ring on
 * closing them. A `FakeMidiPlatform` supplies the device list and the remembered name, and keeps a
 * record of the inputs opened and the choices written. Constructing a `Midi` opens inputs at once,
 * so each test sets up the platform first. Closing open inputs parks an all-notes-off in the
 * shared ring, and the tests drain the ring between steps to see the messages of one step alone.
 */
#include "midi.h"

#include <memory>

#include <gtest/gtest.h>

#include "fake_midi_platform.h"
#include "recording_processor.h"

namespace kiro::test {
namespace {

using Ids = std::vector<std::uint32_t>;

const std::uint32_t kAllNotesOff = midiMessage(0xB0, 123, 0);

// Everything parked in the ring, oldest first.
std::vector<std::uint32_t> drain(MidiRing& ring) {
    // Empties the ring as it reads, so a second call returns only what was parked in between.
    std::vector<std::uint32_t> messages;
    std::uint32_t m = 0;
    while (ring.peek(m)) {
        messages.push_back(m);
        ring.pop();
    }
    return messages;
}

std::vector<FakeMidiDevice> named(std::initializer_list<const wchar_t*> names) {
    std::vector<FakeMidiDevice> devices;
    for (const wchar_t* name : names) devices.push_back({name});
    return devices;
}

TEST(Midi, OpensTheRememberedDeviceWhenPresentElseEveryDeviceThatOpens) {
    // `opened` lists the devices expected to be open, while `selected` is the index of the
    // remembered device, or -1 when all inputs are in use.
    struct StartCase {
        const char* what;
        std::vector<FakeMidiDevice> devices;
        std::wstring remembered;
        Ids opened;
        std::int32_t selected;
    };
    std::vector<FakeMidiDevice> secondFails = named({L"Keys", L"Pads", L"Drums"});
    secondFails[1].opens = false;
    std::vector<FakeMidiDevice> unreadable = named({L"Keys", L"Pads"});
    // A missing name stands for capabilities that cannot be read; such a device goes by the name
    // "MIDI input".
    unreadable[0].name.reset();
    // A remembered device that is present but does not open stays selected with nothing open;
    // there is no falling back to the other inputs. Only a name that is not in the list leads to
    // opening all of them.
    const StartCase cases[] = {
        {"no devices", {}, L"", {}, -1},
        {"no devices, a remembered name", {}, L"Keys", {}, -1},
        {"all inputs", named({L"Keys", L"Pads", L"Drums"}), L"", {0, 1, 2}, -1},
        {"remembered present", named({L"Keys", L"Pads", L"Drums"}), L"Pads", {1}, 1},
        {"remembered absent", named({L"Keys", L"Pads"}), L"Drums", {0, 1}, -1},
        {"names compare exactly", named({L"Keys", L"Pads"}), L"pads", {0, 1}, -1},
        {"two of the same name: the first", named({L"Keys", L"Twin", L"Twin"}), L"Twin", {1}, 1},
        {"a device that does not open is left out", secondFails, L"", {0, 2}, -1},
        {"a remembered device that does not open", secondFails, L"Pads", {}, 1},
        {"unreadable capabilities", unreadable, L"MIDI input", {0}, 0},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.what);
        FakeMidiPlatform platform;
        platform.devices = c.devices;
        platform.choice = c.remembered;
        auto ring = std::make_unique<MidiRing>();
        Midi midi(platform, *ring);
        EXPECT_EQ(platform.openIds(), c.opened);
        EXPECT_EQ(midi.inputs().size(), c.opened.size());
        EXPECT_EQ(midi.selectedDevice(), c.selected);
        // Counts the listed devices, including those that did not open.
        EXPECT_EQ(midi.deviceCount(), static_cast<std::int32_t>(c.devices.size()));
        EXPECT_TRUE(drain(*ring).empty());  // nothing was open before
    }
}

TEST(Midi, TheListSignatureJoinsTheNamesAndDeviceNamesOutsideTheListAreEmpty) {
    FakeMidiPlatform platform;
    auto ring = std::make_unique<MidiRing>();
    {
        Midi midi(platform, *ring);
        EXPECT_EQ(midi.midiDeviceListSignature(), L"");
    }
    platform.devices = named({L"Keys", L"Twin", L"Twin"});
    platform.devices.push_back({std::nullopt});
    Midi midi(platform, *ring);
    // A bar follows each name, the last one too, and equal names are repeated, so adding a second
    // "Twin" changes the signature.
    EXPECT_EQ(midi.midiDeviceListSignature(), L"Keys|Twin|Twin|MIDI input|");
    const std::pair<std::int32_t, std::wstring> names[] = {
        {-1, L""}, {0, L"Keys"}, {2, L"Twin"}, {3, L"MIDI input"}, {4, L""}, {1 << 30, L""}, {-(1 << 30), L""}};
    for (const auto& [index, name] : names) EXPECT_EQ(midi.deviceName(index), name) << index;
}

TEST(Midi, ARescanReopensOnlyWhenTheListChangedAndReleasesTheClosedInputsNotes) {
    FakeMidiPlatform platform;
    platform.devices = named({L"Keys", L"Pads"});
    // The remembered device is absent at first, so both others are opened.
    platform.choice = L"Drums";
    auto ring = std::make_unique<MidiRing>();
    Midi midi(platform, *ring);
    ASSERT_EQ(platform.openIds(), (Ids{0, 1}));

    midi.refresh();  // same list: untouched
    // `inputs` keeps closed entries as well, so an unchanged size means that nothing was closed
    // and opened again.
    EXPECT_EQ(platform.inputs.size(), 2u);
    EXPECT_TRUE(drain(*ring).empty());

    platform.devices.push_back({L"Drums"});  // the remembered device is plugged in
    midi.refreshMidiInputs();
    // With the remembered device back, the two inputs opened in its place are closed and only it
    // is opened.
    EXPECT_EQ(platform.openIds(), (Ids{2}));
    EXPECT_EQ(midi.selectedDevice(), 2);
    EXPECT_EQ(drain(*ring), (std::vector<std::uint32_t>{kAllNotesOff}));

    // Ids are positions in the list, so "Drums" moves from 2 to 1 and has to be opened again under
    // its new id.
    platform.devices.erase(platform.devices.begin());  // a device leaves: the list shifts
    midi.refresh();
    EXPECT_EQ(platform.openIds(), (Ids{1}));
    EXPECT_EQ(midi.selectedDevice(), 1);
    EXPECT_EQ(drain(*ring), (std::vector<std::uint32_t>{kAllNotesOff}));
}

TEST(Midi, SelectingStoresTheNameAndReopensEvenWhenUnchanged) {
    struct SelectCase {
        std::int32_t index;
        std::wstring stored;
        Ids opened;
        std::int32_t selected;
    };
    // The rows run in order on one `Midi`, each starting from the inputs the row before left open.
    // An index outside the list stores an empty name, which means all inputs. Index 2 stores
    // "Pads", and looking that name up finds the first match, so device 1 is opened.
    const SelectCase cases[] = {
        {1, L"Pads", {1}, 1},
        {1, L"Pads", {1}, 1},  // the same again
        {-1, L"", {0, 1, 2}, -1},
        {2, L"Pads", {1}, 1},  // a second device of the same name is the first one's name
        {3, L"", {0, 1, 2}, -1},
        {0, L"Keys", {0}, 0},
        {-7, L"", {0, 1, 2}, -1},
    };
    FakeMidiPlatform platform;
    platform.devices = named({L"Keys", L"Pads", L"Pads"});
    auto ring = std::make_unique<MidiRing>();
    Midi midi(platform, *ring);
    drain(*ring);
    for (const SelectCase& c : cases) {
        SCOPED_TRACE(c.index);
        const std::size_t inputsBefore = platform.inputs.size();
        midi.selectDevice(c.index);
        EXPECT_EQ(platform.choicesWritten.back(), c.stored);
        EXPECT_EQ(platform.openIds(), c.opened);
        // Counts openings and not open inputs, so choosing the same device again must still add
        // one.
        EXPECT_EQ(platform.inputs.size(), inputsBefore + c.opened.size());
        EXPECT_EQ(midi.selectedDevice(), c.selected);
        // One message covers all the inputs closed together, also when three were open.
        EXPECT_EQ(drain(*ring), (std::vector<std::uint32_t>{kAllNotesOff}));
    }
}

TEST(Midi, AChoiceThatCannotBeStoredHoldsForThisRunAndClosingReleasesEverything) {
    FakeMidiPlatform platform;
    platform.devices = named({L"Keys", L"Pads"});
    platform.choiceWritable = false;
    auto ring = std::make_unique<MidiRing>();
    {
        Midi midi(platform, *ring);
        midi.selectDevice(1);
        // The platform kept nothing, so the selection checked next can only come from `Midi`
        // itself.
        EXPECT_EQ(platform.choice, L"");
        EXPECT_EQ(midi.selectedDevice(), 1);
        EXPECT_EQ(platform.openIds(), (Ids{1}));
        // Throws away the message caused by selecting, so that the last check sees only the one
        // from destruction.
        drain(*ring);
    }
    EXPECT_TRUE(platform.openIds().empty());
    for (const FakeMidiPlatform::Input& input : platform.inputs) EXPECT_TRUE(input.closed);
    EXPECT_EQ(drain(*ring), (std::vector<std::uint32_t>{kAllNotesOff}));
}

TEST(Midi, TheAllNotesOffOfClosedInputsFollowsTheirMessagesEvenWithTheRingFull) {
    FakeMidiPlatform platform;
    platform.devices = named({L"Keys", L"Pads"});
    auto ring = std::make_unique<MidiRing>();
    Midi midi(platform, *ring);
    std::vector<std::uint32_t> parked;
    // Has no end condition of its own: it runs until the ring refuses a note. The refused note is
    // not added to `parked`.
    for (std::uint32_t i = 0;; ++i) {
        const std::uint32_t note = midiMessage(0x90, 36 + i % 60, 100);
        if (!ring->push(note)) break;
        parked.push_back(note);
    }
    ASSERT_EQ(parked.size(), MidiRing::kCapacity);
    // Closes both inputs while the ring has no free place for an ordinary push, yet the
    // all-notes-off must still get in, behind every parked note.
    midi.selectDevice(1);
    parked.push_back(kAllNotesOff);
    EXPECT_EQ(drain(*ring), parked);
}

} // namespace
} // namespace kiro::test
