// The file that keeps the instrument state between runs: "standalone.state" in
// "VORDALEN\Kiro" under the user's roaming application-data folder, holding exactly the
// processor's state blob.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kiro::standalone {

// The state file's full path, creating its two folders when missing; empty when the
// roaming application-data folder is not available.
std::wstring standaloneStatePath();

// Up to `limit` bytes from the start of the file; none when it cannot be read.
std::vector<std::uint8_t> readFileStart(const std::wstring& path, std::size_t limit);

// Writes the bytes to a temporary file in the same folder, flushes it and moves it over
// `path`, so that the file holds either its old contents or the new ones, never a part.
// False (and `path` untouched) when any step fails.
bool replaceFileContents(const std::wstring& path, const std::vector<std::uint8_t>& bytes);

// The temporary file replaceFileContents writes first.
std::wstring temporaryFileFor(const std::wstring& path);

} // namespace kiro::standalone
