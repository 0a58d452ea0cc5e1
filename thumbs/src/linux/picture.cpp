#include "picture.h"

#include "scan.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <unistd.h>

namespace thumbs {
namespace {

struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct FreeError {
    void operator()(GError* error) const { g_error_free(error); }
};
struct FreeBytes {
    void operator()(gchar* bytes) const { g_free(bytes); }
};
using Loader = std::unique_ptr<GdkPixbufLoader, Unref>;
using Pixbuf = std::unique_ptr<GdkPixbuf, Unref>;
using Error = std::unique_ptr<GError, FreeError>;

std::uint32_t big_endian(const std::uint8_t* bytes) {
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
           std::uint32_t{bytes[2]} << 8 | bytes[3];
}

// The picture's size from its header chunk, which a valid PNG must have first; this lets an
// oversized picture be refused before the decoder allocates anything for it. The chunks must
// also run whole up to the closing IEND chunk: the progressive PNG loader gives a partly blank
// picture, not an error, for a file cut short.
std::optional<Size> header_size(std::span<const std::uint8_t> png) {
    static constexpr std::uint8_t ihdr[] = {0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    if (!has_png_signature(png) || png.size() < 24 ||
        !std::equal(std::begin(ihdr), std::end(ihdr), png.begin() + 8))
        return std::nullopt;
    std::size_t at = 8;
    for (;;) {
        if (png.size() - at < 12) return std::nullopt;
        const std::uint64_t length = big_endian(png.data() + at);
        if (length > png.size() - at - 12) return std::nullopt;
        if (std::memcmp(png.data() + at + 4, "IEND", 4) == 0) break;
        at += 12 + static_cast<std::size_t>(length);
    }
    return Size{big_endian(png.data() + 16), big_endian(png.data() + 20)};
}

Pixbuf decode(std::span<const std::uint8_t> png) {
    GError* raw = nullptr;
    Loader loader(gdk_pixbuf_loader_new_with_type("png", &raw));
    Error error(raw);
    if (!loader) return nullptr;
    const bool written = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), &raw);
    error.reset(raw);
    raw = nullptr;
    // The loader must be closed in every case; a close after a failed write reports that
    // failure again, which adds nothing.
    const bool closed = gdk_pixbuf_loader_close(loader.get(), &raw);
    error.reset(raw);
    if (!written || !closed) return nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (pixbuf == nullptr) return nullptr;
    return Pixbuf(GDK_PIXBUF(g_object_ref(pixbuf)));
}

bool write_all(int fd, const gchar* bytes, gsize size) {
    while (size > 0) {
        const ssize_t count = ::write(fd, bytes, size);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        bytes += count;
        size -= static_cast<gsize>(count);
    }
    return true;
}

Encoded encode(GdkPixbuf* pixbuf) {
    gchar* raw_bytes = nullptr;
    gsize size = 0;
    GError* raw = nullptr;
    const bool encoded = gdk_pixbuf_save_to_buffer(pixbuf, &raw_bytes, &size, "png", &raw, nullptr);
    const std::unique_ptr<gchar, FreeBytes> bytes(raw_bytes);
    const Error error(raw);
    if (!encoded) return {Written::write_failed, {}};
    const auto* start = reinterpret_cast<const std::uint8_t*>(bytes.get());
    return {Written::ok, std::vector<std::uint8_t>(start, start + size)};
}

} // namespace

Encoded encode_thumbnail(std::span<const std::uint8_t> png, std::uint32_t cx) {
    const auto header = header_size(png);
    if (!header || header->width == 0 || header->height == 0 || header->width > max_side ||
        header->height > max_side)
        return {};
    const Pixbuf picture = decode(png);
    if (!picture) return {};
    const auto width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(picture.get()));
    const auto height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(picture.get()));
    if (Size{width, height} != *header) return {};

    const Size size = target_size(width, height, cx);
    if (size == *header) return encode(picture.get());
    // Bilinear reduction in gdk-pixbuf integrates over each output pixel's area, as the
    // Windows handler's Fant scaler does.
    const Pixbuf scaled(gdk_pixbuf_scale_simple(picture.get(), static_cast<int>(size.width),
                                                static_cast<int>(size.height),
                                                GDK_INTERP_BILINEAR));
    if (!scaled) return {};
    return encode(scaled.get());
}

Written write_encoded(const Encoded& encoded, const std::string& output) {
    if (encoded.status != Written::ok) return encoded.status;
    std::string temporary = output + ".part-XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) return Written::write_failed;
    const bool written =
        write_all(fd, reinterpret_cast<const gchar*>(encoded.bytes.data()), encoded.bytes.size());
    const bool closed = ::close(fd) == 0;
    if (written && closed && std::rename(temporary.c_str(), output.c_str()) == 0)
        return Written::ok;
    // The temporary file is ours; if even removing it fails there is nothing more to try.
    static_cast<void>(std::remove(temporary.c_str()));
    return Written::write_failed;
}

Written write_thumbnail(std::span<const std::uint8_t> png, std::uint32_t cx,
                        const std::string& output) {
    return write_encoded(encode_thumbnail(png, cx), output);
}

} // namespace thumbs
