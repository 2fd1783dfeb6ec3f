// The plug-in's edit controller: publishes the eleven parameters, maps the pedal and
// "all off" MIDI controllers to the hidden parameters, follows the processor's state blob
// and keeps the handle under which the processor's held keys can be read.
//
// It never calls the processor: parameter changes reach it through the host, and the
// held-keys handle only goes on to the editor. All methods run on the host's user-interface
// thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "public.sdk/source/vst/vsteditcontroller.h"
#include "shell/held_keys_registry.h"

namespace kiro {

class Controller : public Steinberg::Vst::EditController, public Steinberg::Vst::IMidiMapping {
public:
    Controller() = default;

    // IPluginBase / IEditController
    Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
    Steinberg::tresult PLUGIN_API setComponentState(Steinberg::IBStream* state) override;
    Steinberg::tresult PLUGIN_API getParameterInfo(Steinberg::int32 paramIndex,
                                                   Steinberg::Vst::ParameterInfo& info) override;
    Steinberg::IPlugView* PLUGIN_API createView(Steinberg::FIDString name) override;

    // IConnectionPoint: the processor's "KiroHeldKeys" message, and forgetting its handle
    Steinberg::tresult PLUGIN_API notify(Steinberg::Vst::IMessage* message) override;
    Steinberg::tresult PLUGIN_API disconnect(Steinberg::Vst::IConnectionPoint* other) override;

    // IMidiMapping: controllers 64, 66, 67, 123 and 120 on event bus 0, any channel
    Steinberg::tresult PLUGIN_API getMidiControllerAssignment(Steinberg::int32 busIndex, Steinberg::int16 channel,
                                                              Steinberg::Vst::CtrlNumber midiControllerNumber,
                                                              Steinberg::Vst::ParamID& id) override;

    // The keys the connected processor holds now; none when no processor is known. Virtual,
    // so that a caller outside the module (a test host) reaches the module's own table.
    virtual HeldKeysSnapshot heldKeys() const;
    // Where the held-keys handle lives, for a view that reads it on every tick.
    const std::atomic<std::int64_t>& heldKeysSource() const { return heldKeysAddress; }

    OBJ_METHODS(Controller, EditController)
    DEFINE_INTERFACES
        DEF_INTERFACE(IMidiMapping)
    END_DEFINE_INTERFACES(EditController)
    REFCOUNT_METHODS(EditController)

private:
    // The handle the processor announced (held_keys_registry.h), 0 for none. Written only
    // by atomic exchange.
    std::atomic<std::int64_t> heldKeysAddress{0};
};

} // namespace kiro
