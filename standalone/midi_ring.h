// Short MIDI messages on their way to the audio thread: a fixed ring of 4096 messages that
// any number of threads may write (every open input's driver callback, and the main thread
// when it releases the notes of inputs it closes) and the audio thread alone reads.
// Nobody waits on anybody: a writer claims a slot with a compare-exchange on the write
// counter and then publishes the message in the slot; the reader takes messages in order
// up to the first one not yet published and leaves the rest for its next look.
//
// A message is packed as WinMM delivers it: status byte in bits 0 to 7, first data byte
// in bits 8 to 15, second data byte in bits 16 to 23.
//
// Besides the slots there is one reserved place for a message that must not be lost (the
// all-notes-off of closed inputs): it takes its turn after every message pushed before it,
// however full the ring is.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace kiro {

class MidiRing {
public:
    static constexpr std::uint32_t kCapacity = 4096;  // a power of two

    MidiRing();

    // Any thread. False when the ring is full: the message is dropped.
    bool push(std::uint32_t message);

    // Any thread: parks a message in the reserved place, which a full ring cannot refuse.
    // It comes out after every message pushed before this call and before every message
    // pushed after it. A reserved message the reader has not taken yet is replaced, and
    // comes out at the new one's turn: the place suits a message whose newest copy stands
    // for the earlier ones.
    void pushReserved(std::uint32_t message);

    // Reader only: the oldest published message (the reserved one when its turn has
    // come), left in the ring; false when none.
    bool peek(std::uint32_t& message);
    // Reader only, after a successful peek: removes that message.
    void pop();

private:
    // Each slot holds its sequence number in the high 32 bits and the message in the low.
    // Sequence n + 1 means "holds the message of counter value n"; n means "free for the
    // writer of counter value n".
    static std::uint64_t pack(std::uint32_t sequence, std::uint32_t message) {
        return (static_cast<std::uint64_t>(sequence) << 32) | message;
    }

    // The reserved place: its turn (the write count when it was parked) in the high 32
    // bits, the message in the low, kReservedPresent set while it waits; 0 when empty.
    static constexpr std::uint64_t kReservedPresent = std::uint64_t{1} << 31;

    std::array<std::atomic<std::uint64_t>, kCapacity> slots;
    alignas(64) std::atomic<std::uint32_t> writeCount{0};
    alignas(64) std::atomic<std::uint64_t> reserved{0};
    alignas(64) std::uint32_t readCount = 0;
    std::uint64_t peekedReserved = 0;  // the reserved entry the last peek gave out; 0 for a slot's
};

} // namespace kiro
