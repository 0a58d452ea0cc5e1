// Processors without a vector implementation of their own decode every digit one by one.
#include "digits.h"

namespace thumbs::detail {

std::size_t decode_digits(const std::uint8_t*, std::size_t, std::uint8_t*, std::size_t) {
    return 0;
}

} // namespace thumbs::detail
