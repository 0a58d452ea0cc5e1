#include "platform.h"

#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {
System* current = nullptr;
}

System& sys() {
    if (!current) {
        std::fputs("quenvale: no system services are in place\n", stderr);
        std::abort();
    }
    return *current;
}

std::optional<fs::file_time_type> System::last_write_time(const fs::path& path) {
    std::error_code ec;
    fs::file_time_type when = fs::last_write_time(path, ec);
    if (ec) return std::nullopt;
    return when;
}

ScopedSystem::ScopedSystem(System& replacement) : previous_(current) {
    current = &replacement;
}
ScopedSystem::~ScopedSystem() {
    current = previous_;
}

} // namespace platform
