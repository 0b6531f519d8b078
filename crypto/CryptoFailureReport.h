#pragma once

// Called inside a catch block around a crypto operation: writes one debug
// line for the exception that no operation handled. A failed preparation of
// the crypto library gives "[TravinUtility] Crypto library initialisation
// failed: " and its reason; any other exception (memory running out while
// building a certificate, a lock error, ...) gives "[TravinUtility] Crypto
// operation failed: " and its reason.
void ReportEscapedCryptoException() noexcept;
