// A shared-mode stream on the bench's default output, whose ALSA device plays by the clock
// as a sound card does and logs every time it runs dry (tools/wine-bench.sh). Wine's shared
// streams take the queue in coarse steps, so the depth the opening asks for leaves the
// device dry every other step (about 50 times a second, at 0.6 of real time); the stream
// deepens itself within its first second and then keeps the device fed.
#include <windows.h>
#include <mmdeviceapi.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio_session.h"
#include "audio_thread_run.h"
#include "health_window.h"
#include "standalone_hand_off.h"

namespace kiro::standalone {
namespace {

// The endpoint id of the default output, empty when there is none.
std::wstring defaultOutputId() {
    std::wstring id;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    IMMDeviceEnumerator* devices = nullptr;
    IMMDevice* device = nullptr;
    LPWSTR text = nullptr;
    if (SUCCEEDED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                   reinterpret_cast<void**>(&devices))) &&
        SUCCEEDED(devices->GetDefaultAudioEndpoint(eRender, eConsole, &device)) && SUCCEEDED(device->GetId(&text)))
        id = text;
    CoTaskMemFree(text);
    if (device) device->Release();
    if (devices) devices->Release();
    CoUninitialize();
    return id;
}

// The bench device's log of its latest opening.
struct DeviceLog {
    int openings = 0;
    int starts = 0;
    std::vector<double> underrunsAt;  // milliseconds after the opening's first start
    bool closed = false;
    double closedAt = 0.0;  // milliseconds after the opening's first start
    unsigned long long framesPlayed = 0;  // by the close
};

DeviceLog deviceLog() {
    DeviceLog log;
    std::ifstream file(KIRO_AUDIO_LOG_FILE);
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        std::string what;
        fields >> what;
        if (what == "open") ++log.openings;
        if (what == "start") ++log.starts;
        if (what == "underrun") log.underrunsAt.push_back(0.0), fields >> log.underrunsAt.back();
        if (what == "close") {
            unsigned long underruns = 0;
            log.closed = static_cast<bool>(fields >> log.closedAt >> underruns >> log.framesPlayed);
        }
    }
    return log;
}

constexpr double kRate = 48000.0;  // the bench's mix rate
constexpr std::uint32_t kNoteOnA4 = 0x90 | 69 << 8 | 100 << 16;
constexpr std::uint32_t kSustainDown = 0xB0 | 64 << 8 | 127 << 16;

// Underruns less than this far apart belong to one episode of the device running dry.
constexpr double kEpisodeMs = 100.0;

int episodesAfterFirstSecond(const std::vector<double>& underrunsAt) {
    int episodes = 0;
    double previous = -kEpisodeMs;
    for (double at : underrunsAt) {
        if (at >= 1000.0 && at - previous >= kEpisodeMs) ++episodes;
        previous = at;
    }
    return episodes;
}

TEST(SharedStreamPlayback, PlaysSixSecondsWithoutRunningDryAfterTheFirst) {
    const std::wstring output = defaultOutputId();
    ASSERT_FALSE(output.empty());
    std::filesystem::remove(KIRO_AUDIO_LOG_FILE);
    {
        test::AudioThreadRun run;
        ASSERT_TRUE(run.bound());
        // Exclusive mode given up on this device: the session opens in shared mode.
        gExclusiveLadder = {output, 3, true};
        parkMidiInput(kMidiInputData, kSustainDown);
        parkMidiInput(kMidiInputData, kNoteOnA4);
        run.start();
        Sleep(6000);
    }
    gExclusiveLadder = {};

    const DeviceLog log = deviceLog();
    EXPECT_EQ(log.openings, 1);
    ASSERT_TRUE(log.closed);
    ASSERT_GT(log.closedAt, 5000.0);
    // What the device played falls short of its clock by less than the first second.
    EXPECT_GT(static_cast<double>(log.framesPlayed), (log.closedAt / 1000.0 - 1.0) * kRate * kKeepingUpShare);
    // After the first second the stream keeps the device fed. A machine busy with other
    // work can still hold the audio thread (or Wine's own mixing thread) up for longer than
    // the deepest queue lasts, which the stream answers by deepening further; one such
    // episode is tolerated, a device that keeps running dry is not.
    EXPECT_LE(episodesAfterFirstSecond(log.underrunsAt), 1);
}

} // namespace
} // namespace kiro::standalone
