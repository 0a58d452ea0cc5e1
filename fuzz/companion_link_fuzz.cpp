// Feeds arbitrary download announcements (the page's "expectDownload" argument, with its companion
// link) through a whole send: the announcement, the engine's download of the named file, and the
// finished download. Whatever the page announces, a file lands only where the host chose: a send
// for the companion only as send-<seq>.vesker in a link folder directly under the link root, and
// its envelope only beside it, as JSON naming that very link folder.

#include "support/fakes.h"

#include "documents/documents.h"
#include "text.h"
#include "vesker.h"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <system_error>

namespace {

namespace fs = std::filesystem;

bool directly_under(const fs::path& path, const fs::path& root) {
    return path.has_parent_path() && path.parent_path().has_parent_path() &&
           path.parent_path().parent_path() == root;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fakes::TestApp* t = new fakes::TestApp();
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto arg = jsonx::parse(text);
    if (!arg) return 0;

    t->app.expect_download(*arg);
    const std::string name = jsonx::text(*arg, "name").value_or("send-1.vesker");
    const fs::path proposed = t->system.temp_dir() / text::to_path(name).filename();
    const auto destination =
        documents::download_destination(*t->shared, fakes::page_blob(), proposed, t->dialogs);

    const fs::path root = vesker::link_root();
    if (destination && jsonx::text(*arg, "purpose") == "vesker-link") {
        if (!directly_under(*destination, root)) __builtin_trap();
        const std::string file = text::file_name(*destination);
        if (!file.starts_with("send-") || !file.ends_with(".vesker")) __builtin_trap();

        // The engine writes the model; the host then describes it for the companion.
        std::ofstream(*destination) << "{}";
        documents::download_finished(*t->shared, *destination);
        std::error_code ec;
        for (auto& entry : fs::directory_iterator(destination->parent_path(), ec)) {
            if (text::extension(text::file_name(entry.path())) != "veskerlink") continue;
            std::ifstream in(entry.path());
            std::string body((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
            auto envelope = jsonx::parse(body);
            if (!envelope ||
                jsonx::text(*envelope, "linkId") != text::file_name(destination->parent_path()))
                __builtin_trap();
        }
    } else if (destination) {
        // Anything else goes through the save dialog, which the fake leaves unanswered.
        __builtin_trap();
    }

    // Each run starts from an empty link root, so disk use stays bounded over a long run.
    std::error_code ignored;
    fs::remove_all(root, ignored);
    {
        auto state = t->shared->lock();
        state->expected.clear();
        state->pending_link.reset();
    }
    if (t->dialogs.saves.size() > 10000) t->dialogs.saves.clear();
    return 0;
}
