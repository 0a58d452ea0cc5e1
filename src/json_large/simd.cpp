// Large texts (a document in a save, a large call argument) read with simdjson, which is about ten
// times faster than the plain reader on the long strings such texts consist of: a 50 MB document
// takes about 0.9 s to read plainly and under 0.2 s here. The tree is then built as the plain
// reader builds it: non-negative integers unsigned, negative ones signed, numbers with a fraction
// or an exponent as doubles, later duplicate keys replacing earlier ones. Whatever simdjson
// refuses (integers beyond 64 bits, a byte-order mark, nesting deeper than it takes) goes to the
// plain reader, which then decides, so the two readers differ in speed only. The one value they
// spell differently is "-0", which comes out as an unsigned zero instead of a signed one; both
// are equal to 0 and print as 0.

#include "json.h"

#include <simdjson.h>

#include <cstdint>
#include <limits>
#include <sys/mman.h>

namespace {

using Kind = simdjson::dom::element_type;

// From this size on, the reader's string buffer and a string copied out of it ask for huge pages.
// Each of the two is fresh memory as large as the text, and faulting it in page by page was most
// of the time a 50 MB text took here; a huge page is one fault for 512 pages.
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

json string_value(std::string_view text) {
    if (text.size() < huge_from) return json(std::string(text));
    std::string out;
    out.reserve(text.size());
    ask_for_huge_pages(out.data(), text.size());
    out.assign(text);
    return json(std::move(out));
}

// The tree of one element `depth` levels down (the root's arrays and objects are at level 1).
// Sets `too_deep` instead of descending past `limit` levels.
json tree(simdjson::dom::element element, std::size_t depth, std::size_t limit, bool& too_deep) {
    switch (element.type()) {
    case Kind::ARRAY: {
        if (depth + 1 > limit) {
            too_deep = true;
            return json(nullptr);
        }
        json out = json::array();
        const simdjson::dom::array array = element.get_array().value_unsafe();
        for (simdjson::dom::element child : array) {
            out.push_back(tree(child, depth + 1, limit, too_deep));
            if (too_deep) break;
        }
        return out;
    }
    case Kind::OBJECT: {
        if (depth + 1 > limit) {
            too_deep = true;
            return json(nullptr);
        }
        json out = json::object();
        const simdjson::dom::object object = element.get_object().value_unsafe();
        for (simdjson::dom::key_value_pair field : object) {
            out[std::string(field.key)] = tree(field.value, depth + 1, limit, too_deep);
            if (too_deep) break;
        }
        return out;
    }
    case Kind::INT64: {
        const std::int64_t i = element.get_int64().value_unsafe();
        return i >= 0 ? json(static_cast<std::uint64_t>(i)) : json(i);
    }
    case Kind::UINT64:
        return json(element.get_uint64().value_unsafe());
    case Kind::DOUBLE:
        return json(element.get_double().value_unsafe());
    case Kind::STRING:
        return string_value(element.get_string().value_unsafe());
    case Kind::BOOL:
        return json(element.get_bool().value_unsafe());
    case Kind::NULL_VALUE:
        return json(nullptr);
    }
    return json(nullptr);
}

// What simdjson reads of the text: none when it refuses the text or runs out of memory. Its
// blocks may reach up to SIMDJSON_PADDING bytes past the end: a text followed by that many
// readable bytes is read where it lies, any other is copied into a padded buffer first.
std::optional<json> read(std::string_view text, std::size_t limit, bool& too_deep,
                         std::size_t readable_after) {
    // A parser per text: its buffers are as large as the text and go with it, so the host's
    // memory does not keep the size of the largest document ever saved.
    try {
        simdjson::dom::parser parser;
        simdjson::dom::document document;
        if (document.allocate(text.size()) != simdjson::SUCCESS) return std::nullopt;
        // The strings' buffer holds at least 5/3 of the text's size (a text of empty strings
        // takes that much).
        if (text.size() >= huge_from)
            ask_for_huge_pages(document.string_buf.get(), text.size() / 3 * 5);
        simdjson::dom::element root;
        const bool copy = readable_after < simdjson::SIMDJSON_PADDING;
        if (parser.parse_into_document(document, text.data(), text.size(), copy).get(root) ==
            simdjson::SUCCESS)
            return tree(root, 0, limit, too_deep);
    } catch (const std::exception&) {
        // Out of memory for simdjson's buffers: the plain reader needs less.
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
