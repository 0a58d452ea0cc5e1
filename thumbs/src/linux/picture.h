// Decoding, scaling and writing a thumbnail with gdk-pixbuf: the Linux counterpart of the
// DLL's imaging code, under the same size rule and the same limits.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace thumbs {

enum class Written {
    ok,
    bad_picture,  // not a PNG, too large, or not decodable
    write_failed, // the output could not be written; nothing was left behind
};

// Writes the PNG `png` scaled for `cx` to `output` as a PNG. The file appears whole or not at
// all: it is written beside `output` under a temporary name and renamed into place.
[[nodiscard]] Written write_thumbnail(std::span<const std::uint8_t> png, std::uint32_t cx,
                                      const std::string& output);

} // namespace thumbs
