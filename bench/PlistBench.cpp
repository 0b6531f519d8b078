// Property-list readers in process, in turn on one file (see BenchSupport.h):
//   travin_plist_bench warm|first ... report FILE
//       BuildManifestReport(FILE) against libplist (read the file, parse, walk
//       the top dictionary; XML files below 20 MiB only: libplist's XML reader
//       grows far faster than the file) and a floor: for XML, pugixml alone
//       (the file read, parsed in place, the top dictionary walked), for the
//       binary form the file read and nothing else
//   travin_plist_bench warm|first ... load FILE
//       Plist::loadFile(FILE), every value built, against libplist (XML files
//       below 20 MiB only)
// Each side's result is the set of top-level string properties (for load, with
// the number of top-level keys); the report's comes from parsing its JSON. The
// read-only floor's result is the fingerprint of the bytes it read, checked
// against the file's.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <plist/plist.h>
#include <pugixml.hpp>

#include "BenchSupport.h"
#include "FreshMemory.h"
#include "ManifestReport.h"
#include "TextUtilities.h"
#include "Plist.h"

namespace {

// A vector of pairs rather than a map, so duplicate keys stay visible in the comparison.
typedef std::vector<std::pair<std::string, std::string>> Strings;

// Readers may return keys in different orders, so the pairs are sorted first. The null after each
// part keeps the boundaries apart: ("ab", "c") and ("a", "bc") would otherwise give the same text.
// A negative count leaves out the keys line, while 0 still writes "keys=0".
std::string Canonical(Strings strings, long keys = -1) {
    std::sort(strings.begin(), strings.end());
    std::string out = keys >= 0 ? "keys=" + std::to_string(keys) + "\n" : std::string();
    for (const auto& entry : strings) {
        out += entry.first;
        out += '\0';
        out += entry.second;
        out += '\0';
    }
    return out;
}

// Reads with pread at explicit offsets, so the position that lseek left at the end of the file
// does not matter. The final resize cuts the vector to the bytes that really arrived.
std::vector<char> ReadWhole(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot open " + path);
    const off_t size = lseek(fd, 0, SEEK_END);
    std::vector<char> bytes(static_cast<size_t>(size > 0 ? size : 0));
    off_t done = 0;
    while (done < size) {
        const ssize_t got = pread(fd, bytes.data() + done, static_cast<size_t>(size - done), done);
        if (got <= 0)
            break;
        done += got;
    }
    close(fd);
    bytes.resize(static_cast<size_t>(done));
    return bytes;
}

// The file in memory as our reader takes it: one open, fstat and read into
// fresh memory.
struct FileBytes {
    FreshMemory bytes;
    // Counts the bytes read, which can be fewer than were allocated if the file ends early.
    size_t size = 0;
};

FileBytes ReadFresh(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status {};
    if (fd < 0 || fstat(fd, &status) != 0)
        throw std::runtime_error("cannot open " + path);
    FileBytes file;
    file.bytes = AllocateFreshMemory(static_cast<size_t>(status.st_size));
    // One read may return less than was asked for, so the loop goes on until the size from fstat
    // is reached or read reports the end or an error.
    while (file.size < static_cast<size_t>(status.st_size)) {
        const ssize_t got =
            read(fd, file.bytes.get() + file.size, static_cast<size_t>(status.st_size) - file.size);
        if (got <= 0)
            break;
        file.size += static_cast<size_t>(got);
    }
    close(fd);
    return file;
}

void AppendUtf8(std::string& out, unsigned code) {
    unsigned char bytes[4];
    // EncodeUtf8 fills the buffer and returns the number of bytes used. Both arguments are
    // evaluated before append copies anything, so the buffer is already filled by then.
    out.append(reinterpret_cast<const char*>(bytes), textutil::EncodeUtf8(code, bytes));
}

// The string pairs of the report's "properties" object.
Strings ParseReport(const std::string& json) {
    // A small reader for this one shape of JSON, a flat object whose values are all strings; a
    // value of any other kind throws. The lambdas share the position at, and each leaves it just
    // after what it has consumed.
    Strings strings;
    size_t at = json.find("\"properties\"");
    if (at == std::string::npos)
        throw std::runtime_error("the report has no properties");
    at = json.find('{', at);
    auto skipSpace = [&] {
        while (at < json.size() && std::strchr(" \t\r\n", json[at]) != nullptr)
            ++at;
    };
    auto hex4 = [&](size_t from) {
        return static_cast<unsigned>(std::stoul(json.substr(from, 4), nullptr, 16));
    };
    auto parseString = [&] {
        skipSpace();
        if (json[at] != '"')
            throw std::runtime_error("the report is not a flat object of strings");
        std::string out;
        // Starts after the opening quotation mark and stops on the closing one. An escaped
        // quotation mark does not end the string, because the escape branch has already stepped
        // over it.
        for (++at; json[at] != '"'; ++at) {
            if (json[at] != '\\') {
                out += json[at];
                continue;
            }
            const char e = json[++at];
            switch (e) {
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                // Here at is on the u. Adding 4 puts it on the last hexadecimal digit, and the
                // loop's own increment then moves past it.
                unsigned code = hex4(at + 1);
                at += 4;
                if (code >= 0xd800 && code < 0xdc00 && json.compare(at + 1, 2, "\\u") == 0) {
                    code = 0x10000 + ((code - 0xd800) << 10) + (hex4(at + 3) - 0xdc00);
                    at += 6;
                }
                AppendUtf8(out, code);
                break;
            }
            // The quotation mark, the reverse solidus and the solidus stand for themselves.
            default:
                out += e;
            }
        }
        ++at;
        return out;
    };
    ++at;
    skipSpace();
    // An empty object ends the loop at once and gives no pairs.
    while (json[at] != '}') {
        std::string key = parseString();
        skipSpace();
        ++at; // :
        std::string value = parseString();
        strings.emplace_back(std::move(key), std::move(value));
        skipSpace();
        if (json[at] == ',')
            ++at;
        skipSpace();
    }
    return strings;
}

struct LibplistResult {
    Strings strings;
    // Counts the entries of every type, while strings holds only those whose value is a string.
    long keys = 0;
};

LibplistResult RunLibplist(const std::string& path) {
    const std::vector<char> bytes = ReadWhole(path);
    plist_t root = nullptr;
    const uint32_t size = static_cast<uint32_t>(bytes.size());
    // The length is tested first, so that memcmp does not read beyond a very short file. Whatever
    // lacks the binary signature is handed to the XML reader.
    if (size >= 8 && std::memcmp(bytes.data(), "bplist00", 8) == 0)
        plist_from_bin(bytes.data(), size, &root);
    else
        plist_from_xml(bytes.data(), size, &root);
    if (root == nullptr || plist_get_node_type(root) != PLIST_DICT)
        throw std::runtime_error("libplist could not read " + path);
    LibplistResult result;
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(root, &iter);
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(root, iter, &key, &value);
        // A null value marks the end of the dictionary.
        if (value == nullptr)
            break;
        ++result.keys;
        if (plist_get_node_type(value) == PLIST_STRING) {
            uint64_t length = 0;
            const char* text = plist_get_string_ptr(value, &length);
            // The text still belongs to the node, so it is copied before plist_free. Using the
            // given length keeps any embedded null.
            result.strings.emplace_back(key, std::string(text, length));
        }
        // libplist allocates a new key for each item, and the caller has to free it; the same
        // holds for the iterator below.
        std::free(key);
    }
    std::free(iter);
    plist_free(root);
    return result;
}

// pugixml alone: the file read, parsed in place and the top dictionary's
// strings found; they are copied out only for the check.
struct PugixmlFloor {
    // Parsing in place leaves names and values as pointers into this buffer, so it must live as
    // long as the document and the strings are in use. Members are destroyed in reverse order,
    // which keeps to that.
    FileBytes file;
    pugi::xml_document document;
    std::vector<std::pair<const char*, const char*>> strings;

    void run(const std::string& path) {
        strings.clear();
        file = ReadFresh(path);
        const pugi::xml_parse_result parsed =
            document.load_buffer_inplace(file.bytes.get(), file.size, pugi::parse_default);
        if (!parsed)
            throw std::runtime_error(std::string("pugixml: ") + parsed.description());
        const pugi::xml_node top = document.child("plist").child("dict");
        for (pugi::xml_node key = top.child("key"); key; key = key.next_sibling("key")) {
            // The default parse options drop comments and blank text, so the next sibling is the
            // value element. After a last key without a value it is a null node, whose name is
            // empty, and the key is skipped.
            const pugi::xml_node value = key.next_sibling();
            if (std::strcmp(value.name(), "string") == 0)
                strings.emplace_back(key.child_value(), value.child_value());
        }
    }
    // Copies before it lets go: the pointers in strings are dead once the buffer is replaced. It
    // also leaves everything empty, so it can be called once for each run.
    std::string result() {
        Strings copied;
        for (const auto& entry : strings)
            copied.emplace_back(entry.first, entry.second);
        strings.clear();
        document.reset();
        file = FileBytes();
        return Canonical(std::move(copied));
    }
};

bench::Case MakeCase(const std::vector<std::string>& args) {
    if (args.size() != 2 || (args[0] != "report" && args[0] != "load"))
        throw std::runtime_error("case: report FILE | load FILE");
    const std::string kind = args[0];
    const std::string path = args[1];
    const std::string base = path.substr(path.rfind('/') + 1);
    bench::Case c;
    c.name = "plist " + kind + " " + base;
    struct stat status {};
    if (stat(path.c_str(), &status) != 0)
        throw std::runtime_error("cannot open " + path);
    c.size = static_cast<unsigned long long>(status.st_size);
    c.input = path;
    auto text = std::make_shared<std::string>();
    // The form is judged by the file name alone: "a.xml" counts as XML, and a file with any other
    // ending is treated as binary when the sides are chosen.
    const bool xml = base.size() > 4 && base.compare(base.size() - 4, 4, ".xml") == 0;
    // libplist's XML reader takes many times longer than linear beyond this.
    const bool withLibplist = !xml || status.st_size < (20 << 20);

    if (kind == "report") {
        // Only building the report is timed; parsing its JSON for the comparison happens in the
        // result function.
        c.sides.push_back({"ours", [=] { *text = BuildManifestReport(path); },
                           [=] { return Canonical(ParseReport(*text)); }});
    } else {
        auto keys = std::make_shared<long>(0);
        c.sides.push_back({"ours",
                           [=] {
                               PlistDict dict;
                               // The dictionary lives only inside the timed call, so collecting
                               // its strings and destroying it are timed too. The libplist side
                               // likewise collects its strings and frees its tree within the call.
                               // The pointer form of any_cast gives null for other types instead
                               // of throwing.
                               Plist::loadFile(path, dict);
                               Strings strings;
                               for (const auto& entry : dict)
                                   if (const std::string* s =
                                           boost::any_cast<std::string>(&entry.second))
                                       strings.emplace_back(entry.first, *s);
                               *keys = static_cast<long>(dict.size());
                               *text = Canonical(std::move(strings), *keys);
                           },
                           [=] { return *text; }});
    }
    // The number of keys goes into the result only for load. The report lists strings alone, so
    // its text has no count, and the libplist text has to match whichever side it is compared
    // with.
    const bool full = kind == "load";
    if (withLibplist)
        c.sides.push_back({"libplist",
                           [=] {
                               LibplistResult r = RunLibplist(path);
                               *text = Canonical(std::move(r.strings), full ? r.keys : -1);
                           },
                           [=] { return *text; }});
    if (!full && xml) {
        auto floor = std::make_shared<PugixmlFloor>();
        c.sides.push_back(
            {"floor-pugixml", [=] { floor->run(path); }, [=] { return floor->result(); }});
    } else if (!full) {
        // Shared by the timed read and the result function, which copies the bytes out and then
        // drops the memory, so the next run does not begin by releasing the old buffer.
        auto read = std::make_shared<FileBytes>();
        c.sides.push_back({"floor-read", [=] { *read = ReadFresh(path); },
                           [=] {
                               const std::string bytes(read->bytes.get(), read->size);
                               *read = FileBytes();
                               return bench::Fingerprint(bytes);
                           },
                           [=] {
                               // The expected fingerprint comes from a separate read through
                               // ReadWhole, so a short read in ReadFresh would show up as a
                               // difference.
                               const std::vector<char> bytes = ReadWhole(path);
                               return bench::Fingerprint(std::string(bytes.begin(), bytes.end()));
                           }});
    }
    return c;
}

} // namespace

int main(int argc, char** argv) {
    try {
        return bench::Main(argc, argv, &MakeCase);
    } catch (const std::exception& e) {
        // The row is named after the last argument, the file, once there are enough arguments for
        // one to be expected.
        std::printf("fail\t%s\t%s\n", argc > 4 ? argv[argc - 1] : "plist", e.what());
        return 1;
    }
}
