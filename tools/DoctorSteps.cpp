/*
 * Checks the pass-phrase text, the library's names and FIPS mode and the key pair, and turns each
 * finding into a line of text or a JSON object. Whatever depends on the platform comes from the
 * caller: callbacks for file size and permissions, ready-made fixes, a loaded library, and the
 * flags in KeyFiles. The checks share one Report, where a line's verdict counts towards the exit
 * status. The caller therefore chooses the output form before the first check and asks for the
 * status after the last.
 */
#include "DoctorSteps.h"
#include "Doctor.h"

#include <PassPhraseFile.h>
#include <RegularFile.h>
#include <TravinBuildConfig.h>

#include <vector>

namespace travinutil {
namespace {

// The limit itself still passes: 30 days left give PASS, 29 give WARN.
const int kExpiryWarningDays = 30;
const unsigned long kFipsAcceptedCode = 102;

} // namespace

// Goes on after a bad mark, length or permission, so that one run names them all; only an
// unreadable file ends it early. phrase is assigned when everything passed and is otherwise left
// as it was.
bool CheckPassPhraseFile(Report& report, const std::string& file, std::FILE* opened,
                         const PassPhraseFixes& fixes, const std::function<long long()>& fileSize,
                         const std::function<bool()>& permissions, std::string& phrase) {
    const std::string& suffix = fixes.suffix;
    // Room for a byte-order mark before the longest file, and a byte more.
    char bytes[3 + kPassPhraseFileMost + 1] = {};
    size_t length = 0;
    bool longer = false;
    if (opened == nullptr || !ReadAtMost(opened, bytes, sizeof bytes, length, longer)) {
        report.Fail("pass-phrase file" + suffix, "cannot read " + file, fixes.cannotRead);
        return false;
    }
    report.Pass("pass-phrase file" + suffix, file);
    bool usable = true;

    // The mark is cut off before the text is measured. A file of a 3-byte mark and 32 characters
    // leaves a textLength of 32, so the mark is not reported a second time as a wrong length.
    const size_t mark = ByteOrderMarkLength(bytes, length);
    if (mark != 0) {
        report.Fail("pass-phrase byte-order mark" + suffix, file + " starts with a byte-order mark",
                    fixes.byteOrderMark);
        usable = false;
    } else {
        report.Pass("pass-phrase byte-order mark" + suffix, "none");
    }

    const char* text = bytes + mark;
    const size_t textLength = length - mark;
    if (longer || !IsPassPhraseText(text, textLength)) {
        // A longer file is counted by its size.
        const long long size = longer ? fileSize() : -1;
        // The buffer holds only the start of a longer file, so its size less the mark is reported
        // instead. A size of -1 stands for "count in the buffer", which is also the way out when
        // fileSize() cannot tell.
        const size_t characters =
            size >= 0 ? static_cast<size_t>(size) - mark : PassPhraseBodyLength(text, textLength);
        // Without the addition, 32 characters with a line break among them would read "32
        // characters, not 32". For a longer file the search must be left out, since characters can
        // exceed what the buffer holds.
        const bool lineBreak =
            !longer && std::string(text, characters).find_first_of("\r\n") != std::string::npos;
        report.Fail("pass-phrase length" + suffix,
                    file + " holds " + std::to_string(characters) + " characters, not " +
                        std::to_string(kPassPhraseLength) + (lineBreak ? " on one line" : ""),
                    fixes.length);
        usable = false;
    } else {
        report.Pass("pass-phrase length" + suffix, "32 characters");
    }

    // Called even when the text has already failed, because the callback prints the permission
    // line itself.
    if (!permissions())
        usable = false;
    // Takes exactly the phrase's length, so a final line feed in the file does not become part of
    // it.
    if (usable)
        phrase.assign(text, kPassPhraseLength);
    // Through volatile, so that the clearing of a buffer read no more is kept.
    volatile char* clear = bytes;
    for (size_t i = 0; i < sizeof bytes; ++i)
        clear[i] = '\0';
    return usable;
}

// Prints nothing on success: the caller goes on with the same step and gives its verdict later.
bool CheckAbsoluteSetting(Report& report, const std::string& step, const char* name,
                          const std::string& value, bool absolute, const std::string& why,
                          const std::string& command) {
    if (!absolute)
        report.Fail(step,
                    std::string(name) + " is " + value + ", not an absolute path (" + why + ")",
                    "use an absolute path: " + command);
    return absolute;
}

// Stops at the first missing name, since an incomplete library calls for the same fix however many
// are missing. The names are those of the bindings marked as required; a missing one of another
// kind is not noticed here.
bool CheckBindings(Report& report, const std::string& step, HMODULE library,
                   const std::string& file) {
    for (size_t i = 0; i < kCryptoBindingNameCount; ++i) {
        if (GetProcAddress(library, kCryptoBindingNames[i]) == nullptr) {
            report.Fail(step,
                        file + " lacks " + kCryptoBindingNames[i] +
                            " (the first missing name of the binding list)",
                        "install a complete build of the crypto library");
            return false;
        }
    }
    report.Pass(step, file + " loads and binds all " + std::to_string(kCryptoBindingNameCount) +
                          " names");
    return true;
}

// GetProcAddress returns an address without a usable signature, so these two types must agree with
// the library's functions.
typedef int (*FipsModeSet)(int, const void*, int);
typedef unsigned long (*ErrGetError)();

// Tries the switch for real and then turns it off again. The reason for a refusal comes from the
// library's error queue, which is why the queue is emptied around each call.
void CheckFips(Report& report, const std::string& step, HMODULE library) {
    FipsModeSet fipsModeSet = reinterpret_cast<FipsModeSet>(
        reinterpret_cast<void (*)()>(GetProcAddress(library, "VTL_FIPS_mode_set")));
    ErrGetError errGetError = reinterpret_cast<ErrGetError>(
        reinterpret_cast<void (*)()>(GetProcAddress(library, "ERR_get_error")));
    if (fipsModeSet == nullptr || errGetError == nullptr) {
        report.Fail(step, "the library has no VTL_FIPS_mode_set",
                    "install a complete crypto library");
        return;
    }
    const unsigned char value[] = {TRAVIN_FIPS_ACCESS_VALUE_BYTES};
    // ERR_get_error hands out the oldest entry first. One left from earlier work would be taken
    // for the answer to the call below.
    while (errGetError() != 0) {
    }
    const int on = fipsModeSet(1, value, TRAVIN_FIPS_ACCESS_VALUE_LENGTH);
    // Has to be read before the next loop throws the entries away. On success it stays 0.
    const unsigned long code = on != 0 ? 0 : errGetError();
    while (errGetError() != 0) {
    }
    // Done whether or not the switch worked, so the library is not left in FIPS mode; the loop
    // after it removes what this call may have queued.
    fipsModeSet(0, value, TRAVIN_FIPS_ACCESS_VALUE_LENGTH);
    while (errGetError() != 0) {
    }
    if (on != 0) {
        report.Pass(step, "FIPS mode switches on");
    } else if (code == kFipsAcceptedCode) {
        // The one refusal that counts as PASS, because the component works on with the standard
        // algorithms.
        report.Pass(step, "code 102: no validated FIPS module; the standard algorithms are used "
                          "(the component accepts this)");
    } else if (code == 100) {
        report.Fail(step, "code 100: the library refuses this build's FIPS access value",
                    "install the component and the crypto library of one build, or of builds "
                    "configured with the same TRAVIN_FIPS_ACCESS_VALUE_FILE");
    } else if (code == 101) {
        report.Fail(step, "code 101: a FIPS provider is there but does not switch on",
                    "repair the OpenSSL FIPS provider installation (openssl fipsinstall)");
    } else {
        report.Fail(step, "VTL_FIPS_mode_set failed with code " + std::to_string(code),
                    "install a crypto library of this release");
    }
}

namespace {

// A JSON string of a text in the ANSI code page (UTF-8 on Linux).
std::string JsonString(const std::string& text) {
    // Goes by way of UTF-16, as there is no direct conversion between the two code pages. If a
    // conversion fails, the bytes stay as they came; an empty text takes that way too and becomes
    // "".
    std::string utf8 = text;
    const int wide =
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (wide > 0) {
        std::vector<WCHAR> buffer(static_cast<size_t>(wide), 0);
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), buffer.data(),
                            wide);
        const int bytes =
            WideCharToMultiByte(CP_UTF8, 0, buffer.data(), wide, nullptr, 0, nullptr, nullptr);
        if (bytes > 0) {
            utf8.assign(static_cast<size_t>(bytes), '\0');
            WideCharToMultiByte(CP_UTF8, 0, buffer.data(), wide, &utf8[0], bytes, nullptr, nullptr);
        }
    }
    std::string out = "\"";
    for (const char c : utf8) {
        // A plain char may be signed. Bytes from 0x80 on would then be negative and wrongly pass
        // the test for control characters below 0x20.
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            static const char kHex[] = "0123456789abcdef";
            out += "\\u00";
            out += kHex[u >> 4];
            out += kHex[u & 15];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

} // namespace

// A failure outranks any warning. Warnings alone change the status only in JSON mode; with plain
// text they still give 0.
int Report::Status() const {
    if (m_failed)
        return 1;
    return m_json && m_warned ? kDoctorWarningsOnly : 0;
}

void Report::Line(const char* verdict, const std::string& step, const std::string& what,
                  const std::string& fix) {
    if (!m_json) {
        std::cout << verdict << " " << step << ": " << what;
        if (!fix.empty())
            std::cout << " -- fix: " << fix;
        std::cout << "\n";
        return;
    }
    // "client folder (64-bit)": the step and its registry view.
    std::string name = step;
    // Printed without quotation marks, so the JSON holds either null or the number 64 or 32.
    std::string view = "null";
    for (const char* bits : {"64", "32"}) {
        const std::string suffix = std::string(" (") + bits + "-bit)";
        // "FIPS (32-bit)" becomes the step "FIPS" with the view 32. The name must be longer than
        // the suffix, so that something is left of it.
        if (name.size() > suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            name.erase(name.size() - suffix.size());
            view = bits;
        }
    }
    // The comma goes in front of every object but the first, so none is left hanging before the
    // closing bracket. The verdict is not escaped and must therefore stay a plain word.
    std::cout << (m_written == 0 ? "" : ",\n") << "  {\"step\": " << JsonString(name)
              << ", \"view\": " << view << ", \"verdict\": \"" << verdict
              << "\", \"what\": " << JsonString(what)
              << ", \"fix\": " << (fix.empty() ? std::string("null") : JsonString(fix)) << "}";
    ++m_written;
}

// Starts with a semicolon because it is appended to a fix that already stands.
std::string NewPassPhraseNote() {
    return "; a new pass phrase needs a new key pair (" + TravinutilCommand() +
           " keygen --force), and messages encrypted for the old certificate can then no "
           "longer be read";
}

// Reports missing files first, then has CheckKeyPair examine what is there and spreads its result
// over up to three steps. The dates are judged only for a certificate that could be read.
void CheckKeys(Report& report, const KeyFiles& files, const std::string& suffix) {
    const bool haveKeyPath = files.haveKeyPath;
    const std::string& keyPath = files.keyPath;
    // Joined with the have flag once more, so a file counts as there only when its path setting
    // was usable.
    const bool keyThere = haveKeyPath && files.keyThere;
    const bool havePhrase = files.havePhrase;
    const std::string& phrase = files.phrase;
    const bool haveCertPath = files.haveCertPath;
    const std::string& certPath = files.certPath;
    const bool certThere = haveCertPath && files.certThere;
    const std::string keyStep = "private key" + suffix;
    const std::string certStep = "certificate" + suffix;
    const std::string datesStep = "certificate dates" + suffix;
    if (haveKeyPath && !keyThere)
        report.Fail(keyStep, "no private key at " + keyPath, TravinutilCommand() + " keygen");
    if (haveCertPath && !certThere)
        report.Fail(certStep, "no certificate at " + certPath, TravinutilCommand() + " keygen");

    // An empty path or a null phrase tells CheckKeyPair which parts it has to do without.
    const KeyPairCheck check =
        CheckKeyPair(keyThere ? keyPath : std::string(), keyThere && havePhrase ? &phrase : nullptr,
                     certThere ? certPath : std::string());
    if (keyThere) {
        // Only a warning, because the check of the pass-phrase file has already given the reason.
        if (!havePhrase)
            report.Warn(keyStep, "not opened: the pass-phrase file is not usable");
        else if (!check.keyOpened)
            report.Fail(keyStep,
                        keyPath + " does not open with the pass phrase (" + check.keyError + ")",
                        "restore the pass-phrase file the key was made with, or make a new pair "
                        "with " +
                            TravinutilCommand() +
                            " keygen --force (messages encrypted for the old certificate can "
                            "then no longer be read)");
        else
            report.Pass(keyStep, keyPath + " opens with the pass phrase");
    }
    if (!certThere)
        return;
    if (!check.certificateRead) {
        report.Fail(certStep, certPath + " is no PEM certificate (" + check.certificateError + ")",
                    TravinutilCommand() + " keygen --force");
        return;
    }
    // Without an opened key there is nothing to compare, and the certificate step prints no
    // verdict on the match.
    if (check.keyOpened) {
        if (check.matches)
            report.Pass(certStep, certPath + " matches the private key");
        else
            report.Fail(certStep, certPath + " does not match the private key " + keyPath,
                        "point CertificatePath at this key's certificate, or " +
                            TravinutilCommand() + " keygen --force");
    }
    const std::string period = "valid from " + check.notBefore + " until " + check.notAfter;
    // The order matters: daysLeft is looked at only once the certificate is known to be valid
    // today.
    if (check.notYetValid)
        report.Fail(datesStep, "not yet " + period, "check the system clock");
    else if (check.expired)
        report.Fail(datesStep, "expired: " + period, TravinutilCommand() + " keygen --force");
    else if (check.daysLeft < kExpiryWarningDays)
        report.Warn(datesStep, period + " (" + std::to_string(check.daysLeft) + " days left)",
                    TravinutilCommand() + " keygen --force before it expires");
    else
        report.Pass(datesStep, period);
}

} // namespace travinutil
