#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include <windows.h>

#include "ManifestReport.h"

namespace {

size_t widenRun(const char* bytes, size_t size, char16_t* out) {
    const int units =
        MultiByteToWideChar(CP_UTF8, 0, bytes, static_cast<int>(size), out, static_cast<int>(size));
    return units > 0 ? static_cast<size_t>(units) : 0;
}

// The report in UTF-16 as the component writes it must be the whole UTF-8
// report converted at once.
void checkWideReport(const std::string& path, const std::string& report) {
    std::u16string whole(report.size(), u'\0');
    const int units =
        report.empty()
            ? 0
            : MultiByteToWideChar(CP_UTF8, 0, report.data(), static_cast<int>(report.size()),
                                  &whole[0], static_cast<int>(whole.size()));
    whole.resize(static_cast<size_t>(units));
    std::u16string room;
    const size_t written = WriteWideManifestReport<char16_t>(
        path,
        [&room](size_t size) {
            room.assign(size, u'#');
            return &room[0];
        },
        &widenRun);
    if (written == kWideReportFailed || written > room.size())
        std::abort();
    room.resize(written);
    if (room != whole)
        std::abort();
}

// One temporary file per process, rewritten for every input.
const std::string& tempPath() {
    static const std::string path = [] {
        const char* dir = std::getenv("TMPDIR");
        std::string pattern = std::string(dir != nullptr ? dir : "/tmp") + "/fuzz_manifest_XXXXXX";
        // mkstemp puts the chosen name over the X's in place. Only the name is kept, as each input
        // opens the file anew.
        const int fd = mkstemp(&pattern[0]);
        if (fd < 0)
            std::abort();
        close(fd);
        return pattern;
    }();
    return path;
}

struct RemoveAtExit {
    ~RemoveAtExit() { std::remove(tempPath().c_str()); }
} removeAtExit;

} // namespace

// The whole report: the input is written to a file and read from there.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = tempPath();
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        std::abort();
    if (size != 0 && std::fwrite(data, 1, size, file) != size)
        std::abort();
    std::fclose(file);
    try {
        const std::string report = BuildManifestReport(path);
        if (report.size() < 2 || report[0] != '{' || report.back() != '}')
            std::abort();
        checkWideReport(path, report);
    } catch (const std::runtime_error&) {
    } catch (const std::bad_cast&) {
    }
    return 0;
}
