/*
 * Gives each exception its own heap copy of the message, so what() stays valid after the source
 * buffer is gone and copies can be destroyed independently.
 */
#include "ExceptionPL.h"

#include <cstring>

namespace {

char* CopyText(const char* first, std::size_t length) {
    char* copy = new char[length + 1];
    if (length != 0) {
        std::memcpy(copy, first, length);
    }
    copy[length] = '\0';
    return copy;
}

} // namespace

// A null message becomes an empty text, so m_message is never null while the object lives.
ExceptionPL::ExceptionPL(const char* message)
    : m_message(CopyText(message, message != nullptr ? std::strlen(message) : 0)) {}

// The end is exclusive: "abc" with last = first + 2 gives "ab". An end at or before the start
// gives an empty text.
ExceptionPL::ExceptionPL(const char* first, const char* last)
    : m_message(CopyText(first, last > first ? static_cast<std::size_t>(last - first) : 0)) {}

// The std::exception part is default-constructed, not copied.
ExceptionPL::ExceptionPL(const ExceptionPL& other)
    : DebuggableException(), m_message(CopyText(other.m_message, std::strlen(other.m_message))) {}

ExceptionPL::~ExceptionPL() {
    delete[] m_message;
    m_message = nullptr;
}

const char* ExceptionPL::what() const noexcept {
    return m_message;
}
