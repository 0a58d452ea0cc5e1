// Small helpers the scan's tests share: a text's bytes as the scan takes them, and an outcome
// written out for a failure message.
#pragma once

#include "scan.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace thumbs::testing {

inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline std::string describe(const Outcome& outcome) {
    switch (outcome.status) {
    case Status::need_more:
        return "need more";
    case Status::none:
        return "none";
    case Status::found:
        return "found " + std::to_string(outcome.png.size()) + " bytes";
    }
    return "?";
}

} // namespace thumbs::testing
