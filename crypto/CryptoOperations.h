#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "OpenSSLHandles.h"

class KeyPairFiles;
class NewFile;

// The operations behind the Crypto object's methods. Each returns 1 on
// success and 0 on failure; the reason of a failure goes to the debugger
// output. Each begins with PrepareCryptoOnce, whose exceptions pass through.

// SHA-1 digests, one digest in two forms. The SHA1 method uses Sha1Stream:
// it hands over the UTF-8 bytes piece by piece as it converts its text.
// Sha1HexDigest takes a whole text; only the tests call it (as the reference
// digest, and as the first call that prepares the library).

// SHA-1 of the text's bytes as 40 lower-case hexadecimal digits.
int Sha1HexDigest(const std::string& text, std::string& output);

// Sha1HexDigest of bytes handed over in pieces. Library failures raise
// OpenSSLError.
class Sha1Stream {
public:
    Sha1Stream();
    ~Sha1Stream();
    Sha1Stream(const Sha1Stream&) = delete;
    Sha1Stream& operator=(const Sha1Stream&) = delete;
    void Update(const char* bytes, std::size_t size);
    // The digest of all bytes so far; the stream is spent after it.
    void HexDigest(std::string& output);

private:
    EVP_MD_CTX m_context;
};

// A new RSA key pair and self-signed certificate, written to the files that
// "PrivateKeyPath" and "CertificatePath" name. Overlapping calls in one
// process run one after the other; both files are replaced together.
int CreateKeyPairAndCert();

// Writes a self-signed certificate for key to certificateFile, a new file
// beside the file that "CertificatePath" names for writing in files; the
// caller puts it in place (CreateKeyPairAndCert, with the new key's file).
int WriteSelfSignedCert(AutoEVP_PKEY key, const KeyPairFiles& files, NewFile& certificateFile);

// Encrypts plainText for the first certificate of the PEM text cert as an
// S/MIME enveloped-data message.
int EncryptWithCert(const std::string& plainText, const std::string& cert, std::string& output);
// The same, handing the message (up to its first NUL) to write in place of a
// copy of it: write is called once, on success only, while the message's
// bytes are alive. An exception of write is a failure of the operation.
typedef std::function<void(const char* text, std::size_t size)> MessageWriter;
int EncryptWithCert(const std::string& plainText, const std::string& cert,
                    const MessageWriter& write);

// Decrypts an S/MIME message with the stored key and certificate. Given the
// text to keep, it releases the text's memory once the message is read.
int DecryptWithStoredKey(const std::string& cipherText, std::string& output);
int DecryptWithStoredKey(std::string&& cipherText, std::string& output);
// The same, handing the plain text (up to its first NUL) to write in place of
// a copy of it: write is called once, on success only, while the decrypted
// bytes are alive. An exception of write is a failure of the operation.
typedef std::function<void(const char* text, std::size_t size)> PlainTextWriter;
int DecryptWithStoredKey(std::string&& cipherText, const PlainTextWriter& write);

// The first commonName of the subject of the certificate that belongs to the
// private key of a PKCS#12 file.
int GetP12FirstCerSubjectCN(const std::string& path, const std::string& password,
                            std::string& output);
