// Finding the next brace, bracket or quote of a document: the inner loop of the member search.
// The build chooses the implementation of next_structure for the processor (see CMakeLists.txt);
// the portable one is always built, so that the tests hold both to the same answers.
#pragma once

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

} // namespace thumbs::detail
