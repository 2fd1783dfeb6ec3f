// The module's class factory, handed to the host through GetPluginFactory. The first
// call creates the factory and registers the processor class (index 0) and the controller
// class (index 1); later calls while it lives share it with one more reference. After the
// last release a new factory is made with the same two classes.
#include <new>

#include "public.sdk/source/main/pluginfactory.h"

#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "shell/controller.h"
#include "shell/plugin_ids.h"
#include "shell/plugin_version.h"
#include "shell/processor.h"

using namespace Steinberg;

namespace {

const PFactoryInfo kFactoryInfo("VORDALEN", "", "", Vst::kDefaultFactoryFlags);

// The processor is several megabytes and is made with one heap allocation.
FUnknown* createProcessorInstance(void* /*context*/) {
    auto* processor = new (std::nothrow) kiro::Processor();
    return processor ? static_cast<Vst::IAudioProcessor*>(processor) : nullptr;
}

FUnknown* createControllerInstance(void* /*context*/) {
    auto* controller = new (std::nothrow) kiro::Controller();
    return controller ? static_cast<Vst::IEditController*>(controller) : nullptr;
}

// The class descriptions, built once per process (zero-filled, then the fields) and
// registered with every factory.
const PClassInfo2& processorClassInfo() {
    static const PClassInfo2 info(kiro::kProcessorUID, PClassInfo::kManyInstances, kVstAudioEffectClass, "Kiro",
                                  Vst::kDistributable, Vst::PlugType::kInstrumentPiano, "",
                                  kiro::kPluginVersionString, kVstVersionString);
    return info;
}

const PClassInfo2& controllerClassInfo() {
    static const PClassInfo2 info(kiro::kControllerUID, PClassInfo::kManyInstances, kVstComponentControllerClass,
                                  "Kiro Controller", 0, "", "", kiro::kPluginVersionString, kVstVersionString);
    return info;
}

} // namespace

SMTG_EXPORT_SYMBOL IPluginFactory* PLUGIN_API GetPluginFactory() {
    if (gPluginFactory) {
        gPluginFactory->addRef();
        return gPluginFactory;
    }
    gPluginFactory = new CPluginFactory(kFactoryInfo);
    gPluginFactory->registerClass(&processorClassInfo(), createProcessorInstance);
    gPluginFactory->registerClass(&controllerClassInfo(), createControllerInstance);
    return gPluginFactory;
}
