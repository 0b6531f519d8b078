/*
 * Computes SHA-1 as 40 lowercase hex characters, either over a whole string in one call or piece
 * by piece through a stream object. The stream is started by its constructor, fed by Update and
 * ended by HexDigest; both ways share one hex conversion.
 */
#include "CryptoOperations.h"

#include "CryptoPreamble.h"
#include "CryptoWrapper.h"
#include "OpenSSLErrors.h"

#include <TextUtilities.h>

namespace {

void Hex(const unsigned char (&digest)[20], std::string& output) {
    char hex[40];
    for (int i = 0; i < 20; ++i) {
        // High half first: 0xa7 gives 'a', then '7'.
        hex[2 * i] = textutil::kLowerHexDigits[digest[i] >> 4];
        hex[2 * i + 1] = textutil::kLowerHexDigits[digest[i] & 0x0f];
    }
    output.assign(hex, sizeof hex);
}

} // namespace

int Sha1HexDigest(const std::string& text, std::string& output) {
    PrepareCryptoOnce();

    unsigned char digest[20];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    Hex(digest, output);
    return 1;
}

Sha1Stream::Sha1Stream() {
    PrepareCryptoOnce();
    EVP_MD_CTX_init(&m_context);
    if (EVP_DigestInit_ex(&m_context, EVP_sha1(), nullptr) != 1) {
        // The destructor does not run when the constructor throws, so the context is released
        // here.
        EVP_MD_CTX_cleanup(&m_context);
        throw OpenSSLError();
    }
}

Sha1Stream::~Sha1Stream() {
    EVP_MD_CTX_cleanup(&m_context);
}

void Sha1Stream::Update(const char* bytes, std::size_t size) {
    if (size != 0 && EVP_DigestUpdate(&m_context, bytes, size) != 1)
        throw OpenSSLError();
}

void Sha1Stream::HexDigest(std::string& output) {
    unsigned char digest[20];
    unsigned int size = 0;
    // Finalizing ends the computation: the context takes no more data afterwards.
    if (EVP_DigestFinal_ex(&m_context, digest, &size) != 1 || size != sizeof digest)
        throw OpenSSLError();
    Hex(digest, output);
}
