// The editor's edits on their way to the audio thread: the newest value of each parameter.
// The main thread writes a parameter's slot and marks it pending; the audio thread takes
// every pending slot before a block. An edit is never dropped: a later edit of the same
// parameter only replaces a value the processor has not seen yet, and only the newest
// value of a parameter matters within one block.
#pragma once

#include <array>
#include <atomic>

#include "public.sdk/source/vst/hosting/parameterchanges.h"
#include "shell/parameter_ids.h"

namespace kiro {

class ParameterSlots {
public:
    // Main thread. False for an id that is no parameter of the instrument (the processor
    // would ignore it); the value is then not kept.
    bool park(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value);

    // Audio thread: adds one point at sample offset 0 with the newest value of every
    // parameter edited since the last call, in id order. A parameter whose point finds no
    // queue stays pending for the next call. Allocates nothing and takes no lock.
    void takeInto(Steinberg::Vst::ParameterChanges& changes);

private:
    struct Slot {
        std::atomic<double> value{0.0};
        std::atomic<bool> pending{false};
    };
    std::array<Slot, kParamCount> slots;
};

} // namespace kiro
