// The registry store with many values in one key (see BenchSupport.h):
//   read N    open the key and query its last value, in a store of one key
//             holding N values; the first call parses the file, later ones
//             reuse it while the file is unchanged
//   write N   set one value of that key (the file is read and written again)
//   reread N  a write, then the read that must parse the new file
//   list N    every subkey of a key with N subkeys, by index (as reg query does)
// Result: the value read (or written and read back).
#include "BenchSupport.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

std::string g_folder;

std::string MakeStore(int values, bool subkeys = false) {
    if (g_folder.empty()) {
        char pattern[] = "/tmp/travin-registry-bench-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (made == nullptr)
            bench::Fail("registry", "cannot make a folder");
        g_folder = made;
    }
    const std::string path =
        g_folder + (subkeys ? "/keys-" : "/store-") + std::to_string(values) + ".reg";
    std::string text = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Bench]\r\n";
    for (int i = 0; i < values; ++i)
        text += subkeys
                    ? "\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Bench\\Key" + std::to_string(i) + "]\r\n"
                    : "\"Value" + std::to_string(i) + "\"=\"data of value " + std::to_string(i) +
                          "\"\r\n";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    setenv("TRAVINUTILITY_REGISTRY", path.c_str(), 1);
    return path;
}

std::string Query(const std::string& name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Bench", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return "<no key>";
    char data[256];
    DWORD size = sizeof data;
    const LONG rc =
        RegQueryValueExA(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? std::string(data) : "<rc " + std::to_string(rc) + ">";
}

// The number of subkeys listed and the last name.
std::string List() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Bench", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return "<no key>";
    std::string last;
    DWORD count = 0;
    for (;; ++count) {
        char name[256];
        DWORD size = sizeof name;
        if (RegEnumKeyExA(key, count, name, &size, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        last.assign(name, size);
    }
    RegCloseKey(key);
    return std::to_string(count) + " " + last;
}

void Set(const std::string& name, const std::string& value) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Bench", 0, KEY_WRITE, &key) != ERROR_SUCCESS)
        bench::Fail("registry", "cannot open the key");
    if (RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>(value.size() + 1)) != ERROR_SUCCESS)
        bench::Fail("registry", "cannot set the value");
    RegCloseKey(key);
}

bench::Case Make(const std::vector<std::string>& args) {
    if (args.size() != 2)
        bench::Fail("registry", "case: read|write|reread|list N");
    const std::string kind = args[0];
    const int values = std::atoi(args[1].c_str());
    const std::string path = MakeStore(values, kind == "list");
    bench::Case c;
    c.name = "registry " + kind + " " + std::to_string(values) +
             (kind == "list" ? " subkeys" : " values");
    c.size = static_cast<unsigned long long>(std::ifstream(path, std::ios::ate).tellg());
    const std::string last = "Value" + std::to_string(values - 1);
    if (kind == "read") {
        auto result = std::make_shared<std::string>();
        c.sides.push_back(
            {"store", [result, last] { *result = Query(last); }, [result] { return *result; }});
    } else if (kind == "list") {
        auto result = std::make_shared<std::string>();
        c.sides.push_back({"store", [result] { *result = List(); }, [result] { return *result; }});
    } else if (kind == "write" || kind == "reread") {
        auto result = std::make_shared<std::string>();
        const bool read = kind == "reread";
        c.sides.push_back({"store",
                           [result, last, read] {
                               Set(last, "written");
                               if (read)
                                   *result = Query(last);
                           },
                           [result, last, read] { return read ? *result : Query(last); }});
    } else {
        bench::Fail("registry", "case: read|write|reread|list N");
    }
    return c;
}

} // namespace

int main(int argc, char** argv) {
    const int status = bench::Main(argc, argv, Make);
    if (!g_folder.empty() && std::system(("rm -rf " + bench::Quote(g_folder)).c_str()) != 0)
        std::fprintf(stderr, "could not remove %s\n", g_folder.c_str());
    return status;
}
