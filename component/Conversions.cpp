#include "Conversions.h"

#include <TextUtilities.h>
#include <Win32Handles.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace travin {

namespace {

// Longest text (with its terminator) that the ANSI conversions take.
const size_t kMaxConvertedLength = 0x3fffffff;

} // namespace

int Utf8FromBstr(BSTR source, std::string& target) {
    if (source == nullptr)
        return 0;
    // One pass a block at a time into a string that holds the text when it
    // is ASCII; no zero-filled buffer, no size query.
    std::string text;
    text.reserve(SysStringLen(source));
    if (Utf8BlocksFromBstr(
            source, [&text](const char* bytes, size_t size) { text.append(bytes, size); }) == 0)
        return 0;
    target.swap(text);
    return 1;
}

namespace {

// Index of the first NUL in text[0, n), or n.
size_t FirstNul(const OLECHAR* text, size_t n);

// Narrows the leading groups of 16 units of text[0, n) whose units are all
// from 1 to 0x7F into bytes; returns how many units it narrowed.
size_t NarrowAsciiGroups(const OLECHAR* text, size_t n, char* bytes) {
    size_t i = 0;
#if defined(__SSE2__)
    // Packing saturates every other unit to 0 or to a byte of 0x80 or more.
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + 8));
        const __m128i packed = _mm_packus_epi16(a, b);
        if (_mm_movemask_epi8(_mm_cmpgt_epi8(packed, zero)) != 0xFFFF)
            break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + i), packed);
    }
#else
    (void)text;
    (void)n;
    (void)bytes;
#endif
    return i;
}

} // namespace

int detail::Utf8BlocksFromBstr(BSTR source, Utf8BlockSink sink, void* context) {
    if (source == nullptr)
        return 0;
    // The text ends at its first NUL; a BSTR of an odd byte count is read
    // NUL-terminated, as Utf8FromBstr reads it.
    const size_t length = SysStringLen(source);
    const size_t limit = source[length] == 0 ? length : static_cast<size_t>(lstrlenW(source));
    char bytes[3 * kUtf8BlockUnits];
    const DWORD lastError = GetLastError();
    for (size_t at = 0; at < limit;) {
        const OLECHAR* const text = source + at;
        size_t units = std::min(kUtf8BlockUnits, limit - at);
        // ASCII narrows in the pass that looks for the NUL; the units from
        // the first other one on are read again.
        const size_t ascii = NarrowAsciiGroups(text, units, bytes);
        const size_t nul = ascii + FirstNul(text + ascii, units - ascii);
        const bool last = nul < units || at + units == limit;
        units = nul;
        // A high surrogate at a block's end goes with the next block.
        if (!last && units > 1 && textutil::IsHighSurrogate(text[units - 1]))
            --units;
        if (units > 0) {
            // An ASCII rest narrows unit by unit; others go through the code
            // page conversion, which never splits a pair after an ASCII unit.
            OLECHAR seen = 0;
            for (size_t i = ascii; i < units; ++i) {
                seen |= text[i];
                bytes[i] = static_cast<char>(text[i]);
            }
            int size = static_cast<int>(units);
            if (seen >= 0x80) {
                const int rest = WideCharToMultiByte(
                    CP_UTF8, 0, text + ascii, static_cast<int>(units - ascii), bytes + ascii,
                    static_cast<int>(sizeof bytes - ascii), nullptr, nullptr);
                if (rest <= 0)
                    return 0;
                size = static_cast<int>(ascii) + rest;
            }
            sink(context, bytes, static_cast<size_t>(size));
        }
        if (last)
            break;
        at += units;
    }
    SetLastError(lastError);
    return 1;
}

namespace {

// Index of the first NUL in text[0, n), or n.
size_t FirstNul(const OLECHAR* text, size_t n) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + 8));
        if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero))) !=
            0)
            break;
    }
#endif
    for (; i + 4 <= n; i += 4) {
        std::uint64_t word;
        std::memcpy(&word, text + i, sizeof word);
        if (((word - 0x0001000100010001u) & ~word & 0x8000800080008000u) != 0)
            break;
    }
    while (i < n && text[i] != 0)
        ++i;
    return i;
}

// The BSTR of the first NUL-terminated text in converted, a BSTR of capacity
// units whose first units the conversion wrote; the old one is freed.
BSTR CutAtFirstNul(AutoBSTR converted, size_t written, size_t capacity) {
    const size_t n = FirstNul(converted.get(), written);
    if (n == capacity) {
        converted.get()[n] = 0;
        return converted.release();
    }
    return SysAllocStringLen(converted.get(), static_cast<UINT>(n));
}

// A BSTR of text[0, n) when those bytes are all ASCII, widened straight into
// it; null otherwise.
BSTR BstrFromAscii(const char* text, size_t n) {
    unsigned char seen = 0;
    for (size_t i = 0; i < n; ++i)
        seen |= static_cast<unsigned char>(text[i]);
    if (seen >= 0x80 || n > kMaxConvertedLength)
        return nullptr;
    BSTR result = SysAllocStringLen(nullptr, static_cast<UINT>(n));
    if (result != nullptr) {
        for (size_t i = 0; i < n; ++i)
            result[i] = static_cast<unsigned char>(text[i]);
    }
    return result;
}

} // namespace

bool BstrFromUtf8(const std::string& source, BSTR* target) {
    return BstrFromUtf8(source.c_str(), source.size(), target);
}

bool BstrFromUtf8(const char* source, size_t size, BSTR* target) {
    const void* nul = size != 0 ? std::memchr(source, 0, size) : nullptr;
    const size_t n = nul != nullptr ? static_cast<const char*>(nul) - source : size;
    if (BSTR ascii = BstrFromAscii(source, n)) {
        *target = ascii;
        return true;
    }
    if (n > static_cast<size_t>(INT_MAX))
        return false;
    const int bytes = static_cast<int>(n);
    const int units = MultiByteToWideChar(CP_UTF8, 0, source, bytes, nullptr, 0);
    if (units <= 0)
        return false;
    // The conversion goes straight into the result.
    if (AutoBSTR result{SysAllocStringLen(nullptr, static_cast<UINT>(units))}) {
        if (MultiByteToWideChar(CP_UTF8, 0, source, bytes, result.get(), units) == units) {
            const size_t written = static_cast<size_t>(units);
            *target = CutAtFirstNul(std::move(result), written, written);
            return *target != nullptr;
        }
    }
    std::vector<OLECHAR> buffer(static_cast<size_t>(units) + 1);
    const int converted = MultiByteToWideChar(CP_UTF8, 0, source, bytes, buffer.data(), units);
    buffer.back() = 0;
    *target = SysAllocString(buffer.data());
    return converted != 0 && *target != nullptr;
}

char* Utf8IntoBstr::Allocate(size_t size) {
    m_result.reset(size <= UINT_MAX ? SysAllocStringLen(nullptr, static_cast<UINT>(size))
                                    : nullptr);
    if (!m_result)
        throw std::bad_alloc();
    m_size = size;
    return reinterpret_cast<char*>(m_result.get()) + size;
}

bool Utf8IntoBstr::Finish(BSTR* target) {
    if (!m_result)
        return false;
    const char* const text = reinterpret_cast<const char*>(m_result.get()) + m_size;
    const void* nul = std::memchr(text, 0, m_size);
    const size_t length = nul != nullptr ? static_cast<const char*>(nul) - text : m_size;
    // Pieces end before a byte below 0x80, so that no sequence is split. A
    // piece whose UTF-16 form could reach the text not yet read is copied
    // out first.
    constexpr size_t kPiece = 64 * 1024;
    std::vector<char> copy;
    size_t done = 0;
    size_t units = 0;
    while (done < length) {
        size_t piece = std::min(kPiece, length - done);
        if (done + piece < length) {
            size_t cut = piece;
            while (cut > 0 && static_cast<unsigned char>(text[done + cut]) >= 0x80)
                --cut;
            if (cut == 0) {
                while (done + piece < length &&
                       static_cast<unsigned char>(text[done + piece]) >= 0x80)
                    ++piece;
            } else {
                piece = cut;
            }
        }
        const char* from = text + done;
        if (2 * (units + piece) > m_size + done) {
            copy.assign(from, from + piece);
            from = copy.data();
        }
        const int converted = MultiByteToWideChar(CP_UTF8, 0, from, static_cast<int>(piece),
                                                  m_result.get() + units, static_cast<int>(piece));
        if (converted <= 0)
            return false;
        units += static_cast<size_t>(converted);
        done += piece;
    }
    if (units == m_size) {
        *target = m_result.release();
        return true;
    }
    // Shorter in UTF-16 than in UTF-8: a result of its own length.
    BSTR exact = SysAllocStringLen(m_result.get(), static_cast<UINT>(units));
    if (exact == nullptr)
        return false;
    *target = exact;
    return true;
}

char* ConversionScratch::Allocate(size_t size) {
    // Every byte that is read is written first.
    m_buffer.reset(new char[size]);
    return m_buffer.get();
}

const char* AnsiFromBstr(BSTR source, ConversionScratch& scratch) {
    if (source == nullptr)
        return nullptr;
    size_t n = static_cast<size_t>(lstrlenW(source));
    if (n + 1 > kMaxConvertedLength)
        return nullptr;
    int units = static_cast<int>(n + 1); // the text and its NUL
    // One conversion into room for three bytes a unit, which UTF-8 and the
    // double-byte code pages never exceed; a code page that needs more gets
    // its own size query.
    if (n + 1 <= kMaxConvertedLength / 3) {
        const int room = 3 * units;
        char* buffer = scratch.Allocate(static_cast<size_t>(room));
        const DWORD lastError = GetLastError();
        const int size =
            WideCharToMultiByte(CP_ACP, 0, source, units, buffer, room, nullptr, nullptr);
        if (size > 0) {
            buffer[size - 1] = '\0';
            return buffer;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
            return nullptr;
        SetLastError(lastError);
    }
    int size = WideCharToMultiByte(CP_ACP, 0, source, units, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return nullptr;
    char* buffer = scratch.Allocate(static_cast<size_t>(size));
    if (WideCharToMultiByte(CP_ACP, 0, source, units, buffer, size, nullptr, nullptr) == 0)
        return nullptr;
    buffer[size - 1] = '\0';
    return buffer;
}

BSTR BstrFromAnsi(const char* source) {
    if (source == nullptr)
        return nullptr;
    return BstrFromAnsi(source, std::strlen(source));
}

BSTR BstrFromAnsi(const char* source, size_t size) {
    if (source == nullptr)
        return nullptr;
    const void* nul = size != 0 ? std::memchr(source, 0, size) : nullptr;
    const size_t n = nul != nullptr ? static_cast<const char*>(nul) - source : size;
    if (n + 1 > kMaxConvertedLength)
        return nullptr;
    if (BSTR ascii = BstrFromAscii(source, n))
        return ascii;
    const int units = static_cast<int>(n);
    // Converted straight into a BSTR of n units, cut where the converted text
    // ends when that is shorter.
    if (AutoBSTR result{SysAllocStringLen(nullptr, static_cast<UINT>(n))}) {
        const int converted = MultiByteToWideChar(CP_ACP, 0, source, units, result.get(), units);
        if (converted == 0)
            return nullptr;
        return CutAtFirstNul(std::move(result), static_cast<size_t>(converted), n);
    }
    // Too long for a BSTR of n units; the converted text may still fit.
    std::vector<OLECHAR> buffer(n + 1);
    if (MultiByteToWideChar(CP_ACP, 0, source, units, buffer.data(), units) == 0)
        return nullptr;
    buffer.back() = 0;
    return SysAllocString(buffer.data());
}

BSTR EmptyBstr() {
    return SysAllocString(OLESTR(""));
}

} // namespace travin
