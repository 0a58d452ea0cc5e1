// Finding the next brace, bracket or quote of a document: the inner loop of the member search.
// The build chooses the implementation of next_structure for the processor (see CMakeLists.txt);
// the portable one is always built, so that the tests hold both to the same answers.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

namespace thumbs::detail {

// The index of the first "{", "}", "[", "]" or '"' in data[from, size), or size when there is
// none.
[[nodiscard]] std::size_t next_structure(const std::uint8_t* data, std::size_t from,
                                         std::size_t size);

// The same answer without processor-specific instructions.
[[nodiscard]] std::size_t next_structure_portable(const std::uint8_t* data, std::size_t from,
                                                  std::size_t size);

// Every implementation of next_structure that this processor can run, the one it uses first, so
// that the tests can hold each of them to the same answers.
using StructureSearch = std::size_t (*)(const std::uint8_t* data, std::size_t from,
                                        std::size_t size);
[[nodiscard]] std::span<const StructureSearch> structure_searches();

// The structure bytes of the sixty-four bytes of a buffer from `base` (fewer at its end), one bit
// per byte, the lowest for the first: `any` for braces, brackets and quotes, `quotes` for quotes
// alone.
struct Block {
    std::size_t base = 0;
    std::uint64_t any = 0;
    std::uint64_t quotes = 0;
};

// The first block of data[0, size) holding a structure byte at or after `from` (<= size), the
// blocks beginning at multiples of sixty-four, with the bits of the bytes before `from` clear.
// Its base is `size` when there is none.
[[nodiscard]] Block next_structure_block(const std::uint8_t* data, std::size_t from,
                                         std::size_t size);
[[nodiscard]] Block next_structure_block_portable(const std::uint8_t* data, std::size_t from,
                                                  std::size_t size);

// Every implementation of next_structure_block that this processor can run, for the tests.
using BlockSearch = Block (*)(const std::uint8_t* data, std::size_t from, std::size_t size);
[[nodiscard]] std::span<const BlockSearch> structure_block_searches();

// Hands out the structure bytes of data[0, size) in order. They are found a block at a time, and
// the bytes of the block in hand come from its bits, without looking at the block again: between
// the long stretches of numbers a document's structure bytes come in clusters (a key, its quotes
// and the bracket after it), and searching afresh from each of them cost most of the scan.
class StructureCursor {
  public:
    static constexpr std::size_t none = static_cast<std::size_t>(-1);

    StructureCursor(const std::uint8_t* data, std::size_t size)
        : data_(data), size_(size), block_{size, 0, 0} {}

    // The first structure byte at or after `from` (<= size), or size when there is none.
    [[nodiscard]] std::size_t next(std::size_t from) {
        // Unsigned: a position before the block in hand is never in it.
        if (from - block_.base < 64) {
            const std::uint64_t left = block_.any & (~std::uint64_t{0} << (from - block_.base));
            if (left != 0) return block_.base + static_cast<std::size_t>(std::countr_zero(left));
            from = block_.base + 64;
        }
        if (from >= size_) return size_;
        block_ = next_structure_block(data_, from, size_);
        if (block_.base >= size_) return size_;
        return block_.base + static_cast<std::size_t>(std::countr_zero(block_.any));
    }

    // The first quote at or after `from` in the block in hand, or none when that block does not
    // hold `from` or has no quote from there on.
    [[nodiscard]] std::size_t quote_in_block(std::size_t from) const {
        if (from - block_.base >= 64) return none;
        const std::uint64_t left = block_.quotes & (~std::uint64_t{0} << (from - block_.base));
        return left != 0 ? block_.base + static_cast<std::size_t>(std::countr_zero(left)) : none;
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    Block block_;
};

} // namespace thumbs::detail
