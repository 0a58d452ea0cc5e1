// The update service: the update library, loaded from beside the program, configured once and
// started after the page has booted. Without a signature key there is no update service.

#include "updates.h"

#include "build_config.h"
#include "build_stamp.h"
#include "text.h"

#include <system_error>

namespace updates {

namespace fs = std::filesystem;

namespace {

constexpr int check_interval_seconds = 86400;

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

std::string trimmed(std::string_view s) {
    constexpr std::string_view blanks = " \t\n\r\f\v";
    const std::size_t first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return std::string(s.substr(first, s.find_last_not_of(blanks) - first + 1));
}

// The library's interface takes wide strings: UTF-16 on Windows, UTF-32 where wchar_t is wider.
std::wstring widen(std::string_view utf8) {
    const std::string valid = text::lossy(utf8);
    std::wstring out;
    for (std::size_t i = 0; i < valid.size();) {
        const auto lead = static_cast<unsigned char>(valid[i]);
        const std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t c = len == 1 ? lead : lead & (0x7F >> len);
        for (std::size_t k = 1; k < len; ++k)
            c = (c << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
        i += len;
        if constexpr (sizeof(wchar_t) == 2) {
            if (c >= 0x10000) {
                c -= 0x10000;
                out.push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
                out.push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
                continue;
            }
        }
        out.push_back(static_cast<wchar_t>(c));
    }
    return out;
}

bool something_at(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// The library beside the running program, or none when the program's path is unknown.
std::optional<fs::path> library_path(const std::string& library) {
    auto program = platform::sys().program_path();
    if (!program) return std::nullopt;
    return program->parent_path() / text::to_path(library);
}

} // namespace

std::optional<std::string> feed_version(std::string_view stamp) {
    if (stamp.size() != 12) return std::nullopt;
    for (char c : stamp)
        if (!is_ascii_digit(c)) return std::nullopt;
    return std::string(stamp.substr(0, 8)) + "." + std::string(stamp.substr(8));
}

namespace sparkle {

Settings Settings::built() {
    return {build::build_stamp, build::update_feed, build::update_key, build::update_library};
}

Service::Service(Settings settings) : settings_(std::move(settings)) {}

void Service::start(std::shared_ptr<platform::Proxy> proxy, const std::string& version) {
    {
        std::lock_guard lock(proxy_mutex_);
        if (!proxy_) proxy_ = std::move(proxy);
        if (!version_) version_ = version;
    }
    if (const auto& api = configured()) init_once(*api);
}

void Service::check() {
    const auto& api = configured();
    if (!api) return;
    init_once(*api);
    api->check_update_with_ui();
}

bool Service::available() {
    if (!feed_version(settings_.stamp)) return false;
    auto path = library_path(settings_.library);
    return path && something_at(*path);
}

void Service::shutdown() {
    // Held while posting, so that a post never overlaps the proxy being stored.
    std::lock_guard lock(proxy_mutex_);
    if (proxy_) proxy_->post(events::Quit{});
}

const std::optional<Api>& Service::configured() {
    // A racing caller waits here for the first one's outcome; a failed load is not retried.
    std::call_once(load_once_, [this] { api_ = load(); });
    return api_;
}

void Service::init_once(const Api& api) {
    std::lock_guard lock(started_mutex_);
    if (started_) return;
    started_ = true;
    api.init();
}

std::optional<Api> Service::load() {
    const auto build_version = feed_version(settings_.stamp);
    if (!build_version) return std::nullopt;
    // Updates run code from the network; without the key that proves where it comes from the
    // library is not even loaded.
    const std::string key = trimmed(settings_.key);
    if (key.empty()) return std::nullopt;
    const auto path = library_path(settings_.library);
    if (!path || !something_at(*path)) return std::nullopt;
    library_ = platform::sys().load_library(*path);
    if (!library_) return std::nullopt;

    std::string version;
    {
        std::lock_guard lock(proxy_mutex_);
        version = version_.value_or("");
    }
    const std::wstring company = widen("Orrindale"), name = widen("Quenvale"),
                       app_version = widen(version), wide_build = widen(*build_version);

    // Each function is looked up just before it is called; the first one missing ends the
    // configuration, and the calls already made stay made.
    platform::Library& lib = *library_;
    auto find = [&lib]<typename F>(const char* symbol, F*& out) {
        out = reinterpret_cast<F*>(lib.symbol(symbol));
        return out != nullptr;
    };
    void (*set_text)(const char*) = nullptr;
    int (*set_key)(const char*) = nullptr;
    void (*set_details)(const wchar_t*, const wchar_t*, const wchar_t*) = nullptr;
    void (*set_wide)(const wchar_t*) = nullptr;
    void (*set_number)(int) = nullptr;
    void (*set_can_shutdown)(int (*)()) = nullptr;
    void (*set_shutdown)(void (*)()) = nullptr;

    if (!find("win_sparkle_set_appcast_url", set_text)) return std::nullopt;
    set_text(settings_.feed.c_str());
    if (!find("win_sparkle_set_eddsa_public_key", set_key) || set_key(key.c_str()) != 1)
        return std::nullopt;
    if (!find("win_sparkle_set_registry_path", set_text)) return std::nullopt;
    set_text("Software\\Quenvale\\WinSparkle");
    if (!find("win_sparkle_set_app_details", set_details)) return std::nullopt;
    set_details(company.c_str(), name.c_str(), app_version.c_str());
    if (!find("win_sparkle_set_app_build_version", set_wide)) return std::nullopt;
    set_wide(wide_build.c_str());
    if (!find("win_sparkle_set_automatic_check_for_updates", set_number)) return std::nullopt;
    set_number(1);
    if (!find("win_sparkle_set_update_check_interval", set_number)) return std::nullopt;
    set_number(check_interval_seconds);
    if (!find("win_sparkle_set_can_shutdown_callback", set_can_shutdown)) return std::nullopt;
    set_can_shutdown(&sparkle::can_shutdown);
    if (!find("win_sparkle_set_shutdown_request_callback", set_shutdown)) return std::nullopt;
    set_shutdown(&sparkle::shutdown);

    Api api{};
    if (!find("win_sparkle_init", api.init) ||
        !find("win_sparkle_check_update_with_ui", api.check_update_with_ui))
        return std::nullopt;
    return api;
}

namespace {
// Never destroyed: the library's worker threads may call back until the process is gone.
Service& service() {
    static Service* const instance = new Service(Settings::built());
    return *instance;
}
} // namespace

void start(std::shared_ptr<platform::Proxy> proxy, const std::string& version) {
    service().start(std::move(proxy), version);
}
void check() {
    service().check();
}
bool available() {
    return service().available();
}

int can_shutdown() noexcept {
    return 1;
}

void shutdown() noexcept {
    // Called on the library's own thread; nothing may escape into it. A post that fails (out of
    // memory) loses only this one request.
    try {
        service().shutdown();
    } catch (...) {
    }
}

} // namespace sparkle
} // namespace updates
