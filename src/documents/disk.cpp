// Files on disk and the small text helpers of the documents module: the safe replace of a file,
// last-write times, the document extension, URL path segments and fresh tags.

#include "../platform/platform.h"
#include "../text.h"
#include "documents.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <system_error>

namespace documents {

namespace {

// Links are followed at most this many times, the limit Linux itself applies to one lookup, so
// that a loop of links ends as a failed write instead of a hang.
constexpr int max_link_hops = 40;

// The file a save to `path` must replace. A save through a symbolic link writes the file the
// link points to and leaves the link itself in place; renaming the new file over the link would
// silently cut it off from the file the user meant. A link whose file does not exist yet names
// the file to create.
fs::path link_target(const fs::path& path) {
    fs::path current = path;
    for (int hop = 0; hop < max_link_hops; ++hop) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(current, ec)) || ec) return current;
        fs::path next = fs::read_symlink(current, ec);
        if (ec) return current;
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    return current;
}

// The longest file name, in the path's own units, that the common file systems take: 255 bytes
// on ext4, XFS, btrfs and tmpfs, 255 UTF-16 units on NTFS.
constexpr std::size_t max_name_units = 255;

// Random bytes in the temporary file's name, so that nobody can plant a file under it in advance.
constexpr std::size_t temp_tag_bytes = 8;

std::string temp_tag() {
    std::array<std::uint8_t, temp_tag_bytes> bytes{};
    if (!platform::sys().random_bytes(bytes)) {
        // As for tags: next to impossible, and the name must still be unguessable.
        std::random_device device;
        for (auto& b : bytes)
            b = static_cast<std::uint8_t>(device());
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 0x0F]);
    }
    return out;
}

// "." + the target's name + "." + the tag + ".tmp", in the path's own units so that a name that
// is not valid Unicode is not mangled, and with the target's name cut short where the whole
// would pass the file system's limit: a document whose own name is near the limit still saves
// in place. The cut never splits a character.
template <class String> String temp_name(const String& name, std::string_view tag) {
    using Unit = typename String::value_type;
    const std::size_t budget = max_name_units - 2 - tag.size() - 4;
    std::size_t keep = std::min(name.size(), budget);
    if (keep < name.size()) {
        if constexpr (sizeof(Unit) == 1) {
            while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
                --keep;
        } else {
            const auto unit = static_cast<std::uint32_t>(name[keep]);
            if (keep > 0 && unit >= 0xDC00 && unit <= 0xDFFF) --keep;
        }
    }
    auto ascii = [](std::string_view s) {
        String out;
        for (char c : s)
            out.push_back(static_cast<Unit>(c));
        return out;
    };
    return ascii(".") + name.substr(0, keep) + ascii(".") + ascii(tag) + ascii(".tmp");
}

// Whether `name` has the shape of a temporary name for `target_name`: the same name with every
// tag position holding a lower-case hexadecimal digit.
template <class String> bool leftover_name(const String& name, const String& target_name) {
    const String shape = temp_name(target_name, std::string(temp_tag_bytes * 2, '0'));
    if (name.size() != shape.size()) return false;
    const std::size_t tag_end = shape.size() - 4;
    const std::size_t tag_start = tag_end - temp_tag_bytes * 2;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto unit = static_cast<std::uint32_t>(name[i]);
        if (i < tag_start || i >= tag_end) {
            if (name[i] != shape[i]) return false;
        } else if (!((unit >= '0' && unit <= '9') || (unit >= 'a' && unit <= 'f'))) {
            return false;
        }
    }
    return true;
}

// A save killed before its end may have left its temporary file: the ones of this document in
// its folder go before the next save of it, when the system finds them the program's own.
void remove_leftovers(const fs::path& target) {
    std::error_code ec;
    fs::directory_iterator entries(target.parent_path(), ec);
    if (ec) return;
    const auto own = target.filename().native();
    for (auto it = entries; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        const fs::path& entry = it->path();
        if (leftover_name(entry.filename().native(), own))
            platform::sys().remove_leftover(entry, target);
    }
}

// What stands under the name, when it is neither nothing nor a regular file: a save replaces
// only a file, never a pipe or a device someone put there.
std::optional<std::string> not_replaced(const fs::path& target) {
    std::error_code ec;
    const fs::file_status status = fs::status(target, ec);
    // A folder is refused by the replace step itself, with the system's own words.
    if (!fs::exists(status) || fs::is_regular_file(status) || fs::is_directory(status))
        return std::nullopt;
    const char* kind = fs::is_fifo(status)     ? "a named pipe"
                       : fs::is_socket(status)  ? "a socket"
                       : fs::is_block_file(status) || fs::is_character_file(status)
                           ? "a device"
                           : "something other than a file";
    return std::string("There is ") + kind +
           " under this name, and a save replaces only a file. Nothing was written.";
}

} // namespace

Result<void> replace_file(const fs::path& path, std::string_view bytes) {
    const fs::path target = link_target(path);
    if (!target.has_parent_path() || !target.has_filename()) return failure("no folder");
    if (auto why = not_replaced(target)) return failure(*why);
    remove_leftovers(target);

    // The temporary file lives in the target's own folder, so the replace never crosses a file
    // system and stays a single step. Its name cannot be guessed, and the system creates it only
    // where nothing exists yet: in a folder others may write to, a file or a link planted under
    // the name is never opened, followed or written.
    const fs::path temp =
        target.parent_path() / fs::path(temp_name(target.filename().native(), temp_tag()));

    // A failing step removes the temporary file itself, so nothing is left behind.
    return platform::sys().write_replacing(temp, target, bytes);
}

std::optional<fs::file_time_type> disk_date(const fs::path& path) {
    // The system's last-write time follows links and keeps the file system's full resolution,
    // which the change check before a save relies on: it compares two such values for exact
    // equality.
    return platform::sys().last_write_time(path);
}

bool is_document(const fs::path& path) {
    const std::string name = text::file_name(path);
    return text::has_extension(name) && text::ascii_lower(text::extension(name)) == "quenvale";
}

std::optional<std::string> unreadable(const fs::path& path) {
    std::error_code ec;
    fs::path shown = fs::absolute(path, ec);
    if (ec) shown = path;
    const std::string where = text::from_path(shown);
    // The file's kind comes from its metadata, which never opens it: opening a named pipe would
    // wait for a writer, and a device may act on being opened.
    const fs::file_status status = platform::sys().status(path);
    if (!fs::exists(status)) return "There is no file at " + where + ".";
    if (fs::is_directory(status)) return where + " is a folder, not a document.";
    if (!fs::is_regular_file(status)) {
        const char* kind = fs::is_fifo(status)     ? "a named pipe"
                           : fs::is_socket(status) ? "a socket"
                           : fs::is_block_file(status) || fs::is_character_file(status)
                               ? "a device"
                               : "not a file";
        return where + " is " + kind + ", not a document.";
    }
    // The open that tells whether it can be read cannot wait either, and refuses what took the
    // file's place since.
    auto opened = platform::sys().read_regular_file(path, 0);
    if (opened) return std::nullopt;
    return "Quenvale can't read " + where + ": " + opened.error() + ".";
}

std::string urlencode(std::string_view text) {
    return text::percent_encoded(text);
}

std::string uuid_like() {
    std::array<std::uint8_t, 16> bytes{};
    if (!platform::sys().random_bytes(bytes)) {
        // The system source blocks rather than fails once it is seeded, so this is next to
        // impossible; a tag must still be unguessable, and the standard library's device is the
        // same kind of source reached another way.
        std::random_device device;
        for (auto& b : bytes)
            b = static_cast<std::uint8_t>(device());
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);

    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(hex[bytes[i] >> 4]);
        out.push_back(hex[bytes[i] & 0x0F]);
    }
    return out;
}

} // namespace documents
