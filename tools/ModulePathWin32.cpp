#include "ModulePath.h"

#include <windows.h>

#include <string>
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

std::string ModuleLoadProblem(const std::string& module, unsigned long error) {
    if (error == ERROR_BAD_EXE_FORMAT)
        return module + " is not a module of this word size (" + std::to_string(sizeof(void*) * 8) +
               "-bit)";
    char text[512] = {0};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, text, sizeof text, nullptr);
    std::string reason(text, length);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                               reason.back() == ' ' || reason.back() == '.'))
        reason.pop_back();
    return reason.empty() ? "error " + std::to_string(error) : reason;
}

} // namespace travinutil
