// The argument forms of the command line: a text, @FILE its contents, @-
// standard input, @@x the text @x.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace travinutil {

// The most bytes an argument read from a file or standard input may hold: a
// BSTR of its characters stays within the 2 GiB that a BSTR's length holds.
constexpr std::size_t kMaxArgumentFileBytes = std::size_t(1) << 30;

// The text of ARG. False with a message when a file cannot be read, is a
// folder or holds more than kMaxArgumentFileBytes.
bool ReadArgumentText(const std::string& arg, std::string& text, std::string& error);

// A file's bytes mapped into memory, unmapped with the last owner.
class MappedFile {
public:
    MappedFile(const void* data, std::size_t size) : m_data(data), m_size(size) {}
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    const char* data() const { return static_cast<const char*>(m_data); }
    std::size_t size() const { return m_size; }

private:
    const void* m_data;
    std::size_t m_size;
};

struct CallArgument {
    bool isNull = false;              // a null BSTR
    std::string text;                 // UTF-8
    std::shared_ptr<MappedFile> file; // when set, the UTF-8 text in place of text
};

// ReadArgumentText for a call's argument: a large regular file is mapped, not
// read, and converted from the mapping straight into the BSTR.
bool ReadCallArgument(const std::string& arg, CallArgument& argument, std::string& error);

} // namespace travinutil
