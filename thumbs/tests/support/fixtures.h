// Pictures and documents made at test time, so that no binary fixture is committed and each
// test shows the picture it relies on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace thumbs::testing {

// Straight (not premultiplied) 8-bit RGBA pixels, rows from the top.
struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;

    [[nodiscard]] const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
        return rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4;
    }
};

// A picture whose every pixel differs from its neighbours and from its mirror images: the top
// row is opaque red, the bottom row half-transparent blue, the rest a gradient in x and y.
[[nodiscard]] Picture pattern(std::uint32_t width, std::uint32_t height);

// PNG files written with stored (uncompressed) deflate blocks: valid for every decoder.
[[nodiscard]] std::string png_of(const Picture& picture);
[[nodiscard]] std::string gray_png(std::uint32_t width, std::uint32_t height, std::uint8_t level);

[[nodiscard]] std::string base64_of(std::string_view bytes);

// A document shaped like the ones the editor page saves, with the picture as its "thumb"
// member between other members. `before` is inserted as extra members ahead of "thumb".
[[nodiscard]] std::string document_with(std::string_view png, std::string_view before = "");

} // namespace thumbs::testing
