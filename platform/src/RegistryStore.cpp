// REGEDIT4 reading and writing, and the locked, atomic update of the file.
#include "RegistryStore.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace travin_registry {

std::string foldCase(const std::string& name) {
    std::string out(name);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return out;
}

Key* Key::child(const std::string& childName) const {
    auto it = subkeys.find(foldCase(childName));
    return it == subkeys.end() ? nullptr : it->second.get();
}

Key* Key::childOrNew(const std::string& childName, bool& created) {
    std::unique_ptr<Key>& slot = subkeys[foldCase(childName)];
    created = false;
    if (!slot) {
        slot.reset(new Key);
        slot->name = childName;
        created = true;
    }
    return slot.get();
}

Value* Key::value(const std::string& valueName) {
    const std::string folded = foldCase(valueName);
    for (Value& v : values) {
        if (foldCase(v.name) == folded) {
            return &v;
        }
    }
    return nullptr;
}

bool Key::removeChild(const std::string& childName) {
    return subkeys.erase(foldCase(childName)) != 0;
}

bool Key::removeValue(const std::string& valueName) {
    const std::string folded = foldCase(valueName);
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (foldCase(it->name) == folded) {
            values.erase(it);
            return true;
        }
    }
    return false;
}

namespace {

// ---------------------------------------------------------------- parsing

std::vector<std::string> splitKeyPath(const std::string& path) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (c == '\\') {
            if (!part.empty()) {
                parts.push_back(part);
            }
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) {
        parts.push_back(part);
    }
    return parts;
}

// Maps the hive name of a section to the stored hive path.
bool hivePath(const std::string& hive, std::vector<std::string>& out) {
    const std::string h = foldCase(hive);
    if (h == "HKEY_LOCAL_MACHINE" || h == "HKEY_CURRENT_USER" || h == "HKEY_USERS" ||
        h == "HKEY_CURRENT_CONFIG") {
        out.assign(1, h);
        return true;
    }
    if (h == "HKEY_CLASSES_ROOT") {
        out = {"HKEY_LOCAL_MACHINE", "Software", "Classes"};
        return true;
    }
    return false;
}

Key* walk(Key& root, const std::vector<std::string>& parts, bool create) {
    Key* k = &root;
    for (const std::string& p : parts) {
        bool created;
        k = create ? k->childOrNew(p, created) : k->child(p);
        if (k == nullptr) {
            return nullptr;
        }
    }
    return k;
}

// Reads a quoted string at text[pos] ('"' expected); pos ends after the closing quote.
bool readQuoted(const std::string& text, size_t& pos, std::string& out) {
    if (pos >= text.size() || text[pos] != '"') {
        return false;
    }
    out.clear();
    for (++pos; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (c == '\\' && pos + 1 < text.size()) {
            out += text[++pos];
        } else if (c == '"') {
            ++pos;
            return true;
        } else {
            out += c;
        }
    }
    return false;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool readHexBytes(const std::string& text, std::vector<BYTE>& out) {
    out.clear();
    int pending = -1;
    for (char c : text) {
        if (c == ' ' || c == '\t') {
            continue;
        }
        if (c == ',') {
            if (pending >= 0 && pending < 16) {
                out.push_back(static_cast<BYTE>(pending));
            }
            pending = -1;
            continue;
        }
        const int d = hexDigit(c);
        if (d < 0) {
            return false;
        }
        if (pending < 0) {
            pending = d;
        } else if (pending < 16) {
            pending = pending * 16 + d;
            out.push_back(static_cast<BYTE>(pending));
            pending = 256; // byte done, wait for the comma
        } else {
            return false;
        }
    }
    if (pending >= 0 && pending < 256) {
        out.push_back(static_cast<BYTE>(pending));
    }
    return true;
}

bool parseData(const std::string& text, Value& v) {
    if (!text.empty() && text[0] == '"') {
        size_t pos = 0;
        std::string s;
        if (!readQuoted(text, pos, s)) {
            return false;
        }
        v.type = REG_SZ;
        v.data.assign(s.begin(), s.end());
        v.data.push_back(0);
        return true;
    }
    const std::string lower = foldCase(text);
    if (lower.compare(0, 6, "DWORD:") == 0) {
        const std::string digits = text.substr(6);
        if (digits.empty() || digits.size() > 8) {
            return false;
        }
        uint32_t n = 0;
        for (char c : digits) {
            const int d = hexDigit(c);
            if (d < 0) {
                return false;
            }
            n = n * 16 + static_cast<uint32_t>(d);
        }
        v.type = REG_DWORD;
        v.data.resize(4);
        std::memcpy(v.data.data(), &n, 4);
        return true;
    }
    if (lower.compare(0, 4, "HEX:") == 0) {
        v.type = REG_BINARY;
        return readHexBytes(text.substr(4), v.data);
    }
    if (lower.compare(0, 4, "HEX(") == 0) {
        const size_t close = text.find("):", 4);
        if (close == std::string::npos || close == 4 || close > 12) {
            return false;
        }
        uint32_t type = 0;
        for (size_t i = 4; i < close; ++i) {
            const int d = hexDigit(text[i]);
            if (d < 0) {
                return false;
            }
            type = type * 16 + static_cast<uint32_t>(d);
        }
        v.type = type;
        return readHexBytes(text.substr(close + 2), v.data);
    }
    return false;
}

std::string trimRight(const std::string& s) {
    size_t end = s.size();
    while (end > 0 && (s[end - 1] == ' ' || s[end - 1] == '\t' || s[end - 1] == '\r')) {
        --end;
    }
    return s.substr(0, end);
}

std::string trimLeft(const std::string& s) {
    size_t start = 0;
    while (start < s.size() && (s[start] == ' ' || s[start] == '\t')) {
        ++start;
    }
    return s.substr(start);
}

// ---------------------------------------------------------------- formatting

void appendEscaped(std::string& out, const std::string& s) {
    out += '"';
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    out += '"';
}

bool printableString(const std::vector<BYTE>& data) {
    if (data.empty() || data.back() != 0) {
        return false;
    }
    for (size_t i = 0; i + 1 < data.size(); ++i) {
        if (data[i] < 0x20 || data[i] == 0x7F) {
            return false;
        }
    }
    return true;
}

// Hex data wrapped as regedit does: lines of at most 80 columns, "\" to continue.
void appendHex(std::string& out, size_t column, const std::vector<BYTE>& data) {
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < data.size(); ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
        column += 2;
        if (i + 1 < data.size()) {
            out += ',';
            ++column;
            if (column > 76) {
                out += "\\\r\n  ";
                column = 2;
            }
        }
    }
}

void formatKey(std::string& out, const Key& key, const std::string& path, bool isHive) {
    if (!isHive || !key.values.empty()) {
        out += '[';
        out += path;
        out += "]\r\n";
        for (const Value& v : key.values) {
            const size_t lineStart = out.size();
            if (v.name.empty()) {
                out += '@';
            } else {
                appendEscaped(out, v.name);
            }
            out += '=';
            if (v.type == REG_SZ && printableString(v.data)) {
                appendEscaped(out, std::string(v.data.begin(), v.data.end() - 1));
            } else if (v.type == REG_DWORD && v.data.size() == 4) {
                uint32_t n;
                std::memcpy(&n, v.data.data(), 4);
                char buffer[16];
                std::snprintf(buffer, sizeof buffer, "dword:%08x", n);
                out += buffer;
            } else {
                if (v.type == REG_BINARY) {
                    out += "hex:";
                } else {
                    char buffer[24];
                    std::snprintf(buffer, sizeof buffer, "hex(%x):", static_cast<unsigned>(v.type));
                    out += buffer;
                }
                appendHex(out, out.size() - lineStart, v.data);
            }
            out += "\r\n";
        }
        out += "\r\n";
    }
    for (const auto& entry : key.subkeys) {
        formatKey(out, *entry.second, path + "\\" + entry.second->name, false);
    }
}

} // namespace

bool parseRegFile(const std::string& text, Key& root) {
    // Logical lines: hex data may continue over lines ending with '\'.
    std::vector<std::string> lines;
    {
        std::string current;
        bool continuing = false;
        size_t pos = 0;
        while (pos <= text.size()) {
            size_t end = text.find('\n', pos);
            if (end == std::string::npos) {
                end = text.size();
            }
            std::string line = trimRight(text.substr(pos, end - pos));
            pos = end + 1;
            if (continuing) {
                line = trimLeft(line);
            }
            const bool more = !line.empty() && line.back() == '\\' && line[0] != '[' &&
                              (continuing || line.find('=') != std::string::npos);
            if (more) {
                line.pop_back();
            }
            current += line;
            continuing = more;
            if (!more) {
                lines.push_back(current);
                current.clear();
            }
            if (end == text.size()) {
                break;
            }
        }
        if (!current.empty()) {
            lines.push_back(current);
        }
    }
    size_t first = 0;
    while (first < lines.size() && trimLeft(lines[first]).empty()) {
        ++first;
    }
    if (first == lines.size()) {
        return true; // an empty file is an empty store
    }
    std::string header = lines[first];
    if (header.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        header.erase(0, 3);
    }
    if (header != "REGEDIT4" && header != "Windows Registry Editor Version 5.00") {
        return false;
    }
    Key* current = nullptr;
    for (size_t i = first + 1; i < lines.size(); ++i) {
        const std::string line = trimLeft(lines[i]);
        if (line.empty() || line[0] == ';' || line[0] == '#') {
            continue;
        }
        if (line[0] == '[') {
            const size_t close = line.rfind(']');
            current = nullptr;
            if (close == std::string::npos) {
                continue;
            }
            std::string path = line.substr(1, close - 1);
            const bool remove = !path.empty() && path[0] == '-';
            if (remove) {
                path.erase(0, 1);
            }
            std::vector<std::string> parts = splitKeyPath(path);
            std::vector<std::string> full;
            if (parts.empty() || !hivePath(parts[0], full)) {
                continue;
            }
            full.insert(full.end(), parts.begin() + 1, parts.end());
            if (full.size() > kMaxKeyDepth) {
                continue; // deeper than any registry key may be
            }
            if (remove) {
                if (full.size() > 1) {
                    std::vector<std::string> parent(full.begin(), full.end() - 1);
                    if (Key* p = walk(root, parent, false)) {
                        p->removeChild(full.back());
                    }
                }
                continue;
            }
            current = walk(root, full, true);
            continue;
        }
        if (current == nullptr) {
            continue;
        }
        Value v;
        size_t pos = 0;
        if (line[0] == '@') {
            pos = 1;
        } else if (!readQuoted(line, pos, v.name)) {
            continue;
        }
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) {
            ++pos;
        }
        if (pos >= line.size() || line[pos] != '=') {
            continue;
        }
        const std::string data = trimLeft(line.substr(pos + 1));
        if (data == "-") {
            current->removeValue(v.name);
            continue;
        }
        if (!parseData(data, v)) {
            continue;
        }
        if (Value* existing = current->value(v.name)) {
            existing->type = v.type;
            existing->data = std::move(v.data);
        } else {
            current->values.push_back(std::move(v));
        }
    }
    return true;
}

std::string formatRegFile(const Key& root) {
    std::string out = "REGEDIT4\r\n\r\n";
    for (const auto& entry : root.subkeys) {
        formatKey(out, *entry.second, entry.second->name, true);
    }
    return out;
}

// ---------------------------------------------------------------- the file

namespace {

std::string environment(const char* name) {
    const DWORD size = GetEnvironmentVariableA(name, nullptr, 0);
    if (size == 0) {
        return std::string();
    }
    std::string value(size, '\0');
    const DWORD got = GetEnvironmentVariableA(name, &value[0], size);
    if (got >= size) {
        return std::string();
    }
    value.resize(got);
    return value;
}

LONG errorFromErrno(int err, LONG fallback) {
    if (err == EACCES || err == EPERM || err == EROFS) {
        return ERROR_ACCESS_DENIED;
    }
    if (err == ENOMEM) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    return fallback;
}

LONG readWholeFile(const std::string& path, std::string& text, bool& exists) {
    text.clear();
    exists = false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return ERROR_SUCCESS;
        }
        return errorFromErrno(errno, ERROR_CANTREAD);
    }
    exists = true;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int err = errno;
            ::close(fd);
            return errorFromErrno(err, ERROR_CANTREAD);
        }
        if (n == 0) {
            break;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return ERROR_SUCCESS;
}

bool makeFolders(const std::string& folder) {
    if (folder.empty()) {
        return true;
    }
    struct stat st;
    if (::stat(folder.c_str(), &st) == 0) {
        return S_ISDIR(st.st_mode);
    }
    const size_t slash = folder.rfind('/');
    if (slash != std::string::npos && slash > 0 && !makeFolders(folder.substr(0, slash))) {
        return false;
    }
    return ::mkdir(folder.c_str(), 0777) == 0 || errno == EEXIST;
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

LONG writeAtomically(const std::string& path, const std::string& text) {
    std::string pattern = path + ".tmp.XXXXXX";
    const int fd = ::mkostemp(&pattern[0], O_CLOEXEC);
    if (fd < 0) {
        return errorFromErrno(errno, ERROR_CANTWRITE);
    }
    struct stat st;
    const mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    ::fchmod(fd, mode);
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int err = errno;
            ::close(fd);
            ::unlink(pattern.c_str());
            return errorFromErrno(err, ERROR_CANTWRITE);
        }
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int err = errno;
        ::unlink(pattern.c_str());
        return errorFromErrno(err, ERROR_CANTWRITE);
    }
    if (::rename(pattern.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(pattern.c_str());
        return errorFromErrno(err, ERROR_CANTWRITE);
    }
    return ERROR_SUCCESS;
}

std::mutex& writeMutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}

} // namespace

std::string storePath() {
    std::string path = environment("TRAVINUTILITY_REGISTRY");
    if (!path.empty()) {
        return path;
    }
    std::string config = environment("XDG_CONFIG_HOME");
    if (config.empty() || config[0] != '/') {
        std::string home = environment("HOME");
        if (home.empty()) {
            if (const passwd* pw = ::getpwuid(::getuid())) {
                home = pw->pw_dir;
            }
        }
        config = home + "/.config";
    }
    return config + "/TravinUtility/registry.reg";
}

LONG loadStore(Key& root) {
    root.values.clear();
    root.subkeys.clear();
    std::string text;
    bool exists;
    const LONG rc = readWholeFile(storePath(), text, exists);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    if (!parseRegFile(text, root)) {
        root.subkeys.clear();
        return ERROR_REGISTRY_CORRUPT;
    }
    return ERROR_SUCCESS;
}

LONG updateStoreImpl(LONG (*change)(Key&, bool&, void*), void* context) {
    const std::string path = storePath();
    std::lock_guard<std::mutex> processLock(writeMutex());
    if (!makeFolders(folderOf(path))) {
        return errorFromErrno(errno, ERROR_CANTWRITE);
    }
    const std::string lockPath = path + ".lock";
    const int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lockFd < 0) {
        return errorFromErrno(errno, ERROR_CANTWRITE);
    }
    while (::flock(lockFd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            const int err = errno;
            ::close(lockFd);
            return errorFromErrno(err, ERROR_CANTWRITE);
        }
    }
    Key root;
    LONG rc = loadStore(root);
    if (rc == ERROR_SUCCESS) {
        bool dirty = false;
        rc = change(root, dirty, context);
        if (rc == ERROR_SUCCESS && dirty) {
            rc = writeAtomically(path, formatRegFile(root));
        }
    }
    ::flock(lockFd, LOCK_UN);
    ::close(lockFd);
    return rc;
}

} // namespace travin_registry
