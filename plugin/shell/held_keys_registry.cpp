#include "shell/held_keys_registry.h"

#include <algorithm>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

namespace kiro {

namespace {

// Handles carry a random per-process tag in their upper 32 bits and a serial number in
// their lower 32 bits. The tag makes a handle that was issued in another process (a host
// that runs the processor elsewhere) almost surely unknown here; the serial makes every
// handle of this process new.
class Registry {
public:
    std::int64_t add(const HeldKeys* keys) {
        const std::lock_guard<std::mutex> lock(mutex_);
        const std::int64_t handle = (tag_ << 32) | ++serial_;
        entries_.emplace_back(handle, keys);
        return handle;
    }

    void remove(std::int64_t handle) {
        const std::lock_guard<std::mutex> lock(mutex_);
        std::erase_if(entries_, [handle](const Entry& e) { return e.first == handle; });
    }

    HeldKeysSnapshot read(std::int64_t handle) {
        HeldKeysSnapshot snapshot;
        if (handle == 0) return snapshot;
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto it = std::find_if(entries_.begin(), entries_.end(),
                                     [handle](const Entry& e) { return e.first == handle; });
        if (it != entries_.end()) {
            snapshot.words[0] = it->second->words[0].load();
            snapshot.words[1] = it->second->words[1].load();
        }
        return snapshot;
    }

private:
    using Entry = std::pair<std::int64_t, const HeldKeys*>;

    static std::int64_t randomTag() {
        std::random_device device;
        return static_cast<std::int64_t>(device() & 0x7FFFFFFFu);  // keeps handles positive
    }

    std::mutex mutex_;
    std::vector<Entry> entries_;
    const std::int64_t tag_ = randomTag();
    std::uint32_t serial_ = 0;  // the first handle gets 1, so no handle is ever 0
};

Registry& registry() {
    static Registry instance;
    return instance;
}

} // namespace

HeldKeysRegistration::HeldKeysRegistration(const HeldKeys& keys) : handle_(registry().add(&keys)) {}

HeldKeysRegistration::~HeldKeysRegistration() { registry().remove(handle_); }

HeldKeysSnapshot readHeldKeys(std::int64_t handle) { return registry().read(handle); }

} // namespace kiro
