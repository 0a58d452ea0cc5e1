// Decoding, scaling and writing a thumbnail with gdk-pixbuf: the Linux counterpart of the
// DLL's imaging code, under the same size rule and the same limits.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace thumbs {

enum class Written {
    ok,
    bad_picture,  // not a PNG, too large, or not decodable
    write_failed, // the output could not be written; nothing was left behind
};

// The thumbnail of the PNG `png` for `cx`, encoded as a PNG and ready to be written, or why
// there is none (write_failed: it could not be encoded).
struct Encoded {
    Written status = Written::bad_picture;
    std::vector<std::uint8_t> bytes;
};
[[nodiscard]] Encoded encode_thumbnail(std::span<const std::uint8_t> png, std::uint32_t cx);

// Writes an encoded thumbnail to `output`. The file appears whole or not at all: it is written
// beside `output` under a temporary name and renamed into place.
[[nodiscard]] Written write_encoded(const Encoded& encoded, const std::string& output);

// Both of the above: the PNG `png` scaled for `cx`, written to `output` as a PNG.
[[nodiscard]] Written write_thumbnail(std::span<const std::uint8_t> png, std::uint32_t cx,
                                      const std::string& output);

} // namespace thumbs
