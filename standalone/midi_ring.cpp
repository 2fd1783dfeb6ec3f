#include "midi_ring.h"

namespace kiro {

namespace {
constexpr std::uint32_t kMask = MidiRing::kCapacity - 1;
static_assert((MidiRing::kCapacity & kMask) == 0, "the capacity must be a power of two");
} // namespace

MidiRing::MidiRing() {
    for (std::uint32_t i = 0; i < kCapacity; ++i) slots[i].store(pack(i, 0), std::memory_order_relaxed);
}

bool MidiRing::push(std::uint32_t message) {
    std::uint32_t position = writeCount.load(std::memory_order_relaxed);
    for (;;) {
        std::atomic<std::uint64_t>& slot = slots[position & kMask];
        const auto sequence = static_cast<std::uint32_t>(slot.load(std::memory_order_acquire) >> 32);
        const auto lead = static_cast<std::int32_t>(sequence - position);
        if (lead == 0) {
            // The slot is free for this counter value: claim it, then publish.
            if (writeCount.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                slot.store(pack(position + 1, message), std::memory_order_release);
                return true;
            }
            // position now holds the counter another writer left; look again.
        } else if (lead < 0) {
            return false;  // the slot still holds a message from one lap ago: full
        } else {
            position = writeCount.load(std::memory_order_relaxed);  // another writer got ahead
        }
    }
}

void MidiRing::pushReserved(std::uint32_t message) {
    // Every message claimed before this load comes out first: the reader waits for each
    // slot in turn to be published.
    const std::uint32_t turn = writeCount.load(std::memory_order_acquire);
    reserved.store(pack(turn, (message & 0xFFFFFF) | static_cast<std::uint32_t>(kReservedPresent)),
                   std::memory_order_release);
}

bool MidiRing::peek(std::uint32_t& message) {
    // The slot first: a reserved message parked before the slot's message was pushed is
    // then seen too, and goes first.
    const std::uint64_t entry = slots[readCount & kMask].load(std::memory_order_acquire);
    const std::uint64_t waiting = reserved.load(std::memory_order_acquire);
    // Its turn has come when the reader is there, or already past it (the reserved message
    // was parked while other threads pushed the messages the reader has taken since).
    const auto ahead = static_cast<std::int32_t>(static_cast<std::uint32_t>(waiting >> 32) - readCount);
    if ((waiting & kReservedPresent) != 0 && ahead <= 0) {
        peekedReserved = waiting;
        message = static_cast<std::uint32_t>(waiting) & 0xFFFFFF;
        return true;
    }
    peekedReserved = 0;
    if (static_cast<std::uint32_t>(entry >> 32) != readCount + 1) return false;
    message = static_cast<std::uint32_t>(entry);
    return true;
}

void MidiRing::pop() {
    if (peekedReserved != 0) {
        // A newer reserved message parked since the peek stays for its own turn.
        reserved.compare_exchange_strong(peekedReserved, 0, std::memory_order_relaxed);
        peekedReserved = 0;
        return;
    }
    // Frees the slot for the writer one lap ahead.
    slots[readCount & kMask].store(pack(readCount + kCapacity, 0), std::memory_order_release);
    ++readCount;
}

} // namespace kiro
