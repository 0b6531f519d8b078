// Helpers of the component and tool tests: a private registry store per
// test, the module loaded afresh, and reading the registry back.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include "TempFolder.h"

// Passes for an HRESULT with the severity bit set, whichever code it is. S_FALSE is a success
// code, so it fails the expectation.
#define EXPECT_FAILED_HR(expr) EXPECT_TRUE(FAILED(expr))

namespace component_test {

using ::TempFolder;

// Points TRAVINUTILITY_REGISTRY at a store of this test's own.
class PrivateRegistry {
public:
    // Members are initialized in the order of their declaration, so m_folder must stay above
    // m_path: the path is formed from a folder that already exists.
    PrivateRegistry() : m_path(m_folder.file("registry.reg")) {
        // The old value is copied into m_old before setenv, which may invalidate the pointer that
        // getenv returned.
        const char* old = std::getenv("TRAVINUTILITY_REGISTRY");
        if (old != nullptr) {
            m_hadOld = true;
            m_old = old;
        }
        setenv("TRAVINUTILITY_REGISTRY", m_path.c_str(), 1);
    }
    // Runs before the members are destroyed, so the variable stops naming the store before its
    // folder is removed. Nested instances restore the right value only when they are destroyed in
    // the reverse order of their construction, as locals are.
    ~PrivateRegistry() {
        if (m_hadOld)
            setenv("TRAVINUTILITY_REGISTRY", m_old.c_str(), 1);
        else
            unsetenv("TRAVINUTILITY_REGISTRY");
    }
    PrivateRegistry(const PrivateRegistry&) = delete;
    PrivateRegistry& operator=(const PrivateRegistry&) = delete;
    const std::string& path() const { return m_path; }
    const TempFolder& folder() const { return m_folder; }

private:
    TempFolder m_folder;
    std::string m_path;
    // Tells a variable that was unset from one set to an empty string; the destructor treats the
    // two differently.
    bool m_hadOld = false;
    std::string m_old;
};

// False whenever the key cannot be opened for reading, so a refused access looks the same as an
// absent key.
inline bool KeyExists(HKEY root, const std::string& subKey) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// A REG_SZ value; "<missing>" when there is none.
inline std::string ReadString(HKEY root, const std::string& subKey, const char* name = nullptr) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return "<missing>";
    char data[4096];
    // Goes in as the capacity of the buffer and comes back as the number of bytes stored. A value
    // of more than 4096 bytes makes the query fail and so reads as "<missing>".
    DWORD size = sizeof(data);
    DWORD type = 0;
    LONG res = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    if (res != ERROR_SUCCESS)
        return "<missing>";
    // The type's number goes into the text, "<type 4>" for a REG_DWORD, so that a failed
    // comparison shows what was found.
    if (type != REG_SZ)
        return "<type " + std::to_string(type) + ">";
    // The stored size counts a terminating NUL if there is one: "abc" with its NUL has size 4 and
    // gives 3 characters, while data stored without a NUL keeps all its bytes. The test for size 0
    // comes first, so data[size - 1] is not read then.
    return std::string(data, size > 0 && data[size - 1] == '\0' ? size - 1 : size);
}

// Every key and value below root\subKey as "path" and "path|name=data"
// lines (data of REG_SZ values; others as <type N>), sorted.
inline void DumpKey(HKEY key, const std::string& path, std::vector<std::string>& lines) {
    // The key's own line goes in ahead of its values and children; DumpTree relies on that when it
    // drops the first line.
    lines.push_back(path);
    for (DWORD i = 0;; ++i) {
        char name[512];
        // Both sizes are set again on each round, because the call replaces them with the lengths
        // it found.
        DWORD nameSize = sizeof(name);
        BYTE data[4096];
        DWORD size = sizeof(data);
        DWORD type = 0;
        if (RegEnumValueA(key, i, name, &nameSize, nullptr, &type, data, &size) != ERROR_SUCCESS)
            break;
        std::string value =
            type == REG_SZ ? std::string(reinterpret_cast<char*>(data), size > 0 ? size - 1 : 0)
                           : "<type " + std::to_string(type) + ">";
        lines.push_back(path + "|" + std::string(name, nameSize) + "=" + value);
    }
    std::vector<std::string> children;
    for (DWORD i = 0;; ++i) {
        char name[512];
        DWORD size = sizeof(name);
        if (RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        children.emplace_back(name, size);
    }
    for (const std::string& child : children) {
        HKEY sub = nullptr;
        // A child that cannot be opened still leaves the dump running; its whole subtree is then
        // absent from the lines.
        if (RegOpenKeyExA(key, child.c_str(), 0, KEY_READ, &sub) == ERROR_SUCCESS) {
            // Paths are relative to the dumped key and have no leading backslash: child A with a
            // subkey B gives "A" and "A\B".
            DumpKey(sub, path.empty() ? child : path + "\\" + child, lines);
            RegCloseKey(sub);
        }
    }
}

// An absent key gives an empty list, just as a key without values and subkeys does; KeyExists
// tells the two apart.
inline std::vector<std::string> DumpTree(HKEY root, const std::string& subKey) {
    std::vector<std::string> lines;
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return lines;
    // The empty path makes the values of the top key appear as "|name=data".
    DumpKey(key, "", lines);
    RegCloseKey(key);
    lines.erase(lines.begin()); // the key itself
    std::sort(lines.begin(), lines.end());
    return lines;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// An owned BSTR.
class Bstr {
public:
    Bstr() = default;
    explicit Bstr(const OLECHAR* text) : m_bstr(SysAllocString(text)) {}
    // The explicit length lets the text hold NULs or lack a terminator.
    Bstr(const OLECHAR* text, UINT length) : m_bstr(SysAllocStringLen(text, length)) {}
    ~Bstr() { SysFreeString(m_bstr); }
    // A copy would free the same BSTR twice.
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    BSTR get() const { return m_bstr; }
    // For out parameters: the string held so far is freed first, since the callee overwrites the
    // pointer. A BSTR taken from get() earlier is invalid after this.
    BSTR* put() {
        SysFreeString(m_bstr);
        m_bstr = nullptr;
        return &m_bstr;
    }

private:
    BSTR m_bstr = nullptr;
};

// The first call measures and the second converts. With an explicit length no terminator is
// counted, so the two bytes of "é" give one unit.
inline std::u16string Utf16(const std::string& utf8) {
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::u16string out(static_cast<size_t>(n), u'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &out[0], n);
    return out;
}

inline std::string Utf8(BSTR text) {
    if (text == nullptr)
        return "<null>";
    UINT length = SysStringLen(text);
    // WideCharToMultiByte treats a length of 0 as an error, so empty text returns before it.
    if (length == 0)
        return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr,
                                nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), &out[0], n, nullptr, nullptr);
    return out;
}

// The report for an XML property list whose top-level dictionary holds
// these string properties (already in key order).
inline std::string ExpectedReport(const std::vector<std::pair<std::string, std::string>>& props) {
    // Names and values go in unescaped, so callers pass them as the report shows them. A comma
    // follows each property but the last.
    std::string text = "{\n\t\"properties\":\n\t{";
    for (size_t i = 0; i < props.size(); ++i) {
        text += "\n\t\t\"" + props[i].first + "\":\"" + props[i].second + "\"";
        if (i + 1 < props.size())
            text += ",";
    }
    return text + "\n\t}\n}";
}

// Entry casts exports to these types unchecked, so they must match the module's real signatures.
typedef HRESULT(STDAPICALLTYPE* GetClassObjectFn)(REFCLSID, REFIID, LPVOID*);
typedef HRESULT(STDAPICALLTYPE* ServerFn)();
typedef HRESULT(STDAPICALLTYPE* InstallFn)(BOOL, LPCWSTR);

// The module, loaded for one test and unloaded after it.
class LoadedModule {
public:
    // A failed load leaves m_module null and throws nothing, so loaded() has to be checked before
    // an export is called.
    explicit LoadedModule(const std::string& path = TRAVIN_MODULE_PATH)
        : m_module(LoadLibraryA(path.c_str())) {}
    ~LoadedModule() {
        if (m_module != nullptr)
            FreeLibrary(m_module);
    }
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;
    bool loaded() const { return m_module != nullptr; }

    // Gives null for a name the module does not export. The methods below call the result at once,
    // so they need a loaded module that has the export.
    template <class F> F Entry(const char* name) const {
        return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(m_module, name)));
    }
    // An interface obtained here runs code of the module, so it must be released before this
    // LoadedModule is destroyed.
    HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** ppv) const {
        return Entry<GetClassObjectFn>("DllGetClassObject")(clsid, iid, ppv);
    }
    HRESULT CanUnloadNow() const { return Entry<ServerFn>("DllCanUnloadNow")(); }
    HRESULT RegisterServer() const { return Entry<ServerFn>("DllRegisterServer")(); }
    HRESULT UnregisterServer() const { return Entry<ServerFn>("DllUnregisterServer")(); }
    HRESULT Install(BOOL install, LPCWSTR cmdLine) const {
        return Entry<InstallFn>("DllInstall")(install, cmdLine);
    }

private:
    HMODULE m_module;
};

} // namespace component_test
