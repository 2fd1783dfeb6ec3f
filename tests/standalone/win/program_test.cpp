// The whole program under the test bench: its window, the single instance, the exit codes
// and the state it keeps between runs.
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program_names.h"
#include "program_runner.h"
#include "public.sdk/source/common/memorystream.h"
#include "shell/parameter_ids.h"
#include "shell/processor.h"
#include "shell/processor_state.h"
#include "shell/shell_test_support.h"

namespace kiro::test {
namespace {

using namespace Steinberg;

constexpr DWORD kStartTime = 20000;
constexpr DWORD kExitTime = 20000;
constexpr wchar_t kEditorWindowClass[] = L"VordalenKiroSkinResearch";
constexpr wchar_t kEditorWindowTitle[] = L"VORDALEN Kiro Piano";

// What a processor that starts from these bytes (possibly none) saves.
std::vector<std::uint8_t> savedStateAfterStartingFrom(const std::vector<std::uint8_t>& bytes) {
    IPtr<Processor> processor = owned(new Processor());
    if (!bytes.empty()) processor->setState(streamOf(bytes));
    return stateOf(*processor);
}

std::wstring windowText(HWND window) {
    wchar_t text[256] = {};
    GetWindowTextW(window, text, 256);
    return text;
}

// Closes the main window as the close box does and returns the exit code.
DWORD closeProgram(RunningProgram& program, HWND window) {
    PostMessageW(window, WM_CLOSE, 0, 0);
    return program.waitForExit(kExitTime);
}

TEST(Program, OpensItsWindowRunsOnceAndSavesTheProcessorsStateOnClose) {
    removeStateFile();
    RunningProgram program;
    ASSERT_TRUE(program.started());
    HWND window = waitForMainWindow(kStartTime);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(windowText(window), standalone::kMainWindowTitle);
    RECT client = {};
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, 640);  // the bench's screen has 96 DPI
    EXPECT_EQ(client.bottom, 481);
    // The editor fills the client area.
    HWND editor = FindWindowExW(window, nullptr, kEditorWindowClass, kEditorWindowTitle);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(GetWindow(window, GW_CHILD), editor);
    RECT editorClient = {};
    GetClientRect(editor, &editorClient);
    EXPECT_EQ(editorClient.right, 640);
    EXPECT_EQ(editorClient.bottom, 481);

    // A second start while the first is minimised restores the first window and ends.
    ShowWindow(window, SW_MINIMIZE);
    ASSERT_TRUE(IsIconic(window));
    {
        RunningProgram second;
        ASSERT_TRUE(second.started());
        EXPECT_EQ(second.waitForExit(kExitTime), 0u);
    }
    EXPECT_FALSE(IsIconic(window));
    EXPECT_EQ(mainWindowCount(), 1);
    EXPECT_EQ(FindWindowW(standalone::kMainWindowClassName, nullptr), window);

    EXPECT_EQ(closeProgram(program, window), 0u);
    EXPECT_EQ(stateFileBytes(), savedStateAfterStartingFrom({}));
    EXPECT_EQ(mainWindowCount(), 0);
}

// The values of a saved state blob; the blob must be valid.
ProcessorStateValues stateValues(const std::vector<std::uint8_t>& bytes) {
    ProcessorStateValues values{};
    bool toneTilt = false;
    EXPECT_TRUE(readProcessorState(streamOf(bytes), values, &toneTilt));
    return values;
}

// Starts the program, turns the knob that has the focus at start, Tone, up by twenty steps
// of 0.01 and closes the program at once: the state file holds the value the panel showed.
void expectTheLastToneEditSaved() {
    removeStateFile();
    RunningProgram program;
    ASSERT_TRUE(program.started());
    HWND window = waitForMainWindow(kStartTime);
    ASSERT_NE(window, nullptr);
    HWND editor = FindWindowExW(window, nullptr, kEditorWindowClass, kEditorWindowTitle);
    ASSERT_NE(editor, nullptr);
    for (int step = 0; step < 20; ++step) PostMessageW(editor, WM_KEYDOWN, VK_UP, 0);
    EXPECT_EQ(closeProgram(program, window), 0u);

    const ProcessorStateValues saved = stateValues(stateFileBytes());
    const ProcessorStateValues defaults = stateValues(savedStateAfterStartingFrom({}));
    EXPECT_NEAR(saved[kStateTone], defaults[kStateTone] + 0.2, 1e-9);
    for (int value = 0; value < kStateValueCount; ++value) {
        if (value == kStateTone) continue;
        EXPECT_EQ(saved[value], defaults[value]) << value;
    }
    removeStateFile();
}

TEST(Program, SavesEditsMadeJustBeforeItIsClosed) {
    expectTheLastToneEditSaved();
}

// Runs as a ctest test of its own, whose environment makes the bench's default output name
// a sound card that does not exist (tools/wine-bench.sh): the program finds no usable
// audio device, so no process call of the audio thread ever carries the editor's edits.
TEST(ProgramWithoutAudio, SavesThePanelsEdits) {
    const char* output = std::getenv("KIRO_BENCH_AUDIO");
    if (!output || std::string(output) != "none") GTEST_SKIP() << "needs KIRO_BENCH_AUDIO=none";
    std::filesystem::remove(KIRO_AUDIO_LOG_FILE);
    expectTheLastToneEditSaved();
    EXPECT_FALSE(std::filesystem::exists(KIRO_AUDIO_LOG_FILE)) << "the program opened no audio device";
}

// Resources of the program file, read without running it.
class ProgramResources {
public:
    ProgramResources() : module_(LoadLibraryExW(programPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE)) {}
    ~ProgramResources() {
        if (module_) FreeLibrary(module_);
    }
    bool loaded() const { return module_ != nullptr; }
    DWORD size(WORD id, LPCWSTR type) const {
        HRSRC resource = FindResourceW(module_, MAKEINTRESOURCEW(id), type);
        return resource ? SizeofResource(module_, resource) : 0;
    }

private:
    HMODULE module_;
};

// The wide forms of RT_GROUP_ICON and RT_RCDATA (the SDK spells them for the build's
// character set).
const LPCWSTR kIconGroupType = MAKEINTRESOURCEW(14);
const LPCWSTR kRawDataType = MAKEINTRESOURCEW(10);

TEST(Program, CarriesItsIconAndTheEditorsSkinImages) {
    ProgramResources resources;
    ASSERT_TRUE(resources.loaded());
    EXPECT_GT(resources.size(1, kIconGroupType), 0u);
    for (WORD image = 101; image <= 104; ++image) {
        SCOPED_TRACE(image);
        EXPECT_GT(resources.size(image, kRawDataType), 0u);
    }
}

std::vector<std::uint8_t> storedBlob() {
    BlobWriter w;
    w.int32(4).float64(0.125).float64(0.25).float64(0.375).float64(0.625).int32(0).float64(0.75).float64(1.0);
    return w.bytes();
}

std::vector<std::uint8_t> firstBytes(std::vector<std::uint8_t> bytes, std::size_t count) {
    bytes.resize(count);
    return bytes;
}

struct StateFileCase {
    const char* name;
    std::vector<std::uint8_t> file;
};

const StateFileCase kStateFileCases[] = {
    {"valid blob", storedBlob()},
    {"damaged: ten bytes", firstBytes(storedBlob(), 10)},
    {"damaged: all bytes 0xFF", std::vector<std::uint8_t>(56, 0xFF)},
};

TEST(Program, StartsFromTheStateFileAndDefaultsWhenItIsDamaged) {
    for (const StateFileCase& c : kStateFileCases) {
        SCOPED_TRACE(c.name);
        writeStateFile(c.file);
        RunningProgram program;
        ASSERT_TRUE(program.started());
        HWND window = waitForMainWindow(kStartTime);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(closeProgram(program, window), 0u);
        const std::vector<std::uint8_t> expected = savedStateAfterStartingFrom(c.file);
        EXPECT_EQ(stateFileBytes(), expected);
        EXPECT_EQ(expected.size(), 56u);
    }
    removeStateFile();
}

} // namespace
} // namespace kiro::test
