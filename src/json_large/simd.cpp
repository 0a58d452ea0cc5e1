// Large texts (a document in a save, a large call argument) read with simdjson, which is about ten
// times faster than the plain reader on the long strings such texts consist of. Its first stage
// finds every token and checks the whole text's UTF-8 and strings; the tree is then built token by
// token as the plain reader builds it: non-negative integers unsigned, negative ones signed,
// numbers with a fraction or an exponent as doubles, later duplicate keys replacing earlier ones.
// A string value is copied once, from the text straight into the tree's string (unescaped on the
// way when it holds a backslash), never through a buffer between. Whatever simdjson refuses
// (integers beyond 64 bits, a byte-order mark, nesting deeper than it takes, a text that is one
// scalar) goes to the plain reader, which then decides, so the two readers differ in speed only.
// The one value they spell differently is "-0", which comes out as an unsigned zero instead of a
// signed one; both are equal to 0 and print as 0.

#include "json.h"

#include <simdjson.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <sys/mman.h>

namespace {

namespace od = simdjson::ondemand;

// From this size on, a string copied out of the text asks for huge pages. It is fresh memory as
// large as the text, and faulting it in page by page was most of the time a 50 MB text took here;
// a huge page is one fault for 512 pages.
constexpr std::size_t huge_from = std::size_t{4} << 20;

// Only a request, made before the memory is first touched: without huge pages the kernel backs
// the stretch with ordinary ones, so its refusal is ignored.
void ask_for_huge_pages(const void* start, std::size_t size) {
    constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
    const auto at = reinterpret_cast<std::uintptr_t>(start);
    const std::uintptr_t from = (at + huge - 1) & ~(huge - 1), to = (at + size) & ~(huge - 1);
    if (to > from)
        static_cast<void>(madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE));
}

// A string of `size` bytes' room, nothing in it yet.
std::string room_for(std::size_t size) {
    std::string out;
    out.reserve(size);
    if (size >= huge_from) ask_for_huge_pages(out.data(), size);
    return out;
}

// Copies a string into `out` a piece at a time, each piece searched for a backslash just before it
// is copied, so the text is read from memory once for both; stops before the first piece that
// holds one. The bytes copied: all of them when the string holds no backslash.
std::size_t copied_until_escape(std::string_view inside, std::string& out) {
    constexpr std::size_t piece = 64 * 1024;
    std::size_t at = 0;
    for (; at < inside.size(); at += piece) {
        const std::string_view part = inside.substr(at, piece);
        if (std::memchr(part.data(), '\\', part.size())) break;
        out.append(part);
    }
    return std::min(at, inside.size());
}

// The unescaping of the fastest implementation the processor runs (the token-by-token walk is
// compiled for any processor, and would unescape byte by byte). It keeps no state of its own.
const simdjson::internal::dom_parser_implementation* unescaper() {
    static const std::unique_ptr<simdjson::internal::dom_parser_implementation> made = [] {
        std::unique_ptr<simdjson::internal::dom_parser_implementation> out;
        if (simdjson::get_active_implementation()->create_dom_parser_implementation(
                64, simdjson::DEFAULT_MAX_DEPTH, out) != simdjson::SUCCESS)
            out.reset();
        return out;
    }();
    return made.get();
}

class Builder {
  public:
    explicit Builder(std::size_t limit) : limit_(limit) {}

    // Set when the text lies deeper than the limit: the value then says nothing.
    bool too_deep = false;

    // The tree of a text whose root is an array or an object; none when simdjson refuses it or
    // its root is a scalar.
    std::optional<json> root(od::document& document) {
        od::json_type type;
        if (document.type().get(type) != simdjson::SUCCESS) return std::nullopt;
        json out;
        if (type == od::json_type::array) {
            od::array array;
            if (document.get_array().get(array) != simdjson::SUCCESS || !fill(array, 0, out))
                return std::nullopt;
        } else if (type == od::json_type::object) {
            od::object object;
            if (document.get_object().get(object) != simdjson::SUCCESS || !fill(object, 0, out))
                return std::nullopt;
        } else {
            return std::nullopt;
        }
        // Nothing may follow the root, and the walk must have stopped on the text's last token.
        if (too_deep || document.current_location().error() != simdjson::OUT_OF_BOUNDS)
            return std::nullopt;
        return out;
    }

  private:
    std::size_t limit_;

    // An array or object `depth` levels down (the root's are at level 1) into `out`. False when
    // simdjson refuses it or the limit is passed.
    template <class Container> bool fill(Container& container, std::size_t depth, json& out) {
        if (depth + 1 > limit_) {
            too_deep = true;
            return false;
        }
        if constexpr (std::is_same_v<Container, od::array>) {
            out = json::array();
            for (auto child : container) {
                od::value value;
                if (child.get(value) != simdjson::SUCCESS) return false;
                json item;
                if (!element(value, depth + 1, item)) return false;
                out.push_back(std::move(item));
            }
        } else {
            out = json::object();
            for (auto field : container) {
                std::string_view key;
                od::value value;
                if (field.unescaped_key().get(key) != simdjson::SUCCESS ||
                    field.value().get(value) != simdjson::SUCCESS)
                    return false;
                json& slot = out[std::string(key)];
                slot = nullptr; // a later duplicate replaces the earlier value
                if (!element(value, depth + 1, slot)) return false;
            }
        }
        return true;
    }

    bool element(od::value& value, std::size_t depth, json& out) {
        od::json_type type;
        if (value.type().get(type) != simdjson::SUCCESS) return false;
        switch (type) {
        case od::json_type::array: {
            od::array array;
            return value.get_array().get(array) == simdjson::SUCCESS && fill(array, depth, out);
        }
        case od::json_type::object: {
            od::object object;
            return value.get_object().get(object) == simdjson::SUCCESS && fill(object, depth, out);
        }
        case od::json_type::number:
            return number(value.raw_json_token(), out);
        case od::json_type::string:
            return string(value, out);
        case od::json_type::boolean: {
            bool b = false;
            if (value.get_bool().get(b) != simdjson::SUCCESS) return false;
            out = b;
            return true;
        }
        case od::json_type::null: {
            bool null = false;
            if (value.is_null().get(null) != simdjson::SUCCESS || !null) return false;
            out = nullptr;
            return true;
        }
        }
        return false;
    }

    // A number is read from its token as the plain reader reads it: a JSON number as a whole,
    // without fraction or exponent an integer when it fits 64 bits, otherwise the double nearest
    // (the walk's own reading of numbers is not used: past 19 digits its doubles are wrong).
    // False for a token that is no number, and for a double out of range, which the plain reader
    // then judges.
    static bool number(std::string_view token, json& out) {
        while (!token.empty() && whitespace(token.back()))
            token.remove_suffix(1);
        const char* const first = token.data();
        const char* const last = first + token.size();
        const char* at = first;
        const auto digits = [&] {
            const char* from = at;
            while (at != last && *at >= '0' && *at <= '9')
                ++at;
            return at != from;
        };
        const bool negative = at != last && *at == '-';
        if (negative) ++at;
        if (at != last && *at == '0')
            ++at;
        else if (!digits())
            return false;
        bool integer = true;
        if (at != last && *at == '.') {
            ++at;
            if (!digits()) return false;
            integer = false;
        }
        if (at != last && (*at == 'e' || *at == 'E')) {
            ++at;
            if (at != last && (*at == '+' || *at == '-')) ++at;
            if (!digits()) return false;
            integer = false;
        }
        if (at != last) return false;
        if (integer && negative) {
            std::int64_t i = 0;
            if (const auto r = std::from_chars(first, last, i); r.ec == std::errc()) {
                out = i == 0 ? json(std::uint64_t{0}) : json(i);
                return true;
            }
        } else if (integer) {
            std::uint64_t u = 0;
            if (const auto r = std::from_chars(first, last, u); r.ec == std::errc()) {
                out = u;
                return true;
            }
        }
        double d = 0;
        const auto r = std::from_chars(first, last, d);
        if (r.ec != std::errc() || r.ptr != last) return false;
        out = d;
        return true;
    }

    static bool whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    // The string's bytes run from its opening quote to the last quote before the next token (the
    // first stage has checked that every string closes and holds no control character, and the
    // whole text's UTF-8); only whitespace may lie between.
    static bool string(od::value& value, json& out) {
        std::string_view token = value.raw_json_token();
        od::raw_json_string raw;
        if (value.get_raw_json_string().get(raw) != simdjson::SUCCESS) return false;
        while (!token.empty() && whitespace(token.back()))
            token.remove_suffix(1);
        if (token.size() < 2 || token.front() != '"' || token.back() != '"' ||
            token.data() + 1 != raw.raw())
            return false;
        const std::string_view inside = token.substr(1, token.size() - 2);
        // Unescaped it is never longer; the unescaping writes in blocks up to the padding past
        // its end, so the room is made for that from the start.
        std::string text = room_for(inside.size() + simdjson::SIMDJSON_PADDING);
        const std::size_t clean = copied_until_escape(inside, text);
        if (clean == inside.size()) {
            out = std::move(text);
            return true;
        }
        // The rest is unescaped after what was copied, from the piece that holds the first
        // backslash (the pieces before hold none, so no escape is cut at its edge).
        const auto* unescape = unescaper();
        if (!unescape) return false;
        text.resize(inside.size() + simdjson::SIMDJSON_PADDING);
        auto* const start = reinterpret_cast<std::uint8_t*>(text.data());
        const std::uint8_t* end = unescape->parse_string(
            reinterpret_cast<const std::uint8_t*>(inside.data() + clean), start + clean);
        if (!end) return false;
        text.resize(static_cast<std::size_t>(end - start));
        out = std::move(text);
        return true;
    }
};

// What simdjson reads of the text: none when it refuses the text or runs out of memory. Its
// blocks may reach up to SIMDJSON_PADDING bytes past the end: a text followed by that many
// readable bytes is read where it lies, any other is copied into a padded buffer first.
std::optional<json> read(std::string_view text, std::size_t limit, bool& too_deep,
                         std::size_t readable_after) {
    // A parser per text: its buffers are as large as the text and go with it, so the host's
    // memory does not keep the size of the largest document ever saved. Those the walk does not
    // use (the strings' buffer holds keys only) are never touched, so never faulted in.
    try {
        od::parser parser;
        if (parser.allocate(text.size()) != simdjson::SUCCESS) return std::nullopt;
        simdjson::padded_string copy;
        simdjson::padded_string_view in_place(text.data(), text.size(),
                                              text.size() + readable_after);
        if (readable_after < simdjson::SIMDJSON_PADDING) {
            copy = simdjson::padded_string(text);
            in_place = copy;
        }
        od::document document;
        if (parser.iterate(in_place).get(document) != simdjson::SUCCESS) return std::nullopt;
        Builder builder(limit);
        auto value = builder.root(document);
        too_deep = builder.too_deep;
        return value;
    } catch (const std::exception&) {
        // Out of memory for simdjson's buffers or the tree: the plain reader needs less.
    }
    return std::nullopt;
}

} // namespace

std::optional<json> jsonx::detail::parse_large(std::string_view text) {
    bool too_deep = false;
    if (auto value = read(text, std::numeric_limits<std::size_t>::max(), too_deep, 0)) return value;
    return parse_plain(text);
}

std::optional<json> jsonx::detail::parse_large_within(std::string_view text, std::size_t limit,
                                                      std::size_t readable_after) {
    // simdjson refuses every NUL byte and every text that is no JSON, so a text it reads needs
    // neither scan the general reader makes first; only its depth is checked, while the tree is
    // built.
    bool too_deep = false;
    auto value = read(text, limit, too_deep, readable_after);
    if (too_deep) return std::nullopt;
    return value;
}
