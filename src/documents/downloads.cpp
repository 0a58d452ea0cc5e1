// Downloads. (Being built.)

#include "../app.h"
#include "documents.h"

void App::expect_download(const json&) {}

namespace documents {
std::optional<fs::path> download_destination(Shared&, const fs::path&, platform::Dialogs&) {
    return std::nullopt;
}
void download_finished(Shared&, const fs::path&) {}
} // namespace documents
