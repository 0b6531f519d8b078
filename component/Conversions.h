// Conversions of method arguments and results between BSTRs and narrow
// texts. Every conversion reads a BSTR up to its first NUL character and a
// narrow text up to its first zero byte.
#pragma once

#include <Win32Handles.h>

#include <windows.h>
#include <oleauto.h>

#include <cstddef>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace travin {

// BSTR to UTF-8. 0 (target left unchanged) for a null BSTR or a failed
// conversion; non-zero with the target replaced otherwise.
int Utf8FromBstr(BSTR source, std::string& target);

// Characters that Utf8BlocksFromBstr converts at a time.
constexpr size_t kUtf8BlockUnits = 8192;

// Utf8FromBstr a block at a time: use(bytes, size) gets the UTF-8 text, in
// pieces of at most 3 * kUtf8BlockUnits bytes whose concatenation is what
// Utf8FromBstr gives; no surrogate pair is split between two pieces. Returns
// what Utf8FromBstr returns; on 0 use may have seen some of the text.
template <typename Use> int Utf8BlocksFromBstr(BSTR source, Use&& use);

// UTF-8 to a new BSTR in *target. false (target left as passed) when the
// conversion fails. Invalid UTF-8 converts to U+FFFD.
bool BstrFromUtf8(const std::string& source, BSTR* target);
// The same for the size bytes at source, up to the first zero byte among them.
bool BstrFromUtf8(const char* source, size_t size, BSTR* target);

// BstrFromUtf8 for a text that is written into the result itself, without a
// second copy: the text takes the second half of the result's memory and its
// UTF-16 form is written over it from the front.
class Utf8IntoBstr {
public:
    Utf8IntoBstr() = default;

    // Room for size bytes of text; raises std::bad_alloc when no BSTR of
    // size characters can be made.
    char* Allocate(size_t size);
    // What BstrFromUtf8 gives for the text written: the result in *target and
    // true, or false with target left as passed.
    bool Finish(BSTR* target);

private:
    AutoBSTR m_result;
    size_t m_size = 0;
};

// Holds the text that AnsiFromBstr gives until the caller is done with it.
class ConversionScratch {
public:
    char* Allocate(size_t size);

private:
    std::unique_ptr<char[]> m_buffer;
};

// BSTR to the ANSI code page, in scratch. Null for a null BSTR, a text
// whose length + 1 exceeds 0x3fffffff, or a failed conversion.
const char* AnsiFromBstr(BSTR source, ConversionScratch& scratch);

// ANSI code page to a new BSTR. Null for a null pointer, a text whose
// length + 1 exceeds 0x3fffffff, or a failed conversion.
BSTR BstrFromAnsi(const char* source);
// The same for the size bytes at source, up to the first zero byte among them.
BSTR BstrFromAnsi(const char* source, size_t size);

// The empty result: an empty BSTR that is not null.
BSTR EmptyBstr();

namespace detail {
typedef void (*Utf8BlockSink)(void* context, const char* bytes, size_t size);
int Utf8BlocksFromBstr(BSTR source, Utf8BlockSink sink, void* context);
} // namespace detail

template <typename Use> int Utf8BlocksFromBstr(BSTR source, Use&& use) {
    return detail::Utf8BlocksFromBstr(
        source,
        [](void* context, const char* bytes, size_t size) {
            (*static_cast<typename std::remove_reference<Use>::type*>(context))(bytes, size);
        },
        &use);
}

} // namespace travin
