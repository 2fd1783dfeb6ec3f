// The processor follows the device's sample rate from one audio session to the next.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "processor_rate.h"
#include "logging_processor.h"

namespace kiro::standalone {
namespace {

using Calls = std::vector<std::string>;

// One variable, activeRate, carries the state between calls: 0.0 means inactive, any other value
// is the rate the processor runs at.
TEST(ProcessorRate, SessionsAtANewRateRestartTheProcessorAndAtTheSameRateLeaveItAlone) {
    Steinberg::IPtr<test::LoggingProcessor> p = Steinberg::owned(new test::LoggingProcessor());
    double activeRate = 0.0;

    // The same object is passed as component and as audio processor, so calls to both interfaces
    // end up in one log and their relative order can be checked.
    bringProcessorToRate(*p, *p, activeRate, 48000.0);
    EXPECT_EQ(p->calls, (Calls{"setupProcessing 48000 1024", "setActive true", "setProcessing true"}));
    EXPECT_EQ(activeRate, 48000.0);

    p->calls.clear();
    bringProcessorToRate(*p, *p, activeRate, 48000.0);
    EXPECT_EQ(p->calls, Calls{});

    bringProcessorToRate(*p, *p, activeRate, 44100.0);
    // VST 3 allows setupProcessing only while the component is inactive, hence the full stop
    // before the new rate and the restart after it.
    EXPECT_EQ(p->calls, (Calls{"setProcessing false", "setActive false", "setupProcessing 44100 1024",
                               "setActive true", "setProcessing true"}));
    EXPECT_EQ(activeRate, 44100.0);

    p->calls.clear();
    deactivateProcessor(*p, *p, activeRate);
    // The second call finds activeRate at 0.0 and must add nothing to the log.
    deactivateProcessor(*p, *p, activeRate);
    EXPECT_EQ(p->calls, (Calls{"setProcessing false", "setActive false"}));
    EXPECT_EQ(activeRate, 0.0);
}

}  // namespace
} // namespace kiro::standalone
