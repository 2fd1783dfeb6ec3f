/*
 * Builds a processor and controller pair from a class factory, then feeds it one block at a time.
 * The constructor goes through set-up in a fixed order and records each stage in a flag; teardown
 * reads those flags to undo just the stages that were reached. Between blocks the add functions
 * fill the shared queues events_ and changes_, which process hands to the processor and then
 * empties. Blocks may be rendered only once ready() is true.
 */
#include "plugin_instance.h"

#include <cstring>

#include "pluginterfaces/vst/ivstmidicontrollers.h"
#include "public.sdk/source/common/memorystream.h"

namespace kiro::host {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// Gives null when the factory refuses. The reference that createInstance returns is taken over by
// owned, not counted a second time; query below does the same for queryInterface.
template <typename Interface>
IPtr<Interface> create(IPluginFactory& factory, const TUID cid) {
    void* obj = nullptr;
    if (factory.createInstance(cid, Interface::iid, &obj) != kResultOk) return nullptr;
    return owned(static_cast<Interface*>(obj));
}

template <typename Interface>
IPtr<Interface> query(FUnknown* object) {
    void* obj = nullptr;
    if (!object || object->queryInterface(Interface::iid, &obj) != kResultOk) return nullptr;
    return owned(static_cast<Interface*>(obj));
}

} // namespace

// A failed step leaves error_ set and ready_ false but does not throw, so the destructor still
// runs and cleans up the part that was built.
PluginInstance::PluginInstance(IPluginFactory& factory, double sampleRate, int32 maxBlockFrames)
    : maxBlockFrames_(maxBlockFrames) {
    // Stops at the first audio class that can really be created; one whose creation fails is
    // passed over and the search goes on.
    for (int32 i = 0; i < factory.countClasses() && !component_; ++i) {
        PClassInfo info{};
        if (factory.getClassInfo(i, &info) == kResultOk && std::strcmp(info.category, kVstAudioEffectClass) == 0)
            component_ = create<IComponent>(factory, info.cid);
    }
    if (!component_) {
        error_ = "the factory made no audio module";
        return;
    }
    if (component_->initialize(&hostApplication_) != kResultOk) {
        error_ = "the processor refused initialize";
        return;
    }
    componentInitialized_ = true;
    processor_ = query<IAudioProcessor>(component_);
    TUID controllerId{};
    if (!processor_ || component_->getControllerClassId(controllerId) != kResultOk ||
        !(controller_ = create<IEditController>(factory, controllerId))) {
        error_ = "no processor interface or no controller";
        return;
    }
    if (controller_->initialize(&hostApplication_) != kResultOk) {
        error_ = "the controller refused initialize";
        return;
    }
    controllerInitialized_ = true;
    // Optional: without this interface set-up still succeeds, and addMidiController returns false
    // for every controller.
    midiMapping_ = query<IMidiMapping>(controller_);

    componentPoint_ = query<IConnectionPoint>(component_);
    controllerPoint_ = query<IConnectionPoint>(controller_);
    // The two are linked only if both offer a connection point; otherwise set-up goes on without a
    // link.
    if (componentPoint_ && controllerPoint_) {
        controllerPoint_->connect(componentPoint_);
        componentPoint_->connect(controllerPoint_);
        connected_ = true;
    }
    syncControllerState();

    ProcessSetup setup{kRealtime, kSample32, maxBlockFrames, sampleRate};
    // The order matters: the processor must know rate and block size before it is activated, and
    // the || skips activation when the set-up is refused.
    if (processor_->setupProcessing(setup) != kResultOk || component_->setActive(true) != kResultOk) {
        error_ = "the processor refused its set-up";
        return;
    }
    active_ = true;
    processor_->setProcessing(true);
    ready_ = true;
}

PluginInstance::~PluginInstance() { teardown(); }

// Runs the set-up backwards. Flags and pointers are cleared on the way, so a second call would do
// nothing.
void PluginInstance::teardown() {
    if (active_) {
        processor_->setProcessing(false);
        component_->setActive(false);
        active_ = false;
    }
    if (connected_) {
        componentPoint_->disconnect(controllerPoint_);
        controllerPoint_->disconnect(componentPoint_);
        connected_ = false;
    }
    // The extra interfaces are let go before terminate, so that none of them is still held when
    // its object shuts down.
    componentPoint_ = nullptr;
    controllerPoint_ = nullptr;
    midiMapping_ = nullptr;
    if (controllerInitialized_) controller_->terminate();
    controllerInitialized_ = false;
    controller_ = nullptr;
    processor_ = nullptr;
    if (componentInitialized_) component_->terminate();
    componentInitialized_ = false;
    component_ = nullptr;
    ready_ = false;
}

Steinberg::tresult PluginInstance::syncControllerState() {
    if (!component_ || !controller_) return kResultFalse;
    IPtr<MemoryStream> stream = owned(new MemoryStream());
    if (component_->getState(stream) != kResultOk) return kResultFalse;
    // Writing left the position at the end of the state; without the rewind the controller would
    // find nothing to read.
    stream->seek(0, IBStream::kIBSeekSet, nullptr);
    return controller_->setComponentState(stream);
}

bool PluginInstance::addEvent(Event event) { return events_.addEvent(event) == kResultOk; }

bool PluginInstance::addNoteOn(int32 offset, int16 channel, int16 key, float velocity) {
    Event e{};
    e.type = Event::kNoteOnEvent;
    e.sampleOffset = offset;
    e.noteOn.channel = channel;
    e.noteOn.pitch = key;
    e.noteOn.velocity = velocity;
    // -1 means the note has no ID of its own, so a note-off finds its note by channel and pitch.
    e.noteOn.noteId = -1;
    return addEvent(e);
}

bool PluginInstance::addNoteOff(int32 offset, int16 channel, int16 key, float velocity) {
    Event e{};
    e.type = Event::kNoteOffEvent;
    e.sampleOffset = offset;
    e.noteOff.channel = channel;
    e.noteOff.pitch = key;
    e.noteOff.velocity = velocity;
    e.noteOff.noteId = -1;
    return addEvent(e);
}

// Points for the same parameter in one block share a queue: addParameterData returns the one
// already open for this ID or starts a new one. index only receives positions from the two calls.
bool PluginInstance::addPoint(ParamID id, int32 offset, double value) {
    int32 index = 0;
    IParamValueQueue* queue = changes_.addParameterData(id, index);
    return queue && queue->addPoint(offset, value, index) == kResultOk;
}

bool PluginInstance::addMidiController(int32 offset, int16 channel, int32 number, int value) {
    ParamID id = 0;
    // The limit is above 127 because VST 3 numbers channel pressure and pitch bend after the
    // ordinary controllers.
    if (!midiMapping_ || number < 0 || number >= kCountCtrlNumber ||
        midiMapping_->getMidiControllerAssignment(0, channel, static_cast<CtrlNumber>(number), id) != kResultOk)
        return false;
    // Scales to the normalized range: 0 gives 0.0, 64 about 0.504 and 127 gives 1.0.
    return addPoint(id, offset, value / 127.0);
}

Steinberg::tresult PluginInstance::process(int32 frames, float* left, float* right) {
    float* channels[2] = {left, right};
    AudioBusBuffers output{};
    output.numChannels = 2;
    output.channelBuffers32 = channels;
    ProcessData data{};
    data.processMode = kRealtime;
    data.symbolicSampleSize = kSample32;
    // A longer request is cut to the set-up size, and the frames beyond it are left unwritten in
    // left and right.
    data.numSamples = frames < maxBlockFrames_ ? frames : maxBlockFrames_;
    data.numOutputs = 1;
    data.outputs = &output;
    data.inputParameterChanges = &changes_;
    data.inputEvents = &events_;
    const tresult result = processor_->process(data);
    // Emptied whatever the result, so no event or point is played again in the next block.
    changes_.clearQueue();
    events_.clear();
    return result;
}

} // namespace kiro::host
