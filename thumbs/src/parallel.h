// The decision of find_in_document taken by several threads at once, for large documents in
// place. The rule that finds the member (the first "thumb" key at the top level, told by depth)
// needs every byte before a picture stored last, so one thread pays a whole pass over the
// document; here each thread reads a piece of it instead.
//
// Each piece is read once for each of the two states its first byte can be in (inside a string
// or not) and summed up without knowing its depth: where it leaves the string state and the
// depth, and the few places where it could decide. Walking those sums from the start tells each
// piece's true state, and the ordinary scan takes the decision from the first place that can
// decide, so the outcome is the sequential one for every document. The walk follows the
// threads as they go, so a picture stored early is decided on without reading the rest.
#pragma once

#include "scan.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

namespace thumbs {

// Documents shorter than this are scanned on the calling thread alone: starting threads would
// cost more than they save.
inline constexpr std::size_t parallel_threshold = std::size_t{2} << 20;

// The same outcome as find_in_document, reached with up to eight threads for a large document.
// Should no thread start, the calling thread does all the work. The result is never need_more.
[[nodiscard]] Outcome find_in_document_parallel(std::span<const std::uint8_t> document);

namespace detail {

// A place in a piece where the scan sees a structure byte outside strings, and the depth there
// relative to the piece's start.
struct Mark {
    std::size_t position = 0;
    std::int32_t depth = 0;
};

inline constexpr std::size_t max_marks = 8;

// What one piece does to the scan, given the string state at its first byte. `lows` are the
// closing brackets that each come at a lower depth than any close before them in the piece:
// the first close that ends the top-level value is one of them. `keys` are the strings that
// begin with the member's key, which decide when they are at depth 1. Beyond max_marks of
// either, only the lowest depth of a close and the range of the keys' depths are kept, which
// still tells whether the piece can decide.
//
// A summary is built in steps (see summarise), so that the two summaries of a piece can take
// turns over a stretch of it while that stretch is still in the processor's cache.
struct Summary {
    std::size_t position = 0; // the next byte to examine
    bool in_string = false;   // position is inside a string; at the end, the state left
    std::int32_t depth = 0;   // relative to the piece's start; at the end, its change
    std::int32_t lowest_close = std::numeric_limits<std::int32_t>::max();
    std::array<Mark, max_marks> lows{};
    std::size_t low_count = 0;
    std::array<Mark, max_marks> keys{};
    std::size_t key_count = 0;
    // The depths of the keys past the ones kept.
    std::int32_t lowest_key_beyond = std::numeric_limits<std::int32_t>::max();
    std::int32_t highest_key_beyond = std::numeric_limits<std::int32_t>::min();
};

// Takes the summary on from its position up to `to`. A key that runs past `to` is compared with
// the document's own bytes. At the end of a piece, `to` must come from settle_cut.
void summarise(std::span<const std::uint8_t> document, Summary& summary, std::size_t to);

// Moves a cut forward past a run of backslashes, so that the byte at the cut is never escaped
// and a piece can only begin inside a string or outside one.
[[nodiscard]] std::size_t settle_cut(std::span<const std::uint8_t> document, std::size_t at);

struct Piece {
    std::size_t from = 0;
    std::size_t to = 0;
    Summary outside; // the piece's first byte is outside any string
    Summary inside;  // it is inside a string (never used for the first piece)
};

// Walks the pieces, which cover the document in order from its first byte, and takes the
// decision at the first place that can decide with the ordinary scan, as find_in_document does
// on the same bytes. The document here is only what the scan may look at.
[[nodiscard]] Outcome decide(std::span<const std::uint8_t> document, std::span<const Piece> pieces);

inline constexpr std::size_t max_pieces = 64;
inline constexpr std::size_t max_threads = 16;

// Cuts the document into `count` pieces (1..max_pieces) of about equal size, sums them up on
// `threads` threads (1..max_threads, the calling one among them) and decides as soon as the
// pieces summed up so far allow. The document here is only what the scan may look at.
[[nodiscard]] Outcome find_in_pieces(std::span<const std::uint8_t> document, std::size_t count,
                                     std::size_t threads);

} // namespace detail
} // namespace thumbs
