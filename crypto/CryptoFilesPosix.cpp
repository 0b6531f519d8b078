#include "CryptoFiles.h"

#include <utility>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The path with its folder resolved; empty when the folder does not exist.
std::string Resolved(const std::string& path) {
    struct stat info {};
    const std::string name = NameOf(path);
    const bool resolveAll = name.empty() || name == "." || name == ".." ||
                            (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode) &&
                             ::stat(path.c_str(), &info) == 0);
    if (resolveAll) {
        std::unique_ptr<char, decltype(&std::free)> full(::realpath(path.c_str(), nullptr),
                                                         &std::free);
        return full ? std::string(full.get()) : std::string();
    }
    std::unique_ptr<char, decltype(&std::free)> folder(::realpath(FolderOf(path).c_str(), nullptr),
                                                       &std::free);
    if (!folder) {
        return std::string();
    }
    std::string result = folder.get();
    if (result != "/") {
        result += '/';
    }
    return result + name;
}

} // namespace

bool RandomBytes(unsigned char* bytes, std::size_t count) {
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = ::getrandom(bytes + got, count - got, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

NewFile::~NewFile() {
    m_file.reset();
    if (!m_path.empty()) {
        ::unlink(m_path.c_str());
    }
}

bool NewFile::Create(const std::string& target, bool ownerOnly) {
    m_file.reset();
    if (!m_path.empty()) {
        ::unlink(m_path.c_str());
        m_path.clear();
    }
    const mode_t mode = ownerOnly ? S_IRUSR | S_IWUSR : 0644;
    for (int attempt = 0; attempt < 4; ++attempt) {
        std::string name;
        if (!TemporaryNameOf(target, name)) {
            return false;
        }
        AutoFileDescriptor fd(
            ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
        if (fd.get() < 0) {
            if (errno == EEXIST) {
                continue;
            }
            return false;
        }
        // Whatever the umask, and the mode stays if the umask was looser.
        if (ownerOnly && ::fchmod(fd.get(), mode) != 0) {
            ::unlink(name.c_str());
            return false;
        }
        m_file = std::move(fd);
        m_path = name;
        return true;
    }
    return false;
}

bool NewFile::Write(const std::string& bytes) {
    std::size_t done = 0;
    while (m_file && done < bytes.size()) {
        const ssize_t n = ::write(m_file.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return static_cast<bool>(m_file);
}

bool NewFile::Finish() {
    if (!m_file) {
        return false;
    }
    const bool synced = ::fsync(m_file.get()) == 0;
    // A failed close can mean lost data: its result counts.
    const bool closed = CloseChecked(m_file);
    return synced && closed;
}

bool FileLock::Acquire(const std::string& path, bool exclusive) {
    Release();
    int opened = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY,
                        S_IRUSR | S_IWUSR);
    // A reader may take an existing lock file it cannot write.
    if (opened < 0 && !exclusive) {
        opened = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
    }
    AutoFileDescriptor fd(opened);
    if (fd.get() < 0) {
        return false;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    while (::flock(fd.get(), exclusive ? LOCK_EX : LOCK_SH) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    m_file = std::move(fd);
    return true;
}

bool ReplaceFileWith(const std::string& source, const std::string& target) {
    return std::rename(source.c_str(), target.c_str()) == 0;
}

bool SyncFolderOf(const std::string& path) {
    AutoFileDescriptor folder(::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return folder.get() >= 0 && ::fsync(folder.get()) == 0;
}

bool PathExists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

bool IsExistingFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsSameFile(const std::string& first, const std::string& second) {
    struct stat a {};
    struct stat b {};
    if (::stat(first.c_str(), &a) == 0 && ::stat(second.c_str(), &b) == 0) {
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    }
    const std::string resolvedFirst = Resolved(first);
    return !resolvedFirst.empty() && resolvedFirst == Resolved(second);
}

void RemoveTemporaryFilesOf(const std::string& target) noexcept {
    try {
        const std::string prefix = NameOf(TemporaryPrefixOf(target));
        const std::string folder = FolderOf(target);
        struct Closer {
            void operator()(DIR* dir) const noexcept { ::closedir(dir); }
        };
        std::unique_ptr<DIR, Closer> dir(::opendir(folder.c_str()));
        if (!dir) {
            return;
        }
        while (const dirent* entry = ::readdir(dir.get())) {
            const std::string name = entry->d_name;
            if (name.size() == prefix.size() + 16 && name.compare(0, prefix.size(), prefix) == 0) {
                ::unlinkat(::dirfd(dir.get()), name.c_str(), 0);
            }
        }
    } catch (...) {
        // Only memory can fail here; the files stay for the next call.
    }
}

bool RemoveFile(const std::string& path) noexcept {
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}
