#include "parameter_slots.h"

namespace kiro {

using Steinberg::int32;
using Steinberg::Vst::ParamID;
using Steinberg::Vst::ParamValue;

bool ParameterSlots::park(ParamID id, ParamValue value) {
    if (id >= slots.size()) return false;
    Slot& slot = slots[id];
    slot.value.store(value, std::memory_order_relaxed);
    // Publishes the value: whoever sees the flag set sees this value or a newer one.
    slot.pending.store(true, std::memory_order_release);
    return true;
}

void ParameterSlots::takeInto(Steinberg::Vst::ParameterChanges& changes) {
    for (ParamID id = 0; id < slots.size(); ++id) {
        Slot& slot = slots[id];
        if (!slot.pending.load(std::memory_order_relaxed)) continue;
        int32 index = 0;
        Steinberg::Vst::IParamValueQueue* queue = changes.addParameterData(id, index);
        if (!queue) continue;
        // An edit landing between the exchange and the load is taken now and, as the flag
        // is set again, once more next time: the same value twice, never a lost one.
        slot.pending.exchange(false, std::memory_order_acquire);
        queue->addPoint(0, slot.value.load(std::memory_order_relaxed), index);
    }
}

} // namespace kiro
