// The flags that carry the stop request and a change of the default output device to the
// audio thread, and the one auto-reset event that wakes it. The main thread clears
// gAudioRunning and signals gAudioEvent to stop the thread; DeviceWatcher sets
// gDeviceChanged and signals gAudioEvent; event-driven streams signal gAudioEvent when the
// device wants data.
#pragma once

#include <windows.h>

#include <atomic>

namespace kiro {

extern std::atomic<bool> gAudioRunning;   // true from program start until shut-down
extern HANDLE gAudioEvent;                // made by the main thread before the audio thread starts
extern std::atomic<bool> gDeviceChanged;  // the default render device of the console role changed

}  // namespace kiro
