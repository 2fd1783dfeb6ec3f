/*
 * Initial state of the audio flags: running, no event, no device change.
 */
#include "audio_flags.h"

namespace kiro {

std::atomic<bool> gAudioRunning{true};
HANDLE gAudioEvent = nullptr;
std::atomic<bool> gDeviceChanged{false};

}  // namespace kiro
