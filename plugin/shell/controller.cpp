/*
 * Declares the plug-in's parameters to the host, restores their values from the processor's saved
 * state, maps MIDI controllers to hidden parameters and opens the editor on Windows. Automation
 * and mapped controllers both end up as parameter ids from the same registered list. Separately, a
 * message from the connected peer delivers an address as an integer; it is kept in
 * heldKeysAddress, which heldKeys() reads and the editor receives a pointer to. The address is
 * replaced by each later message that carries one and reset to 0 on disconnect.
 */
#include "shell/controller.h"

#include <algorithm>
#include <cstring>

#include "pluginterfaces/base/ustring.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "shell/held_keys_message.h"
#include "shell/parameter_ids.h"
#include "shell/processor_state.h"

#if SMTG_OS_WINDOWS
#include "editor/win/kiro_editor.h"
#endif

namespace kiro {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// The units text of the four tone parameters is given, but empty; the others have none.
const TChar kEmptyUnits[] = {0};

} // namespace

// The base class goes first; if it fails, its result is returned and no parameter is registered.
tresult PLUGIN_API Controller::initialize(FUnknown* context) {
    const tresult result = EditController::initialize(context);
    if (result != kResultOk) return result;

    // The registration order is the hosts' parameter order: the automatable parameters
    // first, the hidden MIDI-controller targets last.
    constexpr int32 automate = ParameterInfo::kCanAutomate;
    // A step count of 0 makes the parameter continuous, and the default is a normalized value from
    // 0 to 1.
    parameters.addParameter(STR16("Tone"), kEmptyUnits, 0, 0.48, automate, kParamTone);
    parameters.addParameter(STR16("Body"), kEmptyUnits, 0, 0.57, automate, kParamBody);
    parameters.addParameter(STR16("Touch"), kEmptyUnits, 0, 0.5, automate, kParamTouch);
    parameters.addParameter(STR16("Output"), kEmptyUnits, 0, 0.7, automate, kParamOutput);
    parameters.addParameter(STR16("Pedal Noise"), nullptr, 0, 0.5, automate, kParamPedalNoise);

    // Each appended string adds a step, so with two entries normalized 0.0 is Player and 1.0 is
    // Audience; swapping them would change the meaning of stored values. The container takes
    // ownership of the object.
    auto* perspective = new StringListParameter(STR16("Perspective"), kParamPerspective, nullptr,
                                                ParameterInfo::kCanAutomate | ParameterInfo::kIsList);
    perspective->appendString(STR16("Player"));
    perspective->appendString(STR16("Audience"));
    parameters.addParameter(perspective);

    constexpr int32 hidden = ParameterInfo::kIsHidden;
    parameters.addParameter(STR16("Sustain"), nullptr, 0, 0.0, hidden, kParamSustain);
    parameters.addParameter(STR16("Sostenuto"), nullptr, 0, 0.0, hidden, kParamSostenuto);
    parameters.addParameter(STR16("Soft pedal"), nullptr, 0, 0.0, hidden, kParamSoftPedal);
    parameters.addParameter(STR16("All notes off"), nullptr, 0, 0.0, hidden, kParamAllNotesOff);
    parameters.addParameter(STR16("All sound off"), nullptr, 0, 0.0, hidden, kParamAllSoundOff);
    return kResultOk;
}

// The state is read into a local array first, so a failed read leaves every parameter as it was.
// The hidden controller targets are not restored here.
tresult PLUGIN_API Controller::setComponentState(IBStream* state) {
    ProcessorStateValues values{};
    if (!readProcessorState(state, values, nullptr)) return kResultFalse;
    setParamNormalized(kParamTone, values[kStateTone]);
    setParamNormalized(kParamBody, values[kStateBody]);
    setParamNormalized(kParamTouch, values[kStateTouch]);
    setParamNormalized(kParamOutput, values[kStateOutput]);
    setParamNormalized(kParamPedalNoise, values[kStatePedalNoise]);
    setParamNormalized(kParamPerspective, values[kStatePerspective]);
    return kResultOk;
}

tresult PLUGIN_API Controller::getParameterInfo(int32 paramIndex, ParameterInfo& info) {
    // The installed SDK's container looks the index up with a checked access that throws;
    // an index from the host outside the list is answered instead of letting that escape.
    if (paramIndex < 0 || paramIndex >= getParameterCount()) return kInvalidArgument;
    return EditController::getParameterInfo(paramIndex, info);
}

IPlugView* PLUGIN_API Controller::createView(FIDString name) {
    // The one view type is "editor", a window of its own inside the host's (Windows only).
#if SMTG_OS_WINDOWS
    if (name && std::strcmp(name, ViewType::kEditor) == 0) return new KiroEditor(this, &heldKeysAddress);
#else
    (void)name;
#endif
    return nullptr;
}

// Messages with another id, or none, go to the base class. A held-keys message without the address
// attribute still returns kResultOk and keeps the address already stored.
tresult PLUGIN_API Controller::notify(IMessage* message) {
    const char* id = message ? message->getMessageID() : nullptr;
    if (!id || std::strcmp(id, kHeldKeysMessageId) != 0) return EditController::notify(message);
    IAttributeList* attributes = message->getAttributes();
    if (!attributes) return kResultOk;
    int64 handle = 0;
    if (attributes->getInt(kHeldKeysAddressAttribute, handle) == kResultOk) heldKeysAddress.exchange(handle);
    return kResultOk;
}

// The address is cleared before the base class drops the connection, so later heldKeys() calls
// pass 0 to readHeldKeys.
tresult PLUGIN_API Controller::disconnect(IConnectionPoint* other) {
    heldKeysAddress.exchange(0);
    return EditController::disconnect(other);
}

HeldKeysSnapshot Controller::heldKeys() const { return readHeldKeys(heldKeysAddress.load()); }

// Only bus 0 is mapped, and all channels share the same targets.
tresult PLUGIN_API Controller::getMidiControllerAssignment(int32 busIndex, int16 /*channel*/,
                                                           CtrlNumber midiControllerNumber, ParamID& id) {
    if (busIndex != 0) return kResultFalse;
    const auto* match =
        std::find(kMappedControllerNumbers.begin(), kMappedControllerNumbers.end(), midiControllerNumber);
    if (match == kMappedControllerNumbers.end()) return kResultFalse;
    // The position in the list is the offset from the first mapped id: a match at index 2 gives
    // kFirstMappedParam + 2. The list and the parameter ids must therefore stay in the same order.
    id = static_cast<ParamID>(kFirstMappedParam + (match - kMappedControllerNumbers.begin()));
    return kResultOk;
}

} // namespace kiro
