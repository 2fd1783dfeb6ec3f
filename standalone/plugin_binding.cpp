/*
 * Builds the processor and controller from the factory linked into the program and keeps them in
 * globals that the rest of the program reads. The calls have an order: bindPlugin first, then
 * restoreProcessorState, later currentProcessorState, and releasePlugin last. State travels as a
 * byte blob through memory streams, and the processor's copy is the one that counts, since the
 * controller is filled from it. A failed bind leaves what it had made in the globals, so
 * releasePlugin has to cope with any of them being null.
 */
#include "plugin_binding.h"

#include <algorithm>
#include <cstring>

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/vstspeaker.h"
#include "public.sdk/source/common/memorystream.h"
#include "public.sdk/source/vst/hosting/hostclasses.h"

namespace kiro::standalone {

using namespace Steinberg;
using namespace Steinberg::Vst;

Vst::HostApplication* gHostApplication = nullptr;
IComponent* gComponent = nullptr;
IEditController* gEditController = nullptr;
IAudioProcessor* gAudioProcessor = nullptr;
IConnectionPoint* gComponentConnection = nullptr;
IConnectionPoint* gControllerConnection = nullptr;

namespace {

// The factory's first class of category "Audio Module Class"; the class count is asked
// again at every step.
bool findProcessorClass(IPluginFactory& factory, TUID cid) {
    for (int32 i = 0; i < factory.countClasses(); ++i) {
        PClassInfo info;  // zero-filled by its constructor
        if (factory.getClassInfo(i, &info) == kResultOk && std::strcmp(info.category, kVstAudioEffectClass) == 0) {
            std::memcpy(cid, info.cid, sizeof(TUID));
            return true;
        }
    }
    return false;
}

// Setting the pointer to null makes a second call do nothing, and lets releasePlugin run after a
// partial bind.
template <typename T>
void releaseAndClear(T*& object) {
    if (object) object->release();
    object = nullptr;
}

} // namespace

bool bindPlugin(IComponentHandler* handler) {
    // The program contains the plug-in core, class factory included (ipluginbase.h).
    IPtr<IPluginFactory> factory = owned(GetPluginFactory());
    if (!factory) return false;
    // Kept across releasePlugin, so a later bind uses the same object again.
    if (!gHostApplication) gHostApplication = new Vst::HostApplication();
    if (factory->countClasses() <= 0) return false;

    TUID processorClass = {};
    if (!findProcessorClass(*factory, processorClass)) return false;
    if (factory->createInstance(processorClass, IComponent::iid, reinterpret_cast<void**>(&gComponent)) != kResultOk ||
        !gComponent)
        return false;
    if (gComponent->initialize(gHostApplication) != kResultOk) return false;

    // The component itself names the controller class that belongs to it, so the factory is not
    // searched a second time.
    TUID controllerClass = {};
    if (gComponent->getControllerClassId(controllerClass) != kResultOk) return false;
    if (factory->createInstance(controllerClass, IEditController::iid, reinterpret_cast<void**>(&gEditController)) !=
            kResultOk ||
        !gEditController)
        return false;
    if (gEditController->initialize(gHostApplication) != kResultOk) return false;
    gEditController->setComponentHandler(handler);

    // A successful queryInterface adds a reference of its own, which is why gAudioProcessor is
    // released separately from gComponent.
    if (gComponent->queryInterface(IAudioProcessor::iid, reinterpret_cast<void**>(&gAudioProcessor)) != kResultOk ||
        !gAudioProcessor) {
        gAudioProcessor = nullptr;
        return false;
    }

    // From here on nothing makes the start fail. The controller's side connects first, so
    // that the processor's held-keys message, sent on its own connect, finds the
    // controller connected.
    if (gComponent->queryInterface(IConnectionPoint::iid, reinterpret_cast<void**>(&gComponentConnection)) !=
        kResultOk)
        gComponentConnection = nullptr;
    if (gEditController->queryInterface(IConnectionPoint::iid, reinterpret_cast<void**>(&gControllerConnection)) !=
        kResultOk)
        gControllerConnection = nullptr;
    // The link is made only when both sides offer a connection point; releasePlugin tests the same
    // pair before it disconnects.
    if (gComponentConnection && gControllerConnection) {
        gControllerConnection->connect(gComponentConnection);
        gComponentConnection->connect(gControllerConnection);
    }

    gComponent->activateBus(kEvent, kInput, 0, true);
    gComponent->activateBus(kAudio, kOutput, 0, true);
    SpeakerArrangement stereo = SpeakerArr::kStereo;
    // There are no audio inputs, hence the null array with count 0, and exactly one output
    // arrangement.
    gAudioProcessor->setBusArrangements(nullptr, 0, &stereo, 1);
    return true;
}

void restoreProcessorState(const std::vector<std::uint8_t>& fileBytes) {
    if (!gComponent) return;
    if (!fileBytes.empty()) {
        // The cap also keeps the narrowing to int32 below in range: a file of 5000 bytes is handed
        // on as its first 4096.
        const std::size_t size = std::min(fileBytes.size(), kStateFileReadLimit);
        IPtr<MemoryStream> in = owned(new MemoryStream());
        int32 written = 0;
        in->write(const_cast<std::uint8_t*>(fileBytes.data()), static_cast<int32>(size), &written);
        // Writing leaves the stream position at the end, where setState would find nothing to
        // read.
        in->seek(0, IBStream::kIBSeekSet, nullptr);
        gComponent->setState(in);
    }
    // From here on the file no longer matters: the step also runs when it was empty, so the
    // controller then receives the processor's defaults.
    if (!gEditController) return;
    IPtr<MemoryStream> current = owned(new MemoryStream());
    if (gComponent->getState(current) != kResultOk) return;
    current->seek(0, IBStream::kIBSeekSet, nullptr);
    gEditController->setComponentState(current);
}

std::optional<std::vector<std::uint8_t>> currentProcessorState() {
    if (!gComponent) return std::nullopt;
    IPtr<MemoryStream> stream = owned(new MemoryStream());
    if (gComponent->getState(stream) != kResultOk) return std::nullopt;
    int64 size = 0;
    // Seeking to the end yields the length; the second seek rewinds for the read.
    stream->seek(0, IBStream::kIBSeekEnd, &size);
    stream->seek(0, IBStream::kIBSeekSet, nullptr);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    int32 read = 0;
    // An empty state skips the read and comes back as an empty vector, which is distinct from the
    // nullopt of a failure.
    if (size > 0 && stream->read(bytes.data(), static_cast<int32>(size), &read) != kResultOk) return std::nullopt;
    bytes.resize(static_cast<std::size_t>(read));
    return bytes;
}

void releasePlugin() {
    if (gComponentConnection && gControllerConnection) {
        gComponentConnection->disconnect(gControllerConnection);
        gControllerConnection->disconnect(gComponentConnection);
    }
    releaseAndClear(gComponentConnection);
    releaseAndClear(gControllerConnection);
    releaseAndClear(gAudioProcessor);
    // The handler is taken away before terminate, so the controller holds no pointer to it while
    // shutting down. Both objects are terminated before either gets its final release here.
    if (gEditController) {
        gEditController->setComponentHandler(nullptr);
        gEditController->terminate();
    }
    if (gComponent) gComponent->terminate();
    releaseAndClear(gEditController);
    releaseAndClear(gComponent);
}

} // namespace kiro::standalone
