/*
 * Supplies the window tests with a host window, a controller wired to a recording handler, and
 * helpers for messages, pixels and pictures. EditorFixture connects the handler before it creates
 * the view, so edits made through the view land in the recorded list. The view is not attached
 * here: a test does that with a HostWindow of its own. Points go from skin units to a client pixel
 * and then into a message's packed form.
 */
#include "editor_test_support.h"

#include <cstdlib>

#include "public.sdk/source/vst/hosting/hostclasses.h"
#include "shell/held_keys_message.h"

namespace kiro::test {

namespace {

constexpr wchar_t kHostClass[] = L"KiroEditorTestHost";

LRESULT CALLBACK hostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

HostWindow::HostWindow(int width, int height, DWORD style) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = hostProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kHostClass;
    // Each HostWindow registers the class again. After the first this fails because the class
    // exists, which is harmless: the window is created from the one already there.
    RegisterClassW(&windowClass);
    window = CreateWindowExW(0, kHostClass, L"Kiro test host", style | WS_CLIPCHILDREN, 0, 0, width, height, nullptr,
                             nullptr, windowClass.hInstance, nullptr);
    EXPECT_NE(window, nullptr);
}

HostWindow::~HostWindow() { destroy(); }

// Clearing the handle lets a test destroy the window early and the destructor run later without a
// second DestroyWindow.
void HostWindow::destroy() {
    if (window) DestroyWindow(window);
    window = nullptr;
}

void EditorFixture::SetUp() {
    controller = owned(new Controller());
    ASSERT_EQ(controller->initialize(nullptr), Steinberg::kResultOk);
    handler = owned(new RecordingHandler());
    controller->setComponentHandler(handler);
    view = owned(controller->createView(Steinberg::Vst::ViewType::kEditor));
    ASSERT_TRUE(view);
}

// The view goes before the controller is terminated, since releasing a view with an open drag
// still reports the end of the edit.
void EditorFixture::TearDown() {
    view = nullptr;
    if (controller) controller->terminate();
}

Steinberg::ViewRect EditorFixture::size() const {
    Steinberg::ViewRect r;
    EXPECT_EQ(view->getSize(&r), Steinberg::kResultTrue);
    return r;
}

AnnouncedHeldKeys::AnnouncedHeldKeys(Controller& controller) {
    IPtr<Steinberg::Vst::IMessage> message = owned(new Steinberg::Vst::HostMessage());
    message->setMessageID(kHeldKeysMessageId);
    // The registration member is set up before this body runs, so its handle is ready to send.
    message->getAttributes()->setInt(kHeldKeysAddressAttribute, registration.handle());
    EXPECT_EQ(controller.notify(message), Steinberg::kResultOk);
}

void pumpMessages(DWORD milliseconds) {
    const DWORD end = GetTickCount() + milliseconds;
    do {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        // With a time of 0 the queue is emptied once and the call returns without sleeping. The
        // signed difference below keeps working when the tick count wraps: end 50 and now
        // 0xFFFFFFF0 give 66 ms left.
        if (milliseconds) Sleep(10);
    } while (static_cast<LONG>(end - GetTickCount()) > 0);
}

bool savePng(const Canvas& canvas, const wchar_t* path) {
    using namespace Gdiplus;
    using namespace Gdiplus::DllExports;
    GpBitmap* bitmap = nullptr;
    if (GdipCreateBitmapFromScan0(canvas.width(), canvas.height(), 0, PixelFormat32bppRGB, nullptr, &bitmap) != Ok)
        return false;
    Rect all(0, 0, canvas.width(), canvas.height());
    BitmapData data{};
    bool saved = false;
    if (GdipBitmapLockBits(bitmap, &all, ImageLockModeWrite, PixelFormat32bppRGB, &data) == Ok) {
        for (int y = 0; y < canvas.height(); ++y) {
            // Rows are found by the stride GDI+ reports, which need not equal width * 4.
            auto* row = reinterpret_cast<std::uint32_t*>(static_cast<BYTE*>(data.Scan0) + y * data.Stride);
            for (int x = 0; x < canvas.width(); ++x) row[x] = 0xFF000000u | canvas.rgb(x, y);
        }
        // The pixels must be handed back before the bitmap can be saved.
        GdipBitmapUnlockBits(bitmap, &data);
        // The PNG encoder's class identifier.
        const CLSID png = {0x557CF406, 0x1A04, 0x11D3, {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
        saved = GdipSaveImageToFile(bitmap, path, &png, nullptr) == Ok;
    }
    GdipDisposeImage(bitmap);
    return saved;
}

// The channels are compared as int, since an unsigned difference would wrap below zero. The top
// byte is ignored.
bool nearColour(std::uint32_t a, std::uint32_t b, int tolerance) {
    for (int shift : {0, 8, 16})
        if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > tolerance)
            return false;
    return true;
}

LPARAM packedPoint(int x, int y) {
    return static_cast<LPARAM>((static_cast<std::uint32_t>(static_cast<std::uint16_t>(y)) << 16) |
                               static_cast<std::uint16_t>(x));
}

// Fractions are dropped: (800, 485) in a 640 x 481 client is 354.08, 214.6 and becomes (354, 214).
POINT clientPixelAt(float skinX, float skinY, int clientWidth, int clientHeight) {
    return {static_cast<LONG>(skinX * static_cast<float>(clientWidth) / editor::kSkinWidth),
            static_cast<LONG>(skinY * static_cast<float>(clientHeight) / editor::kSkinHeight)};
}

} // namespace kiro::test
