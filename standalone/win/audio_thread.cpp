// The audio thread's place while the program has no audio output: it only waits for the
// stop request.
#include "audio_thread.h"

#include <windows.h>

#include "audio_event.h"
#include "audio_signals.h"

namespace kiro::standalone {

void audioThreadMain() {
    while (gAudioRunning.load()) WaitForSingleObject(gAudioEvent, 200);
}

} // namespace kiro::standalone
