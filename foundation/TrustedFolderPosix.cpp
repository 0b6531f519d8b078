#include "TrustedFolder.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kMostLinks = 40;

bool Refuse(std::string* problem, const std::string& what) {
    if (problem != nullptr) {
        *problem = what;
    }
    return false;
}

bool RefuseFor(std::string* problem, const std::string& path, int error) {
    return Refuse(problem, path + (error == ENOENT ? std::string(" does not exist")
                                                   : ": " + std::string(std::strerror(error))));
}

std::string InFolder(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string Parent(const std::string& folder) {
    const std::size_t slash = folder.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : folder.substr(0, slash);
}

bool Trusted(const struct stat& info, const std::string& path, std::string* problem) {
    if (!IsOwnedByTheCallerOrRoot(info)) {
        return Refuse(problem, path + " is owned by user " + std::to_string(info.st_uid) +
                                   ", not by this user or root");
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0) {
        return Refuse(problem, path + " is writable by group or others (chmod go-w)");
    }
    return true;
}

// The names of path, last first, pushed onto names.
void PushNames(const std::string& path, std::vector<std::string>& names) {
    std::vector<std::string> parts;
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        if (end > start) {
            parts.push_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    names.insert(names.end(), parts.rbegin(), parts.rend());
}

bool OpenRoot(AutoFileDescriptor& current, struct stat& info, std::string* problem) {
    current.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!current || ::fstat(current.get(), &info) != 0) {
        return RefuseFor(problem, "/", errno);
    }
    return Trusted(info, "/", problem);
}

} // namespace

bool IsOwnedByTheCallerOrRoot(const struct stat& info) {
    return info.st_uid == ::geteuid() || info.st_uid == 0;
}

bool OpenTrustedFolder(const std::string& folder, AutoFileDescriptor& result, bool& closed,
                       std::string* problem) {
    closed = false;
    std::string path = folder;
    if (path.empty() || path[0] != '/') {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd) == nullptr) {
            return RefuseFor(problem, "the working folder", errno);
        }
        path = path.empty() ? std::string(cwd) : InFolder(cwd, path);
    }
    std::vector<std::string> names;
    PushNames(path, names);
    AutoFileDescriptor current;
    struct stat info {};
    if (!OpenRoot(current, info, problem)) {
        return false;
    }
    std::string where = "/";
    int links = 0;
    while (!names.empty()) {
        const std::string name = names.back();
        names.pop_back();
        if (name == ".") {
            continue;
        }
        const std::string next = name == ".." ? Parent(where) : InFolder(where, name);
        struct stat entry {};
        if (name != ".." &&
            ::fstatat(current.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(entry.st_mode)) {
            if (!IsOwnedByTheCallerOrRoot(entry)) {
                return Refuse(problem, next + " is a link of user " + std::to_string(entry.st_uid) +
                                           ", not of this user or root");
            }
            char text[PATH_MAX];
            const ssize_t length = ::readlinkat(current.get(), name.c_str(), text, sizeof text);
            if (++links > kMostLinks || length <= 0 ||
                static_cast<std::size_t>(length) >= sizeof text) {
                return Refuse(problem, next + " is a link that cannot be followed");
            }
            const std::string link(text, static_cast<std::size_t>(length));
            PushNames(link, names);
            if (link[0] == '/') {
                if (!OpenRoot(current, info, problem)) {
                    return false;
                }
                where = "/";
            }
            continue;
        }
        // What was looked at may have changed since: the open folder counts.
        AutoFileDescriptor opened(
            ::openat(current.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!opened || ::fstat(opened.get(), &info) != 0) {
            return RefuseFor(problem, next, errno);
        }
        if (!Trusted(info, next, problem)) {
            return false;
        }
        current = std::move(opened);
        where = next;
    }
    closed = (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    // A descriptor that can be flushed and listed, where the folder may be read.
    AutoFileDescriptor readable(::openat(current.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    result = readable ? std::move(readable) : std::move(current);
    return true;
}
