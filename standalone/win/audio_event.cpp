/*
 * Storage for the handle that wakes the audio thread, null at load.
 */
#include "audio_event.h"

namespace kiro::standalone {

HANDLE gAudioEvent = nullptr;

} // namespace kiro::standalone
