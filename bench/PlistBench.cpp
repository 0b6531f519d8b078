// Property-list readers in process, in turn on one file (see BenchSupport.h):
//   travin_plist_bench warm|cold ... report FILE
//       BuildManifestReport(FILE) against libplist (read the file, parse, walk
//       the top dictionary) and, for XML, pugixml (same file read, load_buffer,
//       walk the top dictionary)
//   travin_plist_bench warm|cold ... load FILE
//       Plist::loadFile(FILE), every value built, against libplist
// Each side's result is the set of top-level string properties (for load, with
// the number of top-level keys); the report's comes from parsing its JSON.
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
#include "ManifestReport.h"
#include "TextUtilities.h"
#include "Plist.h"

namespace {

typedef std::vector<std::pair<std::string, std::string>> Strings;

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

void AppendUtf8(std::string& out, unsigned code) {
    unsigned char bytes[4];
    out.append(reinterpret_cast<const char*>(bytes), textutil::EncodeUtf8(code, bytes));
}

// The string pairs of the report's "properties" object.
Strings ParseReport(const std::string& json) {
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
                unsigned code = hex4(at + 1);
                at += 4;
                if (code >= 0xd800 && code < 0xdc00 && json.compare(at + 1, 2, "\\u") == 0) {
                    code = 0x10000 + ((code - 0xd800) << 10) + (hex4(at + 3) - 0xdc00);
                    at += 6;
                }
                AppendUtf8(out, code);
                break;
            }
            default:
                out += e;
            }
        }
        ++at;
        return out;
    };
    ++at;
    skipSpace();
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
    long keys = 0;
};

LibplistResult RunLibplist(const std::string& path) {
    const std::vector<char> bytes = ReadWhole(path);
    plist_t root = nullptr;
    const uint32_t size = static_cast<uint32_t>(bytes.size());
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
        if (value == nullptr)
            break;
        ++result.keys;
        if (plist_get_node_type(value) == PLIST_STRING) {
            uint64_t length = 0;
            const char* text = plist_get_string_ptr(value, &length);
            result.strings.emplace_back(key, std::string(text, length));
        }
        std::free(key);
    }
    std::free(iter);
    plist_free(root);
    return result;
}

Strings RunPugixml(const std::string& path) {
    std::vector<char> bytes = ReadWhole(path);
    pugi::xml_document document;
    const pugi::xml_parse_result parsed =
        document.load_buffer_inplace(bytes.data(), bytes.size(), pugi::parse_default);
    if (!parsed)
        throw std::runtime_error(std::string("pugixml: ") + parsed.description());
    Strings strings;
    const pugi::xml_node top = document.child("plist").child("dict");
    for (pugi::xml_node key = top.child("key"); key; key = key.next_sibling("key")) {
        const pugi::xml_node value = key.next_sibling();
        if (std::strcmp(value.name(), "string") == 0)
            strings.emplace_back(key.child_value(), value.child_value());
    }
    return strings;
}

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
    auto text = std::make_shared<std::string>();

    if (kind == "report") {
        c.sides.push_back({"ours", [=] { *text = BuildManifestReport(path); },
                           [=] { return Canonical(ParseReport(*text)); }});
    } else {
        auto keys = std::make_shared<long>(0);
        c.sides.push_back({"ours",
                           [=] {
                               PlistDict dict;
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
    const bool full = kind == "load";
    c.sides.push_back({"libplist",
                       [=] {
                           LibplistResult r = RunLibplist(path);
                           *text = Canonical(std::move(r.strings), full ? r.keys : -1);
                       },
                       [=] { return *text; }});
    if (!full && base.size() > 4 && base.compare(base.size() - 4, 4, ".xml") == 0)
        c.sides.push_back(
            {"pugixml", [=] { *text = Canonical(RunPugixml(path)); }, [=] { return *text; }});
    return c;
}

} // namespace

int main(int argc, char** argv) {
    try {
        return bench::Main(argc, argv, &MakeCase);
    } catch (const std::exception& e) {
        std::printf("fail\t%s\t%s\n", argc > 4 ? argv[argc - 1] : "plist", e.what());
        return 1;
    }
}
