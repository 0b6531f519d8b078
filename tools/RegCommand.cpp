// reg add|query|delete|export|import on the registry store, in Windows' reg
// syntax and output shape; exit status 1 on any failure, as reg. Nothing ever
// prompts: where reg would ask, /f (or /y) is needed.
#include "ToolCommands.h"

#include <TextUtilities.h>
#include <Win32Handles.h>
#include <travin_platform_ext.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace travinutil {
namespace {

const char kSuccess[] = "The operation completed successfully.";
// What a change prints: reg's line, then the store it went to.
int Changed(HKEY root) {
    std::cout << kSuccess << "\nregistry store written: " << RegistryStoreWritten(root) << "\n";
    return kExitOk;
}

const char kNotFound[] =
    "ERROR: The system was unable to find the specified registry key or value.";

bool EqualsNoCase(const std::string& a, const char* b) {
    return textutil::EqualsAsciiNoCase(a, b);
}

bool IsSwitch(const std::string& word, const char* name) {
    // name is given without its prefix: "/VE" and "-ve" both match "ve". A lone "/" or "-" is no
    // switch.
    return word.size() > 1 && (word[0] == '/' || word[0] == '-') &&
           EqualsNoCase(word.substr(1), name);
}

// A file path may start with '/': a switch has no second one.
bool LooksLikeSwitch(const std::string& word) {
    return word.size() > 1 && (word[0] == '/' || word[0] == '-') &&
           word.find('/', 1) == std::string::npos;
}

// A key as the command line names it. root is one of the predefined handles, so nothing here has
// to be closed.
struct KeyPath {
    HKEY root = nullptr;
    std::string rootName; // full name, as reg prints it
    std::string subKey;
    std::string Display() const { return subKey.empty() ? rootName : rootName + "\\" + subKey; }
};

bool ParseKey(const std::string& text, KeyPath& key) {
    static const struct {
        const char* shortName;
        const char* longName;
        HKEY root;
    } kRoots[] = {
        {"HKLM", "HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
        {"HKCU", "HKEY_CURRENT_USER", HKEY_CURRENT_USER},
        {"HKCR", "HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
        {"HKU", "HKEY_USERS", HKEY_USERS},
        {"HKCC", "HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
    };
    // Without a backslash, find returns npos and the whole text is the root name.
    // "hklm\Software\X\" gives the root name HKEY_LOCAL_MACHINE and the subKey "Software\X".
    size_t slash = text.find('\\');
    std::string root = text.substr(0, slash);
    std::string sub = slash == std::string::npos ? std::string() : text.substr(slash + 1);
    // Makes "HKCU\" the same as "HKCU", with an empty subKey. RegDelete relies on that to
    // recognise a root key.
    while (!sub.empty() && sub.back() == '\\')
        sub.pop_back();
    for (const auto& r : kRoots) {
        // key is written only on a match, so a failed parse leaves it as it was.
        if (EqualsNoCase(root, r.shortName) || EqualsNoCase(root, r.longName)) {
            key.root = r.root;
            key.rootName = r.longName;
            key.subKey = sub;
            return true;
        }
    }
    return false;
}

const char* TypeName(DWORD type) {
    switch (type) {
    case REG_SZ:
        return "REG_SZ";
    case REG_EXPAND_SZ:
        return "REG_EXPAND_SZ";
    case REG_MULTI_SZ:
        return "REG_MULTI_SZ";
    case REG_DWORD:
        return "REG_DWORD";
    case REG_BINARY:
        return "REG_BINARY";
    case REG_QWORD:
        return "REG_QWORD";
    // Types without a case of their own are shown as REG_NONE too.
    default:
        return "REG_NONE";
    }
}

bool ParseType(const std::string& text, DWORD& type) {
    static const DWORD kTypes[] = {REG_SZ,     REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD,
                                   REG_BINARY, REG_QWORD,     REG_NONE};
    for (DWORD t : kTypes) {
        // Compares with TypeName's spellings, so names are written in one place. A new type needs
        // a case there and an entry in kTypes.
        if (EqualsNoCase(text, TypeName(t))) {
            type = t;
            return true;
        }
    }
    return false;
}

// Turns stored bytes into the text that a query prints. The data may come from other programs, so
// lengths and terminators are checked rather than assumed.
std::string FormatData(DWORD type, const std::vector<BYTE>& data) {
    char number[32];
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
        std::string text(data.begin(), data.end());
        // Ends at the first NUL; without one, find gives npos and the whole text is kept.
        return text.substr(0, text.find('\0'));
    }
    case REG_MULTI_SZ: {
        std::string out;
        std::string text(data.begin(), data.end());
        size_t pos = 0;
        // An empty string ends the list. The bytes of "a", NUL, "b", NUL, NUL print as a\0b, with
        // the backslash and zero as two visible characters.
        while (pos < text.size() && text[pos] != '\0') {
            size_t end = text.find('\0', pos);
            if (end == std::string::npos)
                end = text.size();
            if (!out.empty())
                out += "\\0";
            out += text.substr(pos, end - pos);
            pos = end + 1;
        }
        return out;
    }
    case REG_DWORD:
        // Data too short for its type leaves the switch and is printed as hex bytes instead.
        if (data.size() >= 4) {
            // Stored low byte first: 01 02 00 00 prints as 0x201. The casts come before the shifts
            // so that the top byte is not shifted into a sign bit.
            DWORD v = static_cast<DWORD>(data[0]) | (static_cast<DWORD>(data[1]) << 8) |
                      (static_cast<DWORD>(data[2]) << 16) | (static_cast<DWORD>(data[3]) << 24);
            std::snprintf(number, sizeof(number), "0x%x", static_cast<unsigned>(v));
            return number;
        }
        break;
    case REG_QWORD:
        if (data.size() >= 8) {
            unsigned long long v = 0;
            // Runs from the highest byte down, so the byte at index 0 ends up lowest.
            for (int i = 7; i >= 0; --i)
                v = (v << 8) | data[static_cast<size_t>(i)];
            std::snprintf(number, sizeof(number), "0x%llx", v);
            return number;
        }
        break;
    default:
        break;
    }
    // Binary data, other types and short numbers end here: 0A FF prints as 0AFF, and no data as an
    // empty string.
    std::string hex;
    for (BYTE b : data) {
        std::snprintf(number, sizeof(number), "%02X", static_cast<unsigned>(b));
        hex += number;
    }
    return hex;
}

// Reads decimal, or hexadecimal after 0x, up to max. value may have been written even when the
// result is false, so callers must test the result first.
bool ParseNumber(const std::string& text, unsigned long long max, unsigned long long& value) {
    if (text.empty())
        return false;
    int base = 10;
    size_t start = 0;
    // The base is chosen here rather than by strtoull, which would read "010" as octal 8; here it
    // is 10. A bare "0x" stays decimal and fails at the x.
    if (text.size() > 2 && text[0] == '0' && textutil::AsciiLower(text[1]) == 'x') {
        base = 16;
        start = 2;
    }
    char* end = nullptr;
    // strtoull sets errno on overflow but does not reset it, so an older error would look like one
    // of this call.
    errno = 0;
    value = std::strtoull(text.c_str() + start, &end, base);
    // The whole text must be used up and at least one digit read. strtoull would take a leading
    // minus and wrap "-1" to the largest value, hence the test of the first character.
    return errno == 0 && *end == '\0' && end != text.c_str() + start && value <= max &&
           text[start] != '-' && text[start] != '+';
}

// The way back from FormatData: builds the bytes to store from the text of /d. On failure error
// holds the full message and data may be partly filled, so it must not be stored.
bool EncodeData(DWORD type, const std::string& text, char separator, std::vector<BYTE>& data,
                std::string& error) {
    data.clear();
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
        data.assign(text.begin(), text.end());
        // The terminator is part of the stored size, as registry strings expect.
        data.push_back(0);
        return true;
    case REG_MULTI_SZ: {
        std::string item;
        for (size_t i = 0; i < text.size(); ++i) {
            // Without a /s separator the two characters \0 divide the items, and the extra step of
            // i below skips the zero. The text a\0b becomes "a", NUL, "b", NUL, NUL: five bytes.
            bool split = separator != '\0'
                             ? text[i] == separator
                             : (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '0');
            if (split) {
                data.insert(data.end(), item.begin(), item.end());
                data.push_back(0);
                item.clear();
                if (separator == '\0')
                    ++i;
            } else {
                item += text[i];
            }
        }
        // A separator at the very end has already closed the last item, so no empty one is added
        // after it.
        if (!item.empty()) {
            data.insert(data.end(), item.begin(), item.end());
            data.push_back(0);
        }
        // The extra NUL ends the list; for empty text it is the only byte.
        data.push_back(0);
        return true;
    }
    case REG_DWORD:
    case REG_QWORD: {
        unsigned long long v = 0;
        unsigned long long max = type == REG_DWORD ? 0xffffffffull : ~0ull;
        // Empty text counts as 0, so /t REG_DWORD without /d stores a zero.
        if (!ParseNumber(text.empty() ? "0" : text, max, v)) {
            error = "ERROR: Invalid value for " + std::string(TypeName(type)) + ": " + text;
            return false;
        }
        int bytes = type == REG_DWORD ? 4 : 8;
        // Low byte first, whatever the machine's own order: 258 as a REG_DWORD is 02 01 00 00.
        for (int i = 0; i < bytes; ++i)
            data.push_back(static_cast<BYTE>((v >> (8 * i)) & 0xff));
        return true;
    }
    default: {
        // REG_BINARY and REG_NONE take two hex digits a byte, so an odd count is refused. Empty
        // text passes and stores no bytes.
        if (text.size() % 2 != 0) {
            error = "ERROR: Invalid binary data: " + text;
            return false;
        }
        for (size_t i = 0; i < text.size(); i += 2) {
            char pair[3] = {text[i], text[i + 1], '\0'};
            char* end = nullptr;
            unsigned long b = std::strtoul(pair, &end, 16);
            // strtoul takes a leading sign or space itself, so "+1" would otherwise pass as 01. A
            // pair such as "1G" stops early and is caught by end.
            if (*end != '\0' || pair[0] == '-' || pair[0] == '+' || pair[0] == ' ') {
                error = "ERROR: Invalid binary data: " + text;
                return false;
            }
            data.push_back(static_cast<BYTE>(b));
        }
        return true;
    }
    }
}

// reg exits 1 on every failure, a bad command line included.
int SyntaxError(const std::string& text) {
    std::cerr << text << "\nType \"travinutil reg /?\" for usage.\n";
    return kExitFailed;
}

int Win32Failure(LONG res, HKEY root = nullptr) {
    const std::string problem = TravinRegistryStoreProblem();
    if (!problem.empty())
        std::cerr << problem << "\n";
    const std::string hint = root == HKEY_CURRENT_USER ? std::string() : MachineWideWriteHint();
    if (res == ERROR_FILE_NOT_FOUND)
        std::cerr << kNotFound << "\n";
    else if (res == ERROR_ACCESS_DENIED && root != nullptr && !hint.empty())
        std::cerr << "ERROR: Access is denied.\ntravinutil: " << hint << "\n";
    else if (res == ERROR_ACCESS_DENIED)
        std::cerr << "ERROR: Access is denied.\n";
    else if (res == ERROR_REGISTRY_CORRUPT)
        std::cerr << "ERROR: The registry store file cannot be read or kept as it is.\n";
    else
        std::cerr << "ERROR: registry call failed (" << res << ")\n";
    return kExitFailed;
}

// What ParseOptions reads for add, query and delete. The has... flags tell a switch that was given
// from a default: an empty valueName with hasValue set is the default value, without it no value
// was named.
struct Options {
    KeyPath key;
    bool hasValue = false; // /v NAME or /ve
    std::string valueName; // empty: the default value
    bool allValues = false;
    bool hasType = false;
    DWORD type = REG_SZ;
    bool hasData = false;
    std::string data;
    // NUL means that no /s was given and EncodeData splits at the characters \0.
    char separator = '\0';
    bool force = false;
    bool recursive = false;
};

// Fills options from KEY and the switches after it. verb is compared with "query" to settle the
// meaning of /s, so it must be passed in lower case.
int ParseOptions(const std::vector<std::string>& words, const char* verb, Options& options) {
    if (words.empty())
        return SyntaxError(std::string("usage: travinutil reg ") + verb + " KEY ...");
    if (!ParseKey(words[0], options.key))
        return SyntaxError("ERROR: Invalid key name: " + words[0]);
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        auto needs = [&](const char* what) -> const std::string* {
            if (i + 1 >= words.size())
                return nullptr;
            (void)what;
            // Takes the next word whatever it looks like and moves i past it, so "/d /f" stores
            // the text /f and does not set force. The pointer refers into words.
            return &words[++i];
        };
        if (IsSwitch(w, "v")) {
            const std::string* name = needs("a value name");
            if (name == nullptr)
                return SyntaxError("/v needs a value name");
            options.hasValue = true;
            options.valueName = *name;
        } else if (IsSwitch(w, "ve")) {
            options.hasValue = true;
            // Clears a name from an earlier /v, so the later of /v and /ve counts.
            options.valueName.clear();
        } else if (IsSwitch(w, "va")) {
            options.allValues = true;
        } else if (IsSwitch(w, "t")) {
            const std::string* type = needs("a type");
            if (type == nullptr || !ParseType(*type, options.type))
                return SyntaxError("/t needs a type: REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, "
                                   "REG_DWORD, REG_QWORD, REG_BINARY or REG_NONE");
            options.hasType = true;
        } else if (IsSwitch(w, "d")) {
            const std::string* data = needs("data");
            if (data == nullptr)
                return SyntaxError("/d needs data");
            options.hasData = true;
            options.data = *data;
        } else if (IsSwitch(w, "s")) {
            // For query /s means recursion and takes no argument; for add and delete it takes the
            // separator.
            if (std::string(verb) == "query") {
                options.recursive = true;
            } else {
                const std::string* sep = needs("a separator");
                // One byte is required, so a character outside ASCII, which has several bytes in
                // UTF-8, is refused.
                if (sep == nullptr || sep->size() != 1)
                    return SyntaxError("/s needs one separator character");
                options.separator = (*sep)[0];
            }
        } else if (IsSwitch(w, "f")) {
            options.force = true;
        } else if (IsSwitch(w, "reg:32") || IsSwitch(w, "reg:64")) {
            // one view of the store on Linux
        } else {
            return SyntaxError("ERROR: Invalid syntax: " + w);
        }
    }
    return kExitOk;
}

int RegAdd(const Options& o) {
    std::vector<BYTE> data;
    std::string error;
    if (!EncodeData(o.type, o.data, o.separator, data, error)) {
        std::cerr << error << "\n";
        return kExitFailed;
    }
    LONG res;
    if (o.hasValue || o.hasType || o.hasData) {
        const char* name = o.valueName.empty() ? nullptr : o.valueName.c_str();
        AutoHKEY key;
        if (!o.force &&
            RegOpenKeyExA(o.key.root, o.key.subKey.c_str(), 0, KEY_READ, key.put()) ==
                ERROR_SUCCESS &&
            RegQueryValueExA(key.get(), name, nullptr, nullptr, nullptr, nullptr) ==
                ERROR_SUCCESS) {
            std::cerr << "ERROR: The value " << (name ? name : "(Default)")
                      << " exists: overwriting it needs /f.\n";
            return kExitFailed;
        }
        // The key and its value in one change of the store.
        res =
            RegSetKeyValueA(o.key.root, o.key.subKey.c_str(), name, o.type,
                            data.empty() ? nullptr : data.data(), static_cast<DWORD>(data.size()));
    } else {
        AutoHKEY key;
        res = RegCreateKeyExA(o.key.root, o.key.subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_READ | KEY_WRITE, nullptr, key.put(), nullptr);
    }
    if (res != ERROR_SUCCESS)
        return Win32Failure(res, o.key.root);
    return Changed(o.key.root);
}

// Reads a value in two steps, its size and then its bytes; a null name is the default value. False
// also covers a value that grew between the two calls and no longer fits.
bool ReadValue(HKEY key, const char* name, DWORD& type, std::vector<BYTE>& data) {
    DWORD size = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        return false;
    data.assign(size, 0);
    // An empty value is complete after the first call, which has already set type.
    if (size == 0)
        return true;
    if (RegQueryValueExA(key, name, nullptr, &type, data.data(), &size) != ERROR_SUCCESS)
        return false;
    // The second call reports the bytes really read, which may be fewer than the first one
    // announced.
    data.resize(size);
    return true;
}

void PrintValue(const std::string& name, DWORD type, const std::vector<BYTE>& data) {
    std::cout << "    " << (name.empty() ? "(Default)" : name) << "    " << TypeName(type) << "    "
              << FormatData(type, data) << "\n";
}

// Room for the longest names Windows allows (255 and 16,383 UTF-16 units) in UTF-8.
constexpr DWORD kKeyNameRoom = 3 * 255 + 1;
// A UTF-16 unit needs at most three bytes in UTF-8 (a surrogate pair takes four for its two
// units), and the NUL one more: 766 and 49,150 bytes.
constexpr DWORD kValueNameRoom = 3 * 16383 + 1;

// The value names of key: ERROR_SUCCESS once all are listed, else the error
// that stopped the listing.
LONG ValueNames(HKEY key, std::vector<std::string>& names) {
    // On the heap, as the room is large for a stack array, and reused for all names.
    std::vector<char> name(kValueNameRoom);
    for (DWORD index = 0;; ++index) {
        // size goes in as the room and comes back as the length without the NUL, so it must be
        // reset for every name.
        DWORD size = kValueNameRoom;
        const LONG res =
            RegEnumValueA(key, index, name.data(), &size, nullptr, nullptr, nullptr, nullptr);
        if (res == ERROR_NO_MORE_ITEMS)
            return ERROR_SUCCESS;
        if (res != ERROR_SUCCESS)
            return res;
        names.emplace_back(name.data(), size);
    }
}

LONG PrintValues(HKEY key) {
    std::vector<std::string> names;
    const LONG res = ValueNames(key, names);
    for (const std::string& valueName : names) {
        DWORD type = 0;
        std::vector<BYTE> data;
        if (ReadValue(key, valueName.empty() ? nullptr : valueName.c_str(), type, data))
            PrintValue(valueName, type, data);
    }
    // The values listed before an error are still printed; the caller gets the error and decides
    // how to report it.
    return res;
}

// Appends the names of the direct subkeys, with the same results as ValueNames. Names are relative
// to key, so callers add the parent path themselves.
LONG SubKeys(HKEY key, std::vector<std::string>& names) {
    char name[kKeyNameRoom];
    for (DWORD index = 0;; ++index) {
        DWORD size = sizeof(name);
        const LONG res = RegEnumKeyExA(key, index, name, &size, nullptr, nullptr, nullptr, nullptr);
        if (res == ERROR_NO_MORE_ITEMS)
            return ERROR_SUCCESS;
        if (res != ERROR_SUCCESS)
            return res;
        names.emplace_back(name, size);
    }
}

// Prints a key's path, its values and a blank line, then does the same for its subkeys, depth
// first. The first error ends the whole walk and is passed up; what was printed before it stays.
LONG QueryTree(HKEY key, const std::string& display) {
    std::cout << display << "\n";
    LONG res = PrintValues(key);
    std::cout << "\n";
    std::vector<std::string> children;
    if (res == ERROR_SUCCESS)
        res = SubKeys(key, children);
    for (size_t i = 0; res == ERROR_SUCCESS && i < children.size(); ++i) {
        // Closed at the end of each turn, so open handles grow with the depth of the tree, not
        // with its number of keys.
        AutoHKEY sub;
        res = RegOpenKeyExA(key, children[i].c_str(), 0, KEY_READ, sub.put());
        if (res == ERROR_SUCCESS)
            res = QueryTree(sub.get(), display + "\\" + children[i]);
    }
    return res;
}

int RegQuery(const Options& o) {
    AutoHKEY key;
    LONG res = RegOpenKeyExA(o.key.root, o.key.subKey.c_str(), 0, KEY_READ, key.put());
    if (res != ERROR_SUCCESS)
        return Win32Failure(res);
    int status = kExitOk;
    std::cout << "\n";
    // A named value takes precedence over /s: it is looked up in this key alone.
    if (o.hasValue) {
        DWORD type = 0;
        std::vector<BYTE> data;
        const char* name = o.valueName.empty() ? nullptr : o.valueName.c_str();
        if (ReadValue(key.get(), name, type, data)) {
            std::cout << o.key.Display() << "\n";
            PrintValue(o.valueName, type, data);
            std::cout << "\n";
        } else {
            std::cerr << kNotFound << "\n";
            // Kept in status and not in res, so the missing value is not reported a second time
            // below.
            status = kExitFailed;
        }
    } else if (o.recursive) {
        res = QueryTree(key.get(), o.key.Display());
    } else {
        std::cout << o.key.Display() << "\n";
        res = PrintValues(key.get());
        std::vector<std::string> children;
        if (res == ERROR_SUCCESS)
            res = SubKeys(key.get(), children);
        std::cout << "\n";
        for (const std::string& child : children)
            std::cout << o.key.Display() << "\\" << child << "\n";
    }
    if (res != ERROR_SUCCESS) {
        // Pushes the partial listing out before the error goes to the other stream, so the two
        // appear in that order.
        std::cout.flush();
        return Win32Failure(res); // never a listing that stops short in silence
    }
    return status;
}

int RegDelete(const Options& o) {
    if (!o.force)
        return SyntaxError("reg delete needs /f (it never asks)");
    LONG res;
    if (o.hasValue || o.allValues) {
        AutoHKEY key;
        res = RegOpenKeyExA(o.key.root, o.key.subKey.c_str(), 0, KEY_READ | KEY_WRITE, key.put());
        if (res != ERROR_SUCCESS)
            return Win32Failure(res, o.key.root);
        if (o.allValues) {
            std::vector<std::string> names;
            res = ValueNames(key.get(), names);
            if (res != ERROR_SUCCESS)
                return Win32Failure(res, o.key.root);
            for (const std::string& name : names) {
                LONG r = RegDeleteValueA(key.get(), name.empty() ? nullptr : name.c_str());
                if (r != ERROR_SUCCESS)
                    res = r;
            }
        } else {
            res = RegDeleteValueA(key.get(), o.valueName.empty() ? nullptr : o.valueName.c_str());
        }
    } else {
        if (o.key.subKey.empty())
            return SyntaxError("ERROR: Invalid key name: a root key cannot be deleted");
        res = RegDeleteTreeA(o.key.root, o.key.subKey.c_str());
    }
    if (res != ERROR_SUCCESS)
        return Win32Failure(res, o.key.root);
    return Changed(o.key.root);
}

// reg export KEY FILE [/y] [/reg:32|/reg:64]
int RegExport(const std::vector<std::string>& words) {
    std::vector<std::string> plain;
    bool overwrite = false;
    // Switches may stand before, between or after KEY and FILE; the two plain words keep their
    // order.
    for (const std::string& w : words) {
        if (IsSwitch(w, "y"))
            overwrite = true;
        else if (IsSwitch(w, "reg:32") || IsSwitch(w, "reg:64"))
            continue;
        else if (LooksLikeSwitch(w))
            return SyntaxError("ERROR: Invalid syntax: " + w);
        else
            plain.push_back(w);
    }
    if (plain.size() != 2)
        return SyntaxError("ERROR: Invalid syntax. usage: travinutil reg export KEY FILE [/y]");
    KeyPath key;
    if (!ParseKey(plain[0], key))
        return SyntaxError("ERROR: Invalid key name: " + plain[0]);
    // A file counts as existing if it can be opened for reading. The test comes before the export,
    // which is given the path without any word on overwriting.
    if (!overwrite && std::ifstream(plain[1]).good()) {
        std::cerr << "ERROR: " << plain[1] << " exists: overwriting it needs /y.\n";
        return kExitFailed;
    }
    LONG res = TravinRegExportKey(key.root, key.subKey.c_str(), plain[1].c_str());
    if (res != ERROR_SUCCESS)
        return Win32Failure(res);
    std::cout << kSuccess << "\n";
    return kExitOk;
}

// reg import FILE [/reg:32|/reg:64]
int RegImport(const std::vector<std::string>& words) {
    std::vector<std::string> plain;
    for (const std::string& w : words) {
        if (IsSwitch(w, "reg:32") || IsSwitch(w, "reg:64"))
            continue;
        if (LooksLikeSwitch(w))
            return SyntaxError("ERROR: Invalid syntax: " + w);
        plain.push_back(w);
    }
    if (plain.size() != 1)
        return SyntaxError("ERROR: Invalid syntax. usage: travinutil reg import FILE");
    LONG res = TravinRegImportFile(plain[0].c_str());
    if (res == ERROR_REGISTRY_CORRUPT) {
        std::cerr << "ERROR: " << plain[0] << " is not a registry file.\n";
        return kExitFailed;
    }
    if (res != ERROR_SUCCESS)
        return Win32Failure(res, HKEY_LOCAL_MACHINE);
    return Changed(HKEY_CLASSES_ROOT);
}

} // namespace

// Runs one reg command: the first word picks the verb and the rest goes to its handler, whose exit
// status is returned.
int RunReg(const std::vector<std::string>& words) {
    if (words.empty())
        return SyntaxError("ERROR: Invalid syntax. usage: travinutil reg "
                           "add|query|delete|export|import ...");
    std::string verb = words[0];
    std::vector<std::string> rest(words.begin() + 1, words.end());
    if (verb == "/?" || verb == "-?" || IsSwitch(verb, "help") || verb == "--help") {
        std::cout << kRegHelp;
        return kExitOk;
    }
    // Looked for in every word before a verb runs, so "delete KEY /f /?" prints the help and
    // deletes nothing.
    for (const std::string& w : rest) {
        if (w == "/?" || w == "-?") {
            std::cout << kRegHelp;
            return kExitOk;
        }
    }
    Options options;
    if (EqualsNoCase(verb, "add")) {
        // The verb is passed as a literal, not as typed, so "QUERY" works as well as "query" in
        // the comparison inside ParseOptions.
        int status = ParseOptions(rest, "add", options);
        return status != kExitOk ? status : RegAdd(options);
    }
    if (EqualsNoCase(verb, "query")) {
        int status = ParseOptions(rest, "query", options);
        return status != kExitOk ? status : RegQuery(options);
    }
    if (EqualsNoCase(verb, "delete")) {
        int status = ParseOptions(rest, "delete", options);
        return status != kExitOk ? status : RegDelete(options);
    }
    // export and import take file paths and read their own words; options stays unused for them.
    if (EqualsNoCase(verb, "export"))
        return RegExport(rest);
    if (EqualsNoCase(verb, "import"))
        return RegImport(rest);
    return SyntaxError("ERROR: Invalid syntax: " + verb +
                       " (add, query, delete, export or import)");
}

} // namespace travinutil
