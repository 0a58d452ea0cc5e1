// The portable heart of the thumbnail handler: finding the "thumb" member of a document
// without parsing it, decoding its Base64 PNG, and the size rule for the picture. Nothing here
// includes an operating-system header, so the Windows DLL, the Linux thumbnailer, the tests,
// the fuzz target and the benchmark all run the same code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace thumbs {

// Bytes asked for by one read, and the most the handler buffers while it still needs more.
inline constexpr std::size_t read_size = std::size_t{1} << 20;
inline constexpr std::size_t buffer_limit = std::size_t{16} << 20;

// Pictures larger than this on either side are refused before anything is scaled.
inline constexpr std::uint32_t max_side = 8192;

enum class Status {
    need_more, // the bytes so far do not decide; read more and call again
    none,      // the document has no usable thumbnail
    found,     // png holds the decoded picture bytes
};

struct Outcome {
    Status status = Status::need_more;
    std::vector<std::uint8_t> png;
};

// The incremental search. One Scan serves one pass over one document: each call to find is
// given the whole buffer read so far (the same bytes as before, possibly followed by more) and
// resumes where the previous call stopped. A partial key or value at the end of the buffer is
// never stepped over, so the result does not depend on how the document was split into reads.
struct Scan {
    std::uint64_t position = 0; // index of the next byte to examine
    std::int32_t depth = 0;     // nesting of objects and arrays; 0 outside the top-level value
    bool in_string = false;     // the previous call stopped inside a JSON string

    [[nodiscard]] Outcome find(std::span<const std::uint8_t> buffer);
};

// Decodes the Base64 text of a data URL. Line feeds, carriage returns and backslashes (from
// JSON-escaped slashes) are skipped; the first "=" ends the text; any other byte outside the
// standard alphabet makes the whole text invalid. Bits left over at the end are dropped.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> base64(std::span<const std::uint8_t> text);

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// The size of the thumbnail for a picture of width x height asked for at cx pixels: cx is
// clamped to 16..1024, pictures are only ever shrunk, each side is rounded half away from zero
// and is at least 1. A picture with a side of 0 has no meaningful scale and gives 1 x 1.
[[nodiscard]] Size target_size(std::uint32_t width, std::uint32_t height, std::uint32_t cx);

// True when bytes begin with the eight-byte PNG signature.
[[nodiscard]] bool has_png_signature(std::span<const std::uint8_t> bytes);

// One read from wherever the document lives. ok is false when the read failed; count is how
// many bytes the source claims to have placed at the start of the span it was given.
struct ReadResult {
    bool ok = false;
    std::size_t count = 0;
};

class Source {
  public:
    virtual ~Source() = default;
    [[nodiscard]] virtual ReadResult read(std::span<std::uint8_t> into) = 0;
};

// Reads the document in pieces of read_size and scans after each, stopping as soon as the scan
// decides or more than buffer_limit bytes are buffered while it still needs more. A read that
// fails, returns nothing, or claims more bytes than were asked for ends the reading; the bytes
// of such a claim are never used. The result is never need_more.
[[nodiscard]] Outcome read_and_find(Source& source);

// The decision read_and_find makes for a document whose every read comes back whole, taken on the
// document in place (a mapped file): the scan looks at no more than the reading loop would have
// read, and a document still undecided there has no thumbnail. The result is never need_more.
[[nodiscard]] Outcome find_in_document(std::span<const std::uint8_t> document);

} // namespace thumbs
