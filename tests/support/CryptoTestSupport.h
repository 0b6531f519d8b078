#pragma once

#include "TempFolder.h"

#include <ClientSettingNames.h>

#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

namespace crypto_test {

// A pass phrase of the documented form: 32 hexadecimal digits, mixed case.
extern const char kPassPhrase[];

using ::TempFolder;

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& contents, unsigned mode = 0600);
bool FileExists(const std::string& path);
unsigned FileMode(const std::string& path);

// Registry values under HKEY_LOCAL_MACHINE in the store of the test.
void SetRegistryValue(const std::string& key, const std::string& name, DWORD type,
                      const std::string& bytes);
void SetRegistryString(const std::string& key, const std::string& name, const std::string& value);
void DeleteRegistryValue(const std::string& key, const std::string& name);

// The keys of the client settings.
inline constexpr const char* kClientKey = kQuellonClientKey;
inline constexpr const char* kControlKey = kEncryptionControlKey;

// Folder of the built modules and programs (the crypto library among them).
std::string BinaryDir();

// Collects the debug output lines of the process while it lives.
class DebugLines {
public:
    DebugLines();
    DebugLines(const DebugLines&) = delete;
    DebugLines& operator=(const DebugLines&) = delete;
    ~DebugLines();
    std::vector<std::string> take();

private:
    static void Sink(const char* line, void* context);
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// Everything an operation reads, in a folder of its own: the registry store
// (TRAVINUTILITY_REGISTRY), the key, certificate and pass-phrase paths.
class CryptoSandbox {
public:
    CryptoSandbox();
    ~CryptoSandbox();
    const TempFolder& dir() const { return m_dir; }
    std::string registry() const { return m_dir.file("registry.reg"); }
    std::string keyPath() const { return m_dir.file("key.pem"); }
    std::string certPath() const { return m_dir.file("cert.pem"); }
    std::string passPhrasePath() const { return m_dir.file("passphrase"); }

private:
    TempFolder m_dir;
    std::string m_oldRegistry;
    bool m_hadRegistry = false;
};

// Runs a shell command; gives its exit status and standard output.
int RunShell(const std::string& command, std::string* output = nullptr);
std::string Quote(const std::string& text);

} // namespace crypto_test
