// The auto-reset event that wakes the audio thread: the buffer event of its audio
// streams, also signalled by the default-device watcher and by the shut-down. Created by
// the main thread before the audio thread starts and closed after it has been joined.
#pragma once

#include <windows.h>

namespace kiro::standalone {

extern HANDLE gAudioEvent;

} // namespace kiro::standalone
