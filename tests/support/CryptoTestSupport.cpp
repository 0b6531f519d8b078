/*
 * Sets up a private environment for crypto tests and gives them helpers to change and inspect it.
 * A CryptoSandbox points TRAVINUTILITY_REGISTRY at a store in its own folder, writes the
 * pass-phrase file and records three paths through SetRegistryString; the key and certificate
 * files are left for the test to make. DebugLines gathers debug output through a callback until it
 * is destroyed, and RunShell, with Quote for its arguments, runs other programs.
 */
#include "CryptoTestSupport.h"

#include <travin_platform_ext.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace crypto_test {

const char kPassPhrase[] = "3fS9k5K26tV42i8K2h91H0a3s8L4i0A5";

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& contents, unsigned mode) {
    {
        // The block closes and so flushes the stream before chmod, which then sets the exact mode
        // whatever the umask is.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << contents;
    }
    ::chmod(path.c_str(), mode);
}

bool FileExists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// A file that cannot be examined gives 0, the same as one with no permission bits. The mask keeps
// the setuid, setgid and sticky bits.
unsigned FileMode(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return 0;
    }
    return info.st_mode & 07777;
}

void SetRegistryValue(const std::string& key, const std::string& name, DWORD type,
                      const std::string& bytes) {
    HKEY opened = nullptr;
    // A failed ASSERT_EQ leaves this function only; the calling test runs on with the failure
    // recorded.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &opened, nullptr));
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExA(opened, name.c_str(), 0, type,
                                            reinterpret_cast<const BYTE*>(bytes.data()),
                                            static_cast<DWORD>(bytes.size())));
    RegCloseKey(opened);
}

void SetRegistryString(const std::string& key, const std::string& name, const std::string& value) {
    // The extra byte is the NUL that c_str() guarantees, as a REG_SZ is stored with its
    // terminator: "abc" is written as 4 bytes.
    SetRegistryValue(key, name, REG_SZ, std::string(value.c_str(), value.size() + 1));
}

// An absent key or value is no error here.
void DeleteRegistryValue(const std::string& key, const std::string& name) {
    HKEY opened = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_ALL_ACCESS, &opened) ==
        ERROR_SUCCESS) {
        RegDeleteValueA(opened, name.c_str());
        RegCloseKey(opened);
    }
}

std::string BinaryDir() {
    return TRAVIN_TEST_BIN_DIR;
}

DebugLines::DebugLines() {
    TravinSetDebugOutputSink(&DebugLines::Sink, this, nullptr);
}

DebugLines::~DebugLines() {
    TravinSetDebugOutputSink(nullptr, nullptr, nullptr);
}

void DebugLines::Sink(const char* line, void* context) {
    // The callback is static, so the object comes back through context. The lock keeps a line from
    // being added while take() swaps the list.
    auto* self = static_cast<DebugLines*>(context);
    std::lock_guard<std::mutex> lock(self->m_mutex);
    self->m_lines.emplace_back(line);
}

std::vector<std::string> DebugLines::take() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> lines;
    // The swap also empties the collection, so a call returns just the lines added since the
    // previous one.
    lines.swap(m_lines);
    return lines;
}

CryptoSandbox::CryptoSandbox() {
    if (const char* old = std::getenv("TRAVINUTILITY_REGISTRY")) {
        m_hadRegistry = true;
        m_oldRegistry = old;
    }
    ::setenv("TRAVINUTILITY_REGISTRY", registry().c_str(), 1);
    WriteFile(passPhrasePath(), kPassPhrase, 0600);
    // The variable is set by now, so these values are meant for the sandbox's store. Written any
    // earlier, they would go to the store in use before.
    SetRegistryString(kControlKey, kPrivateKeyPathValue, keyPath());
    SetRegistryString(kControlKey, kCertificatePathValue, certPath());
    SetRegistryString(kControlKey, kKeyPassPhraseFileValue, passPhrasePath());
}

CryptoSandbox::~CryptoSandbox() {
    if (m_hadRegistry) {
        ::setenv("TRAVINUTILITY_REGISTRY", m_oldRegistry.c_str(), 1);
    } else {
        ::unsetenv("TRAVINUTILITY_REGISTRY");
    }
}

int RunShell(const std::string& command, std::string* output) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    std::array<char, 4096> chunk{};
    std::string text;
    std::size_t got = 0;
    // The output is drained before pclose, which waits for the command; a command that filled the
    // pipe could otherwise never finish.
    while ((got = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) {
        text.append(chunk.data(), got);
    }
    const int status = ::pclose(pipe);
    if (output != nullptr) {
        *output = std::move(text);
    }
    // A command ended by a signal gives -1, as does a pipe that could not be opened.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            // Nothing can be escaped inside single quotes, so the quoting is closed, an escaped
            // quote added and the quoting opened again: it's becomes 'it'\''s'.
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

} // namespace crypto_test
