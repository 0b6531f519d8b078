// What the operations write and read, checked against the openssl command line.

#include "CryptoOperations.h"
#include "CryptoTestSupport.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

using namespace crypto_test;

namespace {

class Interop : public ::testing::Test {
protected:
    // Runs one operation before the first case, so that the preparation of this process, with any
    // debug lines it gives, is over before a case starts to collect its own. The sandbox is needed
    // only for that call.
    static void SetUpTestSuite() {
        CryptoSandbox sandbox;
        std::string ignored;
        Sha1HexDigest("", ignored);
    }

    void SetUp() override {
        // Every case gets a new pair in a new sandbox, so a case may replace the key file without
        // disturbing the others.
        ASSERT_EQ(1, CreateKeyPairAndCert());
        cert = ReadFile(sandbox.certPath());
    }

    // Without a status pointer a non-zero exit fails the test and shows the output; with one, the
    // caller judges the exit, as the wrong pass phrase checks do. Error text is mixed into the
    // returned output.
    std::string Openssl(const std::string& arguments, int* status = nullptr) {
        std::string output;
        const int result = RunShell("openssl " + arguments + " 2>&1 </dev/null", &output);
        if (status != nullptr) {
            *status = result;
        } else {
            EXPECT_EQ(0, result) << arguments << "\n" << output;
        }
        return output;
    }

    // Hands the pass phrase over by file, the same one the operations use, so the two sides cannot
    // drift apart.
    std::string PassIn() const { return "-passin " + Quote("file:" + sandbox.passPhrasePath()); }

    CryptoSandbox sandbox;
    DebugLines lines;
    std::string cert;
};

// Chosen for what a mail format tends to change: mixed line ends, nothing at all, characters
// outside ASCII, and 70003 bytes, more than a 64 KiB buffer holds.
const std::string kTexts[] = {
    "hello",
    "",
    "two\r\nlines\nand a lone \r carriage return",
    "Zo\xC3\xAB \xCE\xA9mega \xF0\x9F\x94\x91",
    std::string(70000, 'x') + "end",
};

TEST_F(Interop, OurMessagesDecryptWithOpensslToTheSameBytes) {
    for (const std::string& text : kTexts) {
        std::string message;
        ASSERT_EQ(1, EncryptWithCert(text, cert, message));
        const std::string file = sandbox.dir().file("message.txt");
        WriteFile(file, message);
        Openssl("smime -decrypt -binary -in " + Quote(file) + " -out " +
                Quote(sandbox.dir().file("plain")) + " -inkey " + Quote(sandbox.keyPath()) +
                " -recip " + Quote(sandbox.certPath()) + " " + PassIn());
        EXPECT_EQ(text, ReadFile(sandbox.dir().file("plain"))) << text.substr(0, 40);
    }
}

// The content cipher, read from the message's own structure.
TEST_F(Interop, OurMessagesAreEncryptedWithAes256Cbc) {
    std::string message;
    ASSERT_EQ(1, EncryptWithCert("hello", cert, message));
    const std::string file = sandbox.dir().file("message.txt");
    WriteFile(file, message);
    const std::string pkcs7 = sandbox.dir().file("message.p7");
    // Takes the PKCS#7 structure out of its S/MIME wrapping as PEM, the form the next command is
    // told to read.
    Openssl("smime -pk7out -in " + Quote(file) + " -out " + Quote(pkcs7));
    const std::string structure = Openssl("cms -inform PEM -cmsout -print -in " + Quote(pkcs7));
    // The recipient's key encryption has an algorithm field of its own earlier in the listing, so
    // the search starts at the content part; otherwise it would find the RSA entry.
    const std::size_t at = structure.find("contentEncryptionAlgorithm:");
    ASSERT_NE(std::string::npos, at) << structure;
    const std::size_t line = structure.find("algorithm: ", at);
    ASSERT_NE(std::string::npos, line) << structure;
    EXPECT_EQ("algorithm: aes-256-cbc (2.16.840.1.101.3.4.1.42)",
              structure.substr(line, structure.find('\n', line) - line));
}

TEST_F(Interop, OpensslMessagesForOurCertificateDecrypt) {
    for (const std::string& text : kTexts) {
        const std::string plain = sandbox.dir().file("plain");
        const std::string file = sandbox.dir().file("message.txt");
        WriteFile(plain, text);
        Openssl("smime -encrypt -binary -aes256 -in " + Quote(plain) + " -out " + Quote(file) +
                " " + Quote(sandbox.certPath()));
        // Drops whatever was traced earlier, so that the check at the end of the round speaks for
        // this decryption alone.
        lines.take();
        // The old value must be replaced, also by the empty text; an untouched or appended output
        // would show here.
        std::string output = "previous";
        ASSERT_EQ(1, DecryptWithStoredKey(ReadFile(file), output));
        EXPECT_EQ(text, output) << text.substr(0, 40);
        EXPECT_TRUE(lines.take().empty());
    }
}

TEST_F(Interop, DecryptedContentEndsAtItsFirstNul) {
    const std::string plain = sandbox.dir().file("plain");
    const std::string file = sandbox.dir().file("message.txt");
    // The length is 6 + 1 + 5 = 12, given explicitly because the literal alone would end at the
    // NUL.
    WriteFile(plain, std::string("before\0after", 12));
    Openssl("smime -encrypt -binary -aes256 -in " + Quote(plain) + " -out " + Quote(file) + " " +
            Quote(sandbox.certPath()));
    std::string output;
    ASSERT_EQ(1, DecryptWithStoredKey(ReadFile(file), output));
    EXPECT_EQ("before", output);
}

// Reads a date as openssl prints it, such as "Jan  5 10:00:00 2030 GMT". The fields are in UTC, so
// timegm converts them; mktime would shift them by the local time zone. The newline after the date
// is left unread.
std::time_t ParseOpensslDate(const std::string& text) {
    std::tm parts{};
    const char* end = ::strptime(text.c_str(), "%b %d %H:%M:%S %Y GMT", &parts);
    EXPECT_NE(nullptr, end) << text;
    return ::timegm(&parts);
}

TEST_F(Interop, CertificateHasTheDocumentedFields) {
    const std::string path = Quote(sandbox.certPath());
    const std::string text = Openssl("x509 -noout -text -in " + path);
    for (const char* expected : {"Version: 3 (0x2)", "Signature Algorithm: sha1WithRSAEncryption",
                                 "Issuer: CN = Draventis\n", "Subject: CN = Draventis\n",
                                 "Public-Key: (1024 bit)", "Exponent: 65537 (0x10001)"}) {
        EXPECT_NE(std::string::npos, text.find(expected)) << expected << "\n" << text;
    }
    // The certificate says version 3 but carries no extensions.
    EXPECT_EQ(std::string::npos, text.find("X509v3 extensions")) << text;

    const std::string start = Openssl("x509 -noout -startdate -in " + path);
    const std::string end = Openssl("x509 -noout -enddate -in " + path);
    // The command prints a name, an equals sign and the date, so the date starts one past the
    // sign.
    const std::time_t notBefore = ParseOpensslDate(start.substr(start.find('=') + 1));
    const std::time_t notAfter = ParseOpensslDate(end.substr(end.find('=') + 1));
    const std::time_t now = std::time(nullptr);
    EXPECT_LE(notBefore, now);
    EXPECT_GE(notBefore, now - 120);
    const double validity = std::difftime(notAfter, notBefore);
    // 788400000 seconds are 9125 days of 86400 seconds, or 25 years of 365 days. Two seconds of
    // slack allow for the start and the end being taken from the clock a moment apart.
    EXPECT_GE(validity, 788400000.0);
    EXPECT_LE(validity, 788400000.0 + 2);

    // SHA-1 and 1024 bits lie below the default security level.
    Openssl("verify -auth_level 0 -check_ss_sig -CAfile " + path + " " + path);
}

TEST_F(Interop, KeyFileOpensWithThePassPhraseOnlyAndHoldsTheCertificatesKey) {
    const std::string key = Quote(sandbox.keyPath());
    const std::string ours = Openssl("pkey -pubout -in " + key + " " + PassIn());
    const std::string certKey = Openssl("x509 -pubkey -noout -in " + Quote(sandbox.certPath()));
    // Both commands print the public key in the same PEM form, so equal text means that the two
    // files belong together.
    EXPECT_EQ(certKey, ours);

    int status = 0;
    // The status is asked for because failure is the expected outcome: neither an empty pass
    // phrase nor a different one may open the key.
    Openssl("pkey -noout -in " + key + " -passin pass:", &status);
    EXPECT_NE(0, status);
    Openssl("pkey -noout -in " + key + " -passin pass:0123456789abcdefABCDEF0123456789", &status);
    EXPECT_NE(0, status);

    // The name of the cipher stands outside the encrypted part, so it can be read without the pass
    // phrase.
    const std::string structure = Openssl("asn1parse -in " + key);
    EXPECT_NE(std::string::npos, structure.find("aes-256-cbc")) << structure;
}

TEST_F(Interop, KeyWrittenByOpensslWithThePassPhraseIsRead) {
    // Any PEM private key form readable with the pass phrase serves.
    const std::string key = Quote(sandbox.keyPath());
    // Writes the same key in the older PEM layout and with AES-128, unlike the file the operations
    // make. The key itself does not change, so the certificate from SetUp still fits it.
    Openssl("rsa -aes128 -traditional -in " + key + " " + PassIn() + " -passout " +
            Quote(std::string("pass:") + kPassPhrase) + " -out " +
            Quote(sandbox.dir().file("traditional.pem")));
    // The new form goes to a file of its own first, because openssl reads the key file while it
    // writes; only the finished result takes its place.
    RunShell("mv " + Quote(sandbox.dir().file("traditional.pem")) + " " + key);
    std::string message;
    ASSERT_EQ(1, EncryptWithCert("text", cert, message));
    std::string output;
    EXPECT_EQ(1, DecryptWithStoredKey(message, output));
    EXPECT_EQ("text", output);
}

} // namespace
