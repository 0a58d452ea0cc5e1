#include "scan.h"

#include "digits.h"
#include "parallel.h"
#include "structure.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace thumbs {
namespace {

// The member as it must appear in the file: the key with its colon, and the start of the value
// string with its opening quote.
constexpr std::string_view key = "\"thumb\":";
constexpr std::string_view prefix = "\"data:image/png;base64,";
static_assert(key.size() == 8 && prefix.size() == 23);

enum Kind : std::uint8_t { other, open, close, quote };

constexpr std::array<Kind, 256> kinds = [] {
    std::array<Kind, 256> table{};
    table['{'] = table['['] = open;
    table['}'] = table[']'] = close;
    table['"'] = quote;
    return table;
}();

constexpr bool is_blank(std::uint8_t c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool same(const std::uint8_t* bytes, std::string_view text, std::size_t count) {
    return count == 0 || std::memcmp(bytes, text.data(), count) == 0;
}

struct Skip {
    bool closed = false;  // the closing quote was found
    std::size_t next = 0; // just past the closing quote, or where to resume
};

// Skips the rest of a JSON string whose first unexamined byte is at `from`. Quotes are found
// in bulk; a quote counts as closing when an even number of backslashes precedes it inside the
// part being skipped. When the buffer ends first, the resume position never falls between a
// backslash and the byte it escapes, so the next call sees the pair whole.
Skip skip_string(const std::uint8_t* data, std::size_t from, std::size_t size) {
    std::size_t anchor = from; // no escape is pending at this position
    while (from < size) {
        const auto* found =
            static_cast<const std::uint8_t*>(std::memchr(data + from, '"', size - from));
        if (found == nullptr) break;
        const auto at = static_cast<std::size_t>(found - data);
        std::size_t run = at;
        while (run > anchor && data[run - 1] == '\\')
            --run;
        if ((at - run) % 2 == 0) return {true, at + 1};
        from = anchor = at + 1;
    }
    std::size_t run = size;
    while (run > anchor && data[run - 1] == '\\')
        --run;
    return {false, (size - run) % 2 == 0 ? size : size - 1};
}

// The same, taking the quotes from the cursor's block in hand as far as it shows them.
Skip skip_string(const std::uint8_t* data, std::size_t from, std::size_t size,
                 const detail::StructureCursor& cursor) {
    // `from` is always a place without a pending escape: the start, or just past a quote that
    // was escaped.
    for (;;) {
        const std::size_t at = cursor.quote_in_block(from);
        if (at == detail::StructureCursor::none) return skip_string(data, from, size);
        std::size_t run = at;
        while (run > from && data[run - 1] == '\\')
            --run;
        if ((at - run) % 2 == 0) return {true, at + 1};
        from = at + 1;
    }
}

// Decides the value of the key whose opening quote is at `at`. need_more means the value is
// not complete in the buffer yet.
Outcome value_after_key(const std::uint8_t* data, std::size_t at, std::size_t size) {
    std::size_t from = at + key.size();
    while (from < size && is_blank(data[from]))
        ++from;
    const std::size_t left = size - from;
    if (left < prefix.size()) {
        // What has arrived of the value can already rule it out, which spares reading on.
        return {same(data + from, prefix, left) ? Status::need_more : Status::none, {}};
    }
    if (!same(data + from, prefix, prefix.size())) return {Status::none, {}};
    const std::size_t start = from + prefix.size();
    if (start == size) return {};
    const auto* end =
        static_cast<const std::uint8_t*>(std::memchr(data + start, '"', size - start));
    if (end == nullptr) return {};
    auto png = base64({data + start, static_cast<std::size_t>(end - (data + start))});
    if (!png) return {Status::none, {}};
    return {Status::found, std::move(*png)};
}

// Base64 byte classes: 0..63 is the digit's value.
constexpr std::int8_t invalid = -1;
constexpr std::int8_t skipped = -2;
constexpr std::int8_t stop = -3;

constexpr std::array<std::int8_t, 256> digits = [] {
    std::array<std::int8_t, 256> table{};
    table.fill(invalid);
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        table[static_cast<std::uint8_t>(alphabet[i])] = static_cast<std::int8_t>(i);
    table['\n'] = table['\r'] = table['\\'] = skipped;
    table['='] = stop;
    return table;
}();

// A buffer that grows without zero-filling what a read is about to overwrite.
class Buffer {
  public:
    [[nodiscard]] std::span<std::uint8_t> extend(std::size_t count) {
        if (size_ + count > capacity_) {
            // Once a whole read's worth is buffered the document is likely large: growing
            // straight to the most that can ever be buffered then saves copying it again at
            // each doubling. Before that, streams that hand out small pieces only double.
            const std::size_t capacity = size_ >= read_size
                                             ? std::max(buffer_limit + read_size, size_ + count)
                                             : std::max(capacity_ * 2, size_ + count);
            auto bigger = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
            if (size_ != 0) std::memcpy(bigger.get(), bytes_.get(), size_);
            bytes_ = std::move(bigger);
            capacity_ = capacity;
        }
        return {bytes_.get() + size_, count};
    }
    void commit(std::size_t count) { size_ += count; }
    [[nodiscard]] std::span<const std::uint8_t> bytes() const { return {bytes_.get(), size_}; }
    [[nodiscard]] std::size_t size() const { return size_; }

  private:
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

} // namespace

Outcome Scan::find(std::span<const std::uint8_t> buffer) {
    const std::uint8_t* const data = buffer.data();
    const std::size_t size = buffer.size();
    // A buffer shorter than what was already examined holds nothing new to look at.
    if (position >= size) return {};
    auto p = static_cast<std::size_t>(position);

    if (in_string) {
        const Skip skip = skip_string(data, p, size);
        position = skip.next;
        if (!skip.closed) return {};
        in_string = false;
        p = skip.next;
    }

    detail::StructureCursor structure(data, size);
    while (p < size) {
        p = structure.next(p);
        if (p == size) break;
        switch (kinds[data[p]]) {
        case open:
            if (depth == std::numeric_limits<std::int32_t>::max()) return {Status::none, {}};
            ++depth;
            ++p;
            break;
        case close:
            // The top-level value ends here, or the text closes more than it opened.
            if (depth <= 1) return {Status::none, {}};
            --depth;
            ++p;
            break;
        case quote: {
            if (depth == 1) {
                const std::size_t left = size - p;
                if (left < key.size()) {
                    if (same(data + p, key, left)) {
                        position = p;
                        return {};
                    }
                } else if (same(data + p, key, key.size())) {
                    Outcome outcome = value_after_key(data, p, size);
                    if (outcome.status == Status::need_more) position = p;
                    return outcome;
                }
            }
            const Skip skip = skip_string(data, p + 1, size, structure);
            if (!skip.closed) {
                in_string = true;
                position = skip.next;
                return {};
            }
            p = skip.next;
            break;
        }
        case other:
            break;
        }
    }
    position = p;
    return {};
}

namespace detail {

// The loop of Scan::find without its decisions: the depth is only known relative to the piece's
// start, so every string that begins with the key and every new low of the depth is noted
// instead, for decide to judge once the depth is known.
void summarise(std::span<const std::uint8_t> document, Summary& summary, std::size_t to) {
    const std::uint8_t* const data = document.data();
    const std::size_t size = document.size();
    std::size_t p = summary.position;
    if (p >= to) return;
    if (summary.in_string) {
        const Skip skip = skip_string(data, p, to);
        if (!skip.closed) {
            summary.position = skip.next;
            return;
        }
        summary.in_string = false;
        p = skip.next;
    }
    std::int32_t depth = summary.depth;
    StructureCursor structure(data, to);
    while (p < to) {
        p = structure.next(p);
        if (p == to) break;
        switch (kinds[data[p]]) {
        case open:
            ++depth;
            ++p;
            break;
        case close:
            if (depth < summary.lowest_close) {
                summary.lowest_close = depth;
                if (summary.low_count < max_marks) summary.lows[summary.low_count++] = {p, depth};
            }
            --depth;
            ++p;
            break;
        case quote: {
            // Near the end of the document a partial key counts as well: the scan stops there
            // when it is at depth 1.
            if (same(data + p, key, std::min(size - p, key.size()))) {
                if (summary.key_count < max_marks) {
                    summary.keys[summary.key_count++] = {p, depth};
                } else {
                    summary.lowest_key_beyond = std::min(summary.lowest_key_beyond, depth);
                    summary.highest_key_beyond = std::max(summary.highest_key_beyond, depth);
                }
            }
            const Skip skip = skip_string(data, p + 1, to, structure);
            if (!skip.closed) {
                summary.in_string = true;
                summary.depth = depth;
                summary.position = skip.next;
                return;
            }
            p = skip.next;
            break;
        }
        case other:
            break;
        }
    }
    summary.depth = depth;
    summary.position = p;
}

} // namespace detail

std::optional<std::vector<std::uint8_t>> base64(std::span<const std::uint8_t> text) {
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::uint8_t* write = out.data();
    const std::uint8_t* read = text.data();
    const std::uint8_t* const end = read + text.size();
    std::uint32_t bits = 0;
    int count = 0;
    while (read != end) {
        if (count == 0) {
            // Long runs of plain digits, most of a picture, are decoded in bulk where the
            // processor can.
            const std::size_t taken =
                detail::decode_digits(read, static_cast<std::size_t>(end - read), write,
                                      static_cast<std::size_t>(out.data() + out.size() - write));
            read += taken;
            write += taken / 4 * 3;
            if (read == end) break;
        }
        // Whole groups of four digits go straight to three bytes; anything else takes the
        // single-digit path below, which also brings the bit count back to a group boundary.
        while (count == 0 && end - read >= 4) {
            const std::int8_t a = digits[read[0]], b = digits[read[1]];
            const std::int8_t c = digits[read[2]], d = digits[read[3]];
            if ((a | b | c | d) < 0) break;
            const auto group = static_cast<std::uint32_t>(a) << 18 |
                               static_cast<std::uint32_t>(b) << 12 |
                               static_cast<std::uint32_t>(c) << 6 | static_cast<std::uint32_t>(d);
            write[0] = static_cast<std::uint8_t>(group >> 16);
            write[1] = static_cast<std::uint8_t>(group >> 8);
            write[2] = static_cast<std::uint8_t>(group);
            write += 3;
            read += 4;
        }
        if (read == end) break;
        const std::int8_t digit = digits[*read++];
        if (digit == skipped) continue;
        if (digit == stop) break;
        if (digit == invalid) return std::nullopt;
        bits = (bits << 6 | static_cast<std::uint32_t>(digit)) & 0xFFFFFF;
        count += 6;
        if (count >= 8) {
            count -= 8;
            *write++ = static_cast<std::uint8_t>(bits >> count);
        }
    }
    out.resize(static_cast<std::size_t>(write - out.data()));
    return out;
}

Size target_size(std::uint32_t width, std::uint32_t height, std::uint32_t cx) {
    const std::uint32_t longest = std::max(width, height);
    if (longest == 0) return {1, 1};
    const double wanted = std::clamp<std::uint32_t>(cx, 16, 1024);
    const double scale = std::min(1.0, wanted / longest);
    const auto side = [scale](std::uint32_t length) {
        const double rounded = std::round(length * scale);
        return rounded < 1 ? std::uint32_t{1} : static_cast<std::uint32_t>(rounded);
    };
    return {side(width), side(height)};
}

bool has_png_signature(std::span<const std::uint8_t> bytes) {
    static constexpr std::array<std::uint8_t, 8> signature{0x89, 'P',  'N',  'G',
                                                           '\r', '\n', 0x1A, '\n'};
    return bytes.size() >= signature.size() &&
           std::equal(signature.begin(), signature.end(), bytes.begin());
}

Outcome find_in_document(std::span<const std::uint8_t> document) {
    // The reading loop scans at most this much of a document whose reads come back whole: it
    // gives up after the read that takes it past the limit.
    Scan scan;
    Outcome outcome =
        scan.find(document.first(std::min(document.size(), buffer_limit + read_size)));
    if (outcome.status == Status::need_more) return {Status::none, {}};
    return outcome;
}

Outcome read_and_find(Source& source) {
    Buffer buffer;
    Scan scan;
    for (;;) {
        const std::span<std::uint8_t> into = buffer.extend(read_size);
        const ReadResult read = source.read(into);
        // A source that claims more than it was given room for is broken; its bytes are not
        // trusted, and the reading ends as for a failed read.
        const bool ended = !read.ok || read.count == 0 || read.count > into.size();
        if (!ended) buffer.commit(read.count);
        Outcome outcome = scan.find(buffer.bytes());
        if (outcome.status != Status::need_more) return outcome;
        if (ended || buffer.size() > buffer_limit) return {Status::none, {}};
    }
}

} // namespace thumbs
