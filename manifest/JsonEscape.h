#pragma once

// Finding the bytes that JSON string content must escape, a block of 16 bytes
// at a time: quotation mark, reverse solidus and every byte below 0x20.

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace json_escape {

constexpr unsigned kBlock = 16;

inline bool needsEscape(unsigned char c) {
    return c < 0x20 || c == '"' || c == '\\';
}

// Portable form, eight bytes at a time, in little-endian order: the high bit
// of each byte that needs an escape. Each test below leaves the high bit of a
// byte clear exactly when the byte has its property; no carry crosses into
// the next byte.
inline uint64_t marksToEscape(uint64_t v) {
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    const uint64_t quote = v ^ (kOnes * '"');
    const uint64_t backslash = v ^ (kOnes * '\\');
    const uint64_t control = ((v & kLow7) + kOnes * 0x60) | v;
    const uint64_t notQuote = ((quote & kLow7) + kLow7) | quote;
    const uint64_t notBackslash = ((backslash & kLow7) + kLow7) | backslash;
    return ~(control & notQuote & notBackslash) & ~kLow7;
}

inline unsigned firstToEscapeInWords(const char* block, unsigned from) {
    for (unsigned half = 0; half < kBlock; half += 8) {
        if (from >= half + 8)
            continue;
        uint64_t v;
        std::memcpy(&v, block + half, sizeof v);
        uint64_t marks = marksToEscape(v);
        if (from > half)
            marks &= ~uint64_t(0) << (8 * (from - half));
        if (marks != 0)
            return half + static_cast<unsigned>(__builtin_ctzll(marks)) / 8;
    }
    return kBlock;
}

#if defined(__SSE2__)
inline unsigned firstToEscapeInVector(const char* block, unsigned from) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
    const __m128i below = _mm_set1_epi8(0x1F);
    // max(v, 0x1F) == 0x1F exactly for the bytes up to 0x1F, taken unsigned.
    const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, below), below);
    const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
    const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
    const unsigned marks = static_cast<unsigned>(_mm_movemask_epi8(
                               _mm_or_si128(control, _mm_or_si128(quote, backslash)))) &
                           (0xFFFFu << from);
    return marks == 0 ? kBlock : static_cast<unsigned>(__builtin_ctz(marks));
}
#endif

// Index of the first byte at or after index from (at most 16) of the 16 bytes
// at block that needs an escape; 16 when none does.
inline unsigned firstToEscape(const char* block, unsigned from) {
#if defined(__SSE2__)
    return firstToEscapeInVector(block, from);
#elif defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return firstToEscapeInWords(block, from);
#else
    for (unsigned i = from; i < kBlock; ++i) {
        if (needsEscape(static_cast<unsigned char>(block[i])))
            return i;
    }
    return kBlock;
#endif
}

} // namespace json_escape
