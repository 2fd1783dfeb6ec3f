// The standalone program's component handler: where the controller reports the editor's
// edits. Each edit's value is kept for the audio thread (ParameterSlots); gestures and
// restart requests need nothing here. The object lives as long as the program and keeps
// no reference count: addRef and release answer 1, queryInterface hands out the object
// itself. Main thread.
#pragma once

#include "parameter_slots.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

namespace kiro {

class Handler : public Steinberg::Vst::IComponentHandler {
public:
    explicit Handler(ParameterSlots& target) : edits(target) {}
    virtual ~Handler() = default;

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID interfaceId, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    Steinberg::tresult PLUGIN_API beginEdit(Steinberg::Vst::ParamID) override { return Steinberg::kResultOk; }
    // kResultOk once the value is kept for the audio thread; kInvalidArgument for an id
    // that is no parameter of the instrument.
    Steinberg::tresult PLUGIN_API performEdit(Steinberg::Vst::ParamID id,
                                              Steinberg::Vst::ParamValue valueNormalized) override;
    Steinberg::tresult PLUGIN_API endEdit(Steinberg::Vst::ParamID) override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API restartComponent(Steinberg::int32) override { return Steinberg::kResultOk; }

private:
    ParameterSlots& edits;
};

} // namespace kiro
