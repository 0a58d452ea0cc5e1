// Processors without a vector implementation of their own use the portable search.
#include "structure.h"

namespace thumbs::detail {

std::size_t next_structure(const std::uint8_t* data, std::size_t from, std::size_t size) {
    return next_structure_portable(data, from, size);
}

std::span<const StructureSearch> structure_searches() {
    static constexpr StructureSearch searches[] = {next_structure_portable};
    return searches;
}

Block next_structure_block(const std::uint8_t* data, std::size_t from, std::size_t size) {
    return next_structure_block_portable(data, from, size);
}

std::span<const BlockSearch> structure_block_searches() {
    static constexpr BlockSearch searches[] = {next_structure_block_portable};
    return searches;
}

} // namespace thumbs::detail
