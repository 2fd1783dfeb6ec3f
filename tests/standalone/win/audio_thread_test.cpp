// Audio sessions on a fake endpoint: the processor brought to the device's rate, device
// buffers rendered in sub-blocks and converted, and the ways a session ends.
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio_event.h"
#include "audio_signals.h"
#include "audio_session.h"
#include "audio_thread.h"
#include "device_watcher.h"
#include "fake_core_audio.h"
#include "hand_off.h"
#include "standalone/logging_processor.h"

namespace kiro::standalone {
namespace {

using Steinberg::IPtr;
using Steinberg::owned;
using test::FakeEndpoint;

// The thread's hand-off: a note or an edit parked here reaches the first sub-block of the
// next device buffer.
std::unique_ptr<HandOff> handOff;
// The render callbacks are plain functions without a context argument, so they find the processor
// here. The fixture's IPtr owns it; this pointer is set in SetUp and cleared in TearDown.
test::LoggingProcessor* renderingProcessor = nullptr;
// processFrames writes the two channels here, and the renderer is handed the same addresses to
// convert from. They hold one sub-block, so each call overwrites the one before.
float outputLeft[kMaxSubBlockFrames];
float outputRight[kMaxSubBlockFrames];

void prepareInputs(bool firstSubBlock, int32_t frames) { handOff->prepareProcessInputs(firstSubBlock, frames); }

void processFrames(int32_t frames) { handOff->processSubBlock(*renderingProcessor, frames, outputLeft, outputRight); }

// The audio state is global and outlives a test, so SetUp puts every flag it relies on back to a
// known value before a session runs.
class AudioSessions : public testing::Test {
protected:
    void SetUp() override {
        gAudioEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        gAudioRunning = true;
        gDeviceChanged = false;
        // Zero equals no device rate, so the first session has to set the processor up.
        gActiveSampleRate = 0.0;
        gExclusiveLadder = {};
        // With the timer marked as tried and left null, sessions run on the buffer event unless a
        // test makes a timer itself.
        gMillisecondTimerTried = true;
        gMillisecondTimer = nullptr;
        processor = owned(new test::LoggingProcessor());
        renderingProcessor = processor;
        handOff = std::make_unique<HandOff>();
    }
    void TearDown() override {
        CloseHandle(gAudioEvent);
        gAudioEvent = nullptr;
        renderingProcessor = nullptr;
        handOff.reset();
    }

    AudioRenderer renderer() { return {processor, processor, {prepareInputs, processFrames, outputLeft, outputRight}}; }

    // Runs one session on the endpoint, with the enumerator given back afterwards.
    void runSession(FakeEndpoint& endpoint) {
        // The enumerator starts with one reference, which belongs to this function. Once it is
        // released the endpoint must count no object, however the session ended.
        auto* enumerator = new test::FakeEnumerator(endpoint);
        runAudioSession(enumerator, renderer());
        enumerator->Release();
        EXPECT_EQ(endpoint.liveObjects, 0);
    }

    IPtr<test::LoggingProcessor> processor;
};

// Stops the thread after the given number of rendered buffers.
std::function<void()> stopAfter(FakeEndpoint& endpoint, size_t buffers) {
    // The endpoint is captured by reference and has to outlive the callback. ReleaseBuffer records
    // a buffer before it calls this, so the count includes the current one: with 2, the flag falls
    // during the second release.
    return [&endpoint, buffers] {
        if (endpoint.releasedBuffers.size() >= buffers)
            gAudioRunning = false;
    };
}

TEST_F(AudioSessions, ASharedSessionRendersEachRequestInSubBlocksAtTheDeviceRate) {
    FakeEndpoint endpoint;
    endpoint.mix = test::mixFormatOf(2, 32, true, 44100);
    // 31.8367 ms at 44100 Hz is 1403.998 frames, rounded to 1404; 2 ms add 88, which makes 1492.
    // This exceeds one sub-block of 1024, so each buffer is rendered as 1024 + 468.
    endpoint.defaultPeriod = 318367;  // 1404 frames: the shared target is 2 ms + one period = 1492 frames
    endpoint.bufferFrames = 3000;
    endpoint.onReleaseBuffer = stopAfter(endpoint, 2);
    processor->output = 0.25f;
    // A note-on for key 69 at velocity 100, with the status in the lowest byte. Together with the
    // edit below it must show up in the first sub-block alone, the 1 and 1 of the first process
    // call.
    handOff->midi.push(0x90 | 69 << 8 | 100 << 16);
    handOff->edits.park(kParamTone, 0.3);
    runSession(endpoint);

    EXPECT_EQ(processor->calls,
              (std::vector<std::string>{"setupProcessing 44100 1024", "setActive true", "setProcessing true"}));
    EXPECT_EQ(gActiveSampleRate, 44100.0);
    // frames, events, changed parameters
    EXPECT_EQ(processor->processCalls,
              (std::vector<test::ProcessCall>{{1024, 1, 1}, {468, 0, 0}, {1024, 0, 0}, {468, 0, 0}}));

    ASSERT_EQ(endpoint.releasedBuffers.size(), 2u);
    // The fake reports nothing queued, so each request is for the full target. Flags of 0 mean
    // audible data, which is what gets its bytes into endpoint.written.
    EXPECT_EQ(endpoint.releasedBuffers[0], std::make_pair(1492u, DWORD(0)));
    // Two buffers of 1492 stereo frames: 5968 samples, all at the constant that the processor puts
    // out.
    std::vector<float> expected(2 * 2 * 1492, 0.25f);
    std::vector<float> written(endpoint.written.size() / sizeof(float));
    std::memcpy(written.data(), endpoint.written.data(), endpoint.written.size());
    EXPECT_EQ(written, expected);
    EXPECT_EQ(endpoint.starts, 1);
    EXPECT_EQ(endpoint.stops, 1);
}

// The processor's setup is tied to the rate in gActiveSampleRate and not to the session, so two
// sessions at 48000 Hz produce the three calls once.
TEST_F(AudioSessions, ASecondSessionAtTheSameRateLeavesTheProcessorAlone) {
    for (int session = 0; session < 2; ++session) {
        // The first session ended by clearing this flag; without setting it again the second would
        // have nothing to run for.
        gAudioRunning = true;
        FakeEndpoint endpoint;
        endpoint.onReleaseBuffer = stopAfter(endpoint, 1);
        runSession(endpoint);
    }
    EXPECT_EQ(processor->calls,
              (std::vector<std::string>{"setupProcessing 48000 1024", "setActive true", "setProcessing true"}));
}

TEST_F(AudioSessions, AChangeOfTheDefaultDeviceEndsTheSessionAndOneDuringOpeningIsNotLost) {
    DeviceWatcher watcher;
    FakeEndpoint endpoint;
    // The change arrives while the first buffer is being released, so the session must end before
    // it asks for a second one.
    endpoint.onReleaseBuffer = [&watcher] { watcher.OnDefaultDeviceChanged(eRender, eConsole, L"headphones"); };
    runSession(endpoint);
    EXPECT_EQ(endpoint.releasedBuffers.size(), 1u);
    // Still set, so it was the device change that ended the session and not a stop request.
    EXPECT_TRUE(gAudioRunning);

    FakeEndpoint changingWhileOpening;
    // The format query is part of the opening, so the change falls between the start of the
    // opening and the first buffer. Refusing the format sends the session on to shared mode.
    changingWhileOpening.acceptsExclusive = [&watcher](const WAVEFORMATEXTENSIBLE&) {
        watcher.OnDefaultDeviceChanged(eRender, eConsole, L"headphones");
        return false;
    };
    changingWhileOpening.onReleaseBuffer = stopAfter(changingWhileOpening, 3);  // should the change be missed
    runSession(changingWhileOpening);
    EXPECT_EQ(changingWhileOpening.starts, 1);
    // The stream was started, yet the pending change ends the session before it renders.
    EXPECT_TRUE(changingWhileOpening.releasedBuffers.empty());
    EXPECT_TRUE(gDeviceChanged) << "the next session opens the new default device";
}

// The three failures strike at different stages: no device to open, a refused Start, and a
// GetBuffer that fails once the stream runs. Each must lead to the same pause and the same clean
// end.
TEST_F(AudioSessions, AFailingDeviceIsRetriedAfterAPauseThatTheStopRequestCutsShort) {
    const std::function<void(FakeEndpoint&)> failures[] = {
        [](FakeEndpoint& e) { e.hasDefault = false; },
        [](FakeEndpoint& e) { e.startResult = AUDCLNT_E_DEVICE_IN_USE; },
        [](FakeEndpoint& e) { e.getBufferResult = AUDCLNT_E_DEVICE_INVALIDATED; },
    };
    for (const auto& fail : failures) {
        gAudioRunning = true;
        FakeEndpoint endpoint;
        fail(endpoint);
        auto* enumerator = new test::FakeEnumerator(endpoint);
        const AudioRenderer r = renderer();
        std::thread audio([&] { runAudioSessions(enumerator, r); });
        // Long enough for a retry without a pause to show as a second request for the default
        // device.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto stop = std::chrono::steady_clock::now();
        // The flag falls before the event is signalled, so a thread woken by the event already
        // sees the stop request.
        gAudioRunning = false;
        SetEvent(gAudioEvent);
        audio.join();
        const auto stopping = std::chrono::steady_clock::now() - stop;
        EXPECT_EQ(endpoint.defaultRequests, 1) << "one opening in the first 300 ms";
        EXPECT_LT(stopping, std::chrono::milliseconds(600)) << "the stop request ends the pause";
        // The fake clears this on unregistering. A client left registered could be called after it
        // is gone.
        EXPECT_EQ(enumerator->registered, nullptr);
        enumerator->Release();
        EXPECT_EQ(endpoint.liveObjects, 0);
    }
}

// Needs a real timer, because the level rises only if the loop keeps waking to find the queue
// empty.
TEST_F(AudioSessions, AnExclusiveStreamThatFailsItsHealthWindowRaisesTheLevel) {
    gMillisecondTimer = createMillisecondTimer();
    ASSERT_NE(gMillisecondTimer, nullptr);
    FakeEndpoint endpoint;  // never has anything queued: every wake after the 20th is an underrun
    endpoint.acceptsExclusive = [](const WAVEFORMATEXTENSIBLE& f) { return f.Format.wBitsPerSample == 16; };
    endpoint.onReleaseBuffer = stopAfter(endpoint, 5000);  // about 5 s, should the window pass
    runSession(endpoint);
    CloseHandle(gMillisecondTimer);
    gMillisecondTimer = nullptr;

    EXPECT_EQ(endpoint.initializeCalls.size(), 1u);
    EXPECT_EQ(endpoint.eventHandle, nullptr) << "timer-driven";
    EXPECT_GT(endpoint.releasedBuffers.size(), 20u);
    // The target at level 0: 48 + 2 * 144 = 336 frames. Silence is queued first so that the stream
    // does not start empty.
    EXPECT_EQ(endpoint.releasedBuffers[0], std::make_pair(336u, DWORD(AUDCLNT_BUFFERFLAGS_SILENT))) << "pre-roll";
    EXPECT_EQ(gExclusiveLadder.exclusiveFailures, 1);
    // Had stopAfter ended the run, this would be false; the session gave up by itself after the
    // underruns.
    EXPECT_TRUE(gAudioRunning);
}

TEST(DeviceWatcher, OnlyTheConsoleRenderDeviceCounts) {
    struct Case {
        EDataFlow flow;
        ERole role;
        bool counts;
    };
    const Case cases[] = {{eRender, eConsole, true},
                          {eRender, eMultimedia, false},
                          {eRender, eCommunications, false},
                          {eCapture, eConsole, false}};
    DeviceWatcher watcher;
    gAudioEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    for (const Case& c : cases) {
        // The flag has to be cleared by hand for each case. The event resets itself, since the
        // successful wait below takes its signal.
        gDeviceChanged = false;
        EXPECT_EQ(watcher.OnDefaultDeviceChanged(c.flow, c.role, L"device"), S_OK);
        EXPECT_EQ(gDeviceChanged.load(), c.counts);
        EXPECT_EQ(WaitForSingleObject(gAudioEvent, 0) == WAIT_OBJECT_0, c.counts);
    }
    CloseHandle(gAudioEvent);
    gAudioEvent = nullptr;
    gDeviceChanged = false;

    void* object = nullptr;
    EXPECT_EQ(watcher.QueryInterface(__uuidof(IMMNotificationClient), &object), S_OK);
    EXPECT_EQ(object, static_cast<IMMNotificationClient*>(&watcher));
    // Refusing an interface must also null the pointer, which still holds the result of the
    // successful query.
    EXPECT_EQ(watcher.QueryInterface(__uuidof(IMMDevice), &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    // The watcher lives on the stack, so its count is a constant 1 and neither call may ever
    // delete it.
    EXPECT_EQ(watcher.AddRef(), 1u);
    EXPECT_EQ(watcher.Release(), 1u);
}

}  // namespace
} // namespace kiro::standalone
