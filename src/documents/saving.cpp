// Saving. (Being built.)

#include "../app.h"
#include "documents.h"

void App::save(SaveMode, std::function<void(App&, bool)> after) {
    after(*this, false);
}
std::optional<std::filesystem::path> App::save_as_path() {
    return std::nullopt;
}
