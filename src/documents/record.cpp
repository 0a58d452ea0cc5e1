// The document record: which file the page's document belongs to, what the page reports about
// it, and the window title that shows both.

#include "../text.h"
#include "documents.h"
#include "letters.h"
#include "session.h"

#include <chrono>

namespace documents {

namespace {

// Longest suggestion kept, in characters.
constexpr std::size_t max_suggestion = 80;

// Decodes one UTF-8 sequence at `i`, advancing `i` past it. The text comes from the JSON parser,
// which only hands out valid UTF-8, so a malformed byte is simply skipped as a character of its
// own that no filter keeps.
char32_t next_char(std::string_view s, std::size_t& i) {
    const auto lead = static_cast<unsigned char>(s[i]);
    std::size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (len == 0 || i + len > s.size()) {
        ++i;
        return 0xFFFD;
    }
    char32_t c = len == 1 ? lead : lead & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k)
        c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += len;
    return c;
}

// The page's suggestion reduced to letters, digits, space, hyphen-minus and low line: a name that
// is safe to offer as a file name on every system, cut to a length that fits a title.
std::string filtered_suggestion(std::string_view suggestion) {
    std::string out;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < suggestion.size() && kept < max_suggestion;) {
        const std::size_t start = i;
        const char32_t c = next_char(suggestion, i);
        if (c == U' ' || c == U'-' || c == U'_' || is_letter_or_number(c)) {
            out.append(suggestion.substr(start, i - start));
            ++kept;
        }
    }
    return out;
}

bool blank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

} // namespace

Docs Docs::starting(std::optional<fs::path> document) {
    Docs docs;
    if (document) {
        docs.queued.push_back(*document);
        docs.queued_from_outside = true;
    }
    return docs;
}

std::string Docs::name() const {
    return suggested.empty() ? "Quenvale_project" : suggested;
}

void Session::set_current(fs::path path, std::int64_t serial, std::optional<std::string> load,
                          std::optional<fs::file_time_type> date) {
    docs_.serial = serial;
    docs_.path_load = load ? std::move(load) : docs_.page_load;
    docs_.disk_date = date;
    desk_.note_recent(path);
    const bool filed_before = docs_.path.has_value();
    docs_.path = std::move(path);
    if (!filed_before) desk_.filed_changed();
    update_title();
}

void Session::clear_current() {
    docs_.serial.reset();
    docs_.path_load.reset();
    docs_.disk_date.reset();
    docs_.kept.reset();
    const bool filed_before = docs_.path.has_value();
    docs_.path.reset();
    if (filed_before) desk_.filed_changed();
    update_title();
}

void Session::page_identity(const json& identity) {
    if (!identity.is_object()) return;
    const json* serial_member = jsonx::member(identity, "serial");
    const auto serial = serial_member ? jsonx::as_i64(*serial_member) : std::nullopt;
    if (!serial) return;

    docs_.page_load = jsonx::text(identity, "load");
    docs_.restoring = jsonx::boolean(identity, "restoring") == true;

    if (auto suggested = jsonx::text(identity, "suggested")) {
        std::string name = filtered_suggestion(*suggested);
        if (blank(*suggested)) {
            // The page's document has no name any more (a new scene, a title cleared): the
            // title must not go on naming the one before.
            if (!docs_.suggested.empty()) {
                docs_.suggested.clear();
                update_title();
            }
        } else if (!name.empty() && name != docs_.suggested) {
            docs_.suggested = std::move(name);
            update_title();
        }
    }

    if (auto edited = jsonx::boolean(identity, "edited"); edited && *edited != docs_.edited) {
        docs_.edited = *edited;
        update_title();
    }

    if (docs_.pending) {
        if (jsonx::text(identity, "tag") == docs_.pending->tag) {
            fs::path path = std::move(docs_.pending->path);
            docs_.pending.reset();
            docs_.kept.reset(); // a file opened afresh, not kept work
            const auto date = disk_date(path);
            // Filing it also adds it to the recent list.
            set_current(std::move(path), *serial, docs_.page_load, date);
            file_kept();
        } else if (std::chrono::duration_cast<std::chrono::seconds>(
                       platform::sys().now() - docs_.pending->at) > offer_lifetime) {
            docs_.pending.reset();
        }
    }

    // Another serial or another load token means the page now shows a different document than
    // the one the file was adopted for; the file no longer belongs to it.
    if (docs_.serial && (*serial != *docs_.serial || docs_.page_load != docs_.path_load))
        clear_current();

    // Kept work the page brought back (at start-up, or the put-aside scene) names the file it
    // belonged to by the token the host gave it; an unfiled document with one is filed again.
    if (auto token = jsonx::text(identity, "file"); token && !docs_.serial) refile(*token, *serial);

    if (!docs_.restoring && !docs_.queued.empty()) open_waiting();
}

void Session::update_title() {
    std::string name;
    if (docs_.path && docs_.path->has_filename())
        name = text::stem(text::file_name(*docs_.path));
    else
        name = docs_.name();
    // A title the window cannot take leaves the old one; there is nothing to tell the user.
    desk_.set_title((docs_.edited ? "*" : "") + name + " - Quenvale");
}

} // namespace documents
