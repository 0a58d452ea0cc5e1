// Opening and recent documents. The host never reads model files itself: it offers the file to
// the page under a one-time tag on the app protocol and asks the page to fetch and open it.

#include "../app.h"
#include "../text.h"
#include "documents.h"
#include "paths.h"
#include "session.h"

#include "../locations.h"

#include <cstdio>
#include <utility>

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

constexpr std::string_view recent_file = "recent.json";

} // namespace

namespace documents {

bool Session::must_wait(const fs::path& path, bool from_outside) {
    // Until the page can take it, the path waits, and only one: the newest request wins. A path
    // from outside is checked when its turn comes, since the file may appear or go meanwhile.
    if (!docs_.opening && page_.booted() && !docs_.restoring) return false;
    docs_.queued.assign(1, path);
    docs_.queued_from_outside = from_outside;
    return true;
}

void Session::open_path(const fs::path& requested, bool from_panel) {
    if (must_wait(requested, false)) return;

    fs::path path = requested;
    // The path stays in the platform's own form from here on: the offer, the recent list and the
    // record must name the very file, also when its name is not valid Unicode. Only what is
    // shown (the page's file name, the title) is text.
    if (auto canonical = platform::sys().canonical(requested)) path = plain_form(*canonical);

    std::string name = text::file_name(path);
    if (name.empty()) name = "file";

    const auto now = platform::sys().now();
    const std::string offer = uuid_like();
    {
        auto locked = shared_->lock();
        locked->offered.insert_or_assign(offer, std::pair(path, now));
    }
    const std::string tag = uuid_like();

    // The file joins the recent list only once the page reports that it took it.
    if (is_document(path)) docs_.pending = Pending{tag, path, now};

    page_api::OpenFile request{.address = "/__open/" + offer + "/" + urlencode(name),
                               .name = name,
                               .tag = tag,
                               .from_panel = from_panel};
    docs_.opening = true;
    // The page's answer ("opened", "relinked", "fetch 404", or nothing when the script failed or
    // the page went away) is not shown: the page reports its own failures.
    page_.ask(request, [this](std::optional<page_api::Done>) {
        docs_.opening = false;
        if (!docs_.queued.empty() && !docs_.restoring) open_waiting();
    });
}

void Session::open_panel(const std::vector<std::string>& extensions, bool from_panel) {
    platform::OpenDialog dialog{
        .owned = true,
        .filters = {{extensions.size() == 1 ? "Quenvale document" : "Every format Quenvale reads",
                     extensions}},
        .start_folder = std::nullopt,
    };
    if (docs_.path && docs_.path->has_parent_path())
        dialog.start_folder = docs_.path->parent_path();
    auto chosen = desk_.dialogs().open_file(dialog);
    if (!chosen) {
        // The page asked for the dialog and waits to hear that nothing came of it.
        if (from_panel) page_.tell(page_api::OpenCancelled{});
        return;
    }
    open_path(*chosen, from_panel);
}

void Session::open_outside(const fs::path& path) {
    if (must_wait(path, true)) return;
    const std::string name = text::file_name(path);
    const std::string title =
        "“" + (name.empty() ? text::from_path(path) : name) + "” could not be opened";
    // Decided on the path alone: a device or a pipe is not even opened to look at it.
    std::optional<std::string> why;
    if (!locations::on_file_system(path))
        why = text::from_path(path) + " names a device or a pipe, not a document.";
    else
        why = unreadable(path);
    if (why) {
        // Said where the program was started too, for whoever named the file there.
        std::fprintf(stderr, "quenvale: %s. %s\n", title.c_str(), why->c_str());
        desk_.alert(title, *why);
        return;
    }
    open_path(path, false);
}

void Session::open_waiting() {
    fs::path waiting = std::move(docs_.queued.front());
    docs_.queued.clear();
    if (std::exchange(docs_.queued_from_outside, false))
        open_outside(waiting);
    else
        open_path(waiting, false);
}

} // namespace documents

namespace {

// The recent list as stored; none when the file holds no list of paths.
std::optional<std::vector<fs::path>> stored_recent() {
    auto parsed = documents::read_state(recent_file);
    if (!parsed || !parsed->is_array()) return std::nullopt;
    std::vector<fs::path> list;
    for (const json& entry : *parsed) {
        if (!entry.is_string()) return std::nullopt;
        list.push_back(documents::path_from_stored(entry.get_ref<const std::string&>()));
    }
    return list;
}

} // namespace

void App::load_recent() {
    recent = stored_recent().value_or(std::vector<fs::path>{});
}

std::vector<std::filesystem::path> App::recents() const {
    std::vector<fs::path> list = recent;
    std::erase_if(
        list, [](const fs::path& p) { return !fs::is_regular_file(platform::sys().status(p)); });
    return list;
}

void App::note_recent(const std::filesystem::path& path) {
    // Another copy of the program may have changed the list since it was read: the change is
    // made to the list on disk, so that no copy drops what another wrote. Only a file that holds
    // no list leaves the one in memory standing.
    if (auto stored = stored_recent()) recent = std::move(*stored);
    // Compared on their own bytes, as the file system compares names: two names that differ
    // only where they are not valid Unicode read the same as text, yet are two files.
    const std::string head = text::native_bytes(path);
    const documents::SameName same_name = [](std::string_view a, std::string_view b) {
        return platform::sys().same_name(a, b);
    };
    std::vector<fs::path> list{path};
    for (fs::path& entry : recents()) {
        if (list.size() == max_recent) break;
        if (!documents::same_path(text::native_bytes(entry), head, same_name))
            list.push_back(std::move(entry));
    }
    json stored = json::array();
    for (const fs::path& entry : list)
        stored.push_back(documents::stored_path(entry));
    recent = std::move(list);
    // The list is small state: a failed write leaves the old file and is not worth a message.
    (void)documents::write_state(recent_file, stored);
    platform::sys().note_recent_document(path);
    menus.stale();
}
