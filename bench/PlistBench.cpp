// Times one property-list reader on one file and prints
//   seconds=<best seconds per read> reads=<n> first=<s> peak_kib=<VmHWM> check=<n>
// Usage: travin_plist_bench travin|libplist|pugixml|pugixml_file FILE [once]
//   travin        BuildManifestReport(FILE), the whole path from the file
//   libplist      read FILE, plist_from_xml or plist_from_bin, walk the top dict
//   pugixml       load_buffer of FILE's bytes alone (already in memory)
//   pugixml_file  read FILE as travin does (open, lseek, pread, close into a
//                 new buffer), then load_buffer of it: the pugixml figure
//                 with the same file reading as ours
// first=<seconds> is the first read, on a cold heap. Freed memory stays with
// the process, so later reads of every size run on a warm heap alike. With
// "once" there is one read with the allocator's defaults: the peak of a
// single read.
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <plist/plist.h>
#include <pugixml.hpp>

#include "ManifestReport.h"

namespace {

std::vector<char> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        std::exit(2);
    }
    std::vector<char> bytes(static_cast<size_t>(in.tellg()));
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

long peakKib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmHWM:") == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

size_t runTravin(const std::string& path) {
    return BuildManifestReport(path).size();
}

size_t runLibplist(const std::string& path) {
    const std::vector<char> bytes = readFile(path);
    plist_t root = nullptr;
    const uint32_t size = static_cast<uint32_t>(bytes.size());
    if (size >= 8 && std::memcmp(bytes.data(), "bplist00", 8) == 0)
        plist_from_bin(bytes.data(), size, &root);
    else
        plist_from_xml(bytes.data(), size, &root);
    if (root == nullptr || plist_get_node_type(root) != PLIST_DICT) {
        std::fprintf(stderr, "libplist could not read %s\n", path.c_str());
        std::exit(3);
    }
    size_t strings = 0;
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(root, &iter);
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(root, iter, &key, &value);
        if (value == nullptr)
            break;
        if (plist_get_node_type(value) == PLIST_STRING) {
            uint64_t length = 0;
            plist_get_string_ptr(value, &length);
            strings += length + std::strlen(key);
        }
        std::free(key);
    }
    std::free(iter);
    plist_free(root);
    return strings;
}

size_t runPugixml(const std::vector<char>& bytes) {
    pugi::xml_document document;
    const pugi::xml_parse_result result =
        document.load_buffer(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_auto);
    if (!result) {
        std::fprintf(stderr, "pugixml: %s\n", result.description());
        std::exit(3);
    }
    return static_cast<size_t>(result.offset) + 1;
}

size_t runPugixmlFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        std::exit(2);
    }
    const off_t size = lseek(fd, 0, SEEK_END);
    std::unique_ptr<char[]> bytes(new char[static_cast<size_t>(size > 0 ? size : 1)]);
    off_t done = 0;
    while (done < size) {
        const ssize_t got = pread(fd, bytes.get() + done, static_cast<size_t>(size - done), done);
        if (got <= 0)
            break;
        done += got;
    }
    close(fd);
    pugi::xml_document document;
    const pugi::xml_parse_result result = document.load_buffer(
        bytes.get(), static_cast<size_t>(done), pugi::parse_default, pugi::encoding_auto);
    if (!result) {
        std::fprintf(stderr, "pugixml: %s\n", result.description());
        std::exit(3);
    }
    return static_cast<size_t>(result.offset) + 1;
}

} // namespace

int main(int argc, char** argv) {
    const bool once = argc == 4 && std::strcmp(argv[3], "once") == 0;
    if (argc != 3 && !once) {
        std::fprintf(stderr, "usage: %s travin|libplist|pugixml|pugixml_file FILE [once]\n",
                     argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const std::string path = argv[2];
    if (!once) {
        mallopt(M_MMAP_THRESHOLD, 1 << 30);
        mallopt(M_TRIM_THRESHOLD, -1);
    }
    std::vector<char> bytes;
    if (mode == "pugixml")
        bytes = readFile(path);
    else if (mode != "travin" && mode != "libplist" && mode != "pugixml_file") {
        std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
        return 2;
    }

    // Best of several reads, as many as fit in about a second (at least 1, at most 20).
    double best = 1e300, total = 0, first = 0;
    int reads = 0;
    size_t check = 0;
    while (reads < (once ? 1 : 20) && (reads == 0 || total < 1.0)) {
        const auto start = std::chrono::steady_clock::now();
        if (mode == "travin")
            check = runTravin(path);
        else if (mode == "libplist")
            check = runLibplist(path);
        else if (mode == "pugixml_file")
            check = runPugixmlFile(path);
        else
            check = runPugixml(bytes);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (reads == 0)
            first = seconds;
        best = seconds < best ? seconds : best;
        total += seconds;
        ++reads;
    }
    std::printf("seconds=%.9f reads=%d first=%.9f peak_kib=%ld check=%zu\n", best, reads, first,
                peakKib(), check);
    return 0;
}
