/*
 * Finds the running executable's folder through /proc and derives the default module path from it.
 */
#include "ModulePath.h"

#include <TextUtilities.h>

#include <unistd.h>

#include <cstdlib>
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

} // namespace travinutil
