/*
 * Parks the controller's edits in the parameter slots and turns a refusal there into an error
 * code.
 */
#include "component_handler.h"

namespace kiro {

using namespace Steinberg;

tresult PLUGIN_API Handler::queryInterface(const TUID interfaceId, void** obj) {
    // Both ids yield the same pointer, and no reference is counted.
    if (FUnknownPrivate::iidEqual(interfaceId, Vst::IComponentHandler::iid) || FUnknownPrivate::iidEqual(interfaceId, FUnknown::iid)) {
        *obj = static_cast<Vst::IComponentHandler*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

tresult PLUGIN_API Handler::performEdit(Vst::ParamID id, Vst::ParamValue valueNormalized) {
    return edits.park(id, valueNormalized) ? kResultOk : kInvalidArgument;
}

} // namespace kiro
