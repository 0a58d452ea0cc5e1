// Fuzzes the member search and the Base64 decoder. The first input byte picks how the rest,
// the document, is cut into reads and into pieces; whatever the cuts, the outcome must be the
// one a single read of the whole document gives, and the search in pieces must decide as the
// search in place does. Each partial buffer lives in an allocation of exactly its
// own size, so that the address sanitizer catches any look past its end.
#include "parallel.h"
#include "scan.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// A small deterministic generator for the cut points.
class Cuts {
  public:
    explicit Cuts(std::uint32_t seed) : state_(seed * 2654435761u + 1) {}
    std::size_t next(std::size_t bound) {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_ % bound;
    }

  private:
    std::uint32_t state_;
};

void require(bool condition) {
    if (!condition) __builtin_trap();
}

bool same(const thumbs::Outcome& a, const thumbs::Outcome& b) {
    return a.status == b.status && a.png == b.png;
}

// The outcome of scanning the document in reads ending at random cut points.
thumbs::Outcome in_pieces(std::span<const std::uint8_t> document, Cuts& cuts) {
    thumbs::Scan scan;
    std::size_t end = 0;
    for (;;) {
        end = std::min(document.size(), end + cuts.next(48));
        auto copy = std::make_unique<std::uint8_t[]>(end);
        if (end != 0) std::memcpy(copy.get(), document.data(), end);
        thumbs::Outcome outcome = scan.find({copy.get(), end});
        if (outcome.status != thumbs::Status::need_more || end == document.size()) return outcome;
    }
}

// A source that hands the document out in random pieces, for the bounded reading loop.
class PieceSource final : public thumbs::Source {
  public:
    PieceSource(std::span<const std::uint8_t> document, Cuts& cuts)
        : document_(document), cuts_(cuts) {}
    thumbs::ReadResult read(std::span<std::uint8_t> into) override {
        const std::size_t count =
            std::min({into.size(), document_.size() - offset_, std::size_t{1} + cuts_.next(40)});
        if (count != 0) std::memcpy(into.data(), document_.data() + offset_, count);
        offset_ += count;
        return {true, count};
    }

  private:
    std::span<const std::uint8_t> document_;
    Cuts& cuts_;
    std::size_t offset_ = 0;
};

// The search in pieces cut at random places, each summary built in random steps, on this
// thread.
thumbs::Outcome in_random_pieces(std::span<const std::uint8_t> document, Cuts& cuts) {
    std::vector<thumbs::detail::Piece> pieces;
    for (std::size_t from = 0, count = 1 + cuts.next(5); count != 0; --count) {
        std::size_t to = document.size();
        if (count != 1) to = thumbs::detail::settle_cut(document, from + cuts.next(to - from + 1));
        thumbs::detail::Piece piece;
        piece.from = from;
        piece.to = to;
        piece.outside = {.position = from, .in_string = false};
        piece.inside = {.position = from, .in_string = true};
        const std::size_t step = 1 + cuts.next(16);
        for (std::size_t at = from; at < to;) {
            at = std::min(to, at + step);
            thumbs::detail::summarise(document, piece.outside, at);
            thumbs::detail::summarise(document, piece.inside, at);
        }
        pieces.push_back(piece);
        from = to;
    }
    return thumbs::detail::decide(document, pieces);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    Cuts cuts(data[0]);
    const std::span<const std::uint8_t> document(data + 1, size - 1);

    thumbs::Scan whole;
    const thumbs::Outcome expected = whole.find(document);
    require(same(in_pieces(document, cuts), expected));
    require(same(in_pieces(document, cuts), expected));

    const thumbs::Outcome in_place = thumbs::find_in_document(document);
    require(same(in_random_pieces(document, cuts), in_place));
    // Starting threads slows every run down a lot, so only some runs use more than one.
    const std::size_t threads = cuts.next(8) == 0 ? 2 + cuts.next(2) : 1;
    require(same(thumbs::detail::find_in_pieces(document, 1 + cuts.next(9), threads), in_place));

    PieceSource source(document, cuts);
    const thumbs::Outcome read = thumbs::read_and_find(source);
    if (expected.status == thumbs::Status::need_more) {
        require(read.status == thumbs::Status::none);
    } else {
        require(same(read, expected));
    }

    // Base64 over the raw document: a line feed inserted anywhere changes nothing, and the
    // output is never longer than three bytes for every four digits.
    const auto decoded = thumbs::base64(document);
    std::vector<std::uint8_t> broken(document.begin(), document.end());
    broken.insert(broken.begin() + static_cast<std::ptrdiff_t>(cuts.next(broken.size() + 1)), '\n');
    const auto decoded_broken = thumbs::base64(broken);
    require(decoded.has_value() == decoded_broken.has_value());
    if (decoded) {
        require(*decoded == *decoded_broken);
        require(decoded->size() <= document.size() * 3 / 4);
    }
    return 0;
}
