/*
 * Finds the running executable's folder and names the module beside it, without checking that the
 * module exists.
 */
#include "ModulePath.h"

#include <windows.h>

#include <vector>

namespace travinutil {

std::string ExecutableFolder() {
    std::vector<char> buffer(MAX_PATH);
    for (;;) {
        const DWORD n =
            GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return ".";
        // A path that does not fit returns the buffer size itself, so only a smaller n is
        // complete; otherwise the buffer doubles.
        if (n < buffer.size()) {
            std::string path(buffer.data(), n);
            const size_t separator = path.find_last_of("\\/");
            return separator == std::string::npos ? "." : path.substr(0, separator);
        }
        buffer.resize(buffer.size() * 2);
    }
}

// The module beside travinutil.exe, as the packages install them.
std::string DefaultModulePath() {
    return ExecutableFolder() + "\\TravinUtility.dll";
}

} // namespace travinutil
