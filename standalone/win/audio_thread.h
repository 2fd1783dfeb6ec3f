// The audio output thread: it owns the default output device and drives the plug-in's
// processor. It runs audio sessions one after another until the stop request: each opens
// the current default device, brings the processor to the device's rate, then on every
// wake hands the device as many frames as its buffer needs (a shared stream's queue grows
// when the device does not keep up, SharedStreamDepth). A session ends on the stop
// request, a change of the default device, a device error, or a failed health window of
// an exclusive stream; the next one starts at once, or after a pause of up to a second
// when its opening failed or it failed within its first second.
#pragma once

#include <windows.h>
#include <mmdeviceapi.h>

#include "device_buffer_render.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"

namespace kiro::standalone {

// The thread body the main thread starts once the plug-in core is bound and gAudioEvent
// exists; it runs until gAudioRunning is cleared and gAudioEvent signalled, and leaves the
// processor inactive when it returns.
void audioThreadMain();

// What the thread drives: the processor, and the hand-off that feeds each process call.
struct AudioRenderer {
    Steinberg::Vst::IComponent* component;
    Steinberg::Vst::IAudioProcessor* processor;
    SubBlockSource source;
};

// The rate the processor is set up and active at; 0 when it is not active. Audio thread.
extern double gActiveSampleRate;

// The thread body: a multithreaded COM apartment registered with the multimedia class
// scheduler as "Pro Audio", sessions on the system's device enumerator while gAudioRunning
// is set, then the processor deactivated. Without an enumerator it ends at once, silent.
void runAudioThread(const AudioRenderer& renderer);

// Sessions on the enumerator while gAudioRunning is set, with the default-device watcher
// registered meanwhile.
void runAudioSessions(IMMDeviceEnumerator* enumerator, const AudioRenderer& renderer);

// One session on the enumerator's default render device; returns when it has ended and
// its objects are released.
void runAudioSession(IMMDeviceEnumerator* enumerator, const AudioRenderer& renderer);

} // namespace kiro::standalone
