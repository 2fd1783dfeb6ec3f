// The audio thread plays the program's plug-in core through the bench's default output,
// whose ALSA device plays by the clock and writes what it plays to a file
// (tools/wine-bench.sh): a note parked in the hand-off, as a MIDI input parks it, comes out
// there at the device's rate; so does one that a MIDI input (a fake device behind the MIDI
// manager) delivers to the WinMM callback.
#include <windows.h>
#include <audioclient.h>
#include <mmdeviceapi.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio_thread_run.h"
#include "midi.h"
#include "standalone/fake_midi_platform.h"
#include "standalone_hand_off.h"
#include "win/midi_input_callback.h"

namespace kiro::standalone {
namespace {

// The default output's mix format, as the audio thread finds it.
WAVEFORMATEX mixFormat() {
    WAVEFORMATEX format{};
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    IMMDeviceEnumerator* devices = nullptr;
    IMMDevice* device = nullptr;
    IAudioClient* client = nullptr;
    WAVEFORMATEX* mix = nullptr;
    if (SUCCEEDED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                   reinterpret_cast<void**>(&devices))) &&
        SUCCEEDED(devices->GetDefaultAudioEndpoint(eRender, eConsole, &device)) &&
        SUCCEEDED(device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&client))) &&
        SUCCEEDED(client->GetMixFormat(&mix)))
        format = *mix;
    CoTaskMemFree(mix);
    if (client) client->Release();
    if (device) device->Release();
    if (devices) devices->Release();
    CoUninitialize();
    return format;
}

std::uintmax_t capturedBytes() {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(KIRO_AUDIO_CAPTURE_FILE, error);
    return error ? 0 : size;
}

std::vector<float> capturedSamples() {
    std::ifstream file(KIRO_AUDIO_CAPTURE_FILE, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

// The period in frames, between minLag and maxLag, at which the signal best matches itself.
size_t strongestPeriod(const std::vector<float>& x, size_t minLag, size_t maxLag) {
    size_t best = 0;
    double bestScore = -1e300;
    const size_t n = x.size() - maxLag;
    for (size_t lag = minLag; lag <= maxLag; ++lag) {
        double score = 0.0;
        for (size_t i = 0; i < n; ++i)
            score += static_cast<double>(x[i]) * x[i + lag];
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

constexpr std::uint32_t kNoteOnA4 = 0x90 | 69 << 8 | 100 << 16;  // 440 Hz

// Binds the plug-in core, lets parkNote park a note and plays it through the audio thread;
// what reaches the file is the note at the device's rate.
void expectA4PlayedAfter(const std::function<void()>& parkNote) {
    const WAVEFORMATEX format = mixFormat();
    ASSERT_EQ(format.wBitsPerSample, 32) << "the bench's mix format is 32-bit float";
    ASSERT_EQ(format.nChannels, 2);
    const double rate = format.nSamplesPerSec;
    std::remove(KIRO_AUDIO_CAPTURE_FILE);

    {
        test::AudioThreadRun run;
        ASSERT_TRUE(run.bound());
        parkNote();
        run.start();
        // The device plays by the clock, and how much has reached the file depends on the
        // machine's load: wait for 0.4 s of audio, for up to 20 s.
        const auto wanted = static_cast<std::uintmax_t>(0.4 * rate) * format.nBlockAlign;
        for (int waited = 0; waited < 20000 && capturedBytes() < wanted; waited += 50)
            Sleep(50);
    }

    const std::vector<float> samples = capturedSamples();
    std::vector<float> left;
    float peak = 0.0f;
    for (size_t i = 0; i < samples.size(); i += 2) {
        ASSERT_TRUE(std::isfinite(samples[i]) && std::isfinite(samples[i + 1])) << "frame " << i / 2;
        left.push_back(samples[i]);
        peak = std::max({peak, std::abs(samples[i]), std::abs(samples[i + 1])});
    }
    ASSERT_GT(left.size(), static_cast<size_t>(0.3 * rate)) << "at least 0.3 s were played";
    EXPECT_GT(peak, 0.01f) << "the note sounds";

    // 0.2 s of the note after its first 20 ms: its period is that of 440 Hz at the device's rate.
    const auto onset = std::find_if(left.begin(), left.end(), [](float v) { return std::abs(v) > 1e-4f; });
    ASSERT_GT(std::distance(onset, left.end()), static_cast<long>(0.25 * rate));
    const std::vector<float> note(onset + static_cast<long>(0.02 * rate), onset + static_cast<long>(0.22 * rate));
    const size_t period = strongestPeriod(note, static_cast<size_t>(rate / 800), static_cast<size_t>(rate / 300));
    EXPECT_NEAR(rate / period, 440.0, 440.0 * 0.02);
}

TEST(AudioPlayback, ANoteParkedInTheHandOffIsPlayedAtTheDevicesRate) {
    expectA4PlayedAfter([] { parkMidiInput(kMidiInputData, kNoteOnA4); });
}

TEST(AudioPlayback, ANoteFromAMidiInputReachesTheDevice) {
    test::FakeMidiPlatform platform;
    platform.devices = {{L"Keys"}};
    {
        Midi midi(platform, gHandOff.midi);
        ASSERT_EQ(midi.inputs().size(), 1u);
        const auto device = reinterpret_cast<HMIDIIN>(midi.inputs()[0]);
        // The driver calls back on a thread of its own, with the time stamp in param2.
        expectA4PlayedAfter([device] {
            std::thread driver(midiInputCallback, device, MIM_DATA, 0, kNoteOnA4, 12);
            driver.join();
        });
    }
    // Closing the input released what it held; nobody reads the ring any more, so take that back.
    std::uint32_t message = 0;
    ASSERT_TRUE(gHandOff.midi.peek(message));
    EXPECT_EQ(message, 0xB0u | 123u << 8);
    gHandOff.midi.pop();
    EXPECT_FALSE(gHandOff.midi.peek(message));
}

}  // namespace
} // namespace kiro::standalone
