#pragma once

#include <string>

#include "OpenSSLHandles.h"

// The operations behind the Crypto object's methods. Each returns 1 on
// success and 0 on failure; the reason of a failure goes to the debugger
// output. Each begins with PrepareCryptoOnce, whose exceptions pass through.

// SHA-1 of the text's bytes as 40 lower-case hexadecimal digits.
int Sha1HexDigest(const std::string& text, std::string& output);

// A new RSA key pair and self-signed certificate, written to the files that
// "PrivateKeyPath" and "CertificatePath" name. Overlapping calls in one
// process run one after the other; both files are replaced together.
int CreateKeyPairAndCert();

// Writes a self-signed certificate for key to the "CertificatePath" file.
int WriteSelfSignedCert(AutoEVP_PKEY key);

// Encrypts plainText for the first certificate of the PEM text cert as an
// S/MIME enveloped-data message.
int EncryptWithCert(const std::string& plainText, const std::string& cert, std::string& output);

// Decrypts an S/MIME message with the stored key and certificate.
int DecryptWithStoredKey(const std::string& cipherText, std::string& output);

// The first commonName of the subject of the certificate that belongs to the
// private key of a PKCS#12 file.
int GetP12FirstCerSubjectCN(const std::string& path, const std::string& password,
                            std::string& output);
