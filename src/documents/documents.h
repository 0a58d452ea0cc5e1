#pragma once
// Free functions of the documents module: files on disk, names, tags and downloads.

#include "../platform/platform.h"
#include "docs.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace documents {

namespace fs = std::filesystem;

// The questions about the user's work: closing with unsaved changes (about the document of this
// name), Revert to Saved, and saving over a file another program changed.
platform::MessageBox close_question(const std::string& name);
platform::MessageBox revert_question(const std::string& name);
platform::MessageBox conflict_question(const fs::path& path);

// The extensions of the formats the page imports (not including "quenvale"), in menu order.
const std::vector<std::string>& import_extensions();
// "quenvale" first, then the import extensions.
std::vector<std::string> all_extensions();
// Whether a file name has the document extension (any ASCII case).
bool is_document(const fs::path& path);
// Why a file handed to the program cannot be opened (it is missing, a folder, a named pipe, a
// socket or a device, or unreadable), as a sentence for the user; none when it can be read. Only
// a regular file (or a link to one) is a document, and nothing opened to find out can wait.
std::optional<std::string> unreadable(const fs::path& path);

// Last-write time at the file system's full resolution, following links; none when unreadable.
std::optional<fs::file_time_type> disk_date(const fs::path& path);
// The program's data folder, created on demand (creation errors are ignored).
fs::path data_dir();
// The small JSON files of the data folder ("recent.json", "appearance.json", "kept.json",
// "folders.json"), by name: where each lies, its value read whole (none when the name holds no
// regular file, when the file cannot be read or holds no JSON), and a value written whole, compact, through the same flushed, atomic
// replace as documents, so a crash or a full disk leaves the old file or the new one, never a
// torn one. Every file of the data folder goes through these three.
fs::path state_file(std::string_view name);
std::optional<json> read_state(std::string_view name);
Result<void> write_state(std::string_view name, const json& value);

// Writes a file through a temporary file in its folder and an atomic replace. The error text
// on failure; the target is then unchanged and no temporary file is left.
Result<void> replace_file(const fs::path& path, std::string_view bytes);

// The file a token handed to the page stands for, and the file's last-write time when the host
// last adopted or wrote it.
struct KeptFile {
    std::string token;
    fs::path path;
    std::optional<fs::file_time_type> date;
};
// The file kept under a token; none for a token the host never handed out (or has forgotten).
std::optional<KeptFile> kept_file(const std::string& token);
// Remembers a token's file in the data folder, replacing what the token stood for before.
void keep_file(const KeptFile& kept);

std::string urlencode(std::string_view text);
std::string uuid_like();

// Downloads.
std::string safe_name(std::string_view raw);
fs::path unique(const fs::path& path);
// The destination of a starting download from `url`, none to refuse it. May show the Save
// dialog (with `shared` unlocked). Only a download of the page's own origin takes what the page
// announced; any other is treated as unannounced.
std::optional<fs::path> download_destination(Shared& shared, std::string_view url,
                                             const fs::path& proposed, platform::Dialogs& dialogs);
void download_finished(Shared& shared, const fs::path& path);

} // namespace documents
