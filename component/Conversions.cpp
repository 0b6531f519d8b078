#include "Conversions.h"

namespace travin {

namespace {

// Longest text (with its terminator) that the ANSI conversions take.
const size_t kMaxConvertedLength = 0x3fffffff;

} // namespace

int Utf8FromBstr(BSTR source, std::string& target) {
    if (source == nullptr)
        return 0;
    int size = WideCharToMultiByte(CP_UTF8, 0, source, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return 0;
    std::vector<char> buffer(static_cast<size_t>(size));
    if (WideCharToMultiByte(CP_UTF8, 0, source, -1, buffer.data(), size, nullptr, nullptr) == 0)
        return 0;
    buffer.back() = '\0';
    target.assign(buffer.data());
    return 1;
}

bool BstrFromUtf8(const std::string& source, BSTR* target) {
    int size = MultiByteToWideChar(CP_UTF8, 0, source.c_str(), -1, nullptr, 0);
    if (size <= 0)
        return false;
    std::vector<OLECHAR> buffer(static_cast<size_t>(size));
    int converted = MultiByteToWideChar(CP_UTF8, 0, source.c_str(), -1, buffer.data(), size);
    buffer.back() = 0;
    *target = SysAllocString(buffer.data());
    return converted != 0 && *target != nullptr;
}

char* ConversionScratch::Allocate(size_t size) {
    m_buffer.assign(size, '\0');
    return m_buffer.data();
}

const char* AnsiFromBstr(BSTR source, ConversionScratch& scratch) {
    if (source == nullptr)
        return nullptr;
    size_t n = static_cast<size_t>(lstrlenW(source));
    if (n + 1 > kMaxConvertedLength)
        return nullptr;
    int units = static_cast<int>(n + 1); // the text and its NUL
    // The code page's own size query: a character may need more than two bytes.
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
    size_t n = static_cast<size_t>(lstrlenA(source));
    if (n + 1 > kMaxConvertedLength)
        return nullptr;
    int units = static_cast<int>(n + 1);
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
