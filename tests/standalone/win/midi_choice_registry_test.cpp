// The remembered MIDI-input choice through the real registry, and the WinMM side of the
// MIDI inputs on a machine with no MIDI devices (Wine has none); the whole program started
// over a value it cannot use.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "midi.h"
#include "program_runner.h"
#include "win/midi_choice_registry.h"
#include "win/winmm_midi_platform.h"

namespace kiro {
namespace {

using test::RunningProgram;

// Both names are spelled out here instead of taken from the code under test, so these tests fail
// if the place where the choice is stored ever moves.
constexpr wchar_t kProgramKey[] = L"Software\\VORDALEN\\Kiro";
constexpr wchar_t kMidiInputValue[] = L"MidiInput";

// Sets the value to raw data of any type, as another program might have left it.
void storeRaw(DWORD type, const void* data, DWORD bytes) {
    HKEY key = nullptr;
    // Creating a key that already exists just opens it, so this works whether or not the program
    // has ever stored anything for this user.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kProgramKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(key, kMidiInputValue, 0, type, static_cast<const BYTE*>(data), bytes), ERROR_SUCCESS);
    RegCloseKey(key);
}

// The value's type and size as stored.
std::pair<DWORD, DWORD> storedTypeAndSize() {
    DWORD type = 0;
    DWORD bytes = 0;
    // With a null data pointer the call reports the type and byte count without copying the data.
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, kProgramKey, kMidiInputValue, RRF_RT_ANY, &type, nullptr, &bytes),
              ERROR_SUCCESS);
    return {type, bytes};
}

// Each test starts without the value and leaves it as it found it.
class MidiChoiceRegistry : public testing::Test {
protected:
    void SetUp() override {
        // The first query only learns the size, so that the buffer can be made large enough for
        // the second one to fill.
        DWORD bytes = 0;
        hadValue = RegGetValueW(HKEY_CURRENT_USER, kProgramKey, kMidiInputValue, RRF_RT_ANY, &savedType, nullptr,
                                &bytes) == ERROR_SUCCESS;
        if (hadValue) {
            saved.resize(bytes);
            // RRF_NOEXPAND keeps a REG_EXPAND_SZ value in its unexpanded form, so its variables
            // are not replaced in what TearDown puts back.
            RegGetValueW(HKEY_CURRENT_USER, kProgramKey, kMidiInputValue, RRF_RT_ANY | RRF_NOEXPAND, &savedType,
                         saved.data(), &bytes);
        }
        // The result is ignored because a value that is already absent is just what the tests
        // need.
        RegDeleteKeyValueW(HKEY_CURRENT_USER, kProgramKey, kMidiInputValue);
    }
    void TearDown() override {
        // Deleting comes first because a test may have left a value where there was none before;
        // in that case nothing is written back.
        RegDeleteKeyValueW(HKEY_CURRENT_USER, kProgramKey, kMidiInputValue);
        if (hadValue) storeRaw(savedType, saved.data(), static_cast<DWORD>(saved.size()));
    }

private:
    bool hadValue = false;
    DWORD savedType = 0;
    std::vector<unsigned char> saved;
};

TEST_F(MidiChoiceRegistry, ANameWrittenReadsBackAsTextWithItsNull) {
    for (const std::wstring name : {L"USB Keystation 61es", L"", L"Ünïcødé MIDI 2"}) {
        SCOPED_TRACE(testing::PrintToString(name));
        ASSERT_TRUE(writeMidiInputChoice(name));
        // The size counts the null: 19 characters take (19 + 1) * 2 = 40 bytes, and the empty name
        // still takes 2.
        EXPECT_EQ(storedTypeAndSize(), std::make_pair(static_cast<DWORD>(REG_SZ),
                                                      static_cast<DWORD>((name.size() + 1) * sizeof(wchar_t))));
        EXPECT_EQ(readMidiInputChoice(), name);
        EXPECT_EQ(WinMmMidiPlatform().readChoice(), name);
    }
}

TEST_F(MidiChoiceRegistry, AValueMissingTooLongOrOfAnotherTypeReadsAsNoChoice) {
    // SetUp has removed the value, so this is the missing case.
    EXPECT_EQ(readMidiInputChoice(), L"");
    const std::wstring tooLong(600, L'K');
    // 601 characters with the null make 1202 bytes.
    storeRaw(REG_SZ, tooLong.c_str(), static_cast<DWORD>((tooLong.size() + 1) * sizeof(wchar_t)));
    EXPECT_EQ(readMidiInputChoice(), L"");
    const std::wstring fullWithoutNull(512, L'K');  // 1024 bytes, no room left for a null
    storeRaw(REG_SZ, fullWithoutNull.c_str(), 1024);
    EXPECT_EQ(readMidiInputChoice(), L"");
    const DWORD number = 42;
    storeRaw(REG_DWORD, &number, sizeof number);
    EXPECT_EQ(readMidiInputChoice(), L"");
    // These bytes are the text "Key" with its null in UTF-16, so only the type can make the reader
    // refuse them.
    const unsigned char bytes[] = {'K', 0, 'e', 0, 'y', 0, 0, 0};
    storeRaw(REG_BINARY, bytes, sizeof bytes);
    EXPECT_EQ(readMidiInputChoice(), L"");
}

TEST_F(MidiChoiceRegistry, AStringStoredWithoutItsNullEndsWhereItsDataEnds) {
    const std::wstring name = L"Pads";
    // Four characters give 8 bytes; the null behind them is left out, so the reader has to end the
    // text itself.
    storeRaw(REG_SZ, name.c_str(), static_cast<DWORD>(name.size() * sizeof(wchar_t)));
    EXPECT_EQ(readMidiInputChoice(), name);
}

TEST_F(MidiChoiceRegistry, WithNoMidiDevicesNothingOpensAndAChoiceIsStillRemembered) {
    WinMmMidiPlatform platform;
    EXPECT_EQ(platform.inputCount(), 0u);
    MidiPlatform::InputHandle handle = 0;
    // With a count of 0, even index 0 is out of range.
    EXPECT_FALSE(platform.openInput(0, handle));
    std::wstring name;
    EXPECT_FALSE(platform.inputName(0, name));
    MidiRing ring;
    Midi midi(platform, ring);
    EXPECT_EQ(midi.deviceCount(), 0);
    EXPECT_EQ(midi.selectedDevice(), -1);
    midi.selectDevice(-1);
    // Choosing no device stores an empty name, which is the null alone, 2 bytes. SetUp removed the
    // value, so it can only have been written by this test.
    EXPECT_EQ(storedTypeAndSize(), std::make_pair(static_cast<DWORD>(REG_SZ), static_cast<DWORD>(2)));
    EXPECT_TRUE(midi.inputs().empty());
}

// One value as storeRaw takes it; the name only labels a failure.
struct UnusableValue {
    const char* name;
    DWORD type;
    std::vector<unsigned char> data;
};

// The result has exactly the given length: longer text is cut and shorter text is followed by
// zeros. The minimum keeps the copy inside both the text with its null and the buffer.
std::vector<unsigned char> bytesOf(const std::wstring& text, std::size_t bytes) {
    std::vector<unsigned char> data(bytes);
    std::memcpy(data.data(), text.c_str(), std::min(bytes, (text.size() + 1) * sizeof(wchar_t)));
    return data;
}

TEST_F(MidiChoiceRegistry, TheProgramStartsAndClosesOverAValueTooLongOrOfAnotherType) {
    const UnusableValue values[] = {
        {"600 characters", REG_SZ, bytesOf(std::wstring(600, L'K'), 1202)},
        {"REG_DWORD", REG_DWORD, {42, 0, 0, 0}},
    };
    for (const UnusableValue& value : values) {
        SCOPED_TRACE(value.name);
        storeRaw(value.type, value.data.data(), static_cast<DWORD>(value.data.size()));
        // Declared inside the loop, so its destructor ends the process before the next value is
        // stored, even when an assertion leaves the test early.
        RunningProgram program;
        ASSERT_TRUE(program.started());
        HWND window = test::waitForMainWindow(20000);
        ASSERT_NE(window, nullptr);
        PostMessageW(window, WM_CLOSE, 0, 0);
        EXPECT_EQ(program.waitForExit(20000), 0u);
        // Nothing was chosen, so the value stays as it was.
        EXPECT_EQ(storedTypeAndSize(), std::make_pair(value.type, static_cast<DWORD>(value.data.size())));
    }
    // Closing the program saves its state, which later tests must not start from.
    test::removeStateFile();
}

} // namespace
} // namespace kiro
