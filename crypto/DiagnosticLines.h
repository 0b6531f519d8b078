#pragma once

// Every fixed line that the component writes to the debugger output, each
// written by one OutputDebugStringA call.
//
// These texts are an exact contract: callers' log filters match them, so
// their spelling, capitals, spacing (the double space included) and
// punctuation must never change, not even to mend a typo. A new situation
// gets a new line; an existing line keeps its text.
namespace diagnostics {

// Preparation and the method boundary.
inline constexpr char kNoClientFolder[] =
    "[TravinUtility] Error: could not find VTL client directory";
inline constexpr char kOldPathUnreadable[] = "[TravinUtility] Error reading old PATH";
inline constexpr char kNewPathUnset[] = "[TravinUtility] Error setting new PATH";
// Followed, in the same line, by the exception's text.
inline constexpr char kInitialisationFailed[] =
    "[TravinUtility] Crypto library initialisation failed: ";
// An exception other than a preparation failure that no operation handled;
// followed, in the same line, by the exception's text.
inline constexpr char kOperationFailed[] = "[TravinUtility] Crypto operation failed: ";
// The reason when the exception has no text of its own.
inline constexpr char kUnknownException[] = "unknown exception";
inline constexpr char kOutOfMemory[] = "out of memory";

// InitializeKeyPairAndCert.
inline constexpr char kCertificatePathEmpty[] = "Certificate path was empty. Check registry";
inline constexpr char kCertificateBuildFailed[] =
    "Caught OpenSSLError while creating cert and setting its properties";
// Followed by a line of its own holding the path.
inline constexpr char kCertificateFileFailed[] =
    "Couldn't create the BIO object from the certificate file, path was = ";
inline constexpr char kPrivateKeyCreateFailed[] = "Failed to create the private key";
inline constexpr char kPrivateKeyWriteFailed[] = "Failed to write private key to a BIO object";
inline constexpr char kPrivateKeyUnknownError[] =
    "Unknown error while creating and writing  key to a BIO object";
inline constexpr char kCertificateFromKeyFailed[] = "Error creating cert from the public key";

// EncryptWithCert.
inline constexpr char kEncryptAfterStack[] =
    "[EncryptWithCert] After CreateStack and Cipher assignment";
inline constexpr char kEncryptCertStreamFailed[] =
    "[EncryptWithCert] Couldn't create bioBuf from cert";
inline constexpr char kEncryptAfterCertStream[] = "[EncryptWithCert] After creating bioBuf";
inline constexpr char kEncryptCertReadFailed[] =
    "[EncryptWithCert] Couldn't create x509 from bioBuf";
inline constexpr char kEncryptAfterCertRead[] = "[EncryptWithCert] After creating x509";
inline constexpr char kEncryptAfterPush[] = "[EncryptWithCert] After Read and Push Cert";
inline constexpr char kEncryptAfterInput[] = "[EncryptWithCert] After New BIO";
inline constexpr char kEncryptFailed[] = "[EncryptWithCert] Encryption failed with the cert";
inline constexpr char kEncryptAfterEncrypt[] = "[EncryptWithCert] After Encrypt";
inline constexpr char kEncryptAfterOutput[] = "[EncryptWithCert] After NewBIO mem";
inline constexpr char kEncryptWriteFailed[] =
    "[EncryptWithCert] Couldn't write to PKCS7 object from SMIME";
inline constexpr char kEncryptAfterWrite[] = "[EncryptWithCert] After write PKCS SMIME";
inline constexpr char kEncryptAfterFree[] = "[EncryptWithCert] After PKCS free";
inline constexpr char kEncryptAfterBuffer[] = "[EncryptWithCert] AFter GetMemPtr";
inline constexpr char kEncryptAfterCopy[] = "[EncryptWithCert] After MemCpy";
inline constexpr char kEncryptAfterAssign[] = "[EncryptWithCert] After Assign";
inline constexpr char kEncryptAfterRelease[] = "[EncryptWithCert] After Free";
inline constexpr char kEncryptLibraryError[] =
    "[EncryptWithCert] Caught OpenSSLError while Encrypting with Cert";
inline constexpr char kEncryptUnknownError[] = "Caught unknown error while Encrypting with Cert";

// Decrypt.
inline constexpr char kDecryptSmimeReadFailed[] = "Couldn't read the SMIME into the PKCS7 object";
inline constexpr char kDecryptOutputFailed[] =
    "Failed to create a new memory BIO for holding the decrypted value";
inline constexpr char kDecryptFailed[] = "PKCS7 decryption failed";
inline constexpr char kDecryptCertificateFailed[] =
    "Caught an exception while reading the certificate. Check if it exists";
inline constexpr char kDecryptPrivateKeyFailed[] =
    "Caught an exception while reading the private key. Check if it exists.";
inline constexpr char kDecryptUnknownError[] =
    "Caught an unknown exception while decrypting the cipher text";

// GetP12SubjectCommonName.
// Followed by a line of its own holding the path.
inline constexpr char kP12OpenFailed[] =
    "[GetP12FirstCerSubjectCN] Couldn't read from p12 file. Check if file exists. File path = ";
inline constexpr char kP12OpenUnknownError[] =
    "[GetP12FirstCerSubjectCN] Caught unknown while reading the p12 file";
inline constexpr char kP12ReadFailed[] = "[GetP12FirstCerSubjectCN] Reading from BIO failed";
inline constexpr char kP12ParseFailed[] =
    "[GetP12FirstCerSubjectCN] Couldn't parse the PKCS12 file";

} // namespace diagnostics
