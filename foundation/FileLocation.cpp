/*
 * Holds a path in a small buffer inside the object, or on the heap when it is too long for that.
 * Text from outside passes through assign, which trims it, and then store, which picks the
 * storage; copies between objects go to store directly.
 */
#include "FileLocation.h"

#include <cstring>
#include <limits>
#include <stdexcept>

FileLocation::FileLocation() noexcept : m_text(m_inline), m_inline{}, m_length(0) {}

// Delegating first gives the members valid values, which store reads before it writes.
FileLocation::FileLocation(const char* text) : FileLocation() {
    if (text != nullptr) {
        assign(text, std::strlen(text));
    }
}

FileLocation::FileLocation(const char* text, std::size_t count) : FileLocation() {
    assign(text, count);
}

FileLocation::FileLocation(const std::string& text) : FileLocation() {
    assign(text.data(), text.size());
}

FileLocation::FileLocation(const FileLocation& other) : FileLocation() {
    if (other.m_text[0] != '\0') {
        store(other.m_text, std::strlen(other.m_text));
    }
}

FileLocation& FileLocation::operator=(const FileLocation& other) {
    if (this != &other) {
        store(other.m_text, std::strlen(other.m_text));
    }
    return *this;
}

FileLocation::~FileLocation() {
    clear();
}

void FileLocation::assign(const char* text, std::size_t count) {
    if (text == nullptr) {
        count = 0;
        text = "";
    }
    if (text == m_text && count == m_length) {
        return;
    }
    // Trailing separators go, but one character always stays: "dir//" becomes "dir", while "/"
    // remains the root.
    while (count > 1 && (text[count - 1] == '\\' || text[count - 1] == '/')) {
        --count;
    }
    store(text, count);
}

void FileLocation::clear() noexcept {
    if (m_text != m_inline) {
        delete[] m_text;
    }
    m_text = m_inline;
    m_inline[0] = '\0';
    m_length = 0;
}

// Copies count characters and a NUL. The source may lie in the object's own
// storage, so the old heap array goes only after the copy.
void FileLocation::store(const char* text, std::size_t count) {
    // The length is kept in 32 bits, so a longer text would be cut silently by the cast below.
    if (count >= std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("FileLocation: path too long");
    }
    char* target = m_text;
    // A text of equal length fits the present storage, so it is overwritten in place. If new
    // throws, the old text is still intact.
    if (count != m_length) {
        target = count + 1 > kInlineSize ? new char[count + 1] : m_inline;
    }
    if (count != 0) {
        std::memmove(target, text, count);
    }
    target[count] = '\0';
    if (m_text != m_inline && m_text != target) {
        delete[] m_text;
    }
    m_text = target;
    m_length = static_cast<std::uint32_t>(count);
}
