#include "structure.h"

#include <bit>
#include <cstring>

namespace thumbs::detail {

// Between strings a document holds mostly numbers, so this looks at eight bytes at a time: a byte
// equal to one of the wanted values becomes zero after an exclusive or, and the lowest flagged
// zero byte of the classic "has a zero byte" test is exact. Or-ing in 0x20 folds "[" onto "{" and
// "]" onto "}" and maps no other byte onto either.
std::size_t next_structure_portable(const std::uint8_t* data, std::size_t from, std::size_t size) {
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t ones = 0x0101010101010101u;
        constexpr std::uint64_t highs = 0x8080808080808080u;
        const auto zero_bytes = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
        const auto hits_in = [&](std::size_t at) {
            std::uint64_t word;
            std::memcpy(&word, data + at, sizeof word);
            const std::uint64_t folded = word | ones * 0x20;
            return zero_bytes(folded ^ ones * '{') | zero_bytes(folded ^ ones * '}') |
                   zero_bytes(word ^ ones * '"');
        };
        // Two words per round keep more of the work in flight.
        while (size - from >= 16) {
            const std::uint64_t low = hits_in(from), high = hits_in(from + 8);
            if ((low | high) != 0) {
                return low != 0 ? from + static_cast<std::size_t>(std::countr_zero(low)) / 8
                                : from + 8 + static_cast<std::size_t>(std::countr_zero(high)) / 8;
            }
            from += 16;
        }
        while (size - from >= 8) {
            const std::uint64_t hits = hits_in(from);
            if (hits != 0) return from + static_cast<std::size_t>(std::countr_zero(hits)) / 8;
            from += 8;
        }
    }
    for (; from < size; ++from) {
        const std::uint8_t c = data[from];
        if (c == '{' || c == '}' || c == '[' || c == ']' || c == '"') break;
    }
    return from;
}

Block next_structure_block_portable(const std::uint8_t* data, std::size_t from, std::size_t size) {
    std::size_t base = from - from % 64;
    std::size_t first = from;
    for (; base < size; base += 64, first = base) {
        Block block{base, 0, 0};
        const std::size_t end = size - base < 64 ? size : base + 64;
        for (std::size_t at = first; at < end; ++at) {
            const std::uint8_t c = data[at];
            const std::uint64_t bit = std::uint64_t{1} << (at - base);
            if (c == '"') block.quotes |= bit;
            if (c == '{' || c == '}' || c == '[' || c == ']' || c == '"') block.any |= bit;
        }
        if (block.any != 0) return block;
    }
    return {size, 0, 0};
}

} // namespace thumbs::detail
