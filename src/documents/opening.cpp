// Opening and recent documents. The host never reads model files itself: it offers the file to
// the page under a one-time tag on the app protocol and asks the page to fetch and open it.

#include "../app.h"
#include "../text.h"
#include "documents.h"
#include "paths.h"

#include <fstream>
#include <iterator>
#include <string_view>

namespace documents {

const std::vector<std::string>& import_extensions() {
    static const std::vector<std::string> list = {
        "3dm", "obj", "stl", "ply",  "3mf", "usd",  "usda", "usdz", "svg",
        "dxf", "ai",  "pdf", "step", "stp", "iges", "igs",  "tif",  "tiff",
        "asc", "grd", "xyz", "png",  "jpg", "jpeg", "webp"};
    return list;
}

std::vector<std::string> all_extensions() {
    std::vector<std::string> all{"quenvale"};
    all.insert(all.end(), import_extensions().begin(), import_extensions().end());
    return all;
}

} // namespace documents

namespace {

namespace fs = std::filesystem;

constexpr std::size_t max_recent = 10;

constexpr const char* open_request =
    "const r = await fetch(args.p); if (!r.ok) return 'fetch ' + r.status; return await "
    "quenvaleHost.openFile(new File([await r.blob()], args.n), { tag: args.t, fromPanel: args.f "
    "})";

fs::path recent_file() {
    return documents::data_dir() / "recent.json";
}

} // namespace

void App::open_path(const std::filesystem::path& requested, bool from_panel) {
    // Only one open waits at a time, and the newest request wins.
    if (docs.opening || !booted || docs.restoring) {
        docs.queued.assign(1, requested);
        return;
    }

    fs::path path = requested;
    if (auto canonical = platform::sys().canonical(requested))
        path = text::to_path(documents::without_verbatim_prefix(text::from_path(*canonical)));

    std::string name = text::file_name(path);
    if (name.empty()) name = "file";

    const auto now = platform::sys().now();
    const std::string offer = documents::uuid_like();
    {
        auto locked = shared->lock();
        locked->offered.insert_or_assign(offer, std::pair(path, now));
    }
    const std::string tag = documents::uuid_like();

    // The file joins the recent list only once the page reports that it took it.
    if (documents::is_document(path)) docs.pending = documents::Pending{tag, path, now};

    const json request = {{"p", "/__open/" + offer + "/" + documents::urlencode(name)},
                          {"n", name},
                          {"t", tag},
                          {"f", from_panel}};
    docs.opening = true;
    // The page's answer ("opened", "relinked", "fetch 404", or null when the script failed or the
    // page went away) is not shown: the page reports its own failures.
    js(open_request, request, [](App& app, json) {
        app.docs.opening = false;
        if (!app.docs.queued.empty() && !app.docs.restoring) {
            fs::path waiting = std::move(app.docs.queued.front());
            app.docs.queued.clear();
            app.open_path(waiting, false);
        }
    });
}

void App::open_panel(const std::vector<std::string>& extensions, bool from_panel) {
    platform::OpenDialog dialog{
        .owned = true,
        .filters = {{extensions.size() == 1 ? "Quenvale document" : "Every format Quenvale reads",
                     extensions}},
        .start_folder = std::nullopt,
    };
    if (docs.path && docs.path->has_parent_path()) dialog.start_folder = docs.path->parent_path();
    auto chosen = dialogs.open_file(dialog);
    if (!chosen) {
        // The page asked for the dialog and waits to hear that nothing came of it.
        if (from_panel) js_run("quenvaleHost.openCancelled()");
        return;
    }
    open_path(*chosen, from_panel);
}

std::vector<std::filesystem::path> App::recents() {
    std::ifstream in(recent_file(), std::ios::binary);
    if (!in) return {};
    const std::string content((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    auto parsed = jsonx::parse(content);
    if (!parsed || !parsed->is_array()) return {};
    std::vector<fs::path> list;
    for (const json& entry : *parsed) {
        if (!entry.is_string()) return {};
        list.push_back(text::to_path(entry.get_ref<const std::string&>()));
    }
    std::erase_if(list, [](const fs::path& p) {
        std::error_code ec;
        const auto status = fs::status(p, ec);
        return ec || !fs::exists(status) || fs::is_directory(status);
    });
    return list;
}

void App::note_recent(const std::filesystem::path& path) {
    const std::string head = text::from_path(path);
    json list = json::array({head});
    for (const fs::path& entry : recents()) {
        if (list.size() == max_recent) break;
        std::string entry_text = text::from_path(entry);
        if (!documents::same_path(entry_text, head)) list.push_back(std::move(entry_text));
    }
    // The list is small state: a failed write leaves the old file and is not worth a message.
    // It still goes through the safe replace, so a crash mid-write never empties it.
    (void)documents::replace_file(recent_file(), jsonx::compact(list));
    menus_stale = true;
}
