/*
 * Reduces a wave format header to one of the writable sample kinds.
 */
#include "stream_format.h"

namespace kiro::standalone {

std::optional<SampleKind> mixFormatKind(uint16_t formatTag, SubFormat subFormat, uint16_t bitsPerSample) {
    // The extensible tag is replaced by the plain tag it stands for, so the checks below serve
    // both header forms.
    if (formatTag == kWaveFormatExtensible) {
        if (subFormat == SubFormat::kIeeeFloat)
            formatTag = kWaveFormatIeeeFloat;
        else if (subFormat == SubFormat::kPcm)
            formatTag = kWaveFormatPcm;
        else
            return std::nullopt;
    }
    if (formatTag == kWaveFormatIeeeFloat && bitsPerSample == 32)
        return kFloat32Samples;
    if (formatTag == kWaveFormatPcm && bitsPerSample == 16)
        return kInt16Samples;
    if (formatTag == kWaveFormatPcm && bitsPerSample == 32)
        return kInt32Samples;
    // Packed 24-bit PCM, for example, ends here.
    return std::nullopt;
}

} // namespace kiro::standalone
