// The plug-in module loaded exactly as a host loads it (from its bundle, through its entry
// points and class factory), checked class by class and played end to end: a note with
// the sustain pedal gives finite, non-silent stereo output, the held key shows through the
// controller, the state reaches the controller, and everything tears down in host order.
// The same scenario runs natively (Kiro.so) and under Wine (Kiro.vst3).
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin_instance.h"
#include "plugin_module.h"
#include "pluginterfaces/base/ustring.h"
#include "public.sdk/source/common/memorystream.h"
#include "shell/controller.h"
#include "shell/parameter_ids.h"

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using kiro::host::PluginInstance;
using kiro::host::PluginModule;

// The class ids as the module reports them: on Windows in the COM order (first word
// little-endian, the halves of the second word each little-endian, the rest big-endian);
// elsewhere the SDK keeps the four words big-endian.
#if SMTG_OS_WINDOWS
const unsigned char kProcessorCid[16] = {0x91, 0x36, 0xBB, 0x58, 0x73, 0x49, 0xCE, 0x4B,
                                         0xAD, 0xBD, 0xE8, 0x04, 0x9A, 0x18, 0x35, 0xE2};
const unsigned char kControllerCid[16] = {0x3A, 0x90, 0x3F, 0x71, 0x16, 0xD0, 0x06, 0x49,
                                          0x84, 0x41, 0xBB, 0xAC, 0xFB, 0xC7, 0x6E, 0x52};
#else
const unsigned char kProcessorCid[16] = {0x58, 0xBB, 0x36, 0x91, 0x49, 0x73, 0x4B, 0xCE,
                                         0xAD, 0xBD, 0xE8, 0x04, 0x9A, 0x18, 0x35, 0xE2};
const unsigned char kControllerCid[16] = {0x71, 0x3F, 0x90, 0x3A, 0xD0, 0x16, 0x49, 0x06,
                                          0x84, 0x41, 0xBB, 0xAC, 0xFB, 0xC7, 0x6E, 0x52};
#endif

struct ExpectedClass {
    const unsigned char* cid;
    const char* category;
    const char* name;
    uint32 classFlags;
    const char* subCategories;
};

const ExpectedClass kExpectedClasses[] = {
    {kProcessorCid, "Audio Module Class", "Kiro", 1, "Instrument|Piano"},
    {kControllerCid, "Component Controller Class", "Kiro Controller", 0, ""},
};

// The class description as the module must report it: every byte no value fills is zero.
PClassInfo2 expectedInfo2(const ExpectedClass& c) {
    PClassInfo2 info;
    std::memset(static_cast<void*>(&info), 0, sizeof info);
    std::memcpy(info.cid, c.cid, sizeof info.cid);
    info.cardinality = PClassInfo::kManyInstances;
    std::strcpy(info.category, c.category);
    std::strcpy(info.name, c.name);
    info.classFlags = c.classFlags;
    std::strcpy(info.subCategories, c.subCategories);
    std::strcpy(info.version, "1.50.149");
    std::strcpy(info.sdkVersion, "VST 3.8.1");
    return info;
}

template <size_t N>
void setWide(char16 (&field)[N], const char* text) {
    for (size_t i = 0; text[i]; ++i) field[i] = static_cast<char16>(text[i]);
}

PClassInfoW expectedInfoW(const ExpectedClass& c) {
    PClassInfoW info;
    std::memset(static_cast<void*>(&info), 0, sizeof info);
    std::memcpy(info.cid, c.cid, sizeof info.cid);
    info.cardinality = PClassInfo::kManyInstances;
    std::strcpy(info.category, c.category);
    setWide(info.name, c.name);
    info.classFlags = c.classFlags;
    std::strcpy(info.subCategories, c.subCategories);
    setWide(info.version, "1.50.149");
    setWide(info.sdkVersion, "VST 3.8.1");
    return info;
}

std::filesystem::path bundlePath() { return kiro::host::programFolder() / "Kiro.vst3"; }

class PluginModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(module.ready()) << module.error();
        factory = owned(module.factory());
        ASSERT_TRUE(factory);
    }

    PluginModule module{kiro::host::moduleInBundle(bundlePath())};
    IPtr<IPluginFactory> factory;
};

TEST_F(PluginModuleTest, ReportsItsFactoryAndBothClassesByteForByte) {
    PFactoryInfo factoryInfo;
    std::memset(static_cast<void*>(&factoryInfo), 0xAA, sizeof factoryInfo);
    ASSERT_EQ(factory->getFactoryInfo(&factoryInfo), kResultOk);
    PFactoryInfo expectedFactory;
    std::memset(static_cast<void*>(&expectedFactory), 0, sizeof expectedFactory);
    std::strcpy(expectedFactory.vendor, "VORDALEN");
    expectedFactory.flags = PFactoryInfo::kUnicode;
    EXPECT_EQ(std::memcmp(&factoryInfo, &expectedFactory, sizeof factoryInfo), 0);

    ASSERT_EQ(factory->countClasses(), 2);
    FUnknownPtr<IPluginFactory2> factory2(factory);
    FUnknownPtr<IPluginFactory3> factory3(factory);
    ASSERT_TRUE(factory2 && factory3);
    for (int32 index = 0; index < 2; ++index) {
        const ExpectedClass& c = kExpectedClasses[index];
        SCOPED_TRACE(c.name);
        PClassInfo2 info2;
        std::memset(static_cast<void*>(&info2), 0xAA, sizeof info2);
        ASSERT_EQ(factory2->getClassInfo2(index, &info2), kResultOk);
        const PClassInfo2 expected2 = expectedInfo2(c);
        EXPECT_EQ(std::memcmp(&info2, &expected2, sizeof info2), 0);
        EXPECT_EQ(std::memcmp(info2.cid, c.cid, 16), 0);
        EXPECT_STREQ(info2.category, c.category);
        EXPECT_STREQ(info2.name, c.name);
        EXPECT_STREQ(info2.vendor, "");
        EXPECT_STREQ(info2.version, "1.50.149");
        EXPECT_STREQ(info2.sdkVersion, "VST 3.8.1");

        PClassInfo info;
        std::memset(static_cast<void*>(&info), 0xAA, sizeof info);
        ASSERT_EQ(factory->getClassInfo(index, &info), kResultOk);
        EXPECT_EQ(std::memcmp(&info, &expected2, sizeof info), 0) << "the leading fields of the same description";

        PClassInfoW infoW;
        std::memset(static_cast<void*>(&infoW), 0xAA, sizeof infoW);
        ASSERT_EQ(factory3->getClassInfoUnicode(index, &infoW), kResultOk);
        const PClassInfoW expectedW = expectedInfoW(c);
        EXPECT_EQ(std::memcmp(&infoW, &expectedW, sizeof infoW), 0);
    }
    PClassInfo2 beyond{};
    EXPECT_NE(factory2->getClassInfo2(2, &beyond), kResultOk);
}

TEST_F(PluginModuleTest, CreateInstanceRefusesUnknownClassesAndInterfaces) {
    const TUID unknownCid = INLINE_UID(0x12345678, 0x9ABCDEF0, 0x0FEDCBA9, 0x87654321);
    struct Case {
        const void* cid;
        const TUID& iid;
    };
    const Case cases[] = {
        {unknownCid, IComponent::iid},
        {kProcessorCid, IEditController::iid},
        {kProcessorCid, IMidiMapping::iid},
        {kControllerCid, IAudioProcessor::iid},
        {kControllerCid, IComponent::iid},
    };
    for (const Case& c : cases) {
        void* obj = reinterpret_cast<void*>(1);
        EXPECT_EQ(factory->createInstance(static_cast<FIDString>(c.cid), c.iid, &obj), kNoInterface);
        EXPECT_EQ(obj, nullptr);
    }
    void* obj = nullptr;
    ASSERT_EQ(factory->createInstance(reinterpret_cast<FIDString>(kProcessorCid), IComponent::iid, &obj), kResultOk);
    IPtr<IComponent> component = owned(static_cast<IComponent*>(obj));
    TUID controllerId{};
    ASSERT_EQ(component->getControllerClassId(controllerId), kResultOk);
    EXPECT_EQ(std::memcmp(controllerId, kControllerCid, 16), 0);
}

// The frames' peak level, and whether every sample is finite.
struct Level {
    float peak = 0.0f;
    bool finite = true;
    void add(const std::vector<float>& samples) {
        for (float s : samples) {
            finite = finite && std::isfinite(s);
            peak = std::max(peak, std::fabs(s));
        }
    }
};

TEST_F(PluginModuleTest, PlaysANoteWithTheSustainPedalEndToEnd) {
    constexpr int32 kBlock = 512;
    auto instance = std::make_unique<PluginInstance>(*factory, 48000.0, kBlock);
    ASSERT_TRUE(instance->ready()) << instance->error();
    // The controller object lives in the module; its held keys come from the module.
    auto* controller = static_cast<kiro::Controller*>(instance->controller());
    EXPECT_FALSE(controller->heldKeys().any());

    std::vector<float> left(kBlock), right(kBlock);
    Level level[2];  // while the key is down, after it went up
    // Block 0: Tone and the sustain pedal (controller 64 through the MIDI mapping) at
    // frame 0, then middle C at frame 100.
    ASSERT_TRUE(instance->addPoint(kiro::kParamTone, 0, 0.3));
    ASSERT_TRUE(instance->addMidiController(0, 0, 64, 127));
    ASSERT_TRUE(instance->addNoteOn(100, 0, 60, 0.8f));
    EXPECT_FALSE(instance->addMidiController(0, 0, 7, 100)) << "volume is not mapped";
    ASSERT_EQ(instance->process(kBlock, left.data(), right.data()), kResultOk);
    level[0].add(left);
    level[0].add(right);
    EXPECT_TRUE(controller->heldKeys().isHeld(60));
    EXPECT_FALSE(controller->heldKeys().isHeld(64));

    // The key goes up after a few blocks; the pedal keeps the string sounding.
    for (int block = 1; block < 40; ++block) {
        if (block == 4) {
            ASSERT_TRUE(instance->addNoteOff(0, 0, 60, 0.0f));
        }
        ASSERT_EQ(instance->process(kBlock, left.data(), right.data()), kResultOk);
        level[block < 4 ? 0 : 1].add(left);
        level[block < 4 ? 0 : 1].add(right);
    }
    EXPECT_FALSE(controller->heldKeys().isHeld(60));
    for (const Level& l : level) {
        EXPECT_TRUE(l.finite);
        EXPECT_GT(l.peak, 1e-3f) << "the note sounds, also after its key went up";
        EXPECT_LT(l.peak, 4.0f);
    }

    // The processor's state, Tone included, reaches the controller.
    ASSERT_EQ(instance->syncControllerState(), kResultOk);
    EXPECT_DOUBLE_EQ(instance->controller()->getParamNormalized(kiro::kParamTone), 0.3);
    EXPECT_DOUBLE_EQ(instance->controller()->getParamNormalized(kiro::kParamOutput), 0.7);

    instance.reset();  // stop, deactivate, disconnect, terminate, release
}

TEST_F(PluginModuleTest, BothChannelsCarrySound) {
    constexpr int32 kBlock = 256;
    PluginInstance instance(*factory, 48000.0, kBlock);
    ASSERT_TRUE(instance.ready()) << instance.error();
    std::vector<float> left(kBlock), right(kBlock);
    Level l, r;
    ASSERT_TRUE(instance.addNoteOn(0, 0, 48, 0.9f));
    ASSERT_TRUE(instance.addNoteOn(0, 0, 67, 0.9f));
    for (int block = 0; block < 40; ++block) {
        ASSERT_EQ(instance.process(kBlock, left.data(), right.data()), kResultOk);
        l.add(left);
        r.add(right);
    }
    EXPECT_TRUE(l.finite && r.finite);
    EXPECT_GT(l.peak, 1e-3f);
    EXPECT_GT(r.peak, 1e-3f);
}

} // namespace
