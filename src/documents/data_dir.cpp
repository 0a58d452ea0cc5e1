// The program's data folder and its small files.

#include "../platform/platform.h"
#include "../text.h"
#include "documents.h"

#include <fstream>
#include <iterator>

namespace documents {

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
    std::ifstream in(state_file(name), std::ios::binary);
    if (!in) return std::nullopt;
    std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::nullopt;
    return jsonx::parse(content);
}

Result<void> write_state(std::string_view name, const json& value) {
    return replace_file(state_file(name), jsonx::compact(value));
}

} // namespace documents
