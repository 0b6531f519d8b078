// The Crypto object through IDispatch in this process and through
// travinutil, with its argument tests and its failure rules.

#include "CryptoDispatch.h"
#include "CryptoOperations.h"
#include "CryptoTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using namespace crypto_test;

namespace {

using Lines = std::vector<std::string>;

// Expected first whenever an operation ran. A case below that expects no lines therefore asserts
// that the arguments ended the call before any operation started.
const char kMissingFolder[] = "[TravinUtility] Error: could not find VTL client directory";
const char kAbcDigest[] = "a9993e364706816aba3e25717850c26c9cd0d89d";

// The path comes back already quoted for the shell, so callers join arguments to it after a space
// and must not quote it again on its own.
std::string Travinutil() {
    return Quote(BinaryDir() + "/travinutil");
}

// The outcome of one run of the tool; status stays -1 until the shell has returned one.
struct ToolRun {
    int status = -1;
    std::string out;
    Lines lines; // debug lines (--trace) and messages, from standard error
};

// The arguments go into the shell command as they stand, so a caller must quote paths and can use
// shell syntax such as ''. Standard output is captured through RunShell, while standard error goes
// through a temporary file so that the two can be checked apart.
ToolRun RunTool(const std::string& arguments, const std::string& input = std::string()) {
    static int counter = 0;
    // The process id keeps test processes running side by side apart, and the counter keeps the
    // calls within one process apart.
    const std::string err =
        "/tmp/travin-crypto-err-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    std::string command = Travinutil() + " " + arguments + " 2>" + Quote(err);
    // An empty input counts as no input: the tool then reads from /dev/null and meets the end of
    // file at once instead of waiting on the terminal of whoever runs the tests.
    if (!input.empty()) {
        WriteFile(err + ".in", input);
        command += " <" + Quote(err + ".in");
    } else {
        command += " </dev/null";
    }
    ToolRun run;
    run.status = RunShell(command, &run.out);
    const std::string text = ReadFile(err);
    std::size_t start = 0;
    // Cuts the text at each newline and leaves the newline out. Text after the last newline is not
    // kept: "a\nb\n" gives two lines, "a\nb" only the first.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        run.lines.push_back(text.substr(start, end - start));
    }
    ::unlink(err.c_str());
    ::unlink((err + ".in").c_str());
    return run;
}

// Every case runs in a registry store of its own with the module registered;
// no client folder is set, so the line about it shows that an operation ran.
class Component : public ::testing::Test {
protected:
    // The sandbox is a member, so it exists before SetUp runs and the registration goes into it. A
    // failed assertion here keeps the test body from running.
    void SetUp() override { ASSERT_EQ(S_OK, RegisterModule(BinaryDir() + "/TravinUtility.so")); }

    CryptoSandbox sandbox;
};

// Through travinutil --------------------------------------------------------

struct CallCase {
    // Also the last part of the generated test name, so it must be unique in the list and hold
    // only letters, digits and underscores.
    const char* name;
    std::string arguments; // after "call --trace"
    // The bare result; the test adds the newline that the tool prints after it.
    std::string out;
    Lines lines;
    // Runs keygen first. Decrypt needs a stored pair to get as far as parsing the message, which
    // is the failure the DecryptNull case is after.
    bool needsPair = false;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CallCase. Without it a failing case would be shown as a dump of bytes.
void PrintTo(const CallCase& c, std::ostream* os) {
    *os << c.name;
}

// Component is already a Test, so the parameter comes in through WithParamInterface; TestWithParam
// would bring in a second Test base.
class ToolCalls : public Component, public ::testing::WithParamInterface<CallCase> {};

TEST_P(ToolCalls, GiveTheResultAndTheDebugLines) {
    if (GetParam().needsPair) {
        ASSERT_EQ(0, RunTool("keygen").status);
    }
    const ToolRun run = RunTool("call --trace " + GetParam().arguments);
    // The exit status is 0 in the failing cases too: "call" reports that the method was invoked,
    // and a failed operation shows only as an empty result and in the debug lines.
    EXPECT_EQ(0, run.status);
    EXPECT_EQ(GetParam().out + "\n", run.out);
    EXPECT_EQ(GetParam().lines, run.lines);
}

// --null takes the position to fill with a null and the other words fill the rest, so "--null 2
// ... text" passes the text and a null certificate. A null ends SHA1, EncryptWithCert and a null
// P12 path without a debug line, but Decrypt goes on with it and fails at parsing the message.
INSTANTIATE_TEST_SUITE_P(
    Methods, ToolCalls,
    ::testing::Values(
        CallCase{"Sha1", "TravinUtility.Crypto SHA1 abc", kAbcDigest, {kMissingFolder}},
        CallCase{"Sha1ByClsid",
                 "{C5A43980-AD5F-44BE-9C2B-B21B2848C660} sha1 abc",
                 kAbcDigest,
                 {kMissingFolder}},
        CallCase{"Sha1Empty",
                 "TravinUtility.Crypto SHA1 ''",
                 "da39a3ee5e6b4b0d3255bfef95601890afd80709",
                 {kMissingFolder}},
        CallCase{"Sha1Utf8",
                 "TravinUtility.Crypto SHA1 \xC3\xA9",
                 "bf15be717ac1b080b4f1c456692825891ff5073d",
                 {kMissingFolder}},
        CallCase{"Sha1Null", "--null 1 TravinUtility.Crypto SHA1", "", {}},
        CallCase{"DecryptNull",
                 "--null 1 TravinUtility.Crypto Decrypt",
                 "",
                 {kMissingFolder, "Couldn't read the SMIME into the PKCS7 object"},
                 true},
        CallCase{"EncryptNullCert", "--null 2 TravinUtility.Crypto EncryptWithCert text", "", {}},
        CallCase{"EncryptNullText", "--null 1 TravinUtility.Crypto EncryptWithCert cert", "", {}},
        CallCase{"EncryptNoCert",
                 "TravinUtility.Crypto EncryptWithCert text 'no certificate'",
                 "",
                 {kMissingFolder, "[EncryptWithCert] After CreateStack and Cipher assignment",
                  "[EncryptWithCert] After creating bioBuf",
                  "[EncryptWithCert] Couldn't create x509 from bioBuf"}},
        CallCase{
            "P12NullPath", "--null 1 TravinUtility.Crypto GetP12SubjectCommonName pw", "", {}}),
    [](const ::testing::TestParamInfo<CallCase>& info) { return info.param.name; });

// Each command is a process of its own, so the key and certificate can pass from one step to the
// next only through the files in the sandbox.
TEST_F(Component, ToolRoundTripThroughTheStoredPair) {
    ToolRun run = RunTool("call TravinUtility.Crypto InitializeKeyPairAndCert");
    EXPECT_EQ(0, run.status);
    // A method without a result prints nothing at all, not even the newline that follows an empty
    // result.
    EXPECT_EQ("", run.out);
    ASSERT_TRUE(FileExists(sandbox.certPath()));
    EXPECT_EQ(0600u, FileMode(sandbox.keyPath()));

    const std::string text = "Zo\xC3\xAB \xCE\xA9mega, line one\nline two";
    WriteFile(sandbox.dir().file("plain"), text);
    // An argument starting with @ names a file whose text becomes the argument, and "@-" below
    // stands for standard input.
    run = RunTool("call TravinUtility.Crypto EncryptWithCert @" +
                  Quote(sandbox.dir().file("plain")) + " @" + Quote(sandbox.certPath()));
    ASSERT_EQ(0, run.status);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(0u, run.out.rfind("MIME-Version: 1.0", 0)) << run.out;
    // Takes off the newline the tool printed after the result, so that the message goes back in
    // just as the method gave it.
    run.out.pop_back();
    run = RunTool("call TravinUtility.Crypto Decrypt @-", run.out);
    EXPECT_EQ(0, run.status);
    EXPECT_EQ(text + "\n", run.out);
}

// A large argument file is mapped, standard input is read: both give the
// digest of the file's text.
TEST_F(Component, LargeArgumentFilesGiveTheDigestOfTheirText) {
    std::string text;
    // Each line is 16 bytes in UTF-8 (5 for the first word, 4 for the emoji, 7 for the rest with
    // its spaces and newline), so the loop ends at exactly 3 MiB after 196608 lines.
    while (text.size() < (std::size_t(3) << 20))
        text += "caf\xc3\xa9 \xf0\x9f\x98\x80 line\n";
    std::string expected;
    ASSERT_EQ(1, Sha1HexDigest(text, expected));
    const std::string file = sandbox.dir().file("large.txt");
    WriteFile(file, text);
    ToolRun mapped = RunTool("call TravinUtility.Crypto SHA1 @" + Quote(file));
    EXPECT_EQ(0, mapped.status);
    EXPECT_EQ(expected + "\n", mapped.out);
    ToolRun piped = RunTool("call TravinUtility.Crypto SHA1 @-", text);
    EXPECT_EQ(0, piped.status);
    EXPECT_EQ(expected + "\n", piped.out);
}

TEST_F(Component, KeyPairMethodSucceedsEvenWhenNothingIsWritten) {
    // With no path for the certificate the operation fails, yet the call still exits with 0; the
    // trace is the only sign of it.
    SetRegistryString(kControlKey, "CertificatePath", "");
    const ToolRun run = RunTool("call --trace TravinUtility.Crypto InitializeKeyPairAndCert");
    EXPECT_EQ(0, run.status);
    EXPECT_EQ((Lines{kMissingFolder, "Certificate path was empty. Check registry",
                     "Error creating cert from the public key"}),
              run.lines);
    // The private key must not be left behind when its certificate could not be written.
    EXPECT_FALSE(FileExists(sandbox.keyPath()));
}

TEST_F(Component, UnloadableLibraryGivesEmptyResultsAndOneLinePerCall) {
    const std::string folder = sandbox.dir().file("nolib");
    const std::string line = "[TravinUtility] Crypto library initialisation failed: Dynamic "
                             "library failed to load (" +
                             folder + "/libVTLcrypto_1_0_0_1.dll): LoadLibrary failed.";
    // Set in front of the command, the variable reaches only that one process and leaves the
    // environment of the test itself alone.
    const std::string env = "VTL_LIBPATH=" + Quote(folder) + " ";
    for (const std::string& call :
         {std::string("SHA1 abc"), std::string("InitializeKeyPairAndCert"),
          std::string("Decrypt x"), std::string("EncryptWithCert a b"),
          std::string("GetP12SubjectCommonName f p")}) {
        std::string out;
        // Both streams go into one string here, so the comparison also fixes their order: the
        // debug lines come before the newline of the empty result.
        const int status = RunShell(
            env + Travinutil() + " call --trace TravinUtility.Crypto " + call + " 2>&1", &out);
        EXPECT_EQ(0, status) << call;
        // The whole string can be compared because this is the one call in the list without
        // arguments. It has no result, so the final newline is missing from its output.
        const bool hasResult = call != "InitializeKeyPairAndCert";
        EXPECT_EQ(std::string(kMissingFolder) + "\n" + line + "\n" + (hasResult ? "\n" : ""), out)
            << call;
    }
}

// An encrypted PEM block where a certificate belongs fails at once, even with
// a terminal to ask on.
TEST_F(Component, EncryptedCertificateBlocksNeverPromptOnATerminal) {
    // The two header lines mark the block as encrypted, so a PEM reader would ask for a pass
    // phrase before it could decode the body.
    const std::string encrypted = "-----BEGIN CERTIFICATE-----\nProc-Type: 4,ENCRYPTED\n"
                                  "DEK-Info: AES-256-CBC,00112233445566778899AABBCCDDEEFF\n\n"
                                  "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n"
                                  "-----END CERTIFICATE-----\n";
    WriteFile(sandbox.certPath(), encrypted, 0644);
    // script runs the command on a pseudo-terminal, where a prompt could really appear, and
    // timeout ends a run that hangs on one. The command is quoted once more as a whole because
    // script takes it as a single word.
    const std::string onTerminal = "timeout 20 script -qec ";
    std::string out;
    RunShell(onTerminal + Quote(Travinutil() + " call --trace TravinUtility.Crypto Decrypt x") +
                 " /dev/null </dev/null",
             &out);
    EXPECT_EQ(std::string::npos, out.find("pass phrase")) << out;
    EXPECT_NE(std::string::npos,
              out.find("Caught an exception while reading the certificate. Check if it exists"))
        << out;

    // The same block, now handed over as an argument instead of being read from the stored
    // certificate file, so that the other way of reading a certificate is covered as well.
    RunShell(onTerminal +
                 Quote(Travinutil() + " call --trace TravinUtility.Crypto EncryptWithCert x @" +
                       sandbox.certPath()) +
                 " /dev/null </dev/null",
             &out);
    EXPECT_EQ(std::string::npos, out.find("pass phrase")) << out;
    EXPECT_NE(std::string::npos, out.find("[EncryptWithCert] Couldn't create x509 from bioBuf"))
        << out;
}

// In this process, through IDispatch ----------------------------------------

class InProcess : public Component {
protected:
    void SetUp() override {
        Component::SetUp();
        object = std::make_unique<CryptoDispatch>();
        ASSERT_EQ(S_OK, object->created());
    }
    // Releases the object while the debug line collector still exists. Left to the destructors,
    // the collector would go first, since it is declared after the object.
    void TearDown() override { object.reset(); }

    std::unique_ptr<CryptoDispatch> object;
    DebugLines lines;
};

TEST_F(InProcess, MethodsAnswerTheirDispids) {
    EXPECT_EQ(1, object->id("GetP12SubjectCommonName"));
    EXPECT_EQ(2, object->id("InitializeKeyPairAndCert"));
    EXPECT_EQ(3, object->id("EncryptWithCert"));
    EXPECT_EQ(4, object->id("Decrypt"));
    // The lower-case spelling shows that names are looked up without regard to case; the method is
    // called as SHA1 elsewhere.
    EXPECT_EQ(5, object->id("sha1"));
}

TEST_F(InProcess, ArgumentsAreCutAtTheirFirstNul) {
    // The explicit length keeps the NUL and the "b" in the argument; a plain literal would already
    // end at the NUL and prove nothing.
    const DispatchResult cut = object->call("SHA1", {std::string("a\0b", 3)});
    EXPECT_EQ(S_OK, cut.hr);
    EXPECT_EQ("86f7e437faa5a7fce15d1ddcb9eaeaea377667b8", cut.utf8()); // SHA-1 of "a"

    const DispatchResult null = object->call("SHA1", {DispatchArg::Null()});
    EXPECT_EQ(S_OK, null.hr);
    // A null argument gives a real, empty string as the result, not a null one.
    EXPECT_FALSE(null.isNull);
    EXPECT_EQ(u"", null.text);
}

// The one-shot digest of a text's UTF-8 up to its first NUL.
std::string OneShotSha1(const std::u16string& wide) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, reinterpret_cast<LPCWSTR>(wide.c_str()), -1,
                                         nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return "no conversion";
    std::string utf8(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, reinterpret_cast<LPCWSTR>(wide.c_str()), -1, &utf8[0], size,
                        nullptr, nullptr);
    utf8.resize(static_cast<size_t>(size) - 1);
    std::string expected;
    Sha1HexDigest(utf8, expected);
    return expected;
}

std::string MethodSha1(CryptoDispatch& object, const std::u16string& wide) {
    BSTR argument = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(wide.data()),
                                      static_cast<UINT>(wide.size()));
    const DispatchResult digest = object.callBstr(object.id("SHA1"), {argument});
    SysFreeString(argument);
    return digest.hr == S_OK ? digest.utf8() : "failed";
}

// The method hashes its text a block at a time; the digest is the one-shot
// digest of the text's UTF-8 up to its first NUL.
TEST_F(InProcess, Sha1OfLargeTextsMatchesTheOneShotDigest) {
    const std::u16string pair = u"\U0001F600";
    const size_t block = 8192;
    std::u16string pairs;
    while (pairs.size() < 2 * block + 9)
        pairs += pair;
    const std::u16string kTexts[] = {
        u"",
        std::u16string(3 * block + 1, u'a'),
        u"caf\u00e9 " + std::u16string(block, u'\u65e5'),
        std::u16string(block - 1, u'a') + pair + u"z",
        std::u16string(block - 1, u'a') + u"\xd800q" + u"\xdc00",
        std::u16string(block + 2, u'a') + u'\0' + u"ignored",
        pairs,
        u'x' + pairs,
    };
    for (const std::u16string& wide : kTexts)
        EXPECT_EQ(OneShotSha1(wide), MethodSha1(*object, wide)) << wide.size() << " units";
}

// An ASCII text is narrowed sixteen units at a time in blocks of 8192; one
// other unit anywhere in a group or near a block's end, a NUL, or a length
// that ends a group or a block short gives the same digest as the one-shot.
TEST_F(InProcess, Sha1OfAsciiBrokenAnywhereMatchesTheOneShotDigest) {
    std::u16string ascii;
    for (size_t i = 0; ascii.size() < 16400; ++i)
        ascii += static_cast<char16_t>(0x20 + (i * 37) % 95);
    std::vector<size_t> places;
    for (size_t at = 0; at < 48; ++at)
        places.push_back(at);
    for (size_t at = 8192 - 24; at < 8192 + 24; ++at)
        places.push_back(at);
    const char16_t kOthers[] = {
        0x00E9, // two bytes
        0x0080, // the first unit past ASCII
        0x0100, // a high byte over an ASCII low byte
        0xFF20, // three bytes whose low byte is ASCII
        0xD800, // a lone high surrogate
        0xDC00, // a lone low surrogate
        0x0000, // the end of the text
    };
    for (const char16_t other : kOthers) {
        for (const size_t at : places) {
            std::u16string wide = ascii.substr(0, 8192 + 40);
            wide[at] = other;
            ASSERT_EQ(OneShotSha1(wide), MethodSha1(*object, wide))
                << "unit " << static_cast<unsigned>(other) << " at " << at;
        }
    }
    // A pair of surrogates whose high half ends the first block.
    std::u16string pair = ascii.substr(0, 8191) + u"\U0001F600" + ascii.substr(0, 20);
    EXPECT_EQ(OneShotSha1(pair), MethodSha1(*object, pair));
    const size_t kLengths[] = {1, 15, 16, 17, 31, 32, 33, 8191, 8192, 8193, 16383, 16384, 16385};
    for (const size_t length : kLengths) {
        const std::u16string wide = ascii.substr(0, length);
        EXPECT_EQ(OneShotSha1(wide), MethodSha1(*object, wide)) << length << " units";
    }
}

// A BSTR of an odd byte count is read up to the NUL unit after it, as its
// conversion reads it.
TEST_F(InProcess, Sha1OfAnOddByteCountReadsOnToTheNul) {
    const char bytes[] = {'a', 0, 'b', 0, 'c', 0, 'd', 0, 0, 0};
    BSTR odd = SysAllocStringByteLen(bytes, 5); // "ab" and half of "c"
    ASSERT_NE(nullptr, odd);
    const DispatchResult digest = object->callBstr(object->id("SHA1"), {odd});
    SysFreeString(odd);
    EXPECT_EQ(OneShotSha1(u"abc"), digest.utf8());
}

TEST_F(InProcess, RoundTripAndPkcs12ThroughIDispatch) {
    EXPECT_EQ(S_OK, object->call("InitializeKeyPairAndCert", {}).hr);
    const std::string cert = ReadFile(sandbox.certPath());
    const DispatchResult encrypted = object->call("EncryptWithCert", {"secret text", cert});
    ASSERT_EQ(S_OK, encrypted.hr);
    const DispatchResult decrypted = object->call("Decrypt", {encrypted.utf8()});
    EXPECT_EQ(u"secret text", decrypted.text);

    // A null password reads the file with the empty one.
    const std::string p12 = sandbox.dir().file("empty.p12");
    ASSERT_EQ(0, RunShell("openssl pkcs12 -export -in " + Quote(sandbox.certPath()) + " -inkey " +
                          Quote(sandbox.keyPath()) + " -passin " +
                          Quote("file:" + sandbox.passPhrasePath()) + " -passout pass: -out " +
                          Quote(p12)));
    const DispatchResult name = object->call("GetP12SubjectCommonName", {p12, DispatchArg::Null()});
    EXPECT_EQ(S_OK, name.hr);
    EXPECT_EQ(u"Draventis", name.text);
}

// A text comes back from EncryptWithCert and Decrypt as its UTF-8 gives it:
// cut at its first NUL, a lone surrogate replaced; at sizes around a base64
// line (48 bytes), a conversion block (8192 units) and the 64 KiB from which
// the library gives an output its room at once. Every message is ASCII text
// without a NUL.
TEST_F(InProcess, TextsComeBackAsTheirUtf8GivesThem) {
    ASSERT_EQ(S_OK, object->call("InitializeKeyPairAndCert", {}).hr);
    BSTR cert = BstrFromUtf8Text(ReadFile(sandbox.certPath()));
    const std::u16string pair = u"\U0001F600";
    const std::u16string kTexts[] = {
        u"",
        u"a",
        std::u16string(47, u'x'),
        std::u16string(48, u'x'),
        std::u16string(49, u'x'),
        std::u16string(8191, u'a') + pair + u"z",
        u"lone high \xd800",
        u"\xdc00 lone low",
        std::u16string(u"before\0after", 12),
        std::u16string(65535, u'y'),
        std::u16string(65536, u'y'),
        std::u16string(65537, u'y'),
        std::u16string(30000, u'\u65e5') + u"\xd800" + pair,
        std::u16string((1 << 20) + 3, u'z'),
    };
    for (const std::u16string& text : kTexts) {
        const auto* wide = reinterpret_cast<LPCWSTR>(text.c_str());
        const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
        ASSERT_GT(bytes, 0);
        std::string utf8(static_cast<size_t>(bytes), '\0');
        WideCharToMultiByte(CP_UTF8, 0, wide, -1, &utf8[0], bytes, nullptr, nullptr);
        utf8.resize(static_cast<size_t>(bytes) - 1);
        std::u16string expected(utf8.size(), u'\0');
        const int units = utf8.empty() ? 0
                                       : MultiByteToWideChar(CP_UTF8, 0, utf8.data(),
                                                             static_cast<int>(utf8.size()),
                                                             reinterpret_cast<LPWSTR>(&expected[0]),
                                                             static_cast<int>(expected.size()));
        expected.resize(static_cast<size_t>(units));

        BSTR argument = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()),
                                          static_cast<UINT>(text.size()));
        const DispatchResult message =
            object->callBstr(object->id("EncryptWithCert"), {argument, cert});
        SysFreeString(argument);
        ASSERT_EQ(S_OK, message.hr);
        EXPECT_EQ(message.text.find_first_of(u"\0", 0, 1), std::u16string::npos);
        EXPECT_TRUE(std::all_of(message.text.begin(), message.text.end(),
                                [](char16_t c) { return c < 0x80; }));
        lines.take(); // the encryption's trace
        const DispatchResult decrypted = object->call("Decrypt", {message.utf8()});
        EXPECT_EQ(S_OK, decrypted.hr);
        EXPECT_TRUE(decrypted.text == expected) << text.size() << " units";
        EXPECT_TRUE(lines.take().empty());
    }
    SysFreeString(cert);
}

TEST_F(InProcess, BmpStringCommonNameIsCutAtItsFirstZeroByte) {
    const std::string dir = sandbox.dir().file("p12");
    ASSERT_EQ(0,
              RunShell("mkdir " + Quote(dir) + " && sh " +
                       Quote(TRAVIN_TEST_SOURCE_DIR "/make-p12-fixtures.sh") + " " + Quote(dir)));
    const DispatchResult bmp =
        object->call("GetP12SubjectCommonName", {dir + "/bmp.p12", "secret"});
    // A BMPString holds two bytes a character, high byte first. A name starting with U+03A9 and an
    // ASCII letter, for example, has the bytes 03 A9 00: the zero ends it, 03 is a control
    // character, and A9 alone is not valid UTF-8 and becomes U+FFFD.
    EXPECT_EQ(u"\u0003\uFFFD", bmp.text);
    const DispatchResult utf8 =
        object->call("GetP12SubjectCommonName", {dir + "/utf8.p12", "secret"});
    EXPECT_EQ(u"Zo\u00EB \u03A9mega", utf8.text);
}

// The module keeps its preparation once made, so this runs in a new process.
bool FailedInitialisationIsReportedOncePerCall() {
    CryptoSandbox sandbox;
    // These are EXPECT checks because an ASSERT returns without a value, which a function
    // returning bool does not allow.
    EXPECT_EQ(S_OK, RegisterModule(BinaryDir() + "/TravinUtility.so"));
    CryptoDispatch object;
    EXPECT_EQ(S_OK, object.created());
    DebugLines lines;
    const std::string folder = sandbox.dir().file("nolib");
    ::setenv("VTL_LIBPATH", folder.c_str(), 1);
    const std::string line = "[TravinUtility] Crypto library initialisation failed: Dynamic "
                             "library failed to load (" +
                             folder + "/libVTLcrypto_1_0_0_1.dll): LoadLibrary failed.";
    // The second round shows that a failed preparation is tried and reported again on the next
    // call; take() hands over only the lines gathered since the round before.
    for (int call = 0; call < 2; ++call) {
        const DispatchResult result = object.call("SHA1", {"abc"});
        EXPECT_EQ(S_OK, result.hr);
        EXPECT_FALSE(result.isNull);
        EXPECT_EQ(u"", result.text);
        EXPECT_EQ((Lines{kMissingFolder, line}), lines.take());
    }
    ::setenv("VTL_LIBPATH", BinaryDir().c_str(), 1);
    // The same object works as soon as the folder is right, so a failure must not be remembered.
    EXPECT_EQ(u"a9993e364706816aba3e25717850c26c9cd0d89d", object.call("SHA1", {"abc"}).text);
    // Check results do not travel from the child process to its parent, so they are folded into
    // the value that becomes the exit status.
    return !::testing::Test::HasFailure();
}

TEST(InProcessFresh, FailedInitialisationIsReportedOncePerCall) {
    // This style starts the test program anew for the child. A plain fork would inherit whatever
    // preparation earlier tests had left in the process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(FailedInitialisationIsReportedOncePerCall() ? 0 : 1),
                ::testing::ExitedWithCode(0), "");
}

// The commands for people ---------------------------------------------------

TEST_F(Component, CommandsForPeople) {
    ToolRun run = RunTool("sha1 abc");
    EXPECT_EQ(0, run.status);
    EXPECT_EQ(std::string(kAbcDigest) + "\n", run.out);
    // Without a text argument the command hashes standard input, and the equal digest shows that
    // no newline is added to it.
    run = RunTool("sha1", "abc");
    EXPECT_EQ(std::string(kAbcDigest) + "\n", run.out);

    run = RunTool("keygen");
    EXPECT_EQ(0, run.status) << run.out;
    EXPECT_EQ("private key: " + sandbox.keyPath() + "\ncertificate: " + sandbox.certPath() + "\n",
              run.out);

    run = RunTool("encrypt --cert " + Quote(sandbox.certPath()), "piped text");
    ASSERT_EQ(0, run.status);
    WriteFile(sandbox.dir().file("message"), run.out);
    run = RunTool("decrypt " + Quote(sandbox.dir().file("message")));
    EXPECT_EQ(0, run.status);
    EXPECT_EQ("piped text\n", run.out);

    const std::string p12 = sandbox.dir().file("pair.p12");
    ASSERT_EQ(0, RunShell("openssl pkcs12 -export -in " + Quote(sandbox.certPath()) + " -inkey " +
                          Quote(sandbox.keyPath()) + " -passin " +
                          Quote("file:" + sandbox.passPhrasePath()) + " -passout pass:pw -out " +
                          Quote(p12)));
    // The password is read from standard input as a line; its newline is not part of it, since the
    // file was made with "pw".
    run = RunTool("p12-cn " + Quote(p12), "pw\n");
    EXPECT_EQ(0, run.status);
    EXPECT_EQ("Draventis\n", run.out);
    WriteFile(sandbox.dir().file("pw"), "pw\n");
    run = RunTool("p12-cn --password-file " + Quote(sandbox.dir().file("pw")) + " " + Quote(p12));
    EXPECT_EQ("Draventis\n", run.out);
}

// The component's lines, then where to look next; a fault of the input is
// named instead.
const char kDoctorLine[] = "travinutil: run `travinutil doctor` to see which step fails";

TEST_F(Component, CommandsReportAnEmptyResultWithTheDebugLines) {
    SetRegistryString(kControlKey, "PrivateKeyPath", "");
    ToolRun run = RunTool("keygen");
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("", run.out);
    ASSERT_GE(run.lines.size(), 4u);
    EXPECT_EQ("travinutil: keygen: no new key pair was written", run.lines[0]);
    EXPECT_EQ("travinutil: debug output:", run.lines[1]);
    EXPECT_EQ(std::string("  ") + kMissingFolder, run.lines[2]);
    EXPECT_EQ("  Unknown error while creating and writing  key to a BIO object",
              run.lines[run.lines.size() - 2]);
    EXPECT_EQ(kDoctorLine, run.lines.back());

    run = RunTool("p12-cn " + Quote(sandbox.dir().file("none.p12")), "pw\n");
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("", run.out);
    EXPECT_EQ(Lines{"travinutil: p12-cn: cannot read " + sandbox.dir().file("none.p12") +
                    ": No such file or directory"},
              run.lines);

    run = RunTool("encrypt --cert " + Quote(sandbox.passPhrasePath()) + " text");
    EXPECT_EQ(1, run.status);
    ASSERT_EQ(1u, run.lines.size());
    EXPECT_EQ(0u, run.lines[0].find("travinutil: encrypt: " + sandbox.passPhrasePath() +
                                    " holds no PEM certificate ("))
        << run.lines[0];
}

} // namespace
