// Large texts read by the same reader as all others, for builds without a faster one.

#include "json.h"

std::optional<json> jsonx::detail::parse_large(std::string_view text) {
    return parse_plain(text);
}
