// Opening the default render device for one audio session. The stream runs in exclusive
// mode fed from a 1 ms timer, in exclusive mode fed from the buffer event, or in shared
// mode at the mix format, as the exclusive-mode ladder of the device allows. Audio thread
// only.
#pragma once

#include <windows.h>
#include <audioclient.h>
#include <mmdeviceapi.h>

#include <cstdint>

#include "exclusive_ladder.h"
#include "sample_conversion.h"

namespace kiro::standalone {

// One open render stream. The four objects are owned; releaseAudioSession gives back
// whatever is set, whether the opening succeeded or not.
struct AudioSession {
    IAudioClient* client = nullptr;
    IAudioRenderClient* renderClient = nullptr;
    IMMDevice* device = nullptr;
    WAVEFORMATEX* mixFormat = nullptr;  // freed with CoTaskMemFree
    bool exclusive = false;
    bool timerDriven = false;  // exclusive stream fed on gMillisecondTimer rather than the buffer event
    SampleKind sampleKind = kFloat32Samples;
    uint32_t channelCount = 0;      // 2 in exclusive mode, the mix format's channels in shared mode
    uint32_t deviceSampleRate = 0;  // the mix format's rate
    uint32_t bufferFrames = 0;
    uint32_t periodFrames = 0;
    uint32_t targetFrames = 0;  // queued frames the render loop keeps in the buffer
};

// The ladder of the device of the last opening, kept from one session to the next.
extern ExclusiveLadder gExclusiveLadder;

// The periodic 1 ms high-resolution timer that feeds timer-driven streams; made once, by
// the first opening, and null when that failed. gMillisecondTimerTried tells whether it was.
extern HANDLE gMillisecondTimer;
extern bool gMillisecondTimerTried;

// A periodic high-resolution waitable timer firing every millisecond, or null.
HANDLE createMillisecondTimer();

// Opens the default render endpoint of enumerator into the empty session: on success the
// stream is initialised (not started) and every field is set. On failure the session may
// hold some of its objects; the caller releases it.
bool openAudioSession(IMMDeviceEnumerator* enumerator, AudioSession& session);

// Stops the client, releases the render client, client and device, frees the mix format
// and empties all four.
void releaseAudioSession(AudioSession& session);

} // namespace kiro::standalone
