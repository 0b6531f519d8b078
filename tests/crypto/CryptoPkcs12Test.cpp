// Common names of PKCS#12 files made by the openssl command line.

#include "CryptoOperations.h"
#include "CryptoTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

#include <sys/stat.h>
#include <ostream>
#include <string>
#include <vector>

using namespace crypto_test;

namespace {

using Lines = std::vector<std::string>;

class Pkcs12 : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        fixtures = std::make_unique<TempFolder>();
        ASSERT_EQ(0, RunShell("sh " + Quote(TRAVIN_TEST_SOURCE_DIR "/make-p12-fixtures.sh") + " " +
                              Quote(fixtures->path())));
        CryptoSandbox sandbox;
        std::string ignored;
        Sha1HexDigest("", ignored);
    }
    static void TearDownTestSuite() { fixtures.reset(); }

    static std::unique_ptr<TempFolder> fixtures;
    CryptoSandbox sandbox;
    DebugLines lines;
};

std::unique_ptr<TempFolder> Pkcs12::fixtures;

struct Pkcs12Case {
    const char* name;
    const char* file;
    const char* password;
    int result;
    std::string commonName;
    Lines lines;
};

void PrintTo(const Pkcs12Case& c, std::ostream* os) {
    *os << c.name;
}

class Pkcs12Files : public Pkcs12, public ::testing::WithParamInterface<Pkcs12Case> {};

const char kParseFailed[] = "[GetP12FirstCerSubjectCN] Couldn't parse the PKCS12 file";

TEST_P(Pkcs12Files, GiveTheFirstCommonNameOfTheKeysCertificate) {
    const Pkcs12Case& c = GetParam();
    std::string output = "previous";
    EXPECT_EQ(c.result, GetP12FirstCerSubjectCN(fixtures->file(c.file), c.password, output));
    EXPECT_EQ(c.commonName, output);
    EXPECT_EQ(c.lines, lines.take());
}

INSTANTIATE_TEST_SUITE_P(
    Files, Pkcs12Files,
    ::testing::Values(
        Pkcs12Case{"Current", "alpha.p12", "secret", 1, "Alpha", {}},
        Pkcs12Case{"Legacy", "alpha-legacy.p12", "secret", 1, "Alpha", {}},
        Pkcs12Case{"EmptyPassword", "emptypw.p12", "", 1, "Alpha", {}},
        Pkcs12Case{"WrongPassword", "alpha.p12", "Secret", 0, "", {kParseFailed}},
        Pkcs12Case{"WrongPasswordLegacy", "alpha-legacy.p12", "wrong", 0, "", {kParseFailed}},
        Pkcs12Case{"MissingPassword", "alpha.p12", "", 0, "", {kParseFailed}},
        Pkcs12Case{"CertificateWithoutKey", "nokey.p12", "secret", 1, "", {}},
        Pkcs12Case{"TwoCommonNames", "twocn.p12", "secret", 1, "First", {}},
        Pkcs12Case{"NoCommonName", "nocn.p12", "secret", 1, "", {}},
        Pkcs12Case{"Utf8String", "utf8.p12", "secret", 1, "Zo\xC3\xAB \xCE\xA9mega", {}},
        // Raw two-byte units of U+03A9 "mega".
        Pkcs12Case{
            "BmpString", "bmp.p12", "secret", 1, std::string("\x03\xA9\0m\0e\0g\0a", 10), {}},
        // Iteration counts: what writers use reads; beyond the bound a file
        // is refused before any derivation runs.
        Pkcs12Case{"Iterations600000Each", "iter600k.p12", "secret", 1, "Alpha", {}},
        Pkcs12Case{"Iterations2000", "iter2000.p12", "secret", 1, "Alpha", {}},
        Pkcs12Case{"Iterations2048", "base2048.p12", "secret", 1, "Alpha", {}},
        Pkcs12Case{"Iterations2048Legacy", "base2048-legacy.p12", "secret", 1, "Alpha", {}},
        Pkcs12Case{"HugeMacCount", "mac-huge.p12", "secret", 0, "", {kParseFailed}},
        Pkcs12Case{"HugeMacCountEmptyPassword", "mac-huge.p12", "", 0, "", {kParseFailed}},
        Pkcs12Case{"HugeContentsCount", "contents-huge.p12", "secret", 0, "", {kParseFailed}},
        Pkcs12Case{"HugeKeyCount", "key-huge.p12", "secret", 0, "", {kParseFailed}},
        Pkcs12Case{"CountsAddingUpBeyondTheBound", "all-4m.p12", "secret", 0, "", {kParseFailed}},
        Pkcs12Case{"HugeMacCountLegacy", "legacy-mac-huge.p12", "secret", 0, "", {kParseFailed}},
        Pkcs12Case{
            "HugeContentsCountLegacy", "legacy-contents-huge.p12", "secret", 0, "", {kParseFailed}},
        Pkcs12Case{"NotPkcs12",
                   "alpha.pem",
                   "secret",
                   0,
                   "",
                   {"[GetP12FirstCerSubjectCN] Reading from BIO failed"}}),
    [](const ::testing::TestParamInfo<Pkcs12Case>& info) { return info.param.name; });

TEST_F(Pkcs12, MissingFileGivesTheTwoLinesWithThePathAsGiven) {
    const std::string path = fixtures->path() + "/missing/../none.p12/";
    std::string output = "previous";
    EXPECT_EQ(0, GetP12FirstCerSubjectCN(path, "secret", output));
    EXPECT_EQ("", output);
    EXPECT_EQ((Lines{"[GetP12FirstCerSubjectCN] Couldn't read from p12 file. Check if file "
                     "exists. File path = ",
                     path}),
              lines.take());

    // Neither a FIFO nor a device is read: either could block or never end.
    const std::string fifo = sandbox.dir().file("fifo.p12");
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    for (const std::string& special : {fifo, std::string("/dev/zero")}) {
        EXPECT_EQ(0, GetP12FirstCerSubjectCN(special, "secret", output));
        EXPECT_EQ((Lines{"[GetP12FirstCerSubjectCN] Couldn't read from p12 file. Check if file "
                         "exists. File path = ",
                         special}),
                  lines.take());
    }

    EXPECT_EQ(0, GetP12FirstCerSubjectCN("", "secret", output));
    EXPECT_EQ((Lines{"[GetP12FirstCerSubjectCN] Couldn't read from p12 file. Check if file "
                     "exists. File path = ",
                     ""}),
              lines.take());
}

} // namespace
