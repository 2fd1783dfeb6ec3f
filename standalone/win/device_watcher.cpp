/*
 * Turns a Core Audio default-device notification into a flag and a wake-up for the audio thread.
 */
#include "device_watcher.h"

#include "audio_event.h"
#include "audio_signals.h"

namespace kiro::standalone {

HRESULT STDMETHODCALLTYPE DeviceWatcher::QueryInterface(REFIID iid, void** object) {
    if (IsEqualIID(iid, __uuidof(IUnknown)) || IsEqualIID(iid, __uuidof(IMMNotificationClient))) {
        *object = static_cast<IMMNotificationClient*>(this);
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT STDMETHODCALLTYPE DeviceWatcher::OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR) {
    if (flow == eRender && role == eConsole) {
        // Set before the event is signalled, so the woken thread finds the change at its next
        // check.
        gDeviceChanged.exchange(true);
        if (gAudioEvent)
            SetEvent(gAudioEvent);
    }
    return S_OK;
}

} // namespace kiro::standalone
