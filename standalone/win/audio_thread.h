// The body of the audio thread. The main thread starts it once the plug-in core is bound
// and gAudioEvent exists; it runs until gAudioRunning (audio_signals.h) is cleared and
// gAudioEvent signalled, and leaves the processor inactive when it returns.
#pragma once

namespace kiro::standalone {

void audioThreadMain();

} // namespace kiro::standalone
