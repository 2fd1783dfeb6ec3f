/*
 * Locates, reads and replaces the state file. An empty path stands for an unavailable folder and
 * reads as no bytes.
 */
#include "state_file.h"

#include <windows.h>
#include <shlobj.h>

#include <cstdio>

namespace kiro::standalone {

std::wstring standaloneStatePath() {
    std::wstring result;
    PWSTR folder = nullptr;
    if (SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_CREATE, nullptr, &folder) == S_OK) {
        const std::wstring roaming = folder;
        result = roaming + L"\\VORDALEN\\Kiro";
        CreateDirectoryW((roaming + L"\\VORDALEN").c_str(), nullptr);
        CreateDirectoryW(result.c_str(), nullptr);
        result += L"\\standalone.state";
    }
    // Runs on failure too: the string must be freed either way, and CoTaskMemFree accepts null.
    CoTaskMemFree(folder);
    return result;
}

std::vector<std::uint8_t> readFileStart(const std::wstring& path, std::size_t limit) {
    std::vector<std::uint8_t> bytes;
    if (path.empty()) return bytes;
    std::FILE* file = _wfopen(path.c_str(), L"rb");
    if (!file) return bytes;
    bytes.resize(limit);
    // The buffer starts at the full limit and shrinks to what was read: with a limit of 1000, a
    // 300-byte file gives 300 bytes and a 5000-byte file its first 1000.
    bytes.resize(std::fread(bytes.data(), 1, limit, file));
    std::fclose(file);
    return bytes;
}

std::wstring temporaryFileFor(const std::wstring& path) { return path + L".new"; }

bool replaceFileContents(const std::wstring& path, const std::vector<std::uint8_t>& bytes) {
    const std::wstring temporary = temporaryFileFor(path);
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    // A short write counts as a failure. The flush comes before the move, so that the file's name
    // does not pass to data still waiting in the cache.
    const bool complete = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                          written == bytes.size() && FlushFileBuffers(file);
    CloseHandle(file);
    if (complete &&
        MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    DeleteFileW(temporary.c_str());
    return false;
}

} // namespace kiro::standalone
