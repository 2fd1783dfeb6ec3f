// Runs only on a real display (tools/test.sh starts Xvfb for the tests labelled
// "screenshot"): the program's window as the user sees it, read back from the screen, and
// the instrument state it started from shown in its editor. The picture is left in the
// build folder (program_window.png).
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "editor/standalone_midi.h"
#include "editor/win/editor_test_support.h"
#include "program_names.h"
#include "shell/shell_test_support.h"
#include "standalone/win/program_runner.h"

namespace kiro::test {
namespace {

using namespace Steinberg;

constexpr wchar_t kEditorWindowClass[] = L"VordalenKiroSkinResearch";

// What the screen shows of a window's client area.
std::unique_ptr<Canvas> screenshotOf(HWND window) {
    RECT client = {};
    GetClientRect(window, &client);
    POINT origin = {0, 0};
    ClientToScreen(window, &origin);
    auto shot = std::make_unique<Canvas>(client.right, client.bottom);
    HDC screen = GetDC(nullptr);
    EXPECT_TRUE(BitBlt(shot->dc(), 0, 0, client.right, client.bottom, screen, origin.x, origin.y, SRCCOPY));
    ReleaseDC(nullptr, screen);
    return shot;
}

// Pixels of the given colour.
int pixelsOf(const Canvas& canvas, std::uint32_t rgb) {
    int count = 0;
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x) count += canvas.rgb(x, y) == rgb;
    return count;
}

// Pixels where two pictures of one size differ by more than a little in some channel.
int differingPixels(const Canvas& a, const Canvas& b) {
    int count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) count += !nearColour(a.rgb(x, y), b.rgb(x, y), 40);
    return count;
}

// Starts the program, waits for its window and gives it time to paint.
HWND startedWindow(RunningProgram& program) {
    if (!program.started()) return nullptr;
    HWND window = waitForMainWindow(20000);
    if (!window) return nullptr;
    SetForegroundWindow(window);
    Sleep(1500);
    return window;
}

DWORD closeProgram(RunningProgram& program, HWND window) {
    PostMessageW(window, WM_CLOSE, 0, 0);
    return program.waitForExit(20000);
}

TEST(ProgramScreenshot, TheMainWindowShowsTheEditorsPanel) {
    GdiPlusSession session;
    ASSERT_TRUE(session.started());
    removeStateFile();
    RunningProgram program;
    HWND window = startedWindow(program);
    ASSERT_NE(window, nullptr);
    auto shot = screenshotOf(window);
    EXPECT_TRUE(savePng(*shot, (std::wstring(KIRO_SCREENSHOT_FOLDER) + L"\\program_window.png").c_str()));

    // The panel covers the window's background colour and the white of an empty canvas.
    const int all = shot->width() * shot->height();
    EXPECT_LT(pixelsOf(*shot, 0x121414), all / 20);
    EXPECT_LT(pixelsOf(*shot, 0xFFFFFF), all / 20);
    EXPECT_EQ(closeProgram(program, window), 0u);
}

// The program's MIDI inputs as the bench has them: none.
class NoMidiInputs : public KiroStandaloneMidi {
public:
    void refresh() override {}
    std::int32_t deviceCount() override { return 0; }
    std::wstring deviceName(std::int32_t) override { return {}; }
    std::int32_t selectedDevice() override { return -1; }
    void selectDevice(std::int32_t) override {}
};

// The editor in this process as the program shows it, its controller set from a state
// blob, painted into memory.
class ProgramStateScreenshot : public EditorFixture {
protected:
    void SetUp() override {
        gStandaloneMidi = &noMidiInputs;
        EditorFixture::SetUp();
        host = std::make_unique<HostWindow>(640, 481, WS_POPUP);
        ASSERT_EQ(view->attached(host->handle(), kPlatformTypeHWND), kResultOk);
    }
    void TearDown() override {
        if (view) view->removed();
        host.reset();
        EditorFixture::TearDown();
        gStandaloneMidi = nullptr;
        removeStateFile();
    }

    std::unique_ptr<Canvas> panelFor(const std::vector<std::uint8_t>& state) {
        EXPECT_EQ(controller->setComponentState(streamOf(state)), kResultOk);
        RECT client = {};
        GetClientRect(editor().childWindow, &client);
        auto canvas = std::make_unique<Canvas>(client.right, client.bottom);
        SendMessageW(editor().childWindow, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(canvas->dc()), PRF_CLIENT);
        return canvas;
    }

    NoMidiInputs noMidiInputs;
    GdiPlusSession session;
    std::unique_ptr<HostWindow> host;
};

std::vector<std::uint8_t> blob(double tone, double body, double touch, double output, double pedalNoise,
                               double perspective) {
    BlobWriter w;
    w.int32(4).float64(tone).float64(body).float64(touch).float64(output).int32(1).float64(pedalNoise).float64(
        perspective);
    return w.bytes();
}

TEST_F(ProgramStateScreenshot, AStateFileFromAnEarlierRunShowsItsValuesInTheEditor) {
    ASSERT_TRUE(session.started());
    const std::vector<std::uint8_t> stored = blob(0.05, 0.95, 0.9, 0.15, 1.0, 1.0);
    auto expected = panelFor(stored);
    auto defaults = panelFor(blob(0.48, 0.57, 0.5, 0.7, 0.5, 0.0));
    // The two states look clearly different.
    const int stateDifference = differingPixels(*expected, *defaults);
    ASSERT_GT(stateDifference, 2000);

    writeStateFile(stored);
    RunningProgram program;
    HWND window = startedWindow(program);
    ASSERT_NE(window, nullptr);
    HWND editorWindow = FindWindowExW(window, nullptr, kEditorWindowClass, nullptr);
    ASSERT_NE(editorWindow, nullptr);
    auto shot = screenshotOf(editorWindow);
    ASSERT_EQ(shot->width(), expected->width());
    ASSERT_EQ(shot->height(), expected->height());
    EXPECT_TRUE(savePng(*shot, (std::wstring(KIRO_SCREENSHOT_FOLDER) + L"\\program_stored_state.png").c_str()));
    EXPECT_EQ(closeProgram(program, window), 0u);

    // The program shows the stored values, not the defaults.
    const int fromStored = differingPixels(*shot, *expected);
    EXPECT_LT(fromStored, stateDifference / 10) << "pixels unlike the stored state's panel";
    EXPECT_GT(differingPixels(*shot, *defaults), stateDifference / 2);
}

} // namespace
} // namespace kiro::test
