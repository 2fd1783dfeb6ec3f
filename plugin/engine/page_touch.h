// Touching pages before the audio thread needs them. Memory that the process has never
// written, code and constant tables it has never read, and stack a thread has never
// reached all fault on first use (the system maps the page then): in a block, each fault
// is a trip into the system. Activation calls these so that the first blocks fault no more
// than later ones. None of them changes a value, and none belongs on the audio path.
#pragma once

#include <cstddef>

namespace kiro {

// The stack that process and the renderer below it take, with room to spare: the deepest
// blocks measured took about 127 KB below the caller of process.
inline constexpr std::size_t kRendererStackBytes = 192 * 1024;

// Reads every page of the read-only parts of the module (program or library) that holds
// the engine: its code and its constant tables.
void touchModuleImage();

// Writes every page of [begin, begin + bytes) with the values it holds. Only for memory
// that no other thread reads or writes meanwhile.
void touchPages(void* begin, std::size_t bytes);

template <typename T>
void touchPages(T& object) {
    touchPages(&object, sizeof(T));
}

// Writes up to `bytes` of the calling thread's stack below the caller's frame, so that a
// render on this thread later finds its stack in place: as much as the thread's stack has
// room for besides a reserve, and nothing where its limits are unknown.
void touchStack(std::size_t bytes);

} // namespace kiro
