/*
 * Writes each fuzz input to a temporary file, builds the manifest report from its path and aborts
 * when the result is not framed as a JSON object.
 */
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "ManifestReport.h"

namespace {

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
    // Closing flushes the stream; it must come before the report reads the file by its path.
    std::fclose(file);
    try {
        const std::string report = BuildManifestReport(path);
        // The size test comes first, so that the first and last characters exist when they are
        // compared.
        if (report.size() < 2 || report[0] != '{' || report.back() != '}')
            std::abort();
    } catch (const std::runtime_error&) {
    } catch (const std::bad_cast&) {
    }
    return 0;
}
