#pragma once

// Owning handles of crypto library objects: each holds one object or
// nothing, moves its ownership and releases the object with the library's
// release function.

#include "CryptoWrapper.h"

#include <utility>

template <typename T, auto Release> class AutoHandle {
public:
    AutoHandle() noexcept = default;
    explicit AutoHandle(T* object) noexcept : m_object(object) {}
    AutoHandle(AutoHandle&& other) noexcept : m_object(other.release()) {}
    AutoHandle& operator=(AutoHandle&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    AutoHandle(const AutoHandle&) = delete;
    AutoHandle& operator=(const AutoHandle&) = delete;
    ~AutoHandle() { reset(); }

    // Borrows the object; the handle keeps owning it.
    T* get() const noexcept { return m_object; }
    explicit operator bool() const noexcept { return m_object != nullptr; }

    // Gives up ownership: the caller now owns the object.
    T* release() noexcept {
        T* object = m_object;
        m_object = nullptr;
        return object;
    }

    // Releases what is held (an empty handle calls nothing) and takes object.
    void reset(T* object = nullptr) noexcept {
        T* old = m_object;
        m_object = object;
        if (old != nullptr) {
            Release(old);
        }
    }

private:
    T* m_object = nullptr;
};

// Drops the stack's reference to each certificate, then the stack.
void FreeX509Stack(STACK* stack);

using AutoX509 = AutoHandle<X509, X509_free>;
using AutoEVP_PKEY = AutoHandle<EVP_PKEY, EVP_PKEY_free>;
using AutoBIO = AutoHandle<BIO, BIO_free>; // that stream only, not a chain behind it
using AutoX509_NAME = AutoHandle<X509_NAME, X509_NAME_free>;
using AutoASN1_INTEGER = AutoHandle<ASN1_INTEGER, ASN1_INTEGER_free>;
using AutoASN1_UTCTIME = AutoHandle<ASN1_UTCTIME, ASN1_UTCTIME_free>;
using AutoX509Stack = AutoHandle<STACK, FreeX509Stack>;
