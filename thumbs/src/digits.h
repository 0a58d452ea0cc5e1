// Decoding Base64 digits in bulk: the picture's digits are most of what the handler decodes.
// The build chooses the implementation for the processor (see CMakeLists.txt).
#pragma once

#include <cstddef>
#include <cstdint>

namespace thumbs::detail {

// Decodes text from its start in blocks made only of digits of the standard alphabet, stopping
// at the first block holding anything else (or when fewer bytes are left than a block, or room
// for fewer than a block's bytes and a little more). Gives how many digits were decoded, a
// multiple of four and possibly 0; their bytes are at the start of out. The rest is left to the
// caller's digit-by-digit decoding.
[[nodiscard]] std::size_t decode_digits(const std::uint8_t* text, std::size_t size,
                                        std::uint8_t* out, std::size_t room);

} // namespace thumbs::detail
