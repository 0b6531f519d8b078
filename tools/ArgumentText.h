// The argument forms of the command line: a text, @FILE its contents, @-
// standard input, @@x the text @x.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace travinutil {

// The most bytes an argument read from a file or standard input may hold: a
// BSTR of its characters stays within the 2 GiB that a BSTR's length holds.
constexpr std::size_t kMaxArgumentFileBytes = std::size_t(1) << 30;

// The text of ARG. False with a message when a file cannot be read, is a
// folder or holds more than kMaxArgumentFileBytes.
bool ReadArgumentText(const std::string& arg, std::string& text, std::string& error);

// A file's UTF-8 text converted to UTF-16 as it is read, a block at a time,
// into a BSTR of its own. Nothing maps the file, so one that shrinks while it
// is read cannot fault: the text is what was read.
class FileText {
public:
    FileText() = default;
    ~FileText() { SysFreeString(m_text); }
    FileText(const FileText&) = delete;
    FileText& operator=(const FileText&) = delete;

    // Reads fd, whose regular file holds size bytes when the read starts, to
    // its end. False with a message naming the file.
    bool Read(int fd, std::size_t size, const std::string& name, std::string& error);
    // The BSTR, now the caller's.
    BSTR release() {
        BSTR text = m_text;
        m_text = nullptr;
        return text;
    }

private:
    BSTR m_text = nullptr;
};

struct CallArgument {
    bool isNull = false;            // a null BSTR
    std::string text;               // UTF-8
    std::shared_ptr<FileText> file; // when set, the text in place of text
};

// ReadArgumentText for a call's argument: a large regular file is read as a
// FileText, straight into its BSTR.
bool ReadCallArgument(const std::string& arg, CallArgument& argument, std::string& error);

// What the two platforms share (ArgumentText.cpp).
// The message for a file over kMaxArgumentFileBytes.
std::string TooLarge(const std::string& name);
// Everything readSome gives, never more than the limit: a file of known size
// (-1: unknown, a pipe or a device) in one read of its size and one past it,
// anything else in pieces that grow by halves. readSome(buffer, room, why)
// gives the bytes read, 0 at the end, or -1 with why, the text after "cannot
// read NAME".
bool ReadAllWith(const std::string& name, long long size, std::string& text, std::string& error,
                 const std::function<long long(char*, std::size_t, std::string&)>& readSome);

// The platform's halves (ArgumentTextPosix.cpp, ArgumentTextWin32.cpp): the
// text of standard input, and of the file at path.
bool ReadStandardInputText(std::string& text, std::string& error);
bool ReadFileText(const std::string& path, std::string& text, std::string& error);

} // namespace travinutil
