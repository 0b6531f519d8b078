// Commands for people over the Crypto object: sha1, keygen, encrypt, decrypt
// and p12-cn. A failed operation gives an empty result; the commands then
// say so, show the debug lines the call wrote and exit with status 1.
#include "ToolSupport.h"

#include <travin_platform_ext.h>

#include <Win32Handles.h>

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

namespace travinutil {
namespace {

const char kProgId[] = "TravinUtility.Crypto";

// Collects the debug lines written while it lives and hands each on to the
// sink that was installed before (the trace, if asked for).
class DebugLineCapture {
public:
    DebugLineCapture() { m_previous = TravinSetDebugOutputSink(&Sink, this, &m_previousContext); }
    ~DebugLineCapture() { TravinSetDebugOutputSink(m_previous, m_previousContext, nullptr); }
    DebugLineCapture(const DebugLineCapture&) = delete;
    DebugLineCapture& operator=(const DebugLineCapture&) = delete;

    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }

private:
    static void Sink(const char* line, void* context) {
        auto* self = static_cast<DebugLineCapture*>(context);
        {
            std::lock_guard<std::mutex> lock(self->m_mutex);
            self->m_lines.emplace_back(line);
        }
        if (self->m_previous != nullptr)
            self->m_previous(line, self->m_previousContext);
    }

    TravinDebugSink m_previous = nullptr;
    void* m_previousContext = nullptr;
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

int NoResult(const std::string& command, const std::string& what, DebugLineCapture& capture) {
    std::cerr << "travinutil: " << command << ": " << what << "\n";
    const std::vector<std::string> lines = capture.lines();
    if (lines.empty()) {
        std::cerr << "travinutil: no debug output was written\n";
    } else {
        std::cerr << "travinutil: debug output:\n";
        for (const std::string& line : lines)
            std::cerr << "  " << line << "\n";
    }
    return kExitFailed;
}

// Calls METHOD and prints its result; an empty result is a failure.
int CallForText(const std::string& command, const char* method,
                const std::vector<CallArgument>& args) {
    DebugLineCapture capture;
    std::string result;
    bool hasResult = false;
    const int status = CallMethod(kProgId, method, args, result, hasResult);
    if (status != kExitOk)
        return status;
    if (result.empty())
        return NoResult(command, "the operation gave an empty result", capture);
    std::cout << result << "\n";
    return kExitOk;
}

// Leading options: --trace everywhere, those of valueOptions with a value
// (--name VALUE or --name=VALUE) and those of flags without one.
bool TakeOptions(const std::vector<std::string>& words, size_t& next,
                 const std::vector<std::string>& valueOptions,
                 std::vector<std::pair<std::string, std::string>>& values, std::string& error,
                 const std::vector<std::string>& flags = {}) {
    for (next = 0; next < words.size(); ++next) {
        const std::string& word = words[next];
        if (word == "--") {
            ++next;
            return true;
        }
        if (word.size() < 2 || word.compare(0, 2, "--") != 0)
            return true;
        if (word == "--trace") {
            EnableTrace();
            continue;
        }
        std::string name = word;
        std::string value;
        const bool inlineValue = SplitOptionValue(word, name, value);
        bool known = false;
        for (const std::string& option : valueOptions) {
            if (name == option) {
                if (!inlineValue) {
                    if (next + 1 >= words.size()) {
                        error = word + " needs a value";
                        return false;
                    }
                    value = words[++next];
                }
                values.emplace_back(name, value);
                known = true;
            }
        }
        for (const std::string& flag : flags) {
            if (word == flag) {
                values.emplace_back(word, std::string());
                known = true;
            }
        }
        if (!known) {
            error = "unknown option " + word;
            return false;
        }
    }
    return true;
}

bool HasOption(const std::vector<std::pair<std::string, std::string>>& values, const char* name) {
    for (const auto& value : values) {
        if (value.first == name)
            return true;
    }
    return false;
}

// A FILE argument as an argument text: "-" is standard input.
std::string FileSource(const std::string& file) {
    return file == "-" ? "@-" : "@" + file;
}

// The text argument at words[next] (TEXT, @FILE, @-, @@TEXT, - for standard
// input), else standard input.
bool TextArgument(const std::vector<std::string>& words, size_t next, CallArgument& arg,
                  std::string& error) {
    if (next >= words.size() || words[next] == "-")
        return ReadArgumentText("@-", arg.text, error);
    return ReadArgumentText(words[next], arg.text, error);
}

int RunSha1(const std::vector<std::string>& words) {
    size_t next = 0;
    std::vector<std::pair<std::string, std::string>> values;
    std::string error;
    if (!TakeOptions(words, next, {}, values, error))
        return UsageError(error);
    if (words.size() > next + 1)
        return UsageError("usage: travinutil sha1 [TEXT]");
    CallArgument text;
    if (!TextArgument(words, next, text, error))
        return UsageError(error);
    return CallForText("sha1", "SHA1", {text});
}

std::string RegistryValue(const char* name) {
    AutoHKEY held;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vantrel\\QuellonClient\\EncryptionControl", 0,
                      KEY_READ, held.put()) != ERROR_SUCCESS)
        return std::string();
    const HKEY key = held.get();
    std::string value;
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        type == REG_SZ && size > 0) {
        std::vector<char> data(size);
        if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                             &size) == ERROR_SUCCESS)
            value.assign(data.data(), size > 0 && data[size - 1] == 0 ? size - 1 : size);
    }
    return value;
}

// Identifies the file now at path (0 when there is none). A written pair is
// put in place by renaming, so each success gives both files new identities.
unsigned long long FileIdentity(const std::string& path) {
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0)
        return 0;
    return static_cast<unsigned long long>(info.st_ino) ^
           (static_cast<unsigned long long>(info.st_dev) << 40);
}

int RunKeygen(const std::vector<std::string>& words) {
    size_t next = 0;
    std::vector<std::pair<std::string, std::string>> values;
    std::string error;
    if (!TakeOptions(words, next, {}, values, error, {"--force"}))
        return UsageError(error);
    if (next != words.size())
        return UsageError("usage: travinutil keygen [--force]");
    const std::string keyPath = RegistryValue("PrivateKeyPath");
    const std::string certPath = RegistryValue("CertificatePath");
    const unsigned long long keyBefore = FileIdentity(keyPath);
    const unsigned long long certBefore = FileIdentity(certPath);
    if ((keyBefore != 0 || certBefore != 0) && !HasOption(values, "--force")) {
        std::cerr << "travinutil: keygen: a key pair is there already ("
                  << (keyBefore != 0 ? keyPath : certPath)
                  << "); give --force to replace it: messages made for the old "
                     "certificate can then no longer be decrypted\n";
        return kExitFailed;
    }

    DebugLineCapture capture;
    std::string result;
    bool hasResult = false;
    const int status = CallMethod(kProgId, "InitializeKeyPairAndCert", {}, result, hasResult);
    if (status != kExitOk)
        return status;
    const unsigned long long keyAfter = FileIdentity(keyPath);
    const unsigned long long certAfter = FileIdentity(certPath);
    if (keyAfter == 0 || certAfter == 0 || keyAfter == keyBefore || certAfter == certBefore)
        return NoResult("keygen", "no new key pair was written", capture);
    std::cout << "private key: " << keyPath << "\ncertificate: " << certPath << "\n";
    return kExitOk;
}

int RunEncrypt(const std::vector<std::string>& words) {
    size_t next = 0;
    std::vector<std::pair<std::string, std::string>> values;
    std::string error;
    if (!TakeOptions(words, next, {"--cert"}, values, error))
        return UsageError(error);
    if (values.size() != 1 || words.size() > next + 1)
        return UsageError("usage: travinutil encrypt --cert FILE [TEXT]");
    if (values[0].second == "-" && (next >= words.size() || words[next] == "-"))
        return UsageError(
            "encrypt: the certificate and the text cannot both come from standard input");
    CallArgument text;
    CallArgument cert;
    if (!TextArgument(words, next, text, error) ||
        !ReadArgumentText(FileSource(values[0].second), cert.text, error))
        return UsageError(error);
    return CallForText("encrypt", "EncryptWithCert", {text, cert});
}

int RunDecrypt(const std::vector<std::string>& words) {
    size_t next = 0;
    std::vector<std::pair<std::string, std::string>> values;
    std::string error;
    if (!TakeOptions(words, next, {}, values, error))
        return UsageError(error);
    if (words.size() > next + 1)
        return UsageError("usage: travinutil decrypt [FILE]");
    CallArgument message;
    const std::string source = next < words.size() ? FileSource(words[next]) : "@-";
    if (!ReadArgumentText(source, message.text, error))
        return UsageError(error);
    return CallForText("decrypt", "Decrypt", {message});
}

// The first line of a stream, without its line end.
std::string FirstLine(std::istream& in) {
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// Prompts on standard error and reads one line from the terminal on standard
// input with echo off; the terminal's settings come back afterwards.
bool ReadPasswordFromTerminal(std::string& password) {
    termios saved{};
    if (::tcgetattr(STDIN_FILENO, &saved) != 0)
        return false;
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    // Echo goes off (and earlier type-ahead is dropped) before the prompt
    // shows, so that nothing typed after the prompt is lost or echoed.
    if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0)
        return false;
    std::cerr << "Password: " << std::flush;
    password = FirstLine(std::cin);
    const bool restored = ::tcsetattr(STDIN_FILENO, TCSADRAIN, &saved) == 0;
    return restored && !std::cin.bad();
}

int RunP12Cn(const std::vector<std::string>& words) {
    size_t next = 0;
    std::vector<std::pair<std::string, std::string>> values;
    std::string error;
    if (!TakeOptions(words, next, {"--password-file"}, values, error))
        return UsageError(error);
    if (values.size() > 1 || words.size() != next + 1)
        return UsageError("usage: travinutil p12-cn [--password-file FILE] FILE");
    CallArgument path;
    path.text = words[next];
    CallArgument password;
    if (values.empty() || values[0].second == "-") {
        if (values.empty() && ::isatty(STDIN_FILENO) == 1) {
            if (!ReadPasswordFromTerminal(password.text))
                return UsageError("p12-cn: cannot read the password from the terminal");
        } else {
            password.text = FirstLine(std::cin);
        }
    } else {
        std::ifstream in(values[0].second, std::ios::binary);
        if (!in)
            return UsageError("cannot read " + values[0].second);
        password.text = FirstLine(in);
    }
    return CallForText("p12-cn", "GetP12SubjectCommonName", {path, password});
}

} // namespace

TRAVINUTIL_COMMAND_HELP(
    sha1Command, "sha1",
    "  travinutil sha1 [TEXT]              (TEXT, @FILE; - or nothing: standard input)\n",
    "Prints the SHA-1 digest of the UTF-8 text as 40 lower-case hexadecimal digits.\n", &RunSha1);
TRAVINUTIL_COMMAND_HELP(
    keygenCommand, "keygen",
    "  travinutil keygen [--force]         (new key pair at the registry's paths)\n",
    "Creates an RSA key pair and a self-signed certificate (InitializeKeyPairAndCert)\n"
    "at PrivateKeyPath and CertificatePath, the key encrypted with the pass phrase of\n"
    "KeyPassPhraseFile. An existing pair is replaced only with --force.\n",
    &RunKeygen);
TRAVINUTIL_COMMAND_HELP(encryptCommand, "encrypt", "  travinutil encrypt --cert FILE [TEXT]\n",
                        "Encrypts TEXT (@FILE; - or nothing: standard input) for the PEM\n"
                        "certificate in FILE (- for standard input) as an S/MIME message.\n",
                        &RunEncrypt);
TRAVINUTIL_COMMAND_HELP(
    decryptCommand, "decrypt",
    "  travinutil decrypt [FILE]           (the message; - or nothing: standard input)\n",
    "Decrypts an S/MIME message with the stored private key and certificate.\n", &RunDecrypt);
TRAVINUTIL_COMMAND_HELP(
    p12CnCommand, "p12-cn",
    "  travinutil p12-cn [--password-file PWFILE] FILE\n"
    "      the password is the first line of PWFILE or of standard input\n",
    "Prints the subject common name of the first certificate of the PKCS#12 FILE.\n"
    "The password is never taken from the command line: it is the first line of\n"
    "PWFILE (- for standard input), else of standard input; at a terminal it is\n"
    "asked for without echo.\n",
    &RunP12Cn);

} // namespace travinutil
