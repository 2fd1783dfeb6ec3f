/*
 * Drives CPluginFactory through registration, lookup, instance creation and destruction. The
 * fixture gives each test a new factory holding one reference; TearDown gives that reference back
 * and checks that no created object is left alive. Widget plays the plug-in class: the factory
 * calls its static create function, and liveObjects shows whether the references taken on the way
 * were balanced. That counter, Widget::lastContext and Context::destroyed belong to the whole
 * process, so an object leaked by one test also shows up in later ones.
 */
#include "public.sdk/source/main/pluginfactory.h"

#include "base/source/fobject.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/base/ustring.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace Steinberg;

namespace {

int liveObjects = 0;

// A created class: counts its living instances and answers only FUnknown and IDependent.
class Widget : public FObject
{
public:
	Widget () { ++liveObjects; }
	~Widget () override { --liveObjects; }
	static FUnknown* create (void* context)
	{
		// Kept so that a test can compare it with the pointer it passed to registerClass.
		lastContext = context;
		// A new FObject starts with one reference, which passes to the caller.
		return static_cast<FObject*> (new Widget);
	}
	static inline void* lastContext = nullptr;
};

FUnknown* createNothing (void*)
{
	return nullptr;
}

const TUID kWidgetId = INLINE_UID (0x58BB3691, 0x49734BCE, 0xADBDE804, 0x9A1835E2);
const TUID kOtherId = INLINE_UID (0x713F903A, 0xD0164906, 0x8441BBAC, 0xFBC76E52);

// After the name come the class flags (1), the subcategories, an empty vendor, the class version
// and the SDK version. The wide description in RegistersPlainAndUnicodeDescriptionsToo repeats
// these values by hand and is compared byte for byte, so change both together.
PClassInfo2 widgetInfo (const TUID cid, const char* name)
{
	return PClassInfo2 (cid, PClassInfo::kManyInstances, kVstAudioEffectClass, name, 1,
	                    "Instrument|Piano", "", "1.50.149", kVstVersionString);
}

std::string ascii (const char16* text, int32 size)
{
	std::string s (static_cast<size_t> (size), '\0');
	UString (const_cast<char16*> (text), size).toAscii (s.data (), size);
	// Going through c_str cuts the string at the first zero. Without it "Kiro" would keep the
	// zeros up to the full buffer size and compare unequal to the four-character literal.
	return s.c_str ();
}

// A host context: any object; counts its destructions.
struct Context : FObject
{
	~Context () override { ++destroyed; }
	static inline int destroyed = 0;
};

class PluginFactoryTest : public ::testing::Test
{
protected:
	void TearDown () override
	{
		// A test that ends the factory's life itself sets the pointer to null to skip this
		// release. A result other than 0 means that some call left an extra reference behind.
		if (factory)
		{
			EXPECT_EQ (factory->release (), 0u);
		}
		EXPECT_EQ (liveObjects, 0);
	}

	CPluginFactory* factory = new CPluginFactory (PFactoryInfo ("VORDALEN", "", "", Vst::kDefaultFactoryFlags));
};

} // namespace

TEST (PluginVersion, ClassesReportSdkVersion381)
{
	EXPECT_STREQ (kVstVersionString, "VST 3.8.1");
}

TEST_F (PluginFactoryTest, ReportsItsFactoryInformation)
{
	// Filled with other values first, so a field that the call leaves untouched fails the
	// comparison.
	PFactoryInfo info ("x", "y", "z", 0);
	ASSERT_EQ (factory->getFactoryInfo (&info), kResultOk);
	EXPECT_STREQ (info.vendor, "VORDALEN");
	EXPECT_STREQ (info.url, "");
	EXPECT_STREQ (info.email, "");
	// Pins the number behind Vst::kDefaultFactoryFlags, which the fixture passed by name.
	EXPECT_EQ (info.flags, 16);
	EXPECT_EQ (factory->getFactoryInfo (nullptr), kInvalidArgument);
}

TEST_F (PluginFactoryTest, KeepsClassesInRegistrationOrder)
{
	const PClassInfo2 first = widgetInfo (kWidgetId, "Kiro");
	PClassInfo2 second = widgetInfo (kOtherId, "Kiro Controller");
	// The copy becomes a controller description, so the two entries differ in more than id and
	// name and a mixed-up index cannot go unnoticed.
	std::strcpy (second.category, kVstComponentControllerClass);
	second.classFlags = 0;
	std::memset (second.subCategories, 0, sizeof (second.subCategories));
	EXPECT_EQ (factory->countClasses (), 0);
	ASSERT_TRUE (factory->registerClass (&first, Widget::create));
	ASSERT_TRUE (factory->registerClass (&second, Widget::create));
	ASSERT_EQ (factory->countClasses (), 2);

	PClassInfo2 info {};
	ASSERT_EQ (factory->getClassInfo2 (0, &info), kResultOk);
	EXPECT_EQ (std::memcmp (&info, &first, sizeof info), 0) << "every byte, padding zeros included";
	ASSERT_EQ (factory->getClassInfo2 (1, &info), kResultOk);
	EXPECT_EQ (std::memcmp (&info, &second, sizeof info), 0);

	PClassInfo plain {};
	ASSERT_EQ (factory->getClassInfo (1, &plain), kResultOk);
	EXPECT_EQ (std::memcmp (plain.cid, kOtherId, sizeof (TUID)), 0);
	EXPECT_EQ (plain.cardinality, PClassInfo::kManyInstances);
	EXPECT_STREQ (plain.category, "Component Controller Class");
	EXPECT_STREQ (plain.name, "Kiro Controller");

	// Registered as narrow text, read as wide: name, vendor and the two versions are converted to
	// char16, while category and subCategories stay plain char and compare directly.
	PClassInfoW wide {};
	ASSERT_EQ (factory->getClassInfoUnicode (0, &wide), kResultOk);
	EXPECT_EQ (std::memcmp (wide.cid, kWidgetId, sizeof (TUID)), 0);
	EXPECT_STREQ (wide.category, "Audio Module Class");
	EXPECT_EQ (ascii (wide.name, PClassInfo::kNameSize), "Kiro");
	EXPECT_EQ (wide.classFlags, 1u);
	EXPECT_STREQ (wide.subCategories, "Instrument|Piano");
	EXPECT_EQ (ascii (wide.vendor, PClassInfoW::kVendorSize), "");
	EXPECT_EQ (ascii (wide.version, PClassInfoW::kVersionSize), "1.50.149");
	EXPECT_EQ (ascii (wide.sdkVersion, PClassInfoW::kVersionSize), "VST 3.8.1");
}

TEST_F (PluginFactoryTest, RefusesBadRegistrationsAndIndices)
{
	const PClassInfo2 info = widgetInfo (kWidgetId, "Kiro");
	// The cast selects one registerClass overload; a bare nullptr would fit several pointer types.
	EXPECT_FALSE (factory->registerClass (static_cast<const PClassInfo2*> (nullptr), Widget::create));
	EXPECT_FALSE (factory->registerClass (&info, nullptr));
	ASSERT_TRUE (factory->registerClass (&info, Widget::create));
	EXPECT_FALSE (factory->registerClass (&info, Widget::create)) << "a class id is registered once";
	EXPECT_EQ (factory->countClasses (), 1);

	PClassInfo2 out {};
	// With one class registered, 0 is the valid index: 1 is the first past the end and -1 the
	// first below the range.
	EXPECT_EQ (factory->getClassInfo2 (1, &out), kInvalidArgument);
	EXPECT_EQ (factory->getClassInfo2 (-1, &out), kInvalidArgument);
	EXPECT_EQ (factory->getClassInfo2 (0, nullptr), kInvalidArgument);
}

TEST_F (PluginFactoryTest, RegistersPlainAndUnicodeDescriptionsToo)
{
	PClassInfo plain (kWidgetId, PClassInfo::kManyInstances, kVstAudioEffectClass, "Plain");
	ASSERT_TRUE (factory->registerClass (&plain, Widget::create));
	const PClassInfoW wide (kOtherId, PClassInfo::kManyInstances, kVstAudioEffectClass, STR16 ("Wide"), 1,
	                        "Instrument|Piano", STR16 (""), STR16 ("1.50.149"), STR16 ("VST 3.8.1"));
	const PClassInfo2 narrow = widgetInfo (kOtherId, "Wide");
	ASSERT_TRUE (factory->registerClass (&wide, Widget::create));

	PClassInfo2 info {};
	ASSERT_EQ (factory->getClassInfo2 (0, &info), kResultOk);
	EXPECT_STREQ (info.name, "Plain");
	// A plain description has no version field, so the extended form reports an empty one.
	EXPECT_STREQ (info.version, "");
	ASSERT_EQ (factory->getClassInfo2 (1, &info), kResultOk);
	// The comparison covers the bytes behind each text too, so the wide-to-narrow conversion must
	// leave them zero, as in the directly built struct.
	EXPECT_EQ (std::memcmp (&info, &narrow, sizeof info), 0);
}

TEST_F (PluginFactoryTest, CreatesAnObjectOfTheClassWithTheRequestedInterface)
{
	int context = 0;
	const PClassInfo2 info = widgetInfo (kWidgetId, "Kiro");
	factory->registerClass (&info, Widget::create, &context);

	void* obj = nullptr;
	ASSERT_EQ (factory->createInstance (kWidgetId, IDependent::iid, &obj), kResultOk);
	ASSERT_NE (obj, nullptr);
	EXPECT_EQ (Widget::lastContext, &context);
	EXPECT_EQ (liveObjects, 1);
	// create returns the object with one reference and the interface query adds another, so the
	// factory has to drop its own before it returns.
	EXPECT_EQ (static_cast<IDependent*> (obj)->release (), 0u) << "the caller holds the only reference";
	EXPECT_EQ (liveObjects, 0);
}

TEST_F (PluginFactoryTest, AnUnknownClassIdGivesNoInterfaceAndNoObject)
{
	const PClassInfo2 info = widgetInfo (kWidgetId, "Kiro");
	factory->registerClass (&info, Widget::create);

	// Differs from the registered id only in the last byte: all 16 bytes count.
	TUID almost;
	std::memcpy (almost, kWidgetId, sizeof (TUID));
	almost[15] ^= 1;
	// Starts non-null, so the null checked below must have been written by the call.
	void* obj = &obj;
	EXPECT_EQ (factory->createInstance (almost, FUnknown::iid, &obj), kNoInterface);
	EXPECT_EQ (obj, nullptr);
	EXPECT_EQ (liveObjects, 0);
}

TEST_F (PluginFactoryTest, AnUnansweredInterfaceDestroysTheNewObject)
{
	const PClassInfo2 info = widgetInfo (kWidgetId, "Kiro");
	factory->registerClass (&info, Widget::create);
	void* obj = &obj;
	// Widget is constructed before the query for this interface fails, so a zero liveObjects means
	// that the factory released it.
	EXPECT_EQ (factory->createInstance (kWidgetId, Vst::IAudioProcessor::iid, &obj), kNoInterface);
	EXPECT_EQ (obj, nullptr);
	EXPECT_EQ (liveObjects, 0);
}

TEST_F (PluginFactoryTest, ACreateFunctionThatFailsGivesNoInterface)
{
	const PClassInfo2 info = widgetInfo (kWidgetId, "Kiro");
	factory->registerClass (&info, createNothing);
	void* obj = &obj;
	// createNothing returns null, so the factory has no object to query and must report that as a
	// missing interface.
	EXPECT_EQ (factory->createInstance (kWidgetId, FUnknown::iid, &obj), kNoInterface);
	EXPECT_EQ (obj, nullptr);
}

TEST_F (PluginFactoryTest, AnswersAllThreeFactoryInterfaces)
{
	for (const TUID* iid : {&IPluginFactory::iid.toTUID (), &IPluginFactory2::iid.toTUID (),
	                        &IPluginFactory3::iid.toTUID (), &FUnknown::iid.toTUID ()})
	{
		void* obj = nullptr;
		ASSERT_EQ (factory->queryInterface (*iid, &obj), kResultOk);
		EXPECT_EQ (static_cast<FUnknown*> (obj), static_cast<FUnknown*> (factory));
		// Balances the reference added by queryInterface; otherwise the release in TearDown would
		// not reach 0.
		static_cast<FUnknown*> (obj)->release ();
	}
	void* obj = &obj;
	EXPECT_EQ (factory->queryInterface (Vst::IComponent::iid, &obj), kNoInterface);
	EXPECT_EQ (obj, nullptr);
}

TEST_F (PluginFactoryTest, KeepsTheHostContextUntilItIsDestroyed)
{
	auto* context = new Context;
	EXPECT_EQ (factory->setHostContext (context), kResultOk);
	// Drops the test's own reference. From here the context lives only through the one the factory
	// took.
	context->release ();
	EXPECT_EQ (Context::destroyed, 0);
	factory->release ();
	factory = nullptr;
	EXPECT_EQ (Context::destroyed, 1);
}

// Made without the fixture because the test itself counts the factory's references down to zero.
TEST (PluginFactory, DestructionClearsTheModulesFactoryPointer)
{
	auto* factory = new CPluginFactory (PFactoryInfo ("VORDALEN", "", "", 16));
	gPluginFactory = factory;
	EXPECT_EQ (factory->addRef (), 2u);
	EXPECT_EQ (factory->release (), 1u);
	// Releasing one of two references leaves the pointer set; it is cleared only when the last one
	// goes.
	EXPECT_EQ (gPluginFactory, factory);
	EXPECT_EQ (factory->release (), 0u);
	EXPECT_EQ (gPluginFactory, nullptr);
}
