// The names by which the running program is found: its single-instance mutex, its main
// window's class and title, and the text of a failed start.
#pragma once

namespace kiro::standalone {

inline constexpr wchar_t kSingleInstanceMutexName[] = L"VORDALEN.Kiro.Standalone";
inline constexpr wchar_t kMainWindowClassName[] = L"VordalenKiroStandalone";
inline constexpr wchar_t kMainWindowTitle[] = L"VORDALEN Kiro";
inline constexpr wchar_t kFailedStartText[] = L"Kiro could not start.";

} // namespace kiro::standalone
