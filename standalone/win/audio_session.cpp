/*
 * Finds the default render endpoint and turns it into an initialised stream with known buffer
 * sizes. openAudioSession reads the mix format, whose rate both modes use, then asks the ladder
 * whether to try exclusive mode; openExclusive takes the stream, leaves an uninitialised client
 * for openShared, or fails the opening. The event handle, buffer size and render client follow,
 * since WASAPI gives them only after Initialize. The ladder and the timer outlive a session; the
 * rest sits in AudioSession, which releaseAudioSession empties after failure as well as success.
 */
#include "audio_session.h"

#include <mmreg.h>

#include <string>

#include "audio_event.h"
#include "audio_signals.h"
#include "stream_format.h"
#include "stream_frames.h"

// Missing from the mingw-w64 headers.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace kiro::standalone {

ExclusiveLadder gExclusiveLadder;
HANDLE gMillisecondTimer = nullptr;
bool gMillisecondTimerTried = false;

namespace {

// The wave sub-formats of integer PCM and IEEE float samples.
constexpr GUID kSubTypePcm = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
constexpr GUID kSubTypeIeeeFloat = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

template <typename T>
void releaseInto(T*& object) {
    if (object)
        object->Release();
    object = nullptr;
}

SubFormat subFormatOf(const WAVEFORMATEX& format) {
    // The sub-format GUID lies in the 22 extra bytes of WAVEFORMATEXTENSIBLE, so a shorter format
    // must not be read as one.
    if (format.wFormatTag != WAVE_FORMAT_EXTENSIBLE || format.cbSize < 22)
        return SubFormat::kOther;
    const GUID& sub = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(format).SubFormat;
    if (IsEqualGUID(sub, kSubTypePcm))
        return SubFormat::kPcm;
    if (IsEqualGUID(sub, kSubTypeIeeeFloat))
        return SubFormat::kIeeeFloat;
    return SubFormat::kOther;
}

WAVEFORMATEXTENSIBLE stereoFormat(const ExclusiveFormat& row, uint32_t sampleRate) {
    WAVEFORMATEXTENSIBLE f{};
    f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    f.Format.nChannels = 2;
    f.Format.nSamplesPerSec = sampleRate;
    f.Format.wBitsPerSample = row.containerBits;
    // Bytes per stereo frame: a 32-bit container gives 2 * 32 / 8 = 8, which at 48000 Hz makes
    // 384000 bytes a second.
    f.Format.nBlockAlign = static_cast<WORD>(2 * row.containerBits / 8);
    f.Format.nAvgBytesPerSec = f.Format.nBlockAlign * sampleRate;
    f.Format.cbSize = 22;
    f.Samples.wValidBitsPerSample = row.validBits;
    f.dwChannelMask = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
    f.SubFormat = row.subFormat == SubFormat::kIeeeFloat ? kSubTypeIeeeFloat : kSubTypePcm;
    return f;
}

// Overwrites s.client, so a client already held must be released first.
bool activateClient(AudioSession& s) {
    return SUCCEEDED(s.device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                                        reinterpret_cast<void**>(&s.client)));
}

// Default and minimum device period; both 0 when the device does not tell.
void devicePeriods(IAudioClient* client, REFERENCE_TIME& defaultPeriod, REFERENCE_TIME& minimumPeriod) {
    defaultPeriod = 0;
    minimumPeriod = 0;
    if (FAILED(client->GetDevicePeriod(&defaultPeriod, &minimumPeriod)))
        defaultPeriod = minimumPeriod = 0;
}

std::wstring endpointId(IMMDevice* device) {
    LPWSTR id = nullptr;
    std::wstring result;
    if (SUCCEEDED(device->GetId(&id)) && id)
        result = id;
    CoTaskMemFree(id);
    return result;
}

enum class ExclusiveOutcome { kOpened, kShared, kFailed };

// The exclusive attempt at the current ladder level. A refused format or Initialize leaves
// a fresh client for shared mode; only a failed re-activation fails the opening.
ExclusiveOutcome openExclusive(AudioSession& s) {
    const ExclusiveFormat* taken = nullptr;
    WAVEFORMATEXTENSIBLE format{};
    for (const ExclusiveFormat& row : kExclusiveFormats) {
        format = stereoFormat(row, s.deviceSampleRate);
        // The first row the device accepts wins, so the order of the table is the order of
        // preference.
        if (s.client->IsFormatSupported(AUDCLNT_SHAREMODE_EXCLUSIVE, &format.Format, nullptr) == S_OK) {
            taken = &row;
            break;
        }
    }
    if (!taken)
        return ExclusiveOutcome::kShared;
    s.sampleKind = taken->sampleKind;

    REFERENCE_TIME defaultPeriod, minimumPeriod;
    devicePeriods(s.client, defaultPeriod, minimumPeriod);
    const ExclusivePlan plan = planExclusiveStream(gExclusiveLadder.exclusiveFailures, gMillisecondTimer != nullptr,
                                                   defaultPeriod, minimumPeriod);
    s.timerDriven = plan.timerDriven;
    // Without the callback flag WASAPI refuses an event handle, which is why openAudioSession
    // skips SetEventHandle for a timer-driven stream.
    const DWORD flags = plan.timerDriven ? 0 : AUDCLNT_STREAMFLAGS_EVENTCALLBACK;
    HRESULT hr = s.client->Initialize(AUDCLNT_SHAREMODE_EXCLUSIVE, flags, plan.bufferDuration, plan.periodicity,
                                      &format.Format, nullptr);
    // The device wants a differently aligned buffer. The rejected client still reports the aligned
    // frame count, so it is read before that client is released; Initialize is then tried once
    // more on a new client.
    if (hr == AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED) {
        UINT32 frames = 0;
        if (FAILED(s.client->GetBufferSize(&frames)))
            frames = 0;
        const ExclusivePlan aligned = alignedPlan(plan, frames, s.deviceSampleRate);
        releaseInto(s.client);
        hr = activateClient(s) ? s.client->Initialize(AUDCLNT_SHAREMODE_EXCLUSIVE, flags, aligned.bufferDuration,
                                                      aligned.periodicity, &format.Format, nullptr)
                               : E_FAIL;
    }
    // channelCount changes only on success, so a fallback to shared mode keeps the mix format's
    // count.
    if (hr == S_OK) {
        s.exclusive = true;
        s.channelCount = 2;
        s.periodFrames = framesInDuration(plan.period, s.deviceSampleRate);
        return ExclusiveOutcome::kOpened;
    }
    // The plan may have set this; left true, shared mode would get no event handle and the wrong
    // target.
    s.timerDriven = false;
    releaseInto(s.client);
    return activateClient(s) ? ExclusiveOutcome::kShared : ExclusiveOutcome::kFailed;
}

bool openShared(AudioSession& s) {
    const WAVEFORMATEX& mix = *s.mixFormat;
    const std::optional<SampleKind> kind = mixFormatKind(mix.wFormatTag, subFormatOf(mix), mix.wBitsPerSample);
    // With no sample kind for the mix format the opening fails, as there is no further mode to
    // fall back to.
    if (!kind)
        return false;
    s.sampleKind = *kind;
    // Periodicity must be 0 in shared mode, and the zero duration leaves the buffer size to the
    // audio engine.
    if (FAILED(s.client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, 0, 0, s.mixFormat,
                                    nullptr)))
        return false;
    REFERENCE_TIME defaultPeriod, minimumPeriod;
    devicePeriods(s.client, defaultPeriod, minimumPeriod);
    s.periodFrames = framesInDuration(defaultPeriod, s.deviceSampleRate);
    return true;
}

}  // namespace

HANDLE createMillisecondTimer() {
    // Without the manual-reset flag a satisfied wait clears the signal, so one tick does not wake
    // the loop twice.
    HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    if (!timer)
        return nullptr;
    LARGE_INTEGER due;
    // Negative due times are relative and count 100 ns units.
    due.QuadPart = -10000;  // 1 ms from now
    if (!SetWaitableTimer(timer, &due, 1, nullptr, nullptr, FALSE)) {
        CloseHandle(timer);
        return nullptr;
    }
    return timer;
}

bool openAudioSession(IMMDeviceEnumerator* enumerator, AudioSession& s) {
    // Each call needs the object the one before it produced; the chain stops at the first failure.
    if (FAILED(enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &s.device)) || !activateClient(s) ||
        FAILED(s.client->GetMixFormat(&s.mixFormat)))
        return false;
    s.deviceSampleRate = s.mixFormat->nSamplesPerSec;
    s.channelCount = s.mixFormat->nChannels;
    s.exclusive = false;
    s.timerDriven = false;

    if (!gMillisecondTimerTried) {
        // Set before the attempt, so a failed creation is not repeated at later openings; the
        // timer then stays null and planExclusiveStream is told so.
        gMillisecondTimerTried = true;
        gMillisecondTimer = createMillisecondTimer();
    }

    // Must precede the exclusiveDisabled test, because the ladder still holds the state of the
    // previous opening.
    gExclusiveLadder.noteDevice(endpointId(s.device));

    ExclusiveOutcome outcome = ExclusiveOutcome::kShared;
    if (!gExclusiveLadder.exclusiveDisabled)
        outcome = openExclusive(s);
    if (outcome == ExclusiveOutcome::kFailed || (outcome == ExclusiveOutcome::kShared && !openShared(s)))
        return false;

    UINT32 bufferFrames = 0;
    if ((!s.timerDriven && FAILED(s.client->SetEventHandle(gAudioEvent))) ||
        FAILED(s.client->GetBufferSize(&bufferFrames)) ||
        FAILED(s.client->GetService(__uuidof(IAudioRenderClient), reinterpret_cast<void**>(&s.renderClient))))
        return false;
    s.bufferFrames = bufferFrames;
    s.targetFrames = targetFramesOf(s.exclusive, s.timerDriven, s.deviceSampleRate, s.periodFrames, s.bufferFrames);
    return true;
}

void releaseAudioSession(AudioSession& s) {
    if (s.client)
        s.client->Stop();
    releaseInto(s.renderClient);
    releaseInto(s.client);
    releaseInto(s.device);
    CoTaskMemFree(s.mixFormat);
    s.mixFormat = nullptr;
}

} // namespace kiro::standalone
