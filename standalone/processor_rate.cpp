/*
 * Restarts the processor only when the device rate changes, with the caller's activeRate as the
 * sole record of whether it is running.
 */
#include "processor_rate.h"

#include "device_buffer_render.h"

namespace kiro::standalone {

using namespace Steinberg;

void bringProcessorToRate(Vst::IComponent& component, Vst::IAudioProcessor& processor, double& activeRate,
                          double deviceRate) {
    if (activeRate == deviceRate)
        return;
    // VST 3 allows setupProcessing only while the component is inactive; on the first call, with
    // activeRate 0, this does nothing.
    deactivateProcessor(component, processor, activeRate);
    Vst::ProcessSetup setup{Vst::kRealtime, Vst::kSample32, static_cast<int32>(kMaxSubBlockFrames), deviceRate};
    processor.setupProcessing(setup);
    component.setActive(true);
    processor.setProcessing(true);
    activeRate = deviceRate;
}

void deactivateProcessor(Vst::IComponent& component, Vst::IAudioProcessor& processor, double& activeRate) {
    if (activeRate <= 0.0)
        return;
    processor.setProcessing(false);
    component.setActive(false);
    activeRate = 0.0;
}

} // namespace kiro::standalone
