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

bool MidiRing::peek(std::uint32_t& message) const {
    const std::uint64_t entry = slots[readCount & kMask].load(std::memory_order_acquire);
    if (static_cast<std::uint32_t>(entry >> 32) != readCount + 1) return false;
    message = static_cast<std::uint32_t>(entry);
    return true;
}

void MidiRing::pop() {
    // Frees the slot for the writer one lap ahead.
    slots[readCount & kMask].store(pack(readCount + kCapacity, 0), std::memory_order_release);
    ++readCount;
}

} // namespace kiro
