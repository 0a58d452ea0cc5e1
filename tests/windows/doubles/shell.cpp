// A stand-in for shell32.dll's SHAddToRecentDocs and SetCurrentProcessExplicitAppUserModelID,
// recording each call ("flags path;", "id;") so that a test can read back what the shell was told.

#include <windows.h>

#include <string>

namespace {
std::wstring calls;
}

extern "C" {

__declspec(dllexport) void WINAPI SHAddToRecentDocs(UINT flags, LPCVOID item) {
    calls += std::to_wstring(flags) + L" " +
             (item ? std::wstring(static_cast<const wchar_t*>(item)) : L"(null)") + L";";
}

__declspec(dllexport) HRESULT WINAPI SetCurrentProcessExplicitAppUserModelID(PCWSTR id) {
    calls += (id ? std::wstring(id) : L"(null)") + L";";
    return S_OK;
}

__declspec(dllexport) const wchar_t* shell_calls() {
    return calls.c_str();
}
}
