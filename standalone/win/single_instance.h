// One running program per user session: the named mutex, and bringing the running
// program's window to the front from a second start.
#pragma once

#include <windows.h>

namespace kiro::standalone {

struct SingleInstance {
    bool alreadyRunning = false;
    HANDLE mutex = nullptr;  // held for the whole run; may be null if it could not be made
};

// Creates the mutex, owned. When another instance holds it, restores that instance's main
// window (if it has one yet), brings it to the front and reports alreadyRunning.
SingleInstance claimSingleInstance();

} // namespace kiro::standalone
