#include "CryptoFiles.h"

#include <atomic>
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<unsigned> g_fileCounter{0};

class Descriptor {
public:
    explicit Descriptor(int fd) noexcept : m_fd(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    int get() const noexcept { return m_fd; }

private:
    int m_fd;
};

} // namespace

bool ReadOwnerOnlyFile(const std::string& path, char* buffer, std::size_t capacity,
                       std::size_t& length) {
    length = 0;
    // Non-blocking, so that a FIFO in the file's place cannot hang the open.
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        return false;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        return false;
    }
    for (;;) {
        char* target = buffer + length;
        std::size_t room = capacity - length;
        char overflow = 0;
        if (room == 0) {
            target = &overflow;
            room = 1;
        }
        const ssize_t got = ::read(fd.get(), target, room);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (got == 0) {
            return true;
        }
        if (target == &overflow) {
            return false;
        }
        length += static_cast<std::size_t>(got);
    }
}

bool CreateFileBeside(const std::string& target, bool ownerOnly, std::string& created) {
    const mode_t mode = ownerOnly ? S_IRUSR | S_IWUSR : 0644;
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string name = target;
        name += ".tmp-";
        name += std::to_string(::getpid());
        name += '-';
        name += std::to_string(g_fileCounter.fetch_add(1, std::memory_order_relaxed));
        Descriptor fd(
            ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
        if (fd.get() >= 0) {
            if (ownerOnly && ::fchmod(fd.get(), mode) != 0) {
                ::unlink(name.c_str());
                return false;
            }
            created = std::move(name);
            return true;
        }
        if (errno != EEXIST) {
            return false;
        }
    }
    return false;
}

bool ReplaceFileWith(const std::string& source, const std::string& target) {
    return std::rename(source.c_str(), target.c_str()) == 0;
}

bool IsSpecialFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

bool IsExistingFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void RemoveFileQuietly(const std::string& path) noexcept {
    ::unlink(path.c_str());
}
