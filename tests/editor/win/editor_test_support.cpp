#include "editor_test_support.h"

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
    RegisterClassW(&windowClass);
    window = CreateWindowExW(0, kHostClass, L"Kiro test host", style | WS_CLIPCHILDREN, 0, 0, width, height, nullptr,
                             nullptr, windowClass.hInstance, nullptr);
    EXPECT_NE(window, nullptr);
}

HostWindow::~HostWindow() { destroy(); }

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

void EditorFixture::TearDown() {
    view = nullptr;
    if (controller) controller->terminate();
}

Steinberg::ViewRect EditorFixture::size() const {
    Steinberg::ViewRect r;
    EXPECT_EQ(view->getSize(&r), Steinberg::kResultTrue);
    return r;
}

void pumpMessages() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

LPARAM packedPoint(int x, int y) {
    return static_cast<LPARAM>((static_cast<std::uint32_t>(static_cast<std::uint16_t>(y)) << 16) |
                               static_cast<std::uint16_t>(x));
}

POINT clientPixelAt(float skinX, float skinY, int clientWidth, int clientHeight) {
    return {static_cast<LONG>(skinX * static_cast<float>(clientWidth) / editor::kSkinWidth),
            static_cast<LONG>(skinY * static_cast<float>(clientHeight) / editor::kSkinHeight)};
}

} // namespace kiro::test
