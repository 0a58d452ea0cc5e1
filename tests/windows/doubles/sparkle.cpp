// A stand-in for the update library, built from its published C interface: every configuration
// call is recorded, in order and with its arguments, for a test to read back. The build makes
// three of them: a complete one, one without the check-interval function (SPARKLE_NO_INTERVAL),
// and one that refuses every signature key (SPARKLE_REFUSES_KEY).

#include <windows.h>

#include <memory>
#include <mutex>
#include <string>

#define SPARKLE_API extern "C" __declspec(dllexport)

namespace {

std::mutex lock;
std::string calls;
int(__cdecl* can_shutdown)() = nullptr;
void(__cdecl* shutdown_request)() = nullptr;

std::string utf8(const wchar_t* text) {
    if (!text) return "(null)";
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return {};
    std::string out(static_cast<std::size_t>(size - 1), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out;
}

std::string text(const char* s) {
    return s ? std::string(s) : std::string("(null)");
}

void record(const std::string& call) {
    std::lock_guard<std::mutex> hold(lock);
    calls += call;
    calls += '\n';
}

} // namespace

SPARKLE_API void __cdecl win_sparkle_set_appcast_url(const char* url) {
    record("set_appcast_url " + text(url));
}

SPARKLE_API int __cdecl win_sparkle_set_eddsa_public_key(const char* key) {
    record("set_eddsa_public_key " + text(key));
#ifdef SPARKLE_REFUSES_KEY
    return 0;
#else
    return 1;
#endif
}

SPARKLE_API void __cdecl win_sparkle_set_registry_path(const char* path) {
    record("set_registry_path " + text(path));
}

SPARKLE_API void __cdecl win_sparkle_set_app_details(const wchar_t* company, const wchar_t* name,
                                                     const wchar_t* version) {
    record("set_app_details " + utf8(company) + "|" + utf8(name) + "|" + utf8(version));
}

SPARKLE_API void __cdecl win_sparkle_set_app_build_version(const wchar_t* build) {
    record("set_app_build_version " + utf8(build));
}

SPARKLE_API void __cdecl win_sparkle_set_automatic_check_for_updates(int state) {
    record("set_automatic_check_for_updates " + std::to_string(state));
}

#ifndef SPARKLE_NO_INTERVAL
SPARKLE_API void __cdecl win_sparkle_set_update_check_interval(int seconds) {
    record("set_update_check_interval " + std::to_string(seconds));
}
#endif

SPARKLE_API void __cdecl win_sparkle_set_can_shutdown_callback(int(__cdecl* callback)()) {
    {
        std::lock_guard<std::mutex> hold(lock);
        can_shutdown = callback;
    }
    record(std::string("set_can_shutdown_callback ") + (callback ? "set" : "null"));
}

SPARKLE_API void __cdecl win_sparkle_set_shutdown_request_callback(void(__cdecl* callback)()) {
    {
        std::lock_guard<std::mutex> hold(lock);
        shutdown_request = callback;
    }
    record(std::string("set_shutdown_request_callback ") + (callback ? "set" : "null"));
}

SPARKLE_API void __cdecl win_sparkle_init() {
    record("init");
}

SPARKLE_API void __cdecl win_sparkle_check_update_with_ui() {
    record("check_update_with_ui");
}

// For the tests: the calls so far, one per line.
SPARKLE_API const char* __cdecl sparkle_double_calls() {
    std::lock_guard<std::mutex> hold(lock);
    static std::string copy;
    copy = calls;
    return copy.c_str();
}

// For the tests: what the library does before it installs an update, from a thread of its own:
// ask whether the application may close, and if so ask it to. Gives the first answer, or -1
// when no callback was set.
SPARKLE_API int __cdecl sparkle_double_request_shutdown() {
    int(__cdecl * ask)() = nullptr;
    void(__cdecl * request)() = nullptr;
    {
        std::lock_guard<std::mutex> hold(lock);
        ask = can_shutdown;
        request = shutdown_request;
    }
    if (!ask || !request) return -1;
    using Callbacks = std::pair<int(__cdecl*)(), void(__cdecl*)()>;
    auto callbacks = std::make_unique<Callbacks>(ask, request);
    HANDLE worker = ::CreateThread(
        nullptr, 0,
        [](void* context) -> DWORD {
            std::unique_ptr<Callbacks> owned(static_cast<Callbacks*>(context));
            const int yes = owned->first();
            if (yes == 1) owned->second();
            return static_cast<DWORD>(yes);
        },
        callbacks.get(), 0, nullptr);
    if (!worker) return -1;
    callbacks.release(); // the thread owns them now
    int answer = -1;
    if (::WaitForSingleObject(worker, 10000) == WAIT_OBJECT_0) {
        DWORD code = 0;
        if (::GetExitCodeThread(worker, &code)) answer = static_cast<int>(code);
    }
    ::CloseHandle(worker);
    return answer;
}
