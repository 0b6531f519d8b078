#include "ModulePath.h"

#include <TextUtilities.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace travinutil {

std::string ExecutableFolder() {
    std::vector<char> buffer(4096);
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            return ".";
        // readlink cuts a long path silently and adds no NUL. A full buffer may therefore hold a
        // cut path, so it is doubled, 4096 to 8192, and read again.
        if (static_cast<size_t>(n) < buffer.size()) {
            const std::string_view folder =
                textutil::FolderPart(std::string_view(buffer.data(), static_cast<size_t>(n)));
            return folder.empty() ? "." : std::string(folder);
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string DefaultModulePath() {
    const std::string folder = ExecutableFolder();
    const std::string beside = folder + "/TravinUtility.so";
    if (::access(beside.c_str(), F_OK) == 0)
        return beside;
    const std::string installed = folder + "/../lib/travinutility/TravinUtility.so";
    char* canonical = ::realpath(installed.c_str(), nullptr);
    // realpath fails if the installed module is missing; the path beside the executable is then
    // the answer, though nothing exists there.
    if (canonical == nullptr)
        return beside;
    const std::string path = canonical;
    std::free(canonical);
    return path;
}

std::string ModuleLoadProblem(const std::string& module, unsigned long error) {
    // The loader's message first: nothing else may call it before.
    const char* loader = ::dlerror();
    struct stat info {};
    if (::stat(module.c_str(), &info) != 0)
        return std::strerror(errno);
    if (S_ISDIR(info.st_mode))
        return "it is a folder";
    char magic[4] = {0};
    const int fd = ::open(module.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    const bool elf = fd >= 0 && ::read(fd, magic, sizeof magic) == 4 &&
                     std::memcmp(magic,
                                 "\x7f"
                                 "ELF",
                                 4) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!elf)
        return "it is not a module (a shared object)";
    if (loader != nullptr)
        return loader;
    return "error " + std::to_string(error);
}

} // namespace travinutil
