// Loads the plug-in module the way a host does and checks its exports and entry points.
#include "pluginterfaces/base/ipluginbase.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#if SMTG_OS_WINDOWS
#include <windows.h>
#else
#include <dlfcn.h>
#endif

using namespace Steinberg;

namespace {

// The module is built into the folder of the test program.
std::filesystem::path modulePath ()
{
#if SMTG_OS_WINDOWS
	// A null module handle asks for the path of the running program, so the result does not depend
	// on the current directory.
	wchar_t self[MAX_PATH] {};
	GetModuleFileNameW (nullptr, self, MAX_PATH);
	return std::filesystem::path (self).parent_path () / KIRO_MODULE_FILE;
#else
	// /proc/self/exe links to the running program, so the module is found whatever the current
	// directory is.
	return std::filesystem::read_symlink ("/proc/self/exe").parent_path () / KIRO_MODULE_FILE;
#endif
}

using EntryFunction = bool (*) ();

#if SMTG_OS_WINDOWS

// Keeps the DLL loaded for the lifetime of the object. Function pointers taken from it must not be
// used after it is destroyed.
class Module
{
public:
	Module () : handle (LoadLibraryW (modulePath ().wstring ().c_str ())) {}
	~Module ()
	{
		if (handle)
			FreeLibrary (handle);
	}
	bool loaded () const { return handle != nullptr; }
	template <typename F>
	F function (const char* name) const
	{
		// GetProcAddress gives null for a name that is not exported, and the tests rely on that.
		// The step through void* lets one template produce any function pointer type.
		return reinterpret_cast<F> (reinterpret_cast<void*> (GetProcAddress (handle, name)));
	}

	// The names in the module's export directory, read from its loaded image.
	std::set<std::string> exportedNames () const
	{
		std::set<std::string> names;
		// A module handle is the address at which the image is loaded. The header's e_lfanew
		// offset and the relative addresses below become pointers once this base is added.
		auto* base = reinterpret_cast<const unsigned char*> (handle);
		auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*> (base);
		auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*> (base + dos->e_lfanew);
		const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
		// A zero address means that the image has no export directory, so the set of names stays
		// empty.
		if (dir.VirtualAddress == 0)
			return names;
		auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*> (base + dir.VirtualAddress);
		// AddressOfNames leads to an array of relative addresses, each pointing to a
		// null-terminated name. It therefore takes a second addition of the base to reach the
		// text.
		auto* nameRvas = reinterpret_cast<const DWORD*> (base + exports->AddressOfNames);
		for (DWORD i = 0; i < exports->NumberOfNames; ++i)
			names.insert (reinterpret_cast<const char*> (base + nameRvas[i]));
		// A function exported without a name is counted in NumberOfFunctions only, so it would be
		// absent from the set but would make these counts differ.
		EXPECT_EQ (exports->NumberOfFunctions, exports->NumberOfNames) << "no export by ordinal only";
		return names;
	}

private:
	HMODULE handle;
};

#else

class Module
{
public:
	// RTLD_NOW resolves the undefined symbols during loading, so a missing one fails here and not
	// at a later call. RTLD_LOCAL keeps the module's symbols from serving libraries loaded
	// afterwards.
	Module () : handle (dlopen (modulePath ().c_str (), RTLD_NOW | RTLD_LOCAL)) {}
	~Module ()
	{
		if (handle)
			dlclose (handle);
	}
	bool loaded () const { return handle != nullptr; }
	// ModuleEntry takes the handle of the shared library, so the test has to pass on the one that
	// dlopen returned.
	void* nativeHandle () const { return handle; }
	template <typename F>
	F function (const char* name) const
	{
		return reinterpret_cast<F> (dlsym (handle, name));
	}

private:
	void* handle;
};

#endif

} // namespace

#if SMTG_OS_WINDOWS

TEST (PluginModule, ExportsExactlyTheFactoryAndTheEntryPoints)
{
	Module module;
	ASSERT_TRUE (module.loaded ()) << modulePath ().string () << " error " << GetLastError ();
	// Comparing whole sets makes an extra export fail as well as a missing one. The parentheses
	// keep the commas of the list from splitting the macro's arguments.
	EXPECT_EQ (module.exportedNames (), (std::set<std::string> {"ExitDll", "GetPluginFactory", "InitDll"}));
	EXPECT_NE (module.function<GetFactoryProc> ("GetPluginFactory"), nullptr);
	EXPECT_NE (module.function<EntryFunction> ("InitDll"), nullptr);
	EXPECT_NE (module.function<EntryFunction> ("ExitDll"), nullptr);
}

TEST (PluginModule, EachExitNeedsAMatchingEntry)
{
	Module module;
	ASSERT_TRUE (module.loaded ());
	auto initDll = module.function<EntryFunction> ("InitDll");
	auto exitDll = module.function<EntryFunction> ("ExitDll");
	ASSERT_TRUE (initDll && exitDll);
	EXPECT_FALSE (exitDll ()) << "no entry yet";
	EXPECT_TRUE (initDll ());
	// Entries are counted: two successful calls allow two successful exits, and the third exit is
	// refused like the one before the first entry.
	EXPECT_TRUE (initDll ());
	EXPECT_TRUE (exitDll ());
	EXPECT_TRUE (exitDll ());
	EXPECT_FALSE (exitDll ());
}

#else

TEST (PluginModule, ExportsTheFactoryAndTheLinuxEntryPoints)
{
	Module module;
	ASSERT_TRUE (module.loaded ()) << dlerror ();
	EXPECT_NE (module.function<GetFactoryProc> ("GetPluginFactory"), nullptr);
	EXPECT_NE (module.function<void*> ("ModuleEntry"), nullptr);
	EXPECT_NE (module.function<void*> ("ModuleExit"), nullptr);
	// InitDll belongs to the Windows build. The mangled name below is a destructor of
	// CPluginFactory, so finding it would mean that the SDK's C++ symbols are exported.
	EXPECT_EQ (module.function<void*> ("InitDll"), nullptr);
	EXPECT_EQ (module.function<void*> ("_ZN9Steinberg14CPluginFactoryD0Ev"), nullptr)
	    << "the SDK's classes stay inside the module";
}

TEST (PluginModule, EachExitNeedsAMatchingEntry)
{
	Module module;
	ASSERT_TRUE (module.loaded ());
	auto moduleEntry = module.function<bool (*) (void*)> ("ModuleEntry");
	auto moduleExit = module.function<EntryFunction> ("ModuleExit");
	ASSERT_TRUE (moduleEntry && moduleExit);
	EXPECT_FALSE (moduleExit ()) << "no entry yet";
	// The count goes from 0 to 2 with these two entries and back to 0 with two exits, so the third
	// exit has no entry left to match.
	EXPECT_TRUE (moduleEntry (module.nativeHandle ()));
	EXPECT_TRUE (moduleEntry (module.nativeHandle ()));
	EXPECT_TRUE (moduleExit ());
	EXPECT_TRUE (moduleExit ());
	EXPECT_FALSE (moduleExit ());
}

#endif

TEST (PluginModule, HandsOutOneSharedFactoryWithItsVendor)
{
	Module module;
	ASSERT_TRUE (module.loaded ());
	auto getFactory = module.function<GetFactoryProc> ("GetPluginFactory");
	ASSERT_NE (getFactory, nullptr);

	IPluginFactory* factory = getFactory ();
	ASSERT_NE (factory, nullptr);
	// Each call hands its caller a reference. The second call raises the count to 2, and the
	// release below brings it back to 1.
	EXPECT_EQ (getFactory (), factory);
	EXPECT_EQ (factory->release (), 1u) << "the second call added one reference";

	PFactoryInfo info {};
	ASSERT_EQ (factory->getFactoryInfo (&info), kResultOk);
	EXPECT_STREQ (info.vendor, "VORDALEN");
	EXPECT_STREQ (info.url, "");
	EXPECT_STREQ (info.email, "");
	EXPECT_EQ (info.flags, PFactoryInfo::kUnicode);

	void* obj = nullptr;
	ASSERT_EQ (factory->queryInterface (IPluginFactory3::iid, &obj), kResultOk);
	// Gives back the reference that the query added. Without this, the factory's last release
	// below would return 1 and not 0.
	static_cast<IPluginFactory3*> (obj)->release ();

	// The class count is read before the release that destroys the factory, because the pointer
	// must not be used after it. The number is kept to compare with the renewed factory.
	const int32 classes = factory->countClasses ();
	EXPECT_EQ (factory->release (), 0u);
	IPluginFactory* renewed = getFactory ();
	// The new pointer is not compared with the old one, since a new object may get the same
	// address. The equal class count shows that the classes were registered again.
	ASSERT_NE (renewed, nullptr) << "a released factory is made afresh";
	EXPECT_EQ (renewed->countClasses (), classes);
	EXPECT_EQ (renewed->release (), 0u);
}
