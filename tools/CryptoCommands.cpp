// Commands for people over the Crypto object: sha1, keygen, encrypt, decrypt
// and p12-cn (on Linux decrypt calls the operation underneath directly). A failed operation gives
// an empty result; the commands then say what is wrong with the input when they can find it, else
// show the debug lines the call wrote and point to doctor; they exit with status 1.
#include "CommandOptions.h"
#include "Doctor.h"
#include "LateBoundCall.h"
#include "ToolCommands.h"
#include "ToolOutput.h"
#include "ToolPlatform.h"

#include <ClientSettingNames.h>
#include <RegularFile.h>
#include <Win32Handles.h>

#ifndef _WIN32
#include <CryptoFailureReport.h>
#include <CryptoOperations.h>
#endif

#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace travinutil {
namespace {

const char kProgId[] = "TravinUtility.Crypto";

// The longest password p12-cn reads, without its line end.
constexpr size_t kMaxPasswordBytes = 4096;

// Collects the debug lines written while it lives and hands each on to the
// sink that was installed before (the trace, if asked for).
class DebugLineCapture {
public:
    // The sink is given this object's address, so the object must stay where it is, which is why
    // copying is deleted.
    DebugLineCapture() { m_previous = SetDebugLineSink(&Sink, this, &m_previousContext); }
    // Puts the earlier sink back. Captures that overlap must therefore end in the reverse order of
    // their start, or a sink of a dead object would be installed again.
    ~DebugLineCapture() { SetDebugLineSink(m_previous, m_previousContext, nullptr); }
    DebugLineCapture(const DebugLineCapture&) = delete;
    DebugLineCapture& operator=(const DebugLineCapture&) = delete;

    // Returns a copy made under the lock, so the caller can walk it while further lines are still
    // being added.
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }

private:
    static void Sink(const char* line, void* context) {
        auto* self = static_cast<DebugLineCapture*>(context);
        {
            // The lock covers just the append and is released before the line is passed on, so the
            // earlier sink runs without it. The line is copied into the vector and need not
            // outlive the call.
            std::lock_guard<std::mutex> lock(self->m_mutex);
            self->m_lines.emplace_back(line);
        }
        if (self->m_previous != nullptr)
            self->m_previous(line, self->m_previousContext);
    }

    DebugLineSink m_previous = nullptr;
    void* m_previousContext = nullptr;
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// After a failed Crypto call: where to look next.
int PointToDoctor(int status) {
    // The status is handed back unchanged, so callers can print the hint and return in one
    // statement.
    std::cerr << "travinutil: run `travinutil doctor` to see which step fails\n";
    return status;
}

// Must run while the capture still lives, after the call whose lines it shows. It gives
// kExitFailed, which tells an operation without a result from a call that itself failed and keeps
// its own status.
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
    return PointToDoctor(kExitFailed);
}

// Calls METHOD and prints its result; an empty result is a failure, which
// inputProblem (when given) may find in the input: it then says what is wrong
// with it instead of pointing to doctor.
int CallForText(const std::string& command, const char* method, std::vector<CallArgument> args,
                const std::function<std::string()>& inputProblem = nullptr) {
    DebugLineCapture capture;
    std::string result;
    bool hasResult = false;
    const int status = CallMethod(kProgId, method, std::move(args), result, hasResult);
    if (status != kExitOk)
        return PointToDoctor(status);
    if (result.empty()) {
        const std::string problem = inputProblem ? inputProblem() : std::string();
        if (!problem.empty()) {
            std::cerr << "travinutil: " << command << ": " << problem << "\n";
            return kExitFailed;
        }
        return NoResult(command, "the operation gave an empty result", capture);
    }
    std::cout << result << "\n";
    return kExitOk;
}

// A FILE argument as an argument text: "-" is standard input.
std::string FileSource(const std::string& file) {
    return file == "-" ? "@-" : "@" + file;
}

// The text argument among the operands (TEXT, @FILE, @-, @@TEXT, - for
// standard input), else standard input; a large file is read as call reads
// it, straight into the argument's BSTR.
bool TextArgument(const std::vector<std::string>& operands, CallArgument& arg, std::string& error) {
    if (operands.empty() || operands.front() == "-")
        return ReadCallArgument("@-", arg, error);
    return ReadCallArgument(operands.front(), arg, error);
}

// Gives an empty string when the key or the value is missing, or when the value is not a REG_SZ.
std::string RegistryValue(const char* name) {
    AutoHKEY held;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kEncryptionControlKey, 0, KEY_READ, held.put()) !=
        ERROR_SUCCESS)
        return std::string();
    const HKEY key = held.get();
    std::string value;
    DWORD type = 0;
    DWORD size = 0;
    // The first query passes no buffer and just learns the type and the size in bytes; the second
    // one fetches the data.
    if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        type == REG_SZ && size > 0) {
        // The stored size normally counts the closing null, but a value may have been written
        // without it. One null at the end is dropped if present: 5 bytes holding abcd and a null
        // give abcd, and 4 bytes holding abcd give the same.
        std::vector<char> data(size);
        if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                             &size) == ERROR_SUCCESS)
            value.assign(data.data(), size > 0 && data[size - 1] == 0 ? size - 1 : size);
    }
    return value;
}

} // namespace

int RunSha1(const std::vector<std::string>& words) {
    CommandWords line;
    if (!line.Read(words, {}, 0, 1, "travinutil sha1 [TEXT]"))
        return kExitUsage;
    CallArgument text;
    std::string error;
    if (!TextArgument(line.operands(), text, error))
        return UsageError(error);
    // Moved, not copied: an initializer list would copy a large text.
    std::vector<CallArgument> args;
    args.push_back(std::move(text));
    return CallForText("sha1", "SHA1", std::move(args));
}

// What a file holds, as far as a key or certificate file can hold; empty
// when it cannot be read.
std::string PairFileBytes(const std::string& path) {
    constexpr std::size_t kMost = 1u << 20;
    std::string contents;
    return !path.empty() && ReadRegularFile(path, contents, kMost) ? contents : std::string();
}

// A written pair is put in place by renaming, so each success gives both
// files new identities (FileIdentity) and new contents. A concurrent keygen
// can free a file's identity for ours to take: the contents tell then.
int RunKeygen(const std::vector<std::string>& words) {
    CommandWords line;
    if (!line.Read(words, {{"--force", nullptr}}, 0, 0, "travinutil keygen [--force]"))
        return kExitUsage;
    const std::string keyPath = RegistryValue(kPrivateKeyPathValue);
    const std::string certPath = RegistryValue(kCertificatePathValue);
    const unsigned long long keyBefore = FileIdentity(keyPath);
    const unsigned long long certBefore = FileIdentity(certPath);
    if ((keyBefore != 0 || certBefore != 0) && !line.Has("--force")) {
        std::cerr << "travinutil: keygen: a key pair is there already ("
                  << (keyBefore != 0 ? keyPath : certPath)
                  << "); give --force to replace it: messages made for the old "
                     "certificate can then no longer be decrypted\n";
        return kExitFailed;
    }

    const std::string keyBytes = PairFileBytes(keyPath);
    const std::string certBytes = PairFileBytes(certPath);

    DebugLineCapture capture;
    std::string result;
    bool hasResult = false;
    const int status = CallMethod(kProgId, "InitializeKeyPairAndCert", {}, result, hasResult);
    if (status != kExitOk)
        return PointToDoctor(status);
    const unsigned long long keyAfter = FileIdentity(keyPath);
    const unsigned long long certAfter = FileIdentity(certPath);
    const bool keyNew = keyAfter != keyBefore || PairFileBytes(keyPath) != keyBytes;
    const bool certNew = certAfter != certBefore || PairFileBytes(certPath) != certBytes;
    if (keyAfter == 0 || certAfter == 0 || !keyNew || !certNew)
        return NoResult("keygen", "no new key pair was written", capture);
    std::cout << "private key: " << keyPath << "\ncertificate: " << certPath << "\n";
    return kExitOk;
}

int RunEncrypt(const std::vector<std::string>& words) {
    const char kUsage[] = "travinutil encrypt --cert FILE [TEXT]";
    CommandWords line;
    if (!line.Read(words, {{"--cert", "a file"}}, 0, 1, kUsage))
        return kExitUsage;
    if (line.Count("--cert") != 1)
        return UsageError(std::string("usage: ") + kUsage);
    const std::string certFile = line.Values("--cert").front();
    const std::vector<std::string>& operands = line.operands();
    if (certFile == "-" && (operands.empty() || operands.front() == "-"))
        return UsageError(
            "encrypt: the certificate and the text cannot both come from standard input");
    CallArgument text;
    CallArgument cert;
    std::string error;
    if (!TextArgument(operands, text, error) ||
        !ReadArgumentText(FileSource(certFile), cert.text, error))
        return UsageError(error);
    // The call takes the texts: a certificate of a usual size is kept to say
    // what is wrong with it.
    const bool keep = cert.text.size() <= (std::size_t(1) << 20);
    const std::string certText = keep ? cert.text : std::string();
    std::vector<CallArgument> args;
    args.push_back(std::move(text));
    args.push_back(std::move(cert));
    return CallForText("encrypt", "EncryptWithCert", std::move(args), [&] {
        return keep
                   ? CertificateTextProblem(certText, certFile == "-" ? "standard input" : certFile)
                   : std::string();
    });
}

#ifdef _WIN32
// On Windows travinutil.exe links OpenSSL 3 for doctor, whose names the crypto
// operations' forwarding entries bear too: decrypt takes the COM route.
int RunDecrypt(const std::vector<std::string>& words) {
    CommandWords line;
    if (!line.Read(words, {}, 0, 1, "travinutil decrypt [FILE]"))
        return kExitUsage;
    CallArgument message;
    const std::string source = line.operands().empty() ? "@-" : FileSource(line.operands().front());
    std::string error;
    // A large message goes straight into the argument's BSTR.
    if (!ReadCallArgument(source, message, error))
        return UsageError(error);
    std::vector<CallArgument> args;
    args.push_back(std::move(message));
    return CallForText("decrypt", "Decrypt", std::move(args));
}
#else
// The decryption itself, without the COM boundary, whose UTF-16 copies of the
// message and of the plain text would take four times what they hold: the
// message is read once as bytes and turned into what the object's BSTR
// argument would give it, and the plain text is written while it is held,
// as the object's result would come out.
int RunDecrypt(const std::vector<std::string>& words) {
    CommandWords line;
    if (!line.Read(words, {}, 0, 1, "travinutil decrypt [FILE]"))
        return kExitUsage;
    const std::string source = line.operands().empty() ? "@-" : FileSource(line.operands().front());
    std::string message;
    std::string error;
    if (!ReadArgumentText(source, message, error))
        return UsageError(error);
    // Standard input is read into room that grows by halves: what it did not
    // use goes back before the decryption takes its own.
    message.shrink_to_fit();
    ConvertAsBstrCarries(message);
    DebugLineCapture capture;
    bool written = false;
    try {
        DecryptWithStoredKey(std::move(message), [&written](const char* text, std::size_t size) {
            if (size == 0)
                return;
            WriteConvertedUtf8(std::cout, text, size);
            written = true;
        });
    } catch (...) {
        // What the object's method does with an exception that no operation
        // handled: its debug line, and the empty result.
        ReportEscapedCryptoException();
    }
    if (!written)
        return NoResult("decrypt", "the operation gave an empty result", capture);
    std::cout << "\n";
    return kExitOk;
}
#endif

int RunP12Cn(const std::vector<std::string>& words) {
    const char kUsage[] = "travinutil p12-cn [--password-file FILE] FILE";
    CommandWords line;
    if (!line.Read(words, {{"--password-file", "a file"}}, 1, 1, kUsage))
        return kExitUsage;
    if (line.Count("--password-file") > 1)
        return UsageError(std::string("usage: ") + kUsage);
    const std::vector<std::string> values = line.Values("--password-file");
    CallArgument path;
    path.text = line.operands().front();
    CallArgument password;
    const bool fromFile = !values.empty() && values[0] != "-";
    const std::string source = fromFile ? values[0] : "standard input";
    const LineRead read =
        values.empty() && StandardInputIsTerminal()
            ? ReadPasswordFromTerminal(kMaxPasswordBytes, password.text)
            : ReadFirstLine(fromFile ? source : std::string(), kMaxPasswordBytes, password.text);
    if (read == LineRead::cannotOpen)
        return UsageError("cannot read " + source + ": " + FileProblem(source));
    if (read == LineRead::tooLong)
        return UsageError("p12-cn: the password (the first line of " + source +
                          ") is longer than " + std::to_string(kMaxPasswordBytes) + " bytes");
    if (read == LineRead::failed)
        return UsageError("p12-cn: cannot read the password from " + source);
    std::vector<CallArgument> args = {path, password};
    return CallForText("p12-cn", "GetP12SubjectCommonName", std::move(args), [&path, &password] {
        const std::string problem = FileProblem(path.text);
        if (!problem.empty())
            return "cannot read " + path.text + ": " + problem;
        return Pkcs12Problem(path.text, password.text);
    });
}

} // namespace travinutil
