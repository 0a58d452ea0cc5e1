/*
 * Converts between raw bytes, UTF-8 text and std::filesystem::path, and takes file names apart.
 * Two ways of judging UTF-8 stand side by side: lossy decodes code points and turns a malformed
 * run into one U+FFFD, while is_utf8 and lossy_per_byte both ask sequence_at about one starting
 * byte at a time. The path functions hand path.native(), or an empty native string, to helpers
 * overloaded on std::string and std::wstring, so the same public code compiles for either kind of
 * system. from_path and to_path deal in readable text and can lose detail, whereas native_bytes
 * and from_native_bytes form the exact round trip. No state is shared between calls.
 */
#include "text.h"

#include <cstdint>
#include <cstring>

namespace text {

std::string lossy(std::string_view s) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        // len stays 0 for a byte that can't lead a sequence: a stray continuation byte, C0, C1, or
        // F5 and above. min is the smallest code point that needs len bytes, so a smaller result
        // betrays an overlong form: E0 80 AF decodes to 0x2F, below 0x800.
        std::size_t len = 0;
        std::uint32_t min = 0;
        if (c >= 0xC2 && c <= 0xDF)
            len = 2, min = 0x80;
        else if (c >= 0xE0 && c <= 0xEF)
            len = 3, min = 0x800;
        else if (c >= 0xF0 && c <= 0xF4)
            len = 4, min = 0x10000;
        if (len == 0) {
            out += replacement;
            ++i;
            continue;
        }
        // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
        // 0x07 for four.
        std::uint32_t cp = c & (0xFF >> (len + 1));
        std::size_t j = 1;
        for (; j < len && i + j < n; ++j) {
            auto d = static_cast<unsigned char>(s[i + j]);
            // The byte that breaks the sequence is not consumed, since it may begin a valid one:
            // E2 82 41 gives one U+FFFD for the first two bytes, then "A".
            if ((d & 0xC0) != 0x80) break;
            cp = (cp << 6) | (d & 0x3F);
        }
        if (j < len || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            // Replace the maximal invalid prefix as one character, then resume after it.
            out += replacement;
            i += (j == 0 ? 1 : j);
            continue;
        }
        out.append(s.substr(i, len));
        i += len;
    }
    return out;
}

namespace {

// The length of the valid sequence that begins at `at`, or 0 when none does.
std::size_t sequence_at(std::string_view s, std::size_t at) {
    // The caller must pass `at` below s.size(), as this byte is read unchecked; both callers loop
    // on that condition.
    const auto c = static_cast<unsigned char>(s[at]);
    if (c < 0x80) return 1;
    std::size_t len = 0;
    // Narrowing the second byte is enough to rule out overlong forms, surrogates and values past
    // U+10FFFF, so no code point has to be computed. After E0, for instance, 9F BF would give
    // U+07FF, which fits in two bytes, hence the lower bound A0.
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF)
        len = 2;
    else if (c == 0xE0)
        len = 3, low = 0xA0;
    else if (c == 0xED)
        len = 3, high = 0x9F; // not a surrogate
    else if (c >= 0xE1 && c <= 0xEF)
        len = 3;
    else if (c == 0xF0)
        len = 4, low = 0x90;
    else if (c == 0xF4)
        len = 4, high = 0x8F; // not beyond U+10FFFF
    else if (c >= 0xF1 && c <= 0xF3)
        len = 4;
    // Tested before s[at + 1] is read, so a sequence cut short by the end of the text counts as
    // invalid.
    if (len == 0 || at + len > s.size()) return 0;
    const auto second = static_cast<unsigned char>(s[at + 1]);
    if (second < low || second > high) return 0;
    for (std::size_t j = 2; j < len; ++j)
        if ((static_cast<unsigned char>(s[at + j]) & 0xC0) != 0x80) return 0;
    return len;
}

} // namespace

bool is_utf8(std::string_view s) {
    // A document is mostly ASCII, and a whole one is checked here in a save: runs of 32 bytes
    // without a high bit are passed over a block at a time.
    constexpr std::size_t block = 32;
    for (std::size_t i = 0; i < s.size();) {
        // Here i is at the start of a sequence, so a block can't begin in the middle of one. A
        // block holding a high bit is not skipped: one sequence is checked instead, and the block
        // test is tried again from the new position.
        if (i + block <= s.size()) {
            std::uint64_t words[block / 8];
            // Copied rather than read through a cast pointer, because s.data() + i need not be
            // aligned for 64-bit words.
            std::memcpy(words, s.data() + i, block);
            if (((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080u) == 0) {
                i += block;
                continue;
            }
        }
        const std::size_t len = sequence_at(s, i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

// Differs from lossy in how far it moves after a failure: for E2 82 41 this gives two U+FFFD and
// "A", where lossy gives one and "A".
std::string lossy_per_byte(std::string_view s) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t len = sequence_at(s, i);
        if (len == 0) {
            out += replacement;
            ++i;
        } else {
            out.append(s.substr(i, len));
            i += len;
        }
    }
    return out;
}

namespace {

// Paths are bytes on some systems and UTF-16 on others (std::filesystem::path::value_type). The
// standard conversions through u8string throw on text they cannot convert, such as a Windows
// file name holding an unpaired surrogate; these never do. One overload is used per system.

[[maybe_unused]] std::string native_text(const std::string& bytes) {
    return lossy(bytes);
}

// One code point (or a lone surrogate, written as its three-byte form) appended as UTF-8.
[[maybe_unused]] void put_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Unlike bytes_of, this turns an unpaired surrogate into U+FFFD, so the result is valid UTF-8 but
// may no longer name the same file.
[[maybe_unused]] std::string native_text(const std::wstring& units) {
    std::string out;
    auto put = [&out](std::uint32_t cp) { put_utf8(out, cp); };
    for (std::size_t i = 0; i < units.size(); ++i) {
        auto cp = static_cast<std::uint32_t>(units[i]);
        if constexpr (sizeof(wchar_t) == 2) {
            const bool high = cp >= 0xD800 && cp <= 0xDBFF;
            if (high && i + 1 < units.size()) {
                auto low = static_cast<std::uint32_t>(units[i + 1]);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    // Each half carries ten bits above the base 0x10000: D83D DE00 gives 0x10000 +
                    // (0x3D << 10) + 0x200 = 0x1F600. The extra ++i skips the low half, which
                    // would otherwise be written again as a lone surrogate.
                    put(0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
                    ++i;
                    continue;
                }
            }
        }
        if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
        put(cp);
    }
    return out;
}

// The result goes through a parameter because overloads can't be chosen by return type; the native
// string type of the path picks the right one. Here the bytes are copied unchecked, while the wide
// overload repairs them first.
[[maybe_unused]] void to_native(std::string_view utf8, std::string& out) {
    out.assign(utf8);
}

[[maybe_unused]] void to_native(std::string_view utf8, std::wstring& out) {
    // Decoding valid UTF-8 is simple once every invalid sequence has become U+FFFD.
    const std::string valid = lossy(utf8);
    out.clear();
    for (std::size_t i = 0; i < valid.size();) {
        auto c = static_cast<unsigned char>(valid[i]);
        // The lead byte alone gives the length, and the continuation bytes are read without a
        // bounds check; both rely on `valid` having been through lossy.
        std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        std::uint32_t cp = len == 1 ? c : c & (0xFF >> (len + 1));
        for (std::size_t j = 1; j < len; ++j)
            cp = (cp << 6) | (static_cast<unsigned char>(valid[i + j]) & 0x3F);
        i += len;
        if (sizeof(wchar_t) == 2 && cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<wchar_t>(cp));
        }
    }
}

// On byte systems the path's bytes pass through untouched, valid UTF-8 or not, which makes the
// round trip exact there.
[[maybe_unused]] std::string bytes_of(const std::string& bytes) {
    return bytes;
}

// UTF-16 as WTF-8: pairs become one four-byte sequence, an unpaired surrogate is written as the
// three bytes its code point would have, so that every sequence of units comes back unchanged.
[[maybe_unused]] std::string bytes_of(const std::wstring& units) {
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        auto cp = static_cast<std::uint32_t>(units[i]);
        if (sizeof(wchar_t) == 2 && cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size()) {
            auto low = static_cast<std::uint32_t>(units[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        // A high surrogate without a partner arrives here unchanged and is written as three bytes:
        // D800 becomes ED A0 80, which from_bytes turns back into the single unit D800.
        put_utf8(out, cp);
    }
    return out;
}

[[maybe_unused]] void from_bytes(std::string_view bytes, std::string& out) {
    out.assign(bytes);
}

// WTF-8 back to UTF-16. Surrogate code points are accepted one by one, as `bytes_of` writes
// them; any other malformed sequence becomes U+FFFD, so the result is defined for any bytes.
[[maybe_unused]] void from_bytes(std::string_view s, std::wstring& out) {
    out.clear();
    auto unit = [&out](std::uint32_t cp) {
        if (sizeof(wchar_t) == 2 && cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<wchar_t>(cp));
        }
    };
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = c < 0x80                 ? 1
                          : c >= 0xC2 && c <= 0xDF ? 2
                          : c >= 0xE0 && c <= 0xEF ? 3
                          : c >= 0xF0 && c <= 0xF4 ? 4
                                                   : 0;
        std::uint32_t cp = len <= 1 ? c : c & (0xFF >> (len + 1));
        std::size_t j = 1;
        for (; j < len && i + j < s.size(); ++j) {
            auto d = static_cast<unsigned char>(s[i + j]);
            if ((d & 0xC0) != 0x80) break;
            cp = (cp << 6) | (d & 0x3F);
        }
        // min matters only for len above 1; for an ASCII byte it would be 0x10000, which is why
        // the test below checks len first.
        const std::uint32_t min = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
        if (len == 0 || j < len || (len > 1 && cp < min) || cp > 0x10FFFF) {
            unit(0xFFFD);
            i += j == 0 ? 1 : j;
            continue;
        }
        unit(cp);
        i += len;
    }
}

} // namespace

std::string native_bytes(const std::filesystem::path& path) {
    return bytes_of(path.native());
}

std::filesystem::path from_native_bytes(std::string_view bytes) {
    std::filesystem::path::string_type native;
    from_bytes(bytes, native);
    return std::filesystem::path(std::move(native));
}

std::string percent_encoded(std::string_view bytes, std::string_view also_plain) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        // Made unsigned before the shifts below: where char is signed, a byte such as 0xC3 would
        // be negative and index outside `hex`. As unsigned it gives "%C3".
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                           byte == '_' || byte == '~' ||
                           also_plain.find(c) != std::string_view::npos;
        if (plain) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(hex[byte >> 4]);
            out.push_back(hex[byte & 0x0F]);
        }
    }
    return out;
}

bool text_is_exact(const std::filesystem::path& path) {
    // Compares the native strings, not the paths, since path equality works by components and
    // would treat "a//b" and "a/b" as equal. The round trip differs once from_path has had to put
    // in a U+FFFD.
    return to_path(from_path(path)).native() == path.native();
}

std::string from_path(const std::filesystem::path& path) {
    return native_text(path.native());
}

std::filesystem::path to_path(std::string_view utf8) {
    std::filesystem::path::string_type native;
    to_native(utf8, native);
    return std::filesystem::path(std::move(native));
}

std::string file_name(const std::filesystem::path& path) {
    // A path ending in a separator, such as "dir/", has no file name and gives an empty string.
    if (!path.has_filename()) return {};
    return from_path(path.filename());
}

// Index of the dot that starts the extension, or npos, which rfind also returns for a name without
// dots. "a.tar.gz" gives 5 and ".profile" gives npos. The name ".." needs its own test because its
// last dot is at 1, not 0.
static std::size_t extension_dot(std::string_view name) {
    if (name == "..") return std::string_view::npos;
    std::size_t dot = name.rfind('.');
    if (dot == 0) return std::string_view::npos;
    return dot;
}

std::string stem(std::string_view name) {
    std::size_t dot = extension_dot(name);
    return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}

// A trailing dot counts as an extension that is empty: for "name." this returns "" just as for
// "name", but has_extension is true only for the first.
std::string extension(std::string_view name) {
    std::size_t dot = extension_dot(name);
    return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot + 1));
}

bool has_extension(std::string_view name) {
    return extension_dot(name) != std::string_view::npos;
}

// Only the bytes A–Z change, whatever the locale, so multi-byte UTF-8 sequences come through
// intact and the length stays the same.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool ends_with_ci(std::string_view s, std::string_view suffix) {
    // The size test must come first, as the unsigned subtraction after it would wrap around for a
    // suffix longer than s. An empty suffix matches any text, and letters outside ASCII must match
    // exactly.
    return s.size() >= suffix.size() &&
           ascii_lower(s.substr(s.size() - suffix.size())) == ascii_lower(suffix);
}

} // namespace text
