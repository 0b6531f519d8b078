// The floors of the whole-process manifest rows (process_bench.py):
//   travin_manifest_floor pugixml FILE
//       the file read (one open, fstat and read), parsed in place by pugixml
//       and the report of its top dictionary's strings written to standard
//       output, in the report's form
//   travin_manifest_floor read FILE REPORT
//       the file read as above and nothing done with it; then the finished
//       report REPORT (mapped, not read) written to standard output
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <pugixml.hpp>

#include "FreshMemory.h"

namespace {

struct Bytes {
    FreshMemory data;
    size_t size = 0;
};

bool ReadAll(const char* path, Bytes& bytes) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat status {};
    if (fd < 0 || fstat(fd, &status) != 0)
        return false;
    bytes.data = AllocateFreshMemory(static_cast<size_t>(status.st_size));
    while (bytes.size < static_cast<size_t>(status.st_size)) {
        const ssize_t got = read(fd, bytes.data.get() + bytes.size,
                                 static_cast<size_t>(status.st_size) - bytes.size);
        if (got <= 0)
            break;
        bytes.size += static_cast<size_t>(got);
    }
    close(fd);
    return true;
}

bool WriteAll(const char* data, size_t size) {
    while (size > 0) {
        const ssize_t put = write(1, data, size);
        if (put <= 0)
            return false;
        data += put;
        size -= static_cast<size_t>(put);
    }
    return true;
}

// JSON string content as the report writes it: quotation mark, reverse
// solidus and control bytes escaped (\b \t \n \f \r in short), the runs
// between them copied whole.
void Escaped(std::string& out, const char* text) {
    static const char kHex[] = "0123456789abcdef";
    const char* run = text;
    for (const char* p = text;; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(run, static_cast<size_t>(p - run));
        if (c == '\0')
            return;
        char shortForm = '\0';
        switch (c) {
        case '"':
        case '\\':
            shortForm = static_cast<char>(c);
            break;
        case '\b':
            shortForm = 'b';
            break;
        case '\t':
            shortForm = 't';
            break;
        case '\n':
            shortForm = 'n';
            break;
        case '\f':
            shortForm = 'f';
            break;
        case '\r':
            shortForm = 'r';
            break;
        default:
            break;
        }
        if (shortForm != '\0') {
            out += '\\';
            out += shortForm;
        } else {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
        run = p + 1;
    }
}

int Pugixml(const char* path) {
    Bytes file;
    if (!ReadAll(path, file))
        return 1;
    pugi::xml_document document;
    if (!document.load_buffer_inplace(file.data.get(), file.size, pugi::parse_default))
        return 1;
    // Written a piece at a time, as the walk goes.
    std::string out = "{\n\t\"properties\":\n\t{";
    const pugi::xml_node top = document.child("plist").child("dict");
    bool first = true;
    for (pugi::xml_node key = top.child("key"); key; key = key.next_sibling("key")) {
        const pugi::xml_node value = key.next_sibling();
        if (std::strcmp(value.name(), "string") != 0)
            continue;
        out += first ? "\n\t\t\"" : ",\n\t\t\"";
        first = false;
        Escaped(out, key.child_value());
        out += "\":\"";
        Escaped(out, value.child_value());
        out += '"';
        if (out.size() >= (1 << 20)) {
            if (!WriteAll(out.data(), out.size()))
                return 1;
            out.clear();
        }
    }
    out += "\n\t}\n}\n";
    return WriteAll(out.data(), out.size()) ? 0 : 1;
}

int ReadOnly(const char* path, const char* reportPath) {
    Bytes file;
    if (!ReadAll(path, file))
        return 1;
    const int fd = open(reportPath, O_RDONLY | O_CLOEXEC);
    struct stat status {};
    if (fd < 0 || fstat(fd, &status) != 0)
        return 1;
    const size_t size = static_cast<size_t>(status.st_size);
    void* report = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (report == MAP_FAILED)
        return 1;
    const bool written = WriteAll(static_cast<const char*>(report), size);
    munmap(report, size);
    return written ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "pugixml") == 0)
        return Pugixml(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "read") == 0)
        return ReadOnly(argv[2], argv[3]);
    std::fprintf(stderr, "usage: travin_manifest_floor pugixml FILE | read FILE REPORT\n");
    return 2;
}
