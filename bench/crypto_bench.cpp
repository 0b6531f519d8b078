// Times one crypto case: crypto_bench MODE [SIZE_BYTES]
//   sha1-dispatch  the Crypto object's SHA1 through IDispatch, BSTR conversions included
//   sha1-raw       OpenSSL's own SHA1 on the same UTF-8 bytes
//   smime-dispatch EncryptWithCert then Decrypt through IDispatch
//   smime-openssl  the same pair through openssl smime -encrypt and -decrypt processes
//   keygen         InitializeKeyPairAndCert through IDispatch
// Prints "seconds=BEST peak_kib=PEAK runs=N": the best time of one run and the
// peak resident memory of the process (of the openssl processes for smime-openssl).

#include "CryptoDispatch.h"
#include "CryptoTestSupport.h"

#include <openssl/sha.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>

using namespace crypto_test;

namespace {

// Printable ASCII, so that a UTF-8 byte is one character.
std::string MakeText(std::size_t bytes) {
    std::string text(bytes, ' ');
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> character(0x20, 0x7e);
    for (char& c : text) {
        c = static_cast<char>(character(random));
    }
    return text;
}

long PeakKib(int who) {
    struct rusage usage {};
    ::getrusage(who, &usage);
    return usage.ru_maxrss;
}

// Best time of one run: at least 3 runs, more while under a second in all, at most 50.
double Best(const std::function<bool()>& run, int& runs) {
    double best = 1e30;
    double total = 0;
    for (runs = 0; runs < 50 && (runs < 3 || total < 1.0);) {
        const auto start = std::chrono::steady_clock::now();
        if (!run()) {
            std::fprintf(stderr, "crypto_bench: a run failed\n");
            std::exit(1);
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = seconds < best ? seconds : best;
        total += seconds;
        ++runs;
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: crypto_bench MODE [SIZE_BYTES]\n");
        return 2;
    }
    const std::string mode = argv[1];
    const std::size_t size = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 0;
    const std::string text = MakeText(size);

    int runs = 0;
    double seconds = 0;
    int peakWho = RUSAGE_SELF;
    if (mode == "sha1-raw") {
        unsigned char digest[SHA_DIGEST_LENGTH];
        seconds = Best(
            [&] {
                SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
                return digest[0] != digest[1] || digest[2] != 1;
            },
            runs);
    } else {
        ::setenv("VTL_LIBPATH", BinaryDir().c_str(), 1);
        CryptoSandbox sandbox;
        if (RegisterModule(BinaryDir() + "/TravinUtility.so") != S_OK) {
            std::fprintf(stderr, "crypto_bench: cannot register the module\n");
            return 1;
        }
        CryptoDispatch object;
        if (object.created() != S_OK) {
            std::fprintf(stderr, "crypto_bench: cannot create the Crypto object\n");
            return 1;
        }
        if (mode == "sha1-dispatch") {
            BSTR argument = BstrFromUtf8Text(text);
            const DISPID id = object.id("SHA1");
            seconds = Best([&] { return object.callBstr(id, {argument}).text.size() == 40; }, runs);
            SysFreeString(argument);
        } else if (mode == "keygen") {
            const DISPID id = object.id("InitializeKeyPairAndCert");
            seconds = Best([&] { return object.callBstr(id, {}).hr == S_OK; }, runs);
        } else {
            object.call("InitializeKeyPairAndCert", {});
            const std::string cert = ReadFile(sandbox.certPath());
            if (mode == "smime-dispatch") {
                seconds = Best(
                    [&] {
                        const DispatchResult message = object.call("EncryptWithCert", {text, cert});
                        return object.call("Decrypt", {message.utf8()}).text.size() == size;
                    },
                    runs);
            } else if (mode == "smime-openssl") {
                const std::string plain = sandbox.dir().file("plain");
                WriteFile(plain, text);
                const std::string message = sandbox.dir().file("message");
                const std::string command =
                    "openssl smime -encrypt -binary -aes256 -in " + Quote(plain) + " -out " +
                    Quote(message) + " " + Quote(sandbox.certPath()) +
                    " && openssl smime -decrypt -binary -in " + Quote(message) + " -out " +
                    Quote(sandbox.dir().file("out")) + " -inkey " + Quote(sandbox.keyPath()) +
                    " -passin " + Quote("file:" + sandbox.passPhrasePath());
                seconds = Best([&] { return RunShell(command) == 0; }, runs);
                peakWho = RUSAGE_CHILDREN;
            } else {
                std::fprintf(stderr, "crypto_bench: unknown mode %s\n", mode.c_str());
                return 2;
            }
        }
    }
    std::printf("seconds=%.9f peak_kib=%ld runs=%d\n", seconds, PeakKib(peakWho), runs);
    return 0;
}
