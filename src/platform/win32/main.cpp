// The program: the Windows backend running the start-up steps.

#include "../../startup.h"
#include "../native.h"
#include "backend.h"

#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // Before anything else: every library loaded from here on, and every library those load in
    // turn, comes from System32 or by its full path, never from the program's folder or the
    // current one, where anyone who can write there could plant a copy. It fails only on systems
    // older than the web engine allows, where the program stops at the engine check anyway.
    (void)::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    // The command line as the system holds it, in UTF-16; the arguments wWinMain is given are
    // the same text without the program's path.
    std::vector<std::string> args = platform::win32::command_line_arguments();
    platform::ScopedSystem native(platform::native_system());
    platform::win32::Backend backend;
    return startup::run(backend, args);
}
