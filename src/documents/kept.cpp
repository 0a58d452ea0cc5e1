// Files of kept work. The page keeps the user's work in its own storage and brings it back at
// the next start (or from the put-aside scene); the host remembers, under a token it hands the
// page, which file that work belongs to and when the host last saw the file. A restored document
// that reports its token is filed again under the same file, so Save writes there, after the
// usual check for a change made by another program meanwhile.
//
// The page only ever holds the token: it can bring back a file the host itself filed for it,
// never name a path of its own choosing.

#include "../text.h"
#include "documents.h"
#include "session.h"

namespace documents {

namespace {

// The work the page keeps is its current document and one put-aside scene; a few more entries
// leave room for tokens the page dropped without telling.
constexpr std::size_t max_kept = 16;

constexpr std::string_view kept_list = "kept.json";

json read_list() {
    auto parsed = read_state(kept_list);
    return parsed && parsed->is_array() ? std::move(*parsed) : json::array();
}

} // namespace

std::optional<KeptFile> kept_file(const std::string& token) {
    for (const json& entry : read_list()) {
        if (jsonx::text(entry, "token") != token) continue;
        auto path = jsonx::text(entry, "path");
        if (!path || path->empty()) return std::nullopt;
        KeptFile kept{token, text::to_path(*path), std::nullopt};
        if (const json* date = jsonx::member(entry, "date"))
            if (auto ticks = jsonx::as_i64(*date))
                kept.date = fs::file_time_type(fs::file_time_type::duration(*ticks));
        return kept;
    }
    return std::nullopt;
}

void keep_file(const KeptFile& kept) {
    json entry = {{"token", kept.token}, {"path", text::from_path(kept.path)}};
    if (kept.date) entry["date"] = static_cast<std::int64_t>(kept.date->time_since_epoch().count());
    json list = json::array({entry});
    for (json& old : read_list()) {
        if (list.size() == max_kept) break;
        if (old.is_object() && jsonx::text(old, "token") != kept.token)
            list.push_back(std::move(old));
    }
    // Small state, like the recent list: a failed write only means that kept work comes back
    // untitled, as it did before the host remembered its file.
    (void)write_state(kept_list, list);
}

void Session::file_kept() {
    if (!docs_.path || !docs_.serial) return;
    if (!docs_.kept) docs_.kept = uuid_like();
    keep_file({*docs_.kept, *docs_.path, docs_.disk_date});
    page_.tell(
        page_api::Filed{.file = *docs_.kept, .load = docs_.path_load, .serial = *docs_.serial});
}

void Session::refile(const std::string& token, std::int64_t serial) {
    auto kept = kept_file(token);
    if (!kept) return;
    // The time the host last saw the file, not the time now: a change another program made
    // while the work was kept is found by the next save.
    set_current(kept->path, serial, docs_.page_load, kept->date);
    docs_.kept = token;
}

} // namespace documents
