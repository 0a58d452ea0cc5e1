// The document record and the window title. (Being built: only the members start-up needs.)

#include "../app.h"
#include "documents.h"

namespace documents {

Docs Docs::starting(std::optional<fs::path> document) {
    Docs docs;
    if (document) docs.queued.push_back(*document);
    return docs;
}

std::string Docs::name() const { return suggested.empty() ? "Quenvale_project" : suggested; }

} // namespace documents

void App::set_current(std::optional<std::filesystem::path>, std::optional<std::int64_t>,
                      std::optional<std::string>) {}
void App::page_identity(const json&) {}
void App::update_title() {}
