// The test bench has a default audio output: the Windows audio API opens it in shared,
// event-driven mode and asks for buffers regularly.
#include <windows.h>
#include <audioclient.h>
#include <mmdeviceapi.h>

#include <gtest/gtest.h>

namespace {

// Releases the interface when the scope ends, which also covers an ASSERT that leaves the test
// early. The address functions hand out the slot without releasing what it holds, so use them only
// while it is still null.
template <typename T>
struct ComPtr
{
	T* p = nullptr;
	~ComPtr ()
	{
		if (p)
			p->Release ();
	}
	T* operator-> () const { return p; }
	T** address () { return &p; }
	void** voidAddress () { return reinterpret_cast<void**> (&p); }
};

// Declare it before the interface pointers: locals are destroyed in reverse order, so COM then
// closes after the last Release. Only a successful CoInitializeEx, S_FALSE included, is paired
// with CoUninitialize.
class ComApartment
{
public:
	ComApartment () : result (CoInitializeEx (nullptr, COINIT_MULTITHREADED)) {}
	~ComApartment ()
	{
		if (SUCCEEDED (result))
			CoUninitialize ();
	}
	HRESULT result;
};

} // namespace

TEST (AudioOutput, TheDefaultEndpointRendersInSharedEventMode)
{
	ComApartment com;
	ASSERT_TRUE (SUCCEEDED (com.result));

	ComPtr<IMMDeviceEnumerator> devices;
	ASSERT_EQ (CoCreateInstance (__uuidof (MMDeviceEnumerator), nullptr, CLSCTX_ALL,
	                             __uuidof (IMMDeviceEnumerator), devices.voidAddress ()), S_OK);
	ComPtr<IMMDevice> device;
	ASSERT_EQ (devices->GetDefaultAudioEndpoint (eRender, eConsole, device.address ()), S_OK);
	ComPtr<IAudioClient> client;
	ASSERT_EQ (device->Activate (__uuidof (IAudioClient), CLSCTX_ALL, nullptr, client.voidAddress ()), S_OK);

	WAVEFORMATEX* format = nullptr;
	ASSERT_EQ (client->GetMixFormat (&format), S_OK);
	EXPECT_GE (format->nChannels, 2);
	EXPECT_GT (format->nSamplesPerSec, 0u);
	// The result is kept and checked only after the format is freed, since a failing ASSERT
	// returns at once.
	const HRESULT initialized = client->Initialize (AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK,
	                                                0, 0, format, nullptr);
	CoTaskMemFree (format);
	ASSERT_EQ (initialized, S_OK);

	// An auto-reset event, so each successful wait uses up one signal. The handle must be set
	// before Start.
	HANDLE bufferEvent = CreateEventW (nullptr, FALSE, FALSE, nullptr);
	ASSERT_EQ (client->SetEventHandle (bufferEvent), S_OK);
	UINT32 bufferFrames = 0;
	ASSERT_EQ (client->GetBufferSize (&bufferFrames), S_OK);
	ComPtr<IAudioRenderClient> render;
	ASSERT_EQ (client->GetService (__uuidof (IAudioRenderClient), render.voidAddress ()), S_OK);

	BYTE* data = nullptr;
	// Fills the whole buffer before the start; with the silent flag no samples need to be written.
	ASSERT_EQ (render->GetBuffer (bufferFrames, &data), S_OK);
	ASSERT_EQ (render->ReleaseBuffer (bufferFrames, AUDCLNT_BUFFERFLAGS_SILENT), S_OK);

	ASSERT_EQ (client->Start (), S_OK);
	int events = 0;
	for (int i = 0; i < 10; ++i)
	{
		// A device that stops asking ends the loop after half a second, and the count at the end
		// then falls short of 10.
		if (WaitForSingleObject (bufferEvent, 500) != WAIT_OBJECT_0)
			break;
		++events;
		UINT32 padding = 0;
		ASSERT_EQ (client->GetCurrentPadding (&padding), S_OK);
		// The padding is what is still queued, so only the rest may be written: 960 frames with
		// 480 queued leave 480.
		const UINT32 frames = bufferFrames - padding;
		if (frames > 0)
		{
			ASSERT_EQ (render->GetBuffer (frames, &data), S_OK);
			ASSERT_EQ (render->ReleaseBuffer (frames, AUDCLNT_BUFFERFLAGS_SILENT), S_OK);
		}
	}
	EXPECT_EQ (client->Stop (), S_OK);
	CloseHandle (bufferEvent);
	EXPECT_EQ (events, 10) << "the device asked for buffers regularly";
}
