#pragma once
// The update service: the build stamp and the update library, configured once per process.

#include "platform/platform.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace updates {

std::optional<std::string> feed_version(std::string_view stamp);

namespace sparkle {

// What a build hands the update library: its stamp, its feed, the key that signs updates and the
// library's file name beside the program.
struct Settings {
    std::string stamp;
    std::string feed;
    std::string key;
    std::string library;

    // This build's own settings.
    static Settings built();
};

// The two entry points kept once the library is configured.
struct Api {
    void (*init)();
    void (*check_update_with_ui)();
};

// The update service's state. The library's callbacks carry no context, so the program uses one
// process-wide instance through the free functions below; each instance configures its library
// at most once and initialises it at most once, also when threads race to it.
class Service {
  public:
    explicit Service(Settings settings);
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    void start(std::shared_ptr<platform::Proxy> proxy, const std::string& version);
    void check();
    bool available();
    void shutdown();

  private:
    const std::optional<Api>& configured();
    std::optional<Api> load();
    void init_once(const Api& api);

    const Settings settings_;

    std::mutex proxy_mutex_;
    std::shared_ptr<platform::Proxy> proxy_;
    std::optional<std::string> version_;

    std::once_flag load_once_;
    std::optional<Api> api_;
    // Kept for the life of the service: the library's threads and callbacks outlive any call.
    std::unique_ptr<platform::Library> library_;

    std::mutex started_mutex_;
    bool started_ = false;
};

// The process-wide service, and the callbacks handed to the library.
void start(std::shared_ptr<platform::Proxy> proxy, const std::string& version);
void check();
bool available();
int can_shutdown() noexcept;
void shutdown() noexcept;

} // namespace sparkle
} // namespace updates
