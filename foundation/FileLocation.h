#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A file path with trailing separators ('\' and '/') trimmed. Short paths
// live inside the object, longer ones in a heap array of exact size.
class FileLocation {
public:
    static constexpr std::size_t kInlineSize = 128;

    FileLocation() noexcept;
    FileLocation(const char* text); // NOLINT: paths convert implicitly
    FileLocation(const char* text, std::size_t count);
    FileLocation(const std::string& text); // NOLINT: paths convert implicitly
    FileLocation(const FileLocation& other);
    FileLocation& operator=(const FileLocation& other);
    ~FileLocation();

    // Replaces the path by the first count characters of text, trimmed.
    void assign(const char* text, std::size_t count);
    void clear() noexcept;

    const char* text() const noexcept { return m_text; }
    std::uint32_t length() const noexcept { return m_length; }
    bool empty() const noexcept { return m_length == 0; }
    operator std::string() const { return std::string(m_text, m_length); }

private:
    void store(const char* text, std::size_t count);

    char* m_text;
    char m_inline[kInlineSize];
    std::uint32_t m_length;
};
