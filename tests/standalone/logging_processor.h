// A stand-in for the plug-in's processor (component and audio processor) that notes every
// call the audio thread makes on it, and on process writes a constant into its output frames.
#pragma once

#include <string>
#include <vector>

#include "base/source/fobject.h"
#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "public.sdk/source/vst/vstaudioeffect.h"

namespace kiro::test {

struct ProcessCall {
    Steinberg::int32 frames;
    Steinberg::int32 events;
    Steinberg::int32 changedParameters;
    bool operator==(const ProcessCall&) const = default;
};

class LoggingProcessor : public Steinberg::Vst::AudioEffect {
public:
    std::vector<std::string> calls;  // "setupProcessing 48000" etc.; process calls go to processCalls
    std::vector<ProcessCall> processCalls;
    float output = 0.25f;

    Steinberg::tresult PLUGIN_API setActive(Steinberg::TBool state) override {
        calls.push_back(state ? "setActive true" : "setActive false");
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API setupProcessing(Steinberg::Vst::ProcessSetup& setup) override {
        calls.push_back("setupProcessing " + std::to_string(static_cast<int>(setup.sampleRate)) + " " +
                        std::to_string(setup.maxSamplesPerBlock));
        return AudioEffect::setupProcessing(setup);
    }
    Steinberg::tresult PLUGIN_API setProcessing(Steinberg::TBool state) override {
        calls.push_back(state ? "setProcessing true" : "setProcessing false");
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API process(Steinberg::Vst::ProcessData& data) override {
        processCalls.push_back({data.numSamples, data.inputEvents ? data.inputEvents->getEventCount() : -1,
                                data.inputParameterChanges ? data.inputParameterChanges->getParameterCount() : -1});
        for (Steinberg::int32 c = 0; data.numOutputs > 0 && c < data.outputs[0].numChannels; ++c)
            for (Steinberg::int32 i = 0; i < data.numSamples; ++i)
                data.outputs[0].channelBuffers32[c][i] = output;
        return Steinberg::kResultOk;
    }
};

}  // namespace kiro::test
