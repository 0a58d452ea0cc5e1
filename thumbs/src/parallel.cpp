#include "parallel.h"

#include "spread.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>

namespace thumbs {
namespace detail {
namespace {

// The two summaries of a piece take turns over stretches of this size, which the second reads
// from the processor's cache instead of from memory.
constexpr std::size_t stretch = std::size_t{64} << 10;

struct Start {
    std::size_t position = 0;
    std::int64_t depth = 0;
};

// Where the scan has to resume in a piece that begins at `depth` to take the piece's decision,
// or nothing when the piece cannot decide. The place is never later than the first byte that
// decides, and the scan's state there is known exactly: outside a string at the depth noted.
std::optional<Start> deciding_place(const Summary& summary, std::int64_t depth) {
    std::optional<Start> place;
    const auto consider = [&](const Mark& mark) {
        if (!place || mark.position < place->position)
            place = Start{mark.position, depth + mark.depth};
    };
    if (depth + summary.lowest_close <= 1) {
        // The first close that ends the top-level value is the first of the lows deep enough;
        // past the ones kept, it comes after the last one kept.
        const auto lows = std::span(summary.lows).first(summary.low_count);
        const auto found = std::find_if(lows.begin(), lows.end(),
                                        [&](const Mark& low) { return depth + low.depth <= 1; });
        consider(found != lows.end() ? *found : lows.back());
    }
    const auto keys = std::span(summary.keys).first(summary.key_count);
    const auto found = std::find_if(keys.begin(), keys.end(),
                                    [&](const Mark& key) { return depth + key.depth == 1; });
    if (found != keys.end()) {
        consider(*found);
    } else if (depth + summary.lowest_key_beyond <= 1 && depth + summary.highest_key_beyond >= 1) {
        // Of the keys past the ones kept only their range is known, so one of them may be at
        // depth 1: the scan goes on from the last key kept.
        consider(keys.back());
    }
    return place;
}

void sum_up(std::span<const std::uint8_t> document, Piece& piece, bool first) {
    piece.outside = {.position = piece.from, .in_string = false};
    if (first) {
        // The document starts outside any string, so its first piece needs only the one summary.
        summarise(document, piece.outside, piece.to);
        return;
    }
    piece.inside = {.position = piece.from, .in_string = true};
    for (std::size_t at = piece.from; at < piece.to;) {
        at = std::min(piece.to, at + stretch);
        summarise(document, piece.outside, at);
        summarise(document, piece.inside, at);
    }
}

// The walk over the pieces in order, which learns each piece's true state from the summaries
// before it.
struct Walk {
    std::int64_t depth = 0;
    bool in_string = false;

    // The decision, when this piece takes it; otherwise the walk moves past the piece.
    std::optional<Outcome> step(std::span<const std::uint8_t> document, const Piece& piece) {
        const Summary& summary = in_string ? piece.inside : piece.outside;
        if (const auto place = deciding_place(summary, depth)) {
            Scan scan{place->position, static_cast<std::int32_t>(place->depth), false};
            Outcome outcome = scan.find(document);
            if (outcome.status == Status::need_more) return Outcome{Status::none, {}};
            return outcome;
        }
        depth += summary.depth;
        in_string = summary.in_string;
        return std::nullopt;
    }
};

// One search shared by its threads. Each thread takes the next piece nobody has taken until
// none is left, so a thread that starts late, or shares its processor, simply takes fewer; the
// calling thread also walks the pieces summed up so far and stops the others once the decision
// is taken.
struct Shared {
    std::span<const std::uint8_t> document;
    std::span<Piece> pieces;
    std::array<std::uint8_t, max_pieces> order{}; // the pieces in the order they are taken
    std::atomic<std::uint32_t> next{0};           // into order
    std::array<std::atomic<bool>, max_pieces> ready{};

    // Sums up the next piece not taken yet; false when none is left.
    bool sum_up_next() {
        const std::uint32_t taken = next++;
        if (taken >= pieces.size()) return false;
        const std::size_t i = order[taken];
        sum_up(document, pieces[i], i == 0);
        ready[i].store(true);
        ready[i].notify_one();
        return true;
    }

    void stop() { next = static_cast<std::uint32_t>(pieces.size()); }
};

} // namespace

std::size_t settle_cut(std::span<const std::uint8_t> document, std::size_t at) {
    while (at > 0 && at < document.size() && document[at - 1] == '\\')
        ++at;
    return at;
}

Outcome decide(std::span<const std::uint8_t> document, std::span<const Piece> pieces) {
    Walk walk;
    for (const Piece& piece : pieces) {
        if (auto outcome = walk.step(document, piece)) return std::move(*outcome);
    }
    return {Status::none, {}};
}

Outcome find_in_pieces(std::span<const std::uint8_t> document, std::size_t count,
                       std::size_t threads) {
    count = std::clamp<std::size_t>(count, 1, max_pieces);
    threads = std::clamp<std::size_t>(threads, 1, max_threads);
    std::array<Piece, max_pieces> pieces{};
    std::size_t from = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t even = document.size() * (i + 1) / count;
        const std::size_t to = std::max(from, settle_cut(document, even));
        pieces[i].from = from;
        pieces[i].to = to;
        from = to;
    }
    Shared shared{.document = document, .pieces = std::span(pieces).first(count)};
    // The kernel maps a file's pages in under a lock for each stretch of page table (2 MiB on
    // x86-64), and threads that fault pages of the same stretch wait on one another. So the
    // pieces are taken a lane at a time, the document cut into one lane for each thread: the
    // first piece of every lane, then the second of every lane, and so on. The first piece is
    // still taken first, so a picture stored early is found as early.
    const std::size_t lane = (count + threads - 1) / threads;
    std::size_t taken = 0;
    for (std::size_t within = 0; within < lane; ++within) {
        for (std::size_t i = within; i < count; i += lane)
            shared.order[taken++] = static_cast<std::uint8_t>(i);
    }

    // The threads are started from here, one after another, each on a processor of its own
    // (see spread.h). A thread that cannot be started ends the starting; the pieces are taken by
    // those there are.
    std::array<SpreadThread, max_threads> helpers;
    for (std::size_t i = 1; i < threads; ++i) {
        try {
            helpers[i] = SpreadThread([&shared] {
                while (shared.sum_up_next()) {
                }
            });
        } catch (...) {
            break;
        }
    }
    Walk walk;
    for (std::size_t walked = 0; walked < count;) {
        // Work while there is work; wait only for pieces the others are still summing up.
        if (!shared.ready[walked].load() && !shared.sum_up_next()) shared.ready[walked].wait(false);
        for (; walked < count && shared.ready[walked].load(); ++walked) {
            if (auto outcome = walk.step(document, pieces[walked])) {
                shared.stop();
                return std::move(*outcome); // the helpers finish their pieces and are joined
            }
        }
    }
    return {Status::none, {}};
}

} // namespace detail

Outcome find_in_document_parallel(std::span<const std::uint8_t> document) {
    // As in find_in_document: the scan looks at no more than the reading loop would read.
    const auto scanned = document.first(std::min(document.size(), buffer_limit + read_size));
    const std::size_t threads = std::min(std::thread::hardware_concurrency(), 8u);
    if (scanned.size() < parallel_threshold || threads < 2) return find_in_document(document);
    return detail::find_in_pieces(scanned, threads * 4, threads);
}

} // namespace thumbs
