#include "public.sdk/source/main/moduleentry.h"

namespace {

// Hosts may enter a module more than once; each entry needs its matching exit. An exit
// with no entry left is refused rather than counted below zero.
int moduleUseCount = 0;

bool enterModule ()
{
	++moduleUseCount;
	return true;
}

bool leaveModule ()
{
	if (moduleUseCount == 0)
		return false;
	--moduleUseCount;
	return true;
}

} // namespace

#if SMTG_OS_WINDOWS

HINSTANCE ghInst = nullptr;

extern "C" BOOL WINAPI DllMain (HINSTANCE instance, DWORD reason, LPVOID /*reserved*/)
{
	if (reason == DLL_PROCESS_ATTACH)
		ghInst = instance;
	return TRUE;
}

bool InitDll ()
{
	return enterModule ();
}

bool ExitDll ()
{
	return leaveModule ();
}

#else

void* moduleHandle = nullptr;

bool ModuleEntry (void* sharedLibraryHandle)
{
	if (moduleUseCount == 0)
		moduleHandle = sharedLibraryHandle;
	return enterModule ();
}

bool ModuleExit ()
{
	if (!leaveModule ())
		return false;
	if (moduleUseCount == 0)
		moduleHandle = nullptr;
	return true;
}

#endif
