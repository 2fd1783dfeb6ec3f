// Follows the default output device: when the default render device of the console role
// changes, the audio thread is told to end its session and open the new one. Called on a
// Core Audio notification thread while registered with the audio thread's enumerator. A
// static object without state: no reference count, and queryInterface hands out itself.
#pragma once

#include <windows.h>
#include <mmdeviceapi.h>

namespace kiro::standalone {

class DeviceWatcher final : public IMMNotificationClient {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override { return S_OK; }
    // Sets gDeviceChanged and wakes the audio thread, for render devices of the console
    // role only; the multimedia and communications roles and capture devices are ignored.
    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR deviceId) override;
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override { return S_OK; }
};

} // namespace kiro::standalone
