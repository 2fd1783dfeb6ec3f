// The flags the main thread, the audio thread and the default-device watcher share. The
// Windows event that wakes the audio thread is in win/audio_event.h.
#pragma once

#include <atomic>

namespace kiro::standalone {

// True from program load; only the shut-down clears it (atomic exchange, then the audio
// event is signalled).
extern std::atomic<bool> gAudioRunning;
// Set when the default output device changes; the audio thread clears it before it opens
// a device, so that a change during the opening ends the new session at once.
extern std::atomic<bool> gDeviceChanged;

} // namespace kiro::standalone
