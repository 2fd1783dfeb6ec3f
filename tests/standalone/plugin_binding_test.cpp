// The plug-in core as the standalone program binds it: made through the program's own
// class factory, connected, and started from the bytes of a state file.
#include "plugin_binding.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "shell/controller.h"
#include "shell/parameter_ids.h"
#include "shell/processor_state.h"
#include "shell/shell_test_support.h"

namespace kiro::standalone {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using test::BlobWriter;

// Binds the core for one test and releases it afterwards.
class PluginBinding : public ::testing::Test {
protected:
    // If the binding fails, GoogleTest skips the test body but still calls TearDown, so
    // releasePlugin also has to cope with a binding that did not complete.
    void SetUp() override { ASSERT_TRUE(bindPlugin(nullptr)); }
    void TearDown() override { releasePlugin(); }
};

// Writes the fields in the order in which the processor's state stores them. The chain's order is
// the format: swapping two calls would still compile, as most of the arguments are doubles, but
// would give a different blob.
std::vector<std::uint8_t> blob(int32_t version, double tone, double body, double touch, double output,
                               int32_t tilt, double pedalNoise, double perspective) {
    BlobWriter w;
    w.int32(version).float64(tone).float64(body).float64(touch).float64(output).int32(tilt).float64(pedalNoise).float64(
        perspective);
    return w.bytes();
}

// What the processor is expected to hold whenever a state file is rejected. If a default of the
// processor changes, this line has to change with it.
const std::vector<std::uint8_t> kDefaultBlob = blob(4, 0.48, 0.57, 0.5, 0.7, 1, 0.5, 0.0);
// Values that survive the processor's storage exactly.
const std::vector<std::uint8_t> kStoredBlob = blob(4, 0.125, 0.25, 0.375, 0.625, 0, 0.75, 1.0);

// Cuts or extends a blob to the given length; fill matters only when extending. The bytes are
// taken by value, so the shared constants stay as they are.
std::vector<std::uint8_t> withLength(std::vector<std::uint8_t> bytes, std::size_t length, std::uint8_t fill) {
    bytes.resize(length, fill);
    return bytes;
}

struct StateFileCase {
    const char* name;
    std::vector<std::uint8_t> file;
    std::vector<std::uint8_t> expected;  // the processor's blob afterwards
};

// The rows copy the two blobs above during static initialisation. That works because objects in
// one source file are initialised in order of definition, so this table has to stay below them.
// The last row expects bytes after a complete blob to be ignored.
const StateFileCase kStateFileCases[] = {
    {"absent or empty", {}, kDefaultBlob},
    {"ten bytes", withLength(kStoredBlob, 10, 0), kDefaultBlob},
    {"unknown version 7", blob(7, 0.125, 0.25, 0.375, 0.625, 0, 0.75, 1.0), kDefaultBlob},
    {"valid blob", kStoredBlob, kStoredBlob},
    {"5000 bytes starting with a valid blob", withLength(kStoredBlob, 5000, 0xAB), kStoredBlob},
};

// The controller's visible parameters in blob order.
std::vector<double> controllerValues() {
    // Tilt is stored in the blob but has no entry here. The order of the ids must match that of
    // ProcessorStateValues, because the two lists are compared element by element.
    std::vector<double> values;
    for (ParamID id : {kParamTone, kParamBody, kParamTouch, kParamOutput, kParamPedalNoise, kParamPerspective})
        values.push_back(gEditController->getParamNormalized(id));
    return values;
}

std::vector<double> blobValues(const std::vector<std::uint8_t>& bytes) {
    IPtr<MemoryStream> stream = test::streamOf(bytes);
    ProcessorStateValues values{};
    // EXPECT rather than ASSERT, since GoogleTest's fatal assertions cannot be used in a function
    // that returns a value.
    EXPECT_TRUE(readProcessorState(stream, values, nullptr));
    return {values.begin(), values.end()};
}

TEST_F(PluginBinding, StateFileBytesReachTheProcessorAndTheControllerFollowsIt) {
    for (const StateFileCase& c : kStateFileCases) {
        SCOPED_TRACE(c.name);
        // Each row starts from a newly bound core. Otherwise a rejected file would leave the
        // previous row's values in place and the comparison with the defaults would say nothing
        // about this row.
        releasePlugin();
        ASSERT_TRUE(bindPlugin(nullptr));
        restoreProcessorState(c.file);
        const auto state = currentProcessorState();
        ASSERT_TRUE(state.has_value());
        EXPECT_EQ(*state, c.expected);
        // The expected bytes are decoded with the processor's own reader, so this compares the
        // controller with the state just confirmed, not with the raw file.
        EXPECT_EQ(controllerValues(), blobValues(c.expected));
    }
}

TEST_F(PluginBinding, EveryInterfaceIsBoundAndTheControllerKnowsTheHeldKeys) {
    EXPECT_NE(gHostApplication, nullptr);
    EXPECT_NE(gComponent, nullptr);
    EXPECT_NE(gEditController, nullptr);
    EXPECT_NE(gAudioProcessor, nullptr);
    ASSERT_NE(gComponentConnection, nullptr);
    ASSERT_NE(gControllerConnection, nullptr);
    // The processor announces its held keys when it connects, after the controller has.
    auto* controller = static_cast<Controller*>(gEditController);
    EXPECT_NE(controller->heldKeysSource().load(), 0);

    BusInfo output;
    // The bus is asked about through both interfaces, the component for its channel count and the
    // audio processor for its speaker arrangement, and both have to describe stereo.
    ASSERT_EQ(gComponent->getBusInfo(kAudio, kOutput, 0, output), kResultOk);
    EXPECT_EQ(output.channelCount, 2);
    SpeakerArrangement arrangement = 0;
    ASSERT_EQ(gAudioProcessor->getBusArrangement(kOutput, 0, arrangement), kResultOk);
    EXPECT_EQ(arrangement, SpeakerArr::kStereo);
}

TEST_F(PluginBinding, ReleaseDisconnectsAndClearsEveryHandle) {
    auto* controller = static_cast<Controller*>(gEditController);
    // An extra reference keeps the controller alive through releasePlugin, which gives up the
    // program's own. Without it, the check of heldKeysSource below could read a destroyed object.
    controller->addRef();
    releasePlugin();
    // The processor withdrew its held keys while both were still connected.
    EXPECT_EQ(controller->heldKeysSource().load(), 0);
    // Gives back the extra reference, so the pointer must not be used after this line.
    controller->release();
    EXPECT_EQ(gComponent, nullptr);
    EXPECT_EQ(gEditController, nullptr);
    EXPECT_EQ(gAudioProcessor, nullptr);
    EXPECT_EQ(gComponentConnection, nullptr);
    EXPECT_EQ(gControllerConnection, nullptr);
    // With nothing bound there is no state to report, which is told apart from an empty blob.
    // TearDown then calls releasePlugin a second time, so releasing twice has to be harmless.
    EXPECT_EQ(currentProcessorState(), std::nullopt);
}

} // namespace
} // namespace kiro::standalone
