#pragma once

// Owning handles of crypto library objects: each holds one object or
// nothing, moves its ownership and releases the object with the library's
// release function. A certificate is reference-counted: AutoX509::copy()
// and AutoX509::copyOf() take one more reference under the library's lock.

#include "AutoHandle.h"
#include "CryptoWrapper.h"

// Drops the stack's reference to each certificate, then the stack.
void FreeX509Stack(STACK* stack);

// One more reference on the certificate, as the library's own increment
// takes it.
void AddX509Reference(X509* certificate) noexcept;

using AutoX509 = AutoCountedPointer<X509, X509_free, AddX509Reference>;
using AutoEVP_PKEY = AutoPointer<EVP_PKEY, EVP_PKEY_free>;
using AutoBIO = AutoPointer<BIO, BIO_free>; // that stream only, not a chain behind it
using AutoX509_NAME = AutoPointer<X509_NAME, X509_NAME_free>;
using AutoASN1_INTEGER = AutoPointer<ASN1_INTEGER, ASN1_INTEGER_free>;
using AutoASN1_UTCTIME = AutoPointer<ASN1_UTCTIME, ASN1_UTCTIME_free>;
using AutoX509Stack = AutoPointer<STACK, FreeX509Stack>;
using AutoPKCS7 = AutoPointer<PKCS7, PKCS7_free>;
using AutoPKCS12 = AutoPointer<PKCS12, PKCS12_free>;
using AutoRSA = AutoPointer<RSA, RSA_free>;
