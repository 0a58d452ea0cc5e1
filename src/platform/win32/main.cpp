// The program: the Windows backend running the start-up steps.

#include "../../startup.h"
#include "backend.h"

#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // The command line as the system holds it, in UTF-16; the arguments wWinMain is given are
    // the same text without the program's path.
    std::vector<std::string> args = platform::win32::command_line_arguments();
    platform::win32::Backend backend;
    return startup::run(backend, args);
}
