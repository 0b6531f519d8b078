// Our crypto library's S/MIME reader against OpenSSL's own on the same text
// in a read-only memory stream, as the component reads a message: read or
// refused alike, the same message, a content stream (multipart/signed) or
// none, an error left after a refusal only. Any difference is a finding.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pkcs7.h>

#include <dlfcn.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

typedef PKCS7* (*ReadSmime)(BIO*, BIO**);

// The shipped library, loaded as the component loads it.
ReadSmime OurReader() {
    static const ReadSmime read = [] {
        void* library = dlopen(VTL_FUZZ_CRYPTO_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            std::fprintf(stderr, "cannot load %s: %s\n", VTL_FUZZ_CRYPTO_LIBRARY, dlerror());
            std::abort();
        }
        for (const char* name : {"ERR_load_crypto_strings", "OPENSSL_add_all_algorithms_noconf"}) {
            reinterpret_cast<void (*)()>(dlsym(library, name))();
        }
        return reinterpret_cast<ReadSmime>(dlsym(library, "SMIME_read_PKCS7"));
    }();
    return read;
}

std::string Der(PKCS7* message) {
    unsigned char* bytes = nullptr;
    const int size = i2d_PKCS7(message, &bytes);
    std::string der(reinterpret_cast<const char*>(bytes), size > 0 ? static_cast<size_t>(size) : 0);
    OPENSSL_free(bytes);
    return der;
}

struct Reading {
    PKCS7* message = nullptr;
    BIO* content = nullptr;
    bool error = false;
};

Reading Read(ReadSmime read, const uint8_t* data, size_t size) {
    Reading reading;
    BIO* in = BIO_new_mem_buf(data, static_cast<int>(size));
    reading.message = read(in, &reading.content);
    reading.error = ERR_peek_error() != 0;
    ERR_clear_error();
    BIO_free(in);
    return reading;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > static_cast<size_t>(INT_MAX)) {
        return 0;
    }
    const Reading ours = Read(OurReader(), data, size);
    const Reading theirs = Read(&SMIME_read_PKCS7, data, size);
    const bool same = (ours.message != nullptr) == (theirs.message != nullptr) &&
                      ours.error == theirs.error &&
                      (ours.message == nullptr || Der(ours.message) == Der(theirs.message)) &&
                      (ours.content == nullptr) == (theirs.content == nullptr);
    PKCS7_free(ours.message);
    PKCS7_free(theirs.message);
    BIO_free(ours.content);
    BIO_free(theirs.content);
    if (!same) {
        std::fprintf(stderr, "our reader and OpenSSL's differ\n");
        std::abort();
    }
    return 0;
}
