// The state file on disk: where it lives, how much of it is read, and that it is replaced
// whole or not at all.
#include "state_file.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin_binding.h"
#include "plugin_start.h"
#include "public.sdk/source/vst/vstcomponent.h"

namespace kiro::standalone {
namespace {

using namespace Steinberg;

// A fresh folder under the system's temporary folder, removed with its files afterwards.
class StateFile : public ::testing::Test {
protected:
    // The process id in the folder name keeps two runs going at the same time from touching each
    // other's files. GetTempPathW returns a path that ends in a backslash, so the name is appended
    // directly.
    void SetUp() override {
        wchar_t base[MAX_PATH] = {};
        ASSERT_GT(GetTempPathW(MAX_PATH, base), 0u);
        folder_ = std::wstring(base) + L"kiro-state-file-" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(folder_.c_str(), nullptr);
    }
    void TearDown() override {
        // Both names are tried as a file and as a folder, because one test puts a folder where the
        // temporary file belongs; the call that does not fit simply fails. The enclosing folder
        // goes last, since RemoveDirectoryW only removes an empty one.
        for (const std::wstring& name : {file(), temporaryFileFor(file())}) {
            DeleteFileW(name.c_str());
            RemoveDirectoryW(name.c_str());
        }
        RemoveDirectoryW(folder_.c_str());
    }
    std::wstring file() const { return folder_ + L"\\standalone.state"; }
    std::wstring folder_;
};

// Counts up from first and wraps after 255, so bytes(5000, 1) runs 1 to 255, then 0, 1 and on.
// Different starts give different contents of equal length, which tells an old file from a new
// one.
std::vector<std::uint8_t> bytes(std::size_t count, std::uint8_t first) {
    std::vector<std::uint8_t> b(count);
    for (std::size_t i = 0; i < count; ++i) b[i] = static_cast<std::uint8_t>(first + i);
    return b;
}

// True for a folder as well as for a file.
bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

TEST(StateFilePath, LiesInTheVendorFolderOfTheRoamingApplicationData) {
    const std::wstring path = standaloneStatePath();
    const std::wstring tail = L"\\AppData\\Roaming\\VORDALEN\\Kiro\\standalone.state";
    // Keeps the subtraction in the next line from wrapping around on a path shorter than the tail.
    ASSERT_GT(path.size(), tail.size());
    EXPECT_EQ(path.substr(path.size() - tail.size()), tail);
    const std::wstring folder = path.substr(0, path.size() - std::wstring(L"\\standalone.state").size());
    EXPECT_TRUE(GetFileAttributesW(folder.c_str()) & FILE_ATTRIBUTE_DIRECTORY);
}

TEST_F(StateFile, ReplacingWritesTheNewBytesAndLeavesNoTemporaryFile) {
    ASSERT_TRUE(replaceFileContents(file(), bytes(5000, 1)));
    // The second contents are much shorter than the first, so bytes left over from the 5000 would
    // show up in the read below.
    ASSERT_TRUE(replaceFileContents(file(), bytes(56, 9)));
    EXPECT_EQ(readFileStart(file(), 4096), bytes(56, 9));
    EXPECT_FALSE(exists(temporaryFileFor(file())));
}

TEST_F(StateFile, AFailedWriteLeavesTheOldFileAsItWas) {
    ASSERT_TRUE(replaceFileContents(file(), bytes(56, 3)));
    // A folder in the temporary file's place: the new contents cannot be written.
    ASSERT_TRUE(CreateDirectoryW(temporaryFileFor(file()).c_str(), nullptr));
    EXPECT_FALSE(replaceFileContents(file(), bytes(56, 7)));
    EXPECT_EQ(readFileStart(file(), 4096), bytes(56, 3));
}

TEST_F(StateFile, ReadingStopsAtTheLimitAndAMissingFileReadsAsNothing) {
    EXPECT_TRUE(readFileStart(file(), 4096).empty());
    EXPECT_TRUE(readFileStart(L"", 4096).empty());
    // 904 bytes more than the limit used below.
    ASSERT_TRUE(replaceFileContents(file(), bytes(5000, 0)));
    EXPECT_EQ(readFileStart(file(), 4096), bytes(4096, 0));
}

// A component whose state cannot be taken.
class StatelessComponent : public Vst::Component {
public:
    tresult PLUGIN_API getState(IBStream*) override { return kResultFalse; }
};

TEST_F(StateFile, AStateThatCannotBeTakenLeavesTheOldFileAsItWas) {
    ASSERT_TRUE(replaceFileContents(file(), bytes(56, 5)));
    // owned() takes over the reference that new created, so the component is freed when the
    // pointer goes.
    IPtr<StatelessComponent> component = owned(new StatelessComponent());
    gComponent = component;
    EXPECT_FALSE(saveProcessorStateTo(file()));
    // The binding is global and would otherwise outlast this test.
    gComponent = nullptr;
    EXPECT_EQ(readFileStart(file(), 4096), bytes(56, 5));
}

TEST_F(StateFile, TheBoundProcessorsStateIsSavedWhole) {
    ASSERT_TRUE(bindPlugin(nullptr));
    ASSERT_TRUE(saveProcessorStateTo(file()));
    // Taken while the plug-in is still bound. The checks wait until after the release, so a
    // missing state does not leave it bound for later tests.
    const auto state = currentProcessorState();
    releasePlugin();
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->size(), 56u);
    EXPECT_EQ(readFileStart(file(), 4096), *state);
}

} // namespace
} // namespace kiro::standalone
