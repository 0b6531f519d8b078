#include "ArgumentText.h"

#include <TextUtilities.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace travinutil {

namespace {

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
    const long long size = S_ISREG(status.st_mode) ? static_cast<long long>(status.st_size) : -1;
    return ReadAllWith(name, size, text, error,
                       [fd](char* buffer, std::size_t room, std::string& why) -> long long {
                           for (;;) {
                               const ssize_t got = ::read(fd, buffer, room);
                               if (got >= 0)
                                   return got;
                               if (errno != EINTR) {
                                   why = std::string(": ") + std::strerror(errno);
                                   return -1;
                               }
                           }
                       });
}

// Memory that is about to be written whole gets its pages in one call rather
// than a fault each; a kernel without the advice leaves them to the faults.
void Populate(void* memory, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto start = (reinterpret_cast<std::uintptr_t>(memory) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(memory) + bytes) & ~(page - 1);
    if (end > start)
        madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
#else
    (void)memory;
    (void)bytes;
#endif
}

} // namespace

bool FileText::Read(int fd, std::size_t size, const std::string& name, std::string& error) {
    SysFreeString(m_text);
    m_text = nullptr;
    const auto failed = [&](const std::string& why) {
        SysFreeString(m_text);
        m_text = nullptr;
        error = why;
        return false;
    };
    // A byte gives at most one UTF-16 unit, so the file's size is room enough
    // unless it grows.
    std::size_t capacity = std::max<std::size_t>(size, 1);
    m_text = SysAllocStringLen(nullptr, static_cast<UINT>(capacity));
    constexpr std::size_t kBlock = std::size_t(1) << 20;
    std::unique_ptr<char[]> block(new (std::nothrow) char[kBlock + 3]);
    if (m_text == nullptr || !block)
        return failed("cannot read " + name + ": " + std::strerror(ENOMEM));
    Populate(m_text, capacity * sizeof(OLECHAR));
    std::size_t units = 0;
    std::size_t carried = 0;
    std::size_t total = 0;
    for (;;) {
        const ssize_t got = ::read(fd, block.get() + carried, kBlock);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return failed("cannot read " + name + ": " + std::strerror(errno));
        total += static_cast<std::size_t>(got);
        if (total > kMaxArgumentFileBytes)
            return failed(TooLarge(name));
        const std::size_t held = carried + static_cast<std::size_t>(got);
        const std::size_t open = got == 0 ? 0 : textutil::OpenUtf8Sequence(block.get(), held);
        const std::size_t whole = held - open;
        if (whole > 0) {
            if (units + whole > capacity) {
                // The file grew: the room grows by halves.
                capacity = std::min(std::max(units + whole, capacity + capacity / 2),
                                    kMaxArgumentFileBytes);
                if (SysReAllocStringLen(&m_text, m_text, static_cast<UINT>(capacity)) == FALSE)
                    return failed("cannot read " + name + ": " + std::strerror(ENOMEM));
            }
            const int converted =
                MultiByteToWideChar(CP_UTF8, 0, block.get(), static_cast<int>(whole),
                                    m_text + units, static_cast<int>(capacity - units));
            if (converted <= 0)
                return failed("cannot read " + name + ": its text does not convert");
            units += static_cast<std::size_t>(converted);
        }
        if (got == 0)
            break;
        std::memmove(block.get(), block.get() + whole, open);
        carried = open;
    }
    if (units != SysStringLen(m_text) &&
        SysReAllocStringLen(&m_text, m_text, static_cast<UINT>(units)) == FALSE)
        return failed("cannot read " + name + ": " + std::strerror(ENOMEM));
    return true;
}

bool ReadCallArgument(const std::string& arg, CallArgument& argument, std::string& error) {
    // Smaller files are read into the text.
    const size_t kOwnBufferFrom = size_t(1) << 20;
    if (arg.size() >= 2 && arg[0] == '@' && arg != "@-" && arg[1] != '@') {
        const std::string path = arg.substr(1);
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat status {};
        if (fd >= 0 && fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
            static_cast<unsigned long long>(status.st_size) >= kOwnBufferFrom &&
            static_cast<unsigned long long>(status.st_size) <= kMaxArgumentFileBytes) {
            auto text = std::make_shared<FileText>();
            const bool read = text->Read(fd, static_cast<size_t>(status.st_size), path, error);
            close(fd);
            if (!read)
                return false;
            argument.file = std::move(text);
            return true;
        }
        if (fd >= 0)
            close(fd);
    }
    return ReadArgumentText(arg, argument.text, error);
}

bool ReadStandardInputText(std::string& text, std::string& error) {
    return ReadAll(0, "standard input", text, error);
}

bool ReadFileText(const std::string& path, std::string& text, std::string& error) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    const bool read = ReadAll(fd, path, text, error);
    close(fd);
    return read;
}

} // namespace travinutil
