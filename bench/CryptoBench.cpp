// The component in process, through IDispatch as a script host calls it, in
// turn with its references (see BenchSupport.h):
//   sha1 SIZE      the Crypto object's SHA1 against OpenSSL's SHA-1 of the same
//                  UTF-8 bytes; results: the hexadecimal digests
//   encrypt SIZE   EncryptWithCert against OpenSSL 3 in this process doing the
//                  same work (PEM certificate text, PKCS7_encrypt with AES-256,
//                  SMIME_write_PKCS7); result: the message decrypted again
//   decrypt SIZE   Decrypt against OpenSSL 3 reading the same certificate,
//                  key and pass-phrase files; result: the plain text
//   smime SIZE     EncryptWithCert then Decrypt, against openssl smime
//                  -encrypt and -decrypt processes on the same key pair
//   activation     CreateObject (ProgID to CLSID, CoCreateInstance), one
//                  GetManifestInfo of a 4 KiB manifest, Release; per cycle;
//                  against the report path alone (BuildManifestReport)
//   calls          GetManifestInfo of a 4 KiB manifest on one object; per call
//                  Every report is compared with the one that the rows script
//                  wrote from Python's reading of the manifest.
//   keygen         InitializeKeyPairAndCert
//   p12 FILE PASS  GetP12SubjectCommonName of a PKCS#12 file against OpenSSL 3's
//                  PKCS12_parse and the certificate's first common name; a
//                  file refused or failing on either side gives ""
// The texts are printable ASCII, so that a UTF-8 byte is one character.

#include "BenchSupport.h"
#include "CryptoDispatch.h"
#include "CryptoTestSupport.h"
#include "DispatchCalls.h"
#include "ManifestReport.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/provider.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

using namespace crypto_test;
using bench::InvokeBstr;
using bench::ManifestCycle;

namespace {

// Turns each byte into two lower-case digits, high half first, so 0x3f gives "3f" and a 20-byte
// SHA-1 digest gives 40 characters.
std::string Hex(const unsigned char* digest, std::size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out += kDigits[digest[i] >> 4];
        out += kDigits[digest[i] & 15];
    }
    return out;
}

// Borrows the conversion of DispatchResult, so text taken from a BSTR and text from object.call()
// go through the same utf8().
std::string Utf8(const std::u16string& text) {
    DispatchResult r;
    r.text = text;
    return r.utf8();
}

// Frees a whole chain, which for a single BIO is just that one. unique_ptr skips the deleter for a
// null pointer, so a failed BIO_new_file needs no extra care.
struct BioFree {
    void operator()(BIO* b) const { BIO_free_all(b); }
};
struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct Pkcs7Free {
    void operator()(PKCS7* p) const { PKCS7_free(p); }
};
// Frees the stack alone, not the certificates in it. OpenSslEncrypt pushes a certificate that a
// unique_ptr of its own still holds, so sk_X509_pop_free here would free it twice.
struct StackFree {
    void operator()(STACK_OF(X509) * s) const { sk_X509_free(s); }
};
typedef std::unique_ptr<BIO, BioFree> Bio;

// Copies the bytes out, because the memory that BIO_get_mem_data points at belongs to the BIO and
// goes with it. A size of zero or less gives an empty string.
std::string MemText(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(size > 0 ? size : 0));
}

// BIO_new_mem_buf reads the caller's bytes in place, so text must outlive the returned Bio; do not
// pass a temporary whose Bio is kept. The length goes in as an int, which limits a text to less
// than 2 GiB.
Bio MemBio(const std::string& text) {
    return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

// What EncryptWithCert does, with OpenSSL 3 of this process.
std::string OpenSslEncrypt(const std::string& text, const std::string& certText) {
    Bio certStream = MemBio(certText);
    std::unique_ptr<X509, X509Free> cert(
        PEM_read_bio_X509(certStream.get(), nullptr, nullptr, nullptr));
    // The stack only borrows cert. Being declared after it, the stack is destroyed first and never
    // holds a freed certificate.
    std::unique_ptr<STACK_OF(X509), StackFree> recipients(sk_X509_new_null());
    if (!cert || !recipients || sk_X509_push(recipients.get(), cert.get()) == 0)
        throw std::runtime_error("openssl: cannot read the certificate");
    Bio input = MemBio(text);
    // Without PKCS7_STREAM the whole input is read and encrypted in this call, so the later write
    // has nothing left to read from input. PKCS7_BINARY keeps the bytes as they are instead of
    // translating line ends to CRLF.
    std::unique_ptr<PKCS7, Pkcs7Free> message(
        PKCS7_encrypt(recipients.get(), input.get(), EVP_aes_256_cbc(), PKCS7_BINARY));
    Bio out(BIO_new(BIO_s_mem()));
    if (!message || SMIME_write_PKCS7(out.get(), message.get(), input.get(), 0) == 0)
        throw std::runtime_error("openssl: encryption failed");
    return MemText(out.get());
}

// What Decrypt does, with OpenSSL 3 of this process: the certificate, the key
// and its pass phrase read from their files each time.
std::string OpenSslDecrypt(const std::string& message, const CryptoSandbox& sandbox) {
    Bio certFile(BIO_new_file(sandbox.certPath().c_str(), "r"));
    std::unique_ptr<X509, X509Free> cert(
        certFile ? PEM_read_bio_X509(certFile.get(), nullptr, nullptr, nullptr) : nullptr);
    // The pass phrase is the first line of its file: "abc\n" gives "abc". Without a line end
    // find_first_of returns npos and substr keeps the whole text.
    std::string pass = ReadFile(sandbox.passPhrasePath());
    pass = pass.substr(0, pass.find_first_of("\r\n"));
    Bio keyFile(BIO_new_file(sandbox.keyPath().c_str(), "r"));
    // With a null callback OpenSSL takes the last argument as a NUL-terminated pass phrase. That
    // parameter is a non-const pointer, hence &pass[0] rather than c_str().
    std::unique_ptr<EVP_PKEY, KeyFree> key(
        keyFile ? PEM_read_bio_PrivateKey(keyFile.get(), nullptr, nullptr, &pass[0]) : nullptr);
    if (!cert || !key)
        throw std::runtime_error("openssl: cannot read the key pair");
    Bio input = MemBio(message);
    // SMIME_read_PKCS7 sets this only for a multipart signed message. For an encrypted one it
    // stays null, and contentStream then holds nothing; if it is set, contentStream frees it.
    BIO* content = nullptr;
    std::unique_ptr<PKCS7, Pkcs7Free> pkcs7(SMIME_read_PKCS7(input.get(), &content));
    Bio contentStream(content);
    Bio out(BIO_new(BIO_s_mem()));
    if (!pkcs7 || PKCS7_decrypt(pkcs7.get(), key.get(), cert.get(), out.get(), PKCS7_BINARY) == 0)
        throw std::runtime_error("openssl: decryption failed");
    return MemText(out.get());
}

// Registry store, key pair and module for the process; lives as long as the case.
struct Component {
    // Declared first so that it is built before the module is registered and destroyed last, after
    // object has been released.
    CryptoSandbox sandbox;
    std::string cert;
    std::unique_ptr<CryptoDispatch> object;
    explicit Component(bool keyPair) {
        ::setenv("VTL_LIBPATH", BinaryDir().c_str(), 1);
        if (RegisterModule(BinaryDir() + "/TravinUtility.so") != S_OK)
            throw std::runtime_error("cannot register the module");
        object = std::make_unique<CryptoDispatch>();
        if (object->created() != S_OK)
            throw std::runtime_error("cannot create the Crypto object");
        // cert stays empty in the cases that ask for no key pair. keygen does ask for one, so a
        // call of InitializeKeyPairAndCert has already been made before its first timed one.
        if (keyPair) {
            object->call("InitializeKeyPairAndCert", {});
            cert = ReadFile(sandbox.certPath());
        }
    }
};

// A 4 KiB manifest written by the rows script.
std::string ManifestPath() {
    // The fresh processes of a warm run inherit the environment through popen, so setting the
    // variable once for the warm run is enough for them too.
    const char* path = std::getenv("TRAVIN_BENCH_MANIFEST");
    if (path == nullptr)
        throw std::runtime_error("TRAVIN_BENCH_MANIFEST names no manifest");
    return path;
}

BSTR Bstr(const std::string& text) {
    return BstrFromUtf8Text(text);
}

// Owns one BSTR and frees it at the end; SysFreeString accepts null, so an empty holder is fine.
// Its copy operations are the implicit ones and two copies would free the same string, so the
// cases share a holder through shared_ptr.
struct BstrHolder {
    BSTR value;
    explicit BstrHolder(const std::string& text) : value(Bstr(text)) {}
    BstrHolder() : value(nullptr) {}
    ~BstrHolder() { SysFreeString(value); }
    // Takes ownership of fresh. In warm runs take() has emptied the holder before the next timed
    // call, so the free in here costs nothing there. A profile run never calls take(), and this
    // free keeps its results from piling up.
    void reset(BSTR fresh) {
        SysFreeString(value);
        value = fresh;
    }
    // The text, releasing the BSTR (outside the timed call).
    std::string take() {
        // The length comes from SysStringLen, not from a terminator, so a NUL inside the text is
        // kept. A null BSTR reads as an empty string.
        const std::string text = value == nullptr
                                     ? std::string()
                                     : Utf8(std::u16string(value, value + SysStringLen(value)));
        reset(nullptr);
        return text;
    }
};

// The report that the rows script wrote for the manifest.
std::string ExpectedReport() {
    const char* path = std::getenv("TRAVIN_BENCH_MANIFEST_REPORT");
    if (path == nullptr)
        throw std::runtime_error("TRAVIN_BENCH_MANIFEST_REPORT names no report");
    return ReadFile(path);
}

// The first common name of the certificate of a PKCS#12 file, "" on failure.
std::string OpenSslP12CommonName(const std::string& path, const std::string& password) {
    // Legacy files (RC2, 3DES) need the legacy provider, as ours loads it.
    static const bool providers = OSSL_PROVIDER_load(nullptr, "legacy") != nullptr &&
                                  OSSL_PROVIDER_load(nullptr, "default") != nullptr;
    (void)providers;
    std::unique_ptr<BIO, BioFree> in(BIO_new_file(path.c_str(), "rb"));
    PKCS12* p12 = in ? d2i_PKCS12_bio(in.get(), nullptr) : nullptr;
    // Both start as null because PKCS12_parse may fail or not be reached; the free calls at the
    // end accept null, so one clean-up serves every path.
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    std::string name;
    if (p12 != nullptr && PKCS12_parse(p12, password.c_str(), &key, &cert, nullptr) == 1 &&
        cert != nullptr) {
        char text[256];
        // Returns -1 when the subject has no common name, which leaves name empty just as a failed
        // parse does. The buffer has room for 255 bytes and the terminator.
        const int n = X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, text,
                                                sizeof text);
        if (n > 0)
            name.assign(text, static_cast<std::size_t>(n));
    }
    X509_free(cert);
    EVP_PKEY_free(key);
    PKCS12_free(p12);
    return name;
}

// Builds the sides as lambdas that outlive this function, so what they share sits in shared_ptrs
// captured by value. object is only a reference into *component, so at least one lambda of each
// case must capture component; the (void)component lines are there for that. A warm run calls this
// twice in its own process and once in each fresh one, so each call has to set up everything it
// needs.
bench::Case MakeCase(const std::vector<std::string>& args) {
    if (args.empty())
        throw std::runtime_error(
            "case: sha1|encrypt|decrypt|smime SIZE | activation | calls | keygen | p12 FILE PASS "
            "[--refused CN]");
    const std::string kind = args[0];
    // For p12 the second argument is a path, not a number. A missing size, or one that does not
    // start with a number, becomes 0.
    const std::size_t size =
        args.size() > 1 && kind != "p12" ? std::strtoull(args[1].c_str(), nullptr, 10) : 0;
    auto text = std::make_shared<std::string>(bench::PrintableText(size));
    auto out = std::make_shared<std::string>();
    auto component = std::make_shared<Component>(kind == "encrypt" || kind == "decrypt" ||
                                                 kind == "smime" || kind == "keygen");
    CryptoDispatch& object = *component->object;
    bench::Case c;
    c.size = size;
    // Whole units only, rounded down: 65536 gives "64K", 1048576 gives "1M" and 1572864 also "1M".
    auto label = [&](const char* what) {
        char name[64];
        if (size >= 1048576)
            std::snprintf(name, sizeof name, "%s %zuM", what, size / 1048576);
        else
            std::snprintf(name, sizeof name, "%s %zuK", what, size / 1024);
        return std::string(name);
    };
    // The result, releasing it (outside the timed call).
    auto result = [out] {
        std::string taken;
        taken.swap(*out);
        return taken;
    };

    if (kind == "sha1") {
        c.name = label("crypto SHA1");
        // The conversion to a BSTR is done here, once, and stays out of the timed call.
        auto argument = std::make_shared<BstrHolder>(*text);
        // The name is looked up once, so the timed call is the invocation by number alone.
        const DISPID id = object.id("SHA1");
        auto returned = std::make_shared<BstrHolder>();
        c.sides.push_back({"ours",
                           [=, &object] {
                               (void)component;
                               returned->reset(InvokeBstr(object.get(), id, {argument->value}));
                           },
                           [=] { return returned->take(); }});
        // Hashes the UTF-8 bytes directly, with no BSTR on this side. The conversion to
        // hexadecimal falls within the timed call.
        c.sides.push_back({"openssl",
                           [=] {
                               unsigned char digest[SHA_DIGEST_LENGTH];
                               SHA1(reinterpret_cast<const unsigned char*>(text->data()),
                                    text->size(), digest);
                               *out = Hex(digest, sizeof digest);
                           },
                           result});
    } else if (kind == "encrypt") {
        c.name = label("crypto encrypt");
        auto plain = std::make_shared<BstrHolder>(*text);
        auto cert = std::make_shared<BstrHolder>(component->cert);
        const DISPID id = object.id("EncryptWithCert");
        auto returned = std::make_shared<BstrHolder>();
        // Each message has a fresh random content key and IV, so two messages for the same text
        // differ and cannot be compared as they are. Both sides are decrypted by OpenSslDecrypt,
        // which checks our message independently of our own Decrypt.
        c.sides.push_back(
            {"ours",
             [=, &object] {
                 returned->reset(InvokeBstr(object.get(), id, {plain->value, cert->value}));
             },
             [=] { return OpenSslDecrypt(returned->take(), component->sandbox); }});
        c.sides.push_back({"openssl-inproc", [=] { *out = OpenSslEncrypt(*text, component->cert); },
                           [=] { return OpenSslDecrypt(result(), component->sandbox); }});
    } else if (kind == "decrypt") {
        c.name = label("crypto decrypt");
        // Made once during set-up, so both sides decrypt the very same message and its encryption
        // is not timed.
        const std::string message = OpenSslEncrypt(*text, component->cert);
        auto argument = std::make_shared<BstrHolder>(message);
        const DISPID id = object.id("Decrypt");
        auto returned = std::make_shared<BstrHolder>();
        c.sides.push_back(
            {"ours",
             [=, &object] { returned->reset(InvokeBstr(object.get(), id, {argument->value})); },
             [=] { return returned->take(); }});
        c.sides.push_back({"openssl-inproc",
                           [=] { *out = OpenSslDecrypt(message, component->sandbox); }, result});
    } else if (kind == "smime") {
        c.name = label("crypto smime both");
        const CryptoSandbox& sandbox = component->sandbox;
        const std::string plainPath = sandbox.dir().file("plain");
        // Only the openssl processes read this file; our side takes the same text from memory.
        // Writing it is part of the set-up, not of the timed call.
        WriteFile(plainPath, *text);
        const std::string messagePath = sandbox.dir().file("message");
        const std::string outPath = sandbox.dir().file("out");
        // The && starts the decryption only when the encryption succeeded, and makes the status of
        // the whole command tell of a failure in either.
        const std::string command =
            "openssl smime -encrypt -binary -aes256 -in " + Quote(plainPath) + " -out " +
            Quote(messagePath) + " " + Quote(sandbox.certPath()) +
            " && openssl smime -decrypt -binary -in " + Quote(messagePath) + " -out " +
            Quote(outPath) + " -inkey " + Quote(sandbox.keyPath()) + " -passin " +
            Quote("file:" + sandbox.passPhrasePath());
        c.sides.push_back({"ours",
                           [=, &object] {
                               const DispatchResult message =
                                   object.call("EncryptWithCert", {*text, component->cert});
                               *out = object.call("Decrypt", {message.utf8()}).utf8();
                           },
                           result});
        // A failed command gives an empty result, which for any size above 0 differs from the
        // first side's text and ends the run with a fail line.
        c.sides.push_back(
            {"openssl-processes",
             [=] { *out = RunShell(command) == 0 ? ReadFile(outPath) : std::string(); }, result});
    } else if (kind == "activation" || kind == "calls") {
        const bool cycle = kind == "activation";
        c.name = cycle ? "CreateObject+call+Release 4K" : "GetManifestInfo calls 4K";
        const std::string manifest = ManifestPath();
        // Replaces the 0 that a case without a SIZE argument starts with by the manifest's real
        // length.
        c.size = ReadFile(manifest).size();
        c.callsPerRun = 2000;
        auto path = std::make_shared<BstrHolder>(manifest);
        // For activation this stays null, and so does the pointer that ManifestCycle gets. For
        // calls it is the one object that all the calls use.
        IDispatch* existing = nullptr;
        if (!cycle && (existing = bench::CreateObject(u"TravinUtility.IPA")) == nullptr)
            throw std::runtime_error("cannot create TravinUtility.IPA");
        // A shared_ptr calls its deleter even for a null pointer when it was given one, hence the
        // check. The object is released when the last lambda holding it is gone.
        std::shared_ptr<IDispatch> held(existing, [](IDispatch* d) {
            if (d != nullptr)
                d->Release();
        });
        c.input = manifest;
        // The loops below must run exactly callsPerRun times, because Main divides the time of a
        // run by it: 0.5 seconds for 2000 calls is reported as 0.00025.
        const int calls = c.callsPerRun;
        // Each report is compared in the loop; the result counts those that differ.
        const std::string expectedReport = ExpectedReport();
        std::u16string expectedText;
        {
            // Converted once, so that the timed loop compares UTF-16 with UTF-16. assign copies
            // the text, and the temporary BSTR is freed at the end of this block.
            const BstrHolder converted(expectedReport);
            expectedText.assign(converted.value, converted.value + SysStringLen(converted.value));
        }
        // One counter serves both sides. That works because Main asks for a side's result right
        // after its run, and verdict sets the counter back to 0 before the other side starts.
        auto differing = std::make_shared<int>(0);
        auto verdict = [=] {
            const std::string text =
                "reports differing from the expected: " + std::to_string(*differing);
            *differing = 0;
            return text;
        };
        // Given as expected() for each side. Without it the first side would be measured against
        // its own first result, and reports that were wrong every time would pass.
        const std::string good = "reports differing from the expected: 0";
        c.sides.push_back({"ours",
                           [=] {
                               (void)component;
                               for (int i = 0; i < calls; ++i)
                                   if (!ManifestCycle(path->value, held.get(), expectedText))
                                       ++*differing;
                           },
                           verdict, [=] { return good; }});
        // The floor has no object to create or release, so it is set against the full cycle only.
        // It compares in UTF-8, straight from BuildManifestReport.
        if (cycle)
            c.sides.push_back({"floor-report",
                               [=] {
                                   for (int i = 0; i < calls; ++i)
                                       if (BuildManifestReport(manifest) != expectedReport)
                                           ++*differing;
                               },
                               verdict, [=] { return good; }});
    } else if (kind == "keygen") {
        c.name = "crypto InitializeKeyPairAndCert";
        const DISPID id = object.id("InitializeKeyPairAndCert");
        // Every call makes a different certificate, so only the first 27 characters are compared,
        // the length of the line "-----BEGIN CERTIFICATE-----". Reading the file is within the
        // timed call.
        c.sides.push_back({"ours",
                           [=, &object] {
                               *out = object.callBstr(id, {}).hr == S_OK
                                          ? ReadFile(component->sandbox.certPath()).substr(0, 27)
                                          : "";
                           },
                           result});
    } else if (kind == "p12") {
        // --refused CN: ours refuses the file (an empty result), which
        // OpenSSL reads as CN.
        const bool refused = args.size() == 5 && args[3] == "--refused";
        // Either p12 FILE PASS, three arguments, or those with --refused CN, five. Past this check
        // refused also means that args[4] exists.
        if (args.size() != 3 && !refused)
            throw std::runtime_error("p12 FILE PASS [--refused CN]");
        const std::string path = args[1];
        const std::string password = args[2];
        // "certs/old.p12" gives "old.p12" and the case name "crypto p12 old". With no slash rfind
        // returns npos, npos + 1 wraps to 0 and the whole path is kept; with no dot the next line
        // keeps the whole name.
        const std::string file = path.substr(path.rfind('/') + 1);
        c.name = "crypto p12 " + file.substr(0, file.rfind('.'));
        c.size = ReadFile(path).size();
        c.input = path;
        auto pathArgument = std::make_shared<BstrHolder>(path);
        auto passwordArgument = std::make_shared<BstrHolder>(password);
        const DISPID id = object.id("GetP12SubjectCommonName");
        auto returned = std::make_shared<BstrHolder>();
        c.sides.push_back(
            {"ours",
             [=, &object] {
                 (void)component;
                 returned->reset(
                     InvokeBstr(object.get(), id, {pathArgument->value, passwordArgument->value}));
             },
             [=] { return returned->take(); }});
        // By default Main holds every side to the first side's result, but here the two are meant
        // to differ: ours must give "" and OpenSSL the name CN. back() is the side pushed last, so
        // this has to come before the next push_back.
        if (refused) {
            c.sides.back().expected = [] { return std::string(); };
        }
        c.sides.push_back(
            {"openssl-inproc", [=] { *out = OpenSslP12CommonName(path, password); }, result});
        if (refused) {
            // Copied into the lambda, because args belongs to the caller and may be gone when
            // expected() runs.
            const std::string name = args[4];
            c.sides.back().expected = [name] { return name; };
        }
    } else {
        // Throwing keeps a Case without sides away from Main, which reads results[0] in the first
        // repetition.
        throw std::runtime_error("unknown case " + kind);
    }
    return c;
}

} // namespace

// An exception from building a case or from a side ends as the same kind of fail line that Main
// prints, with exit status 1. In a fresh process that line goes down the pipe, where the warm run
// cannot read it as a first call and fails in turn. argv[3] is the case's name in the warm and
// first modes.
int main(int argc, char** argv) {
    try {
        return bench::Main(argc, argv, &MakeCase);
    } catch (const std::exception& e) {
        std::printf("fail\tcrypto %s\t%s\n", argc > 3 ? argv[3] : "", e.what());
        return 1;
    }
}
