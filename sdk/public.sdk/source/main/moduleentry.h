// Entry points a host calls after loading the plug-in module and before unloading it,
// and the module's own handle. Written for Kiro because the VST 3 SDK subset installed by
// Debian lacks them. Link moduleentry.cpp only into the module, never into a program.
#pragma once

#include "pluginterfaces/base/fplatform.h"

#if SMTG_OS_WINDOWS
#include <windows.h>
extern HINSTANCE ghInst; // the module, set when Windows attaches it to the process
extern "C" {
SMTG_EXPORT_SYMBOL bool InitDll ();
SMTG_EXPORT_SYMBOL bool ExitDll ();
}
#else
extern void* moduleHandle; // the host's handle of the module while it is entered
extern "C" {
SMTG_EXPORT_SYMBOL bool ModuleEntry (void* sharedLibraryHandle);
SMTG_EXPORT_SYMBOL bool ModuleExit ();
}
#endif
