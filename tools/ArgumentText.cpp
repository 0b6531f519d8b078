/*
 * Turns a command line argument into its bytes, either as typed or taken from a file or standard
 * input. ReadCallArgument maps a regular file of 1 MiB up to the limit and hands out the mapping;
 * other arguments, and files whose mapping fails, go on to ReadArgumentText. That function settles
 * the @ forms and passes an open descriptor to ReadAll, which reads until it meets the end and
 * enforces the limit. Failures come back as false with a message.
 */
#include "ArgumentText.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace travinutil {

namespace {

std::string TooLarge(const std::string& name) {
    return "cannot read " + name + ": an argument read from a file holds at most " +
           std::to_string(kMaxArgumentFileBytes) + " bytes";
}

// A regular file in one read of its size; anything else (a pipe, a device)
// in pieces, never more than the limit.
bool ReadAll(int fd, const std::string& name, std::string& text, std::string& error) {
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        error = "cannot read " + name;
        return false;
    }
    if (S_ISDIR(status.st_mode)) {
        error = "cannot read " + name + ": it is a folder";
        return false;
    }
    text.clear();
    if (S_ISREG(status.st_mode)) {
        if (static_cast<unsigned long long>(status.st_size) > kMaxArgumentFileBytes) {
            error = TooLarge(name);
            return false;
        }
        text.resize(static_cast<size_t>(status.st_size));
    }
    size_t done = 0;
    for (;;) {
        if (done == text.size()) {
            if (text.size() > kMaxArgumentFileBytes) {
                std::string().swap(text);
                error = TooLarge(name);
                return false;
            }
            // One byte past a regular file's size finds its end; other
            // files, and a file that grew meanwhile, grow by halves.
            const bool probe =
                S_ISREG(status.st_mode) && done == static_cast<size_t>(status.st_size);
            const size_t more = probe ? 1 : std::max<size_t>(65536, done / 2);
            // The buffer may reach one byte past the limit. When that extra byte gets filled, the
            // check above reports the input as too large, while input of exactly the limit still
            // ends normally.
            text.resize(std::min(done + more, kMaxArgumentFileBytes + 1));
        }
        // The step above leaves room for at least one byte, so a result of 0 means the end of the
        // input and not an empty request.
        const ssize_t got = ::read(fd, &text[done], text.size() - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            std::string().swap(text);
            error = "cannot read " + name + ": " + std::strerror(errno);
            return false;
        }
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    text.resize(done);
    return true;
}

} // namespace

// The mapping ends with its last shared owner, so a pointer into it must not outlive the
// CallArgument copies that hold it.
MappedFile::~MappedFile() {
    munmap(const_cast<void*>(m_data), m_size);
}

bool ReadCallArgument(const std::string& arg, CallArgument& argument, std::string& error) {
    // Smaller files are read: mapping pays off for large ones only.
    const size_t kMapFrom = size_t(1) << 20;
    if (arg.size() >= 2 && arg[0] == '@' && arg != "@-" && arg[1] != '@') {
        const std::string path = arg.substr(1);
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat status {};
        // The lower bound also keeps a zero length, which mmap refuses, away from the call. A file
        // above the limit falls through to ReadArgumentText, which words the error.
        if (fd >= 0 && fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
            static_cast<unsigned long long>(status.st_size) >= kMapFrom &&
            static_cast<unsigned long long>(status.st_size) <= kMaxArgumentFileBytes) {
            const size_t size = static_cast<size_t>(status.st_size);
            void* data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
            // A mapping stays valid after its descriptor is closed, so the descriptor goes here
            // whether or not mmap worked.
            close(fd);
            if (data != MAP_FAILED) {
                argument.file = std::make_shared<MappedFile>(data, size);
                return true;
            }
        } else if (fd >= 0) {
            close(fd);
        }
    }
    return ReadArgumentText(arg, argument.text, error);
}

bool ReadArgumentText(const std::string& arg, std::string& text, std::string& error) {
    if (arg.size() < 2 || arg[0] != '@') {
        text = arg;
        return true;
    }
    if (arg[1] == '@') {
        text = arg.substr(1);
        return true;
    }
    if (arg == "@-")
        return ReadAll(0, "standard input", text, error);
    const std::string path = arg.substr(1);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot read " + path;
        return false;
    }
    const bool read = ReadAll(fd, path, text, error);
    close(fd);
    return read;
}

} // namespace travinutil
