// How the instrument settings cross between the thread that calls getState and setState
// (a host's user-interface thread) and the audio thread, without a lock and without a
// torn value.
//
// The engine's own fields are plain values that only the audio thread writes. setState
// posts a validated blob to a StateHandOff; the audio thread takes it at the start of its
// next block and applies it there, so a new state is in force from the next block on.
// getState reads a SettingsMirror, which the audio thread updates whenever it applies a
// setting and which setState updates at once.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "shell/processor_state.h"

namespace kiro {

// The settings the state blob carries, as the processor holds them, each readable and
// writable whole from any thread.
struct SettingsMirror {
    std::atomic<double> tone{0.0};
    std::atomic<double> body{0.0};
    std::atomic<double> touch{0.0};
    std::atomic<double> output{0.0};
    std::atomic<float> pedalNoise{0.0f};  // the engine's form: twice the normalised value
    std::atomic<bool> toneTiltEnabled{false};
    std::atomic<bool> audiencePerspective{false};
};

// A state blob's values on their way to the audio thread. post stores the values, then
// publishes a new serial; take, on the audio thread, returns each published blob once.
// Each value is one atomic: a blob posted while the audio thread takes the previous one
// can mix the two for one block, and its newer serial makes the next block apply it whole.
class StateHandOff {
public:
    void post(const ProcessorStateValues& values, bool toneTilt) {
        for (int i = 0; i < kStateValueCount; ++i) values_[i].store(values[i], std::memory_order_relaxed);
        toneTilt_.store(toneTilt, std::memory_order_relaxed);
        serial_.fetch_add(1, std::memory_order_release);
    }

    // Audio thread only. Loads only, no read-modify-write.
    bool take(ProcessorStateValues& values, bool& toneTilt) {
        const std::uint32_t serial = serial_.load(std::memory_order_acquire);
        if (serial == takenSerial_) return false;
        takenSerial_ = serial;
        for (int i = 0; i < kStateValueCount; ++i) values[i] = values_[i].load(std::memory_order_relaxed);
        toneTilt = toneTilt_.load(std::memory_order_relaxed);
        return true;
    }

private:
    std::array<std::atomic<double>, kStateValueCount> values_{};
    std::atomic<bool> toneTilt_{false};
    std::atomic<std::uint32_t> serial_{0};
    std::uint32_t takenSerial_ = 0;  // audio thread only
};

static_assert(std::atomic<double>::is_always_lock_free && std::atomic<float>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free && std::atomic<std::uint32_t>::is_always_lock_free);

} // namespace kiro
