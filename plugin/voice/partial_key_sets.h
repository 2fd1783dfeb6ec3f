// The per-key structures that the partial loop fills while it visits one chosen partial:
// the single-key first-partial sets, the low-key bank and the coefficient sets. Each
// function checks its own key, partial and velocity gate and changes nothing otherwise.
#pragma once

#include "voice/note_on_context.h"

namespace kiro {

// Keys 27, 63, 36, 56, 72, 64 and 77.                                 first_partial_sets.cpp
void setSingleKeyFirstPartialSets(NoteOnContext& ctx);
// Key 62, harmonic 7.                                                 first_partial_sets.cpp
void setKey62SeventhPartialSet(NoteOnContext& ctx);
// Key 93, harmonic 1.                                                 first_partial_sets.cpp
void setKey93FirstPartialSet(NoteOnContext& ctx);
// Keys 21 to 24: the five rotating components with their envelopes.  low_key_bank_setup.cpp
void setLowKeyBank(NoteOnContext& ctx);
// The coefficient sets of the listed keys.                            coef_sets_setup.cpp
void setCoefSets(NoteOnContext& ctx);

} // namespace kiro
