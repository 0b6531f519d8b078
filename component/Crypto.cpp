#include "Crypto.h"

#include "CryptoFailureReport.h"
#include "CryptoOperations.h"
#include "MethodBoundary.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// An exception that no operation handled ends here with its own debug line.
template <typename Body> HRESULT CryptoMethod(BSTR* out, Body&& body) noexcept {
    return travin::BstrMethod(out, body, ReportEscapedCryptoException);
}

} // namespace

HRESULT STDMETHODCALLTYPE CCrypto::GetP12SubjectCommonName(BSTR cerFilePath, BSTR pwd,
                                                           BSTR* issuedTo) {
    return CryptoMethod(issuedTo, [&](AutoBSTR& result) {
        std::string path;
        std::string password;
        if (travin::Utf8FromBstr(cerFilePath, path) != 0) {
            travin::Utf8FromBstr(pwd, password);
            std::string commonName;
            GetP12FirstCerSubjectCN(path, password, commonName);
            travin::BstrFromUtf8(commonName, result.put());
        }
    });
}

HRESULT STDMETHODCALLTYPE CCrypto::InitializeKeyPairAndCert() {
    return travin::VoidMethod([] { CreateKeyPairAndCert(); }, ReportEscapedCryptoException);
}

HRESULT STDMETHODCALLTYPE CCrypto::EncryptWithCert(BSTR plainText, BSTR cert, BSTR* encryptedText) {
    return CryptoMethod(encryptedText, [&](AutoBSTR& result) {
        std::string text;
        std::string certificate;
        const int textConverted = travin::Utf8FromBstr(plainText, text);
        const int certConverted = travin::Utf8FromBstr(cert, certificate);
        if (textConverted != 0 && certConverted != 0) {
            // The message goes from the library's buffer straight into the result.
            ::EncryptWithCert(text, certificate, [&result](const char* message, std::size_t size) {
                result.reset(travin::BstrFromAnsi(message, size));
            });
        }
    });
}

HRESULT STDMETHODCALLTYPE CCrypto::Decrypt(BSTR cipherText, BSTR* decryptedText) {
    return CryptoMethod(decryptedText, [&](AutoBSTR& result) {
        std::string message;
        travin::Utf8FromBstr(cipherText, message);
        // The plain text goes from the library's buffer straight into the result.
        DecryptWithStoredKey(std::move(message), [&result](const char* text, std::size_t size) {
            travin::BstrFromUtf8(text, size, result.put());
        });
    });
}

namespace {

#if defined(__SSE2__)
// Units of an ASCII text that Sha1OfAscii narrows at a time.
constexpr std::size_t kAsciiUnits = 8192;

// Whether units[0, 16) are all from 1 to 0x7F, narrowed into bytes.
bool NarrowAscii16(const OLECHAR* units, char* bytes) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + 8));
    const __m128i zero = _mm_setzero_si128();
    const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
    const __m128i nul = _mm_or_si128(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero));
    const __m128i narrow = _mm_cmpeq_epi16(_mm_and_si128(_mm_or_si128(a, b), high), zero);
    if (_mm_movemask_epi8(nul) != 0 || _mm_movemask_epi8(narrow) != 0xFFFF)
        return false;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), _mm_packus_epi16(a, b));
    return true;
}

// The hex digest of text as Utf8FromBstr converts it, when text up to its end
// or its first NUL is ASCII: its bytes are its units, narrowed in the one
// pass that looks at them. False at the first other unit.
bool Sha1OfAscii(BSTR text, std::string& hex) {
    Sha1Stream digest;
    // Where Utf8FromBstr ends it: its length, or the NUL after a BSTR of an
    // odd byte count.
    const std::size_t length = SysStringLen(text);
    const std::size_t limit = text[length] == 0 ? length : static_cast<std::size_t>(lstrlenW(text));
    char bytes[kAsciiUnits];
    for (std::size_t at = 0; at < limit;) {
        const std::size_t units = std::min(kAsciiUnits, limit - at);
        std::size_t i = 0;
        while (i + 16 <= units && NarrowAscii16(text + at + i, bytes + i))
            i += 16;
        for (; i < units; ++i) {
            const OLECHAR unit = text[at + i];
            if (unit == 0 || unit >= 0x80)
                break;
            bytes[i] = static_cast<char>(unit);
        }
        digest.Update(bytes, i);
        if (i < units) {
            if (text[at + i] != 0)
                return false;
            break;
        }
        at += units;
    }
    digest.HexDigest(hex);
    return true;
}
#else
// Without SSE2 the general conversion is as fast.
bool Sha1OfAscii(BSTR, std::string&) {
    return false;
}
#endif

} // namespace

HRESULT STDMETHODCALLTYPE CCrypto::SHA1(BSTR text, BSTR* shaValue) {
    return CryptoMethod(shaValue, [&](AutoBSTR& result) {
        // Converted and hashed a block at a time: no copy of the whole text.
        if (text == nullptr)
            return;
        std::string hex;
        if (Sha1OfAscii(text, hex)) {
            travin::BstrFromUtf8(hex, result.put());
            return;
        }
        Sha1Stream digest;
        if (travin::Utf8BlocksFromBstr(text, [&digest](const char* bytes, std::size_t size) {
                digest.Update(bytes, size);
            }) != 0) {
            digest.HexDigest(hex);
            travin::BstrFromUtf8(hex, result.put());
        }
    });
}
