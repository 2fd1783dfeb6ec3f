// Helpers of the Windows editor tests: a controller whose edits are recorded, host frames
// that grant or refuse a resize, a host window to attach the view to, and pixel reads of
// a painted panel at skin points.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/source/fobject.h"
#include "editor/standalone_midi.h"
#include "editor/win/kiro_editor.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "shell/controller.h"
#include "shell/held_keys_registry.h"
#include "win/gdiplus_canvas.h"

namespace kiro::test {

using Steinberg::IPtr;
using Steinberg::owned;

// The edits a host hears of, in order.
struct EditCall {
    enum Kind { kBegin, kPerform, kEnd } kind;
    Steinberg::Vst::ParamID id;
    double value;
};

class RecordingHandler : public Steinberg::FObject, public Steinberg::Vst::IComponentHandler {
public:
    std::vector<EditCall> calls;

    int endCalls(Steinberg::Vst::ParamID id) const {
        int n = 0;
        for (const auto& c : calls) n += c.kind == EditCall::kEnd && c.id == id;
        return n;
    }

    Steinberg::tresult PLUGIN_API beginEdit(Steinberg::Vst::ParamID id) override {
        calls.push_back({EditCall::kBegin, id, 0.0});
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API performEdit(Steinberg::Vst::ParamID id,
                                              Steinberg::Vst::ParamValue value) override {
        calls.push_back({EditCall::kPerform, id, value});
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API endEdit(Steinberg::Vst::ParamID id) override {
        calls.push_back({EditCall::kEnd, id, 0.0});
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API restartComponent(Steinberg::int32) override { return Steinberg::kResultOk; }

    OBJ_METHODS(RecordingHandler, FObject)
    DEFINE_INTERFACES
        DEF_INTERFACE(IComponentHandler)
    END_DEFINE_INTERFACES(FObject)
    REFCOUNT_METHODS(FObject)
};

// A host frame that answers every resize with `answer`; a granting frame passes the new
// size on to the view's onSize from inside resizeView, as a host does.
class TestFrame : public Steinberg::FObject, public Steinberg::IPlugFrame {
public:
    explicit TestFrame(Steinberg::tresult reply) : answer(reply) {}

    Steinberg::tresult answer;
    int requests = 0;
    Steinberg::ViewRect lastRequest;

    Steinberg::tresult PLUGIN_API resizeView(Steinberg::IPlugView* view, Steinberg::ViewRect* newSize) override {
        ++requests;
        lastRequest = *newSize;
        if (answer == Steinberg::kResultOk) view->onSize(newSize);
        return answer;
    }

    OBJ_METHODS(TestFrame, FObject)
    DEFINE_INTERFACES
        DEF_INTERFACE(IPlugFrame)
    END_DEFINE_INTERFACES(FObject)
    REFCOUNT_METHODS(FObject)
};

// A top-level window standing in for the host's editor window.
class HostWindow {
public:
    explicit HostWindow(int width = 1000, int height = 800, DWORD style = WS_POPUP);
    ~HostWindow();
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;
    HWND handle() const { return window; }
    // Destroys the window now (the child window goes with it).
    void destroy();

private:
    HWND window = nullptr;
};

// An initialised controller with a recording component handler, and its editor view.
class EditorFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The view the controller made, as the editor object.
    KiroEditor& editor() const { return *static_cast<KiroEditor*>(view.get()); }
    Steinberg::ViewRect size() const;

    IPtr<Controller> controller;
    IPtr<RecordingHandler> handler;
    IPtr<Steinberg::IPlugView> view;
};

// Held keys that a controller reads as a connected processor's: registered for the
// holder's life and announced to the controller with the processor's message.
class AnnouncedHeldKeys {
public:
    explicit AnnouncedHeldKeys(Controller& controller);
    void press(int key) { keys.press(key); }
    // The two words, as the editor's poll copies them.
    std::uint64_t word(int i) const { return keys.words[i].load(); }

private:
    HeldKeys keys;
    HeldKeysRegistration registration{keys};
};

// A standalone program's MIDI inputs: a fixed list of devices, one of them chosen.
class FixedMidiInputs : public KiroStandaloneMidi {
public:
    FixedMidiInputs(std::vector<std::wstring> names, std::int32_t chosen) : devices(std::move(names)), selected(chosen) {}
    void refresh() override {}
    std::int32_t deviceCount() override {
        ++countCalls;
        return static_cast<std::int32_t>(devices.size());
    }
    std::wstring deviceName(std::int32_t i) override {
        ++nameCalls;
        return i >= 0 && i < static_cast<std::int32_t>(devices.size()) ? devices[static_cast<std::size_t>(i)]
                                                                        : std::wstring();
    }
    std::int32_t selectedDevice() override {
        ++selectedCalls;
        return selected;
    }
    void selectDevice(std::int32_t i) override { selected = i; }

    // How often the editor asked each question.
    int countCalls = 0;
    int nameCalls = 0;
    int selectedCalls = 0;

private:
    std::vector<std::wstring> devices;
    std::int32_t selected;
};

// Points gStandaloneMidi at the inputs for the scope's life.
struct StandaloneMidiScope {
    explicit StandaloneMidiScope(KiroStandaloneMidi& midi) { gStandaloneMidi = &midi; }
    ~StandaloneMidiScope() { gStandaloneMidi = nullptr; }
};

// Runs the window messages waiting in this thread's queue, for at least the given time.
void pumpMessages(DWORD milliseconds = 0);

// Writes the canvas as a PNG file; false when GDI+ cannot.
bool savePng(const Canvas& canvas, const wchar_t* path);

// Whether two 0xRRGGBB colours differ by at most `tolerance` in every channel.
bool nearColour(std::uint32_t a, std::uint32_t b, int tolerance);

// A packed client position as a mouse message carries it.
LPARAM packedPoint(int x, int y);

// The client pixel under a skin point for a client area of the given size.
POINT clientPixelAt(float skinX, float skinY, int clientWidth, int clientHeight);

} // namespace kiro::test
