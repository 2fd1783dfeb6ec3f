// Prefetch of the rows of a key in the tables note-on reads (key_row_prefetch.cpp).
#pragma once

#include <cstdint>

namespace kiro {

struct NoteOnCaches;

// Asks for the key's rows ahead of their first read; changes nothing.
void prefetchKeyRows(const NoteOnCaches& caches, int32_t key, double sampleRate);

} // namespace kiro
