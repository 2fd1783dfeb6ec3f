// The process-wide table through which the controller (and the editor behind it) reads a
// processor's held keys.
//
// A processor does not hand out the address of its HeldKeys words. It registers them here
// for its whole life and sends the controller only the handle of its entry. A reader looks
// the handle up under the table's lock and copies the words while the entry is known to be
// alive, so a handle that was never issued, one that came from another process and one
// whose processor is gone all read as "no keys held" instead of reaching freed or foreign
// memory. Handles are never reused within a process.
//
// Threads: registration and reading take the table's lock; they run on the threads that
// construct, destroy and display processors. The audio thread never comes here: it writes
// the registered words with its own atomics.
#pragma once

#include <cstdint>

#include "shell/held_keys.h"

namespace kiro {

// A copy of the two held-keys words at one moment (each word loaded whole).
struct HeldKeysSnapshot {
    std::uint64_t words[2] = {0, 0};

    bool isHeld(int key) const {
        return HeldKeys::covers(key) && (words[HeldKeys::wordOf(key)] & HeldKeys::bitOf(key)) != 0;
    }
    bool any() const { return (words[0] | words[1]) != 0; }
};

// Keeps one HeldKeys in the table from construction to destruction. The words must outlive
// the registration (declare it after them).
class HeldKeysRegistration {
public:
    explicit HeldKeysRegistration(const HeldKeys& keys);
    ~HeldKeysRegistration();
    HeldKeysRegistration(const HeldKeysRegistration&) = delete;
    HeldKeysRegistration& operator=(const HeldKeysRegistration&) = delete;

    // The entry's handle: never 0, unique in this process.
    std::int64_t handle() const { return handle_; }

private:
    std::int64_t handle_;
};

// The held keys behind a handle; none when the handle is 0 or names no living entry.
HeldKeysSnapshot readHeldKeys(std::int64_t handle);

} // namespace kiro
