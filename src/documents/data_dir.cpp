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

std::optional<std::string> read_state(std::string_view name) {
    std::ifstream in(data_dir() / text::to_path(name), std::ios::binary);
    if (!in) return std::nullopt;
    std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::nullopt;
    return content;
}

std::optional<std::string> write_state(std::string_view name, std::string_view bytes) {
    return replace_file(data_dir() / text::to_path(name), bytes);
}

} // namespace documents
