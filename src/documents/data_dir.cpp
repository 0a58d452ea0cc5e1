// The program's data folder and its small files.

#include "../platform/platform.h"
#include "../text.h"
#include "documents.h"


namespace documents {

namespace {

// The small files hold a few kilobytes; what is larger than this was not written by the program,
// and is read no further (it then holds no JSON that can be read, and counts as none).
constexpr std::size_t max_state_bytes = 16u << 20;

} // namespace

fs::path data_dir() {
    auto base = platform::sys().config_home();
    fs::path dir = base.value_or(platform::sys().temp_dir()) / "Quenvale";
    std::error_code ec;
    // Created on every call; a failure shows later as failed reads and writes in the folder.
    fs::create_directories(dir, ec);
    return dir;
}

fs::path state_file(std::string_view name) {
    return data_dir() / text::to_path(name);
}

std::optional<json> read_state(std::string_view name) {
    // Whatever stands under the name (a folder, a named pipe, a device, a file that cannot be
    // read or holds no JSON) reads as no state: the program starts as on a first run.
    auto bytes = platform::sys().read_regular_file(state_file(name), max_state_bytes);
    if (!bytes) return std::nullopt;
    return jsonx::parse(*bytes);
}

Result<void> write_state(std::string_view name, const json& value) {
    return replace_file(state_file(name), jsonx::compact(value));
}

} // namespace documents
