#include "program.h"

#include <objbase.h>

#include <system_error>
#include <thread>

#include "audio_event.h"
#include "audio_signals.h"
#include "audio_thread.h"
#include "editor/standalone_midi.h"
#include "main_window.h"
#include "midi.h"
#include "plugin_binding.h"
#include "plugin_start.h"
#include "program_names.h"
#include "single_instance.h"
#include "standalone_hand_off.h"
#include "win/winmm_midi_platform.h"

namespace kiro::standalone {

namespace {

constexpr UINT_PTR kMidiRescanTimer = 1;
constexpr UINT kMidiRescanPeriodMs = 2000;

void showFailedStart() { MessageBoxW(nullptr, kFailedStartText, kMainWindowTitle, MB_OK | MB_ICONERROR); }

// Starts the audio thread; false when the system cannot start a thread.
bool startAudioThread(std::thread& thread) {
    try {
        thread = std::thread(audioThreadMain);
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void stopAudioThread(std::thread& thread) {
    gAudioRunning.exchange(false);
    if (gAudioEvent) SetEvent(gAudioEvent);
    if (thread.joinable()) thread.join();
}

// The editor's values that no block carried to the processor (all of them when no device
// ever opened, and those made after the audio thread's last block), so that the state
// saved is the one the panel shows. The audio thread has ended.
void flushPendingEdits() {
    if (gAudioProcessor) gHandOff.flushEdits(*gAudioProcessor);
}

// Everything after the message loop, in order; the MIDI object itself goes last, with the
// caller. The state is saved only after a run that started completely.
void shutDown(std::thread& audioThread, bool saveState, Midi& midi, HANDLE mutex) {
    stopAudioThread(audioThread);
    if (saveState) {
        flushPendingEdits();
        saveStandaloneState();
    }
    gStandaloneMidi = nullptr;
    midi.closeMidiInputs();
    removeEditor();
    releasePlugin();
    if (gAudioEvent) CloseHandle(gAudioEvent);
    gAudioEvent = nullptr;
    if (mutex) CloseHandle(mutex);
    CoUninitialize();
}

void runMessageLoop() {
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

} // namespace

int runProgram(HINSTANCE instance, int showCommand) {
    // Systems that refuse per-monitor awareness (Wine does) still report their DPI.
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);

    const SingleInstance single = claimSingleInstance();
    if (single.alreadyRunning) {
        if (single.mutex) CloseHandle(single.mutex);
        return 0;
    }

    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (!startPlugin()) {
        showFailedStart();
        return 1;
    }

    WinMmMidiPlatform midiPlatform;
    Midi midi(midiPlatform, gHandOff.midi);
    gStandaloneMidi = &midi;

    std::thread audioThread;
    gAudioEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    const bool audioStarted = gAudioEvent && startAudioThread(audioThread);

    HWND window = nullptr;
    if (audioStarted) {
        registerMainWindowClass(instance);
        window = createMainWindow(instance);
    }
    if (!window) {
        // Not a hidden process that holds the single-instance mutex: the start failed.
        shutDown(audioThread, false, midi, single.mutex);
        showFailedStart();
        return 1;
    }

    attachEditor();
    ShowWindow(window, showCommand);
    UpdateWindow(window);
    SetTimer(window, kMidiRescanTimer, kMidiRescanPeriodMs, nullptr);

    runMessageLoop();
    shutDown(audioThread, true, midi, single.mutex);
    return 0;
}

} // namespace kiro::standalone
