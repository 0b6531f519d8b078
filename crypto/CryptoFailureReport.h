#pragma once

// Called inside a catch block around a crypto operation: writes one debug
// line for the exception that no operation handled (in practice a failed
// initialisation of the crypto library, or memory running out), starting
// with "[TravinUtility] Crypto library initialisation failed: ".
void ReportEscapedCryptoException() noexcept;
