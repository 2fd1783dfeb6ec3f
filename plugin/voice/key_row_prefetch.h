// Prefetch of the rows of a key in the tables note-on reads (key_row_prefetch.cpp).
#pragma once

#include <cstdint>

namespace kiro {

struct NoteOnCaches;
struct NoteOnContext;

// Asks for the key's rows ahead of their first read; changes nothing.
void prefetchKeyRows(const NoteOnCaches& caches, int32_t key, double sampleRate);
// Asks for the rows of the key's coefficient sets at the note's curved velocity, once
// setPlacementAndVelocity has set it, if setCoefSets will read them.
void prefetchCoefSetRows(const NoteOnContext& ctx);

} // namespace kiro
