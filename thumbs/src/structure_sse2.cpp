// The search with SSE2, which every x86-64 processor has: sixteen bytes per comparison, and
// sixty-four per round while nothing is found, the stretch a number array usually spans. Where
// the processor also has AVX2, the rounds compare thirty-two bytes at a time.
#include "structure.h"

#include "cpu.h"

#include <immintrin.h>

#include <bit>
#include <cstdint>
#include <cstring>

namespace thumbs::detail {

namespace {

// One bit per byte of the sixteen at `at`, set where the byte is wanted. Or-ing in 0x20 folds
// "[" onto "{" and "]" onto "}" and maps no other byte onto either.
inline unsigned hits_in(const std::uint8_t* at) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i folded = _mm_or_si128(bytes, _mm_set1_epi8(0x20));
    const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(folded, _mm_set1_epi8('{')),
                                                   _mm_cmpeq_epi8(folded, _mm_set1_epi8('}'))),
                                      _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')));
    return static_cast<unsigned>(_mm_movemask_epi8(hits));
}

// The same for the thirty-two bytes at `at`.
__attribute__((target("avx2"))) inline std::uint32_t wide_hits_in(const std::uint8_t* at) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i folded = _mm256_or_si256(bytes, _mm256_set1_epi8(0x20));
    const __m256i hits =
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(folded, _mm256_set1_epi8('{')),
                                        _mm256_cmpeq_epi8(folded, _mm256_set1_epi8('}'))),
                        _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('"')));
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(hits));
}

// Asking for the bytes a little ahead keeps more of the document on its way from memory while
// a block is examined: a quarter less time for a large document on this machine. A prefetch
// never faults, so an address past the end of the buffer is harmless; it is formed as a number
// so as not to point past the buffer in C++ terms.
inline void ask_ahead(const std::uint8_t* at) {
    _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(at) + 1024),
                 _MM_HINT_T0);
}

// What is left once fewer than sixty-four bytes remain.
std::size_t search_tail(const std::uint8_t* data, std::size_t from, std::size_t size) {
    while (size - from >= 16) {
        const unsigned hits = hits_in(data + from);
        if (hits != 0) return from + static_cast<std::size_t>(std::countr_zero(hits));
        from += 16;
    }
    if (from == size) return size;
    if (size >= 16) {
        // The last sixteen bytes of the buffer, of which the ones before `from` were examined
        // already and are shifted out.
        const std::size_t seen = 16 - (size - from);
        const unsigned hits = hits_in(data + size - 16) >> seen;
        return hits != 0 ? from + static_cast<std::size_t>(std::countr_zero(hits)) : size;
    }
    return next_structure_portable(data, from, size);
}

std::size_t search_sse2(const std::uint8_t* data, std::size_t from, std::size_t size) {
    while (size - from >= 64) {
        const std::uint8_t* at = data + from;
        ask_ahead(at);
        const std::uint64_t hits =
            std::uint64_t{hits_in(at)} | std::uint64_t{hits_in(at + 16)} << 16 |
            std::uint64_t{hits_in(at + 32)} << 32 | std::uint64_t{hits_in(at + 48)} << 48;
        if (hits != 0) return from + static_cast<std::size_t>(std::countr_zero(hits));
        from += 64;
    }
    return search_tail(data, from, size);
}

__attribute__((target("avx2"))) std::size_t search_avx2(const std::uint8_t* data, std::size_t from,
                                                        std::size_t size) {
    while (size - from >= 64) {
        const std::uint8_t* at = data + from;
        ask_ahead(at);
        const std::uint64_t hits =
            std::uint64_t{wide_hits_in(at)} | std::uint64_t{wide_hits_in(at + 32)} << 32;
        if (hits != 0) return from + static_cast<std::size_t>(std::countr_zero(hits));
        from += 64;
    }
    return search_tail(data, from, size);
}

// The bits of the sixteen bytes at `at`: all structure bytes, and quotes alone.
struct Bits {
    std::uint64_t any;
    std::uint64_t quotes;
};

inline Bits bits_in(const std::uint8_t* at) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i folded = _mm_or_si128(bytes, _mm_set1_epi8(0x20));
    const __m128i quotes = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'));
    const __m128i any = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(folded, _mm_set1_epi8('{')),
                                                  _mm_cmpeq_epi8(folded, _mm_set1_epi8('}'))),
                                     quotes);
    return {static_cast<std::uint64_t>(_mm_movemask_epi8(any)),
            static_cast<std::uint64_t>(_mm_movemask_epi8(quotes))};
}

inline Bits block_bits_sse2(const std::uint8_t* at) {
    Bits all{0, 0};
    for (int i = 0; i < 4; ++i) {
        const Bits part = bits_in(at + 16 * i);
        all.any |= part.any << (16 * i);
        all.quotes |= part.quotes << (16 * i);
    }
    return all;
}

__attribute__((target("avx2"))) inline Bits wide_bits_in(const std::uint8_t* at) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i folded = _mm256_or_si256(bytes, _mm256_set1_epi8(0x20));
    const __m256i quotes = _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('"'));
    const __m256i any =
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(folded, _mm256_set1_epi8('{')),
                                        _mm256_cmpeq_epi8(folded, _mm256_set1_epi8('}'))),
                        quotes);
    return {static_cast<std::uint32_t>(_mm256_movemask_epi8(any)),
            static_cast<std::uint32_t>(_mm256_movemask_epi8(quotes))};
}

__attribute__((target("avx2"))) inline Bits block_bits_avx2(const std::uint8_t* at) {
    const Bits low = wide_bits_in(at), high = wide_bits_in(at + 32);
    return {low.any | high.any << 32, low.quotes | high.quotes << 32};
}

// The last block of a buffer, shorter than sixty-four bytes, examined as a copy whose missing
// bytes are zero, which is no structure byte.
template <typename Examine>
Block tail_block(const std::uint8_t* data, std::size_t base, std::uint64_t keep, std::size_t size,
                 Examine examine) {
    alignas(64) std::uint8_t copy[64] = {};
    std::memcpy(copy, data + base, size - base);
    const Bits bits = examine(copy);
    if ((bits.any & keep) == 0) return {size, 0, 0};
    return {base, bits.any & keep, bits.quotes & keep};
}

Block block_search_sse2(const std::uint8_t* data, std::size_t from, std::size_t size) {
    std::size_t base = from - from % 64;
    std::uint64_t keep = ~std::uint64_t{0} << (from - base);
    while (size - base >= 64) {
        ask_ahead(data + base);
        const Bits bits = block_bits_sse2(data + base);
        if ((bits.any & keep) != 0) return {base, bits.any & keep, bits.quotes & keep};
        keep = ~std::uint64_t{0};
        base += 64;
    }
    if (base == size) return {size, 0, 0};
    return tail_block(data, base, keep, size, block_bits_sse2);
}

__attribute__((target("avx2"))) Block block_search_avx2(const std::uint8_t* data,
                                                        std::size_t from, std::size_t size) {
    std::size_t base = from - from % 64;
    std::uint64_t keep = ~std::uint64_t{0} << (from - base);
    while (size - base >= 64) {
        ask_ahead(data + base);
        const Bits bits = block_bits_avx2(data + base);
        if ((bits.any & keep) != 0) return {base, bits.any & keep, bits.quotes & keep};
        keep = ~std::uint64_t{0};
        base += 64;
    }
    if (base == size) return {size, 0, 0};
    return tail_block(data, base, keep, size, block_bits_sse2);
}

// The searches this processor runs, the widest first; chosen once, on first use.
struct Searches {
    StructureSearch list[2];
    std::size_t count;
};

const Searches& searches() {
    static const Searches found = [] {
        if (has_avx2()) return Searches{{search_avx2, search_sse2}, 2};
        return Searches{{search_sse2, nullptr}, 1};
    }();
    return found;
}

} // namespace

std::size_t next_structure(const std::uint8_t* data, std::size_t from, std::size_t size) {
    static const StructureSearch search = searches().list[0];
    return search(data, from, size);
}

std::span<const StructureSearch> structure_searches() {
    const Searches& found = searches();
    return {found.list, found.count};
}

Block next_structure_block(const std::uint8_t* data, std::size_t from, std::size_t size) {
    static const BlockSearch search =
        has_avx2() ? block_search_avx2 : block_search_sse2;
    return search(data, from, size);
}

std::span<const BlockSearch> structure_block_searches() {
    static const BlockSearch avx2[] = {block_search_avx2, block_search_sse2};
    static const BlockSearch sse2[] = {block_search_sse2};
    if (has_avx2()) return avx2;
    return sse2;
}

} // namespace thumbs::detail
