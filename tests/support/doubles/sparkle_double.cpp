// A stand-in for the update library: the functions of its published C interface that the host
// uses, each recording its call and arguments in one log. The host's tests read the log back
// through sparkle_double_log. Built whole, without the check-interval function, or refusing
// every signature key.

#include <mutex>
#include <string>

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::mutex mutex;
std::string log_text;
std::string log_copy;
int (*can_shutdown)() = nullptr;
void (*shutdown_request)() = nullptr;

void note(const std::string& line) {
    std::lock_guard lock(mutex);
    log_text += line;
    log_text += '\n';
}

std::string utf8(const wchar_t* wide) {
    std::string out;
    if (!wide) return "(null)";
    for (; *wide; ++wide) {
        auto c = static_cast<char32_t>(*wide);
        if constexpr (sizeof(wchar_t) == 2) {
            if (c >= 0xD800 && c <= 0xDBFF && wide[1] >= 0xDC00 && wide[1] <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(wide[1]) - 0xDC00);
                ++wide;
            }
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string text(const char* s) {
    return s ? s : "(null)";
}

} // namespace

EXPORT void win_sparkle_set_appcast_url(const char* url) {
    note("win_sparkle_set_appcast_url " + text(url));
}

EXPORT int win_sparkle_set_eddsa_public_key(const char* key) {
    note("win_sparkle_set_eddsa_public_key " + text(key));
#ifdef SPARKLE_DOUBLE_REFUSES_KEY
    return 0;
#else
    return 1;
#endif
}

EXPORT void win_sparkle_set_registry_path(const char* path) {
    note("win_sparkle_set_registry_path " + text(path));
}

EXPORT void win_sparkle_set_app_details(const wchar_t* company, const wchar_t* name,
                                        const wchar_t* version) {
    note("win_sparkle_set_app_details " + utf8(company) + "|" + utf8(name) + "|" + utf8(version));
}

EXPORT void win_sparkle_set_app_build_version(const wchar_t* build) {
    note("win_sparkle_set_app_build_version " + utf8(build));
}

EXPORT void win_sparkle_set_automatic_check_for_updates(int state) {
    note("win_sparkle_set_automatic_check_for_updates " + std::to_string(state));
}

#ifndef SPARKLE_DOUBLE_NO_INTERVAL
EXPORT void win_sparkle_set_update_check_interval(int seconds) {
    note("win_sparkle_set_update_check_interval " + std::to_string(seconds));
}
#endif

EXPORT void win_sparkle_set_can_shutdown_callback(int (*callback)()) {
    note("win_sparkle_set_can_shutdown_callback");
    std::lock_guard lock(mutex);
    can_shutdown = callback;
}

EXPORT void win_sparkle_set_shutdown_request_callback(void (*callback)()) {
    note("win_sparkle_set_shutdown_request_callback");
    std::lock_guard lock(mutex);
    shutdown_request = callback;
}

EXPORT void win_sparkle_init() {
    note("win_sparkle_init");
}

EXPORT void win_sparkle_check_update_with_ui() {
    note("win_sparkle_check_update_with_ui");
}

// The calls so far, one line each; valid until the next call of this function.
EXPORT const char* sparkle_double_log() {
    std::lock_guard lock(mutex);
    log_copy = log_text;
    return log_copy.c_str();
}

// Asks the host's can-shutdown callback, as the library does before installing; -1 without one.
EXPORT int sparkle_double_ask_can_shutdown() {
    int (*callback)() = nullptr;
    {
        std::lock_guard lock(mutex);
        callback = can_shutdown;
    }
    return callback ? callback() : -1;
}

// The shutdown-request callback the host handed over, or null.
EXPORT void* sparkle_double_shutdown_request() {
    std::lock_guard lock(mutex);
    return reinterpret_cast<void*>(shutdown_request);
}
