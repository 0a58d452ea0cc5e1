// A library planted beside the program under a system library's name (dwmapi.dll, bcrypt.dll,
// uxtheme.dll): it has the functions the program used to import from those, so that a program
// that looks beside itself first would load it and run. It does nothing; the test looks for it
// among the modules of the running program.

#include <windows.h>

extern "C" {

__declspec(dllexport) HRESULT WINAPI DwmSetWindowAttribute(HWND, DWORD, LPCVOID, DWORD) {
    return S_OK;
}

__declspec(dllexport) LONG WINAPI BCryptGenRandom(void*, PUCHAR, ULONG, ULONG) {
    return static_cast<LONG>(0xC0000001); // STATUS_UNSUCCESSFUL
}
}
