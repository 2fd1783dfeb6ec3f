// The program's audio thread run inside a test program as Kiro.exe runs it: the plug-in core
// bound with the hand-off's component handler and the audio event made; start() starts the
// thread on the system's default output; stop(), or the destructor, ends and joins it, and
// the destructor releases the core again.
#pragma once

#include <windows.h>

#include <thread>

#include "audio_event.h"
#include "audio_signals.h"
#include "audio_thread.h"
#include "plugin_binding.h"
#include "standalone_hand_off.h"

namespace kiro::test {

class AudioThreadRun {
public:
    AudioThreadRun() : bound_(standalone::bindPlugin(&gHandler)) {
        standalone::gAudioEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        standalone::gAudioRunning = true;
    }
    ~AudioThreadRun() {
        stop();
        CloseHandle(standalone::gAudioEvent);
        standalone::gAudioEvent = nullptr;
        standalone::gAudioRunning = true;
        standalone::releasePlugin();
    }
    AudioThreadRun(const AudioThreadRun&) = delete;
    AudioThreadRun& operator=(const AudioThreadRun&) = delete;

    bool bound() const { return bound_; }
    void start() { thread_ = std::thread(standalone::audioThreadMain); }
    void stop() {
        if (!thread_.joinable()) return;
        standalone::gAudioRunning.exchange(false);
        SetEvent(standalone::gAudioEvent);
        thread_.join();
    }

private:
    bool bound_;
    std::thread thread_;
};

} // namespace kiro::test
