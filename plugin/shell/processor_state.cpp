/*
 * Decodes and encodes the settings blob field by field through a little-endian streamer. The
 * reader checks the version first, then fills in defaults for what an older blob lacks, and the
 * first bad field ends the call.
 */
#include "shell/processor_state.h"

#include <cmath>

#include "base/source/fstreamer.h"

namespace kiro {

namespace {

bool readUnitValue(Steinberg::IBStreamer& in, double& value) {
    // The comparison also rejects NaN; negative zero passes.
    return in.readDouble(value) && std::isfinite(value) && value >= 0.0 && value <= 1.0;
}

} // namespace

bool readProcessorState(Steinberg::IBStream* stream, ProcessorStateValues& values, bool* toneTiltOut) {
    // Set before the null check, so Perspective holds its default even when the read fails at
    // once.
    values[kStatePerspective] = 0.0;
    if (!stream) return false;
    Steinberg::IBStreamer in(stream, kLittleEndian);

    Steinberg::int32 version = 0;
    if (!in.readInt32(version) || version < 1 || version > kProcessorStateVersion) return false;
    // Relies on the four enumerators being consecutive and in blob order; reordering them would
    // load values into the wrong settings.
    for (int i = kStateTone; i <= kStateOutput; ++i) {
        if (!readUnitValue(in, values[i])) return false;
    }

    values[kStatePedalNoise] = 0.5;
    Steinberg::int32 toneTilt = version == 2 ? 1 : 0;
    if (version >= 3) {
        // The unsigned cast turns a negative flag into a huge number, so one comparison rejects
        // both -1 and 2.
        if (!in.readInt32(toneTilt) || static_cast<std::uint32_t>(toneTilt) > 1u) return false;
        if (!readUnitValue(in, values[kStatePedalNoise])) return false;
    }
    if (version >= 4 && !readUnitValue(in, values[kStatePerspective])) return false;

    if (toneTiltOut) *toneTiltOut = toneTilt != 0;
    return true;
}

bool writeProcessorState(Steinberg::IBStream* stream, const ProcessorStateValues& values, bool toneTilt) {
    if (!stream) return false;
    Steinberg::IBStreamer out(stream, kLittleEndian);
    return out.writeInt32(kProcessorStateVersion) && out.writeDouble(values[kStateTone]) &&
           out.writeDouble(values[kStateBody]) && out.writeDouble(values[kStateTouch]) &&
           out.writeDouble(values[kStateOutput]) && out.writeInt32(toneTilt ? 1 : 0) &&
           out.writeDouble(values[kStatePedalNoise]) && out.writeDouble(values[kStatePerspective]);
}

} // namespace kiro
