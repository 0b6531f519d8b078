#include "ToolOutput.h"

#include "LateBoundCall.h"
#include "ToolCommands.h"

#include <TextUtilities.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <streambuf>
#include <string>

namespace travinutil {

namespace {

// Standard output through a buffer of its own that checks every write: the
// first failure is kept, and nothing is written after it.
class CheckedOutput : public std::streambuf {
public:
    // At a terminal every write goes out at once, as people read it.
    CheckedOutput() : m_atTerminal(::isatty(STDOUT_FILENO) == 1) {
        setp(m_buffer, m_buffer + sizeof m_buffer);
    }
    int error() const { return m_error; }

    // Writes what is buffered, then closes the file.
    bool Finish() {
        if (!Drain())
            return false;
        // A standard output that was never open fails only when something
        // was to be written to it.
        if (::close(STDOUT_FILENO) != 0 && errno != EBADF && errno != EINTR) {
            m_error = errno;
            return false;
        }
        return true;
    }

protected:
    int_type overflow(int_type c) override {
        if (!Drain())
            return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        if (m_atTerminal && !Drain())
            return traits_type::eof();
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* bytes, std::streamsize count) override {
        if (count <= epptr() - pptr()) {
            std::memcpy(pptr(), bytes, static_cast<size_t>(count));
            pbump(static_cast<int>(count));
            return !m_atTerminal || Drain() ? count : 0;
        }
        // A large piece goes out directly, after what is buffered.
        if (!Drain() || !WriteAll(bytes, static_cast<size_t>(count)))
            return 0;
        return count;
    }
    int sync() override { return Drain() ? 0 : -1; }

private:
    bool Drain() {
        const bool written = WriteAll(pbase(), static_cast<size_t>(pptr() - pbase()));
        setp(m_buffer, m_buffer + sizeof m_buffer);
        return written;
    }
    bool WriteAll(const char* bytes, size_t count) {
        while (m_error == 0 && count > 0) {
            const ssize_t done = ::write(STDOUT_FILENO, bytes, count);
            if (done < 0 && errno == EINTR)
                continue;
            if (done <= 0) {
                m_error = done < 0 ? errno : EIO;
                break;
            }
            bytes += done;
            count -= static_cast<size_t>(done);
        }
        return m_error == 0;
    }

    const bool m_atTerminal;
    char m_buffer[65536];
    int m_error = 0;
};

CheckedOutput& StandardOutput() {
    static CheckedOutput output;
    return output;
}

} // namespace

void WriteUtf8(std::ostream& out, const OLECHAR* text, std::size_t length) {
    constexpr std::size_t kPiece = 64 * 1024;
    // A unit takes at most three bytes (a pair four): one conversion a piece.
    std::unique_ptr<char[]> bytes;
    for (std::size_t done = 0; done < length;) {
        std::size_t piece = std::min(kPiece, length - done);
        // A surrogate pair stays in one piece.
        if (done + piece < length && textutil::IsHighSurrogate(text[done + piece - 1]))
            --piece;
        if (!bytes)
            bytes.reset(new char[3 * kPiece]);
        const int size =
            WideCharToMultiByte(CP_UTF8, 0, text + done, static_cast<int>(piece), bytes.get(),
                                static_cast<int>(3 * kPiece), nullptr, nullptr);
        if (size > 0 && !out.write(bytes.get(), static_cast<std::streamsize>(size)))
            return;
        done += piece;
    }
}

namespace {

// A piece of UTF-8 bytes converts to at most as many units; a unit back to
// at most three bytes.
constexpr std::size_t kPiece = 64 * 1024;

// Hands text[0, length) to use as UTF-16, a piece at a time that ends where
// no sequence is open, as the conversion into a BSTR makes it; stops when use
// gives false.

template <typename Use> void ForEachUtf16Piece(const char* text, std::size_t length, Use&& use) {
    std::unique_ptr<OLECHAR[]> wide(new OLECHAR[kPiece]);
    for (std::size_t done = 0; done < length;) {
        std::size_t piece = std::min(kPiece, length - done);
        if (done + piece < length)
            piece -= textutil::OpenUtf8Sequence(text + done, piece);
        const int units = MultiByteToWideChar(CP_UTF8, 0, text + done, static_cast<int>(piece),
                                              wide.get(), static_cast<int>(kPiece));
        if (units > 0 && !use(wide.get(), static_cast<std::size_t>(units)))
            return;
        done += piece;
    }
}

} // namespace

void WriteConvertedUtf8(std::ostream& out, const char* text, std::size_t length) {
    if (textutil::IsWellFormedUtf8(text, length)) {
        out.write(text, static_cast<std::streamsize>(length));
        return;
    }
    // Through UTF-16 and back, as the text of a BSTR would be.
    ForEachUtf16Piece(text, length, [&out](const OLECHAR* wide, std::size_t units) {
        WriteUtf8(out, wide, units);
        return static_cast<bool>(out);
    });
}

void ConvertAsBstrCarries(std::string& text) {
    const std::size_t nul = text.find('\0');
    if (nul != std::string::npos)
        text.resize(nul);
    if (textutil::IsWellFormedUtf8(text.data(), text.size()))
        return;
    std::string converted;
    converted.reserve(text.size());
    std::unique_ptr<char[]> bytes;
    ForEachUtf16Piece(text.data(), text.size(), [&](const OLECHAR* wide, std::size_t units) {
        if (!bytes)
            bytes.reset(new char[3 * kPiece]);
        const int size = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(units), bytes.get(),
                                             static_cast<int>(3 * kPiece), nullptr, nullptr);
        if (size > 0)
            converted.append(bytes.get(), static_cast<std::size_t>(size));
        return true;
    });
    text.swap(converted);
}

void CheckStandardOutput() {
    std::cout.rdbuf(&StandardOutput());
}

int FinishStandardOutput(int status) {
    CheckedOutput& output = StandardOutput();
    const bool finished = output.Finish();
    // The stream gives up its buffer before the statics go.
    std::cout.rdbuf(nullptr);
    if (finished)
        return status;
    std::cerr << "travinutil: cannot write standard output: " << std::strerror(output.error())
              << "\n";
    return status == kExitOk ? kExitFailed : status;
}

} // namespace travinutil
