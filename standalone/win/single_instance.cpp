/*
 * Uses a named mutex to detect an earlier instance and bring its window forward.
 */
#include "single_instance.h"

#include "program_names.h"

namespace kiro::standalone {

SingleInstance claimSingleInstance() {
    SingleInstance instance;
    instance.mutex = CreateMutexW(nullptr, TRUE, kSingleInstanceMutexName);
    // CreateMutexW returns a handle even when the name exists, so only the last error, read at
    // once, separates the cases.
    if (GetLastError() != ERROR_ALREADY_EXISTS) return instance;
    instance.alreadyRunning = true;
    if (HWND running = FindWindowW(kMainWindowClassName, nullptr)) {
        ShowWindow(running, SW_RESTORE);
        SetForegroundWindow(running);
    }
    return instance;
}

} // namespace kiro::standalone
