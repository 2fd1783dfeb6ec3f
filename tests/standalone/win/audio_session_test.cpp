// Opening the default render device: the exclusive format list, the period ladder, the
// fall-back to shared mode and the frame counts, against a fake endpoint.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio_event.h"
#include "audio_signals.h"
#include "audio_session.h"
#include "fake_core_audio.h"

namespace kiro::standalone {
namespace {

using test::FakeEndpoint;
using test::InitializeCall;

// REFERENCE_TIME counts units of 100 ns, so 10000 of them are one millisecond; 3 * kMs is the fake
// endpoint's minimum period of 30000.
constexpr REFERENCE_TIME kMs = 10000;
constexpr DWORD kEvent = AUDCLNT_STREAMFLAGS_EVENTCALLBACK;
constexpr AUDCLNT_SHAREMODE kExclusive = AUDCLNT_SHAREMODE_EXCLUSIVE;
constexpr AUDCLNT_SHAREMODE kShared = AUDCLNT_SHAREMODE_SHARED;

// Looks at the first field of the sub-format alone: 3 stands for IEEE float, as in
// WAVE_FORMAT_IEEE_FLOAT, and 1 for PCM.
bool isFloat(const WAVEFORMATEXTENSIBLE& f) { return f.SubFormat.Data1 == 3; }

// Accepts the exclusive formats of the given container and valid bits, PCM or float.
std::function<bool(const WAVEFORMATEXTENSIBLE&)> accepts(std::vector<std::pair<int, bool>> bitsAndFloat) {
    // The list is captured by value because the returned function outlives the parameter. Each
    // pair names valid bits and float or PCM; the container is held only to agree with the block
    // size, so stereo in 32-bit containers needs 2 * 32 / 8 = 8 bytes a frame.
    return [bitsAndFloat](const WAVEFORMATEXTENSIBLE& f) {
        for (auto [valid, asFloat] : bitsAndFloat)
            if (f.Samples.wValidBitsPerSample == valid && isFloat(f) == asFloat && f.Format.nChannels == 2 &&
                f.Format.nSamplesPerSec == 48000 && f.Format.nBlockAlign == 2 * f.Format.wBitsPerSample / 8 &&
                f.dwChannelMask == 3)
                return true;
        return false;
    };
}

// One row of the table below: how the endpoint and the ladder stand before the opening, then what
// must come out. The defaults describe a stereo float session in shared mode, so a row names just
// what differs. Designated initializers must follow the order of these fields.
struct OpeningCase {
    const char* name;
    std::function<void(FakeEndpoint&)> device;
    // The ladder level that the opening starts from, copied into gExclusiveLadder.
    int32_t failures = 0;
    bool disabled = false;
    bool haveTimer = true;
    // Expected:
    bool opened = true;
    bool exclusive = false;
    bool timerDriven = false;
    SampleKind kind = kFloat32Samples;
    uint32_t channels = 2;
    uint32_t periodFrames = 0;
    uint32_t targetFrames = 0;
    // Compared even when the opening is expected to fail; left empty, it demands that Initialize
    // was not called at all.
    std::vector<InitializeCall> initializes = {};
};

class AudioSessionOpening : public testing::Test {
protected:
    void SetUp() override {
        gAudioEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        timerStandIn = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        // Marks the timer as already tried, so that gMillisecondTimer stays as each case sets it,
        // null included.
        gMillisecondTimerTried = true;
    }
    void TearDown() override {
        CloseHandle(gAudioEvent);
        gAudioEvent = nullptr;
        CloseHandle(timerStandIn);
        // In these tests this global just borrows timerStandIn, which is closed above, so it is
        // cleared and not closed a second time.
        gMillisecondTimer = nullptr;
    }

    // Opens a session on the endpoint at the ladder level, checks it against the case
    // and that releasing it gives every object back.
    void open(const OpeningCase& c) {
        SCOPED_TRACE(c.name);
        // Declared before the objects that refer to it: each of them counts itself down in the
        // endpoint when it is destroyed.
        FakeEndpoint endpoint;
        if (c.device)
            c.device(endpoint);
        // The id equals the fake endpoint's default id. With another one the ladder would start
        // again at level 0 and the case's level would be lost.
        gExclusiveLadder = {L"speakers", c.failures, c.disabled};
        gMillisecondTimer = c.haveTimer ? timerStandIn : nullptr;
        auto* enumerator = new test::FakeEnumerator(endpoint);

        AudioSession s;
        EXPECT_EQ(openAudioSession(enumerator, s), c.opened);
        EXPECT_EQ(endpoint.initializeCalls, c.initializes);
        if (c.opened) {
            EXPECT_EQ(s.exclusive, c.exclusive);
            EXPECT_EQ(s.timerDriven, c.timerDriven);
            EXPECT_EQ(s.sampleKind, c.kind);
            EXPECT_EQ(s.channelCount, c.channels);
            EXPECT_EQ(s.deviceSampleRate, 48000u);
            EXPECT_EQ(s.bufferFrames, endpoint.bufferFrames);
            EXPECT_EQ(s.periodFrames, c.periodFrames);
            EXPECT_EQ(s.targetFrames, c.targetFrames);
            // A timer-driven stream must not be given an event; an event-driven one must get the
            // very event that the stop request and the device watcher signal.
            EXPECT_EQ(endpoint.eventHandle, c.timerDriven ? nullptr : gAudioEvent);
            EXPECT_NE(s.renderClient, nullptr);
        }
        // Runs after a failed opening too, so releasing has to cope with a session that was filled
        // only in part.
        releaseAudioSession(s);
        EXPECT_EQ(s.client, nullptr);
        EXPECT_EQ(s.mixFormat, nullptr);
        enumerator->Release();
        // The enumerator goes first because it counts as a live object itself. Anything above zero
        // now is a reference that the opening or the release kept.
        EXPECT_EQ(endpoint.liveObjects, 0);
    }

    // An ordinary event that nobody signals. Opening a session needs a timer handle to choose the
    // timer-driven way, but these tests don't wait on it.
    HANDLE timerStandIn = nullptr;
};

// The expected numbers follow three patterns at 48 kHz. Timer-driven: the buffer lasts four
// periods and the target is 1 ms plus two periods, 48 + 2 * 144 = 336 frames. Event-driven
// exclusive: buffer and period are equal and the target is the whole device buffer, 1440. Shared:
// both durations are 0 and the target is 2 ms plus one period, 96 + 480 = 576.
TEST_F(AudioSessionOpening, FormatLadderAndPeriods) {
    // Minimum period 3 ms (144 frames at 48 kHz), default 10 ms (480 frames); buffer 1440 frames.
    const auto pcm24AndFloat = [](FakeEndpoint& e) { e.acceptsExclusive = accepts({{24, false}, {32, true}}); };
    const auto pcm16Only = [](FakeEndpoint& e) { e.acceptsExclusive = accepts({{16, false}}); };
    const OpeningCase cases[] = {
        {.name = "24-bit PCM is preferred to float; level 0 asks the minimum period on the timer",
         .device = pcm24AndFloat, .exclusive = true, .timerDriven = true, .kind = kInt32Samples,
         .periodFrames = 144, .targetFrames = 48 + 2 * 144,
         .initializes = {{kExclusive, 0, 12 * kMs, 3 * kMs, 32, 24}}},
        {.name = "only 16-bit PCM", .device = pcm16Only, .exclusive = true, .timerDriven = true,
         .kind = kInt16Samples, .periodFrames = 144, .targetFrames = 336,
         .initializes = {{kExclusive, 0, 12 * kMs, 3 * kMs, 16, 16}}},
        {.name = "level 1 asks twice the minimum period", .device = pcm16Only, .failures = 1, .exclusive = true,
         .timerDriven = true, .kind = kInt16Samples, .periodFrames = 288, .targetFrames = 48 + 2 * 288,
         .initializes = {{kExclusive, 0, 24 * kMs, 6 * kMs, 16, 16}}},
        {.name = "level 2 asks the default period, event-driven", .device = pcm16Only, .failures = 2,
         .exclusive = true, .kind = kInt16Samples, .periodFrames = 480, .targetFrames = 1440,
         .initializes = {{kExclusive, kEvent, 10 * kMs, 10 * kMs, 16, 16}}},
        {.name = "without the timer level 0 is event-driven", .device = pcm16Only, .haveTimer = false,
         .exclusive = true, .kind = kInt16Samples, .periodFrames = 144, .targetFrames = 1440,
         .initializes = {{kExclusive, kEvent, 3 * kMs, 3 * kMs, 16, 16}}},
        {.name = "a buffer size that is not aligned is asked again at the device's buffer duration",
         .device = [](FakeEndpoint& e) {
             e.acceptsExclusive = accepts({{32, true}});
             // Only the first Initialize is refused; the list is then used up and the second one
             // gets S_OK.
             e.initializeResults = {AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED};
             // 150 frames at 48 kHz last 3.125 ms, the 31250 units of the second request. The
             // target of 336 frames no longer fits the buffer and is cut to 150, while the period
             // stays 144.
             e.bufferFrames = 150;  // 31250 x 100 ns
         },
         .exclusive = true, .timerDriven = true, .periodFrames = 144, .targetFrames = 150,
         .initializes = {{kExclusive, 0, 12 * kMs, 3 * kMs, 32, 32}, {kExclusive, 0, 31250, 3 * kMs, 32, 32}}},
        {.name = "event-driven alignment takes the aligned duration as period too",
         .device = [](FakeEndpoint& e) {
             e.acceptsExclusive = accepts({{32, true}});
             // Here the second request carries 31250 both as duration and as period, because the
             // two must be equal in an event-driven exclusive stream. The target is again the
             // whole buffer of 150 frames.
             e.initializeResults = {AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED};
             e.bufferFrames = 150;
         },
         .failures = 2, .exclusive = true, .periodFrames = 480, .targetFrames = 150,
         .initializes = {{kExclusive, kEvent, 10 * kMs, 10 * kMs, 32, 32}, {kExclusive, kEvent, 31250, 31250, 32, 32}}},
        {.name = "a refused exclusive Initialize falls back to shared mode on a fresh client",
         .device = [](FakeEndpoint& e) {
             e.acceptsExclusive = accepts({{24, false}});
             // The answers are counted per endpoint and not per client, so the shared Initialize
             // on the new client is the second call and succeeds.
             e.initializeResults = {AUDCLNT_E_DEVICE_IN_USE};
         },
         .periodFrames = 480, .targetFrames = 96 + 480,
         .initializes = {{kExclusive, 0, 12 * kMs, 3 * kMs, 32, 24}, {kShared, kEvent, 0, 0, 32, 32}}},
        {.name = "no exclusive format: shared at a six-channel mix format",
         .device = [](FakeEndpoint& e) { e.mix = test::mixFormatOf(6, 16, false); },
         .kind = kInt16Samples, .channels = 6, .periodFrames = 480, .targetFrames = 576,
         .initializes = {{kShared, kEvent, 0, 0, 16, 16}}},
        {.name = "shared at a mono float mix format without the extensible header",
         .device = [](FakeEndpoint& e) { e.mix = test::mixFormatOf(1, 32, true, 48000, WAVE_FORMAT_IEEE_FLOAT); },
         .channels = 1, .periodFrames = 480, .targetFrames = 576, .initializes = {{kShared, kEvent, 0, 0, 32, 32}}},
        {.name = "exclusive mode given up: shared even when exclusive formats are accepted", .device = pcm16Only,
         .failures = 3, .disabled = true, .periodFrames = 480, .targetFrames = 576,
         .initializes = {{kShared, kEvent, 0, 0, 32, 32}}},
        {.name = "64-bit float mix format fails the opening",
         .device = [](FakeEndpoint& e) { e.mix = test::mixFormatOf(2, 64, true); }, .opened = false},
        {.name = "24-bit samples in 3-byte containers fail the opening",
         .device = [](FakeEndpoint& e) { e.mix = test::mixFormatOf(2, 24, false); }, .opened = false},
        {.name = "no default device", .device = [](FakeEndpoint& e) { e.hasDefault = false; }, .opened = false},
    };
    for (const OpeningCase& c : cases)
        open(c);
}

// The ladder belongs to one device id. The same id keeps level 2 and the disabled mark; a
// different id, or one that can't be read, resets both and is stored, the unreadable one as an
// empty string.
TEST_F(AudioSessionOpening, TheLadderStartsAgainOnAnotherEndpoint) {
    struct Case {
        const wchar_t* id;
        int32_t failures;
    };
    const Case cases[] = {{L"speakers", 2}, {L"headphones", 0}, {nullptr, 0}};
    for (const Case& c : cases) {
        FakeEndpoint endpoint;
        endpoint.id = c.id;
        // Set anew for each case, since an opening may overwrite it.
        gExclusiveLadder = {L"speakers", 2, true};
        auto* enumerator = new test::FakeEnumerator(endpoint);
        AudioSession s;
        EXPECT_TRUE(openAudioSession(enumerator, s));
        releaseAudioSession(s);
        enumerator->Release();
        EXPECT_EQ(gExclusiveLadder.exclusiveFailures, c.failures);
        // The mark is kept or cleared together with the level, so a level other than 0 also tells
        // that the mark must still be there.
        EXPECT_EQ(gExclusiveLadder.exclusiveDisabled, c.failures != 0);
        EXPECT_EQ(gExclusiveLadder.audioDeviceId, c.id ? c.id : L"");
    }
}

// Uses the real timer. Five waits in a row must each end within a second, which shows that it goes
// on firing after the first time; the spacing between them is not measured.
TEST(MillisecondTimer, FiresEveryMillisecond) {
    HANDLE timer = createMillisecondTimer();
    // Stops here on a null handle, on which the waits below could not succeed.
    ASSERT_NE(timer, nullptr);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(WaitForSingleObject(timer, 1000), WAIT_OBJECT_0);
    CloseHandle(timer);
}

}  // namespace
} // namespace kiro::standalone
