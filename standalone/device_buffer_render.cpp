/*
 * Renders a device buffer piece by piece through two channel buffers that are reused, so each
 * piece is converted before the next process call overwrites it.
 */
#include "device_buffer_render.h"

#include <algorithm>

namespace kiro::standalone {

void renderDeviceBuffer(const SubBlockSource& source, uint32_t frames, void* buffer, uint32_t channelCount,
                        SampleKind kind) {
    for (uint32_t offset = 0; offset < frames;) {
        // 2500 frames become 1024, 1024 and 452.
        const uint32_t n = std::min(frames - offset, kMaxSubBlockFrames);
        source.prepareInputs(offset == 0, static_cast<int32_t>(n));
        source.process(static_cast<int32_t>(n));
        convertToDevice(source.left, source.right, n, buffer, offset, channelCount, kind);
        offset += n;
    }
}

} // namespace kiro::standalone
