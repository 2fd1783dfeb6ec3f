// One instance of an instrument plug-in as a host holds it: the processor and its
// controller created from the class factory, initialized with a host application,
// connected, the controller brought in line with the processor's state, and the processor
// set up, active and processing. Blocks are assembled from note events, parameter points
// and MIDI controllers (mapped to parameters through the controller) and rendered into
// two float channels. Teardown follows the host order.
#pragma once

#include <string>

#include "base/source/fobject.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "public.sdk/source/vst/hosting/eventlist.h"
#include "public.sdk/source/vst/hosting/hostclasses.h"
#include "public.sdk/source/vst/hosting/parameterchanges.h"

namespace kiro::host {

class PluginInstance {
public:
    // Creates the factory's first "Audio Module Class" and its controller.
    PluginInstance(Steinberg::IPluginFactory& factory, double sampleRate, Steinberg::int32 maxBlockFrames);
    ~PluginInstance();
    PluginInstance(const PluginInstance&) = delete;
    PluginInstance& operator=(const PluginInstance&) = delete;

    bool ready() const { return ready_; }
    const std::string& error() const { return error_; }

    Steinberg::Vst::IComponent* component() const { return component_; }
    Steinberg::Vst::IAudioProcessor* processor() const { return processor_; }
    Steinberg::Vst::IEditController* controller() const { return controller_; }

    // What the next block carries. Offsets count from the block's first frame.
    bool addEvent(Steinberg::Vst::Event event);
    bool addNoteOn(Steinberg::int32 offset, Steinberg::int16 channel, Steinberg::int16 key, float velocity);
    bool addNoteOff(Steinberg::int32 offset, Steinberg::int16 channel, Steinberg::int16 key, float velocity);
    bool addPoint(Steinberg::Vst::ParamID id, Steinberg::int32 offset, double value);
    // A MIDI controller value (0..127) on event bus 0, as the controller maps it; false when
    // the controller maps no parameter to it.
    bool addMidiController(Steinberg::int32 offset, Steinberg::int16 channel, Steinberg::int32 number,
                           int value);

    // Renders one block of at most the set-up block size into left and right, then empties
    // the block's events and points.
    Steinberg::tresult process(Steinberg::int32 frames, float* left, float* right);

    // The processor's state blob handed to the controller, as a host does after loading.
    Steinberg::tresult syncControllerState();

private:
    void teardown();

    // The SDK's host application counts no references (it never deletes itself), so it
    // is held by value and outlives the objects that keep it as their context.
    Steinberg::Vst::HostApplication hostApplication_;
    Steinberg::IPtr<Steinberg::Vst::IComponent> component_;
    Steinberg::IPtr<Steinberg::Vst::IAudioProcessor> processor_;
    Steinberg::IPtr<Steinberg::Vst::IEditController> controller_;
    Steinberg::IPtr<Steinberg::Vst::IMidiMapping> midiMapping_;
    Steinberg::IPtr<Steinberg::Vst::IConnectionPoint> componentPoint_;
    Steinberg::IPtr<Steinberg::Vst::IConnectionPoint> controllerPoint_;
    // Room for a point on every frame of a 512-frame block, for dense automation.
    Steinberg::Vst::ParameterChanges changes_{32, 512};
    Steinberg::Vst::EventList events_{512};
    Steinberg::int32 maxBlockFrames_ = 0;
    bool componentInitialized_ = false;
    bool controllerInitialized_ = false;
    bool connected_ = false;
    bool active_ = false;
    bool ready_ = false;
    std::string error_;
};

} // namespace kiro::host
