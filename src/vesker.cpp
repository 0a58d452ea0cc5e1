// The companion link: a send is a model file and an envelope in a link folder, and the companion
// started on the envelope. Nothing comes back from the companion.

#include "vesker.h"

// The seam comes first: the documents header names its dialogs.
#include "platform/platform.h"

#include "documents/documents.h"
#include "text.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <limits>
#include <system_error>

namespace vesker {

namespace {

constexpr std::size_t max_id_bytes = 64;
constexpr std::string_view no_link = "the send names no link";

std::optional<std::string> link_id_of(const json& link) {
    return jsonx::text(link, "linkId");
}

std::optional<std::int64_t> seq_of(const json& link) {
    const json* seq = jsonx::member(link, "seq");
    if (!seq) return std::nullopt;
    return jsonx::as_i64(*seq);
}

// The path's bytes as the platform spells them: UTF-8 on Windows, the file system's own bytes
// here. Unlike the lossy text form, this names the very same file.
std::string native_text(const fs::path& path) {
    try {
        const std::u8string bytes = path.u8string();
        return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    } catch (const std::exception&) {
        // A Windows name holding an unpaired surrogate has no UTF-8 form; the lossy text is the
        // closest the companion can be told, and a failed start leaves the send on disk.
        return text::from_path(path);
    }
}

std::string sent_at(std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    const auto seconds =
        std::max(floor<std::chrono::seconds>(now), sys_seconds{std::chrono::seconds{0}});
    const auto day = floor<days>(seconds);
    const year_month_day date{day};
    const hh_mm_ss time{seconds - day};
    std::array<char, 32> out{};
    std::snprintf(out.data(), out.size(), "%04d-%02u-%02uT%02d:%02d:%02dZ",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                  static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return out.data();
}

// Reads "+12", "-3" or "7" as a signed 64-bit integer: digits only, no overflow.
std::optional<std::int64_t> strict_i64(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    // Accumulate towards the negative side, which holds one more value than the positive side.
    std::int64_t value = 0;
    constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        if (value < (min + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative) return value;
    if (value == min) return std::nullopt;
    return -value;
}

// Removes the sends of this folder older than the one before `seq`; other entries stay.
void prune(const fs::path& folder, std::int64_t seq) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // A folder that cannot be listed keeps its old sends; they harm nothing but disk space.
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = text::file_name(it->path());
        if (!name.starts_with("send-")) continue;
        std::string_view number = std::string_view(name).substr(5);
        number = number.substr(0, number.find('.'));
        auto n = strict_i64(number);
        if (!n || *n >= seq - 1) continue;
        std::error_code ignored;
        // A send that cannot be removed now is removed by a later send.
        fs::remove(it->path(), ignored);
    }
}

} // namespace

fs::path link_root() {
    auto& system = platform::sys();
    return system.data_home().value_or(system.temp_dir()) / "Vesker" / "Link";
}

bool is_link_id(std::string_view text) {
    static constexpr std::array<std::size_t, 5> lengths = {8, 4, 4, 4, 12};
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-')) return false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        const std::size_t dash = text.find('-', start);
        const bool last = i + 1 == lengths.size();
        if (last != (dash == std::string_view::npos)) return false;
        const std::size_t end = last ? text.size() : dash;
        if (end - start != lengths[i]) return false;
        start = end + 1;
    }
    return true;
}

std::optional<fs::path> link_folder(std::string_view link_id) {
    if (!is_link_id(link_id)) return std::nullopt;
    const fs::path folder = link_root() / text::to_path(link_id);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder, ec)) return std::nullopt;
    return folder;
}

std::optional<fs::path> installed() {
    return platform::sys().companion();
}

void open(const fs::path& envelope) {
    auto program = installed();
    if (!program) return;
    // A companion that does not start leaves the send on disk, where it can be opened by hand.
    (void)platform::sys().start_process(*program, {native_text(envelope)});
}

std::variant<fs::path, EnvelopeError> write_envelope(const fs::path& model, const json& link) {
    const auto link_id = link_id_of(link);
    const auto seq = seq_of(link);
    if (!link_id || !is_link_id(*link_id) || !seq || *seq < 1 || !model.has_parent_path())
        return EnvelopeError{std::string(no_link)};

    json ids = json::array();
    if (const json* given = jsonx::member(link, "ids"); given && given->is_array())
        for (const json& id : *given)
            if (id.is_string() && id.get_ref<const std::string&>().size() <= max_id_bytes)
                ids.push_back(id);

    const json envelope = {
        {"app", "quenvale"},
        {"camera", nullptr},
        {"docName",
         documents::safe_name(jsonx::text(link, "docName").value_or("Quenvale_project"))},
        {"ids", std::move(ids)},
        {"linkId", *link_id},
        {"model", text::file_name(model)},
        {"scope", jsonx::text(link, "scope") == "some" ? "some" : "all"},
        {"sentAt", sent_at(platform::sys().utc_now())},
        {"seq", *seq},
        {"v", 1},
    };

    const fs::path folder = model.parent_path();
    const fs::path path = folder / ("send-" + std::to_string(*seq) + ".veskerlink");
    if (auto written = documents::replace_file(path, jsonx::compact(envelope)); !written)
        return EnvelopeError{written.error()};
    prune(folder, *seq);
    return path;
}

std::optional<fs::path> send_destination(documents::SharedState& state,
                                         const documents::Expected& record) {
    if (!record.link) return std::nullopt;
    const auto link_id = link_id_of(*record.link);
    const auto seq = seq_of(*record.link);
    if (!link_id || !seq) return std::nullopt;
    auto folder = link_folder(*link_id);
    if (!folder) return std::nullopt;
    state.pending_link = *record.link;
    return *folder / ("send-" + std::to_string(*seq) + ".vesker");
}

} // namespace vesker
