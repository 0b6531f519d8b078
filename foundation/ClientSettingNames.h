// The registry names of the client settings, all under HKEY_LOCAL_MACHINE:
// the component reads them, travinutil's commands and doctor read and name
// them.
#pragma once

// Under kQuellonClientKey.
inline constexpr char kQuellonClientKey[] = "SOFTWARE\\Vantrel\\QuellonClient";
inline constexpr char kQuellonClientFolderValue[] = "QuellonClientFolder";

// Under kEncryptionControlKey.
inline constexpr char kEncryptionControlKey[] =
    "SOFTWARE\\Vantrel\\QuellonClient\\EncryptionControl";
inline constexpr char kPrivateKeyPathValue[] = "PrivateKeyPath";
inline constexpr char kCertificatePathValue[] = "CertificatePath";
inline constexpr char kKeyPassPhraseFileValue[] = "KeyPassPhraseFile";
