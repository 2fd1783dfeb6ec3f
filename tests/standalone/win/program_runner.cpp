/*
 * Starts the program next to the running test and watches it from outside, through its process
 * handle, its window class and its state file. A RunningProgram owns the handle from its start to
 * its destructor. The window functions search the desktop by class, not by process, so they also
 * find a window of another instance.
 */
#include "program_runner.h"

#include "program_names.h"
#include "state_file.h"

namespace kiro::test {

using standalone::kMainWindowClassName;

std::wstring programPath() {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path = self;
    // Keeps everything up to the last backslash: C:\bench\tests.exe gives C:\bench\Kiro.exe.
    return path.substr(0, path.find_last_of(L'\\') + 1) + L"Kiro.exe";
}

RunningProgram::RunningProgram() {
    // CreateProcessW may write into the command line, so it needs a buffer of its own; the quotes
    // hold a path with spaces together.
    std::wstring commandLine = L"\"" + programPath() + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    if (CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
        CloseHandle(info.hThread);
        process_ = info.hProcess;
    }
}

RunningProgram::~RunningProgram() {
    if (!process_) return;
    if (waitForExit(0) == STILL_ACTIVE) {
        TerminateProcess(process_, 99);
        // TerminateProcess returns before the process is gone.
        WaitForSingleObject(process_, 5000);
    }
    CloseHandle(process_);
}

DWORD RunningProgram::waitForExit(DWORD milliseconds) {
    if (!process_) return STILL_ACTIVE;
    WaitForSingleObject(process_, milliseconds);
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(process_, &code);
    return code;
}

HWND waitForMainWindow(DWORD milliseconds) {
    const ULONGLONG end = GetTickCount64() + milliseconds;
    // The window is looked for at least once, even with a time of 0.
    do {
        HWND window = FindWindowW(kMainWindowClassName, nullptr);
        if (window && IsWindowVisible(window)) return window;
        Sleep(20);
    } while (GetTickCount64() < end);
    return nullptr;
}

int mainWindowCount() {
    int count = 0;
    HWND window = nullptr;
    while ((window = FindWindowExW(nullptr, window, kMainWindowClassName, nullptr)) != nullptr) ++count;
    return count;
}

std::vector<std::uint8_t> stateFileBytes() { return standalone::readFileStart(standalone::standaloneStatePath(), 1 << 20); }

void writeStateFile(const std::vector<std::uint8_t>& bytes) {
    standalone::replaceFileContents(standalone::standaloneStatePath(), bytes);
}

void removeStateFile() { DeleteFileW(standalone::standaloneStatePath().c_str()); }

} // namespace kiro::test
