/*
 * Holds the one definition of each flag the threads share.
 */
#include "audio_signals.h"

namespace kiro::standalone {

std::atomic<bool> gAudioRunning{true};
std::atomic<bool> gDeviceChanged{false};

} // namespace kiro::standalone
