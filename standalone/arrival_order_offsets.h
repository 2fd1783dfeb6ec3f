// The sample offsets that make the processor take one block's MIDI messages in the order
// they arrived. At each offset the processor applies the parameter points, by parameter
// id, before the events, and one parameter's points must rise in offset. So a message
// keeps the offset of the one before it while that order agrees with arrival (notes after
// notes, a point after points of lower ids, a note after points), and otherwise takes the
// next frame: a point after a note, or after a point of the same or a higher id.
#pragma once

#include <cstdint>

#include "pluginterfaces/base/ftypes.h"

namespace kiro {

class ArrivalOrderOffsets {
public:
    // For a block of `frames` (offsets 0 to frames - 1), all of them free.
    explicit ArrivalOrderOffsets(Steinberg::int32 frames) : lastOffset(frames > 1 ? frames - 1 : 0) {}

    // The offset of the next packed message; -1 when it needs a frame past the block's
    // last (it and everything after it wait for the next block).
    Steinberg::int32 next(std::uint32_t message);

private:
    Steinberg::int32 lastOffset;
    Steinberg::int32 offset = 0;
    Steinberg::int32 highestPointId = -1;  // of the points at offset; -1 when none
    bool eventAtOffset = false;
};

} // namespace kiro
