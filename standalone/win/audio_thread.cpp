#include "audio_thread.h"

#include <avrt.h>

#include "audio_event.h"
#include "audio_signals.h"
#include "audio_session.h"
#include "device_watcher.h"
#include "health_window.h"
#include "plugin_binding.h"
#include "processor_rate.h"
#include "shared_stream_depth.h"
#include "standalone_hand_off.h"
#include "stream_frames.h"

namespace kiro::standalone {

double gActiveSampleRate = 0.0;

namespace {

DeviceWatcher deviceWatcher;

enum class SessionEnd { kStopped, kDeviceChanged, kDeviceError, kUnhealthy };

// Up to a second before the next opening. The stop request and a change of the default
// device end the wait early, so a stop never waits for the pause to run out.
void pauseBeforeRetry() {
    const ULONGLONG end = GetTickCount64() + 1000;
    while (gAudioRunning.load() && !gDeviceChanged.load()) {
        const ULONGLONG now = GetTickCount64();
        if (now >= end)
            return;
        WaitForSingleObject(gAudioEvent, static_cast<DWORD>(end - now));
    }
}

int64_t performanceCounter() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

// Silence queued before the stream starts; failures do not matter here.
void preRoll(const AudioSession& s) {
    const uint32_t frames = preRollFrames(s.exclusive, s.timerDriven, s.targetFrames, s.bufferFrames);
    BYTE* data = nullptr;
    if (frames > 0 && SUCCEEDED(s.renderClient->GetBuffer(frames, &data)))
        s.renderClient->ReleaseBuffer(frames, AUDCLNT_BUFFERFLAGS_SILENT);
}

// Waits for the next wake; false when the wait ran out (or failed) without one.
bool waitForWake(const AudioSession& s) {
    if (s.timerDriven) {
        const HANDLE wakes[2] = {gMillisecondTimer, gAudioEvent};
        return WaitForMultipleObjects(2, wakes, FALSE, 50) != WAIT_TIMEOUT;
    }
    return WaitForSingleObject(gAudioEvent, 200) == WAIT_OBJECT_0;
}

// The render loop of a started stream. Allocates nothing and takes no lock.
SessionEnd renderLoop(const AudioSession& s, const AudioRenderer& renderer) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    HealthWindow health;
    health.begin(performanceCounter());
    SharedStreamDepth sharedDepth(s.targetFrames, s.periodFrames, s.bufferFrames, s.deviceSampleRate,
                                  frequency.QuadPart);

    while (gAudioRunning.load()) {
        if (gDeviceChanged.load())
            return SessionEnd::kDeviceChanged;
        if (!waitForWake(s))
            continue;
        if (gDeviceChanged.load())
            return SessionEnd::kDeviceChanged;
        if (!gAudioRunning.load())
            break;

        uint32_t frames = s.bufferFrames;  // an event-driven exclusive stream takes a whole buffer per event
        if (!s.exclusive || s.timerDriven) {
            UINT32 queued = 0;
            if (FAILED(s.client->GetCurrentPadding(&queued)))
                return SessionEnd::kDeviceError;
            if (s.timerDriven) {
                health.noteTimerWake(queued);
                frames = queued < s.targetFrames ? s.targetFrames - queued : 0;
            } else {
                frames = sharedDepth.framesToWrite(queued, performanceCounter());
            }
            if (frames == 0)
                continue;
        }

        BYTE* data = nullptr;
        if (FAILED(s.renderClient->GetBuffer(frames, &data)))
            return SessionEnd::kDeviceError;
        renderDeviceBuffer(renderer.source, frames, data, s.channelCount, s.sampleKind);
        if (FAILED(s.renderClient->ReleaseBuffer(frames, 0)))
            return SessionEnd::kDeviceError;

        if (s.exclusive && health.afterWrite(frames, performanceCounter(), frequency.QuadPart, s.timerDriven,
                                             s.deviceSampleRate) == HealthWindow::kFailed) {
            gExclusiveLadder.recordFailedWindow();
            return SessionEnd::kUnhealthy;
        }
    }
    return SessionEnd::kStopped;
}

}  // namespace

void runAudioSession(IMMDeviceEnumerator* enumerator, const AudioRenderer& renderer) {
    // Cleared before the opening: a change of the default device while it runs ends the
    // session at its first pass, and the next session opens the new device.
    gDeviceChanged.exchange(false);

    AudioSession s;
    if (!openAudioSession(enumerator, s)) {
        releaseAudioSession(s);
        pauseBeforeRetry();
        return;
    }
    bringProcessorToRate(*renderer.component, *renderer.processor, gActiveSampleRate, s.deviceSampleRate);
    preRoll(s);
    if (FAILED(s.client->Start())) {
        releaseAudioSession(s);
        pauseBeforeRetry();
        return;
    }

    const ULONGLONG started = GetTickCount64();
    const SessionEnd end = renderLoop(s, renderer);
    releaseAudioSession(s);
    // A device that fails at once would otherwise be reopened in a tight loop.
    if (end == SessionEnd::kDeviceError && GetTickCount64() - started < 1000)
        pauseBeforeRetry();
}

void runAudioSessions(IMMDeviceEnumerator* enumerator, const AudioRenderer& renderer) {
    enumerator->RegisterEndpointNotificationCallback(&deviceWatcher);
    while (gAudioRunning.load())
        runAudioSession(enumerator, renderer);
    enumerator->UnregisterEndpointNotificationCallback(&deviceWatcher);
}

void runAudioThread(const AudioRenderer& renderer) {
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    DWORD taskIndex = 0;
    const HANDLE scheduler = AvSetMmThreadCharacteristicsW(L"Pro Audio", &taskIndex);

    IMMDeviceEnumerator* enumerator = nullptr;
    if (SUCCEEDED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                   reinterpret_cast<void**>(&enumerator)))) {
        runAudioSessions(enumerator, renderer);
        enumerator->Release();
    }

    deactivateProcessor(*renderer.component, *renderer.processor, gActiveSampleRate);
    if (scheduler)
        AvRevertMmThreadCharacteristics(scheduler);
    if (SUCCEEDED(com))
        CoUninitialize();
}

void audioThreadMain() {
    // The hand-off drives the bound processor while this thread runs.
    kiro::gAudioProcessor = standalone::gAudioProcessor;
    runAudioThread({gComponent, gAudioProcessor, {prepareProcessInputs, processSubBlock, gOutputLeft, gOutputRight}});
    kiro::gAudioProcessor = nullptr;
}

} // namespace kiro::standalone
