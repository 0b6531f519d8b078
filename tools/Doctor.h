// What the doctor command's files share: its report, the crypto library's
// binding list, key and certificate checks over the system's OpenSSL, and the
// checks of what earlier installations left.
#pragma once

#include <windows.h>

#include <cstddef>
#include <iostream>
#include <string>

namespace travinutil {

// doctor --json exits with this when the worst step is a WARN (1: a FAIL,
// 0: every step passed).
constexpr int kDoctorWarningsOnly = 5;

// The lines of doctor: one PASS, WARN or FAIL per step, a failure with its fix;
// with --json one object per step instead ({"step", "view", "verdict", "what",
// "fix"}), the elements of one array that RunDoctor opens and closes.
class Report {
public:
    void Pass(const std::string& step, const std::string& what) { Line("PASS", step, what, ""); }
    void Warn(const std::string& step, const std::string& what, const std::string& fix = "") {
        m_warned = true;
        Line("WARN", step, what, fix);
    }
    void Fail(const std::string& step, const std::string& what, const std::string& fix) {
        m_failed = true;
        Line("FAIL", step, what, fix);
    }
    bool failed() const { return m_failed; }
    // After a check of another process that failed or warned.
    void SetFailed() { m_failed = true; }
    void SetWarned() { m_warned = true; }

    // JSON objects from now on; written says how many elements of the array
    // came before (another process's).
    void UseJson(std::size_t written = 0) {
        m_json = true;
        m_written = written;
    }
    bool json() const { return m_json; }
    std::size_t written() const { return m_written; }
    // Another process wrote elements into the array.
    void Wrote(std::size_t count) { m_written += count; }
    // 0, 1, or with --json kDoctorWarningsOnly when only warnings were given.
    int Status() const;

private:
    void Line(const char* verdict, const std::string& step, const std::string& what,
              const std::string& fix);
    bool m_failed = false;
    bool m_warned = false;
    bool m_json = false;
    std::size_t m_written = 0;
};

// How a fix names travinutil: by name on Linux, by its full path on Windows,
// where it is not on PATH (DoctorPosix.cpp, DoctorWin32.cpp).
std::string TravinutilCommand();

// What a fix that writes a new pass phrase adds: the key pair goes with it.
std::string NewPassPhraseNote();

// A REG_SZ or REG_EXPAND_SZ value; false when there is none.
bool ReadString(HKEY root, const char* key, const char* name, std::string& value);

// What an earlier installation left behind (DoctorLeftovers.cpp): WARNs for
// registrations whose module file is missing, and for HKEY_LOCAL_MACHINE
// keys in the user's store, which only the machine store serves.
void CheckRegistrations(Report& report);
void CheckUserStore(Report& report);

// The names that the component binds on every load, in binding order.
extern const char* const* const kCryptoBindingNames;
extern const std::size_t kCryptoBindingNameCount;

struct KeyPairCheck {
    bool keyOpened = false;
    std::string keyError; // why the key did not open
    bool certificateRead = false;
    std::string certificateError;
    bool matches = false; // the certificate holds the key's public half
    std::string notBefore;
    std::string notAfter;
    int daysLeft = 0; // whole days until notAfter
    bool notYetValid = false;
    bool expired = false;
};

// Reads the PEM private key at keyPath with passPhrase (when not null) and
// the PEM certificate at certificatePath (when not empty).
KeyPairCheck CheckKeyPair(const std::string& keyPath, const std::string* passPhrase,
                          const std::string& certificatePath);

// For a failed call, what is wrong with its input, over the system's OpenSSL;
// empty when nothing is found. name is the input's name for the message.
std::string CertificateTextProblem(const std::string& text, const std::string& name);
std::string Pkcs12Problem(const std::string& path, const std::string& password);

} // namespace travinutil
