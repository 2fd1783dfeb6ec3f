// Small stand-ins for the Core Audio objects of one default render endpoint: enumerator,
// device, audio client and render client. They share one FakeEndpoint that says how the
// device behaves and notes what was asked of it; every object counts itself there, so a
// test sees that all were given back.
#pragma once

#include <windows.h>
#include <audioclient.h>
#include <mmdeviceapi.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace kiro::test {

// What one Initialize call was given. The defaulted comparison lets a test compare whole lists of
// calls, order included.
struct InitializeCall {
    AUDCLNT_SHAREMODE mode;
    DWORD flags;
    REFERENCE_TIME bufferDuration;
    REFERENCE_TIME periodicity;
    WORD containerBits;
    WORD validBits;
    bool operator==(const InitializeCall&) const = default;
};

// Builds a format whose container and valid bits are equal. Six channels of 16 bits give a block
// of 12 bytes; two of 24 bits give 6, that is samples packed in 3 bytes.
inline WAVEFORMATEXTENSIBLE mixFormatOf(WORD channels, WORD bits, bool isFloat, DWORD rate = 48000,
                                        WORD tag = WAVE_FORMAT_EXTENSIBLE) {
    WAVEFORMATEXTENSIBLE f{};
    f.Format.wFormatTag = tag;
    f.Format.nChannels = channels;
    f.Format.nSamplesPerSec = rate;
    f.Format.wBitsPerSample = bits;
    f.Format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    f.Format.nAvgBytesPerSec = f.Format.nBlockAlign * rate;
    // The extensible part adds 22 bytes to the header. With a plain tag the size is 0, and
    // GetMixFormat then copies none of the fields set below.
    f.Format.cbSize = tag == WAVE_FORMAT_EXTENSIBLE ? 22 : 0;
    f.Samples.wValidBitsPerSample = bits;
    f.SubFormat = {isFloat ? 3u : 1u, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
    return f;
}

// Tests fill the first half before a session and read the second half after it. It must outlive
// the objects that refer to it, and it has no lock: a test that runs the audio on another thread
// joins that thread before reading.
struct FakeEndpoint {
    // How the device behaves.
    bool hasDefault = true;
    const wchar_t* id = L"speakers";  // null: GetId fails
    WAVEFORMATEXTENSIBLE mix = mixFormatOf(2, 32, true);
    // Refuses every exclusive format unless a test replaces it, so an endpoint left as it is leads
    // to shared mode.
    std::function<bool(const WAVEFORMATEXTENSIBLE&)> acceptsExclusive = [](const WAVEFORMATEXTENSIBLE&) { return false; };
    // 10 ms, or 480 frames at 48 kHz; the minimum below is 3 ms, or 144 frames.
    REFERENCE_TIME defaultPeriod = 100000;
    REFERENCE_TIME minimumPeriod = 30000;
    std::vector<HRESULT> initializeResults;  // answered in turn; S_OK once used up
    UINT32 bufferFrames = 1440;
    // Handing over a buffer does not raise this, so the device seems to have played everything at
    // once and a render loop finds room for its full target each time.
    UINT32 queued = 0;  // what GetCurrentPadding reports
    HRESULT startResult = S_OK;
    HRESULT getBufferResult = S_OK;
    std::function<void()> onReleaseBuffer;  // runs after each ReleaseBuffer

    // The device wants data at once after Start and after each buffer: the buffer event (when
    // one is set) is signalled then, so a render loop runs at full speed.
    void wantsData() const {
        // A timer-driven stream sets no event, and nothing is signalled for it.
        if (eventHandle)
            SetEvent(eventHandle);
    }

    // What was asked of it.
    int liveObjects = 0;
    int defaultRequests = 0;
    int activations = 0;
    std::vector<InitializeCall> initializeCalls;
    HANDLE eventHandle = nullptr;
    int starts = 0;
    int stops = 0;
    // Includes silent buffers, whose bytes are left out of written.
    std::vector<std::pair<UINT32, DWORD>> releasedBuffers;  // frames, flags
    std::vector<BYTE> lastBuffer;                           // bytes of the last buffer handed over
    std::vector<BYTE> written;                              // bytes of every non-silent buffer, in order
    // Stays 0 until an Initialize succeeds; GetBuffer sizes its memory with it.
    UINT32 blockAlign = 0;                                  // of the initialised format
};

// Gives each fake the IUnknown part of COM for one interface. An object is made with new, starts
// with one reference that belongs to whoever asked for it, and deletes itself when the last one is
// released.
template <typename Interface>
class FakeObject : public Interface {
public:
    explicit FakeObject(FakeEndpoint& e) : endpoint(e) { ++endpoint.liveObjects; }
    // Virtual, so that the delete in Release destroys the derived object as well.
    virtual ~FakeObject() { --endpoint.liveObjects; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, __uuidof(IUnknown)) || IsEqualIID(iid, __uuidof(Interface))) {
            *out = static_cast<Interface*>(this);
            // The pointer handed out carries a reference of its own, which the caller has to
            // release.
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The count is not atomic, so two threads must not take or release references to the same
    // object at the same time.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The result is kept in a local because the member is gone after the delete.
        const ULONG left = --refs;
        if (left == 0)
            delete this;
        return left;
    }

protected:
    FakeEndpoint& endpoint;
    ULONG refs = 1;
};

class FakeRenderClient : public FakeObject<IAudioRenderClient> {
public:
    using FakeObject::FakeObject;
    HRESULT STDMETHODCALLTYPE GetBuffer(UINT32 frames, BYTE** data) override {
        if (FAILED(endpoint.getBufferResult))
            return endpoint.getBufferResult;
        // Filled with a marker byte, so that bytes the renderer leaves unwritten differ from the
        // expected samples. The memory stays valid until the next GetBuffer, which reuses it.
        endpoint.lastBuffer.assign(static_cast<size_t>(frames) * endpoint.blockAlign, 0xEE);
        *data = endpoint.lastBuffer.data();
        return S_OK;
    }
    // The order matters: the buffer is recorded, the event is signalled, and then the test's
    // callback runs, so the callback already sees this buffer counted and can change what the loop
    // finds when it wakes.
    HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32 frames, DWORD flags) override {
        endpoint.releasedBuffers.emplace_back(frames, flags);
        // Appends the whole of the last buffer whatever the frame count, so it expects as many
        // frames back as GetBuffer gave out.
        if (flags == 0)
            endpoint.written.insert(endpoint.written.end(), endpoint.lastBuffer.begin(), endpoint.lastBuffer.end());
        endpoint.wantsData();
        if (endpoint.onReleaseBuffer)
            endpoint.onReleaseBuffer();
        return S_OK;
    }
};

class FakeAudioClient : public FakeObject<IAudioClient> {
public:
    using FakeObject::FakeObject;
    HRESULT STDMETHODCALLTYPE Initialize(AUDCLNT_SHAREMODE mode, DWORD flags, REFERENCE_TIME duration,
                                         REFERENCE_TIME periodicity, const WAVEFORMATEX* format, LPCGUID) override {
        // A plain header has no field for valid bits; the container's bits stand in for it.
        // Reading the extensible field there would run past the end of the format.
        const WORD valid = format->wFormatTag == WAVE_FORMAT_EXTENSIBLE
                               ? reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(format)->Samples.wValidBitsPerSample
                               : format->wBitsPerSample;
        endpoint.initializeCalls.push_back({mode, flags, duration, periodicity, format->wBitsPerSample, valid});
        // The call has just been noted, so the first one gets index 0. The index runs on over all
        // clients of the endpoint, which lets a test refuse the first client and accept the next.
        const size_t turn = endpoint.initializeCalls.size() - 1;
        const HRESULT hr = turn < endpoint.initializeResults.size() ? endpoint.initializeResults[turn] : S_OK;
        if (hr == S_OK)
            endpoint.blockAlign = format->nBlockAlign;
        return hr;
    }
    HRESULT STDMETHODCALLTYPE GetBufferSize(UINT32* frames) override {
        *frames = endpoint.bufferFrames;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetStreamLatency(REFERENCE_TIME*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCurrentPadding(UINT32* queued) override {
        *queued = endpoint.queued;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsFormatSupported(AUDCLNT_SHAREMODE mode, const WAVEFORMATEX* format,
                                                WAVEFORMATEX** closest) override {
        // Exclusive mode offers no closest match, so the caller must pass null there. A wrong mode
        // or a plain header also gets E_INVALIDARG and does not reach the test's predicate.
        if (mode != AUDCLNT_SHAREMODE_EXCLUSIVE || closest || format->wFormatTag != WAVE_FORMAT_EXTENSIBLE)
            return E_INVALIDARG;
        return endpoint.acceptsExclusive(*reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(format))
                   ? S_OK
                   : AUDCLNT_E_UNSUPPORTED_FORMAT;
    }
    HRESULT STDMETHODCALLTYPE GetMixFormat(WAVEFORMATEX** format) override {
        // 18 + 22 = 40 bytes for an extensible format and 18 for a plain one. The memory comes
        // from CoTaskMemAlloc because the caller frees it with CoTaskMemFree.
        const size_t size = sizeof(WAVEFORMATEX) + endpoint.mix.Format.cbSize;
        *format = static_cast<WAVEFORMATEX*>(CoTaskMemAlloc(size));
        std::memcpy(*format, &endpoint.mix, size);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDevicePeriod(REFERENCE_TIME* defaultPeriod, REFERENCE_TIME* minimumPeriod) override {
        // Either pointer may be null when the caller wants just the other period.
        if (defaultPeriod)
            *defaultPeriod = endpoint.defaultPeriod;
        if (minimumPeriod)
            *minimumPeriod = endpoint.minimumPeriod;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Start() override {
        // Counts attempts, so a refused Start is included. Only a successful one signals the
        // event, which lets the first wait of an event-driven loop return at once.
        ++endpoint.starts;
        if (endpoint.startResult == S_OK)
            endpoint.wantsData();
        return endpoint.startResult;
    }
    HRESULT STDMETHODCALLTYPE Stop() override {
        ++endpoint.stops;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reset() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetEventHandle(HANDLE event) override {
        // Keeps the caller's handle without duplicating it, so the event must stay open as long as
        // the stream is used.
        endpoint.eventHandle = event;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetService(REFIID iid, void** out) override {
        if (!IsEqualIID(iid, __uuidof(IAudioRenderClient)))
            return E_NOINTERFACE;
        *out = static_cast<IAudioRenderClient*>(new FakeRenderClient(endpoint));
        return S_OK;
    }
};

class FakeDevice : public FakeObject<IMMDevice> {
public:
    using FakeObject::FakeObject;
    // Each call makes a new client, as a second Initialize after a refused one needs. The clients
    // share the endpoint, so the record of calls goes on across them.
    HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD, PROPVARIANT*, void** out) override {
        if (!IsEqualIID(iid, __uuidof(IAudioClient)))
            return E_NOINTERFACE;
        ++endpoint.activations;
        *out = static_cast<IAudioClient*>(new FakeAudioClient(endpoint));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD, IPropertyStore**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetId(LPWSTR* id) override {
        *id = nullptr;
        if (!endpoint.id)
            return E_FAIL;
        // Room for the terminating null is included: the 8 letters of "speakers" take 9 * 2 = 18
        // bytes with the 2-byte wchar_t of Windows.
        const size_t bytes = (std::wcslen(endpoint.id) + 1) * sizeof(wchar_t);
        *id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
        std::memcpy(*id, endpoint.id, bytes);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetState(DWORD* state) override {
        *state = DEVICE_STATE_ACTIVE;
        return S_OK;
    }
};

class FakeEnumerator : public FakeObject<IMMDeviceEnumerator> {
public:
    using FakeObject::FakeObject;
    // Kept without taking a reference, so that a test can see whether the client was unregistered.
    IMMNotificationClient* registered = nullptr;

    HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow, DWORD, IMMDeviceCollection**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow flow, ERole role, IMMDevice** device) override {
        *device = nullptr;
        // Counted before the check, so that requests that find no device are seen too; the retry
        // test relies on it.
        ++endpoint.defaultRequests;
        if (!endpoint.hasDefault || flow != eRender || role != eConsole)
            return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
        *device = new FakeDevice(endpoint);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR, IMMDevice**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RegisterEndpointNotificationCallback(IMMNotificationClient* client) override {
        registered = client;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE UnregisterEndpointNotificationCallback(IMMNotificationClient*) override {
        // Clears the entry whichever client is passed, since the fake holds one at most.
        registered = nullptr;
        return S_OK;
    }
};

}  // namespace kiro::test
