// The crypto operations in one process, with the library of the build.

#include "CryptoOperations.h"
#include "CryptoTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <ostream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace crypto_test;

namespace {

using Lines = std::vector<std::string>;

const Lines kEncryptTrace = {
    "[EncryptWithCert] After CreateStack and Cipher assignment",
    "[EncryptWithCert] After creating bioBuf",
    "[EncryptWithCert] After creating x509",
    "[EncryptWithCert] After Read and Push Cert",
    "[EncryptWithCert] After New BIO",
    "[EncryptWithCert] After Encrypt",
    "[EncryptWithCert] After NewBIO mem",
    "[EncryptWithCert] After write PKCS SMIME",
    "[EncryptWithCert] After PKCS free",
    "[EncryptWithCert] AFter GetMemPtr",
    "[EncryptWithCert] After MemCpy",
    "[EncryptWithCert] After Assign",
    "[EncryptWithCert] After Free",
};

const char kUnknownKeyError[] = "Unknown error while creating and writing  key to a BIO object";
const char kCertLineStart[] =
    "Couldn't create the BIO object from the certificate file, path was = ";
const char kCertError[] = "Error creating cert from the public key";
const char kKeyLine[] = "Caught an exception while reading the private key. Check if it exists.";
const char kUnknownDecrypt[] = "Caught an unknown exception while decrypting the cipher text";

// The first operation of the process prepares the library; its lines are
// not what these tests look at.
class Operations : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        CryptoSandbox sandbox;
        std::string ignored;
        Sha1HexDigest("", ignored);
    }

    std::string NewPair() {
        EXPECT_EQ(1, CreateKeyPairAndCert());
        return ReadFile(sandbox.certPath());
    }

    CryptoSandbox sandbox;
    DebugLines lines;
};

// SHA-1 ----------------------------------------------------------------------

struct DigestCase {
    const char* name;
    std::string text;
    const char* digest;
};

void PrintTo(const DigestCase& c, std::ostream* os) {
    *os << c.name;
}

class Sha1Digest : public Operations, public ::testing::WithParamInterface<DigestCase> {};

TEST_P(Sha1Digest, GivesFortyLowerCaseDigits) {
    std::string output = "previous";
    EXPECT_EQ(1, Sha1HexDigest(GetParam().text, output));
    EXPECT_EQ(GetParam().digest, output);
    EXPECT_TRUE(lines.take().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Sha1Digest,
    ::testing::Values(DigestCase{"Empty", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
                      DigestCase{"Abc", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
                      DigestCase{"Utf8EAcute", "\xC3\xA9",
                                 "bf15be717ac1b080b4f1c456692825891ff5073d"},
                      DigestCase{"EmbeddedNul", std::string("a\0b", 3),
                                 "4a3dec2d1f8245280855c42db0ee4239f917fdb8"},
                      DigestCase{"MillionA", std::string(1000000, 'a'),
                                 "34aa973cd4c4daa4f61eeb2bdbad27316534016f"}),
    [](const ::testing::TestParamInfo<DigestCase>& info) { return info.param.name; });

// Key pair -------------------------------------------------------------------

TEST_F(Operations, KeyPairIsWrittenOwnerOnlyAndRoundTrips) {
    const std::string cert = NewPair();
    EXPECT_TRUE(lines.take().empty());
    EXPECT_EQ(0600u, FileMode(sandbox.keyPath()));
    EXPECT_EQ(0u, ReadFile(sandbox.keyPath()).rfind("-----BEGIN ENCRYPTED PRIVATE KEY-----\n", 0));
    EXPECT_EQ(0u, cert.rfind("-----BEGIN CERTIFICATE-----\n", 0));

    for (const std::string& text :
         {std::string("hello, world"), std::string(), std::string("line\r\nbreaks\n\xC3\xA9")}) {
        std::string encrypted;
        ASSERT_EQ(1, EncryptWithCert(text, cert, encrypted));
        EXPECT_EQ(kEncryptTrace, lines.take());
        std::string decrypted = "previous";
        ASSERT_EQ(1, DecryptWithStoredKey(encrypted, decrypted));
        EXPECT_EQ(text, decrypted);
        EXPECT_TRUE(lines.take().empty());
    }
}

TEST_F(Operations, SecondPairReplacesTheFirst) {
    const std::string first = NewPair();
    const std::string firstKey = ReadFile(sandbox.keyPath());
    std::string forFirst;
    ASSERT_EQ(1, EncryptWithCert("secret", first, forFirst));

    const std::string second = NewPair();
    EXPECT_NE(first, second);
    EXPECT_NE(firstKey, ReadFile(sandbox.keyPath()));
    lines.take();

    std::string output;
    EXPECT_EQ(0, DecryptWithStoredKey(forFirst, output));
    EXPECT_EQ(Lines{"PKCS7 decryption failed"}, lines.take());
    EXPECT_EQ("", output);

    // No file written on the way is left behind.
    std::string listing;
    RunShell("ls -A " + Quote(sandbox.dir().path()) + " | grep -c tmp", &listing);
    EXPECT_EQ("0\n", listing);
}

struct KeyPairFailure {
    const char* name;
    // Changes the sandbox before the call.
    void (*prepare)(const CryptoSandbox&);
    Lines (*expectedLines)(const CryptoSandbox&);
};

void PrintTo(const KeyPairFailure& c, std::ostream* os) {
    *os << c.name;
}

class KeyPairFailures : public Operations, public ::testing::WithParamInterface<KeyPairFailure> {};

// A failed creation writes nothing: an existing pair stays as it was.
TEST_P(KeyPairFailures, WriteTheirLinesAndKeepTheOldPair) {
    const std::string oldCert = NewPair();
    const std::string oldKey = ReadFile(sandbox.keyPath());
    lines.take();

    GetParam().prepare(sandbox);
    EXPECT_EQ(0, CreateKeyPairAndCert());
    EXPECT_EQ(GetParam().expectedLines(sandbox), lines.take());
    EXPECT_EQ(oldCert, ReadFile(sandbox.certPath()));
    EXPECT_EQ(oldKey, ReadFile(sandbox.keyPath()));

    std::string listing;
    RunShell("ls -A " + Quote(sandbox.dir().path()) + " | grep -c tmp", &listing);
    EXPECT_EQ("0\n", listing);
}

Lines UnknownKeyError(const CryptoSandbox&) {
    return {kUnknownKeyError};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyPairFailures,
    ::testing::Values(
        KeyPairFailure{
            "KeyPathEmpty",
            [](const CryptoSandbox&) { SetRegistryString(kControlKey, "PrivateKeyPath", ""); },
            UnknownKeyError},
        KeyPairFailure{
            "KeyPathAbsent",
            [](const CryptoSandbox&) { DeleteRegistryValue(kControlKey, "PrivateKeyPath"); },
            UnknownKeyError},
        KeyPairFailure{"KeyFolderMissing",
                       [](const CryptoSandbox& s) {
                           SetRegistryString(kControlKey, "PrivateKeyPath",
                                             s.dir().file("missing/key.pem"));
                       },
                       UnknownKeyError},
        KeyPairFailure{
            "PassPhraseValueAbsent",
            [](const CryptoSandbox&) { DeleteRegistryValue(kControlKey, "KeyPassPhraseFile"); },
            UnknownKeyError},
        KeyPairFailure{
            "PassPhraseFileLoose",
            [](const CryptoSandbox& s) { WriteFile(s.passPhrasePath(), kPassPhrase, 0644); },
            UnknownKeyError},
        KeyPairFailure{"PassPhraseWrongLength",
                       [](const CryptoSandbox& s) {
                           WriteFile(s.passPhrasePath(), std::string(kPassPhrase) + "0", 0600);
                       },
                       UnknownKeyError},
        KeyPairFailure{
            "CertPathEmpty",
            [](const CryptoSandbox&) { SetRegistryString(kControlKey, "CertificatePath", ""); },
            [](const CryptoSandbox&) {
                return Lines{"Certificate path was empty. Check registry", kCertError};
            }},
        KeyPairFailure{
            "CertFolderMissing",
            [](const CryptoSandbox& s) {
                SetRegistryString(kControlKey, "CertificatePath", s.dir().file("missing/cert.pem"));
            },
            [](const CryptoSandbox& s) {
                return Lines{kCertLineStart, s.dir().file("missing/cert.pem"), kCertError};
            }},
        // One file for both would keep the certificate alone.
        KeyPairFailure{"KeyPathIsTheCertPath",
                       [](const CryptoSandbox& s) {
                           SetRegistryString(kControlKey, "PrivateKeyPath", s.certPath());
                       },
                       UnknownKeyError},
        KeyPairFailure{"KeyPathIsTheCertPathThroughDots",
                       [](const CryptoSandbox& s) {
                           ::mkdir(s.dir().file("sub").c_str(), 0700);
                           SetRegistryString(kControlKey, "PrivateKeyPath",
                                             s.dir().path() + "/./sub/../cert.pem");
                       },
                       UnknownKeyError},
        KeyPairFailure{"KeyPathLinksToTheCert",
                       [](const CryptoSandbox& s) {
                           ASSERT_EQ(0, ::symlink("cert.pem", s.dir().file("link.pem").c_str()));
                           SetRegistryString(kControlKey, "PrivateKeyPath",
                                             s.dir().file("link.pem"));
                       },
                       UnknownKeyError},
        KeyPairFailure{"KeyFolderLinksToTheCertFolder",
                       [](const CryptoSandbox& s) {
                           ASSERT_EQ(0, ::symlink(".", s.dir().file("here").c_str()));
                           SetRegistryString(kControlKey, "CertificatePath",
                                             s.dir().file("here/key.pem"));
                       },
                       UnknownKeyError},
        KeyPairFailure{
            "KeyIsAHardLinkOfTheCert",
            [](const CryptoSandbox& s) {
                ASSERT_EQ(0, ::link(s.certPath().c_str(), s.dir().file("hard.pem").c_str()));
                SetRegistryString(kControlKey, "PrivateKeyPath", s.dir().file("hard.pem"));
            },
            UnknownKeyError},
        KeyPairFailure{"CertPathIsAFolder",
                       [](const CryptoSandbox& s) {
                           SetRegistryString(kControlKey, "CertificatePath", s.dir().path() + "/");
                       },
                       [](const CryptoSandbox& s) {
                           return Lines{kCertLineStart, s.dir().path() + "/", kCertError};
                       }}),
    [](const ::testing::TestParamInfo<KeyPairFailure>& info) { return info.param.name; });

// A replacement that a kill interrupted is finished, or undone, by the next
// call, from each point that it can have reached.
struct Interrupted {
    const char* name;
    // Which files are there: the new ones beside or in place, the old ones
    // in place or aside, and the journal.
    bool newKeyBeside, newKeyInPlace, oldKeyAside;
    bool newCertBeside, newCertInPlace, oldCertAside;
    bool journal;
    bool undo; // the journal says that an undo has begun
    bool expectNew;
};

void PrintTo(const Interrupted& c, std::ostream* os) {
    *os << c.name;
}

class InterruptedReplacement : public Operations,
                               public ::testing::WithParamInterface<Interrupted> {};

TEST_P(InterruptedReplacement, IsSettledByTheNextCall) {
    const Interrupted& c = GetParam();
    const std::string newCert = NewPair();
    const std::string newKey = ReadFile(sandbox.keyPath());
    const std::string oldCert = NewPair();
    const std::string oldKey = ReadFile(sandbox.keyPath());
    lines.take();

    const std::string key = sandbox.keyPath();
    const std::string cert = sandbox.certPath();
    const std::string tempKey = key + ".tmp-00000000000000a1";
    const std::string tempCert = cert + ".tmp-00000000000000a2";
    const std::string asideKey = key + ".tmp-00000000000000a3";
    const std::string asideCert = cert + ".tmp-00000000000000a4";
    ::unlink(key.c_str());
    ::unlink(cert.c_str());
    WriteFile(c.newKeyInPlace ? key : c.oldKeyAside ? asideKey : key, oldKey, 0600);
    if (c.newKeyInPlace) {
        WriteFile(key, newKey, 0600);
        WriteFile(asideKey, oldKey, 0600);
    }
    if (c.newKeyBeside) {
        WriteFile(tempKey, newKey, 0600);
    }
    WriteFile(c.oldCertAside ? asideCert : cert, oldCert, 0644);
    if (c.newCertInPlace) {
        WriteFile(cert, newCert, 0644);
    }
    if (c.newCertBeside) {
        WriteFile(tempCert, newCert, 0644);
    }
    if (c.journal) {
        WriteFile(key + ".replacing",
                  std::string(c.undo ? "undo\n" : "") + key + "\n" + tempKey + "\n" + asideKey +
                      "\n" + cert + "\n" + tempCert + "\n" + asideCert + "\n",
                  0600);
    }

    std::string message;
    ASSERT_EQ(1, EncryptWithCert("text", c.expectNew ? newCert : oldCert, message));
    std::string output;
    EXPECT_EQ(1, DecryptWithStoredKey(message, output));
    EXPECT_EQ("text", output);
    EXPECT_EQ(c.expectNew ? newCert : oldCert, ReadFile(cert));
    EXPECT_EQ(c.expectNew ? newKey : oldKey, ReadFile(key));
    lines.take();
    // Files left before any journal was written go with the next creation.
    EXPECT_EQ(1, CreateKeyPairAndCert());
    std::string listing;
    RunShell("ls -A " + Quote(sandbox.dir().path()) + " | grep -c 'tmp\\|replacing'", &listing);
    EXPECT_EQ("0\n", listing);
}

INSTANTIATE_TEST_SUITE_P(
    Points, InterruptedReplacement,
    ::testing::Values(
        // name, new key beside, in place, old key aside, the same for the
        // certificate, journal, undo begun, new pair expected
        Interrupted{"NewFilesWritten", true, false, false, true, false, false, false, false, false},
        Interrupted{"JournalWritten", true, false, false, true, false, false, true, false, true},
        Interrupted{"OldKeyAside", true, false, true, true, false, false, true, false, true},
        Interrupted{"NewKeyInPlace", false, true, true, true, false, false, true, false, true},
        Interrupted{"OldCertAside", false, true, true, true, false, true, true, false, true},
        Interrupted{"NewCertInPlace", false, true, true, false, true, true, true, false, true},
        // A failed rename had begun to put the old files back.
        Interrupted{"UndoBegun", false, true, true, true, false, false, true, true, false},
        Interrupted{"UndoAfterNewCertRemoved", false, true, true, false, false, false, true, true,
                    false}),
    [](const ::testing::TestParamInfo<Interrupted>& info) { return info.param.name; });

// A certificate that cannot be replaced (an immutable file) puts the new key
// back out of the way: the old pair stays whole.
TEST_F(Operations, CertificateThatCannotBeReplacedKeepsTheOldPair) {
    const std::string oldCert = NewPair();
    const std::string oldKey = ReadFile(sandbox.keyPath());
    lines.take();
    if (::system(("chattr +i " + Quote(sandbox.certPath()) + " 2>/dev/null").c_str()) != 0) {
        GTEST_SKIP() << "no immutable files here";
    }
    const int result = CreateKeyPairAndCert();
    EXPECT_EQ(0, ::system(("chattr -i " + Quote(sandbox.certPath())).c_str()));
    EXPECT_EQ(0, result);
    EXPECT_EQ((Lines{kCertLineStart, sandbox.certPath(), kCertError}), lines.take());
    EXPECT_EQ(oldCert, ReadFile(sandbox.certPath()));
    EXPECT_EQ(oldKey, ReadFile(sandbox.keyPath()));
    std::string listing;
    RunShell("ls -A " + Quote(sandbox.dir().path()) + " | grep -c 'tmp\\|replacing'", &listing);
    EXPECT_EQ("0\n", listing);
}

// Encryption -----------------------------------------------------------------

TEST_F(Operations, EncryptionUsesTheFirstCertificateOfTheText) {
    const std::string cert = NewPair();
    std::string other;
    ASSERT_EQ(
        0, RunShell("openssl req -x509 -newkey rsa:1024 -nodes -keyout /dev/null -subj /CN=Other "
                    "-days 1 2>/dev/null",
                    &other));
    lines.take();

    std::string a;
    std::string b;
    ASSERT_EQ(1, EncryptWithCert("same text", cert + other, a));
    ASSERT_EQ(1, EncryptWithCert("same text", cert, b));
    EXPECT_NE(a, b);
    lines.take();
    for (const std::string& message : {a, b}) {
        std::string output;
        EXPECT_EQ(1, DecryptWithStoredKey(message, output));
        EXPECT_EQ("same text", output);
    }

    std::string forOther;
    ASSERT_EQ(1, EncryptWithCert("same text", other + cert, forOther));
    std::string output;
    lines.take();
    EXPECT_EQ(0, DecryptWithStoredKey(forOther, output));
    EXPECT_EQ(Lines{"PKCS7 decryption failed"}, lines.take());
}

struct EncryptFailure {
    const char* name;
    std::string cert;
    const char* failureLine;
};

void PrintTo(const EncryptFailure& c, std::ostream* os) {
    *os << c.name;
}

class EncryptFailures : public Operations, public ::testing::WithParamInterface<EncryptFailure> {};

TEST_P(EncryptFailures, StopAtTheirStep) {
    std::string output = "previous";
    EXPECT_EQ(0, EncryptWithCert("text", GetParam().cert, output));
    EXPECT_EQ("previous", output);
    const Lines expected = {kEncryptTrace[0], kEncryptTrace[1], GetParam().failureLine};
    EXPECT_EQ(expected, lines.take());
}

const char kNoX509[] = "[EncryptWithCert] Couldn't create x509 from bioBuf";

INSTANTIATE_TEST_SUITE_P(
    Certs, EncryptFailures,
    ::testing::Values(EncryptFailure{"Empty", "", kNoX509},
                      EncryptFailure{"NotPem", "not a certificate", kNoX509},
                      EncryptFailure{
                          "KeyOnly",
                          "-----BEGIN PUBLIC KEY-----\nMFwwDQYJKoZIhvcNAQEBBQADSwAwSAJBAK\n"
                          "-----END PUBLIC KEY-----\n",
                          kNoX509},
                      // An encrypted block must fail, never ask for a pass phrase.
                      EncryptFailure{"EncryptedPemBlock",
                                     "-----BEGIN CERTIFICATE-----\nProc-Type: 4,ENCRYPTED\n"
                                     "DEK-Info: AES-256-CBC,00112233445566778899AABBCCDDEEFF\n\n"
                                     "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n"
                                     "-----END CERTIFICATE-----\n",
                                     kNoX509}),
    [](const ::testing::TestParamInfo<EncryptFailure>& info) { return info.param.name; });

TEST_F(Operations, CertificateWhoseKeyCannotEnvelopeFailsAtEncryption) {
    std::string cert;
    ASSERT_EQ(0, RunShell("openssl req -x509 -newkey ed25519 -nodes -keyout /dev/null -subj /CN=Ed "
                          "-days 1 2>/dev/null",
                          &cert));
    std::string output;
    EXPECT_EQ(0, EncryptWithCert("text", cert, output));
    Lines expected(kEncryptTrace.begin(), kEncryptTrace.begin() + 5);
    expected.push_back("[EncryptWithCert] Encryption failed with the cert");
    EXPECT_EQ(expected, lines.take());
}

// Decryption -----------------------------------------------------------------

struct DecryptFailure {
    const char* name;
    void (*prepare)(const CryptoSandbox&);
    const char* line;
};

void PrintTo(const DecryptFailure& c, std::ostream* os) {
    *os << c.name;
}

class DecryptFailures : public Operations, public ::testing::WithParamInterface<DecryptFailure> {};

TEST_P(DecryptFailures, WriteTheLineOfTheirStep) {
    const std::string cert = NewPair();
    std::string message;
    ASSERT_EQ(1, EncryptWithCert("text", cert, message));
    GetParam().prepare(sandbox);
    lines.take();
    std::string output = "previous";
    EXPECT_EQ(0, DecryptWithStoredKey(message, output));
    EXPECT_EQ("previous", output);
    EXPECT_EQ(Lines{GetParam().line}, lines.take());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecryptFailures,
    ::testing::Values(
        DecryptFailure{"CertFileMissing",
                       [](const CryptoSandbox& s) { ::unlink(s.certPath().c_str()); },
                       kUnknownDecrypt},
        DecryptFailure{
            "CertPathEmpty",
            [](const CryptoSandbox&) { SetRegistryString(kControlKey, "CertificatePath", ""); },
            kUnknownDecrypt},
        DecryptFailure{"CertFileNotPem",
                       [](const CryptoSandbox& s) { WriteFile(s.certPath(), "garbage", 0644); },
                       "Caught an exception while reading the certificate. Check if it exists"},
        // Neither hangs in the open nor waits for a writer.
        DecryptFailure{"CertFileIsAFifo",
                       [](const CryptoSandbox& s) {
                           ::unlink(s.certPath().c_str());
                           ::mkfifo(s.certPath().c_str(), 0600);
                       },
                       kUnknownDecrypt},
        DecryptFailure{"KeyFileIsAFifo",
                       [](const CryptoSandbox& s) {
                           ::unlink(s.keyPath().c_str());
                           ::mkfifo(s.keyPath().c_str(), 0600);
                       },
                       kUnknownDecrypt},
        DecryptFailure{"CertFileIsADevice",
                       [](const CryptoSandbox&) {
                           SetRegistryString(kControlKey, "CertificatePath", "/dev/zero");
                       },
                       kUnknownDecrypt},
        DecryptFailure{"KeyFileMissing",
                       [](const CryptoSandbox& s) { ::unlink(s.keyPath().c_str()); },
                       kUnknownDecrypt},
        DecryptFailure{"KeyUnderAnotherPassPhrase",
                       [](const CryptoSandbox& s) {
                           WriteFile(s.passPhrasePath(), "0123456789abcdefABCDEF0123456789", 0600);
                       },
                       kKeyLine},
        DecryptFailure{
            "PassPhraseFileLoose",
            [](const CryptoSandbox& s) { WriteFile(s.passPhrasePath(), kPassPhrase, 0640); },
            kKeyLine},
        DecryptFailure{
            "PassPhraseValueAbsent",
            [](const CryptoSandbox&) { DeleteRegistryValue(kControlKey, "KeyPassPhraseFile"); },
            kKeyLine}),
    [](const ::testing::TestParamInfo<DecryptFailure>& info) { return info.param.name; });

TEST_F(Operations, TextThatIsNoSmimeMessageIsRejected) {
    NewPair();
    lines.take();
    for (const std::string& text :
         {std::string(), std::string("plain text"), std::string("MIME-Version: 1.0\n\nAAAA")}) {
        std::string output;
        EXPECT_EQ(0, DecryptWithStoredKey(text, output));
        EXPECT_EQ(Lines{"Couldn't read the SMIME into the PKCS7 object"}, lines.take());
    }
}

// PKCS#12 --------------------------------------------------------------------

TEST_F(Operations, MissingOrForeignPkcs12File) {
    std::string output = "previous";
    const std::string missing = sandbox.dir().file("missing.p12");
    EXPECT_EQ(0, GetP12FirstCerSubjectCN(missing, "pw", output));
    EXPECT_EQ("", output);
    EXPECT_EQ((Lines{"[GetP12FirstCerSubjectCN] Couldn't read from p12 file. Check if file "
                     "exists. File path = ",
                     missing}),
              lines.take());

    EXPECT_EQ(0, GetP12FirstCerSubjectCN(sandbox.passPhrasePath(), "pw", output));
    EXPECT_EQ(Lines{"[GetP12FirstCerSubjectCN] Reading from BIO failed"}, lines.take());
}

} // namespace
