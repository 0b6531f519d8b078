// BSTR allocation, UTF-8/UTF-16 conversion and string lengths.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Internal.h"

#include <TextUtilities.h>

namespace {

// A BSTR points just after a 4-byte byte count; the text ends with one NUL unit.
constexpr UINT kMaxBstrBytes = 0x7FFFFFF0u;

BSTR allocBstrBytes(const void* data, UINT bytes) {
    if (bytes > kMaxBstrBytes) {
        return nullptr;
    }
    // Prefix, payload, two NUL bytes (a NUL unit for even lengths, more for odd).
    const size_t total = sizeof(DWORD) + static_cast<size_t>(bytes) + 2;
    // Without a text the payload is left as it comes, as Windows leaves it:
    // the caller writes it.
    auto* block = static_cast<unsigned char*>(std::malloc(total + 1));
    if (block == nullptr) {
        return nullptr;
    }
    const DWORD prefix = bytes;
    std::memcpy(block, &prefix, sizeof prefix);
    unsigned char* text = block + sizeof(DWORD);
    if (data != nullptr && bytes != 0) {
        std::memcpy(text, data, bytes);
    }
    std::memset(text + bytes, 0, 3);
    return reinterpret_cast<BSTR>(text);
}

unsigned char* blockOf(BSTR bstr) {
    return reinterpret_cast<unsigned char*>(bstr) - sizeof(DWORD);
}

// The ANSI, OEM and thread code pages are treated as UTF-8, so one decoder and one encoder serve
// both conversions, which refuse other code pages with ERROR_INVALID_PARAMETER.
bool isUtf8CodePage(UINT codePage) {
    return codePage == CP_ACP || codePage == CP_OEMCP || codePage == CP_THREAD_ACP ||
           codePage == CP_UTF8;
}

// Decodes one code point at data[i] (Unicode's maximal-subpart rule for bad input).
// Returns the number of bytes consumed; sets valid=false for an ill-formed sequence.
size_t decodeUtf8(const unsigned char* data, size_t size, size_t i, char32_t& cp, bool& valid) {
    const unsigned char b0 = data[i];
    valid = true;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    size_t need;
    // These bounds apply to the second byte only, and some lead bytes narrow them; later bytes may
    // be anything from 80 to BF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        // E0 followed by less than A0 would be an overlong form, and ED followed by more than 9F
        // would encode a surrogate (ED A0 80 is D800).
        if (b0 == 0xE0) {
            lo = 0xA0;
        } else if (b0 == 0xED) {
            hi = 0x9F;
        }
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        // F0 followed by less than 90 would be overlong, and F4 followed by more than 8F would lie
        // beyond 10FFFF.
        if (b0 == 0xF0) {
            lo = 0x90;
        } else if (b0 == 0xF4) {
            hi = 0x8F;
        }
    } else {
        // A stray continuation byte, C0, C1, or F5 and above. One byte is consumed, so decoding
        // resumes at the next.
        valid = false;
        cp = textutil::kReplacementCharacter;
        return 1;
    }
    size_t used = 1;
    for (size_t k = 0; k < need; ++k) {
        // The text ends inside the sequence: the bytes seen so far count as one ill-formed
        // sequence.
        if (i + used >= size) {
            valid = false;
            cp = textutil::kReplacementCharacter;
            return used;
        }
        const unsigned char b = data[i + used];
        const unsigned char min = k == 0 ? lo : 0x80;
        const unsigned char max = k == 0 ? hi : 0xBF;
        // The offending byte is not consumed, since it may start a character of its own: E2 82 41
        // gives one replacement for the first two bytes, then 41 is decoded as "A".
        if (b < min || b > max) {
            valid = false;
            cp = textutil::kReplacementCharacter;
            return used;
        }
        // Each continuation byte adds six bits: for E2 82 AC, cp goes from 2 to 82 to 20AC
        // (hexadecimal).
        cp = (cp << 6) | (b & 0x3F);
        ++used;
    }
    return used;
}

// ASCII runs convert a block at a time; everything else, and whatever would
// fail, goes through the character-by-character conversion.
constexpr size_t kAsciiBlock = 16;

template <typename Unit> bool asciiBlock(const Unit (&block)[kAsciiBlock]) {
    // Sixteen units fill two words when they are bytes and four when they are UTF-16. Copying them
    // avoids aliasing and alignment problems.
    std::uint64_t words[sizeof(Unit) * kAsciiBlock / sizeof(std::uint64_t)];
    std::memcpy(words, block, sizeof words);
    std::uint64_t any = 0;
    for (std::uint64_t word : words) {
        any |= word;
    }
    // The masks select the bits that no ASCII unit has set: the top bit of a byte, or the top nine
    // bits of a 16-bit unit.
    return (any & (sizeof(Unit) == 1 ? 0x8080808080808080u : 0xFF80FF80FF80FF80u)) == 0;
}

// Length of the leading ASCII blocks of text[0, limit), converted to out unless
// it is null.
template <typename From, typename To> size_t copyAscii(const From* text, size_t limit, To* out) {
    // Only whole blocks are taken: with a limit of 40 at most 32 units are converted, and the
    // caller handles the rest one character at a time.
    size_t i = 0;
    for (; i + kAsciiBlock <= limit; i += kAsciiBlock) {
        From block[kAsciiBlock];
        std::memcpy(block, text + i, sizeof block);
        if (!asciiBlock(block)) {
            break;
        }
        if (out != nullptr) {
            To converted[kAsciiBlock];
            for (size_t k = 0; k < kAsciiBlock; ++k) {
                converted[k] = static_cast<To>(block[k]);
            }
            std::memcpy(out + i, converted, sizeof converted);
        }
    }
    return i;
}

// How many more units a conversion may write without failing: the room left in
// the target (when there is one) and below the largest count an int holds.
size_t roomLeft(size_t out, int capacity) {
    const size_t total = capacity != 0 ? static_cast<size_t>(capacity) : 0x7FFFFFFFu;
    return out < total ? total - out : 0;
}

} // namespace

// ---------------------------------------------------------------- BSTR

EXTERN_C BSTR STDAPICALLTYPE SysAllocString(const OLECHAR* psz) {
    if (psz == nullptr) {
        return nullptr;
    }
    size_t n = 0;
    while (psz[n] != 0) {
        ++n;
    }
    // Tested in units before doubling, so the cast to UINT cannot truncate the byte count.
    if (n > kMaxBstrBytes / 2) {
        return nullptr;
    }
    return allocBstrBytes(psz, static_cast<UINT>(n * 2));
}

// The length comes from ui, so embedded NULs are copied. A null strIn gives ui zero units for the
// caller to fill.
EXTERN_C BSTR STDAPICALLTYPE SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
    if (ui > kMaxBstrBytes / 2) {
        return nullptr;
    }
    return allocBstrBytes(strIn, ui * 2);
}

// The length is in bytes and may be odd; the bytes are copied without any conversion.
EXTERN_C BSTR STDAPICALLTYPE SysAllocStringByteLen(LPCSTR psz, UINT len) {
    return allocBstrBytes(psz, len);
}

EXTERN_C INT STDAPICALLTYPE SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len) {
    if (pbstr == nullptr) {
        return FALSE;
    }
    // The new string is made before the old one is freed, so psz may point into the old string,
    // and a failed allocation leaves *pbstr as it was.
    BSTR fresh = SysAllocStringLen(psz, len);
    if (fresh == nullptr) {
        return FALSE;
    }
    SysFreeString(*pbstr);
    *pbstr = fresh;
    return TRUE;
}

EXTERN_C INT STDAPICALLTYPE SysReAllocString(BSTR* pbstr, const OLECHAR* psz) {
    if (pbstr == nullptr) {
        return FALSE;
    }
    // Null text succeeds and leaves a null BSTR, whereas in SysReAllocStringLen it gives a
    // zero-filled string of len units.
    if (psz == nullptr) {
        SysFreeString(*pbstr);
        *pbstr = nullptr;
        return TRUE;
    }
    BSTR fresh = SysAllocString(psz);
    if (fresh == nullptr) {
        return FALSE;
    }
    SysFreeString(*pbstr);
    *pbstr = fresh;
    return TRUE;
}

EXTERN_C void STDAPICALLTYPE SysFreeString(BSTR bstrString) {
    if (bstrString != nullptr) {
        std::free(blockOf(bstrString));
    }
}

EXTERN_C UINT STDAPICALLTYPE SysStringByteLen(BSTR bstr) {
    if (bstr == nullptr) {
        return 0;
    }
    DWORD bytes;
    std::memcpy(&bytes, blockOf(bstr), sizeof bytes);
    return bytes;
}

// An odd byte count rounds down: 5 bytes count as 2 units.
EXTERN_C UINT STDAPICALLTYPE SysStringLen(BSTR pbstr) {
    return SysStringByteLen(pbstr) / 2;
}

// ---------------------------------------------------------------- conversions

EXTERN_C int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCCH lpMultiByteStr,
                                        int cbMultiByte, LPWSTR lpWideCharStr, int cchWideChar) {
    if (!isUtf8CodePage(CodePage)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if ((dwFlags & ~static_cast<DWORD>(MB_ERR_INVALID_CHARS)) != 0) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    // Since empty input is refused, a successful call yields at least one unit, and a result of 0
    // can only mean failure.
    if (lpMultiByteStr == nullptr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
        (lpWideCharStr == nullptr && cchWideChar != 0) ||
        (lpWideCharStr != nullptr && cchWideChar != 0 &&
         static_cast<const void*>(lpMultiByteStr) == static_cast<const void*>(lpWideCharStr))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const auto* data = reinterpret_cast<const unsigned char*>(lpMultiByteStr);
    // With -1 the terminating NUL belongs to the input, so it is converted and counted; an
    // explicit length adds no terminator.
    const size_t size =
        cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
    const bool strict = (dwFlags & MB_ERR_INVALID_CHARS) != 0;
    size_t out = 0;
    // Appends one unit, or only counts it when cchWideChar is 0. False means the buffer is full.
    auto put = [&](char16_t unit) -> bool {
        if (cchWideChar != 0) {
            if (out >= static_cast<size_t>(cchWideChar)) {
                return false;
            }
            lpWideCharStr[out] = unit;
        }
        ++out;
        return true;
    };
    for (size_t i = 0; i < size;) {
        if (data[i] < 0x80) {
            // Limiting the run to the room left keeps the block copy inside the buffer. When room
            // runs out, the conversion below reaches put, which reports it.
            const size_t run = copyAscii(data + i, std::min(size - i, roomLeft(out, cchWideChar)),
                                         cchWideChar != 0 ? lpWideCharStr + out : nullptr);
            i += run;
            out += run;
            if (i == size) {
                break;
            }
        }
        char32_t cp;
        bool valid;
        i += decodeUtf8(data, size, i, cp, valid);
        // Without the strict flag, an ill-formed sequence is written as the replacement character
        // and conversion goes on.
        if (!valid && strict) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return 0;
        }
        char16_t units[2];
        const size_t count = textutil::EncodeUtf16(cp, units);
        const bool ok = put(units[0]) && (count == 1 || put(units[1]));
        if (!ok) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        // Only a counting call can get this far, because a given capacity is itself an int.
        if (out > 0x7FFFFFFF) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
    }
    return static_cast<int>(out);
}

EXTERN_C int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWCH lpWideCharStr,
                                        int cchWideChar, LPSTR lpMultiByteStr, int cbMultiByte,
                                        LPCCH lpDefaultChar, LPBOOL lpUsedDefaultChar) {
    if (!isUtf8CodePage(CodePage)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if ((dwFlags & ~static_cast<DWORD>(WC_ERR_INVALID_CHARS)) != 0) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    // UTF-8 can represent every code point, so a default character has no use here and asking for
    // one is an error.
    if (lpDefaultChar != nullptr || lpUsedDefaultChar != nullptr || lpWideCharStr == nullptr ||
        cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
        (lpMultiByteStr == nullptr && cbMultiByte != 0) ||
        (lpMultiByteStr != nullptr && cbMultiByte != 0 &&
         static_cast<const void*>(lpMultiByteStr) == static_cast<const void*>(lpWideCharStr))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t size;
    if (cchWideChar == -1) {
        size = 0;
        while (lpWideCharStr[size] != 0) {
            ++size;
        }
        ++size;
    } else {
        size = static_cast<size_t>(cchWideChar);
    }
    const bool strict = (dwFlags & WC_ERR_INVALID_CHARS) != 0;
    size_t out = 0;
    unsigned char bytes[4];
    for (size_t i = 0; i < size; ++i) {
        if (lpWideCharStr[i] < 0x80) {
            const size_t run =
                copyAscii(lpWideCharStr + i, std::min(size - i, roomLeft(out, cbMultiByte)),
                          cbMultiByte != 0 ? lpMultiByteStr + out : nullptr);
            i += run;
            out += run;
            if (i == size) {
                break;
            }
        }
        char32_t cp;
        bool valid;
        const auto unitAt = [lpWideCharStr](size_t k) { return char32_t(lpWideCharStr[k]); };
        // The loop's own ++i supplies the last step, so a surrogate pair, read as two units, adds
        // only one here.
        i += textutil::ReadUtf16(unitAt, i, size, cp, valid) - 1;
        if (!valid && strict) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return 0;
        }
        const size_t n = textutil::EncodeUtf8(cp, bytes);
        if (cbMultiByte != 0) {
            // The whole character is checked before any of it is written, so the buffer never ends
            // in part of a character.
            if (out + n > static_cast<size_t>(cbMultiByte)) {
                SetLastError(ERROR_INSUFFICIENT_BUFFER);
                return 0;
            }
            std::memcpy(lpMultiByteStr + out, bytes, n);
        }
        out += n;
        // One UTF-16 unit can need three bytes, so a counted size can pass the int range even when
        // the input length does not.
        if (out > 0x7FFFFFFF) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
    }
    return static_cast<int>(out);
}

EXTERN_C int WINAPI lstrlenA(LPCSTR lpString) {
    return lpString == nullptr ? 0 : static_cast<int>(std::strlen(lpString));
}

EXTERN_C int WINAPI lstrlenW(LPCWSTR lpString) {
    if (lpString == nullptr) {
        return 0;
    }
    size_t n = 0;
    while (lpString[n] != 0) {
        ++n;
    }
    return static_cast<int>(n);
}

EXTERN_C int WINAPI lstrcmpiA(LPCSTR a, LPCSTR b) {
    const char* p = a == nullptr ? "" : a;
    const char* q = b == nullptr ? "" : b;
    return textutil::CompareAsciiNoCase(p, q);
}

// Measures first, then converts. The text ends at its first NUL, even if a BSTR holds more after
// it.
std::string travin_platform::utf8FromUtf16(const OLECHAR* text) {
    std::string out;
    if (text == nullptr || text[0] == 0) {
        return out;
    }
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) {
        return out;
    }
    // The count n includes the NUL, which needs room during the conversion and is then cut off:
    // "abc" gives n = 4 and a final size of 3.
    out.resize(static_cast<size_t>(n));
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr);
    out.resize(static_cast<size_t>(n - 1));
    return out;
}

// The length is passed explicitly, so embedded NULs survive and n counts no terminator. Ill-formed
// bytes become replacement characters.
std::u16string travin_platform::utf16FromUtf8(const std::string& text) {
    std::u16string out;
    if (text.empty()) {
        return out;
    }
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) {
        return out;
    }
    out.resize(static_cast<size_t>(n));
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
    return out;
}
