/*
 * Keeps one process-wide pointer to the System in force: ScopedSystem swaps it in and puts it
 * back, and sys() reads it. System's file helpers here turn filesystem errors into plain results
 * instead of exceptions. Apart from these, a builder writes the script that gives the page an
 * answer as JSON text to parse.
 */
#include "platform.h"

#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {
System* current = nullptr;
}

// The JSON sits inside a script string literal, so it is escaped once more: {"a":1} goes out as
// {\"a\":1}. The id is appended unescaped and must already be a valid script expression.
std::string parsed_reply_script(std::string_view id, bool ok, std::string_view value) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string script;
    script.reserve(id.size() + value.size() + value.size() / 8 + 64);
    script.append("window.").append(reply_function).append("(").append(id);
    script.append(ok ? ", true, JSON.parse(\"" : ", false, JSON.parse(\"");
    for (std::size_t i = 0; i < value.size(); ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        if (c == '"' || c == '\\') {
            script += '\\';
            script += static_cast<char>(c);
        } else if (c < 0x20) {
            script.append("\\u00").append(1, hex[c >> 4]).append(1, hex[c & 15]);
        } else if (c == 0xE2 && i + 2 < value.size() &&
                   static_cast<unsigned char>(value[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(value[i + 2]) & 0xFE) == 0xA8) {
            // U+2028 and U+2029 end a line inside a string literal for older readers of scripts.
            script.append(static_cast<unsigned char>(value[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029");
            // Two here and one from the loop step past all three bytes.
            i += 2;
        } else {
            script += static_cast<char>(c);
        }
    }
    script.append("\"))");
    return script;
}

System& sys() {
    if (!current) {
        std::fputs("quenvale: no system services are in place\n", stderr);
        std::abort();
    }
    return *current;
}

std::optional<fs::file_time_type> System::last_write_time(const fs::path& path) {
    std::error_code ec;
    fs::file_time_type when = fs::last_write_time(path, ec);
    if (ec) return std::nullopt;
    return when;
}

// An error reads as not_found, so callers cannot tell it from a missing file.
fs::file_status System::status(const fs::path& path) {
    std::error_code ec;
    const fs::file_status found = fs::status(path, ec);
    if (ec) return fs::file_status(fs::file_type::not_found);
    return found;
}

Result<void> System::write_replacing(const fs::path& temp, const fs::path& target,
                                     std::string_view bytes) {
    // A failed write returns before the replace step is reached.
    if (auto written = write_flushed(temp, bytes); !written) return written;
    return replace(temp, target);
}

// Scopes may nest but must end in reverse order; the replacement is borrowed and must outlive its
// scope.
ScopedSystem::ScopedSystem(System& replacement) : previous_(current) {
    current = &replacement;
}
ScopedSystem::~ScopedSystem() {
    current = previous_;
}

} // namespace platform
