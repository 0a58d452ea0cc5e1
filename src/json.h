#pragma once
// JSON is the common currency between page and host. Everything the host writes is compact with
// object members in ascending key order, which is what nlohmann's default (std::map) object gives.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

using json = nlohmann::json;

namespace jsonx {

// Compact text, keys ascending; text that is not valid UTF-8 is replaced, never thrown on.
std::string compact(const json& value);

// The deepest nesting of arrays and objects the host accepts in any text. Every operation on a
// value that recurses (copying, printing, comparing, destroying in the large-text reader) then
// stays far inside the stack of any thread; no document or message of the page comes near it.
inline constexpr std::size_t max_depth = 512;

// Parses without throwing; none when the text is not JSON or is nested deeper than max_depth.
// When `readable_after` bytes past the text's end may be read (of any value), the large-text
// reader reads a large text where it lies instead of copying it to a padded buffer first.
std::optional<json> parse(std::string_view text, std::size_t readable_after = 0);

// Whether no array or object in the text lies deeper than `limit` levels (text that is not JSON
// is scanned all the same; the parser judges it).
bool nesting_within(std::string_view text, std::size_t limit);

namespace detail {
// Texts from this size on (a document being saved, a large call argument) are read by the large-
// text reader the build chose; the values it gives are the ones the plain reader gives.
inline constexpr std::size_t large_text = 64 * 1024;
std::optional<json> parse_plain(std::string_view text);
std::optional<json> parse_large(std::string_view text);
// The large-text reader's value when it reads the text by itself and finds it no deeper than
// `limit`; none when it cannot tell (the general path then decides, as if this had not run).
std::optional<json> parse_large_within(std::string_view text, std::size_t limit,
                                       std::size_t readable_after = 0);
} // namespace detail

// The member of an object, or null when the value is no object or has no such member.
const json* member(const json& value, std::string_view key);

// A member that is a string / boolean; none when missing or of another type.
std::optional<std::string> text(const json& value, std::string_view key);
std::optional<bool> boolean(const json& value, std::string_view key);

// Integers count only when written without fraction or exponent (the parser then keeps them apart
// from floats) and inside the range.
std::optional<std::int64_t> as_i64(const json& value);
std::optional<std::uint64_t> as_u64(const json& value);

} // namespace jsonx
