// The plug-in's editor on Windows: a VST 3 view that shows the skinned panel in a child
// window of the host's window.
//
// The fields below are the editor's data model, shared by its parts: the view and its
// child window (kiro_editor.cpp), the skin images, the skin cache and the back buffer
// (skin_cache.cpp), panel painting (panel_painting.cpp) and the window's input handling.
// Everything runs on the user-interface thread.
#pragma once

#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "editor/view_geometry.h"
#include "editor/win/editor_input.h"
#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"
#include "public.sdk/source/common/pluginview.h"
#include "public.sdk/source/vst/vsteditcontroller.h"

namespace kiro {

class KiroEditor : public Steinberg::CPluginView, public Steinberg::IPlugViewContentScaleSupport {
public:
    // Holds a reference to the controller for its whole life; heldKeysSource points into
    // that controller (the handle under which the processor's held keys are read).
    KiroEditor(Steinberg::Vst::EditController* controller, const std::atomic<std::int64_t>* heldKeysSource);
    ~KiroEditor() override;
    KiroEditor(const KiroEditor&) = delete;
    KiroEditor& operator=(const KiroEditor&) = delete;

    // FUnknown
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return FObject::addRef(); }
    Steinberg::uint32 PLUGIN_API release() override { return FObject::release(); }

    // IPlugView
    Steinberg::tresult PLUGIN_API isPlatformTypeSupported(Steinberg::FIDString type) override;
    Steinberg::tresult PLUGIN_API attached(void* parent, Steinberg::FIDString type) override;
    Steinberg::tresult PLUGIN_API removed() override;
    Steinberg::tresult PLUGIN_API onSize(Steinberg::ViewRect* newSize) override;
    Steinberg::tresult PLUGIN_API setFrame(Steinberg::IPlugFrame* frame) override;
    Steinberg::tresult PLUGIN_API canResize() override { return Steinberg::kResultFalse; }
    Steinberg::tresult PLUGIN_API checkSizeConstraint(Steinberg::ViewRect* rect) override;

    // IPlugViewContentScaleSupport
    Steinberg::tresult PLUGIN_API setContentScaleFactor(ScaleFactor factor) override;

    // The child window's procedure; the window's user data holds the editor.
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    // Skin images, skin cache and back buffer (skin_cache.cpp).
    Gdiplus::GpBitmap* loadPngResource(WORD resourceId, int slot);
    void rebuildSkinCache(int clientWidth, int clientHeight);
    static Gdiplus::GpBitmap* makeSprite(Gdiplus::GpBitmap* sourceImage, const editor::PixelRect& sourceRect, int targetWidth,
                                         int targetHeight);
    void freeBackBuffer();
    editor::SkinPoint toSkinCoordinates(LPARAM packedPoint) const;

    // Painting (panel_painting.cpp). Null dc: a WM_PAINT cycle of the child window.
    void paint(HDC dc);
    void drawKnob(Gdiplus::GpGraphics* graphics, int control, float cx, float cy, float r);
    void drawSkinBitmap(Gdiplus::GpGraphics* graphics, Gdiplus::GpBitmap* bitmap, float x, float y) const;
    static void drawCentredText(Gdiplus::GpGraphics* graphics, const wchar_t* text, float x, float y, float width,
                                float height, float size);
    static void drawSpacedText(Gdiplus::GpGraphics* graphics, const wchar_t* text, float centreX, float y,
                               float size, float spacing, Gdiplus::ARGB colour, int bold);
    static void addRoundedRect(Gdiplus::GpPath* path, const editor::SkinRect& rect, float radius);
    // The standalone program's MIDI-input selector (midi_selector_painting.cpp); nothing in
    // the plug-in module. Sets midiBoxRect and midiListRect.
    void paintMidiInputSelector(Gdiplus::GpGraphics* graphics);

    // Closes an open drag gesture on the controller; nothing when none is open.
    void endDragGesture();

    // The editor's data model.
    Steinberg::Vst::EditController* editController;
    const std::atomic<std::int64_t>* heldKeysSource;
    std::uint64_t shownHeldKeys[2] = {0, 0};
    bool midiListOpen = false;
    std::int32_t hoveredMidiRow = -1;
    editor::SkinRect midiBoxRect{};
    editor::SkinRect midiListRect{};
    std::vector<std::wstring> midiRowTexts;
    HWND childWindow = nullptr;
    ULONG_PTR gdiplusToken = 0;
    IStream* imageStreams[4] = {nullptr, nullptr, nullptr, nullptr};
    Gdiplus::GpBitmap* backgroundImage = nullptr;
    Gdiplus::GpBitmap* spriteSheet = nullptr;
    Gdiplus::GpBitmap* switchImages[2] = {nullptr, nullptr};
    double contentScale = 1.0;
    std::int32_t focusedControl = 0;
    std::int32_t draggedControl = -1;
    std::int32_t dragStartY = 0;
    double dragStartValue = 0.0;
    double polledControlValues[5] = {-1.0, -1.0, -1.0, -1.0, -1.0};
    double polledPerspective = -1.0;
    std::array<std::uint32_t, editor::kControlCount> controlParamIds = editor::kControlParamIds;
    std::array<double, editor::kControlCount> controlDefaults = editor::kControlDefaults;
    Gdiplus::GpBitmap* scaledBackground = nullptr;
    Gdiplus::GpBitmap* largeKnobSprite = nullptr;
    Gdiplus::GpBitmap* smallKnobSprite = nullptr;
    Gdiplus::GpBitmap* sliderThumbSprite = nullptr;
    Gdiplus::GpBitmap* backBuffer = nullptr;
    Gdiplus::GpBitmap* scaledSwitchImages[2] = {nullptr, nullptr};
    std::int32_t cachedClientWidth = 0;
    std::int32_t cachedClientHeight = 0;
    float skinScaleX = 1.0f;
    float skinScaleY = 1.0f;
    HDC backBufferDC = nullptr;
    HBITMAP backBufferDib = nullptr;
    HGDIOBJ previousDcBitmap = nullptr;

    // The window's input handling (editor_input.cpp), working on the fields above.
    EditorInput editorInput{*this};

private:
    // The panel's parts, drawn by paint in this order after the knobs' turn (the caption
    // before them); each reads the controller's present values.
    void paintHeldKeysCaption(Gdiplus::GpGraphics* graphics);
    void paintOutputSlider(Gdiplus::GpGraphics* graphics);
    void paintVelocityCurve(Gdiplus::GpGraphics* graphics);
    void paintPerspectiveSwitch(Gdiplus::GpGraphics* graphics);
    static void paintVersionText(Gdiplus::GpGraphics* graphics);
    double parameterValue(std::int32_t id) const;

    // Messages of the bound child window; the place where input handling joins.
    LRESULT handleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // The child window's last message: the window is gone, whoever destroyed it.
    void windowDestroyed(HWND window);
    // Ends the gesture, stops the timer and destroys the child window, when there is one.
    void closeChildWindow();
    // Sizes the child window (when there is one) to the view's size at the content scale.
    void fitViewToScale(double scale);
};

// The module that holds the editor's code and its skin images (the plug-in module, or the
// program that contains the editor).
HMODULE editorModule();

} // namespace kiro
