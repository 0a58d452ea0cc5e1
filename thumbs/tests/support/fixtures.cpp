/*
 * Builds test inputs as byte strings: pixel data becomes a PNG, and a PNG becomes Base64 inside a
 * JSON document. Both PNG makers lay out rows with a leading filter byte and pass them to one
 * shared writer, which adds the header, the zlib wrapping and the checksums without compressing
 * anything. The functions keep no state between calls apart from a constant CRC table, so equal
 * arguments give equal bytes.
 */
#include "fixtures.h"

#include <algorithm>
#include <array>

namespace thumbs::testing {
namespace {

// Writes the most significant byte first, the order PNG fields and the zlib checksum require,
// whatever the host's byte order.
void put32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>(value >> shift & 0xFF);
}

std::uint32_t crc32(std::string_view bytes) {
    // Built on the first call. Entry n is n after eight single-bit steps, which lets the loop
    // below consume a whole byte per lookup.
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes)
        c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// The length counts the data alone, while the CRC covers type and data together; decoders reject a
// chunk that mixes these up.
void chunk(std::string& out, std::string_view type, std::string_view data) {
    put32(out, static_cast<std::uint32_t>(data.size()));
    const std::string body = std::string(type) + std::string(data);
    out += body;
    put32(out, crc32(body));
}

// Rows of raw samples, each preceded by filter type 0, in a zlib stream of stored blocks.
std::string png_from_rows(std::uint32_t width, std::uint32_t height, std::uint8_t colour_type,
                          const std::string& raw) {
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    put32(header, width);
    put32(header, height);
    header += {8, static_cast<char>(colour_type), 0, 0, 0};
    chunk(png, "IHDR", header);

    std::string zlib = "\x78\x01";
    std::size_t offset = 0;
    // A stored block holds at most 65535 bytes, so 70000 bytes become blocks of 65535 and 4465,
    // with only the second marked last. Testing at the end gives empty input its one required
    // final block.
    do {
        const std::size_t length = std::min<std::size_t>(65535, raw.size() - offset);
        const bool last = offset + length == raw.size();
        zlib += static_cast<char>(last ? 1 : 0);
        zlib += static_cast<char>(length & 0xFF);
        zlib += static_cast<char>(length >> 8);
        zlib += static_cast<char>(~length & 0xFF);
        zlib += static_cast<char>(~length >> 8 & 0xFF);
        zlib.append(raw, offset, length);
        offset += length;
    } while (offset < raw.size());
    // Adler-32 runs over the raw rows, filter bytes included, but not over the block headers.
    std::uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    put32(zlib, b << 16 | a);
    chunk(png, "IDAT", zlib);
    chunk(png, "IEND", "");
    return png;
}

} // namespace

Picture pattern(std::uint32_t width, std::uint32_t height) {
    Picture picture{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            auto* p = picture.rgba.data() + (std::size_t{y} * width + x) * 4;
            if (y == 0) {
                p[0] = 255, p[1] = 0, p[2] = 0, p[3] = 255;
            } else if (y == height - 1) {
                p[0] = 0, p[1] = 0, p[2] = 255, p[3] = 128;
            } else {
                // With width 5, x = 1 gives 255 / 4 = 63. The max avoids dividing by zero when the
                // picture is one pixel wide.
                p[0] = static_cast<std::uint8_t>(x * 255 / std::max(1u, width - 1));
                p[1] = static_cast<std::uint8_t>(y * 255 / std::max(1u, height - 1));
                p[2] = static_cast<std::uint8_t>((x + y) * 7);
                // The remainder is at most 199, so alpha stays within 56 to 255 and no pixel is
                // fully transparent.
                p[3] = static_cast<std::uint8_t>(255 - (x * 3 + y) % 200);
            }
        }
    }
    return picture;
}

std::string png_of(const Picture& picture) {
    std::string raw;
    raw.reserve((std::size_t{picture.width} * 4 + 1) * picture.height);
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        raw += '\0';
        raw.append(reinterpret_cast<const char*>(picture.at(0, y)), std::size_t{picture.width} * 4);
    }
    return png_from_rows(picture.width, picture.height, 6, raw);
}

std::string gray_png(std::uint32_t width, std::uint32_t height, std::uint8_t level) {
    std::string row(std::size_t{width} + 1, static_cast<char>(level));
    row[0] = '\0';
    std::string raw;
    raw.reserve(row.size() * height);
    for (std::uint32_t y = 0; y < height; ++y)
        raw += row;
    return png_from_rows(width, height, 0, raw);
}

std::string base64_of(std::string_view bytes) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 3; ++k)
            group = group << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        // n input bytes yield n + 1 digits, then padding: "BC" gives "QkM=".
        for (std::size_t k = 0; k < 4; ++k)
            out += k <= n ? alphabet[group >> (18 - 6 * k) & 63] : '=';
    }
    return out;
}

std::string document_with(std::string_view png, std::string_view before) {
    std::string document = R"({"version":3,"scene":{"name":"Cube","nodes":[{"mesh":0,)"
                           R"("translation":[0,1.5,-2]}]},)";
    // Inserted verbatim, so a non-empty value must end with its own comma to keep the JSON valid.
    document += before;
    document += R"("thumb":"data:image/png;base64,)" + base64_of(png) + "\",";
    document += R"("units":"mm","view":{"camera":[1,2,3],"label":"A \"quoted\" \\ name"}})";
    return document;
}

} // namespace thumbs::testing
