// Kiro.exe started as a user starts it, from the folder of the test program, and found by
// its main window.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kiro::test {

// The program file next to the running test program.
std::wstring programPath();

// One started program. The destructor ends a program that is still running.
class RunningProgram {
public:
    RunningProgram();
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    bool started() const { return process_ != nullptr; }
    // The process's exit code once it has ended within the time, else STILL_ACTIVE.
    DWORD waitForExit(DWORD milliseconds);

private:
    HANDLE process_ = nullptr;
};

// The visible main window of the running program, waiting up to the given time; null when
// none appeared.
HWND waitForMainWindow(DWORD milliseconds);

// How many top-level windows of the main window's class exist.
int mainWindowCount();

// The state file's bytes (none when it does not exist), and writing or removing it.
std::vector<std::uint8_t> stateFileBytes();
void writeStateFile(const std::vector<std::uint8_t>& bytes);
void removeStateFile();

} // namespace kiro::test
