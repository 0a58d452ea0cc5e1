// Opening and recent documents. (Being built.)

#include "../app.h"
#include "documents.h"

namespace documents {

const std::vector<std::string>& import_extensions() {
    static const std::vector<std::string> list = {
        "3dm", "obj", "stl",  "ply", "3mf",  "usd", "usda", "usdz", "svg", "dxf", "ai",  "pdf", "step",
        "stp", "iges", "igs", "tif", "tiff", "asc", "grd",  "xyz",  "png", "jpg", "jpeg", "webp"};
    return list;
}

std::vector<std::string> all_extensions() {
    std::vector<std::string> all{"quenvale"};
    all.insert(all.end(), import_extensions().begin(), import_extensions().end());
    return all;
}

} // namespace documents

void App::open_path(const std::filesystem::path&, bool) {}
void App::open_panel(const std::vector<std::string>&, bool) {}
std::vector<std::filesystem::path> App::recents() { return {}; }
void App::note_recent(const std::filesystem::path&) {}
