/*
 * Keeps a table of plug-in classes that a host can list by index and instantiate by class id. The
 * registerClass overloads derive whichever text form the caller did not supply and pass both to
 * addClass, which refuses a missing create function or a taken id. The getters copy entries out
 * through classAt, while createInstance searches by id and calls the stored create function. An
 * entry's index is its registration order, and no method here removes one.
 */
#include "public.sdk/source/main/pluginfactory.h"

#include "pluginterfaces/base/ustring.h"

#include <cstring>

Steinberg::CPluginFactory* gPluginFactory = nullptr;

namespace Steinberg {

namespace {

void toWide (char16* destination, int32 size, const char8* text)
{
	UString (destination, size).fromAscii (text, size);
}

// UString takes a mutable pointer, hence the cast; toAscii only reads the text. The one size
// serves both buffers and counts characters, not bytes.
void toNarrow (char8* destination, int32 size, const char16* text)
{
	UString (const_cast<char16*> (text), size).toAscii (destination, size);
}

PClassInfo2 narrowInfo (const PClassInfoW& w)
{
	PClassInfo2 info {};
	std::memcpy (info.cid, w.cid, sizeof (TUID));
	info.cardinality = w.cardinality;
	// The category and subcategories are char8 in both forms, so they are copied as bytes; the
	// name, vendor and version texts need conversion.
	std::memcpy (info.category, w.category, sizeof (info.category));
	toNarrow (info.name, PClassInfo::kNameSize, w.name);
	info.classFlags = w.classFlags;
	std::memcpy (info.subCategories, w.subCategories, sizeof (info.subCategories));
	toNarrow (info.vendor, PClassInfo2::kVendorSize, w.vendor);
	toNarrow (info.version, PClassInfo2::kVersionSize, w.version);
	toNarrow (info.sdkVersion, PClassInfo2::kVersionSize, w.sdkVersion);
	return info;
}

PClassInfoW wideInfo (const PClassInfo2& info)
{
	PClassInfoW w {};
	std::memcpy (w.cid, info.cid, sizeof (TUID));
	w.cardinality = info.cardinality;
	std::memcpy (w.category, info.category, sizeof (w.category));
	toWide (w.name, PClassInfo::kNameSize, info.name);
	w.classFlags = info.classFlags;
	std::memcpy (w.subCategories, info.subCategories, sizeof (w.subCategories));
	toWide (w.vendor, PClassInfoW::kVendorSize, info.vendor);
	toWide (w.version, PClassInfoW::kVersionSize, info.version);
	toWide (w.sdkVersion, PClassInfoW::kVersionSize, info.sdkVersion);
	return w;
}

} // namespace

CPluginFactory::CPluginFactory (const PFactoryInfo& info) : factoryInfo (info)
{
	FUNKNOWN_CTOR
}

CPluginFactory::~CPluginFactory ()
{
	// The global may point to another factory, and that pointer must survive this one's
	// destruction.
	if (gPluginFactory == this)
		gPluginFactory = nullptr;
	if (hostContext)
		hostContext->release ();
	FUNKNOWN_DTOR
}

IMPLEMENT_REFCOUNT (CPluginFactory)

tresult PLUGIN_API CPluginFactory::queryInterface (const TUID interfaceId, void** obj)
{
	QUERY_INTERFACE (interfaceId, obj, IPluginFactory::iid, IPluginFactory)
	QUERY_INTERFACE (interfaceId, obj, IPluginFactory2::iid, IPluginFactory2)
	QUERY_INTERFACE (interfaceId, obj, IPluginFactory3::iid, IPluginFactory3)
	QUERY_INTERFACE (interfaceId, obj, FUnknown::iid, IPluginFactory)
	*obj = nullptr;
	return kNoInterface;
}

bool CPluginFactory::registerClass (const PClassInfo* info, CreateFunction create, void* context)
{
	if (!info)
		return false;
	// PClassInfo has no flags, subcategories, vendor or versions, so these stay zero or empty in
	// both stored forms.
	PClassInfo2 info2 {};
	std::memcpy (info2.cid, info->cid, sizeof (TUID));
	info2.cardinality = info->cardinality;
	std::memcpy (info2.category, info->category, sizeof (info2.category));
	std::memcpy (info2.name, info->name, sizeof (info2.name));
	return addClass (info2, wideInfo (info2), create, context);
}

bool CPluginFactory::registerClass (const PClassInfo2* info, CreateFunction create, void* context)
{
	return info && addClass (*info, wideInfo (*info), create, context);
}

bool CPluginFactory::registerClass (const PClassInfoW* info, CreateFunction create, void* context)
{
	// The wide original is stored as given; rebuilding it from the narrow copy would lose
	// characters that char8 cannot hold.
	return info && addClass (narrowInfo (*info), *info, create, context);
}

bool CPluginFactory::addClass (const PClassInfo2& info, const PClassInfoW& infoW,
                               CreateFunction create, void* context)
{
	if (!create || isRegistered (info.cid))
		return false;
	classes.push_back ({info, infoW, create, context});
	return true;
}

bool CPluginFactory::isRegistered (const TUID cid) const
{
	for (const auto& c : classes)
		if (std::memcmp (c.info.cid, cid, sizeof (TUID)) == 0)
			return true;
	return false;
}

// The pointer leads into the vector, and a later registration may move the entries, so use it at
// once and do not keep it.
const CPluginFactory::RegisteredClass* CPluginFactory::classAt (int32 index) const
{
	if (index < 0 || index >= static_cast<int32> (classes.size ()))
		return nullptr;
	return &classes[static_cast<size_t> (index)];
}

tresult PLUGIN_API CPluginFactory::getFactoryInfo (PFactoryInfo* info)
{
	if (!info)
		return kInvalidArgument;
	*info = factoryInfo;
	return kResultOk;
}

int32 PLUGIN_API CPluginFactory::countClasses ()
{
	return static_cast<int32> (classes.size ());
}

tresult PLUGIN_API CPluginFactory::getClassInfo (int32 index, PClassInfo* info)
{
	const RegisteredClass* c = classAt (index);
	if (!c || !info)
		return kInvalidArgument;
	*info = PClassInfo ();
	std::memcpy (info->cid, c->info.cid, sizeof (TUID));
	info->cardinality = c->info.cardinality;
	std::memcpy (info->category, c->info.category, sizeof (info->category));
	std::memcpy (info->name, c->info.name, sizeof (info->name));
	return kResultOk;
}

tresult PLUGIN_API CPluginFactory::getClassInfo2 (int32 index, PClassInfo2* info)
{
	const RegisteredClass* c = classAt (index);
	if (!c || !info)
		return kInvalidArgument;
	*info = c->info;
	return kResultOk;
}

tresult PLUGIN_API CPluginFactory::getClassInfoUnicode (int32 index, PClassInfoW* info)
{
	const RegisteredClass* c = classAt (index);
	if (!c || !info)
		return kInvalidArgument;
	*info = c->infoW;
	return kResultOk;
}

// Finds the class by all 16 bytes of its id, creates the object and hands out the
// requested interface; the create function's own reference is dropped, so an object
// that does not answer the interface is destroyed again.
tresult PLUGIN_API CPluginFactory::createInstance (FIDString cid, FIDString interfaceId, void** obj)
{
	if (!obj)
		return kInvalidArgument;
	*obj = nullptr;
	if (!cid || !interfaceId)
		return kInvalidArgument;
	for (const auto& c : classes)
	{
		// The id is typed as a string but holds 16 raw bytes that may include zeros, so a string
		// comparison could stop early.
		if (std::memcmp (c.info.cid, cid, sizeof (TUID)) != 0)
			continue;
		FUnknown* instance = c.create (c.context);
		if (!instance)
			return kNoInterface;
		// The final return tests *obj, so a refused query must leave it null whatever the object
		// wrote there.
		if (instance->queryInterface (interfaceId, obj) != kResultOk)
			*obj = nullptr;
		// For a new object with one reference the count goes 1, 2, 1 on success, and the caller
		// owns what remains; on refusal it goes from 1 to 0.
		instance->release ();
		return *obj ? kResultOk : kNoInterface;
	}
	return kNoInterface;
}

tresult PLUGIN_API CPluginFactory::setHostContext (FUnknown* context)
{
	// The new context gains its reference before the old one loses it: if the host passes the same
	// object again, the reverse order could destroy it. Null just drops the old context.
	if (context)
		context->addRef ();
	if (hostContext)
		hostContext->release ();
	hostContext = context;
	return kResultOk;
}

} // namespace Steinberg
