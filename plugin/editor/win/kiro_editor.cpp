/*
 * Runs the life of the view: the constructor starts GDI+ and decodes the skin images, attached
 * creates the child window and its poll timer, and removed or the destructor takes the window
 * down. The window's user data leads windowProc back to the editor, where input handling sees a
 * message first and painting or the default procedure gets the rest. The view's size always
 * follows from contentScale, so a host's rectangle supplies just the origin. childWindow is null
 * whenever no window exists, and the other methods test it for that.
 */
#include "editor/win/kiro_editor.h"

#include <cstring>

namespace kiro {

using namespace Steinberg;

namespace {

constexpr wchar_t kWindowClassName[] = L"VordalenKiroSkinResearch";
constexpr wchar_t kWindowTitle[] = L"VORDALEN Kiro Piano";
constexpr UINT_PTR kPollTimer = 1;
// About 33 polls a second, each reaching the gestures as WM_TIMER.
constexpr UINT kPollMilliseconds = 30;

// In slot order: background, sprite sheet, then the two switch images. The constructor passes the
// same index on as the slot.
constexpr WORD kImageResources[4] = {101, 102, 103, 104};

int viewWidth(const ViewRect& r) { return r.right - r.left; }
int viewHeight(const ViewRect& r) { return r.bottom - r.top; }

// Keeps the rectangle's origin and gives it the view's size at the content scale.
void sizeToScale(ViewRect& r, double scale) {
    const editor::PixelSize size = editor::scaledViewSize(scale);
    r.right = r.left + size.width;
    r.bottom = r.top + size.height;
}

// Takes the pointer by reference and clears it, so a second call on the same field does nothing.
template <class T>
void deleteImage(T*& image) {
    if (image) Gdiplus::DllExports::GdipDisposeImage(image);
    image = nullptr;
}

} // namespace

// Finds the module from the address of a function inside it, because GetModuleHandle(nullptr)
// would give the host's program when this code runs in a plug-in. The reference count stays
// unchanged, so the caller has nothing to free.
HMODULE editorModule() {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&KiroEditor::windowProc), &module);
    return module;
}

KiroEditor::KiroEditor(Vst::EditController* controller, const std::atomic<std::int64_t>* heldKeys)
    : CPluginView(nullptr), editController(controller), heldKeysSource(heldKeys) {
    if (editController) editController->addRef();
    rect = ViewRect(0, 0, editor::kViewWidth, editor::kViewHeight);

    Gdiplus::GdiplusStartupInput startup;  // version 1, no debug callback, no suppression
    // A token of 0 marks GDI+ as not started; the destructor then skips the shutdown.
    if (Gdiplus::GdiplusStartup(&gdiplusToken, &startup, nullptr) != Gdiplus::Ok) gdiplusToken = 0;
    if (gdiplusToken == 0) return;  // without GDI+ no image can be decoded
    backgroundImage = loadPngResource(kImageResources[0], 0);
    spriteSheet = loadPngResource(kImageResources[1], 1);
    switchImages[0] = loadPngResource(kImageResources[2], 2);
    switchImages[1] = loadPngResource(kImageResources[3], 3);
}

KiroEditor::~KiroEditor() {
    // Comes first because closing the window may end an open drag, which still needs the
    // controller released further down.
    closeChildWindow();
    systemWindow = nullptr;
    // Fails while another editor's window still uses the class, which then stays registered for
    // that one.
    UnregisterClassW(kWindowClassName, editorModule());

    deleteImage(scaledBackground);
    deleteImage(largeKnobSprite);
    deleteImage(smallKnobSprite);
    deleteImage(sliderThumbSprite);
    freeBackBuffer();
    for (auto*& image : scaledSwitchImages) deleteImage(image);
    for (auto*& image : switchImages) deleteImage(image);
    deleteImage(backgroundImage);
    deleteImage(spriteSheet);
    // Each stream outlives the bitmap decoded from it, and GDI+ outlives every bitmap.
    for (auto*& stream : imageStreams) {
        if (stream) stream->Release();
        stream = nullptr;
    }
    if (gdiplusToken != 0) Gdiplus::GdiplusShutdown(gdiplusToken);
    gdiplusToken = 0;

    if (editController) editController->release();
    editController = nullptr;
    // The installed SDK base keeps the frame without a reference; this view counts it.
    if (plugFrame) plugFrame->release();
    plugFrame = nullptr;
}

tresult PLUGIN_API KiroEditor::queryInterface(const TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    if (FUnknownPrivate::iidEqual(iid, IPlugViewContentScaleSupport::iid)) {
        // The caller owns one reference to what it gets. The cast matters because the two
        // interfaces are separate bases, each with its own address within the object.
        addRef();
        *obj = static_cast<IPlugViewContentScaleSupport*>(this);
        return kResultOk;
    }
    if (FUnknownPrivate::iidEqual(iid, IPlugView::iid)) {
        addRef();
        *obj = static_cast<IPlugView*>(this);
        return kResultOk;
    }
    return FObject::queryInterface(iid, obj);
}

tresult PLUGIN_API KiroEditor::isPlatformTypeSupported(FIDString type) {
    return type && std::strcmp(type, kPlatformTypeHWND) == 0 ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API KiroEditor::attached(void* parent, FIDString type) {
    if (!parent || isPlatformTypeSupported(type) != kResultTrue) return kResultFalse;
    // Attached already: a second window would take childWindow's place, and the first would
    // keep its timer and its pointer to this editor after the editor is gone.
    if (childWindow) return kResultFalse;
    const HMODULE module = editorModule();

    WNDCLASSW windowClass{};
    // Without CS_DBLCLKS the window would get a second WM_LBUTTONDOWN in place of
    // WM_LBUTTONDBLCLK.
    windowClass.style = CS_DBLCLKS;
    windowClass.lpfnWndProc = &KiroEditor::windowProc;
    windowClass.hInstance = module;
    windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    windowClass.lpszClassName = kWindowClassName;
    RegisterClassW(&windowClass);  // registered already by another editor: that one serves

    // WM_NCCREATE arrives inside this call: windowProc takes the editor from the last argument and
    // sets childWindow and the user data before the call returns.
    childWindow = CreateWindowExW(0, kWindowClassName, kWindowTitle, WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 0,
                                  viewWidth(rect), viewHeight(rect), static_cast<HWND>(parent), nullptr, module,
                                  this);
    if (!childWindow) return kResultFalse;
    systemWindow = parent;
    SetTimer(childWindow, kPollTimer, kPollMilliseconds, nullptr);
    return kResultOk;
}

tresult PLUGIN_API KiroEditor::removed() {
    closeChildWindow();
    systemWindow = nullptr;
    return kResultOk;
}

void KiroEditor::endDragGesture() { editorInput.gestures().endDrag(); }

void KiroEditor::closeChildWindow() {
    if (!childWindow) return;
    // A copy, because windowDestroyed clears childWindow while DestroyWindow is still running.
    const HWND window = childWindow;
    // Ends the gesture before the capture goes, since ReleaseCapture sends WM_CAPTURECHANGED back
    // into the input handling. The second call, from windowDestroyed, then finds no open gesture.
    endDragGesture();
    if (GetCapture() == window) ReleaseCapture();
    KillTimer(window, kPollTimer);
    DestroyWindow(window);  // its last message unbinds it from this editor
    childWindow = nullptr;
}

void KiroEditor::windowDestroyed(HWND window) {
    // The parent may take the child window with it before the host calls removed: from
    // here on nothing may reach this handle. The gesture a drag left open ends now, once.
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    if (childWindow == window) childWindow = nullptr;
    endDragGesture();
}

tresult PLUGIN_API KiroEditor::onSize(ViewRect* newSize) {
    if (!newSize) return kInvalidArgument;
    rect = *newSize;
    // Replaces the width and height just taken over; only the left and top of the host's rectangle
    // last.
    fitViewToScale(contentScale);
    return kResultOk;
}

void KiroEditor::fitViewToScale(double scale) {
    sizeToScale(rect, scale);
    if (childWindow) {
        const editor::PixelSize size = editor::scaledViewSize(scale);
        // SWP_NOMOVE makes the zero position count for nothing: the window stays where it is.
        SetWindowPos(childWindow, nullptr, 0, 0, size.width, size.height, SWP_NOZORDER | SWP_NOMOVE);
    }
}

tresult PLUGIN_API KiroEditor::setFrame(IPlugFrame* frame) {
    // Counted before the old frame is released, so that setting the same frame again cannot drop
    // its last reference. Null just lets the old one go.
    if (frame) frame->addRef();
    if (plugFrame) plugFrame->release();
    plugFrame = frame;
    return kResultTrue;
}

tresult PLUGIN_API KiroEditor::checkSizeConstraint(ViewRect* newRect) {
    if (!newRect) return kInvalidArgument;
    sizeToScale(*newRect, contentScale);
    return kResultOk;
}

tresult PLUGIN_API KiroEditor::setContentScaleFactor(ScaleFactor factor) {
    if (!editor::isAcceptedContentScale(factor)) return kInvalidArgument;
    const double newScale = factor;
    const double oldScale = contentScale;
    if (newScale == oldScale) return kResultOk;

    const editor::PixelSize requested =
        editor::proportionalViewSize({viewWidth(rect), viewHeight(rect)}, factor, oldScale);
    ViewRect request(rect.left, rect.top, rect.left + requested.width, rect.top + requested.height);
    // Set before the host is asked, because onSize may run inside resizeView and reads this field.
    contentScale = newScale;
    if (plugFrame) {
        // A granted resize comes back as onSize, which sizes the view from the new scale.
        const tresult result = plugFrame->resizeView(this, &request);
        // A refusal brings the old scale back, so that it still matches the unchanged rectangle.
        if (result != kResultOk) contentScale = oldScale;
        return result;
    }
    // Without a frame there is no host to ask, and the view takes the new size itself.
    rect = request;
    fitViewToScale(newScale);
    return kResultOk;
}

LRESULT CALLBACK KiroEditor::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* editor = static_cast<KiroEditor*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        if (editor) {
            editor->childWindow = window;
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(editor));
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }
    auto* editor = reinterpret_cast<KiroEditor*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // Null before WM_NCCREATE has bound the window and again after windowDestroyed; such messages
    // get the default treatment.
    if (!editor) return DefWindowProcW(window, message, wParam, lParam);
    return editor->handleMessage(window, message, wParam, lParam);
}

LRESULT KiroEditor::handleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (LRESULT result = 0; editorInput.handleMessage(window, message, wParam, lParam, result)) return result;
    switch (message) {
        case WM_PAINT:
            paint(nullptr);
            return 0;
        case WM_PRINTCLIENT:
            // The caller supplies the device context here, so paint draws into that one and runs
            // no WM_PAINT cycle.
            paint(reinterpret_cast<HDC>(wParam));
            return 0;
        case WM_ERASEBKGND:
            return 1;  // paint covers the whole client area
        case WM_NCDESTROY:
            // Goes on to DefWindowProcW afterwards with the window parameter, since childWindow
            // may be null by then.
            windowDestroyed(window);
            break;
        default:
            break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace kiro
