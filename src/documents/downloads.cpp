// Downloads: where each file the page downloads goes, under a name that is always safe to use.

#include "../app.h"
#include "../files.h"
#include "../text.h"
#include "../vesker.h"
#include "documents.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>

namespace {

namespace fs = std::filesystem;

constexpr std::size_t max_expected = 64;
constexpr std::size_t max_name_units = 200;
// A batch follows its first file while at most this many whole seconds have passed.
constexpr std::chrono::seconds batch_window{29};

// The lower-case extensions that may follow a batch into its folder without a dialog.
constexpr std::array<std::string_view, 29> batch_extensions = {
    "obj", "mtl",  "stl",    "3mf",      "3dm", "usd",  "usda", "usdz", "glb",  "gltf",
    "ply", "svg",  "dxf",    "ai",       "pdf", "png",  "jpg",  "zip",  "step", "stp",
    "igs", "iges", "vesker", "quenvale", "mp4", "webm", "txt",  "csv",  "json"};

// Whether a download was started by a document of the page's own origin: its address is one of
// the page's, or a blob address that a document of that origin made (a blob's address carries
// the origin of the document that made it). Only such a download may take what the page
// announced: a foreign document inside the page (a `data:` frame, whose blobs are of no origin)
// has no channel to the host, and its file must never pass for the page's.
bool started_by_page(std::string_view url) {
    constexpr std::string_view blob = "blob:";
    if (url.starts_with(blob)) url.remove_prefix(blob.size());
    return files::is_ours(url);
}

// An announcement no download took in time: a download long after it is no longer the one the
// page meant.
bool lapsed(const documents::Expected& record, documents::Instant now) {
    return std::chrono::duration_cast<std::chrono::seconds>(now - record.at) >
           documents::offer_lifetime;
}

bool follows_batches(const std::string& name) {
    if (!text::has_extension(name)) return false;
    const std::string ext = text::ascii_lower(text::extension(name));
    return std::find(batch_extensions.begin(), batch_extensions.end(), ext) !=
           batch_extensions.end();
}

// Decodes one UTF-8 scalar value of valid text at `i` and moves past it.
char32_t next_scalar(std::string_view s, std::size_t& i) {
    const auto lead = static_cast<unsigned char>(s[i]);
    std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = len == 1 ? lead : lead & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k)
        c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += len;
    return c;
}

// How much of the name's limit a character takes, in the units the file system counts names in:
// UTF-16 units where file names are UTF-16 (Windows: a character beyond the Basic Multilingual
// Plane takes the two of its surrogate pair), bytes where they are bytes (ext4, XFS, btrfs, tmpfs
// take 255 of them, so 200 two-byte letters would already be a name no folder takes).
std::size_t name_units(char32_t c) {
    if constexpr (sizeof(fs::path::value_type) == 2) return c >= 0x10000 ? 2 : 1;
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

bool removed_from_names(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    return std::u32string_view(U"\"*/:<>?\\|").find(c) != std::u32string_view::npos;
}

bool something_at(const fs::path& path) {
    std::error_code ec;
    // A link counts as something even when it leads nowhere: writing through it would put the
    // file somewhere the user never chose.
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// The first free name of the unique-name sequence, or none when all of them are taken.
std::optional<fs::path> free_name(const fs::path& path) {
    if (!something_at(path)) return path;
    const std::string name = text::file_name(path);
    const std::string stem = text::stem(name);
    const std::string ext = text::has_extension(name) ? "." + text::extension(name) : "";
    for (int n = 2; n <= 999; ++n) {
        fs::path candidate = path;
        candidate.replace_filename(text::to_path(stem + " " + std::to_string(n) + ext));
        if (!something_at(candidate)) return candidate;
    }
    return std::nullopt;
}

// The kind of a downloaded file, for remembering where such files go: its lower-case extension,
// empty for a name without one.
std::string file_kind(const std::string& name) {
    return text::has_extension(name) ? text::ascii_lower(text::extension(name)) : std::string();
}

constexpr std::string_view folders_file = "folders.json";

json read_folders() {
    auto parsed = documents::read_state(folders_file);
    return parsed && parsed->is_object() ? std::move(*parsed) : json::object();
}

// The folder the user last chose for a file of this kind, while it is still a folder.
std::optional<fs::path> last_folder(const std::string& kind) {
    auto text = jsonx::text(read_folders(), kind);
    if (!text || text->empty()) return std::nullopt;
    fs::path folder = text::to_path(*text);
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return std::nullopt;
    return folder;
}

void remember_folder(const std::string& kind, const fs::path& folder) {
    json folders = read_folders();
    folders[kind] = text::from_path(folder);
    // Small state: a failed write only means the next dialog starts in the usual place.
    (void)documents::write_state(folders_file, folders);
}

} // namespace

void App::expect_download(const json& arg) {
    auto name = jsonx::text(arg, "name");
    if (!name) return;
    documents::Expected record;
    record.name = std::move(*name);
    if (auto purpose = jsonx::text(arg, "purpose")) record.purpose = std::move(*purpose);
    record.batch = jsonx::text(arg, "batch");
    record.title = jsonx::text(arg, "title").value_or("");
    if (const json* link = jsonx::member(arg, "link"); link && !link->is_null())
        record.link = *link;

    record.at = platform::sys().now();

    auto state = shared->lock();
    std::erase_if(state->expected, [&](const auto& e) { return lapsed(e, record.at); });
    state->expected.push_back(std::move(record));
    while (state->expected.size() > max_expected)
        state->expected.pop_front();
}

namespace documents {

std::string safe_name(std::string_view raw) {
    const std::string valid = text::lossy(raw);
    std::string kept;
    std::size_t count = 0;
    for (std::size_t i = 0; i < valid.size();) {
        const std::size_t start = i;
        const char32_t c = next_scalar(valid, i);
        if (removed_from_names(c)) continue;
        // A pair that no longer fits is left out whole.
        if (count + name_units(c) > max_name_units) break;
        kept.append(valid, start, i - start);
        count += name_units(c);
    }

    const std::size_t first = kept.find_first_not_of('.');
    if (first == std::string::npos) return "Quenvale_project";
    const std::size_t last = kept.find_last_not_of(". ");
    if (last == std::string::npos || last < first) return "Quenvale_project";
    std::string result = kept.substr(first, last - first + 1);
    if (reserved_device(result)) result.insert(0, "_");
    return result;
}

fs::path unique(const fs::path& path) {
    return free_name(path).value_or(path);
}

std::optional<fs::path> download_destination(Shared& shared, std::string_view url,
                                             const fs::path& proposed, platform::Dialogs& dialogs) {
    const std::string name = safe_name(text::file_name(proposed));
    std::optional<Expected> record;
    {
        auto state = shared.lock();
        auto& expected = state->expected;
        const Instant now = platform::sys().now();
        std::erase_if(expected, [&](const Expected& e) { return lapsed(e, now); });
        // Only a download of the page's own takes an announcement; any other is handled as an
        // unannounced one, and the user says where it goes.
        auto it = started_by_page(url)
                      ? std::find_if(expected.begin(), expected.end(),
                                     [&](const Expected& e) { return e.name == name; })
                      : expected.end();
        if (it != expected.end()) {
            record = std::move(*it);
            expected.erase(it);
        }
        if (record && record->purpose == "vesker-link")
            return vesker::send_destination(*state, *record);

        const auto& last = state->last_batch;
        if (record && record->batch && last && last->batch == *record->batch &&
            std::chrono::duration_cast<std::chrono::seconds>(platform::sys().now() - last->at) <=
                batch_window &&
            follows_batches(name)) {
            // When every numbered name is taken as well, the download must not land on a file
            // the user never chose: it goes through the dialog like an unannounced one.
            if (auto free = free_name(last->folder / text::to_path(name))) return free;
        }
        state->last_batch.reset();
    }

    // The dialog runs its own message loop, in which other engine callbacks lock the shared
    // record; it must stay unlocked until the user has answered.
    platform::SaveDialog dialog;
    dialog.owned = false;
    dialog.proposed_name = name;
    // The title says what is saved: the page's words for it, else the file's name. The dialog
    // starts where the user last put a file of this kind.
    dialog.title = record && !record->title.empty() ? record->title : "Save “" + name + "”";
    const std::string kind = file_kind(name);
    dialog.start_folder = last_folder(kind);
    std::optional<fs::path> chosen = dialogs.save_file(dialog);
    if (!chosen) return std::nullopt;
    if (chosen->has_parent_path()) remember_folder(kind, chosen->parent_path());

    if (record && record->batch && chosen->has_parent_path()) {
        auto state = shared.lock();
        state->last_batch = LastBatch{*record->batch, chosen->parent_path(), platform::sys().now()};
    }
    return chosen;
}

void download_finished(Shared& shared, const fs::path& path) {
    if (!path.has_parent_path() || !path.parent_path().has_parent_path()) return;
    if (path.parent_path().parent_path() != vesker::link_root()) return;
    const std::string name = text::file_name(path);
    if (!text::has_extension(name) || text::extension(name) != "vesker" ||
        !name.starts_with("send-"))
        return;

    std::optional<json> link;
    {
        auto state = shared.lock();
        link.swap(state->pending_link);
    }
    if (!link) return;

    // A send that cannot be described leaves the model file in place and reaches no user.
    auto envelope = vesker::write_envelope(path, *link);
    if (auto* written = std::get_if<fs::path>(&envelope)) vesker::open(*written);
}

} // namespace documents
