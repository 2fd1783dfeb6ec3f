// The controller's parameter list, its MIDI controller mapping, its reading of the
// processor's state blob and its interfaces.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pluginterfaces/vst/ivstmidicontrollers.h"
#include "shell/controller.h"
#include "shell/parameter_ids.h"
#include "shell_test_support.h"

namespace kiro::test {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

// Narrows each UTF-16 unit to one char and stops at the zero, so the text must be terminated and
// only ASCII comes through unchanged.
std::string ascii(const TChar* text) {
    std::string s;
    for (; *text; ++text) s += static_cast<char>(*text);
    return s;
}

// owned() takes over the reference that new gives without adding another, and the reference count
// checked in the interface test rests on that. The check inside is an EXPECT because gtest's
// ASSERT macros cannot be used in a function that returns a value.
IPtr<Controller> makeController() {
    IPtr<Controller> c = owned(new Controller());
    EXPECT_EQ(c->initialize(nullptr), kResultOk);
    return c;
}

struct ExpectedParameter {
    ParamID id;
    const char* title;
    int32 stepCount;
    double defaultValue;
    int32 flags;
};

// In the order hosts see them.
const ExpectedParameter kExpectedParameters[] = {
    {kParamTone, "Tone", 0, 0.48, ParameterInfo::kCanAutomate},
    {kParamBody, "Body", 0, 0.57, ParameterInfo::kCanAutomate},
    {kParamTouch, "Touch", 0, 0.5, ParameterInfo::kCanAutomate},
    {kParamOutput, "Output", 0, 0.7, ParameterInfo::kCanAutomate},
    {kParamPedalNoise, "Pedal Noise", 0, 0.5, ParameterInfo::kCanAutomate},
    {kParamPerspective, "Perspective", 1, 0.0, ParameterInfo::kCanAutomate | ParameterInfo::kIsList},
    {kParamSustain, "Sustain", 0, 0.0, ParameterInfo::kIsHidden},
    {kParamSostenuto, "Sostenuto", 0, 0.0, ParameterInfo::kIsHidden},
    {kParamSoftPedal, "Soft pedal", 0, 0.0, ParameterInfo::kIsHidden},
    {kParamAllNotesOff, "All notes off", 0, 0.0, ParameterInfo::kIsHidden},
    {kParamAllSoundOff, "All sound off", 0, 0.0, ParameterInfo::kIsHidden},
};

TEST(ControllerParameters, ElevenParametersInHostOrderWithTheirTitlesFlagsAndDefaults) {
    IPtr<Controller> c = makeController();
    ASSERT_EQ(c->getParameterCount(), kParamCount);
    // The table is indexed up to kParamCount, so a new parameter needs its row there too, at the
    // position where the controller registers it: the row number is the index a host asks for.
    for (int32 index = 0; index < kParamCount; ++index) {
        const ExpectedParameter& expected = kExpectedParameters[index];
        SCOPED_TRACE(expected.title);
        ParameterInfo info{};
        ASSERT_EQ(c->getParameterInfo(index, info), kResultOk);
        EXPECT_EQ(info.id, expected.id);
        EXPECT_EQ(ascii(info.title), expected.title);
        EXPECT_EQ(ascii(info.shortTitle), "");
        EXPECT_EQ(ascii(info.units), "");
        EXPECT_EQ(info.stepCount, expected.stepCount);
        EXPECT_DOUBLE_EQ(info.defaultNormalizedValue, expected.defaultValue);
        EXPECT_EQ(info.flags, expected.flags);
        EXPECT_EQ(info.unitId, kRootUnitId);
        EXPECT_DOUBLE_EQ(c->getParamNormalized(expected.id), expected.defaultValue);
    }
    ParameterInfo info{};
    EXPECT_EQ(c->getParameterInfo(kParamCount, info), kInvalidArgument);
    EXPECT_EQ(c->getParameterInfo(-1, info), kInvalidArgument);
}

TEST(ControllerParameters, PerspectiveNamesItsTwoChoices) {
    IPtr<Controller> c = makeController();
    String128 text{};
    ASSERT_EQ(c->getParamStringByValue(kParamPerspective, 0.0, text), kResultOk);
    EXPECT_EQ(ascii(text), "Player");
    ASSERT_EQ(c->getParamStringByValue(kParamPerspective, 1.0, text), kResultOk);
    EXPECT_EQ(ascii(text), "Audience");
}

TEST(ControllerParameters, InitializeTwiceFailsAndTerminateAllowsItAgain) {
    // A real object is passed, not nullptr as in makeController, because the SDK's base class
    // refuses a second initialize only while it holds a context. It is declared before the
    // controller and so outlives it.
    IPtr<FObject> context = owned(new FObject());
    IPtr<Controller> d = owned(new Controller());
    ASSERT_EQ(d->initialize(context->unknownCast()), kResultOk);
    EXPECT_EQ(d->initialize(context->unknownCast()), kResultFalse);
    EXPECT_EQ(d->getParameterCount(), kParamCount) << "nothing registered twice";
    EXPECT_EQ(d->terminate(), kResultOk);
    // terminate has to empty the list; otherwise the initialize that follows would append a second
    // set and the count would double.
    EXPECT_EQ(d->getParameterCount(), 0);
    ASSERT_EQ(d->initialize(context->unknownCast()), kResultOk);
    EXPECT_EQ(d->getParameterCount(), kParamCount);
    d->terminate();
}

struct MidiMappingCase {
    int32 bus;
    int16 channel;
    CtrlNumber controller;
    bool mapped;
    ParamID id;
};

TEST(ControllerMidiMapping, MapsThePedalsAndAllOffOnBusZeroOfEveryChannel) {
    // Channels 0, 3, 9 and 15 sample the sixteen. Controller 64 appears three times: bus 0 maps
    // it, buses 1 and -1 do not, so the refusal there comes from the bus alone. The remaining
    // refused rows are controllers on bus 0 that have no parameter.
    const MidiMappingCase cases[] = {
        {0, 9, 64, true, kParamSustain},      {0, 0, 66, true, kParamSostenuto},
        {0, 3, 67, true, kParamSoftPedal},    {0, 15, 123, true, kParamAllNotesOff},
        {0, 0, 120, true, kParamAllSoundOff}, {1, 0, 64, false, 0},
        {-1, 0, 64, false, 0},                {0, 0, 7, false, 0},
        {0, 0, 1, false, 0},                  {0, 0, 65, false, 0},
        {0, 0, kAfterTouch, false, 0},        {0, 0, kPitchBend, false, 0},
        {0, 0, 121, false, 0},
    };
    IPtr<Controller> c = makeController();
    for (const MidiMappingCase& m : cases) {
        SCOPED_TRACE(testing::Message() << "bus " << m.bus << " channel " << m.channel << " controller " << m.controller);
        // Preset to a value that no row expects, so that a refused call which still writes the id
        // is noticed.
        ParamID id = 999;
        const tresult result = c->getMidiControllerAssignment(m.bus, m.channel, m.controller, id);
        if (m.mapped) {
            EXPECT_EQ(result, kResultOk);
            EXPECT_EQ(id, m.id);
        } else {
            EXPECT_EQ(result, kResultFalse);
            EXPECT_EQ(id, 999u) << "the id is left untouched";
        }
    }
}

TEST(ControllerState, SetComponentStateSetsEveryStoredParameterFromTheBlob) {
    IPtr<Controller> c = makeController();
    // Version 4 layout: the version, then Tone, Body, Touch and Output as doubles, an int32, then
    // Pedal Noise and Perspective as doubles. Each stored value differs from the others and from
    // its parameter's default, so a field that is skipped or swapped shows up below.
    const auto blob = BlobWriter()
                          .int32(4)
                          .float64(0.1)
                          .float64(0.2)
                          .float64(0.3)
                          .float64(0.4)
                          .int32(0)
                          .float64(0.8)
                          .float64(1.0)
                          .bytes();
    ASSERT_EQ(c->setComponentState(streamOf(blob)), kResultOk);
    EXPECT_EQ(c->getParamNormalized(kParamTone), 0.1);
    EXPECT_EQ(c->getParamNormalized(kParamBody), 0.2);
    EXPECT_EQ(c->getParamNormalized(kParamTouch), 0.3);
    EXPECT_EQ(c->getParamNormalized(kParamOutput), 0.4);
    EXPECT_EQ(c->getParamNormalized(kParamPedalNoise), 0.8) << "the normalised value, not doubled";
    EXPECT_EQ(c->getParamNormalized(kParamPerspective), 1.0);
    // Counts through the ids, so the hidden parameters must keep consecutive ids from Sustain to
    // All sound off. The blob has no field for them and they stay at 0.
    for (ParamID hidden = kParamSustain; hidden <= kParamAllSoundOff; ++hidden)
        EXPECT_EQ(c->getParamNormalized(hidden), 0.0);
}

TEST(ControllerState, OlderBlobsGiveTheirDefaultsAndABadBlobChangesNothing) {
    IPtr<Controller> c = makeController();
    // Both are moved off their defaults first. Version 1 ends after Output, so finding 0.5 and 0.0
    // afterwards shows that loading writes the defaults for absent fields and does not leave the
    // old values.
    c->setParamNormalized(kParamPerspective, 1.0);
    c->setParamNormalized(kParamPedalNoise, 0.9);
    const auto version1 = BlobWriter().int32(1).float64(0.0).float64(1.0).float64(0.25).float64(0.75).bytes();
    ASSERT_EQ(c->setComponentState(streamOf(version1)), kResultOk);
    EXPECT_EQ(c->getParamNormalized(kParamTone), 0.0);
    EXPECT_EQ(c->getParamNormalized(kParamBody), 1.0);
    EXPECT_EQ(c->getParamNormalized(kParamPedalNoise), 0.5);
    EXPECT_EQ(c->getParamNormalized(kParamPerspective), 0.0);

    // The valid Tone of 0.3 stands before the out-of-range Body of -0.1. Tone still being 0.0
    // afterwards shows that the whole blob is checked before any value is applied. The limits 0.0
    // and 1.0 themselves were accepted above.
    const auto badBody = BlobWriter().int32(1).float64(0.3).float64(-0.1).float64(0.3).float64(0.3).bytes();
    EXPECT_EQ(c->setComponentState(streamOf(badBody)), kResultFalse);
    EXPECT_EQ(c->setComponentState(nullptr), kResultFalse);
    EXPECT_EQ(c->getParamNormalized(kParamTone), 0.0) << "a rejected blob changes nothing";
    EXPECT_EQ(c->getParamNormalized(kParamTouch), 0.25);
}

TEST(ControllerState, FollowsTheStateOfAProcessor) {
    IPtr<Processor> p = makeActiveProcessor();
    Block block(64);
    // Points reach the processor only when the block runs, so the state is taken after that.
    // Output gets no point and must arrive as its default, 0.7.
    block.point(kParamTone, 0, 0.3).point(kParamPedalNoise, 0, 0.3).point(kParamPerspective, 0, 1.0);
    ASSERT_EQ(block.run(*p), kResultOk);
    IPtr<Controller> c = makeController();
    IPtr<MemoryStream> stream = streamOf(stateOf(*p));
    ASSERT_EQ(c->setComponentState(stream), kResultOk);
    EXPECT_EQ(c->getParamNormalized(kParamTone), 0.3);
    // Pedal Noise passes through a float on its way, so 0.3 returns as about 0.300000012, while
    // Tone stays a double and compares equal to 0.3.
    EXPECT_EQ(c->getParamNormalized(kParamPedalNoise), static_cast<double>(0.3f)) << "single precision";
    EXPECT_EQ(c->getParamNormalized(kParamPerspective), 1.0);
    EXPECT_EQ(c->getParamNormalized(kParamOutput), 0.7);
}

TEST(ControllerInterfaces, AnswersMidiMappingAndRefusesUnknownInterfaces) {
    IPtr<Controller> c = makeController();
    void* obj = nullptr;
    ASSERT_EQ(c->queryInterface(IMidiMapping::iid, &obj), kResultOk);
    ASSERT_NE(obj, nullptr);
    // release returns the count that remains, here the reference held by c. The raw pointer in obj
    // does not release itself.
    EXPECT_EQ(static_cast<IMidiMapping*>(obj)->release(), 1u) << "the query added one reference";
    for (const FUID* iid : {&IEditController::iid, &IEditController2::iid, &IConnectionPoint::iid,
                            &IPluginBase::iid, &FUnknown::iid}) {
        obj = nullptr;
        ASSERT_EQ(c->queryInterface(iid->toTUID(), &obj), kResultOk);
        static_cast<FUnknown*>(obj)->release();
    }
    // A non-null dummy that is never dereferenced: only then does the null found below prove that
    // the refused query cleared the pointer.
    obj = reinterpret_cast<void*>(1);
    EXPECT_EQ(c->queryInterface(IAudioProcessor::iid, &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
}

// Its views: controller_view_test.cpp.
TEST(ControllerInterfaces, KeepsNoStateOfItsOwn) {
    IPtr<Controller> c = makeController();
    MemoryStream stream;
    EXPECT_EQ(c->getState(&stream), kNotImplemented);
    EXPECT_EQ(c->setState(&stream), kNotImplemented);
}

} // namespace
} // namespace kiro::test
