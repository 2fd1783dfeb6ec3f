/*
 * Gives each message of a block its offset from what the current offset already holds.
 */
#include "arrival_order_offsets.h"

#include "midi_translation.h"

namespace kiro {

Steinberg::int32 ArrivalOrderOffsets::next(std::uint32_t message) {
    if (midiMessageIsNote(message)) {
        eventAtOffset = true;
        return offset;
    }
    const Steinberg::int32 id = midiMessageParameter(message);
    if (id < 0) return offset;  // adds nothing
    // Ids 3, 5, 5 get offsets 0, 0, 1.
    if (eventAtOffset || id <= highestPointId) {
        if (offset == lastOffset) return -1;
        ++offset;
        eventAtOffset = false;
    }
    highestPointId = id;
    return offset;
}

} // namespace kiro
