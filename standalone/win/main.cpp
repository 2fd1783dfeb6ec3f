// The entry point of the standalone program Kiro.
#include <windows.h>

#include "program.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE /*previous*/, PWSTR /*commandLine*/, int showCommand) {
    return kiro::standalone::runProgram(instance, showCommand);
}
