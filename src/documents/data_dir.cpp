// The program's data folder.

#include "../platform/platform.h"
#include "documents.h"

namespace documents {

fs::path data_dir() {
    auto base = platform::sys().config_home();
    fs::path dir = base.value_or(platform::sys().temp_dir()) / "Quenvale";
    std::error_code ec;
    // Created on every call; a failure shows later as failed reads and writes in the folder.
    fs::create_directories(dir, ec);
    return dir;
}

} // namespace documents
