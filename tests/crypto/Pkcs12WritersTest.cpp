// Common names of PKCS#12 files made by the tools that administrators use.

#include "CryptoOperations.h"
#include "CryptoTestSupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <ostream>
#include <vector>

using namespace crypto_test;

namespace {

using Lines = std::vector<std::string>;

// Files of the tools that administrators use, each read as the openssl
// command reads it: the first common name of the certificate that matches the
// key. Each holds the key of "Leaf One" with its certificate, most with the
// CA chain. The files are made once, before the tests, by
// make-p12-writers.sh.
struct WriterCase {
    const char* file; // without ".p12"
    const char* commonName;
};

void PrintTo(const WriterCase& c, std::ostream* os) {
    *os << c.file;
}

class WriterFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::ifstream table(File("writers.tsv"));
        std::string name, hex;
        while (table >> name >> hex) {
            std::string text;
            for (std::size_t i = 0; hex != "-" && i + 1 < hex.size(); i += 2) {
                text += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
            }
            opensslNames[name] = text;
        }
        CryptoSandbox sandbox;
        std::string ignored;
        Sha1HexDigest("", ignored);
    }
    static std::string File(const std::string& name) { return TRAVIN_P12_WRITERS_DIR "/" + name; }

    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    static std::map<std::string, std::string> opensslNames;
    CryptoSandbox sandbox;
    DebugLines lines;
};

std::map<std::string, std::string> WriterFiles::opensslNames;

class Pkcs12Writers : public WriterFiles, public ::testing::WithParamInterface<WriterCase> {};

TEST_P(Pkcs12Writers, GiveTheCommonNameThatOpensslReads) {
    const std::string name = GetParam().file;
    ASSERT_EQ(1u, opensslNames.count(name)) << "the writer made no " << name << ".p12";
    std::string output = "previous";
    EXPECT_EQ(1, GetP12FirstCerSubjectCN(File(name + ".p12"), Read(File(name + ".pw")), output));
    EXPECT_EQ(GetParam().commonName, output);
    EXPECT_EQ(opensslNames[name], output);
    EXPECT_EQ(Lines{}, lines.take());
}

constexpr char kLeaf[] = "Leaf One";

INSTANTIATE_TEST_SUITE_P(
    Writers, Pkcs12Writers,
    ::testing::Values(
        // GnuTLS certtool: 600000 iterations, a part for each certificate.
        WriterCase{"gnutls-chain", kLeaf}, WriterCase{"gnutls-ca-first", kLeaf},
        WriterCase{"gnutls-empty", kLeaf}, WriterCase{"gnutls-null", kLeaf},
        WriterCase{"gnutls-3des", kLeaf}, WriterCase{"gnutls-3des-pkcs12", kLeaf},
        WriterCase{"gnutls-aes-128", kLeaf}, WriterCase{"gnutls-aes-192", kLeaf},
        WriterCase{"gnutls-aes-256", kLeaf}, WriterCase{"gnutls-rc2-40", kLeaf},
        WriterCase{"gnutls-arcfour", kLeaf},
        // NSS pk12util.
        WriterCase{"nss-default", kLeaf}, WriterCase{"nss-empty", kLeaf},
        WriterCase{"nss-sha512", kLeaf},
        // The openssl command line.
        WriterCase{"openssl-default", kLeaf}, WriterCase{"openssl-legacy", kLeaf},
        WriterCase{"openssl-iter600000", kLeaf}, WriterCase{"openssl-iter600000-legacy", kLeaf},
        WriterCase{"openssl-iter700000", kLeaf}, WriterCase{"openssl-iter700000-legacy", kLeaf},
        WriterCase{"openssl-iter1000000", kLeaf}, WriterCase{"openssl-iter1000000-legacy", kLeaf},
        WriterCase{"openssl-iter2000000", kLeaf}, WriterCase{"openssl-iter2000000-legacy", kLeaf},
        WriterCase{"openssl-descert", kLeaf}, WriterCase{"openssl-keypbe-AES-128-CBC", kLeaf},
        WriterCase{"openssl-keypbe-AES-256-CBC", kLeaf},
        WriterCase{"openssl-keypbe-DES-EDE3-CBC", kLeaf},
        WriterCase{"openssl-keypbe-CAMELLIA-256-CBC", kLeaf},
        WriterCase{"openssl-keypbe-PBE-SHA1-3DES", kLeaf},
        WriterCase{"openssl-keypbe-PBE-SHA1-2DES", kLeaf},
        WriterCase{"openssl-keypbe-PBE-SHA1-RC2-40", kLeaf},
        WriterCase{"openssl-keypbe-PBE-SHA1-RC2-128", kLeaf},
        WriterCase{"openssl-keypbe-PBE-SHA1-RC4-128", kLeaf},
        WriterCase{"openssl-certpbe-AES-128-CBC", kLeaf},
        WriterCase{"openssl-certpbe-AES-256-CBC", kLeaf},
        WriterCase{"openssl-certpbe-DES-EDE3-CBC", kLeaf},
        WriterCase{"openssl-certpbe-CAMELLIA-256-CBC", kLeaf},
        WriterCase{"openssl-certpbe-PBE-SHA1-3DES", kLeaf},
        WriterCase{"openssl-certpbe-PBE-SHA1-2DES", kLeaf},
        WriterCase{"openssl-certpbe-PBE-SHA1-RC2-40", kLeaf},
        WriterCase{"openssl-certpbe-PBE-SHA1-RC2-128", kLeaf},
        WriterCase{"openssl-certpbe-PBE-SHA1-RC4-128", kLeaf},
        WriterCase{"openssl-unencrypted", kLeaf}, WriterCase{"openssl-macsha512", kLeaf},
        WriterCase{"openssl-iter1", kLeaf}, WriterCase{"openssl-noiter", kLeaf},
        WriterCase{"openssl-nomaciter", kLeaf}, WriterCase{"openssl-empty", kLeaf},
        WriterCase{"openssl-nonascii", "Zo\xC3\xAB \xCE\xA9mega"},
        WriterCase{"openssl-names", kLeaf}, WriterCase{"openssl-csp", kLeaf},
        WriterCase{"openssl-nokey", ""},
        // Python cryptography.
        WriterCase{"python-best", kLeaf}, WriterCase{"python-3des", kLeaf},
        WriterCase{"python-aes256", kLeaf}, WriterCase{"python-none", kLeaf},
        WriterCase{"python-600000", kLeaf},
        // Java keytool (committed files: CI has no Java).
        WriterCase{"keytool-default", "Java Leaf"}, WriterCase{"keytool-legacy", "Java Leaf"}),
    [](const ::testing::TestParamInfo<WriterCase>& info) {
        std::string name;
        for (const char* c = info.param.file; *c; ++c) {
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        }
        return name;
    });

// Files without encryption and without a MAC: read with an empty password
// only (a password is checked against the MAC); one of too many
// certificates, bags or values is refused before any is built.
const char kParseFailed[] = "[GetP12FirstCerSubjectCN] Couldn't parse the PKCS12 file";

struct HostileCase {
    const char* name;
    const char* file;
    const char* password;
    int result;
    const char* commonName;
    const char* line = kParseFailed;
};

void PrintTo(const HostileCase& c, std::ostream* os) {
    *os << c.name;
}

class Pkcs12Hostile : public WriterFiles, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(Pkcs12Hostile, AreReadOrRefusedWithTheParseLine) {
    const HostileCase& c = GetParam();
    std::string output = "previous";
    EXPECT_EQ(c.result, GetP12FirstCerSubjectCN(File(c.file), c.password, output));
    EXPECT_EQ(c.commonName, output);
    EXPECT_EQ(c.result ? Lines{} : Lines{c.line}, lines.take());
}

INSTANTIATE_TEST_SUITE_P(
    Files, Pkcs12Hostile,
    ::testing::Values(HostileCase{"TwoCertificates", "many-2.p12", "", 1, "Many"},
                      HostileCase{"TwoCertificatesWithAPassword", "many-2.p12", "secret", 0, ""},
                      HostileCase{"TwentyThousandCertificates", "many-20000.p12", "", 1, "Many"},
                      HostileCase{"FortyThousandCertificates", "many-40000.p12", "", 0, ""},
                      // A key and no certificate.
                      HostileCase{"AlmostFiftyThousandBags", "bags-49999.p12", "", 1, ""},
                      HostileCase{"FiftyThousandAndOneBags", "bags-50000.p12", "", 0, ""},
                      HostileCase{"AttributeOf100000Values", "values-100000.p12", "", 1, "Many"},
                      HostileCase{"AttributeOf2000000Values", "values-2000000.p12", "", 0, ""},
                      // A key inside an encrypted part is weighed once the
                      // part is decrypted, before its own derivation.
                      HostileCase{"KeyInsideAPartAt1000000", "nested-1000000.p12", "", 1, "Many"},
                      HostileCase{"KeyInsideAPartAt9000000", "nested-9000000.p12", "", 0, ""},
                      // Certificates outside the bags: a signed part, or
                      // signed contents (unreadable as a whole).
                      HostileCase{"SignedPartOf20000", "signed-part-20000.p12", "", 0, ""},
                      HostileCase{"SignedContentsOf20000", "signed-20000.p12", "", 0, "",
                                  "[GetP12FirstCerSubjectCN] Reading from BIO failed"}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return info.param.name; });

} // namespace
