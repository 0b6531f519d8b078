// Threads against processes: the same calls made by N threads of one process
// and by N single-threaded processes, started together in the same run. Each
// thread has its own apartment and its own objects (CoInitialize, ProgID to
// CLSID, CoCreateInstance, GetIDsOfNames, Invoke), as a service that calls
// the component from many threads has.
//
//   travin_threads_bench rows REPS WINDOW CASE COUNT...
//       For each COUNT, REPS rounds of one process of COUNT threads against
//       COUNT processes of one thread, the sides in the other order every
//       other round, each calling for WINDOW seconds. Row lines (see
//       BenchSupport.h; no first or cold call): the seconds per call of all
//       the threads together, so that speed is threads / processes.
//   travin_threads_bench worker CASE THREADS WINDOW
//       One process of THREADS threads: prints "ready" once every thread has
//       its object and one checked call behind it, starts when its standard
//       input ends, then prints "rate=CALLS_PER_SECOND calls=N failed=N".
//
// CASE, with its inputs in the environment:
//   encrypt    EncryptWithCert of a 1 KiB text for TRAVIN_BENCH_CERT; every
//              message must be S/MIME text, and a sample of them (the first
//              and every 256th of each thread) is decrypted afterwards with
//              TRAVIN_BENCH_KEY by OpenSSL in this process
//   sha1       SHA1 of a 1 KiB text; every digest compared with OpenSSL's
//   manifest   CreateObject, GetManifestInfo of TRAVIN_BENCH_MANIFEST (4 KiB)
//              and Release per call; every report compared with
//              TRAVIN_BENCH_MANIFEST_REPORT
// The texts are printable ASCII, so that a UTF-8 byte is one character.

#include "BenchSupport.h"
#include "CryptoDispatch.h"
#include "CryptoTestSupport.h"
#include "DispatchCalls.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using crypto_test::BstrFromUtf8Text;
using crypto_test::ReadFile;

namespace {

const std::size_t kTextSize = 1024;
const unsigned long long kSampleEvery = 256;

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        throw std::runtime_error(std::string(name) + " is not set");
    return value;
}

// The characters of an ASCII BSTR; "" when one is not ASCII.
std::string Narrow(BSTR text) {
    std::string out;
    const UINT length = text != nullptr ? SysStringLen(text) : 0;
    out.reserve(length);
    for (UINT i = 0; i < length; ++i) {
        if (text[i] > 0x7f)
            return std::string();
        out += static_cast<char>(text[i]);
    }
    return out;
}

struct Inputs {
    std::string kind;
    std::string text = bench::PrintableText(kTextSize);
    std::string cert;      // encrypt
    std::string key;       // encrypt
    std::u16string digest; // sha1
    std::string manifest;  // manifest
    std::u16string report; // manifest
    unsigned long long size = kTextSize;

    explicit Inputs(const std::string& caseName) : kind(caseName) {
        if (kind == "encrypt") {
            cert = ReadFile(Env("TRAVIN_BENCH_CERT"));
            key = ReadFile(Env("TRAVIN_BENCH_KEY"));
        } else if (kind == "sha1") {
            unsigned char raw[SHA_DIGEST_LENGTH];
            SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), raw);
            static const char kDigits[] = "0123456789abcdef";
            for (unsigned char byte : raw) {
                digest += static_cast<char16_t>(kDigits[byte >> 4]);
                digest += static_cast<char16_t>(kDigits[byte & 15]);
            }
        } else if (kind == "manifest") {
            manifest = Env("TRAVIN_BENCH_MANIFEST");
            size = ReadFile(manifest).size();
            const std::string expected = ReadFile(Env("TRAVIN_BENCH_MANIFEST_REPORT"));
            BSTR converted = BstrFromUtf8Text(expected);
            report.assign(converted, converted + SysStringLen(converted));
            SysFreeString(converted);
        } else {
            throw std::runtime_error("case: encrypt | sha1 | manifest");
        }
    }

    std::string label() const {
        if (kind == "encrypt")
            return "EncryptWithCert 1K";
        if (kind == "sha1")
            return "SHA1 1K";
        return "CreateObject+call+Release " + std::to_string(size / 1024) + "K";
    }
};

// What the threads of a worker share: the start, and the count of threads set up.
struct StartLine {
    std::mutex mutex;
    std::condition_variable changed;
    int ready = 0;
    bool go = false;
};

struct ThreadResult {
    unsigned long long calls = 0;
    unsigned long long failed = 0;
    double seconds = 0;
    std::vector<std::string> samples; // encrypt: messages to decrypt afterwards
    std::string error;
};

// The calls of one thread: its apartment, its object, one checked call before
// the start, then calls until the window ends.
class Caller {
public:
    explicit Caller(const Inputs& inputs) : m_inputs(inputs) {
        if (FAILED(CoInitialize(nullptr)))
            throw std::runtime_error("CoInitialize failed");
        m_initialized = true;
        if (inputs.kind == "manifest") {
            m_args.push_back(BstrFromUtf8Text(inputs.manifest));
            return;
        }
        m_object = bench::CreateObject(u"TravinUtility.Crypto");
        if (m_object == nullptr)
            throw std::runtime_error("cannot create TravinUtility.Crypto");
        const bool encrypt = inputs.kind == "encrypt";
        LPOLESTR names[] = {const_cast<LPOLESTR>(encrypt ? u"EncryptWithCert" : u"SHA1")};
        if (FAILED(m_object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &m_id)))
            throw std::runtime_error("GetIDsOfNames failed");
        m_args.push_back(BstrFromUtf8Text(inputs.text));
        if (encrypt)
            m_args.push_back(BstrFromUtf8Text(inputs.cert));
    }
    ~Caller() {
        for (BSTR arg : m_args)
            SysFreeString(arg);
        if (m_object != nullptr)
            m_object->Release();
        if (m_initialized)
            CoUninitialize();
    }
    Caller(const Caller&) = delete;
    Caller& operator=(const Caller&) = delete;

    // One call; whether its result is good. `sample` keeps an encrypted message.
    bool call(std::string* sample) {
        if (m_inputs.kind == "manifest")
            return bench::ManifestCycle(m_args[0], nullptr, m_inputs.report);
        BSTR result = bench::InvokeBstr(m_object, m_id, m_args);
        bool good;
        if (m_inputs.kind == "sha1") {
            good = bench::SameText(result, m_inputs.digest);
        } else {
            static const char16_t kStart[] = u"MIME-Version: 1.0";
            const std::size_t startLength = sizeof kStart / sizeof kStart[0] - 1;
            good = result != nullptr && SysStringLen(result) > m_inputs.text.size() &&
                   std::memcmp(result, kStart, startLength * sizeof(char16_t)) == 0;
            if (good && sample != nullptr)
                *sample = Narrow(result);
        }
        SysFreeString(result);
        return good;
    }

private:
    const Inputs& m_inputs;
    bool m_initialized = false;
    IDispatch* m_object = nullptr;
    DISPID m_id = DISPID_UNKNOWN;
    std::vector<BSTR> m_args;
};

void CallerThread(const Inputs& inputs, double window, StartLine& start, ThreadResult& result) {
    try {
        Caller caller(inputs);
        const bool sampled = inputs.kind == "encrypt";
        std::string sample;
        if (!caller.call(sampled ? &sample : nullptr))
            ++result.failed;
        if (sampled)
            result.samples.push_back(sample);
        {
            std::unique_lock<std::mutex> lock(start.mutex);
            ++start.ready;
            start.changed.notify_all();
            start.changed.wait(lock, [&] { return start.go; });
        }
        const auto begin = std::chrono::steady_clock::now();
        const auto end = begin + std::chrono::duration<double>(window);
        auto now = begin;
        while (now < end) {
            const bool keep = sampled && result.calls % kSampleEvery == 0;
            if (!caller.call(keep ? &sample : nullptr))
                ++result.failed;
            else if (keep)
                result.samples.push_back(sample);
            ++result.calls;
            now = std::chrono::steady_clock::now();
        }
        result.seconds = std::chrono::duration<double>(now - begin).count();
    } catch (const std::exception& e) {
        result.error = e.what();
        std::lock_guard<std::mutex> lock(start.mutex);
        ++start.ready;
        start.changed.notify_all();
    }
}

struct BioFree {
    void operator()(BIO* b) const { BIO_free_all(b); }
};
typedef std::unique_ptr<BIO, BioFree> Bio;

// The plain text of an S/MIME message for the key pair, "" when it does not decrypt.
std::string Decrypt(const std::string& message, X509* cert, EVP_PKEY* key) {
    Bio input(BIO_new_mem_buf(message.data(), static_cast<int>(message.size())));
    BIO* content = nullptr;
    PKCS7* pkcs7 = input ? SMIME_read_PKCS7(input.get(), &content) : nullptr;
    Bio contentStream(content);
    Bio out(BIO_new(BIO_s_mem()));
    std::string plain;
    if (pkcs7 != nullptr && out && PKCS7_decrypt(pkcs7, key, cert, out.get(), PKCS7_BINARY) == 1) {
        char* data = nullptr;
        const long size = BIO_get_mem_data(out.get(), &data);
        plain.assign(data, static_cast<std::size_t>(size > 0 ? size : 0));
    }
    PKCS7_free(pkcs7);
    return plain;
}

// Decrypts the sampled messages: how many do not give the text back.
unsigned long long CheckSamples(const Inputs& inputs, const std::vector<ThreadResult>& results) {
    Bio certStream(BIO_new_mem_buf(inputs.cert.data(), static_cast<int>(inputs.cert.size())));
    Bio keyStream(BIO_new_mem_buf(inputs.key.data(), static_cast<int>(inputs.key.size())));
    X509* cert = PEM_read_bio_X509(certStream.get(), nullptr, nullptr, nullptr);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyStream.get(), nullptr, nullptr, nullptr);
    if (cert == nullptr || key == nullptr)
        throw std::runtime_error("cannot read TRAVIN_BENCH_CERT and TRAVIN_BENCH_KEY");
    unsigned long long bad = 0;
    for (const ThreadResult& result : results)
        for (const std::string& message : result.samples)
            if (Decrypt(message, cert, key) != inputs.text)
                ++bad;
    X509_free(cert);
    EVP_PKEY_free(key);
    return bad;
}

int Worker(const std::string& kind, int threads, double window) {
    const Inputs inputs(kind);
    StartLine start;
    std::vector<ThreadResult> results(static_cast<std::size_t>(threads));
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i)
        pool.emplace_back(CallerThread, std::cref(inputs), window, std::ref(start),
                          std::ref(results[static_cast<std::size_t>(i)]));
    {
        std::unique_lock<std::mutex> lock(start.mutex);
        start.changed.wait(lock, [&] { return start.ready == threads; });
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char ignored[64];
    while (read(0, ignored, sizeof ignored) > 0) {
    }
    {
        std::lock_guard<std::mutex> lock(start.mutex);
        start.go = true;
    }
    start.changed.notify_all();
    for (std::thread& thread : pool)
        thread.join();

    double rate = 0;
    unsigned long long calls = 0;
    unsigned long long failed = 0;
    for (const ThreadResult& result : results) {
        if (!result.error.empty()) {
            std::printf("error=%s\n", result.error.c_str());
            return 1;
        }
        if (result.seconds > 0)
            rate += static_cast<double>(result.calls) / result.seconds;
        calls += result.calls;
        failed += result.failed;
    }
    if (kind == "encrypt")
        failed += CheckSamples(inputs, results);
    std::printf("rate=%.3f calls=%llu failed=%llu\n", rate, calls, failed);
    return 0;
}

// One side of a round: `processes` workers of `threads` threads each, started
// together; the calls per second of all of them.
double RunSide(const std::string& self, const std::string& label, const std::string& kind,
               int processes, int threads, double window) {
    int go[2];
    if (pipe(go) != 0)
        bench::Fail(label, "pipe failed");
    struct Child {
        pid_t pid;
        FILE* out;
    };
    std::vector<Child> children;
    const std::string threadsText = std::to_string(threads);
    const std::string windowText = std::to_string(window);
    for (int i = 0; i < processes; ++i) {
        int out[2];
        if (pipe(out) != 0)
            bench::Fail(label, "pipe failed");
        const pid_t pid = fork();
        if (pid < 0)
            bench::Fail(label, "fork failed");
        if (pid == 0) {
            dup2(go[0], 0);
            dup2(out[1], 1);
            for (int fd : {go[0], go[1], out[0], out[1]})
                close(fd);
            for (const Child& child : children)
                fclose(child.out);
            execl(self.c_str(), self.c_str(), "worker", kind.c_str(), threadsText.c_str(),
                  windowText.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        children.push_back({pid, fdopen(out[0], "r")});
    }
    close(go[0]);
    char line[512];
    for (const Child& child : children)
        if (std::fgets(line, sizeof line, child.out) == nullptr ||
            std::strncmp(line, "ready", 5) != 0)
            bench::Fail(label, std::string("a worker did not start: ") + line);
    close(go[1]);
    double rate = 0;
    for (const Child& child : children) {
        double one = 0;
        unsigned long long calls = 0;
        unsigned long long failed = 0;
        if (std::fgets(line, sizeof line, child.out) == nullptr ||
            std::sscanf(line, "rate=%lf calls=%llu failed=%llu", &one, &calls, &failed) != 3)
            bench::Fail(label, std::string("a worker gave no result: ") + line);
        if (failed != 0 || calls == 0)
            bench::Fail(label, std::to_string(failed) + " of " + std::to_string(calls) +
                                   " results differ from the expected ones");
        rate += one;
        fclose(child.out);
        int status = 0;
        if (waitpid(child.pid, &status, 0) != child.pid || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0)
            bench::Fail(label, "a worker failed");
    }
    return rate;
}

int Rows(int reps, double window, const std::string& kind, const std::vector<int>& counts) {
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
        std::fprintf(stderr, "cannot find the program itself\n");
        return 2;
    }
    const Inputs inputs(kind);
    for (int count : counts) {
        const std::string label = "threads " + inputs.label() + " x" + std::to_string(count);
        std::vector<double> threaded;
        std::vector<double> separate;
        for (int rep = 0; rep < reps; ++rep) {
            for (int k = 0; k < 2; ++k) {
                const bool threads = (k == 0) == (rep % 2 == 0);
                const double rate = threads ? RunSide(self, label, kind, 1, count, window)
                                            : RunSide(self, label, kind, count, 1, window);
                (threads ? threaded : separate).push_back(1 / rate);
            }
        }
        for (int side = 0; side < 2; ++side) {
            std::string list;
            for (double t : side == 0 ? threaded : separate) {
                char one[32];
                std::snprintf(one, sizeof one, "%s%.9f", list.empty() ? "" : ",", t);
                list += one;
            }
            std::printf("row\t%s\t%llu\t%s\t-\t-\t-\t%s\n", label.c_str(), inputs.size,
                        side == 0 ? "threads" : "processes", list.c_str());
        }
        std::fflush(stdout);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        const std::string mode = argc > 1 ? argv[1] : "";
        if (mode == "worker" && argc == 5)
            return Worker(argv[2], std::atoi(argv[3]), std::atof(argv[4]));
        if (mode == "rows" && argc >= 6) {
            std::vector<int> counts;
            for (int i = 5; i < argc; ++i)
                counts.push_back(std::atoi(argv[i]));
            return Rows(std::atoi(argv[2]), std::atof(argv[3]), argv[4], counts);
        }
        std::fprintf(stderr,
                     "usage: %s rows REPS WINDOW CASE COUNT... | worker CASE THREADS WINDOW\n",
                     argv[0]);
        return 2;
    } catch (const std::exception& e) {
        const int caseArg = argc > 1 && std::strcmp(argv[1], "rows") == 0 ? 4 : 2;
        std::printf("fail\tthreads %s\t%s\n", argc > caseArg ? argv[caseArg] : "", e.what());
        return 1;
    }
}
