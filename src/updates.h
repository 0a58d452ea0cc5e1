#pragma once
// The update service: the build stamp and the update library, configured once per process.

#include "platform/platform.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace updates {

std::optional<std::string> feed_version(std::string_view stamp);

namespace sparkle {

void start(std::shared_ptr<platform::Proxy> proxy, const std::string& version);
void check();
bool available();
int can_shutdown();
void shutdown();

} // namespace sparkle
} // namespace updates
