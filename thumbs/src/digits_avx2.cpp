// Base64 digits decoded thirty-two at a time with AVX2, where the processor has it; without it
// every digit is decoded one by one.
#include "digits.h"

#include "cpu.h"

#include <immintrin.h>

namespace thumbs::detail {

namespace {

// Where the bytes lie in low..high. The comparisons are signed: a byte of 0x80 or more is
// negative and lies in no range.
__attribute__((target("avx2"))) inline __m256i within(__m256i in, char low, char high) {
    return _mm256_and_si256(_mm256_cmpgt_epi8(in, _mm256_set1_epi8(static_cast<char>(low - 1))),
                            _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(high + 1)), in));
}

__attribute__((target("avx2"))) std::size_t decode_avx2(const std::uint8_t* text, std::size_t size,
                                                        std::uint8_t* out, std::size_t room) {
    std::size_t done = 0;
    // A block's 24 bytes are written with one 32-byte store.
    while (size - done >= 32 && room - done / 4 * 3 >= 32) {
        const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + done));
        const __m256i upper = within(in, 'A', 'Z');
        const __m256i lower = within(in, 'a', 'z');
        const __m256i figure = within(in, '0', '9');
        const __m256i plus = _mm256_cmpeq_epi8(in, _mm256_set1_epi8('+'));
        const __m256i slash = _mm256_cmpeq_epi8(in, _mm256_set1_epi8('/'));
        const __m256i valid = _mm256_or_si256(
            _mm256_or_si256(upper, lower), _mm256_or_si256(figure, _mm256_or_si256(plus, slash)));
        if (_mm256_movemask_epi8(valid) != -1) break;
        // Each class's distance from its digit values: "A" is 0, "a" 26, "0" 52, "+" 62, "/" 63.
        const __m256i shift = _mm256_or_si256(
            _mm256_or_si256(_mm256_and_si256(upper, _mm256_set1_epi8(-'A')),
                            _mm256_and_si256(lower, _mm256_set1_epi8(26 - 'a'))),
            _mm256_or_si256(_mm256_and_si256(figure, _mm256_set1_epi8(52 - '0')),
                            _mm256_or_si256(_mm256_and_si256(plus, _mm256_set1_epi8(62 - '+')),
                                            _mm256_and_si256(slash, _mm256_set1_epi8(63 - '/')))));
        const __m256i values = _mm256_add_epi8(in, shift);
        // Pairs of six-bit values into twelve bits, pairs of those into the group's 24 bits, in
        // each 32-bit lane from its low byte up: the group's third byte, second, first, zero.
        const __m256i twelve = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
        const __m256i groups = _mm256_madd_epi16(twelve, _mm256_set1_epi32(0x00011000));
        const __m256i bytes = _mm256_shuffle_epi8(
            groups, _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1,
                                     0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
        // The twelve bytes of each half side by side.
        const __m256i joined =
            _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + done / 4 * 3), joined);
        done += 32;
    }
    return done;
}

} // namespace

std::size_t decode_digits(const std::uint8_t* text, std::size_t size, std::uint8_t* out,
                          std::size_t room) {
    static const bool avx2 = has_avx2();
    return avx2 ? decode_avx2(text, size, out, room) : 0;
}

} // namespace thumbs::detail
