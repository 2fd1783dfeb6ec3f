// The module's class factory: keeps the registered class descriptions in registration
// order and creates their objects by class id. Written for Kiro because the VST 3 SDK
// subset installed by Debian lacks it.
#pragma once

#include "pluginterfaces/base/ipluginbase.h"

#include <vector>

namespace Steinberg {

class CPluginFactory : public IPluginFactory3
{
public:
	// Makes one object of a registered class, carrying one reference for the caller,
	// or returns null when it cannot.
	using CreateFunction = FUnknown* (*) (void* context);

	// Copies the factory information; the new factory holds one reference.
	explicit CPluginFactory (const PFactoryInfo& info);
	virtual ~CPluginFactory ();

	// Appends a class. Refuses a null description or create function and a class id
	// that is registered already. The create function gets `context` on every call.
	bool registerClass (const PClassInfo* info, CreateFunction create, void* context = nullptr);
	bool registerClass (const PClassInfo2* info, CreateFunction create, void* context = nullptr);
	bool registerClass (const PClassInfoW* info, CreateFunction create, void* context = nullptr);
	bool isRegistered (const TUID cid) const;

	// IPluginFactory
	tresult PLUGIN_API getFactoryInfo (PFactoryInfo* info) SMTG_OVERRIDE;
	int32 PLUGIN_API countClasses () SMTG_OVERRIDE;
	tresult PLUGIN_API getClassInfo (int32 index, PClassInfo* info) SMTG_OVERRIDE;
	tresult PLUGIN_API createInstance (FIDString cid, FIDString interfaceId, void** obj) SMTG_OVERRIDE;
	// IPluginFactory2
	tresult PLUGIN_API getClassInfo2 (int32 index, PClassInfo2* info) SMTG_OVERRIDE;
	// IPluginFactory3
	tresult PLUGIN_API getClassInfoUnicode (int32 index, PClassInfoW* info) SMTG_OVERRIDE;
	tresult PLUGIN_API setHostContext (FUnknown* context) SMTG_OVERRIDE;

	DECLARE_FUNKNOWN_METHODS

private:
	// Each class is kept in both text forms, so every getClassInfo variant is a copy.
	struct RegisteredClass
	{
		PClassInfo2 info;
		PClassInfoW infoW;
		CreateFunction create;
		void* context;
	};

	bool addClass (const PClassInfo2& info, const PClassInfoW& infoW, CreateFunction create,
	               void* context);
	const RegisteredClass* classAt (int32 index) const;

	PFactoryInfo factoryInfo;
	std::vector<RegisteredClass> classes;
	FUnknown* hostContext = nullptr;
};

} // namespace Steinberg

// The module's one factory while it exists; its destructor clears the pointer.
extern Steinberg::CPluginFactory* gPluginFactory;
